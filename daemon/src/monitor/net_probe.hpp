#pragma once
// The live network connections of every process, gathered by the network scan.

#include <cstdint>
#include <variant>

#include "lib/network.hpp"
#include "monitor/monitor.hpp"
#include "traits.hpp"

namespace ondac::daemon::monitor {

using ScanOutcome = std::variant<ConnectionScan, ConnectionScanFailure>;

// One scan at the wall-clock second `now`: each listed process's connections, in list order; a
// failure when the list is unavailable or no process could be read.
ScanOutcome scan_connections(platform::ProcessProvider& processes, const ConnectionReader& connections,
                             std::uint64_t now);

}  // namespace ondac::daemon::monitor
