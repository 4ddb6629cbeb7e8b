/*
 * Answers which processes used the most, from two tiers of stored rows: process_snapshots for
 * times at or after tiers::raw_from(now), and the five-minute table for older buckets down to
 * tiers::agg5m_from(now). The Storage methods at the end copy their arguments into a closure for
 * the database thread; there the functions in `ranking` build SQL, bind the range and turn rows
 * into result structs. Five-minute rows stand for many samples, so scores are weighted by
 * sample_count before they are mixed with raw rows. The time-series query builds on the name
 * ranking and must run after it. The functions keep nothing between calls except one SQL string,
 * built once.
 */
#include "storage/ranking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "lib/json_sink.hpp"
#include "storage/consumer_usage.hpp"
#include "storage/mod.hpp"
#include "storage/ranking_sql.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"
#include "storage/totals.hpp"

namespace ondac::storage {

namespace top_metric {
// An absent text and an unknown name both give none, so a caller that must tell them apart has to
// check the text first. The comparison is exact, including case.
std::optional<TopMetric> parse(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (const auto& m : ranking_sql::kMetrics) {
    if (m.name == *text) return m.metric;
  }
  return std::nullopt;
}
}  // namespace top_metric

namespace ranking {
namespace detail {

// Rows of both tiers with their score, sample weight and energy, for the class breakdown.
constexpr std::string_view kScoredRows =
    "SELECT name, class, timestamp AS ts, 1.0 * energy_score AS score, 1 AS n, "
    "1.0 * COALESCE(energy_nj, 0) AS energy FROM process_snapshots "
    "WHERE timestamp >= :start AND timestamp <= :end AND timestamp >= :raw_from "
    "UNION ALL SELECT name, class, bucket, avg_score, sample_count, "
    "COALESCE(1.0 * sum_energy_nj, 0.0) FROM process_snapshots_5m "
    "WHERE bucket + 300 > :start AND bucket <= :end AND bucket >= :agg5m_from "
    "AND bucket < :raw_from";

// The names with the largest summed score over the range: per name the score times the sample
// weight, summed over the totals of the whole periods and the rows of the partial ones.
const std::string& top_names_sql() {
  // Built on the first call and reused. Weighting by sample_count puts both tiers on one scale: a
  // five-minute row with avg_score 2.0 over 10 samples adds 20, as much as ten raw rows of 2.0.
  // The second sort key, the name, decides which of several equal totals survives the LIMIT, so
  // repeated calls cut at the same place.
  static const std::string sql = fmt::format(
      "SELECT name, TOTAL(s) AS total FROM ("
      "SELECT name, TOTAL(energy_score) AS s FROM {raw_rows} WHERE {raw} GROUP BY name "
      "UNION ALL SELECT name, TOTAL(avg_score * sample_count) FROM {agg_rows} "
      "WHERE {agg} GROUP BY name "
      "UNION ALL SELECT name, TOTAL(score) FROM name_score_totals WHERE {full} GROUP BY name"
      ") GROUP BY name ORDER BY total DESC, name ASC LIMIT :limit",
      fmt::arg("raw_rows", totals::kRawByTime), fmt::arg("agg_rows", totals::kFiveMinuteByTime),
      fmt::arg("raw", totals::edge_filter("timestamp", "raw")),
      fmt::arg("agg", totals::edge_filter("bucket", "agg")), fmt::arg("full", totals::full_filter()));
  return sql;
}

// The stored number is an index into kNames, so the order of that array must match the stored
// values. The range is tested while the value is still signed: -1 and 5 give "Unknown", whereas a
// cast first would turn -1 into a huge index.
std::string class_name(std::int64_t stored) {
  static constexpr std::array<const char*, 5> kNames{"Foreground", "Visible", "Background",
                                                     "System", "Developer"};
  if (stored < 0 || stored >= static_cast<std::int64_t>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(stored)];
}

}  // namespace detail

Result<std::vector<TopAtEntry>, SqliteError> top_at(Connection& c, std::uint64_t at,
                                                    std::uint64_t span_secs, std::uint64_t now,
                                                    std::uint32_t limit, TopMetric metric) {
  return guarded<std::vector<TopAtEntry>>([&] {
    const auto& m = ranking_sql::of(metric);
    // Whole-second halves: a span of 301 gives 150 on each side.
    const std::uint64_t half = span_secs / 2;
    const std::uint64_t lo = tiers::saturating_sub(at, half);
    // The sum would wrap for a time near the top of the range and put `hi` below `lo`, so it stops
    // at UINT64_MAX instead.
    const std::uint64_t hi = at > UINT64_MAX - half ? UINT64_MAX : at + half;
    // The rates are a name's whole use: the processes of one name at one tick are summed first
    // and cover the tick's seconds once, so that eight compilers at one core each rank at eight
    // cores rather than at one, below a single process at two. A five-minute row's coverage is
    // the mean interval of its rows times its ticks. Memory stays the plain mean of the sizes.
    const bool per_tick = metric != TopMetric::Memory;
    // A five-minute row counts when its bucket overlaps the window, not only when it starts
    // inside: bucket 600 is read for a `lo` of 850 but not for 900. For the rates, 8 processes
    // over 10 ticks of 30 seconds have covered_secs 2400 and sample_count 80, and 2400 * 10 / 80
    // gives the 300 seconds that really passed. The CASE keeps a zero count out of the division.
    const std::string rows = fmt::format(
        "SELECT name, 0 AS tier, timestamp AS ts, 1.0 * {raw} AS v, interval_secs AS covered "
        "FROM process_snapshots "
        "WHERE timestamp >= :lo AND timestamp <= :hi AND timestamp >= :raw_from "
        "UNION ALL SELECT name, 1, bucket, 1.0 * {agg}, {agg_covered} "
        "FROM process_snapshots_5m WHERE bucket + 300 > :lo AND bucket <= :hi "
        "AND bucket >= :agg5m_from AND bucket < :raw_from",
        fmt::arg("raw", m.raw), fmt::arg("agg", m.five_minute),
        fmt::arg("agg_covered", per_tick ? "CASE WHEN ticks > 0 AND sample_count > 0 THEN "
                                           "covered_secs * ticks / sample_count ELSE covered_secs END"
                                         : "covered_secs"));
    // SUM adds the values while MAX takes the shared seconds once: rows of 30 and 60 that each
    // cover 30 seconds become one row of 90 over 30. Grouping by tier as well as ts keeps a raw
    // tick at 600 apart from the bucket that starts at 600. Rows with a NULL value go first, so
    // they bring no covered seconds into the rate.
    const std::string named =
        per_tick ? fmt::format("SELECT name, SUM(v) AS v, MAX(covered) AS covered FROM ({}) "
                               "WHERE v IS NOT NULL GROUP BY name, tier, ts",
                               rows)
                 : fmt::format("SELECT name, v, covered FROM ({}) WHERE v IS NOT NULL", rows);
    auto q = c.prepare(fmt::format(
        "SELECT name, {rate} AS rate FROM ({named}) GROUP BY name HAVING {kept} "
        "ORDER BY rate DESC LIMIT :limit",
        fmt::arg("rate", m.rate), fmt::arg("named", named), fmt::arg("kept", m.kept)));
    // :raw_from appears twice in the SQL but is one named parameter, so a single bind serves both
    // tiers. SQLite integers are signed 64-bit and `hi` can be UINT64_MAX, hence the clamping
    // bind.
    q.bind_uint_clamped(q.parameter(":lo"), lo)
        .bind_uint_clamped(q.parameter(":hi"), hi)
        .bind_uint_clamped(q.parameter(":raw_from"), tiers::raw_from(now))
        .bind_uint_clamped(q.parameter(":agg5m_from"), tiers::agg5m_from(now))
        .bind_int(q.parameter(":limit"), limit);
    // The scale is applied after SQL has sorted and limited the rows, so the order of the result
    // relies on it being positive.
    std::vector<TopAtEntry> out;
    while (q.step()) out.push_back(TopAtEntry{q.text(0), q.real(1) * m.scale});
    return out;
  });
}

// Has no `guarded` of its own, so it has to be called inside one, as top_consumers does.
std::vector<std::pair<std::string, double>> top_totals(Connection& c, std::uint64_t since,
                                                       std::uint64_t until, std::uint64_t limit,
                                                       std::uint64_t now) {
  auto q = c.prepare(detail::top_names_sql());
  // The prefixes "raw" and "agg" are also passed to totals::edge_filter in top_names_sql; change
  // them in both places together.
  const auto splits = totals::tier_splits(c, since, until, now);
  totals::bind_split(q, "raw", splits.raw);
  totals::bind_split(q, "agg", splits.five_minute);
  q.bind_uint_clamped(q.parameter(":limit"), limit);
  std::vector<std::pair<std::string, double>> out;
  while (q.step()) out.emplace_back(q.text(0), q.real(1));
  return out;
}

Result<std::vector<TopConsumerSeries>, SqliteError> top_consumers(Connection& c,
                                                                  std::uint64_t since,
                                                                  std::uint64_t until,
                                                                  std::uint64_t bucket,
                                                                  std::uint64_t limit,
                                                                  std::uint64_t now) {
  return guarded<std::vector<TopConsumerSeries>>([&] {
    const std::uint64_t raw_from = tiers::raw_from(now);
    const std::uint64_t agg5m_from = tiers::agg5m_from(now);
    const auto bind = [&](Statement& q) {
      q.bind_uint_clamped(q.parameter(":start"), since)
          .bind_uint_clamped(q.parameter(":end"), until)
          .bind_uint_clamped(q.parameter(":raw_from"), raw_from)
          .bind_uint_clamped(q.parameter(":agg5m_from"), agg5m_from);
    };
    // The ranking first, from the running totals of the whole periods of the range and the rows
    // of its partial periods; the series and the usage then read only the top names, through the
    // name indexes. All three run in this one closure, so they see the same rows.
    std::vector<std::string> top_names;
    for (auto& [name, total] : top_totals(c, since, until, limit, now)) {
      // Only the order is kept; the summed score does not reach the caller.
      top_names.push_back(std::move(name));
    }
    if (top_names.empty()) return std::vector<TopConsumerSeries>{};
    // Integer division floors a time to its bucket: with 300, ts 1234 becomes 1200, so the first
    // point may lie before `since`. The score is a weighted mean: a raw 4.0 and a five-minute 1.0
    // over 9 samples give 13 / 10 = 1.3. A five-minute row falls whole into the bucket of its
    // start, even when :bucket is shorter than 300.
    auto q = c.prepare(
        "SELECT name, (ts / :bucket) * :bucket AS b, SUM(score * n) / SUM(n) FROM ("
        "SELECT name, timestamp AS ts, 1.0 * energy_score AS score, 1 AS n FROM process_snapshots "
        "WHERE name IN (SELECT value FROM json_each(:names)) AND timestamp >= :start "
        "AND timestamp <= :end AND timestamp >= :raw_from "
        "UNION ALL SELECT name, bucket, avg_score, sample_count FROM process_snapshots_5m "
        "WHERE name IN (SELECT value FROM json_each(:names)) AND bucket + 300 > :start "
        "AND bucket <= :end AND bucket >= :agg5m_from AND bucket < :raw_from"
        ") GROUP BY name, b");
    bind(q);
    // The names travel as one JSON array, so the SQL stays the same for any number of them and no
    // name is spliced into it. The lower clamp prevents a division by zero, the upper one keeps
    // the bucket within SQLite's signed range.
    q.bind_text(q.parameter(":names"), to_json_text(top_names))
        .bind_uint_clamped(q.parameter(":bucket"), std::clamp<std::uint64_t>(bucket, 1, INT64_MAX));
    std::vector<TopConsumerSeries> out;
    std::vector<std::pair<std::string, SeriesPoint>> rows;
    while (q.step()) rows.emplace_back(q.text(0), SeriesPoint{q.integer<std::uint64_t>(1), q.real(2)});
    const auto usage =
        consumer_usage::usage_by_name(c, since, until, raw_from, agg5m_from, top_names);
    // Series in the order of the ranking, points by bucket.
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < top_names.size(); ++i) rank.emplace(top_names[i], i);
    // The loop below starts a series whenever the name changes, so rows of one name must be
    // adjacent. `rank.at` throws for a name that is not in top_names; the :names filter is what
    // keeps such rows out.
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      const auto ra = rank.at(a.first), rb = rank.at(b.first);
      return ra != rb ? ra < rb : a.second.time < b.second.time;
    });
    for (auto& [name, point] : rows) {
      // Rows (x, 0), (x, 300), (y, 0) give two series, with two points and one. A ranked name
      // without rows gets no series.
      if (out.empty() || out.back().name != name) {
        TopConsumerSeries series;
        series.name = name;
        // A name without a usage entry keeps the default cores and memory of a new series.
        if (auto it = usage.find(name); it != usage.end()) {
          series.cores = it->second.cores;
          series.memory_bytes = it->second.memory_bytes;
        }
        out.push_back(std::move(series));
      }
      out.back().points.push_back(point);
    }
    return out;
  });
}

Result<std::vector<ClassBreakdown>, SqliteError> class_breakdown(Connection& c,
                                                                 std::uint64_t since,
                                                                 std::uint64_t until,
                                                                 std::uint64_t now) {
  return guarded<std::vector<ClassBreakdown>>([&] {
    // COUNT(DISTINCT name) counts a name once per class even if it has rows in both tiers; a name
    // stored under two classes counts in each.
    auto q = c.prepare(fmt::format(
        "SELECT class, SUM(score * n) AS total, COUNT(DISTINCT name), TOTAL(energy) FROM ({}) "
        "GROUP BY class ORDER BY total DESC",
        detail::kScoredRows));
    q.bind_uint_clamped(q.parameter(":start"), since)
        .bind_uint_clamped(q.parameter(":end"), until)
        .bind_uint_clamped(q.parameter(":raw_from"), tiers::raw_from(now))
        .bind_uint_clamped(q.parameter(":agg5m_from"), tiers::agg5m_from(now));
    // The energy is spread over the whole range asked for, not over the time observed.
    const double range = static_cast<double>(std::max<std::uint64_t>(
        tiers::saturating_sub(until, since), 1));
    std::vector<ClassBreakdown> out;
    // Nanojoules / 1e9 / seconds gives mean watts: 7.2e12 over a range of 3600 seconds is 2.0. The
    // floor of 1 on the range avoids dividing by zero when `until` is not after `since`.
    while (q.step()) {
      out.push_back(ClassBreakdown{detail::class_name(q.integer<std::int64_t>(0)), q.real(1),
                                   q.integer<std::uint64_t>(2), q.real(3) / 1e9 / range});
    }
    return out;
  });
}

}  // namespace ranking

Reply<std::vector<TopAtEntry>> Storage::get_top_at(std::uint64_t at, std::uint64_t span_secs,
                                                   std::uint64_t now, std::uint32_t limit,
                                                   TopMetric metric) {
  // Captured by value because the closure runs later on another thread, when the arguments are
  // gone. `now` is therefore the caller's time, however long the closure waits in the queue.
  // `lift` turns the SqliteError result into the StorageError one that the reply carries.
  return call<std::vector<TopAtEntry>>([=](Connection& c) {
    return lift(ranking::top_at(c, at, span_secs, now, limit, metric));
  });
}

Reply<std::vector<TopConsumerSeries>> Storage::get_top_consumers_timeseries(
    std::uint64_t since, std::uint64_t until, std::uint64_t bucket, std::uint64_t limit,
    std::uint64_t now) {
  return call<std::vector<TopConsumerSeries>>([=](Connection& c) {
    return lift(ranking::top_consumers(c, since, until, bucket, limit, now));
  });
}

Reply<std::vector<ClassBreakdown>> Storage::get_class_breakdown(std::uint64_t since,
                                                                std::uint64_t until,
                                                                std::uint64_t now) {
  return call<std::vector<ClassBreakdown>>([=](Connection& c) {
    return lift(ranking::class_breakdown(c, since, until, now));
  });
}

}  // namespace ondac::storage
