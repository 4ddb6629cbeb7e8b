#pragma once
// The SQL pieces of each ranking metric, shared by the rankings and the rate series.

#include <array>
#include <string_view>

#include "storage/ranking.hpp"

namespace ondac::storage::ranking_sql {

struct MetricSql {
  TopMetric metric;
  std::string_view name;
  std::string_view raw;          // value of a raw row
  std::string_view five_minute;  // value of a five-minute row
  std::string_view rate;         // per name, over rows v and covered
  std::string_view kept;         // when a name is ranked
  double scale;                  // stored unit to reported unit
};

inline constexpr std::array<MetricSql, 5> kMetrics{{
    // CPU nanoseconds per second times 1e-7 is per cent of one core.
    {TopMetric::Cpu, "cpu", "cpu_time_delta", "sum_cpu_delta", "SUM(v) / SUM(covered)",
     "SUM(covered) > 0", 1e-7},
    {TopMetric::Disk, "disk", "COALESCE(disk_read_delta, 0) + COALESCE(disk_write_delta, disk_io_delta)",
     "sum_disk_read_delta + sum_disk_write_delta", "SUM(v) / SUM(covered)", "SUM(covered) > 0", 1},
    {TopMetric::Network, "network", "net_io_delta", "sum_net_io_delta", "SUM(v) / SUM(covered)",
     "SUM(covered) > 0", 1},
    // Nanojoules per second times 1e-9 is watts.
    {TopMetric::Energy, "energy", "energy_nj", "sum_energy_nj", "SUM(v) / SUM(covered)",
     "SUM(covered) > 0", 1e-9},
    {TopMetric::Memory, "memory", "mem_resident", "avg_mem_resident", "AVG(v)", "COUNT(v) > 0", 1},
}};

inline const MetricSql& of(TopMetric metric) {
  return kMetrics[static_cast<std::size_t>(metric)];
}

}  // namespace ondac::storage::ranking_sql
