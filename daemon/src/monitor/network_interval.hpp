#pragma once
// How often the per-process traffic counters are read: "auto", or a fixed number of seconds that
// is a multiple of the process period. Stored under the `network_interval` setting and changed
// over RPC together with the network detail switch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/result.hpp"

namespace ondac::daemon::monitor {

class NetworkInterval {
 public:
  static constexpr std::uint64_t kMinSecs = 5;
  static constexpr std::uint64_t kMaxSecs = 60;
  // Without a subscriber, "auto" reads about this often.
  static constexpr std::uint64_t kAutoIdleSecs = 15;

  NetworkInterval() = default;  // auto
  static NetworkInterval automatic() { return {}; }
  static NetworkInterval fixed(std::uint64_t secs) { return NetworkInterval(secs); }

  bool is_auto() const { return !fixed_; }
  std::optional<std::uint64_t> fixed_secs() const { return fixed_; }

  // "auto", or a decimal number (one optional leading "+", leading zeros allowed) from 5 to 60
  // that `period_secs` divides; anything else gives the error text.
  static Result<NetworkInterval, std::string> from_stored(std::string_view text, std::uint64_t period_secs);
  // The JSON string "auto", or a non-negative JSON integer tested as above.
  static Result<NetworkInterval, std::string> from_json(const nlohmann::json& value, std::uint64_t period_secs);
  // "auto" or the decimal seconds.
  std::string to_stored() const;
  // "Auto" or "Fixed(30)", for logs.
  std::string debug_text() const;

  // The error text for a rejected value under `period_secs`.
  static std::string rejection(std::uint64_t period_secs);

  // Network-read cadence in passes at the process timer's `current_period_secs`: the fixed
  // seconds, or for auto the current period while a client is subscribed and 15 s otherwise,
  // divided by the period (whole passes, at least 1).
  std::uint32_t net_every(std::uint64_t current_period_secs, bool subscribed) const;

  bool operator==(const NetworkInterval&) const = default;

 private:
  explicit NetworkInterval(std::uint64_t secs) : fixed_(secs) {}
  std::optional<std::uint64_t> fixed_;
};

}  // namespace ondac::daemon::monitor
