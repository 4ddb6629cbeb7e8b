/*
 * Sets up the monitor and runs it to its end. run_monitor copies its settings from the shared
 * state, fits the scorer to the machine's memory and CPUs, and then runs the process loop and the
 * system tick together. Once both have ended, it flushes what is still held. The small factories
 * above it wrap the platform providers as the callables that MonitorDeps carries.
 */
#include "monitor/monitor.hpp"

#include <sched.h>

#include <cerrno>
#include <cstring>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "lib/log.hpp"
#include "macos/battery.hpp"
#include "macos/connection.hpp"
#include "macos/system.hpp"
#include "monitor/monitor_work.hpp"
#include "monitor/system_tick_task.hpp"
#include "monitor/timers.hpp"
#include "spine/self_update.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::monitor {
namespace {

constexpr std::string_view kMonitorTarget = "ondacd::monitor";

// The logical CPUs this process may run on, or the error text.
Result<std::uint32_t, std::string> monitor_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Affinity rather than the installed count, so a process pinned to 2 of 8 CPUs is scored against
  // 2.
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return Failure{std::string(std::strerror(errno))};
  const int n = CPU_COUNT(&set);
  if (n <= 0) return Failure{std::string("no processor is available")};
  return static_cast<std::uint32_t>(n);
}

}  // namespace

BatteryReader battery_reader(std::shared_ptr<platform::MacOSBatteryProvider> provider) {
  return [provider = std::move(provider)] { return provider->get_battery_state(); };
}

ConnectionScanner connection_scanner(std::shared_ptr<platform::MacOSConnectionProvider> provider) {
  return [provider = std::move(provider)]() -> ConnectionReader {
    // Made anew per scan and shared by all copies of that scan's reader, so nothing read in one
    // scan carries over to the next.
    auto sockets = std::make_shared<platform::connection::ScanSockets>();
    return [provider, sockets](std::int32_t pid) { return provider->process_connections(pid, *sockets); };
  };
}

ConnectionScanner each_scan(ConnectionReader reader) {
  return [reader = std::move(reader)] { return reader; };
}

asio::awaitable<void> run_monitor(MonitorDeps deps) {
  auto self_watch = SelfUpdateWatch::capture();
  if (!self_watch) log::warn(kMonitorTarget, "Own executable unreadable; an app update will not restart the daemon");

  std::uint64_t process_secs = 5;
  std::uint64_t system_secs = 1;
  std::optional<std::string> boot_session;
  {
    // The guard ends with this block: the passes later take the write lock on the same state.
    auto guard = co_await deps.shared->lock.read();
    process_secs = deps.shared->state.process_secs;
    system_secs = deps.shared->state.system_secs;
    boot_session = deps.shared->state.boot_session;
  }

  Scorer scorer;
  auto system_state = deps.system->get_system_state();
  // A total of 0 is treated like a failed reading, leaving the scorer's default reference in
  // place.
  if (system_state && system_state->total_ram != 0) {
    scorer.memory_reference = system_state->total_ram;
  } else {
    log::warn(kMonitorTarget, "Total RAM unavailable; scoring memory against the default reference");
  }
  if (auto cpus = monitor_cpu_count()) {
    scorer.cores = *cpus;
  } else {
    log::warn(kMonitorTarget, fmt::format("CPU count unavailable ({}); using the default reference", cpus.error()));
  }

  // Takes deps by reference; deps lives in this coroutine's frame, so it lasts through the final
  // flush.
  MonitorWork work(deps, Sampler(platform::cpu_topology()), scorer, process_secs, std::move(boot_session),
                   std::move(self_watch));

  using namespace asio::experimental::awaitable_operators;
  // Waits for both sides, so no pass is running when the flush begins. The clock pointer must be
  // set, as it is dereferenced here.
  co_await (run_process_loop(*deps.clock, deps.token, process_secs, work.loop_work()) &&
            run_system_tick(*deps.clock, system_secs, deps.shared, system_readers(*deps.processes, *deps.system),
                            deps.push, deps.token));
  co_await work.final_flush();
}

}  // namespace ondac::daemon::monitor
