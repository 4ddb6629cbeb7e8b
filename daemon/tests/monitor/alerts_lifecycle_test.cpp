/*
 * Checks two reductions of process rows: a one-pass summary of alerts and disk rate, and a tracker
 * that remembers process runs across passes. The summary cases build scored rows by hand and
 * compare the order, the readings and the JSON text. The tracker cases feed one tracker a sequence
 * of passes with explicit times, so each step relies on the state the earlier ones left, and
 * reordering the updates changes what the later checks mean.
 */
#include <gtest/gtest.h>

#include "lib/json_sink.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/lifecycle.hpp"

namespace ondac::daemon::monitor::alerts_tests {
namespace {

ScoredProcess rated(std::string name, Level level, std::optional<Resource> dominant,
                    std::vector<ResourceReading> readings = {}) {
  ScoredProcess p;
  p.sample.name = std::move(name);
  p.severity.level = level;
  p.severity.dominant = dominant;
  p.severity.readings = std::move(readings);
  return p;
}

TEST(AlertSummary, RowsWorstFirstWithTheDominantReading) {
  const ResourceReading disk{Resource::Disk, 3e7, Level::Warning};
  const std::vector<ScoredProcess> list{
      rated("quiet", Level::Normal, std::nullopt),
      rated("aaa", Level::Warning, Resource::Disk, {{Resource::Cpu, 10, Level::Normal}, disk}),
      rated("beta", Level::Critical, std::nullopt),
      rated("alpha", Level::Critical, Resource::Memory, {{Resource::Cpu, 10, Level::Normal}}),
  };
  // The Normal row is dropped and the other three are sorted by level, then by name: both Critical
  // rows come before "aaa", though "aaa" sorts first by name.
  const auto summary = AlertSummary::from_rows(list);
  ASSERT_EQ(summary.alerts.size(), 3U);
  EXPECT_EQ(summary.alerts[0].name, "alpha");
  EXPECT_FALSE(summary.alerts[0].dominant);  // no reading for its dominant resource
  EXPECT_EQ(summary.alerts[1].name, "beta");
  EXPECT_FALSE(summary.alerts[1].dominant);
  EXPECT_EQ(summary.alerts[2].name, "aaa");
  ASSERT_TRUE(summary.alerts[2].dominant);
  EXPECT_EQ(summary.alerts[2].dominant->value, 3e7);
  EXPECT_EQ(to_json_text(summary.alerts[2]),
            R"({"name":"aaa","level":"Warning","dominant":{"resource":"disk","value":30000000.0,"level":"Warning"}})");
}

TEST(AlertSummary, DiskRateDividesByTheReadSpanElseTheInterval) {
  auto proc = [](double interval, double span, std::uint64_t bytes) {
    ScoredProcess p;
    p.sample.interval_secs = interval;
    p.sample.read_span_secs = span;
    // The bytes are split between reads and writes, so the expected rate comes out only if both
    // are summed.
    p.sample.disk_read_delta = bytes / 2;
    p.sample.disk_write_delta = bytes - bytes / 2;
    return p;
  };
  EXPECT_EQ(AlertSummary::from_rows({}).disk_io_bytes_per_sec, 0.0);
  // The first row gives 1000 / 2 = 500 and the second, without a span, 1000 / 5 = 200. The third
  // adds nothing: a zero interval rules the row out even though its span is 2.
  const auto s = AlertSummary::from_rows({proc(5, 2, 1000), proc(5, 0, 1000), proc(0, 2, 1000)});
  EXPECT_DOUBLE_EQ(s.disk_io_bytes_per_sec, 500.0 + 200.0);
  EXPECT_TRUE(s.alerts.empty());
}

ScoredProcess run_of(std::int32_t pid, std::uint64_t start, std::string name, std::uint64_t rss) {
  ScoredProcess p;
  p.sample.pid = pid;
  p.sample.start_time = start;
  p.sample.name = std::move(name);
  p.sample.mem_resident = rss;
  p.sample.phys_footprint = rss / 2;
  return p;
}

TEST(Lifecycle, RunsStayKnownFor300SecondsAfterTheyWereLastSeen) {
  LifecycleTracker t("boot-1");
  t.update({run_of(5, 100, "make", 1000)}, 1000);
  // The same pid with another start time is a second run, not an update of the first.
  t.update({run_of(5, 100, "cc", 400), run_of(5, 200, "reused", 10)}, 1010);
  ASSERT_EQ(t.entries().size(), 2U);
  const auto& e = t.entries().at({5, 100});
  EXPECT_EQ(e.name, "cc");
  EXPECT_EQ(e.first_seen, 1000U);
  EXPECT_EQ(e.last_seen, 1010U);
  // The peak stays at the first pass's 1000 although the second read 400, while the name follows
  // the latest pass.
  EXPECT_EQ(e.peak_rss, 1000U);
  EXPECT_EQ(e.peak_phys_footprint, 500U);
  EXPECT_EQ(e.instance, (ProcessInstance{"boot-1", 5, 100}));

  t.update({}, 1309);
  EXPECT_FALSE(t.entries().at({5, 100}).alive);
  t.update({run_of(5, 100, "cc", 1)}, 1309);  // back before its time ran out
  EXPECT_TRUE(t.entries().at({5, 100}).alive);
  EXPECT_EQ(t.entries().at({5, 100}).first_seen, 1000U);
  EXPECT_FALSE(t.entries().at({5, 200}).alive);  // last seen 299 s ago
  t.update({run_of(5, 100, "cc", 1)}, 1310);
  EXPECT_FALSE(t.entries().contains({5, 200}));  // 300 s
  // The run was last seen at 1310, so it is 299 s old here and reaches the limit of 300 at 1610.
  t.update({}, 1609);
  EXPECT_EQ(t.entries().size(), 1U);
  t.update({}, 1610);
  EXPECT_TRUE(t.entries().empty());

  LifecycleTracker clock_back(std::nullopt);
  clock_back.update({run_of(1, 1, "x", 0)}, 500);
  clock_back.update({}, 100);  // a clock set back counts age 0
  EXPECT_EQ(clock_back.entries().size(), 1U);
  // The pass at 100 did not see the run, so last_seen stays at 500 and only alive changes.
  EXPECT_EQ(to_json_text(clock_back.entries().at({1, 1})),
            R"({"instance":{"boot_session":null,"pid":1,"start_time":1},"name":"x","first_seen":500,)"
            R"("last_seen":500,"peak_rss":0,"peak_phys_footprint":0,"alive":false})");
}

}  // namespace
}  // namespace ondac::daemon::monitor::alerts_tests
