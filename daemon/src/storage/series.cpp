/*
 * Computes a metric's rate per name and time bucket from both history tiers. One query joins raw
 * and five-minute rows, sums them per name and bucket, and the loop turns sums into rates. The
 * `Storage` method runs it through `call`.
 */
#include <fmt/format.h>

#include <algorithm>

#include "lib/json_sink.hpp"
#include "storage/mod.hpp"
#include "storage/ranking.hpp"
#include "storage/ranking_sql.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace series {

Result<RateByName, SqliteError> rate_by_name(Connection& c,
                                             const std::optional<std::vector<std::string>>& names,
                                             std::uint64_t start, std::uint64_t end,
                                             std::uint64_t bucket, std::uint64_t now,
                                             TopMetric metric) {
  return guarded<RateByName>([&] {
    const auto& m = ranking_sql::of(metric);
    // At least 1, because SQL division by zero gives NULL; at most INT64_MAX, the largest SQLite
    // integer. The query and the final division must use this same width.
    const std::uint64_t width = std::clamp<std::uint64_t>(bucket, 1, INT64_MAX);
    // The names travel as one bound JSON array, never as SQL text.
    constexpr std::string_view kFilter =
        "AND (:names IS NULL OR name IN (SELECT value FROM json_each(:names)))";
    // The tiers meet at :raw_from, so no moment is read from both. A five-minute row that merely
    // overlaps the start counts whole: start 1000 still takes bucket 900. Multiplying by 1.0 makes
    // the sum floating point, which avoids SUM's integer overflow error.
    auto q = c.prepare(fmt::format(
        "SELECT name, (ts / :bucket) * :bucket AS b, SUM(v) FROM ("
        "SELECT name, timestamp AS ts, 1.0 * {raw} AS v FROM process_snapshots "
        "WHERE timestamp >= :start AND timestamp <= :end AND timestamp >= :raw_from {filter} "
        "UNION ALL SELECT name, bucket, 1.0 * {agg} FROM process_snapshots_5m "
        "WHERE bucket + 300 > :start AND bucket <= :end AND bucket >= :agg5m_from "
        "AND bucket < :raw_from {filter}"
        ") WHERE v IS NOT NULL GROUP BY name, b",
        fmt::arg("raw", m.raw), fmt::arg("agg", m.five_minute), fmt::arg("filter", kFilter)));
    q.bind_uint_clamped(q.parameter(":bucket"), width)
        .bind_uint_clamped(q.parameter(":start"), start)
        .bind_uint_clamped(q.parameter(":end"), end)
        .bind_uint_clamped(q.parameter(":raw_from"), tiers::raw_from(now))
        .bind_uint_clamped(q.parameter(":agg5m_from"), tiers::agg5m_from(now));
    if (names) {
      q.bind_text(q.parameter(":names"), to_json_text(*names));
    } else {
      q.bind_null(q.parameter(":names"));
    }
    RateByName out;
    while (q.step()) {
      // For example, 30e9 CPU nanoseconds in a 60 second bucket become 30e9 * 1e-7 / 60 = 50 per
      // cent of one core. The divisor is the full width even where the range covers part of the
      // bucket.
      out[q.text(0)][q.integer<std::uint64_t>(1)] =
          q.real(2) * m.scale / static_cast<double>(width);
    }
    return out;
  });
}

}  // namespace series

Reply<RateByName> Storage::rate_by_name(std::optional<std::vector<std::string>> names,
                                        std::uint64_t start, std::uint64_t end,
                                        std::uint64_t bucket, std::uint64_t now,
                                        TopMetric metric) {
  return call<RateByName>([=, names = std::move(names)](Connection& c) {
    return lift(series::rate_by_name(c, names, start, end, bucket, now, metric));
  });
}

}  // namespace ondac::storage
