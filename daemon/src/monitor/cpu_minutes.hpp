#pragma once
// The CPU breakdowns of the process passes spread over calendar minutes until the store tick
// writes them; minutes whose write failed come back, at most a day of them.

#include <cstdint>
#include <map>
#include <vector>

#include "cpu/cpu.hpp"
#include "storage/cpu_history.hpp"

namespace ondac::daemon::monitor {

class CpuMinutes {
 public:
  static constexpr double kMaxSpanSecs = 604'800.0;
  static constexpr std::size_t kMaxHeld = 1440;

  // Spreads the breakdown over the minutes of (observed_at + 1 - interval, observed_at + 1].
  void add(const cpu::CpuBreakdown& breakdown);
  // Merges minutes whose write failed back in (sums added, peaks kept, the held core count
  // kept), then drops the oldest beyond a day.
  void put_back(std::vector<storage::CpuMinute> minutes);
  // Every held minute in minute order; the buffer is empty afterwards.
  std::vector<storage::CpuMinute> take();

  const std::map<std::uint64_t, storage::CpuMinute>& held() const { return minutes_; }

 private:
  std::map<std::uint64_t, storage::CpuMinute> minutes_;
};

}  // namespace ondac::daemon::monitor
