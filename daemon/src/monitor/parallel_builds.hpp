#pragma once
// Compiler builds running side by side from different directories, and the warning they raise.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"
#include "monitor/tick_schedule.hpp"
#include "monitor/run_key.hpp"
#include "storage/build_warning.hpp"

namespace ondac::daemon::monitor {

struct BuildWarning {
  std::uint64_t since = 0;
};

struct ParallelBuilds {
  std::optional<BuildWarning> warning;
  storage::BuildWarningSettings settings;

  // One pass over the scored list, at the monotonic `now` and the Unix second `unix_now`.
  void observe(const std::vector<ScoredProcess>& processes, Instant now, std::uint64_t unix_now);
};

}  // namespace ondac::daemon::monitor
