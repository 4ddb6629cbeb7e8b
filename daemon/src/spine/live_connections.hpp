#pragma once
// The last connection scan and the last failed one, kept side by side: a failure never hides the
// last good connections, and a later success does not erase the failure.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/network.hpp"

namespace ondac::daemon {

struct LiveConnections {
  std::optional<ConnectionScan> scan;
  std::optional<ConnectionScanFailure> last_failure;
  bool operator==(const LiveConnections&) const = default;

  void record(ConnectionScan outcome) { scan = std::move(outcome); }
  void record(ConnectionScanFailure outcome) { last_failure = std::move(outcome); }

  // The connections reply: "observed_at", "pids_scanned", "pids_failed" (null before the first
  // scan), "last_failure" and "connections", restricted to one process name (exact bytes) when a
  // filter is given.
  nlohmann::json view(std::optional<std::string_view> process_name) const;
};

}  // namespace ondac::daemon
