// Downsampling into five-minute rows and the hourly cleanup.

#include <string>

#include "history_support.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::proc;
using test::RawDb;
using test::TempDir;
using test::tick_at;
using test::with_cpu;

// Checks how raw process rows are folded into five-minute rows and how rows past their age limit
// are deleted. Each database test stores ticks through the fixture's store, runs downsample or
// cleanup, and reads the tables back through a separate raw connection to the same file.
// downsample folds buckets that start before the given time and returns how many rows it added. It
// leaves the raw rows in place, so removing them is left to cleanup.
class Retention : public test::StoreTest {};

TEST(RetentionCutoffs, MonitorValuesSaturateAtZero) {
  // The first value is one day back, rounded down to a five-minute boundary: 1000000 - 86400 =
  // 913600, which becomes 913500. The second is seven days back, rounded the same way from 395200
  // to 395100. The next three are seven days back without rounding, and the last is the given time
  // itself.
  EXPECT_EQ(CleanupCutoffs::at(1'000'000),
            (CleanupCutoffs{913'500, 395'100, 395'200, 395'200, 395'200, 1'000'000}));
  // Fifty seconds is shorter than both spans. An unsigned subtraction would wrap to a huge cut-off
  // that matches every row, so the result stops at 0.
  EXPECT_EQ(CleanupCutoffs::at(50), (CleanupCutoffs{0, 0, 0, 0, 0, 50}));
  EXPECT_EQ(retention::downsample_before(1000), 600u);
  EXPECT_EQ(retention::downsample_before(299), 0u);
  // One day before this time is 599, which is rounded down to the bucket start 300.
  EXPECT_EQ(tiers::raw_from(86400 + 599), 300u);
}

TEST_F(Retention, DownsampleAggregatesEachGroup) {
  // Bucket 3000: two ticks of "cc" in one session, two runs at the second tick; one tick of "cc"
  // outside the session. Bucket 3300 lies at the cut-off and waits.
  auto a = with_cpu(proc("cc", 1, 10), 100);
  a.process.sample.mem_resident = 1000;
  a.process.sample.thread_count = 3;
  a.process.sample.disk_read_delta = 5;
  auto b = with_cpu(proc("cc", 2, 30, 2000), 300);
  b.process.sample.mem_resident = 3000;
  b.process.sample.thread_count = 7;
  b.process.sample.process_class = ProcessClass::Developer;
  auto t1 = tick_at(3000, {a}, 30);
  // Labels are found by pid and start time together, so each key must match its process: start
  // time 1000 for pid 1 and 2000 for pid 2.
  t1.labels[{1, 1000}] = SessionLabel{"make", "/p", "", "Terminal"};
  auto t2 = tick_at(3030, {a, b}, 30);
  t2.labels[{1, 1000}] = SessionLabel{"make", "/p", "", "Terminal"};
  t2.labels[{2, 2000}] = SessionLabel{"make", "/p", "", "Terminal"};
  ok(store_->store_tick_at(std::move(t1)));
  ok(store_->store_tick_at(std::move(t2)));
  ok(store_->store_tick_at(tick_at(3060, {a}, 30)));
  ok(store_->store_tick_at(tick_at(3300, {a}, 30)));

  EXPECT_EQ(ok(store_->downsample(3300)), 2u);
  RawDb db(dir_.db());
  // The session row folds three samples from two ticks: score (10 + 10 + 30) / 3 = 16.67, CPU 100
  // + 100 + 300 = 500, covered time 3 x 30 = 90. Memory adds up to 5000; the average divides it by
  // three samples, but mem_per_tick divides it by two ticks, giving 2500 for the group as a whole.
  EXPECT_EQ(
      db.rows("SELECT bucket, name, session, project, agent, started_by, class, avg_score, "
              "max_score, sum_cpu_delta, sum_disk_read_delta, avg_mem_resident, max_mem_resident, "
              "max_thread_count, covered_secs, sample_count, ticks, mem_per_tick, "
              "sum_task_faults, sum_gpu_time_delta FROM process_snapshots_5m ORDER BY session"),
      (std::vector<std::string>{
          "3000|cc|||||2|10.0|10|100.0|5.0|1000.0|1000|3|30.0|1|1|1000.0|0.0|0.0",
          "3000|cc|make|/p||Terminal|4|16.6666666666667|30|500.0|10.0|1666.66666666667|3000|7|"
          "90.0|3|2|2500.0|0.0|0.0"}));
  // Raw rows stay for the history of the last day.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "5");
}

TEST_F(Retention, DownsampleIsIdempotentAndAddsOnlyNewBuckets) {
  // Twenty ticks, ten in bucket 3000 and ten in bucket 3300, so each bucket's CPU sum is 10 x 7 =
  // 70.
  for (std::uint64_t t = 3000; t < 3600; t += 30) {
    ok(store_->store_tick_at(tick_at(t, {with_cpu(proc("cc", 1, 10), 7)})));
  }
  EXPECT_EQ(ok(store_->downsample(3300)), 1u);
  EXPECT_EQ(ok(store_->downsample(3300)), 0u);
  EXPECT_EQ(ok(store_->downsample(3600)), 1u);
  EXPECT_EQ(ok(store_->downsample(3600)), 0u);
  // A row that arrives late in a folded bucket under a new group still gets its row; the
  // existing group keeps its first one.
  ok(store_->store_tick_at(tick_at(3030, {with_cpu(proc("late", 2, 10), 1),
                                          with_cpu(proc("cc", 1, 10), 1000)})));
  EXPECT_EQ(ok(store_->downsample(3600)), 1u);
  RawDb db(dir_.db());
  // The late 1000 for "cc" is missing from its sum of 70, which shows that a group already folded
  // is neither added to nor replaced.
  EXPECT_EQ(db.rows("SELECT bucket, name, sum_cpu_delta, sample_count FROM process_snapshots_5m "
                    "ORDER BY bucket, name"),
            (std::vector<std::string>{"3000|cc|70.0|10", "3000|late|1.0|1", "3300|cc|70.0|10"}));
}

TEST_F(Retention, DownsampleNullRules) {
  auto p = proc("cc", 1, 10);
  p.process.sample.status.task = MetricStatus::Unavailable;  // task counters NULL in every row
  ok(store_->store_tick_at(tick_at(3000, {p})));
  ok(store_->store_tick_at(tick_at(3030, {p})));
  RawDb db(dir_.db());
  db.exec("UPDATE process_snapshots SET interval_secs = NULL WHERE timestamp = 3030");
  // A counter near the top of SQLite's range must not make the fold fail on overflow.
  db.exec("UPDATE process_snapshots SET instructions = 9223372036854775807");
  EXPECT_EQ(ok(store_->downsample(3300)), 1u);
  // One row without an interval makes the whole covered_secs NULL; a sum that skipped it would
  // pass off 30 seconds as the full cover. Two counters of 9223372036854775807 add up to about
  // 1.84e19, past the 64-bit integer range, where SQLite's integer SUM raises an error, so the
  // total has to be formed as a floating-point value.
  EXPECT_EQ(db.one("SELECT covered_secs, sum_task_faults, max_running_threads, "
                   "sum_instructions > 1.8e19 FROM process_snapshots_5m"),
            "NULL|NULL|NULL|1");
}

TEST_F(Retention, CleanupDeletesExactlyBelowEachCutoff) {
  RawDb db(dir_.db());
  const std::uint64_t cut = 10'000;
  // One row just below the cut-off and one exactly on it, in each table, so that a comparison off
  // by one shows up as a wrong count or minimum.
  for (std::uint64_t t : {cut - 1, cut}) {
    // A watch does not protect rows.
    ok(store_->store_tick_at(tick_at(t, {proc("cc", 1, 10)})));
    ok(store_->store_host_traffic({{"cc", "10.0.0.1", 1, 1}}, t));
    ok(store_->store_cpu_minutes({CpuMinute{t, 4, 1, 1, 1, 0, 0, {{"app", {1, 1}}}}}));
    ok(store_->log_action(actions::LogEntry{t, "terminate", 1, 1, "cc", 0, "cli", "done", ""}));
    db.exec("INSERT INTO process_snapshots_5m (bucket, name, class, avg_score, max_score) VALUES (" +
            std::to_string(t) + ", 'cc', 0, 1, 1)");
  }
  ok(store_->add_watch(WatchTarget::all(), 0, cut));
  ok(store_->add_watch(WatchTarget::group("cc"), 0, cut + 1));

  const auto counts = ok(store_->cleanup(CleanupCutoffs{cut, cut, cut, cut, cut, cut}));
  EXPECT_EQ(counts, (CleanupCounts{1, 1, 1}));
  for (const char* q :
       {"SELECT MIN(timestamp), COUNT(*) FROM process_snapshots",
        "SELECT MIN(bucket), COUNT(*) FROM process_snapshots_5m",
        "SELECT MIN(timestamp), COUNT(*) FROM battery_events",
        "SELECT MIN(timestamp), COUNT(*) FROM system_state",
        "SELECT MIN(bucket), COUNT(*) FROM host_traffic_5m",
        "SELECT MIN(minute), COUNT(*) FROM cpu_minute",
        "SELECT MIN(minute), COUNT(*) FROM cpu_minute_apps",
        "SELECT MIN(at), COUNT(*) FROM action_log"}) {
    EXPECT_EQ(db.one(q), "10000|1") << q;
  }
  // Watches use the opposite edge from the other tables: one that expires exactly at the cut-off
  // is already over and goes, while one that expires a second later stays.
  EXPECT_EQ(db.rows("SELECT name, expires_at FROM watches"),
            (std::vector<std::string>{"cc|10001"}));
}

TEST_F(Retention, CleanupReturnsFreedPages) {
  RawDb db(dir_.db());
  std::vector<TickProcess> many;
  for (int i = 0; i < 300; ++i) many.push_back(proc("p" + std::to_string(i), i + 1, 5));
  ok(store_->store_tick_at(tick_at(100, many)));
  const auto pages_before = std::stoll(db.one("PRAGMA page_count"));
  // The raw cut-off here is 200000 - 86400 = 113600, rounded down to 113400, so all 300 rows at
  // time 100 fall below it.
  const auto counts = ok(store_->cleanup(CleanupCutoffs::at(200'000)));
  EXPECT_EQ(counts.raw_rows, 300u);
  // Deleting rows only moves their pages to SQLite's free list. An empty list together with a
  // smaller page count shows that the pages went back to the file system and were not just reused.
  EXPECT_EQ(db.one("PRAGMA freelist_count"), "0");
  EXPECT_LT(std::stoll(db.one("PRAGMA page_count")), pages_before);
}

}  // namespace
}  // namespace ondac::storage
