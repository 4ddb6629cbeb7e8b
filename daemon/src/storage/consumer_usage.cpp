#include "storage/consumer_usage.hpp"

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
  // the ticks that know it, weighted by ticks.
  auto q = c.prepare(
      "SELECT name, TOTAL(cpu), SUM(m * w) / SUM(CASE WHEN m IS NOT NULL THEN w END) FROM ("
      "SELECT name, ts, MAX(w) AS w, TOTAL(cpu) AS cpu, SUM(mem) AS m FROM ("
      "SELECT name, timestamp AS ts, 1 AS w, 1.0 * cpu_time_delta AS cpu, "
      "1.0 * mem_resident AS mem FROM process_snapshots WHERE timestamp >= :start "
      "AND timestamp <= :end AND timestamp >= :raw_from "
      "AND (:names IS NULL OR name IN (SELECT value FROM json_each(:names))) "
      "UNION ALL SELECT name, bucket, ticks, COALESCE(sum_cpu_delta, 0), mem_per_tick "
      "FROM process_snapshots_5m WHERE bucket + 300 > :start AND bucket <= :end "
      "AND bucket >= :agg5m_from AND bucket < :raw_from "
      "AND (:names IS NULL OR name IN (SELECT value FROM json_each(:names)))"
      ") GROUP BY name, ts) GROUP BY name");
  q.bind_uint_clamped(q.parameter(":start"), start)
      .bind_uint_clamped(q.parameter(":end"), end)
      .bind_uint_clamped(q.parameter(":raw_from"), raw_from)
      .bind_uint_clamped(q.parameter(":agg5m_from"), agg5m_from);
  if (names) {
    q.bind_text(q.parameter(":names"), to_json_text(*names));
  } else {
    q.bind_null(q.parameter(":names"));
  }
  std::map<std::string, NameUsage> out;
  while (q.step()) {
    out[q.text(0)] = NameUsage{q.real(1) / 1e9 / d, q.opt_real(2).value_or(0)};
  }
  return out;
}

}  // namespace consumer_usage
}  // namespace ondac::storage
