/*
 * Derives chart figures from decoded history records: a gauge reading, an average, per-second
 * rates and a metric's title and value text. Nothing is cached, so each call works from the
 * record's current fields. The rates share one divisor rule, while title and format branch on the
 * same metric words and need to stay in step.
 */
#include "ondara/model/wire/history_records.hpp"

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"

namespace ondara::model {

std::optional<double> HistoryPoint::mem_footprint() const {
  // No map, no such key and a key mapped to null all give an empty result; a stored 0 is still
  // returned as 0.
  if (!gauges) return std::nullopt;
  const auto it = gauges->find("phys_footprint");
  if (it == gauges->end() || !it->second) return std::nullopt;
  return static_cast<double>(*it->second);
}

double TopConsumerSeries::average_score() const {
  if (points.empty()) return 0;
  double sum = 0;
  for (const auto& point : points) sum += point.empty() ? 0 : point.back();
  // Empty points stay in the divisor: {5, 8}, {} and {1, 4} give (8 + 0 + 4) / 3 = 4.
  return sum / static_cast<double>(points.size());
}

namespace {
double per_sec(double total, double resolution_secs) {
  return total / (resolution_secs > 1 ? resolution_secs : 1.0);
}
}  // namespace

double SystemResourcePoint::cpu_cores() const {
  // Nanoseconds of CPU per second of bucket: 120e9 over 60 s is 2e9 a second, so 2 cores.
  return per_sec(total_cpu_ns, resolution_secs) / 1'000'000'000.0;
}
double SystemResourcePoint::disk_read_bytes_per_sec() const {
  return per_sec(total_disk_read, resolution_secs);
}
double SystemResourcePoint::disk_write_bytes_per_sec() const {
  return per_sec(total_disk_write, resolution_secs);
}
double SystemResourcePoint::net_bytes_per_sec() const {
  return per_sec(total_net_io, resolution_secs);
}

std::string TopAtResult::title() const {
  if (metric == "cpu") return "CPU";
  if (metric == "disk") return "Disk";
  if (metric == "network") return "Network";
  if (metric == "energy") return "Energy";
  if (metric == "memory") return "Memory";
  return metric;
}

std::string TopAtResult::format(double value) const {
  if (metric == "cpu") return format::cores(value / 100.0);
  if (metric == "disk" || metric == "network") return format::rate(value);
  if (metric == "energy") return fmt::format("{:.2f} W", value);
  if (metric == "memory") {
    // Negative (and NaN) counts as 0; beyond 64 bits clamps to the largest count.
    std::uint64_t b = 0;
    // The bound is 2^64, because UINT64_MAX has no exact double; casting a value this large to 64
    // bits would be undefined.
    if (value >= 18446744073709551616.0) {
      b = UINT64_MAX;
    } else if (value > 0) {
      b = static_cast<std::uint64_t>(value);
    }
    return format::bytes(b);
  }
  return fmt::format("{:.1f}", value);
}

}  // namespace ondara::model
