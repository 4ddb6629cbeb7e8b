/*
 * Turns a stored string or a JSON value into an interval, and an interval back into text or into a
 * number of passes. Both readers end in the same acceptance test and the same rejection text, so a
 * setting is judged alike from either source.
 */
#include "monitor/network_interval.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ondac::daemon::monitor {
namespace {

// The zero test comes first because it also guards the modulo. With a period of 10, 30 is accepted
// and 25 is not.
bool interval_accepted(std::uint64_t secs, std::uint64_t period_secs) {
  return period_secs != 0 && secs >= NetworkInterval::kMinSecs && secs <= NetworkInterval::kMaxSecs &&
         secs % period_secs == 0;
}

// One optional "+", then one or more digits and nothing else, within 64 bits.
std::optional<std::uint64_t> interval_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently and could land back
    // in the accepted range.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::string NetworkInterval::rejection(std::uint64_t period_secs) {
  return fmt::format("the network interval must be 'auto' or {} to {} seconds, a multiple of {}", kMinSecs,
                     kMaxSecs, period_secs);
}

Result<NetworkInterval, std::string> NetworkInterval::from_stored(std::string_view text, std::uint64_t period_secs) {
  if (text == "auto") return automatic();
  const auto n = interval_decimal(text);
  if (n && interval_accepted(*n, period_secs)) return fixed(*n);
  return Failure{rejection(period_secs)};
}

Result<NetworkInterval, std::string> NetworkInterval::from_json(const nlohmann::json& value, std::uint64_t period_secs) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>() == "auto") return automatic();
    return Failure{rejection(period_secs)};
  }
  std::optional<std::uint64_t> n;
  // The library's is_number_integer also holds for unsigned values, so these are taken first, at
  // full width. A float such as 30.0 matches neither branch and is rejected.
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) n = static_cast<std::uint64_t>(v);
  }
  if (n && interval_accepted(*n, period_secs)) return fixed(*n);
  return Failure{rejection(period_secs)};
}

std::string NetworkInterval::to_stored() const { return fixed_ ? std::to_string(*fixed_) : std::string("auto"); }

std::string NetworkInterval::debug_text() const {
  return fixed_ ? fmt::format("Fixed({})", *fixed_) : std::string("Auto");
}

std::uint32_t NetworkInterval::net_every(std::uint64_t current_period_secs, bool subscribed) const {
  const std::uint64_t n = fixed_ ? *fixed_ : (subscribed ? current_period_secs : kAutoIdleSecs);
  // A zero period counts as 1 here. Fixed 30 at a period of 10 gives 3; idle auto at a period of
  // 30 gives 15 / 30 = 0, raised to 1.
  const std::uint64_t every = std::max<std::uint64_t>(1, n / std::max<std::uint64_t>(1, current_period_secs));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(every, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace ondac::daemon::monitor
