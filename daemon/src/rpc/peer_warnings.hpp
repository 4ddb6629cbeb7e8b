#pragma once
// The warnings an admitted peer can raise as often as it likes: one for each connection it ends
// with a line the daemon will not read (not UTF-8, too long, past the bound, a failed read), one
// for each request it is refused (a restart, a diagnostic, an action). Each kind is spaced as the daemon's other per-connection
// warnings are (SpacedWarning), on its own: a flood of one kind hides neither the first of another
// nor how many of its own were left out.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/log.hpp"
#include "rpc/spaced_warning.hpp"

namespace ondac::daemon::rpc {

inline constexpr std::chrono::seconds kPeerWarningPeriod{10};

class PeerWarnings {
 public:
  enum class Kind : std::uint8_t {
    InvalidUtf8,
    ReadFailed,
    LineTooLong,
    LinesOverBudget,
    RestartRefused,
    DiagnosticRefused,
    ActionRefused,
  };
  using TimePoint = SpacedWarning::TimePoint;
  // The steady clock unless tests give another.
  using Clock = std::function<TimePoint()>;

  explicit PeerWarnings(Clock clock = {}, std::chrono::steady_clock::duration period = kPeerWarningPeriod)
      : clock_(std::move(clock)), spaced_(spaced_of(period)) {}
  PeerWarnings(const PeerWarnings&) = delete;
  PeerWarnings& operator=(const PeerWarnings&) = delete;

  // Says `text` (with `field`) unless a warning of `kind` was said within the period; one that is
  // not said is counted, and the next that is carries the count.
  void warn(Kind kind, std::string_view target, std::string_view text,
            std::optional<log::Field> field = std::nullopt, std::optional<log::Field> second = std::nullopt) {
    std::lock_guard lock(mutex_);
    const TimePoint at = clock_ ? clock_() : std::chrono::steady_clock::now();
    SpacedWarning& spaced = spaced_[static_cast<std::size_t>(kind)];
    if (spaced.due(at)) spaced.say(target, text, at, std::move(field), std::move(second));
  }

 private:
  static constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::ActionRefused) + 1;

  static std::array<SpacedWarning, kKinds> spaced_of(std::chrono::steady_clock::duration period) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<SpacedWarning, kKinds>{((void)I, SpacedWarning(period))...};
    }(std::make_index_sequence<kKinds>());
  }

  const Clock clock_;
  std::mutex mutex_;
  std::array<SpacedWarning, kKinds> spaced_;
};

}  // namespace ondac::daemon::rpc
