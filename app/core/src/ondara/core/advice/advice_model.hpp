#pragma once
// The language model that explains a busy process from its evidence digest: how many tokens it
// takes and one question at a time. On this system there is no on-device model, so the system's
// model is always unavailable and nothing is downloaded or run; tests put in a model of their own.

#include <functional>
#include <optional>

#include <QtCore/QString>

namespace ondara::core {

// The model's answer, untrimmed: what the process is doing, what the user can do.
struct AdviceSuggestion {
  QString meaning;
  QString action;
};

class AdviceModel {
 public:
  // Exactly one of the two is set: the answer, or why there is none.
  using Done = std::function<void(const std::optional<AdviceSuggestion>& answer, const QString& error)>;

  virtual ~AdviceModel() = default;
  // The tokens the model accepts; none when it cannot be used now.
  virtual std::optional<int> context_size() const = 0;
  // Asks one question in a fresh session; `done` runs once, later, on the GUI thread.
  virtual void suggest(const QString& prompt, Done done) = 0;
};

// The fixed instructions of every question, and the descriptions of the two answer fields.
namespace AdviceInstructions {
QString text();
inline constexpr const char* kMeaningGuide =
    "One or two plain sentences: what this process is doing on this computer, from the evidence.";
inline constexpr const char* kActionGuide =
    "One plain sentence: what the user can do about it, or that nothing is needed.";
}  // namespace AdviceInstructions

class SystemAdviceModel final : public AdviceModel {
 public:
  static constexpr const char* kUnavailable = "no on-device language model on this system";
  std::optional<int> context_size() const override { return std::nullopt; }
  void suggest(const QString& prompt, Done done) override;
};

}  // namespace ondara::core
