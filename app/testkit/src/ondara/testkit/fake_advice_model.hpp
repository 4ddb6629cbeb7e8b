#pragma once
// A language model for tests and screenshots: a fixed context size, a scripted answer (or
// error), and a record of every prompt. Answers come later, on the GUI thread, as a real model's
// would; `hold` keeps them back until `release`. Header-only: users link OndaraCore themselves.

#include <optional>
#include <utility>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include "ondara/core/advice/advice_model.hpp"

namespace ondara::testkit {

class FakeAdviceModel final : public core::AdviceModel {
 public:
  explicit FakeAdviceModel(std::optional<int> context = 4096) : context_(context) {}

  std::optional<int> context_size() const override { return context_; }

  void suggest(const QString& prompt, Done done) override {
    prompts.push_back(prompt);
    if (hold) {
      held_.push_back(std::move(done));
      return;
    }
    answerLater(std::move(done));
  }

  // Answers every held question.
  void release() {
    auto held = std::move(held_);
    held_.clear();
    for (auto& done : held) answerLater(std::move(done));
  }

  void setContextSize(std::optional<int> context) { context_ = context; }

  // The answer of the next questions; `error` set: they fail with it instead.
  core::AdviceSuggestion answer{QStringLiteral("It compiles the project."), QStringLiteral("Nothing is needed.")};
  std::optional<QString> error;
  bool hold = false;
  std::vector<QString> prompts;

 private:
  void answerLater(Done done) {
    const auto answer_now = answer;
    const auto error_now = error;
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), answer_now, error_now] {
      if (error_now) {
        done(std::nullopt, *error_now);
      } else {
        done(answer_now, QString());
      }
    });
  }

  std::optional<int> context_;
  std::vector<Done> held_;
};

}  // namespace ondara::testkit
