#pragma once
// One reading of the system tick: the per-processor CPU ticks (through the process provider),
// then the machine state (through the system provider), with the machine's CPU load derived from
// the ticks of this reading and the previous one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cpu/cpu.hpp"
#include "lib/system.hpp"
#include "monitor/tick_schedule.hpp"
#include "traits.hpp"

namespace ondac::daemon::monitor {

// The two provider operations a reading uses, in the order it uses them. The daemon binds them to
// its process and system providers (`system_readers`); tests give fakes.
struct SystemReaders {
  std::function<platform::PlatformResult<std::vector<platform::CpuTicks>>()> core_ticks;
  std::function<platform::PlatformResult<SystemState>()> system_state;
};

SystemReaders system_readers(platform::ProcessProvider& processes, platform::SystemProvider& system);

// The load between two tick lists taken `interval_secs` apart: per processor, busy (user, system,
// nice) over busy plus idle, the counters subtracted modulo 2^32, times the entry's processor
// count and capped at 1; none unless both lists have the same, non-zero length.
std::optional<cpu::MachineLoad> machine_load(const std::vector<platform::CpuTicks>& previous,
                                             const std::vector<platform::CpuTicks>& current, double interval_secs);

class SystemTick {
 public:
  // One reading started at `t0`. The tick list becomes the previous one whatever the machine
  // state gives; a failed tick query leaves no CPU load for this reading and the next (not
  // logged). The machine state's own `cpu` member is replaced by the derived load.
  platform::PlatformResult<SystemState> read(const SystemReaders& readers, Instant t0);

 private:
  Instant previous_at_{};
  std::optional<std::vector<platform::CpuTicks>> previous_;
};

}  // namespace ondac::daemon::monitor
