// Process history: the two tiers and their boundary, the bucket rules, absent values, and runs.

#include <fmt/format.h>

#include <string>
#include <tuple>

#include "history_support.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::proc;
using test::RawDb;
using test::store_one;
using test::TempDir;
using test::tick_at;
using test::with_cpu;

constexpr std::uint64_t kHistoryNow = 1'000'000;
constexpr std::uint64_t kHistoryRawFrom = tiers::raw_from(kHistoryNow);  // 913500
static_assert(kHistoryRawFrom == 913'500 && tiers::agg5m_from(kHistoryNow) == 395'100);

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.db());
    ASSERT_TRUE(store_);
  }
  std::vector<HistoryPoint> points(const std::string& name, std::uint64_t since,
                                   std::uint64_t until, std::uint64_t bucket,
                                   std::optional<ProcessInstance> instance = std::nullopt) {
    return ok(store_->history_points(name, std::move(instance), since, until, bucket, kHistoryNow));
  }
  // (timestamp, cpu_ns, resolution_secs) of every point.
  static std::vector<std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>>
  shape(const std::vector<HistoryPoint>& ps) {
    std::vector<std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>> out;
    for (const auto& p : ps) out.emplace_back(p.timestamp, p.cpu_ns, p.resolution_secs);
    return out;
  }
  TempDir dir_;
  std::shared_ptr<Storage> store_;
};

// Rows on both sides of the raw tier's start, folded by the real downsampling step and not
// cleaned up, so every period exists in both tiers and a query that read both would count twice.
class TieredHistory : public History {
 protected:
  void SetUp() override {
    History::SetUp();
    if (!store_) return;
    for (const auto& [t, cpu] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {394'800, 1'000'000},  // before the week: no tier reads it
             {395'100, 7},          // the oldest five-minute bucket still read
             {913'200, 100},
             {913'230, 100},
             {kHistoryRawFrom - 30, 1000},  // the last raw row before the line: read from its bucket
             {kHistoryRawFrom, 10},
             {kHistoryRawFrom + 30, 20},
             {kHistoryNow - 60, 5}}) {
      store_one(*store_, t, with_cpu(proc("foo", 1, 10), cpu));
    }
    ok(store_->downsample(retention::downsample_before(kHistoryNow)));
  }
};

TEST_F(TieredHistory, Last7DaysReadsEachPeriodFromOneTierAtTheBucketResolution) {
  const auto ps = points("foo", window_start(TimeWindow::Last7Days, kHistoryNow), kHistoryNow, 1800);
  using P = std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>;
  EXPECT_EQ(shape(ps), (std::vector<P>{{394'200, 7, 1800},
                                       {912'600, 1230, 1800},  // 1200 five-minute + 30 raw
                                       {999'000, 5, 1800}}));
}

TEST_F(TieredHistory, LastHourReadsRawRowsAtTheirOwnResolution) {
  const auto ps = points("foo", window_start(TimeWindow::LastHour, kHistoryNow), kHistoryNow, 30);
  using P = std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>;
  EXPECT_EQ(shape(ps), (std::vector<P>{{999'930, 5, 30}}));
}

TEST_F(TieredHistory, AroundTheRawLine) {
  using P = std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>;
  struct Case {
    std::uint64_t since, until, bucket;
    std::vector<P> expected;
  };
  const Case cases[] = {
      // A short bucket holding a five-minute row reads 300; the raw row 30 s before the line is
      // only counted inside that row.
      {kHistoryRawFrom - 600, kHistoryRawFrom + 60, 30,
       {{913'200, 1200, 300}, {kHistoryRawFrom, 10, 30}, {kHistoryRawFrom + 30, 20, 30}}},
      // A five-minute row counts whole when any part of it lies in the range.
      {kHistoryRawFrom - 1, kHistoryRawFrom, 30, {{913'200, 1200, 300}, {kHistoryRawFrom, 10, 30}}},
      {kHistoryRawFrom + 1, kHistoryRawFrom + 30, 30, {{kHistoryRawFrom + 30, 20, 30}}},
      {kHistoryRawFrom + 31, kHistoryNow - 61, 30, {}},
      // A range entirely before the week.
      {0, 395'000, 300, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(points("foo", c.since, c.until, c.bucket)), c.expected)
        << c.since << ".." << c.until << " / " << c.bucket;
  }
  EXPECT_TRUE(points("bar", 0, kHistoryNow, 1800).empty());
}

TEST_F(TieredHistory, ARunIsReadFromRawRowsOnly) {
  const ProcessInstance run{"boot-1", 1, 1000};
  const auto ps = points("foo", kHistoryRawFrom - 600, kHistoryNow, 300, run);
  using P = std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>;
  EXPECT_EQ(shape(ps), (std::vector<P>{{kHistoryRawFrom, 30, 300}, {999'900, 5, 300}}));
}

TEST_F(History, AbsentValuesAndRates) {
  const std::uint64_t t = kHistoryNow - 600;  // bucket 999300
  auto measured = with_cpu(proc("foo", 1, 20), 3'000);
  measured.process.sample.disk_read_delta = 100;
  measured.process.sample.task.faults = 10;
  measured.process.sample.thread_count = 4;
  measured.process.sample.mem_resident = 1000;
  auto unmeasured = with_cpu(proc("foo", 1, 40), 3'000);
  unmeasured.process.sample.disk_read_delta = 50;
  unmeasured.process.sample.status.task = MetricStatus::Unavailable;
  unmeasured.process.sample.thread_count = 9;
  unmeasured.process.sample.mem_resident = 3000;
  store_one(*store_, t, measured, 30);
  store_one(*store_, t + 30, unmeasured, 30);

  auto ps = points("foo", t - 300, kHistoryNow, 300);
  ASSERT_EQ(ps.size(), 1u);
  const auto& p = ps[0];
  EXPECT_EQ(p.timestamp, 999'300u);
  EXPECT_DOUBLE_EQ(p.avg_score, 30);
  EXPECT_EQ(p.max_score, 40u);
  EXPECT_EQ(p.covered_secs, 60.0);
  EXPECT_EQ(p.cpu_ns_per_sec, 100.0);
  EXPECT_EQ(p.io_bytes, 150u);
  EXPECT_EQ(p.io_bytes_per_sec, 2.5);
  EXPECT_EQ(p.mem_resident, 2000.0);
  EXPECT_EQ(p.counters.size(), 33u);
  EXPECT_EQ(p.gauges.size(), 7u);
  EXPECT_EQ(p.counters.at("disk_read_delta"), (CounterTotal{150, 2.5}));
  // One row lacks the task counters: the bucket does not know them.
  EXPECT_EQ(p.counters.at("task_faults"), (CounterTotal{}));
  EXPECT_EQ(p.gauges.at("thread_count"), 9u);
  EXPECT_EQ(p.gauges.at("running_threads"), 0u);  // known for one row

  // A row without coverage takes every rate away but keeps the totals. A row without its write
  // count reads its disk total instead.
  RawDb db(dir_.db());
  db.exec("UPDATE process_snapshots SET interval_secs = NULL, disk_write_delta = NULL, "
          "disk_io_delta = 1000 WHERE timestamp = " + std::to_string(t + 30));
  ps = points("foo", t - 300, kHistoryNow, 300);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].covered_secs, std::nullopt);
  EXPECT_EQ(ps[0].cpu_ns, 6000u);
  EXPECT_EQ(ps[0].cpu_ns_per_sec, std::nullopt);
  EXPECT_EQ(ps[0].io_bytes, 100u + 50u + 1000u);
  EXPECT_EQ(ps[0].io_bytes_per_sec, std::nullopt);
  EXPECT_EQ(ps[0].counters.at("disk_read_delta"), (CounterTotal{150, std::nullopt}));
}

TEST_F(History, FiveMinuteRowsWeighByTheirSamples) {
  RawDb db(dir_.db());
  // Two old buckets in one 1800 s bucket: means weigh by sample count; a zero coverage is none.
  db.exec("INSERT INTO process_snapshots_5m (bucket, name, class, avg_score, max_score, "
          "sample_count, sum_cpu_delta, avg_mem_resident, covered_secs) VALUES "
          "(500400, 'foo', 0, 10, 12, 1, 5, 100, 30), (500700, 'foo', 0, 40, 50, 3, 7, 500, 0)");
  const auto ps = points("foo", 500'000, 501'000, 1800);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].timestamp, 500'400u);
  EXPECT_DOUBLE_EQ(ps[0].avg_score, 32.5);
  EXPECT_EQ(ps[0].max_score, 50u);
  EXPECT_EQ(ps[0].cpu_ns, 12u);
  EXPECT_DOUBLE_EQ(*ps[0].mem_resident, 400);
  EXPECT_EQ(ps[0].covered_secs, std::nullopt);
  EXPECT_EQ(ps[0].resolution_secs, 1800u);
}

TEST_F(History, ABucketOfZeroIsOneSecond) {
  store_one(*store_, kHistoryNow - 10, with_cpu(proc("foo", 1, 10), 1));
  const auto ps = points("foo", 0, kHistoryNow, 0);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].timestamp, kHistoryNow - 10);
  EXPECT_EQ(ps[0].resolution_secs, 1u);
}

class Runs : public History {
 protected:
  void SetUp() override {
    History::SetUp();
    if (!store_) return;
    store_one(*store_, 999'000, with_cpu(proc("foo", 7, 10, 100), 1));
    store_one(*store_, 999'030, with_cpu(proc("foo", 7, 10, 100), 2));
    store_one(*store_, 999'060, with_cpu(proc("foo", 7, 10, 200), 4));  // pid reused
    auto other_boot = tick_at(999'090, {with_cpu(proc("foo", 7, 10, 100), 8)});
    other_boot.boot_session = "boot-2";
    ok(store_->store_tick_at(std::move(other_boot)));
    auto unknown_boot = tick_at(999'000, {with_cpu(proc("foo", 9, 10, 5), 16)});
    unknown_boot.boot_session.reset();
    ok(store_->store_tick_at(std::move(unknown_boot)));
    // Same last row as pid 7 of boot-2: the pid orders them.
    store_one(*store_, 999'090, with_cpu(proc("foo", 3, 10, 1), 32));
    // The same run under its new name.
    store_one(*store_, 999'120, with_cpu(proc("foo-renamed", 7, 10, 200), 64));
  }
};

TEST_F(Runs, InstancesLatestEndingFirst) {
  const auto runs = ok(store_->get_process_instances("foo", 0, kHistoryNow));
  std::vector<std::string> got;
  for (const auto& r : runs) {
    got.push_back(fmt::format("{} {} {} {}..{} x{}", r.pid,
                              r.instance ? r.instance->boot_session.value_or("?") : "-",
                              r.instance ? std::to_string(r.instance->start_time) : "-",
                              r.first_seen, r.last_seen, r.samples));
    EXPECT_EQ(r.name, "foo");
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "3 boot-1 1 999090..999090 x1", "7 boot-2 100 999090..999090 x1",
                     "7 boot-1 200 999060..999060 x1", "7 boot-1 100 999000..999030 x2",
                     "9 - - 999000..999000 x1"}));
  EXPECT_TRUE(ok(store_->get_process_instances("foo", 999'200, kHistoryNow)).empty());
  EXPECT_EQ(ok(store_->get_process_instances("foo-renamed", 0, kHistoryNow)).size(), 1u);
}

TEST_F(Runs, HistoryByRunAndByName) {
  using P = std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t>;
  const auto run = ok(store_->get_instance_history("foo", ProcessInstance{"boot-1", 7, 100}, 0,
                                                   kHistoryNow, 30, kHistoryNow));
  EXPECT_EQ(run.grouping, HistoryGrouping::ByInstance);
  EXPECT_EQ(run.instance, (ProcessInstance{"boot-1", 7, 100}));
  EXPECT_EQ(shape(run.points), (std::vector<P>{{999'000, 1, 30}, {999'030, 2, 30}}));

  // Without a boot session a run names nothing: NULL equals no row, not the NULL rows.
  EXPECT_TRUE(ok(store_->get_instance_history("foo", ProcessInstance{std::nullopt, 9, 5}, 0,
                                              kHistoryNow, 30, kHistoryNow))
                  .points.empty());

  const auto all = ok(store_->get_process_history("foo", 0, kHistoryNow, 300, kHistoryNow));
  EXPECT_EQ(all.name, "foo");
  EXPECT_EQ(all.grouping, HistoryGrouping::ByName);
  EXPECT_EQ(all.instance, std::nullopt);
  EXPECT_EQ(shape(all.points), (std::vector<P>{{999'000, 1 + 2 + 4 + 8 + 16 + 32, 300}}));
  const auto renamed = ok(store_->get_process_history("foo-renamed", 0, kHistoryNow, 300, kHistoryNow));
  EXPECT_EQ(shape(renamed.points), (std::vector<P>{{999'000, 64, 300}}));
}

}  // namespace
}  // namespace ondac::storage
