#pragma once
// A warning that a flood of peers could raise many times a second: the first is said at once,
// later ones at most once a period, each with the number of those held back since the last.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/log.hpp"

namespace ondac::daemon::rpc {

class SpacedWarning {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SpacedWarning(std::chrono::steady_clock::duration period) : period_(period) {}

  // Whether a warning at `at` is to be said; one that is not is counted.
  bool due(TimePoint at) {
    if (said_ && at - *said_ < period_) {
      ++unsaid_;
      return false;
    }
    return true;
  }

  // Says a warning that was due at `at`, with `field` when given.
  void say(std::string_view target, std::string_view text, TimePoint at,
           std::optional<log::Field> field = std::nullopt) {
    if (unsaid_ > 0) {
      log::Field suppressed{"suppressed", std::to_string(unsaid_)};
      if (field) {
        log::warn(target, text, {std::move(*field), std::move(suppressed)});
      } else {
        log::warn(target, text, {std::move(suppressed)});
      }
    } else if (field) {
      log::warn(target, text, {std::move(*field)});
    } else {
      log::warn(target, text);
    }
    said_ = at;
    unsaid_ = 0;
  }

 private:
  std::chrono::steady_clock::duration period_;
  std::optional<TimePoint> said_;
  std::uint64_t unsaid_ = 0;
};

}  // namespace ondac::daemon::rpc
