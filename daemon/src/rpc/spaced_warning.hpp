#pragma once
// A warning that a flood of peers could raise many times a second: the first is said at once,
// later ones at most once a period, each with the number of those held back since the last.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // Says a warning that was due at `at`, with `field` and `second` when given.
  void say(std::string_view target, std::string_view text, TimePoint at,
           std::optional<log::Field> field = std::nullopt, std::optional<log::Field> second = std::nullopt) {
    std::vector<log::Field> fields;
    if (field) fields.push_back(std::move(*field));
    if (second) fields.push_back(std::move(*second));
    if (unsaid_ > 0) fields.push_back({"suppressed", std::to_string(unsaid_)});
    switch (fields.size()) {
      case 0: log::warn(target, text); break;
      case 1: log::warn(target, text, {fields[0]}); break;
      case 2: log::warn(target, text, {fields[0], fields[1]}); break;
      default: log::warn(target, text, {fields[0], fields[1], fields[2]}); break;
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
