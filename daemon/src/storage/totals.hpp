#pragma once
// Running totals per process name and per session over fixed periods, kept beside the two history
// tiers so that the week-long rankings and session sums read a few thousand period rows instead
// of every stored row. Raw rows are totalled per five minutes, five-minute rows per hour.
//
// A period's totals always equal the plain aggregate of its rows. The store tick writes none: raw
// periods are totalled once complete, when the downsampling folds them (the mark
// `raw_totals_state.complete_before` says up to where), and later raw rows are read directly.
// Downsampling and cleanup compute the periods they touch again from the rows left. A query
// answers the whole periods of its range from the totals and reads the rows of the rest.
//
// Every function runs on the caller's connection inside the caller's transaction and throws
// `SqliteError`.

#include <cstdint>
#include <string>
#include <string_view>

namespace ondac::storage {

class Connection;
class Statement;

namespace totals {

inline constexpr std::uint64_t kRawPeriodSecs = 300;
inline constexpr std::uint64_t kFiveMinutePeriodSecs = 3600;

enum class Tier : int { Raw = 0, FiveMinute = 1 };

// The rows of the two tiers read by time, for spans of time that are short against the tables
// (without it the planner may walk a whole name index to spare a sort).
inline constexpr std::string_view kRawByTime = "process_snapshots INDEXED BY idx_snapshots_time";
inline constexpr std::string_view kFiveMinuteByTime =
    "process_snapshots_5m INDEXED BY idx_snap5m_bucket_name";

// The tables, with their contents computed from the rows already stored.
std::string_view schema_sql();

// A range of times [lo, hi] of one tier, cut into the whole periods [full_from, full_to) that the
// totals answer and the two edges read from the rows. An empty part has lo > hi (or from == to).
struct Split {
  std::uint64_t edge1_lo = 1, edge1_hi = 0;
  std::uint64_t full_from = 0, full_to = 0;
  std::uint64_t edge2_lo = 1, edge2_hi = 0;
  bool operator==(const Split&) const = default;
};
// Periods at or after `totals_before` are left to the edges.
Split split(std::uint64_t lo, std::uint64_t hi, std::uint64_t period, std::uint64_t totals_before);

// The two tiers' parts of a query over [since, until] with the tier cut-offs taken from `now`:
// raw rows with since <= timestamp <= until and timestamp >= raw_from; five-minute rows whose
// bucket overlaps [since, until] with agg5m_from <= bucket < raw_from.
struct TierSplits {
  Split raw;
  Split five_minute;
};
TierSplits tier_splits(Connection& c, std::uint64_t since, std::uint64_t until, std::uint64_t now);

// Binds ":{prefix}_e1lo", ":{prefix}_e1hi", ":{prefix}_from", ":{prefix}_to", ":{prefix}_e2lo"
// and ":{prefix}_e2hi".
void bind_split(Statement& q, std::string_view prefix, const Split& s);

// The SQL condition on `column` that selects the two edges of a split bound under `prefix`.
std::string edge_filter(std::string_view column, std::string_view prefix);
// The SQL condition on the totals' tier and period that selects the whole periods of both tiers,
// bound under the prefixes "raw" and "agg".
std::string_view full_filter();

// Per tick: the rows of each (session, project, agent, started_by, name, timestamp) of raw rows
// meeting `filter`, with TOTAL cpu and energy and SUM mem; per session key and tick the summed
// memory. Shared by the totals and the queries' edges.
std::string raw_name_ticks(std::string_view filter);
std::string raw_session_ticks(std::string_view filter);
// The same per five-minute row group (the bucket standing for the tick), with the weight w.
std::string five_minute_name_ticks(std::string_view filter);
std::string five_minute_session_ticks(std::string_view filter);

// Raw periods before this have totals; later ones are read from the rows.
std::uint64_t raw_complete_before(Connection& c);
// After a store tick stamped `now` inserted its rows.
void after_tick(Connection& c, std::uint64_t now);

// The largest five-minute row id, taken before downsampling.
std::int64_t last_five_minute_id(Connection& c);
// Totals the raw periods before `before` not yet totalled, and computes again the hours that
// five-minute rows inserted after `last_id` fall in.
void after_downsample(Connection& c, std::int64_t last_id, std::uint64_t before);
// Computes again the periods that rows deleted below the cut-offs fall in.
void after_cleanup(Connection& c, std::uint64_t raw_cutoff, std::uint64_t five_minute_cutoff);
// Replaces the totals of the tier's periods overlapping [from, to) by those of the rows stored
// there.
void rebuild(Connection& c, Tier tier, std::uint64_t from, std::uint64_t to);

}  // namespace totals
}  // namespace ondac::storage
