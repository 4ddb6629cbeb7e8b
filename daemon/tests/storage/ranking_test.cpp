// Rankings around a moment, rates per name and bucket, and the class breakdown.

#include <fmt/format.h>

#include <algorithm>
#include <set>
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
using test::store_one;
using test::TempDir;
using test::tick_at;
using test::with_cpu;

constexpr std::uint64_t kRankingNow = 1'000'000;
constexpr std::uint64_t kRankingRawFrom = tiers::raw_from(kRankingNow);

class Ranking : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.db());
    ASSERT_TRUE(store_);
  }
  std::vector<std::string> top(std::uint64_t at, std::uint64_t span, TopMetric metric,
                               std::uint32_t limit = 20, std::uint64_t now = kRankingNow) {
    std::vector<std::string> out;
    for (const auto& e : ok(store_->get_top_at(at, span, now, limit, metric))) {
      out.push_back(e.name + "=" + fmt::format("{}", e.value));
    }
    return out;
  }
  TempDir dir_;
  std::shared_ptr<Storage> store_;
};

TEST(TopMetricNames, ParseIsExact) {
  EXPECT_EQ(top_metric::parse("cpu"), TopMetric::Cpu);
  EXPECT_EQ(top_metric::parse("memory"), TopMetric::Memory);
  EXPECT_EQ(top_metric::parse("network"), TopMetric::Network);
  EXPECT_EQ(top_metric::parse("CPU"), std::nullopt);
  EXPECT_EQ(top_metric::parse(std::nullopt), std::nullopt);
}

TEST_F(Ranking, CpuOfTwoSecondsOverTenCoveredSecondsIsTwentyPerCent) {
  const std::uint64_t t = kRankingNow - 600;
  ok(store_->store_tick_at(tick_at(t, {with_cpu(proc("foo", 1, 40), 2'000'000'000),
                                       with_cpu(proc("bar", 2, 10), 500'000'000)},
                                   10)));
  EXPECT_EQ(top(t, 60, TopMetric::Cpu), (std::vector<std::string>{"foo=20", "bar=5"}));
  EXPECT_EQ(top(t, 60, TopMetric::Cpu, 1), (std::vector<std::string>{"foo=20"}));
  EXPECT_TRUE(top(t + 100, 60, TopMetric::Cpu).empty());
}

TEST_F(Ranking, ANameRanksByWhatAllItsProcessesUsedTogether) {
  // Eight compilers at one core each over two 10 s ticks against one mover at 0.96 and a lone
  // process at two cores: the compilers led the machine, in the raw tier and once downsampled.
  const std::uint64_t t = kRankingNow - 3 * 86400 + 30;
  for (const std::uint64_t at : {t, t + 10}) {
    std::vector<TickProcess> procs;
    for (std::uint32_t pid = 1; pid <= 8; ++pid) procs.push_back(with_cpu(proc("cc1", pid, 40), 10'000'000'000));
    procs.push_back(with_cpu(proc("mv", 20, 40), 9'600'000'000));
    procs.push_back(with_cpu(proc("ld", 21, 40), 20'000'000'000));
    ok(store_->store_tick_at(tick_at(at, procs, 10)));
  }
  const std::uint64_t young = t + 600;
  EXPECT_EQ(top(t + 5, 60, TopMetric::Cpu, 20, young),
            (std::vector<std::string>{"cc1=800", "ld=200", "mv=96"}));
  ok(store_->downsample(retention::downsample_before(kRankingNow)));
  EXPECT_EQ(top(t + 5, 60, TopMetric::Cpu), (std::vector<std::string>{"cc1=800", "ld=200", "mv=96"}));
  // Memory is still the plain mean of the stored sizes.
  EXPECT_EQ(top(t + 5, 60, TopMetric::Memory, 1, young).size(), 1u);
}

TEST_F(Ranking, EachPeriodFromOneTier) {
  // Two days back only the five-minute tier exists for the moment; around the raw line both
  // tiers are read, each for its own period.
  for (std::uint64_t t : {kRankingNow - 2 * 86400, kRankingRawFrom - 30, kRankingRawFrom, kRankingNow - 60}) {
    store_one(*store_, t, with_cpu(proc("foo", 1, 10), 300'000'000), 30);
  }
  ok(store_->downsample(retention::downsample_before(kRankingNow)));
  EXPECT_EQ(top(kRankingNow - 2 * 86400, 60, TopMetric::Cpu), (std::vector<std::string>{"foo=1"}));
  // The five-minute row starting 4 minutes before lo counts whole.
  const std::uint64_t old_bucket = tiers::floor_bucket(kRankingNow - 2 * 86400);
  EXPECT_EQ(top(old_bucket + 240 + 30, 60, TopMetric::Cpu), (std::vector<std::string>{"foo=1"}));
  EXPECT_TRUE(top(old_bucket + 300 + 30, 60, TopMetric::Cpu).empty());
  EXPECT_EQ(top(kRankingRawFrom, 60, TopMetric::Cpu), (std::vector<std::string>{"foo=1"}));
  // Around the line: the previous five-minute row (300 ms over 30 s) and the raw row at the line
  // (300 ms, its coverage removed). Reading the line's own five-minute row as well would add
  // another 300 ms and read 3.
  RawDb db(dir_.db());
  db.exec("UPDATE process_snapshots SET interval_secs = NULL WHERE timestamp = " +
          std::to_string(kRankingRawFrom));
  EXPECT_EQ(top(kRankingRawFrom, 2, TopMetric::Cpu), (std::vector<std::string>{"foo=2"}));
}

TEST_F(Ranking, WindowEdgesMemoryAndTies) {
  for (std::uint64_t t : {0, 40, 41}) {
    auto p = with_cpu(proc("edge", 1, 10), 10'000'000);
    p.process.sample.mem_resident = 100 + t;
    store_one(*store_, t, p, 1);
  }
  // at 10 with span 60: lo 0, hi 40.
  // A young clock: every row lies in the raw tier.
  constexpr std::uint64_t now = 6000;
  EXPECT_EQ(top(10, 60, TopMetric::Memory, 20, now), (std::vector<std::string>{"edge=120"}));
  EXPECT_EQ(top(10, 60, TopMetric::Cpu, 20, now), (std::vector<std::string>{"edge=1"}));

  ok(store_->store_tick_at(tick_at(
      5000, {with_cpu(proc("a", 1, 10), 1000), with_cpu(proc("c", 3, 10), 10),
             with_cpu(proc("b", 2, 10), 1000)})));
  const auto tied = ok(store_->get_top_at(5000, 60, now, 20, TopMetric::Cpu));
  ASSERT_EQ(tied.size(), 3u);
  EXPECT_EQ(tied[2].name, "c");
  // Equal rates: the set is fixed, the order is not.
  EXPECT_EQ((std::set<std::string>{tied[0].name, tied[1].name}), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(tied[0].value, tied[1].value);
}

TEST_F(Ranking, RateByName) {
  const std::uint64_t b = kRankingNow - 1000;  // a multiple of 300
  store_one(*store_, b, with_cpu(proc("foo", 1, 10), 20'000'000'000));
  store_one(*store_, b + 30, with_cpu(proc("foo", 1, 10), 10'000'000'000));
  store_one(*store_, b + 300, with_cpu(proc("bar", 2, 10), 3'000'000'000));
  const auto all = ok(store_->rate_by_name(std::nullopt, b, kRankingNow, 300, kRankingNow, TopMetric::Cpu));
  EXPECT_EQ(all, (RateByName{{"bar", {{b + 300, 1.0}}}, {"foo", {{b, 10.0}}}}));
  EXPECT_TRUE(ok(store_->rate_by_name(std::vector<std::string>{}, b, kRankingNow, 300, kRankingNow,
                                      TopMetric::Cpu))
                  .empty());
  // A name is data, never SQL.
  const auto some = ok(store_->rate_by_name(std::vector<std::string>{"bar", "x') OR 1=1 --"}, b,
                                            kRankingNow, 0, kRankingNow, TopMetric::Cpu));
  EXPECT_EQ(some, (RateByName{{"bar", {{b + 300, 300.0}}}}));
}

TEST_F(Ranking, ClassBreakdown) {
  auto dev = proc("cc", 1, 30);
  dev.process.sample.process_class = ProcessClass::Developer;
  dev.process.sample.energy_nj = 4'000'000'000;
  auto dev2 = proc("ld", 2, 30);
  dev2.process.sample.process_class = ProcessClass::Developer;
  auto fg = proc("app", 3, 50);
  fg.process.sample.process_class = ProcessClass::Foreground;
  ok(store_->store_tick_at(tick_at(kRankingNow - 100, {dev, dev2, fg})));
  RawDb db(dir_.db());
  db.exec("UPDATE process_snapshots SET class = 7 WHERE name = 'app'");

  const auto rows = ok(store_->get_class_breakdown(kRankingNow - 102, kRankingNow - 100, kRankingNow));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ClassBreakdown{"Developer", 60, 2, 2.0}));
  EXPECT_EQ(rows[1], (ClassBreakdown{"Unknown", 50, 1, 0}));
  // since equal to until divides the energy by one second.
  EXPECT_EQ(ok(store_->get_class_breakdown(kRankingNow - 100, kRankingNow - 100, kRankingNow))[0].energy_watts, 4.0);
  EXPECT_TRUE(ok(store_->get_class_breakdown(0, 1000, kRankingNow)).empty());
}

}  // namespace
}  // namespace ondac::storage
