#pragma once
// The monitor task: the process loop (process pass, store tick, maintenance, network scan,
// cleanup) and the system tick, side by side in one task, until the shutdown token is cancelled;
// then the final flush of the samples gathered since the last store tick, the CPU minutes and the
// held host traffic.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "geo/geo.hpp"
#include "lib/network.hpp"
#include "lib/push.hpp"
#include "lib/system.hpp"
#include "monitor/clock.hpp"
#include "spine/state_lock.hpp"
#include "sync/broadcast.hpp"
#include "sync/cancellation.hpp"
#include "traits.hpp"

namespace ondac::platform {
class MacOSBatteryProvider;
class MacOSConnectionProvider;
}  // namespace ondac::platform

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon::monitor {

// One battery reading.
using BatteryReader = std::function<platform::PlatformResult<BatteryState>()>;
BatteryReader battery_reader(std::shared_ptr<platform::MacOSBatteryProvider> provider);

// The connected sockets of one process, for the network scan.
using ConnectionReader = std::function<platform::PlatformResult<std::vector<ConnectionInfo>>(std::int32_t pid)>;
// Makes the reader of one network scan, which may keep what every process of the scan shares.
using ConnectionScanner = std::function<ConnectionReader()>;
// Each scan's reader reads the machine's socket table once, for the first process with sockets.
ConnectionScanner connection_scanner(std::shared_ptr<platform::MacOSConnectionProvider> provider);
// Every scan reads through `reader`.
ConnectionScanner each_scan(ConnectionReader reader);

// Runs a job on the blocking worker pool (for example `asio::post(pool_executor, job)`). The
// sampling pass runs there so that a pass over hundreds of processes never stalls the event
// loop; empty: the pass runs on the loop itself.
using BlockingRunner = std::function<void(std::function<void()> job)>;

struct MonitorDeps {
  std::shared_ptr<SharedState> shared;
  std::shared_ptr<storage::Storage> store;
  std::shared_ptr<platform::ProcessProvider> processes;  // shared with the RPC server
  std::shared_ptr<platform::SystemProvider> system;
  BatteryReader battery;
  ConnectionScanner connections;  // empty: no network scan
  sync::BroadcastSender<PushEvent> push{64};
  sync::CancellationToken token;
  MonitorClock* clock = nullptr;  // outlives the task
  BlockingRunner blocking;
  std::function<std::uint64_t()> wall_secs;  // empty: seconds since 1970 now
  geo::GeoHandle geo;  // the new-network check's lookups; empty: none answer
};

// Completes after both the process loop and the system tick have ended (the token was cancelled,
// or a maintenance step found the executable replaced and cancelled it) and what the monitor held
// was written (the samples since the last store tick, the CPU minutes, the host traffic), or the
// store left unanswered for 2 s. Never fails.
asio::awaitable<void> run_monitor(MonitorDeps deps);

}  // namespace ondac::daemon::monitor
