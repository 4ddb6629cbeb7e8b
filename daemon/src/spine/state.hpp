#pragma once
// The daemon's one shared, mutable, in-memory record: the latest results of the monitor and the
// system tick, the settings that change at run time, and facts fixed at start-up. It lives behind
// one fair read-write lock (`SharedState`, below); holders copy or assign and never wait while holding.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collector.hpp"
#include "cpu/cpu.hpp"
#include "live_connections.hpp"
#include "lib/network.hpp"
#include "lib/process.hpp"
#include "lib/system.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/left_behind.hpp"
#include "monitor/lifecycle.hpp"
#include "monitor/network_interval.hpp"
#include "monitor/parallel_builds.hpp"
#include "published_processes.hpp"
#include "storage/damage.hpp"
#include "sync/rwlock.hpp"

namespace ondac::daemon {

struct Config;

struct DaemonState {
  BatteryState battery;                     // process tick
  SystemState system;                       // system tick, whole record each tick
  CollectorHealth collector;                // process, store and system ticks; connection loop
  PublishedProcesses processes;             // process tick; shared with subscribers, never null
  monitor::AlertSummary alerts;             // process tick: the processes above Normal
  monitor::Lifecycles lifecycles;           // process tick: a copy of the monitor's lifecycle map
  std::vector<NewNetworkAlert> new_networks;  // new-network check appends; acknowledging removes
  std::optional<std::string> boot_session;  // read at start-up; never changed
  LiveConnections connections;              // network scan; reset when network detail goes off
  std::optional<cpu::CpuBreakdown> cpu_breakdown;  // process tick
  monitor::ParallelBuilds parallel_builds;  // process tick; settings from start-up and SetBuildWarning
  monitor::LeftBehindTracker left_behind;   // process tick
  Instant started_at{};                     // start-up; never changed
  std::optional<Instant> investigation_at;  // the dispatcher, for the command-line client
  std::uint64_t process_secs = 5;           // start-up, SetSampling
  std::uint64_t system_secs = 1;            // start-up, SetSampling
  std::map<Resource, double> severity_factors;  // process tick
  bool network_detail = true;               // start-up, SetNetworkDetail
  monitor::NetworkInterval network_interval;  // automatic; start-up, SetNetworkDetail
  bool privileged = false;                  // start-up; never changed
  // Start-up, when it found the store damaged and moved it aside; never changed.
  std::optional<storage::DamagedStore> damaged_store;

  // The state as start-up builds it, before the stored settings are applied.
  static DaemonState initial(const Config& config, BatteryState battery,
                             std::optional<std::string> boot_session, Instant started_at);
};

// The battery record used when the first reading fails: every number 0, not charging, no external
// power, the temperature present with 0 and the timestamp 0 (which tells clients "no reading").
BatteryState placeholder_battery();

// The state behind its lock (named in state_lock.hpp for the headers that only hold it).
struct SharedState {
  explicit SharedState(DaemonState initial) : state(std::move(initial)) {}
  sync::RwLock lock;
  DaemonState state;  // only under `lock`
};

inline std::shared_ptr<SharedState> share_state(DaemonState initial) {
  return std::make_shared<SharedState>(std::move(initial));
}

}  // namespace ondac::daemon
