/*
 * Builds the SQL that sums raw and five-minute process rows into per-period totals, and cuts a
 * query's time range into whole periods, answered by those totals, and edges, read from the rows.
 * The same per-tick SELECTs feed the session totals and the edges, so both parts add up on equal
 * terms. The mark in `raw_totals_state` is the shared state: `split` leaves raw periods from it on
 * to the edges, and `rebuild` writes none there. The `after_` functions expect the rows to be
 * changed already, since they recompute the touched periods from what is stored.
 */
#include "storage/totals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage::totals {
namespace detail {

// SQLite integers are signed 64-bit, so times are clamped to this before they are rounded or
// bound. The room above it in the unsigned type lets `hi + 1` and `t + p - 1` be computed without
// wrapping.
constexpr std::uint64_t kLargestTime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The tables that `rebuild` clears and refills. `raw_totals_state` must stay out of this list,
// because `rebuild` relies on its mark.
constexpr std::array<std::string_view, 3> kTables{"name_score_totals", "session_name_totals",
                                                  "session_tick_totals"};

// The mark starts at the period of the newest raw row, which may still gain rows: a newest
// timestamp of 1000 gives 900, and rows from 900 on get no totals yet. An empty table gives 0.
// `mem` and `mem_ticks` may be NULL in `session_name_totals`, which keeps unknown memory apart
// from zero.
constexpr std::string_view kTables_sql = R"sql(
CREATE TABLE name_score_totals (
    name TEXT NOT NULL,
    tier INTEGER NOT NULL,
    period INTEGER NOT NULL,
    score REAL NOT NULL,
    PRIMARY KEY (name, tier, period)
) WITHOUT ROWID;
CREATE TABLE session_name_totals (
    session TEXT NOT NULL,
    project TEXT NOT NULL,
    agent TEXT NOT NULL,
    started_by TEXT NOT NULL,
    name TEXT NOT NULL,
    tier INTEGER NOT NULL,
    period INTEGER NOT NULL,
    cpu REAL NOT NULL,
    energy REAL NOT NULL,
    mem REAL,
    mem_ticks REAL,
    PRIMARY KEY (session, project, agent, started_by, name, tier, period)
) WITHOUT ROWID;
CREATE TABLE raw_totals_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    complete_before INTEGER NOT NULL
);
INSERT INTO raw_totals_state (id, complete_before)
    SELECT 1, COALESCE(MAX(timestamp) / 300 * 300, 0) FROM process_snapshots WHERE timestamp >= 0;
CREATE TABLE session_tick_totals (
    session TEXT NOT NULL,
    project TEXT NOT NULL,
    agent TEXT NOT NULL,
    started_by TEXT NOT NULL,
    tier INTEGER NOT NULL,
    period INTEGER NOT NULL,
    mem REAL NOT NULL,
    ticks REAL NOT NULL,
    PRIMARY KEY (session, project, agent, started_by, tier, period)
) WITHOUT ROWID;
)sql";

// Filters of the rows of one tier's periods [:from, :to) and of every row that the totals hold
// when the tables are first filled, each with the access path it is meant for: the time index for
// a span of time, a plain scan for everything.
constexpr std::string_view kRawRange = "timestamp >= :from AND timestamp < :to";
constexpr std::string_view kFiveMinuteRange = "bucket >= :from AND bucket < :to";
// Depends on the mark, so a statement with this filter has to run after the state row is inserted.
constexpr std::string_view kRawAll =
    "timestamp >= 0 AND timestamp < (SELECT complete_before FROM raw_totals_state)";
constexpr std::string_view kFiveMinuteAll = "bucket >= 0";

constexpr std::string_view kRawScan = "process_snapshots NOT INDEXED";
constexpr std::string_view kFiveMinuteScan = "process_snapshots_5m NOT INDEXED";

std::uint64_t period_of(Tier tier) {
  return tier == Tier::Raw ? kRawPeriodSecs : kFiveMinutePeriodSecs;
}

// The factor `1.0` makes the sums floating point, so a large sum cannot fail with an integer
// overflow. TOTAL turns all-NULL input into 0, while SUM keeps it NULL, so unknown memory stays
// unknown. The filter is put in parentheses because an edge filter has an OR at its top level,
// which would otherwise bypass the session condition.
std::string raw_name_ticks_from(std::string_view source, std::string_view filter) {
  return fmt::format(
      "SELECT session, project, agent, started_by, name, timestamp AS ts, 1.0 AS w, "
      "TOTAL(1.0 * cpu_time_delta) AS cpu, TOTAL(1.0 * COALESCE(energy_nj, 0)) AS energy, "
      "SUM(1.0 * mem_resident) AS mem FROM {} WHERE session <> '' AND ({}) "
      "GROUP BY session, project, agent, started_by, name, timestamp",
      source, filter);
}

// Grouping leaves out the name, so a tick counts once per session key however many processes it
// holds.
std::string raw_session_ticks_from(std::string_view source, std::string_view filter) {
  return fmt::format(
      "SELECT session, project, agent, started_by, timestamp AS ts, 1.0 AS w, "
      "TOTAL(1.0 * mem_resident) AS m FROM {} WHERE session <> '' AND ({}) "
      "GROUP BY session, project, agent, started_by, timestamp",
      source, filter);
}

// Several rows of one name can share a bucket. Their memory adds up, but their tick counts span
// the same five minutes, so the weight is the largest count and not the sum: rows with 10 and 8
// ticks weigh 10.
std::string five_minute_name_ticks_from(std::string_view source, std::string_view filter) {
  return fmt::format(
      "SELECT session, project, agent, started_by, name, bucket AS ts, MAX(1.0 * ticks) AS w, "
      "TOTAL(COALESCE(sum_cpu_delta, 0.0)) AS cpu, TOTAL(COALESCE(1.0 * sum_energy_nj, 0.0)) "
      "AS energy, SUM(mem_per_tick) AS mem FROM {} "
      "WHERE session <> '' AND ({}) GROUP BY session, project, agent, started_by, name, bucket",
      source, filter);
}

std::string five_minute_session_ticks_from(std::string_view source, std::string_view filter) {
  return fmt::format(
      "SELECT session, project, agent, started_by, bucket AS ts, MAX(1.0 * ticks) AS w, "
      "TOTAL(mem_per_tick) AS m FROM {} WHERE session <> '' AND ({}) "
      "GROUP BY session, project, agent, started_by, bucket",
      source, filter);
}

// Which rows a statement reads, and how.
struct Rows {
  std::string_view source;
  std::string_view filter;
};
constexpr Rows kRawPeriods{kRawByTime, kRawRange};
constexpr Rows kRawEvery{kRawScan, kRawAll};
constexpr Rows kFiveMinutePeriods{kFiveMinuteByTime, kFiveMinuteRange};
constexpr Rows kFiveMinuteEvery{kFiveMinuteScan, kFiveMinuteAll};

// Multiplying the average by its sample count brings five-minute rows back to a sum of scores, the
// unit of the raw tier: an average of 2.5 over 4 samples adds 10. The literals 0, 1, 300 and 3600
// must agree with `Tier` and the period constants.
std::string scores_insert(Tier tier, Rows rows) {
  if (tier == Tier::Raw) {
    return fmt::format(
        "INSERT INTO name_score_totals (name, tier, period, score) "
        "SELECT name, 0, (timestamp / 300) * 300, TOTAL(energy_score) FROM {} "
        "WHERE {} GROUP BY name, (timestamp / 300) * 300",
        rows.source, rows.filter);
  }
  return fmt::format(
      "INSERT INTO name_score_totals (name, tier, period, score) "
      "SELECT name, 1, (bucket / 3600) * 3600, TOTAL(avg_score * sample_count) "
      "FROM {} WHERE {} GROUP BY name, (bucket / 3600) * 3600",
      rows.source, rows.filter);
}

// Stores memory as a weighted sum beside its weight, so periods can be added before dividing.
// Values of 100 with weight 5 and 200 with weight 10 give 2500 over 15. Ticks with unknown memory
// add to neither column.
std::string names_insert(Tier tier, Rows rows) {
  const std::uint64_t p = period_of(tier);
  return fmt::format(
      "INSERT INTO session_name_totals (session, project, agent, started_by, name, tier, period, "
      "cpu, energy, mem, mem_ticks) "
      "SELECT session, project, agent, started_by, name, {tier}, (ts / {p}) * {p}, TOTAL(cpu), "
      "TOTAL(energy), SUM(mem * w), SUM(CASE WHEN mem IS NOT NULL THEN w END) FROM ({ticks}) "
      "WHERE true GROUP BY session, project, agent, started_by, name, (ts / {p}) * {p}",
      fmt::arg("tier", static_cast<int>(tier)), fmt::arg("p", p),
      fmt::arg("ticks",
               tier == Tier::Raw ? raw_name_ticks_from(rows.source, rows.filter)
                                 : five_minute_name_ticks_from(rows.source, rows.filter)));
}

// Unlike the per-name totals, the weight here counts ticks without a known memory too; they add 0
// to `mem`.
std::string sessions_insert(Tier tier, Rows rows) {
  const std::uint64_t p = period_of(tier);
  return fmt::format(
      "INSERT INTO session_tick_totals (session, project, agent, started_by, tier, period, mem, "
      "ticks) "
      "SELECT session, project, agent, started_by, {tier}, (ts / {p}) * {p}, TOTAL(m * w), "
      "TOTAL(w) FROM ({ticks}) WHERE true "
      "GROUP BY session, project, agent, started_by, (ts / {p}) * {p}",
      fmt::arg("tier", static_cast<int>(tier)), fmt::arg("p", p),
      fmt::arg("ticks",
               tier == Tier::Raw ? raw_session_ticks_from(rows.source, rows.filter)
                                 : five_minute_session_ticks_from(rows.source, rows.filter)));
}

std::uint64_t floor_to(std::uint64_t t, std::uint64_t p) { return t / p * p; }
// Rounds up to a multiple of `p`: with 300, 301 becomes 600 and 300 stays 300.
std::uint64_t ceil_to(std::uint64_t t, std::uint64_t p) {
  t = std::min(t, kLargestTime);
  return (t + p - 1) / p * p;
}

}  // namespace detail

std::string_view schema_sql() {
  // Built once, on the first call, and kept for the life of the program, so the returned view
  // stays valid. The table text comes first because the inserts need both the tables and the mark.
  static const std::string sql = [] {
    std::string out(detail::kTables_sql);
    for (const Tier tier : {Tier::Raw, Tier::FiveMinute}) {
      const auto all = tier == Tier::Raw ? detail::kRawEvery : detail::kFiveMinuteEvery;
      out += detail::scores_insert(tier, all) + ";\n";
      out += detail::names_insert(tier, all) + ";\n";
      out += detail::sessions_insert(tier, all) + ";\n";
    }
    return out;
  }();
  return sql;
}

// Both ends are inclusive. For lo 100, hi 1000, period 300 and totals before 900, the first edge
// is 100 to 299, the whole periods are [300, 900) and the second edge is 900 to 1000.
Split split(std::uint64_t lo, std::uint64_t hi, std::uint64_t period, std::uint64_t totals_before) {
  lo = std::min(lo, detail::kLargestTime);
  hi = std::min(hi, detail::kLargestTime);
  Split s;
  if (lo > hi) return s;
  const std::uint64_t first = detail::ceil_to(lo, period);
  // `hi + 1` turns the inclusive end into an exclusive one, so hi 899 still counts the period from
  // 600 as whole.
  const std::uint64_t end =
      std::min(detail::floor_to(hi + 1, period), detail::floor_to(totals_before, period));
  // No whole period fits, so the first edge takes the entire range and the rest stays empty.
  if (first >= end) {
    s.edge1_lo = lo;
    s.edge1_hi = hi;
    return s;
  }
  if (lo < first) {
    s.edge1_lo = lo;
    s.edge1_hi = first - 1;
  }
  s.full_from = first;
  s.full_to = end;
  if (end <= hi) {
    s.edge2_lo = end;
    s.edge2_hi = hi;
  }
  return s;
}

TierSplits tier_splits(Connection& c, std::uint64_t since, std::uint64_t until, std::uint64_t now) {
  // The values the plain queries would bind, each clamped to SQLite's integers.
  since = std::min(since, detail::kLargestTime);
  until = std::min(until, detail::kLargestTime);
  const std::uint64_t raw_from = std::min(tiers::raw_from(now), detail::kLargestTime);
  const std::uint64_t agg5m_from = std::min(tiers::agg5m_from(now), detail::kLargestTime);
  TierSplits out;
  out.raw = split(std::max(since, raw_from), until, kRawPeriodSecs, raw_complete_before(c));
  // With `raw_from` at 0 there is no earlier time for the five-minute tier, and `raw_from - 1`
  // would wrap.
  if (raw_from > 0) {
    // bucket + 300 > since, bucket <= until, agg5m_from <= bucket < raw_from
    const std::uint64_t overlaps_from = tiers::saturating_sub(since, tiers::kBucketSecs - 1);
    // The last argument lies past any clamped time, so no mark limits this tier: its totals are
    // refreshed whenever its rows change. For since 1000 the lower bound is 701, which keeps the
    // bucket at 900, as it runs to 1199.
    out.five_minute = split(std::max(agg5m_from, overlaps_from), std::min(until, raw_from - 1),
                            kFiveMinutePeriodSecs, detail::kLargestTime + 1);
  }
  return out;
}

// The suffixes must match the parameter names written out by `edge_filter` and `full_filter`.
void bind_split(Statement& q, std::string_view prefix, const Split& s) {
  const auto bind = [&](std::string_view suffix, std::uint64_t v) {
    const std::string name = fmt::format(":{}_{}", prefix, suffix);
    q.bind_uint_clamped(q.parameter(name.c_str()), v);
  };
  bind("e1lo", s.edge1_lo);
  bind("e1hi", s.edge1_hi);
  bind("full_from", s.full_from);
  bind("full_to", s.full_to);
  bind("e2lo", s.edge2_lo);
  bind("e2hi", s.edge2_hi);
}

// The result has an OR at its top level, so it needs parentheses when joined to another condition.
// An empty edge has lo above hi and therefore matches no row.
std::string edge_filter(std::string_view column, std::string_view prefix) {
  return fmt::format("({c} >= :{p}_e1lo AND {c} <= :{p}_e1hi) OR ({c} >= :{p}_e2lo AND {c} <= :{p}_e2hi)",
                     fmt::arg("c", column), fmt::arg("p", prefix));
}

std::string_view full_filter() {
  return "(tier = 0 AND period >= :raw_full_from AND period < :raw_full_to) OR "
         "(tier = 1 AND period >= :agg_full_from AND period < :agg_full_to)";
}

// INDEXED BY makes preparing the statement fail if the index cannot be used, so the filter has to
// constrain `timestamp`; the five-minute variants need `bucket` in the same way.
std::string raw_name_ticks(std::string_view filter) {
  return detail::raw_name_ticks_from(kRawByTime, filter);
}

std::string raw_session_ticks(std::string_view filter) {
  return detail::raw_session_ticks_from(kRawByTime, filter);
}

std::string five_minute_name_ticks(std::string_view filter) {
  return detail::five_minute_name_ticks_from(kFiveMinuteByTime, filter);
}

std::string five_minute_session_ticks(std::string_view filter) {
  return detail::five_minute_session_ticks_from(kFiveMinuteByTime, filter);
}

std::uint64_t raw_complete_before(Connection& c) {
  auto q = c.cached("SELECT complete_before FROM raw_totals_state WHERE id = 1");
  // Without a state row the answer is 0, which sends every raw period to the edges.
  if (!q.step()) return 0;
  const std::int64_t v = q.integer<std::int64_t>(0);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

void after_tick(Connection& c, std::uint64_t now) {
  // Normally a tick's period is past the totals; a tick stamped into a totalled period (a clock
  // set back) has its period computed again.
  const std::uint64_t p = detail::floor_to(std::min(now, detail::kLargestTime), kRawPeriodSecs);
  // With the mark at 900, a tick at 650 recomputes [600, 900), while one at 950 does nothing.
  if (p < raw_complete_before(c)) rebuild(c, Tier::Raw, p, p + kRawPeriodSecs);
}

std::int64_t last_five_minute_id(Connection& c) {
  auto q = c.cached("SELECT COALESCE(MAX(id), 0) FROM process_snapshots_5m");
  return q.step() ? q.integer<std::int64_t>(0) : 0;
}

void after_downsample(Connection& c, std::int64_t last_id, std::uint64_t before) {
  // The raw periods now folded are complete: their totals are taken once, here.
  const std::uint64_t complete = raw_complete_before(c);
  const std::uint64_t folded = detail::floor_to(std::min(before, detail::kLargestTime), kRawPeriodSecs);
  // The mark only moves forward here. It must be moved before the rebuild, which caps raw ranges
  // at the mark and would otherwise find nothing to do. The raw rows of these periods must still
  // be stored at this point.
  if (folded > complete) {
    auto q = c.cached("UPDATE raw_totals_state SET complete_before = ?1 WHERE id = 1");
    q.bind_uint_clamped(1, folded).run();
    rebuild(c, Tier::Raw, complete, folded);
  }
  auto q = c.cached("SELECT MIN(bucket), MAX(bucket) FROM process_snapshots_5m WHERE id > ?1");
  q.bind_int(1, last_id);
  // MIN is NULL when no row was added after `last_id`, so no hour needs work.
  if (!q.step() || q.is_null(0)) return;
  const std::int64_t lo = q.integer<std::int64_t>(0);
  const std::int64_t hi = q.integer<std::int64_t>(1);
  q.reset();
  if (hi < 0) return;  // no period of the totals holds a bucket before 1970
  const std::uint64_t from = detail::floor_to(static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0)),
                                              kFiveMinutePeriodSecs);
  // The end is exclusive and includes the hour of the last bucket: buckets from 7500 to 11100 give
  // [7200, 14400).
  const std::uint64_t to =
      detail::floor_to(static_cast<std::uint64_t>(hi), kFiveMinutePeriodSecs) + kFiveMinutePeriodSecs;
  rebuild(c, Tier::FiveMinute, from, to);
}

// Call it after the rows are deleted. Rounding up includes the period that a cut-off splits: a raw
// cut-off of 1000 recomputes up to 1200, so the period at 900 keeps the sum of its remaining rows,
// and emptied periods lose their totals.
void after_cleanup(Connection& c, std::uint64_t raw_cutoff, std::uint64_t five_minute_cutoff) {
  rebuild(c, Tier::Raw, 0, detail::ceil_to(raw_cutoff, kRawPeriodSecs));
  rebuild(c, Tier::FiveMinute, 0, detail::ceil_to(five_minute_cutoff, kFiveMinutePeriodSecs));
}

void rebuild(Connection& c, Tier tier, std::uint64_t from, std::uint64_t to) {
  // Whole periods only: a period's totals are always those of all its rows.
  from = detail::floor_to(std::min(from, detail::kLargestTime), detail::period_of(tier));
  to = detail::ceil_to(to, detail::period_of(tier));
  // Raw periods from the mark on are read from the rows and have no totals.
  if (tier == Tier::Raw) to = std::min(to, raw_complete_before(c));
  if (from >= to) return;
  // Old totals go first, since the inserts would otherwise collide with their primary keys. A
  // period without rows ends up with no total at all.
  for (const auto table : detail::kTables) {
    auto q = c.cached(fmt::format("DELETE FROM {} WHERE tier = ?1 AND period >= ?2 AND period < ?3",
                                  table));
    q.bind_int(1, static_cast<int>(tier)).bind_uint_clamped(2, from).bind_uint_clamped(3, to);
    q.run();
  }
  const auto range = tier == Tier::Raw ? detail::kRawPeriods : detail::kFiveMinutePeriods;
  for (const auto& sql : {detail::scores_insert(tier, range), detail::names_insert(tier, range),
                          detail::sessions_insert(tier, range)}) {
    auto q = c.cached(sql);
    q.bind_uint_clamped(q.parameter(":from"), from).bind_uint_clamped(q.parameter(":to"), to);
    q.run();
  }
}

}  // namespace ondac::storage::totals
