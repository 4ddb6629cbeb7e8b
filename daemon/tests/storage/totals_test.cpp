// The running totals beside the history tiers: every write path keeps them equal to a fresh
// computation from the rows, and the ranking and session usage read from them answer exactly as
// the plain queries over both tiers do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "history_support.hpp"
#include "storage/consumer_usage.hpp"
#include "storage/ranking.hpp"
#include "storage/retention.hpp"
#include "storage/session_usage.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"
#include "storage/totals.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::proc;
using test::RawDb;
using test::TempDir;
using test::tick_at;
using test::with_cpu;

// Compares answers drawn from the running totals with the same answers computed the long way,
// straight from the stored rows. A simulated week, ending at this fixed clock value, is written
// once through the store's own calls and shared by the Totals tests. The plain queries are the
// reference: each test asks the store or the ranking and usage functions for a range, runs the
// plain query for that range, and compares the two. Tests that alter rows or tables work on a copy
// and recount the totals afterwards, so the shared week stays as written.
constexpr std::uint64_t kTotalsNow = 1'000'000;
// SQLite integers are signed 64-bit, so this is the latest time a row can hold, and it serves as
// the open upper end of a rebuild.
constexpr std::uint64_t kTotalsLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A range is answered from totals where it covers whole periods and from rows at its two ends. The
// pieces must neither overlap nor leave a gap, otherwise seconds would be counted twice or lost.
TEST(TotalsSplit, WholePeriodsAndEdges) {
  using totals::Split;
  // One past the largest storable time, so no period is cut off by the mark.
  constexpr std::uint64_t kNoMark = kTotalsLargest + 1;
  struct Case {
    std::uint64_t lo, hi, period, mark;
    Split want;
  };
  // The six numbers of a Split are the first edge, the whole periods and the last edge. Edges
  // include both ends, so 1, 0 is an empty one; the whole periods run up to but not including
  // their end, so 0, 0 is none. For 10..1000 with period 300 and mark 600 that gives rows 10 to
  // 299, totals for 300 up to 600, and rows 600 to 1000. When no whole period remains, the entire
  // range goes into the first edge.
  const Case cases[] = {
      {0, 899, 300, kNoMark, {1, 0, 0, 900, 1, 0}},            // whole periods only
      {10, 899, 300, kNoMark, {10, 299, 300, 900, 1, 0}},      // partial first period
      {300, 1000, 300, kNoMark, {1, 0, 300, 900, 900, 1000}},  // partial last period
      {10, 600, 300, kNoMark, {10, 299, 300, 600, 600, 600}},  // both, the last one second long
      {10, 20, 300, kNoMark, {10, 20, 0, 0, 1, 0}},            // inside one period
      {0, 0, 300, kNoMark, {0, 0, 0, 0, 1, 0}},
      {5, 4, 300, kNoMark, {1, 0, 0, 0, 1, 0}},                // empty range
      {3599, 7200, 3600, kNoMark, {3599, 3599, 3600, 7200, 7200, 7200}},
      // Periods from the mark on have no totals: the rows there are an edge.
      {10, 1000, 300, 600, {10, 299, 300, 600, 600, 1000}},
      {10, 1000, 300, 300, {10, 1000, 0, 0, 1, 0}},
      {10, 1000, 300, 0, {10, 1000, 0, 0, 1, 0}},
      // Beyond SQLite's integers the range ends at the largest one.
      {kTotalsLargest - 5, std::numeric_limits<std::uint64_t>::max(), 3600, kNoMark,
       {kTotalsLargest - 5, kTotalsLargest, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(totals::split(c.lo, c.hi, c.period, c.mark), c.want)
        << c.lo << ".." << c.hi << " mark " << c.mark;
  }
}

// The plain queries over both tiers, as the ranking and the session usage are defined.
constexpr const char* kTotalsPlainScored =
    "SELECT name, timestamp AS ts, 1.0 * energy_score AS score, 1 AS n FROM process_snapshots "
    "WHERE timestamp >= :start AND timestamp <= :end AND timestamp >= :raw_from "
    "UNION ALL SELECT name, bucket, avg_score, sample_count FROM process_snapshots_5m "
    "WHERE bucket + 300 > :start AND bucket <= :end AND bucket >= :agg5m_from "
    "AND bucket < :raw_from";

// A raw row weighs one tick; a five-minute row weighs the ticks it stands for, with CPU and energy
// already summed and memory given per tick. A bucket that merely overlaps the start counts in
// full, and raw_from parts the tiers so that no time is read from both. Unknown energy becomes 0,
// but unknown memory stays NULL so that the means can leave it out.
constexpr const char* kTotalsPlainTiered =
    "SELECT session, project, agent, started_by, name, timestamp AS ts, 1.0 AS w, "
    "1.0 * cpu_time_delta AS cpu, 1.0 * COALESCE(energy_nj, 0) AS energy, "
    "1.0 * mem_resident AS mem FROM process_snapshots WHERE session <> '' "
    "AND timestamp >= :start AND timestamp <= :end AND timestamp >= :raw_from "
    "UNION ALL SELECT session, project, agent, started_by, name, bucket, 1.0 * ticks, "
    "COALESCE(sum_cpu_delta, 0.0), COALESCE(1.0 * sum_energy_nj, 0.0), mem_per_tick "
    "FROM process_snapshots_5m WHERE session <> '' AND bucket + 300 > :start "
    "AND bucket <= :end AND bucket >= :agg5m_from AND bucket < :raw_from";

// Shared by the plain queries, which use the same four names. SQLite gives a repeated named
// parameter a single index, so one bind covers each place it occurs. The clamped bind matters for
// the query case that ends at the largest unsigned value.
void totals_bind_plain(Statement& q, std::uint64_t since, std::uint64_t until, std::uint64_t now) {
  q.bind_uint_clamped(q.parameter(":start"), since)
      .bind_uint_clamped(q.parameter(":end"), until)
      .bind_uint_clamped(q.parameter(":raw_from"), tiers::raw_from(now))
      .bind_uint_clamped(q.parameter(":agg5m_from"), tiers::agg5m_from(now));
}

// Multiplying a bucket's average score by its sample count brings back the sum of the rows behind
// it: an average of 20 over 10 samples counts 200, just as ten raw rows of 20 would. Equal totals
// are ordered by name, which the fixture's steady and twin rely on.
std::vector<std::pair<std::string, double>> totals_plain_ranking(Connection& c, std::uint64_t since,
                                                                 std::uint64_t until,
                                                                 std::uint64_t now) {
  auto q = c.prepare(std::string("SELECT name, SUM(score * n) AS total FROM (") + kTotalsPlainScored +
                     ") GROUP BY name ORDER BY total DESC, name ASC");
  totals_bind_plain(q, since, until, now);
  std::vector<std::pair<std::string, double>> out;
  while (q.step()) out.emplace_back(q.text(0), q.real(1));
  return out;
}

// Reference for get_session_usage, built in two passes because a session's memory cannot be
// derived from the means of its processes.
sessions::SessionUsage totals_plain_session_usage(Connection& c, std::uint64_t since, std::uint64_t until,
                                           std::uint64_t now) {
  // The start is limited to one week before now, so the case that begins at 0 is answered, and its
  // rates divided, from that later start.
  const std::uint64_t start = std::max(since, tiers::saturating_sub(now, tiers::kWeekSecs));
  std::vector<session_usage::ProcessUsageRow> rows;
  {
    // The inner query first adds up processes of one name at the same time stamp, such as the two
    // cc processes, and the outer one then averages over ticks. A raw tick of 100 bytes and a
    // bucket of 9 ticks at 40 bytes give (100 + 360) / 10 = 46. If no row of a tick knows its
    // memory, SUM yields NULL and that tick leaves both the sum and the divisor.
    auto q = c.prepare(
        std::string("SELECT session, project, agent, started_by, name, TOTAL(cpu), TOTAL(energy), "
                    "SUM(mem * w) / SUM(CASE WHEN mem IS NOT NULL THEN w END) FROM ("
                    "SELECT session, project, agent, started_by, name, ts, MAX(w) AS w, "
                    "TOTAL(cpu) AS cpu, TOTAL(energy) AS energy, SUM(mem) AS mem FROM (") +
        kTotalsPlainTiered +
        ") GROUP BY session, project, agent, started_by, name, ts"
        ") GROUP BY session, project, agent, started_by, name");
    totals_bind_plain(q, start, until, now);
    while (q.step()) {
      // A name whose memory is unknown throughout has a NULL mean, which is reported as 0.
      rows.push_back({{q.text(0), q.text(1), q.text(2), q.text(3)}, q.text(4), q.real(5), q.real(6),
                      q.opt_real(7).value_or(0)});
    }
  }
  std::map<session_usage::SessionKey, double> memory;
  {
    // Memory is added across the session's processes per tick before averaging. With two processes
    // of 100 bytes, one of them present in only one of two ticks, the ticks hold 200 and 100 and
    // the session's mean is 150; adding the two means would give 200. Unlike the pass above, TOTAL
    // turns unknown memory into 0 and the tick stays in the divisor.
    auto q = c.prepare(
        std::string("SELECT session, project, agent, started_by, SUM(m * w) / SUM(w) FROM ("
                    "SELECT session, project, agent, started_by, ts, TOTAL(mem) AS m, MAX(w) AS w "
                    "FROM (") +
        kTotalsPlainTiered +
        ") GROUP BY session, project, agent, started_by, ts) "
        "GROUP BY session, project, agent, started_by");
    totals_bind_plain(q, start, until, now);
    while (q.step()) memory[{q.text(0), q.text(1), q.text(2), q.text(3)}] = q.opt_real(4).value_or(0);
  }
  // No CPU minutes are stored here: the range's length divides.
  const double covered = static_cast<double>(tiers::saturating_sub(until, start));
  // The 200 and false repeat the arguments the tests give get_session_usage, so both sides are cut
  // and arranged alike. Change them together.
  return {start, until, 0, session_usage::assemble(rows, memory, 200, false, covered)};
}

// Per name (sum of CPU, tick-weighted mean memory) as the usage per name is defined.
std::map<std::string, std::pair<double, double>> totals_plain_name_usage(Connection& c,
                                                                         std::uint64_t since,
                                                                         std::uint64_t until,
                                                                         std::uint64_t now) {
  // Unlike the session query, this one takes rows with or without a session and does not shorten
  // the range to a week. Rows of one name and time are again summed first, and ticks without known
  // memory stay out of the mean.
  auto q = c.prepare(
      "SELECT name, TOTAL(cpu), SUM(m * w) / SUM(CASE WHEN m IS NOT NULL THEN w END) FROM ("
      "SELECT name, ts, MAX(w) AS w, TOTAL(cpu) AS cpu, SUM(mem) AS m FROM ("
      "SELECT name, timestamp AS ts, 1 AS w, 1.0 * cpu_time_delta AS cpu, "
      "1.0 * mem_resident AS mem FROM process_snapshots WHERE timestamp >= :start "
      "AND timestamp <= :end AND timestamp >= :raw_from "
      "UNION ALL SELECT name, bucket, ticks, COALESCE(sum_cpu_delta, 0), mem_per_tick "
      "FROM process_snapshots_5m WHERE bucket + 300 > :start AND bucket <= :end "
      "AND bucket >= :agg5m_from AND bucket < :raw_from) GROUP BY name, ts) GROUP BY name");
  totals_bind_plain(q, since, until, now);
  std::map<std::string, std::pair<double, double>> out;
  while (q.step()) out[q.text(0)] = {q.real(1), q.opt_real(2).value_or(0)};
  return out;
}

// Equal up to the rounding of sums taken in another order.
void totals_expect_close(double got, double want, const std::string& what) {
  // The tolerance is relative for values above 1 and absolute below: 7'000'000'000 may be off by
  // 0.007, while anything up to 1 may be off by 1e-12.
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::abs(want))) << what;
}

// Entries are compared by position, so the order is checked along with the totals. The size is
// asserted first because the loop indexes got by want's length; a failed assertion leaves only
// this helper, and the calling test carries on.
void totals_expect_same_ranking(const std::vector<std::pair<std::string, double>>& got,
                                const std::vector<std::pair<std::string, double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    totals_expect_close(got[i].second, want[i].second, want[i].first);
  }
}

// Sessions and their processes are compared by position too, which makes a changed order a failure
// even when the numbers agree.
void totals_expect_same_usage(const sessions::SessionUsage& got, const sessions::SessionUsage& want) {
  EXPECT_EQ(got.since, want.since);
  EXPECT_EQ(got.until, want.until);
  ASSERT_EQ(got.sessions.size(), want.sessions.size());
  for (std::size_t i = 0; i < want.sessions.size(); ++i) {
    const auto& g = got.sessions[i];
    const auto& w = want.sessions[i];
    EXPECT_EQ(g.session, w.session);
    EXPECT_EQ(g.project, w.project);
    EXPECT_EQ(g.agent, w.agent);
    EXPECT_EQ(g.started_by, w.started_by);
    totals_expect_close(g.cores, w.cores, w.session + " cores");
    totals_expect_close(g.memory_bytes, w.memory_bytes, w.session + " memory");
    totals_expect_close(g.energy_watts, w.energy_watts, w.session + " energy");
    ASSERT_EQ(g.processes.size(), w.processes.size()) << w.session;
    for (std::size_t k = 0; k < w.processes.size(); ++k) {
      const auto& gp = g.processes[k];
      const auto& wp = w.processes[k];
      EXPECT_EQ(gp.name, wp.name);
      totals_expect_close(gp.cores, wp.cores, w.session + "/" + wp.name + " cores");
      totals_expect_close(gp.memory_bytes, wp.memory_bytes, w.session + "/" + wp.name + " memory");
      totals_expect_close(gp.energy_watts, wp.energy_watts, w.session + "/" + wp.name + " energy");
    }
  }
}

// A week of history written the way the daemon writes it: store ticks (sparse over the week,
// every 30 s around the tier line and at the end), downsampling every hour and cleanup every two
// hours of the simulated clock. Along the way a process is renamed, the boot session changes and
// reuses a pid, two processes of one name share a session, one tick is stored twice and one is
// stamped into the past.
void totals_write_week(Storage& store) {
  // The sparse ticks begin 1200 seconds before the week, giving cleanup something to remove. Their
  // step of 570 is no multiple of 300, so they fall at ten different offsets within the
  // five-minute periods instead of always at the same one.
  const std::uint64_t raw_line = tiers::raw_from(kTotalsNow);
  std::vector<std::uint64_t> stamps;
  for (std::uint64_t t = kTotalsNow - tiers::kWeekSecs - 1200; t <= kTotalsNow; t += 570) {
    stamps.push_back(t);
  }
  for (std::uint64_t t = raw_line - 900; t <= raw_line + 900; t += 30) stamps.push_back(t);
  for (std::uint64_t t = kTotalsNow - 1200; t <= kTotalsNow; t += 30) stamps.push_back(t);
  std::sort(stamps.begin(), stamps.end());
  // The three runs of stamps can meet on the same second. Sorting keeps the simulated clock moving
  // forward and brings duplicates together, which std::unique needs; the one tick stored twice on
  // purpose is handled in the loop.
  stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());

  // Both events fall inside a five-minute period and not on its edge: the rename at 740723 is 23
  // seconds past 740700.
  const std::uint64_t rename_at = kTotalsNow - 3 * 86400 - 77;
  const std::uint64_t reboot_at = kTotalsNow - 2 * 86400 + 4000;
  const SessionLabel make{"make", "/src", "", "Terminal"};
  const SessionLabel agent{"claude", "/work", "Agent", "Terminal"};
  std::uint64_t next_downsample = stamps.front() + 3600, next_cleanup = stamps.front() + 7200;
  bool stored_twice = false, stored_late = false;
  for (const std::uint64_t t : stamps) {
    const bool rebooted = t >= reboot_at;
    // After the reboot the same pids come with a new start time. Labels are keyed by pid and start
    // time, so they have to be attached with this value as well.
    const std::uint64_t start = rebooted ? 5000 : 1000;
    std::vector<TickProcess> ps;
    // The score follows the period number and runs from 1 to 60, never reaching 0, because a score
    // of 0 could keep the process out of the table. CPU time, memory and energy depend on t so
    // that a tick counted under the wrong time changes a sum.
    auto cc = with_cpu(proc("cc", 20, static_cast<std::uint8_t>(1 + (t / 300) % 60), start),
                       1'000'000'000 + t % 7919);
    cc.process.sample.mem_resident = 4096 + t % 1000;
    cc.process.sample.energy_nj = t % 3;
    auto cc2 = with_cpu(proc("cc", 21, 7, start), 500'000'000);
    cc2.process.sample.mem_resident = 100 + t % 13;
    ps.push_back(cc);
    ps.push_back(cc2);
    // The same pid and start time under two names: totals go by name, so this run has to be split
    // between old and new.
    ps.push_back(with_cpu(proc(t < rename_at ? "old" : "new", 30, 25, start), 20'000));
    ps.push_back(proc("steady", 40, 30, start));
    ps.push_back(proc("twin", 41, 30, start));  // ties with "steady" everywhere
    auto tool = with_cpu(proc("tool", 50, static_cast<std::uint8_t>(5 + t % 11), start), t % 997);
    tool.process.sample.mem_resident = 1 << 20;
    ps.push_back(tool);
    // Steps of 570 and 30 seconds are multiples of 3, so within one run of stamps this process is
    // either in each tick or in none. That makes it a name missing from parts of the week.
    if (t % 3 == 0) ps.push_back(proc("rare", 60, 90, start));
    auto k = tick_at(t, std::move(ps));
    if (rebooted) k.boot_session = "boot-2";
    k.labels[{20, start}] = make;
    k.labels[{21, start}] = make;
    k.labels[{50, start}] = agent;
    // Passed without a move, since the same tick may be stored again or restamped further down.
    ok(store.store_tick_at(k));
    if (!stored_twice && t > raw_line + 100) {
      ok(store.store_tick_at(k));  // the same stamp again
      stored_twice = true;
    }
    if (t >= next_downsample) {
      // Downsampling comes before cleanup in the loop body, so when both fall due at one tick,
      // rows are aggregated before old ones are deleted.
      ok(store.downsample(retention::downsample_before(t)));
      next_downsample += 3600;
      if (!stored_late && t > raw_line + 1000) {
        // A tick stamped into a period whose totals were already taken (a clock set back).
        k.now = retention::downsample_before(t) - 140;
        ok(store.store_tick_at(std::move(k)));
        stored_late = true;
      }
    }
    if (t >= next_cleanup) {
      ok(store.cleanup(CleanupCutoffs::at(t)));
      next_cleanup += 7200;
    }
  }
  // Closes with both passes at the final clock value. WritePathsKeepThemEqualToAFreshComputation
  // expects complete_before to equal exactly this cut.
  ok(store.downsample(retention::downsample_before(kTotalsNow)));
  ok(store.cleanup(CleanupCutoffs::at(kTotalsNow)));
}

// The flags leave out SQLITE_OPEN_CREATE, so a wrong path raises an error instead of producing an
// empty database to compare against.
std::unique_ptr<Connection> totals_connect(const std::filesystem::path& db) {
  auto c = Connection::open(db.string(), SQLITE_OPEN_READWRITE);
  if (!c) throw std::runtime_error("cannot open " + db.string());
  return std::move(c).value();
}

// Flattens the four tables into one list that can be compared with ==. The leading letter keeps
// rows of different tables apart, and the sort orders make the result independent of the order in
// which rows were inserted.
std::vector<std::string> totals_table_rows(RawDb& db) {
  std::vector<std::string> out;
  for (const char* sql : {"SELECT 'm', * FROM raw_totals_state",
                          "SELECT 'n', * FROM name_score_totals ORDER BY name, tier, period",
                          "SELECT 's', * FROM session_name_totals "
                          "ORDER BY session, project, agent, started_by, name, tier, period",
                          "SELECT 't', * FROM session_tick_totals "
                          "ORDER BY session, project, agent, started_by, tier, period"}) {
    for (auto& r : db.rows(sql)) out.push_back(std::move(r));
  }
  return out;
}

// Recounts both tiers over the full time range from the rows now stored, which is the fresh
// computation the kept totals are measured against.
void totals_rebuild_all(Connection& c) {
  totals::rebuild(c, totals::Tier::Raw, 0, kTotalsLargest);
  totals::rebuild(c, totals::Tier::FiveMinute, 0, kTotalsLargest);
}

// Writing the week takes many store calls, so it is done once for the suite. Tests that use dir_
// directly must leave its rows alone; one that changes anything calls copy_fixture first.
class Totals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto store = open_store(dir_->db());
    ASSERT_TRUE(store);
    totals_write_week(*store);
  }
  static void TearDownTestSuite() {
    // Deleting the TempDir also removes the directory and the database in it.
    delete dir_;
    dir_ = nullptr;
  }
  // A copy of the week for a test that changes it.
  static void copy_fixture(const TempDir& copy) {
    // VACUUM INTO has SQLite write a consistent copy into a single file. It refuses a target that
    // already has content, so the TempDir passed in must be unused; its db() is just a path and
    // creates nothing.
    RawDb db(dir_->db());
    db.exec("VACUUM INTO '" + copy.db().string() + "'");
  }
  static TempDir* dir_;
};
TempDir* Totals::dir_ = nullptr;

TEST_F(Totals, WritePathsKeepThemEqualToAFreshComputation) {
  TempDir copy;
  copy_fixture(copy);
  RawDb db(copy.db());
  // Taken before the rebuild, which overwrites the totals the store has maintained.
  const auto kept = totals_table_rows(db);
  // Raw periods are totalled up to the last downsampling.
  EXPECT_EQ(db.one("SELECT complete_before FROM raw_totals_state"),
            std::to_string(retention::downsample_before(kTotalsNow)));
  // Both tiers and all three tables are in use, and cleanup has removed the oldest periods.
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT tier) FROM name_score_totals"), "2");
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT tier) FROM session_tick_totals"), "2");
  // Tier 1 is totalled by the hour, and an hour may begin before the oldest bucket still kept, so
  // the limit is rounded down: a limit of 10000 allows period 7200. Tier 0 below is held to its
  // line directly.
  EXPECT_EQ(db.one("SELECT MIN(period) >= " + std::to_string(tiers::agg5m_from(kTotalsNow) / 3600 * 3600) +
                   " FROM name_score_totals WHERE tier = 1"),
            "1");
  EXPECT_EQ(db.one("SELECT MIN(period) >= " + std::to_string(tiers::raw_from(kTotalsNow)) +
                   " FROM name_score_totals WHERE tier = 0"),
            "1");
  auto c = totals_connect(copy.db());
  totals_rebuild_all(*c);
  EXPECT_EQ(totals_table_rows(db), kept);
}

// A database from before the totals: the migration takes them from the stored rows, every raw
// period before the last one included.
TEST_F(Totals, MigrationFillsThemFromStoredRows) {
  TempDir copy;
  copy_fixture(copy);
  RawDb db(copy.db());
  // Removing the tables alone would not be enough: the migration's entry must go too, or the store
  // would take v6_history_totals as done and not create them again.
  db.exec("DROP TABLE name_score_totals; DROP TABLE session_name_totals; "
          "DROP TABLE session_tick_totals; DROP TABLE raw_totals_state; "
          "DELETE FROM schema_migrations WHERE name = 'v6_history_totals'");
  auto store = open_store(copy.db());
  ASSERT_TRUE(store);
  // The mark is now the start of the period that holds now, 1'000'000 / 300 * 300 = 999900, not
  // the last downsampling cut as in the week's own database.
  EXPECT_EQ(db.one("SELECT complete_before FROM raw_totals_state"),
            std::to_string(kTotalsNow / 300 * 300));
  // Kept before the rebuild for the comparison after it. The ranking and usage checks that follow
  // also exercise this later mark, which lets totals serve more of the raw tier.
  const auto filled = totals_table_rows(db);
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT tier) FROM session_name_totals"), "2");
  auto c = totals_connect(copy.db());
  totals_rebuild_all(*c);
  EXPECT_EQ(totals_table_rows(db), filled);
  const std::uint64_t since = kTotalsNow - tiers::kWeekSecs;
  totals_expect_same_ranking(ranking::top_totals(*c, since, kTotalsNow, 100, kTotalsNow),
                             totals_plain_ranking(*c, since, kTotalsNow, kTotalsNow));
  totals_expect_same_usage(ok(store->get_session_usage(since, kTotalsNow, 200, kTotalsNow, false)),
                           totals_plain_session_usage(*c, since, kTotalsNow, kTotalsNow));
}

// The clock is separate from the end of the range because now decides where the tiers part and
// which buckets are too old, whatever range is asked for.
struct TotalsQueryCase {
  const char* what;
  std::uint64_t since, until, now;
};

// The ranges are placed relative to the tier lines, so they move along if those lines change.
// Between them they hit whole periods, partial ones at either end, ranges too short for any total,
// empty ranges and times past SQLite's integers.
std::vector<TotalsQueryCase> totals_query_cases() {
  const std::uint64_t now = kTotalsNow;
  const std::uint64_t line = tiers::raw_from(now);
  const std::uint64_t oldest = tiers::agg5m_from(now);
  return {
      {"the last seven days", now - tiers::kWeekSecs, now, now},
      {"the raw tier exactly", line, now, now},
      {"odd edges across the tier line", line - 7000 + 13, line + 5000 + 7, now},
      {"just before and after the line", line - 1, line, now},
      {"aligned edges", line - 6000, line + 600, now},
      {"inside one raw period", now - 100, now - 50, now},
      {"partial hours of the five-minute tier", oldest + 1234, line - 4321, now},
      {"one second in the five-minute tier", line - 4000, line - 4000, now},
      {"since before the oldest bucket", 0, now, now},
      {"until past now", now - 3600, now + 10'000, now},
      {"a later now moves the line", now - tiers::kWeekSecs, now, now + 5000},
      {"an earlier now reads cleaned rows as absent", now - 86400, now - 3000, now - 2000},
      {"past every row", now + 10, now + 20, now},
      {"since after until", now, now - 100, now},
      {"the largest times", kTotalsLargest - 10, std::numeric_limits<std::uint64_t>::max(), now},
  };
}

TEST_F(Totals, RankingMatchesThePlainQuery) {
  auto c = totals_connect(dir_->db());
  auto store = open_store(dir_->db());
  for (const auto& q : totals_query_cases()) {
    SCOPED_TRACE(q.what);
    const auto want = totals_plain_ranking(*c, q.since, q.until, q.now);
    // The limit of 100 is far above the number of names in the week, so nothing is cut off and the
    // full order is compared.
    totals_expect_same_ranking(ranking::top_totals(*c, q.since, q.until, 100, q.now), want);
    // The usage per name beside each series, for every name and for a few.
    const auto plain_usage = totals_plain_name_usage(*c, q.since, q.until, q.now);
    const auto usage = consumer_usage::usage_by_name(*c, q.since, q.until, tiers::raw_from(q.now),
                                                     tiers::agg5m_from(q.now));
    ASSERT_EQ(usage.size(), plain_usage.size());
    // At least one second, so a range of a single second or a reversed one does not divide by
    // zero. CPU time is in nanoseconds: 1800 CPU seconds over an hour give 1800e9 / 1e9 / 3600 =
    // 0.5 cores.
    const double d = std::max<double>(static_cast<double>(tiers::saturating_sub(q.until, q.since)), 1);
    for (const auto& [name, want] : plain_usage) {
      ASSERT_TRUE(usage.contains(name)) << name;
      totals_expect_close(usage.at(name).cores, want.first / 1e9 / d, name + " cores");
      totals_expect_close(usage.at(name).memory_bytes, want.second, name + " memory");
    }
    // Asking for chosen names must return exactly the figures of the full query, without rounding
    // slack. A name without rows in the range gets no entry, hence the size expected below.
    const auto some = consumer_usage::usage_by_name(*c, q.since, q.until, tiers::raw_from(q.now),
                                                    tiers::agg5m_from(q.now),
                                                    std::vector<std::string>{"cc", "tool"});
    for (const auto& [name, u] : some) EXPECT_EQ(u, usage.at(name)) << name;
    EXPECT_EQ(some.size(), std::min<std::size_t>(2, usage.count("cc") + usage.count("tool")));
    // Here the names and their order are checked, not the points of the series: the chart must
    // list the same consumers as the ranking.
    const auto series = ok(store->get_top_consumers_timeseries(q.since, q.until, 1800, 100, q.now));
    std::vector<std::string> names;
    for (const auto& s : series) names.push_back(s.name);
    std::vector<std::string> want_names;
    for (const auto& w : want) want_names.push_back(w.first);
    EXPECT_EQ(names, want_names);
  }
  // The week's ranking is not trivial: a tie ordered by name, a renamed process under both names.
  const auto week =
      ok(store->get_top_consumers_timeseries(kTotalsNow - tiers::kWeekSecs, kTotalsNow, 1800, 100,
                                             kTotalsNow));
  std::vector<std::string> names;
  for (const auto& s : week) names.push_back(s.name);
  // The seven are cc, old, new, steady, twin, tool and rare. The two cc processes share one entry,
  // and the renamed process takes two.
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "cc");
  const auto steady = std::find(names.begin(), names.end(), "steady");
  ASSERT_NE(steady, names.end());
  EXPECT_EQ(*std::next(steady), "twin");
}

TEST_F(Totals, SessionUsageMatchesThePlainQuery) {
  auto c = totals_connect(dir_->db());
  auto store = open_store(dir_->db());
  for (const auto& q : totals_query_cases()) {
    SCOPED_TRACE(q.what);
    totals_expect_same_usage(ok(store->get_session_usage(q.since, q.until, 200, q.now, false)),
                      totals_plain_session_usage(*c, q.since, q.until, q.now));
  }
  const auto week =
      ok(store->get_session_usage(kTotalsNow - tiers::kWeekSecs, kTotalsNow, 200, kTotalsNow, false));
  // Just make and claude: processes without a label have an empty session, which the session usage
  // leaves out.
  ASSERT_EQ(week.sessions.size(), 2u);
  EXPECT_EQ(week.sessions[0].session, "make");
  EXPECT_GT(week.sessions[0].memory_bytes, 4096);  // both cc processes summed per tick
}

// Rows without memory or energy, changed behind the store's back and then counted again: the
// means use only the ticks that know the memory, as in the plain query.
TEST_F(Totals, MissingMemoryAndEnergyMatchThePlainQuery) {
  TempDir copy;
  copy_fixture(copy);
  {
    // The inner scope closes this connection before the totals are rebuilt through another.
    RawDb db(copy.db());
    // Pid 21 shares its name and ticks with pid 20, so cc keeps a known but smaller memory there.
    // Pid 50 is alone under the name tool, so the next update makes its tick unknown altogether.
    // The two cases take different paths through the mean.
    db.exec("UPDATE process_snapshots SET mem_resident = NULL, energy_nj = NULL "
            "WHERE pid = 21 AND timestamp % 60 = 0");
    db.exec("UPDATE process_snapshots SET mem_resident = NULL WHERE pid = 50 AND timestamp % 90 = 0");
    db.exec("UPDATE process_snapshots_5m SET mem_per_tick = NULL, sum_energy_nj = NULL "
            "WHERE name = 'tool' AND bucket % 900 = 0");
  }
  auto c = totals_connect(copy.db());
  // The updates bypassed the store, so the totals still describe the old values until they are
  // recounted here.
  totals_rebuild_all(*c);
  auto store = open_store(copy.db());
  for (const auto& q : totals_query_cases()) {
    SCOPED_TRACE(q.what);
    totals_expect_same_usage(ok(store->get_session_usage(q.since, q.until, 200, q.now, false)),
                      totals_plain_session_usage(*c, q.since, q.until, q.now));
  }
}

}  // namespace
}  // namespace ondac::storage
