#include "storage/consumer_usage.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lib/json_sink.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {

namespace session_usage {
double observed_secs(Connection& c, std::uint64_t start, std::uint64_t end) {
  auto q = c.prepare(
      "SELECT COALESCE(SUM(covered_secs), 0) FROM cpu_minute WHERE minute + ?1 > ?2 "
      "AND minute <= ?3");
  q.bind_int(1, 60).bind_uint_clamped(2, start).bind_uint_clamped(3, end);
  return q.step() ? q.real(0) : 0.0;
}
}  // namespace session_usage

namespace consumer_usage {

std::map<std::string, NameUsage> usage_by_name(
    Connection& c, std::uint64_t start, std::uint64_t end, std::uint64_t raw_from,
    std::uint64_t agg5m_from, const std::optional<std::vector<std::string>>& names) {
  const double observed = session_usage::observed_secs(c, start, end);
  const double d = std::max(
      observed > 0 ? observed : static_cast<double>(tiers::saturating_sub(end, start)), 1.0);
  // Per (name, tick) the processes of one name are summed; per name the memory is the mean over
  // the ticks that know it, weighted by ticks. A tick belongs to one tier, so each tier's ticks
  // are summed per name on their own (in the order of the name indexes) and the two sums added.
  // With names, each tier's rows are filtered by name in their own select, where the name
  // indexes can answer it.
  const std::string_view filter =
      names ? " AND name IN (SELECT value FROM json_each(:names))" : "";
  constexpr std::string_view per_name =
      "SELECT name, TOTAL(cpu) AS cpu, SUM(m * w) AS num, "
      "SUM(CASE WHEN m IS NOT NULL THEN w END) AS den FROM ({}) GROUP BY name";
  auto q = c.prepare(fmt::format(
      "SELECT name, TOTAL(cpu), SUM(num) / SUM(den) FROM ({}) GROUP BY name",
      fmt::format(
          "{} UNION ALL {}",
          fmt::format(per_name,
                      fmt::format("SELECT name, timestamp AS ts, 1 AS w, "
                                  "TOTAL(1.0 * cpu_time_delta) AS cpu, SUM(1.0 * mem_resident) AS m "
                                  "FROM process_snapshots WHERE timestamp >= :start "
                                  "AND timestamp <= :end AND timestamp >= :raw_from{} "
                                  "GROUP BY name, timestamp",
                                  filter)),
          fmt::format(per_name,
                      fmt::format("SELECT name, bucket AS ts, MAX(ticks) AS w, "
                                  "TOTAL(COALESCE(sum_cpu_delta, 0)) AS cpu, SUM(mem_per_tick) AS m "
                                  "FROM process_snapshots_5m WHERE bucket + 300 > :start "
                                  "AND bucket <= :end AND bucket >= :agg5m_from "
                                  "AND bucket < :raw_from{} GROUP BY name, bucket",
                                  filter)))));
  q.bind_uint_clamped(q.parameter(":start"), start)
      .bind_uint_clamped(q.parameter(":end"), end)
      .bind_uint_clamped(q.parameter(":raw_from"), raw_from)
      .bind_uint_clamped(q.parameter(":agg5m_from"), agg5m_from);
  if (names) q.bind_text(q.parameter(":names"), to_json_text(*names));
  std::map<std::string, NameUsage> out;
  while (q.step()) {
    out[q.text(0)] = NameUsage{q.real(1) / 1e9 / d, q.opt_real(2).value_or(0)};
  }
  return out;
}

}  // namespace consumer_usage
}  // namespace ondac::storage
