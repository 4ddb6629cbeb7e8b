/*
 * Appends one point for each record call and trims the list by age; series then reads one figure
 * across what is left. Figures without a source stay absent, and series skips them rather than
 * drawing them as zero.
 */
#include "ondara/model/monitor/live_trend.hpp"

namespace ondara::model {

void LiveTrend::record(const std::optional<ProcessView::Sums>& sums,
                       const std::optional<SystemState>& system, const CpuBreakdown& breakdown,
                       double at) {
  Point p;
  p.at = at;
  if (system && !system->load_avg.empty()) p.load = system->load_avg.front();
  p.cpu_cores = breakdown.busy_cores;
  p.no_row_cores = breakdown.no_row_cores;
  if (system) p.swap_bytes = static_cast<double>(system->swap_used);
  if (sums) {
    p.disk_bytes_per_sec = sums->disk_bytes_per_sec;
    p.net_bytes_per_sec = sums->net_bytes_per_sec;
    p.watts = sums->watts;
  }
  points.push_back(p);
  // A point exactly `window` old stays: at 1000, one from 700 is kept and one from 699 goes.
  std::erase_if(points, [&](const Point& q) { return at - q.at > window; });
}

std::vector<double> LiveTrend::series(
    const std::function<std::optional<double>(const Point&)>& value) const {
  std::vector<double> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    if (const auto v = value(p)) out.push_back(*v);
  }
  return out;
}

}  // namespace ondara::model
