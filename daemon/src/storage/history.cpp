/*
 * Turns the snapshots of one process name into a time series, with a point for each bucket that
 * has rows, and lists the runs seen under that name. A `Storage` method hands `call` a closure
 * that owns its arguments; the closure runs `points` or `instances` on the connection it is given.
 * `points` binds the SQL from `points_sql` and passes each result row to `read_point`. That
 * function reads columns by index, so the two must change together.
 */
#include "storage/history.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace history {
namespace detail {

// The statement depends on whether a run is asked for, so it is built at each call. Every sum of
// integers goes through TOTAL: SQLite's SUM fails the whole query on a 64-bit overflow, while the
// answer is truncated to an unsigned count anyway.
std::string points_sql(bool with_instance) {
  std::string raw_extras, bucket_extras, agg_extras;
  // The three texts grow in step because UNION ALL pairs columns by position and names them after
  // the first SELECT: c0 is `disk_read_delta` in a raw row and `sum_disk_read_delta` in a
  // five-minute row.
  for (std::size_t i = 0; i < kCounterColumns.size(); ++i) {
    raw_extras += fmt::format(", {} AS c{}", kCounterColumns[i], i);
    // One NULL makes the bucket's counter NULL, so that a partial sum does not pass for a full
    // one: 5, NULL, 7 gives NULL. The CPU and I/O sums below skip NULLs and would give 12.
    bucket_extras +=
        fmt::format(", CASE WHEN SUM(c{0} IS NULL) > 0 THEN NULL ELSE TOTAL(c{0}) END", i);
    agg_extras += fmt::format(", sum_{}", kCounterColumns[i]);
  }
  for (std::size_t i = 0; i < kGaugeColumns.size(); ++i) {
    raw_extras += fmt::format(", {} AS g{}", kGaugeColumns[i], i);
    bucket_extras += fmt::format(", MAX(g{})", i);
    agg_extras += fmt::format(", max_{}", kGaugeColumns[i]);
  }
  // A raw row is one sample, hence n = 1. Its I/O is NULL only when both `disk_write_delta` and
  // `disk_io_delta` are; a missing read counts as 0. The factor 1.0 keeps the averages in floating
  // point, clear of integer division and overflow.
  std::string rows = fmt::format(
      "SELECT timestamp AS ts, 1 AS n, 1.0 * energy_score AS avg_score, "
      "energy_score AS max_score, cpu_time_delta AS cpu, "
      "COALESCE(disk_read_delta, 0) + COALESCE(disk_write_delta, disk_io_delta) AS io, "
      "interval_secs AS covered, 1.0 * mem_resident AS mem, ?1 AS res{} "
      "FROM process_snapshots WHERE name = ?2 AND timestamp >= ?3 AND timestamp <= ?4 "
      "AND timestamp >= ?5",
      raw_extras);
  if (with_instance) {
    rows += " AND boot_session = ?7 AND pid = ?8 AND start_time = ?9";
  } else {
    // Five-minute rows are taken only if they begin before ?5, where the raw rows start. A row
    // overlapping the start of the range counts in full: with ?3 = 1000, bucket 900 is in (1200 >
    // 1000) and 600 is out. Zero coverage becomes NULL, which leaves the point without rates.
    rows += fmt::format(
        " UNION ALL SELECT bucket, sample_count, avg_score, max_score, sum_cpu_delta, "
        "sum_disk_read_delta + sum_disk_write_delta, NULLIF(covered_secs, 0), avg_mem_resident, "
        "300{} FROM process_snapshots_5m WHERE name = ?2 AND bucket + 300 > ?3 AND bucket <= ?4 "
        "AND bucket >= ?6 AND bucket < ?5",
        agg_extras);
  }
  // Integer division floors a time to its bucket: width 60 puts 125 at 120. Averages are weighted
  // by samples: a raw score of 10 and a five-minute average of 4 over 5 samples give (10 + 20) / 6
  // = 5. Memory is divided by the samples that have a value, and is NULL when none has.
  return fmt::format(
      "SELECT (ts / ?1) * ?1 AS b, SUM(avg_score * n) / SUM(n), MAX(max_score), "
      "CASE WHEN COUNT(cpu) > 0 THEN TOTAL(cpu) END, CASE WHEN COUNT(io) > 0 THEN TOTAL(io) END, "
      "CASE WHEN SUM(covered IS NULL) > 0 THEN NULL ELSE TOTAL(covered) END, "
      "SUM(mem * n) / SUM(CASE WHEN mem IS NOT NULL THEN n END), MAX(res){} "
      "FROM ({}) GROUP BY b ORDER BY b",
      bucket_extras, rows);
}

// There is no rate without a known total and positive coverage; the negated comparison also turns
// away NaN. 600 over 300 s gives 2.
std::optional<double> per_sec(std::optional<std::uint64_t> total, std::optional<double> covered) {
  if (!total || !covered || !(*covered > 0)) return std::nullopt;
  return static_cast<double>(*total) / *covered;
}

HistoryPoint read_point(const Statement& q, std::uint64_t bucket) {
  HistoryPoint p;
  p.timestamp = q.integer<std::uint64_t>(0);
  p.avg_score = q.real(1);
  p.max_score = q.integer<std::uint64_t>(2);
  p.cpu_ns = q.opt_truncated(3);
  p.io_bytes = q.opt_truncated(4);
  p.covered_secs = q.opt_real(5);
  p.mem_resident = q.opt_real(6);
  // The coarser of bucket and source rows wins: a five-minute row gives 300 at width 60, but 900
  // at width 900.
  p.resolution_secs = std::max(q.integer<std::uint64_t>(7), bucket);
  p.cpu_ns_per_sec = per_sec(p.cpu_ns, p.covered_secs);
  p.io_bytes_per_sec = per_sec(p.io_bytes, p.covered_secs);
  // Columns 0 to 7 are fixed; the counters take 8 to 40 and the gauges 41 to 47, so `column` runs
  // on through both loops.
  int column = 8;
  for (const auto name : kCounterColumns) {
    CounterTotal t;
    t.total = q.opt_truncated(column++);
    t.per_sec = per_sec(t.total, p.covered_secs);
    p.counters.emplace(std::string(name), t);
  }
  for (const auto name : kGaugeColumns) p.gauges.emplace(std::string(name), q.opt_truncated(column++));
  return p;
}

}  // namespace detail

Result<std::vector<HistoryPoint>, SqliteError> points(Connection& c, const std::string& name,
                                                      const std::optional<ProcessInstance>& instance,
                                                      std::uint64_t since, std::uint64_t until,
                                                      std::uint64_t bucket, std::uint64_t now) {
  return guarded<std::vector<HistoryPoint>>([&] {
    // A bucket of 0 would divide by zero in SQL; SQLite's integers end at 2^63 - 1.
    const std::uint64_t width = std::clamp<std::uint64_t>(bucket, 1, INT64_MAX);
    auto q = c.prepare(detail::points_sql(instance.has_value()));
    // With an instance the SQL has no ?6, but SQLite accepts any index up to the highest
    // parameter, here ?9, so binding 6 is valid in both forms.
    q.bind_uint_clamped(1, width)
        .bind_text(2, name)
        .bind_uint_clamped(3, since)
        .bind_uint_clamped(4, until)
        .bind_uint_clamped(5, tiers::raw_from(now))
        .bind_uint_clamped(6, tiers::agg5m_from(now));
    if (instance) {
      // An absent boot session binds NULL, which equals no row.
      q.bind_opt_text(7, instance->boot_session)
          .bind_int(8, instance->pid)
          .bind_uint_clamped(9, instance->start_time);
    }
    std::vector<HistoryPoint> out;
    while (q.step()) out.push_back(detail::read_point(q, width));
    return out;
  });
}

Result<std::vector<ProcessInstanceSummary>, SqliteError> instances(Connection& c,
                                                                   const std::string& name,
                                                                   std::uint64_t since,
                                                                   std::uint64_t until) {
  return guarded<std::vector<ProcessInstanceSummary>>([&] {
    // GROUP BY treats NULLs as equal, so rows lacking a boot session or start time still form
    // groups, and such a group can mix runs that shared a pid.
    auto q = c.prepare(
        "SELECT boot_session, pid, start_time, MIN(timestamp), MAX(timestamp), COUNT(*) "
        "FROM process_snapshots WHERE name = ?1 AND timestamp >= ?2 AND timestamp <= ?3 "
        "GROUP BY boot_session, pid, start_time ORDER BY MAX(timestamp) DESC, pid ASC");
    q.bind_text(1, name).bind_uint_clamped(2, since).bind_uint_clamped(3, until);
    std::vector<ProcessInstanceSummary> out;
    while (q.step()) {
      ProcessInstanceSummary s;
      s.pid = q.integer<std::int32_t>(1);
      auto boot = q.opt_text(0);
      auto start = q.opt_integer<std::uint64_t>(2);
      // Only a complete identity is handed out: `points` compares with `=`, so a NULL part would
      // match no row.
      if (boot && start) s.instance = ProcessInstance{std::move(boot), s.pid, *start};
      s.name = name;
      s.first_seen = q.integer<std::uint64_t>(3);
      s.last_seen = q.integer<std::uint64_t>(4);
      s.samples = q.integer<std::uint64_t>(5);
      out.push_back(std::move(s));
    }
    return out;
  });
}

}  // namespace history

Reply<std::vector<HistoryPoint>> Storage::history_points(std::string name,
                                                         std::optional<ProcessInstance> instance,
                                                         std::uint64_t since, std::uint64_t until,
                                                         std::uint64_t bucket, std::uint64_t now) {
  return call<std::vector<HistoryPoint>>(
      [name = std::move(name), instance = std::move(instance), since, until, bucket,
       now](Connection& c) {
        return lift(history::points(c, name, instance, since, until, bucket, now));
      });
}

Reply<ProcessHistory> Storage::get_process_history(std::string name, std::uint64_t since,
                                                   std::uint64_t until, std::uint64_t bucket,
                                                   std::uint64_t now) {
  return call<ProcessHistory>(
      [name = std::move(name), since, until, bucket, now](Connection& c)
          -> Result<ProcessHistory, StorageError> {
        auto points = history::points(c, name, std::nullopt, since, until, bucket, now);
        if (!points) return Failure{StorageError::sqlite(std::move(points).error())};
        return ProcessHistory{name, HistoryGrouping::ByName, std::nullopt,
                              std::move(points).value()};
      });
}

Reply<ProcessHistory> Storage::get_instance_history(std::string name, ProcessInstance instance,
                                                    std::uint64_t since, std::uint64_t until,
                                                    std::uint64_t bucket, std::uint64_t now) {
  return call<ProcessHistory>(
      [name = std::move(name), instance = std::move(instance), since, until, bucket,
       now](Connection& c) -> Result<ProcessHistory, StorageError> {
        // A run with no raw rows left in the range gives an empty series, not an error.
        auto points = history::points(c, name, instance, since, until, bucket, now);
        if (!points) return Failure{StorageError::sqlite(std::move(points).error())};
        return ProcessHistory{name, HistoryGrouping::ByInstance, instance,
                              std::move(points).value()};
      });
}

Reply<std::vector<ProcessInstanceSummary>> Storage::get_process_instances(std::string name,
                                                                          std::uint64_t since,
                                                                          std::uint64_t until) {
  return call<std::vector<ProcessInstanceSummary>>(
      [name = std::move(name), since, until](Connection& c) {
        return lift(history::instances(c, name, since, until));
      });
}

}  // namespace ondac::storage
