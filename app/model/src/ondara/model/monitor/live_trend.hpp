#pragma once
// The last five minutes of a few machine-wide figures, one point per CPU-breakdown update, so
// that the monitor's tiles draw short trend lines without asking the daemon for history.

#include <functional>
#include <optional>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct LiveTrend {
  struct Point {
    double at = 0;                      // Unix seconds
    std::optional<double> load;         // one-minute load average
    double cpu_cores = 0;               // busy cores, machine-wide
    double no_row_cores = 0;            // busy cores of no process row
    std::optional<double> swap_bytes;
    std::optional<double> disk_bytes_per_sec;
    std::optional<double> net_bytes_per_sec;
    std::optional<double> watts;
    bool operator==(const Point&) const = default;
  };

  std::vector<Point> points;  // oldest first
  double window = 300;

  // Appends one point, then drops those more than `window` seconds older than `at` (points from
  // after `at` stay).
  void record(const std::optional<ProcessView::Sums>& sums, const std::optional<SystemState>& system,
              const CpuBreakdown& breakdown, double at);
  // The present values of `value` over the points, oldest first.
  std::vector<double> series(const std::function<std::optional<double>(const Point&)>& value) const;
};

}  // namespace ondara::model
