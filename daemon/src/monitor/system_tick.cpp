/*
 * Turns successive per-processor tick counters into a CPU load and attaches it to the machine
 * state read right after them. SystemTick::read keeps the last tick list and its instant between
 * calls, and machine_load works on the difference, so a first reading carries no load.
 * system_readers binds the two queries to real providers.
 */
#include "monitor/system_tick.hpp"

#include <algorithm>

namespace ondac::daemon::monitor {

SystemReaders system_readers(platform::ProcessProvider& processes, platform::SystemProvider& system) {
  // Both lambdas hold references, so the two providers must outlive the returned readers.
  return {[&processes] { return processes.host_core_ticks(); }, [&system] { return system.get_system_state(); }};
}

std::optional<cpu::MachineLoad> machine_load(const std::vector<platform::CpuTicks>& previous,
                                             const std::vector<platform::CpuTicks>& current, double interval_secs) {
  if (previous.empty() || previous.size() != current.size()) return std::nullopt;
  cpu::MachineLoad load;
  load.interval_secs = interval_secs;
  load.cores = static_cast<std::uint32_t>(current.size());
  load.core_loads.reserve(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto& now = current[i];
    const auto& then = previous[i];
    // Unsigned 32-bit subtraction: a counter that wrapped still gives its small increase.
    const std::uint64_t busy = std::uint64_t{static_cast<std::uint32_t>(now.user - then.user)} +
                               static_cast<std::uint32_t>(now.system - then.system) +
                               static_cast<std::uint32_t>(now.nice - then.nice);
    const std::uint64_t total = busy + static_cast<std::uint32_t>(now.idle - then.idle);
    // No ticks at all would mean 0/0, so that counts as idle. With 30 busy ticks of 100 and cpus 2
    // the entry gives 0.6; 80 busy would give 1.6 and is capped at 1.
    const double core = total == 0 ? 0.0
                                   : std::min(1.0, static_cast<double>(busy) / static_cast<double>(total) *
                                                       static_cast<double>(now.cpus));
    load.core_loads.push_back(core);
    load.busy_cores += core;
  }
  return load;
}

platform::PlatformResult<SystemState> SystemTick::read(const SystemReaders& readers, Instant t0) {
  std::optional<std::vector<platform::CpuTicks>> ticks;
  if (auto r = readers.core_ticks(); r.ok()) ticks = std::move(r).value();

  std::optional<cpu::MachineLoad> load;
  if (previous_ && ticks) {
    const double interval =
        t0 > previous_at_ ? std::chrono::duration<double>(t0 - previous_at_).count() : 0.0;
    load = machine_load(*previous_, *ticks, interval);
  }
  // Stored before the state query can fail and return, so the next load still spans one reading.
  previous_at_ = t0;
  previous_ = std::move(ticks);

  auto state = readers.system_state();
  if (!state.ok()) return state;
  state->cpu = std::move(load);
  return state;
}

}  // namespace ondac::daemon::monitor
