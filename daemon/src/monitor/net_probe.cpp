/*
 * Walks the listed pids once, asks the given reader for each one's connections and flattens the
 * answers into a single scan stamped with the caller's time. A pid whose read fails is counted and
 * passed over, so one unreadable process doesn't cost the others their results.
 */
#include "monitor/net_probe.hpp"

#include <fmt/format.h>

#include "lib/log.hpp"

namespace ondac::daemon::monitor {

ScanOutcome scan_connections(platform::ProcessProvider& processes, const ConnectionReader& connections,
                             std::uint64_t now) {
  constexpr std::string_view kTarget = "ondacd::monitor::netprobe";
  auto pids = processes.scan_pids();
  if (!pids) {
    log::debug(kTarget, fmt::format("NetProbe: failed to list PIDs: {}", pids.error().text()));
    return ConnectionScanFailure{now, fmt::format("failed to list PIDs: {}", pids.error().text())};
  }
  ConnectionScan scan;
  std::uint32_t read = 0;
  std::uint32_t failed = 0;
  for (const std::int32_t pid : *pids) {
    auto list = connections(pid);
    if (!list) {
      ++failed;
      continue;
    }
    ++read;
    // An empty list still counts as a successful read, but spares the name lookup.
    if (list->empty()) continue;
    auto name = processes.process_name(pid);
    const std::string process_name = name ? std::move(*name) : fmt::format("pid:{}", pid);
    for (auto& c : *list) {
      scan.connections.push_back(
          ConnectionSnapshot{pid, process_name, std::move(c.remote_ip), c.remote_port, c.local_port, c.protocol, c.state});
    }
  }
  log::debug(kTarget, fmt::format("NetProbe: scanned {} PIDs ({} ok, {} err), found {} connections", read + failed,
                                  read, failed, scan.connections.size()));
  // Covers both an empty pid list and a list whose reads all failed; one successful read without
  // connections still gives a scan.
  if (read == 0) {
    return ConnectionScanFailure{
        now, failed == 0 ? std::string("no pids were listed") : fmt::format("all {} connection reads failed", failed)};
  }
  scan.observed_at = now;
  scan.pids_scanned = read + failed;
  scan.pids_failed = failed;
  return scan;
}

}  // namespace ondac::daemon::monitor
