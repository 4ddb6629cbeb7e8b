/*
 * Splits each CPU reading over the minutes it touches, weighting core use by the seconds spent in
 * each. The store tick empties the buffer with take, and put_back adds a failed batch to whatever
 * add has gathered since. The map's ascending keys give both the output order and the oldest
 * minute to drop.
 */
#include "monitor/cpu_minutes.hpp"

#include <algorithm>
#include <cmath>

namespace ondac::daemon::monitor {

void CpuMinutes::add(const cpu::CpuBreakdown& b) {
  const double end = static_cast<double>(b.observed_at) + 1.0;
  // std::min would pass a NaN interval through, and the loop below would then never run.
  const double span = std::isnan(b.interval_secs) ? kMaxSpanSecs : std::min(b.interval_secs, kMaxSpanSecs);
  double start = end - span;
  while (start < end) {
    const double whole = start > 0 ? std::floor(start) : 0.0;
    // With observed_at 121 and an interval of 5, the span 117 to 122 puts 3 s in minute 60 and 2 s
    // in minute 120.
    const auto minute = static_cast<std::uint64_t>(whole) / 60 * 60;
    auto& m = minutes_[minute];
    m.minute = minute;
    const double piece_end = std::min(end, static_cast<double>(minute) + 60.0);
    const double dt = piece_end - start;
    m.cores = b.cores;
    m.covered_secs += dt;
    m.busy_core_secs += b.busy_cores * dt;
    m.peak_busy_cores = std::max(m.peak_busy_cores, b.busy_cores);
    m.other_core_secs += b.other_cores * dt;
    m.no_row_core_secs += b.no_row_cores * dt;
    for (const auto& app : b.apps) {
      auto& a = m.apps[app.name];
      a.core_secs += dt * app.cores;
      a.peak_cores = std::max(a.peak_cores, app.cores);
    }
    start = piece_end;
  }
}

void CpuMinutes::put_back(std::vector<storage::CpuMinute> minutes) {
  for (auto& back : minutes) {
    auto [it, inserted] = minutes_.try_emplace(back.minute, back);
    if (inserted) continue;
    auto& m = it->second;
    m.covered_secs += back.covered_secs;
    m.busy_core_secs += back.busy_core_secs;
    m.other_core_secs += back.other_core_secs;
    m.no_row_core_secs += back.no_row_core_secs;
    m.peak_busy_cores = std::max(m.peak_busy_cores, back.peak_busy_cores);
    for (const auto& [name, app] : back.apps) {
      auto& a = m.apps[name];
      a.core_secs += app.core_secs;
      a.peak_cores = std::max(a.peak_cores, app.peak_cores);
    }
  }
  while (minutes_.size() > kMaxHeld) minutes_.erase(minutes_.begin());
}

std::vector<storage::CpuMinute> CpuMinutes::take() {
  std::vector<storage::CpuMinute> out;
  out.reserve(minutes_.size());
  for (auto& [minute, m] : minutes_) out.push_back(std::move(m));
  // Moved-from entries keep their keys and plain sums, which a later add would count again.
  minutes_.clear();
  return out;
}

}  // namespace ondac::daemon::monitor
