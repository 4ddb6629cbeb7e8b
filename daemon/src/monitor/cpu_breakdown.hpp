#pragma once
// Who used the CPU during the last pass, in cores: the samples grouped by application, the
// busiest groups listed, the rest folded into one remainder, and the part of the machine's load
// that no process accounts for. Each run's time is over the pass it was counted in; the exited
// children charged in the pass share at most what the machine was busy with beyond the runs' own
// time, so that the lines never add up to more than the machine did.

#include <cstdint>
#include <vector>

#include "cpu/cpu.hpp"
#include "lib/process.hpp"
#include "monitor/app_key.hpp"

namespace ondac::daemon::monitor {

inline constexpr std::size_t kBreakdownLimit = 12;

cpu::CpuBreakdown breakdown(const std::vector<ProcessSample>& samples, std::uint32_t cores,
                            std::uint64_t observed_at, double busy_cores, double interval_secs, std::size_t limit,
                            const AppScopes& scopes = no_app_scopes());
// The same with each sample's coding agent recognised already (`agents[i]` for `samples[i]`).
cpu::CpuBreakdown breakdown(const std::vector<ProcessSample>& samples, std::uint32_t cores,
                            std::uint64_t observed_at, double busy_cores, double interval_secs, std::size_t limit,
                            const AppScopes& scopes, const std::vector<const agents::Agent*>& agents);

}  // namespace ondac::daemon::monitor
