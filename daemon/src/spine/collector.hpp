#pragma once
// How the sampling, the storing, the system tick and the network counters are doing: recorded by
// the monitor after each piece of work, shown as the `collector` object of the status reply. A
// failure is recorded beside the last good values, never raised.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "traits.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::daemon {

using Instant = std::chrono::steady_clock::time_point;

// Whole seconds since 1970 of a wall-clock reading; 0 when the clock reads earlier.
std::uint64_t epoch_secs(std::chrono::system_clock::time_point t);
std::uint64_t epoch_secs_now();

struct CollectorFailure {
  std::string reason;
  std::uint64_t at = 0;  // Unix seconds
  bool operator==(const CollectorFailure&) const = default;

  // The failure of an error value at the current wall-clock time: its display text (`text()` of a
  // platform error, `message()` of a store error) as the reason.
  template <class E>
  static CollectorFailure now(const E& error) {
    if constexpr (requires { error.text(); }) {
      return {std::string(error.text()), epoch_secs_now()};
    } else {
      return {std::string(error.message()), epoch_secs_now()};
    }
  }
};

// Keys "at" then "reason".
void write_json(JsonSink& s, const CollectorFailure& v);

struct LastSample {
  std::optional<double> interval_secs;  // absent for the first pass
  Instant at_instant{};
  std::uint64_t at = 0;  // Unix seconds
  std::uint64_t duration_ms = 0;
  std::uint64_t pids_listed = 0;
  std::uint64_t pids_sampled = 0;
  bool operator==(const LastSample&) const = default;
};

struct NetworkCounterHealth {
  platform::NetHealth status;
  std::uint64_t since = 0;  // Unix seconds
  bool operator==(const NetworkCounterHealth&) const = default;
};

struct CollectorHealth {
  std::optional<std::uint64_t> last_store_at;
  std::optional<LastSample> last_sample;
  std::optional<NetworkCounterHealth> network;
  std::optional<CollectorFailure> last_sample_failure;
  std::optional<CollectorFailure> last_store_failure;
  std::uint64_t last_system_at = 0;  // meaningful only with last_system_instant
  std::uint64_t system_tick_ms = 0;  // meaningful only with last_system_instant
  std::optional<Instant> last_system_instant;
  std::uint64_t subscriber_lagged_events = 0;
  bool operator==(const CollectorHealth&) const = default;

  // The `collector` object of the status reply, ages measured at `now`. `process_secs` and
  // `system_secs` are the configured periods, not the ones in force.
  nlohmann::json view(std::uint64_t process_secs, std::uint64_t system_secs, Instant now) const;
};

}  // namespace ondac::daemon
