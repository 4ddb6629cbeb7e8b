#pragma once
// The per-minute CPU history: what the machine's cores did each minute and which applications
// used them.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "cpu/cpu.hpp"
#include "lib/result.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

// One application's use of one minute.
struct AppMinute {
  double core_secs = 0;
  double peak_cores = 0;
  bool operator==(const AppMinute&) const = default;
};

// One minute of CPU history as the monitor accumulates it.
struct CpuMinute {
  std::uint64_t minute = 0;  // seconds since the epoch at the start of the minute
  std::uint32_t cores = 0;
  double covered_secs = 0;
  double busy_core_secs = 0;
  double peak_busy_cores = 0;
  double other_core_secs = 0;
  double no_row_core_secs = 0;  // busy time no sampled process accounts for
  std::map<std::string, AppMinute> apps;  // by application name
  bool operator==(const CpuMinute&) const = default;
};

namespace cpu_history {

// Adds the minutes to what is stored: sums add up, peaks keep the larger value, the core count
// takes the newer one. One transaction; on failure nothing of the batch is stored.
Result<std::monostate, SqliteError> store_minutes(Connection& c,
                                                  const std::vector<CpuMinute>& minutes);

// The history of the minutes overlapping [max(since, now - 7 days), until], as totals (core-
// seconds): every application, busiest first.
Result<cpu::CpuHistory, SqliteError> totals(Connection& c, std::uint64_t since,
                                            std::uint64_t until, std::uint64_t now);

// Totals into means over the covered seconds, keeping the `top_n` busiest applications and adding
// the rest to `other_cores`; a history without coverage is returned as it is.
cpu::CpuHistory into_means(cpu::CpuHistory history, std::size_t top_n);

}  // namespace cpu_history
}  // namespace ondac::storage
