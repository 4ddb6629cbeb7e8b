#pragma once
// When the monitor's periodic work runs. The process loop waits on the shutdown token and five
// timers (process pass, 30 s store tick, 300 s maintenance, 10 s network scan, 3600 s cleanup);
// the system tick keeps its own timer beside it. The work itself comes in as callables, so this
// file owns only the rules: first ticks consumed at set-up, late ticks skipped (the cleanup's
// caught up), a fair random start when several branches are due, the chosen work run outside any
// race so cancellation never interrupts it, and the run-time change of the periods.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "monitor/clock.hpp"
#include "monitor/tick_schedule.hpp"
#include "sync/cancellation.hpp"

namespace ondac::daemon::monitor {

inline constexpr std::chrono::seconds kStorePeriod{30};
inline constexpr std::chrono::seconds kMaintenancePeriod{300};
inline constexpr std::chrono::seconds kScanPeriod{10};
inline constexpr std::chrono::seconds kCleanupPeriod{3600};

// The branches of the loop, in the cyclic order in which readiness is checked.
enum class Branch : std::uint8_t { Cancellation, Process, Store, Maintenance, Scan, Cleanup };
inline constexpr std::size_t kBranchCount = 6;

// Whether the loop goes on after a maintenance step (it stops when the step found the executable
// replaced and cancelled the token itself).
enum class LoopFlow : std::uint8_t { Continue, Stop };

struct ProcessLoopWork {
  std::function<asio::awaitable<void>()> process;
  std::function<asio::awaitable<void>()> store;
  std::function<asio::awaitable<LoopFlow>()> maintenance;
  std::function<asio::awaitable<void>()> scan;
  std::function<asio::awaitable<void>()> cleanup;
  // Whether the scan takes part in this turn: network detail applied and at least one push
  // subscriber. Asked once per turn.
  std::function<bool()> scan_enabled;
  // The process period wanted after a pass (effective_process_secs over the state), in seconds.
  std::function<asio::awaitable<std::uint64_t>()> process_period_secs;
};

// A uniform choice in [0, n): the branch at which a turn starts checking readiness.
using BranchPicker = std::function<std::size_t(std::size_t n)>;
BranchPicker random_branch_picker();

// The five timers of the process loop, created at `now` with their first ticks consumed.
struct ProcessLoopTimers {
  ProcessLoopTimers(Instant now, std::uint64_t process_secs);
  TickSchedule process;
  TickSchedule store;
  TickSchedule maintenance;
  TickSchedule scan;
  TickSchedule cleanup;
};

// The branch a turn runs, given which are ready: checked from `start` on in cyclic order; none
// when nothing is ready.
std::optional<Branch> choose_branch(const std::array<bool, kBranchCount>& ready, std::size_t start);

// Runs the process loop until the token is cancelled (or a maintenance step says stop). Logs
// "Sampling every {} s" at each change of the process period in force.
asio::awaitable<void> run_process_loop(MonitorClock& clock, sync::CancellationToken token,
                                       std::uint64_t process_secs, ProcessLoopWork work,
                                       BranchPicker pick = random_branch_picker());

// Runs the system tick's timer until the token is cancelled (looked at before every tick): one
// `tick` per period, late ticks skipped; after each tick the period is read again and a change is
// logged "System state every {} s" and takes effect one new period from then.
asio::awaitable<void> run_system_timer(MonitorClock& clock, sync::CancellationToken token,
                                       std::uint64_t system_secs, std::function<asio::awaitable<void>()> tick,
                                       std::function<asio::awaitable<std::uint64_t>()> system_period_secs);

}  // namespace ondac::daemon::monitor
