#include "monitor/severity.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace ondac::daemon::monitor::severity_tests {
namespace {

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
constexpr std::uint64_t kSec = 1'000'000'000;

ScoredProcess busy(std::int32_t pid, double cores, double interval = 5.0) {
  ScoredProcess p;
  p.sample.pid = pid;
  p.sample.start_time = 7;
  p.sample.name = "p" + std::to_string(pid);
  p.sample.interval_secs = interval;
  p.sample.cpu_time_delta = static_cast<std::uint64_t>(cores * interval * 1e9);
  return p;
}

std::vector<Resource> all_resources() { return {kAllResources.begin(), kAllResources.end()}; }

const ResourceReading* reading(const ScoredProcess& p, Resource r) {
  for (const auto& x : p.severity.readings) {
    if (x.resource == r) return &x;
  }
  return nullptr;
}

TEST(SeverityThresholds, FollowRamAndFactors) {
  struct Case {
    std::uint64_t ram;
    Resource resource;
    double factor;
    double warning;
    double critical;
  };
  const Case cases[] = {
      {16 * kGiB, Resource::Memory, 1.0, 2.0 * kGiB, 0.2 * 16 * kGiB},
      {8 * kGiB, Resource::Memory, 1.0, 2.0 * kGiB, 2.0 * kGiB},
      {64 * kGiB, Resource::Memory, 1.0, 2.0 * kGiB, 8.0 * kGiB},
      {16 * kGiB, Resource::Cpu, 2.5, 200, 200},
      {16 * kGiB, Resource::Cpu, 3.0, 200, 200},
      {16 * kGiB, Resource::Wakeups, 1.25, 1250, 5000},
      {16 * kGiB, Resource::Disk, 1.0, 20971520, 104857600},
      {16 * kGiB, Resource::Network, 1.0, 10485760, 52428800},
      {16 * kGiB, Resource::Energy, 1.0, 2, 8},
  };
  for (const auto& c : cases) {
    const double warning = std::min(SeverityTracker::base_warning(c.resource) * c.factor,
                                    SeverityTracker::critical(c.resource, c.ram));
    EXPECT_DOUBLE_EQ(warning, c.warning) << name_of(c.resource);
    EXPECT_DOUBLE_EQ(SeverityTracker::critical(c.resource, c.ram), c.critical) << name_of(c.resource);
  }
  EXPECT_DOUBLE_EQ(SeverityTracker::cap(Resource::Memory, 32 * kGiB), 3.2);
  EXPECT_DOUBLE_EQ(SeverityTracker::cap(Resource::Memory, 64 * kGiB), 4.0);
  EXPECT_DOUBLE_EQ(SeverityTracker::cap(Resource::Memory, 8 * kGiB), 1.0);
  EXPECT_DOUBLE_EQ(SeverityTracker::cap(Resource::Cpu, 16 * kGiB), 2.5);

  const SeverityTracker fresh(16 * kGiB, all_resources());
  EXPECT_EQ(fresh.factors().size(), 6U);
  for (const auto& [r, f] : fresh.factors()) EXPECT_EQ(f, 1.0);
  EXPECT_EQ(fresh.thresholds().at(Resource::Cpu), (Thresholds{80, 200}));
}

TEST(SeverityTracker, LevelsReadingsAndSmoothing) {
  SeverityTracker t(16 * kGiB, all_resources());
  std::vector<ScoredProcess> list{busy(1, 3.0), busy(2, 1.5), busy(3, 0.1)};
  list[2].sample.pid = 0;  // the kernel gets no wake-up reading
  list[2].sample.wakeups.interrupt = 100000;
  list[1].sample.status.network = MetricStatus::Baseline;
  t.assess(list);
  EXPECT_EQ(list[0].severity.level, Level::Critical);
  EXPECT_EQ(list[0].severity.dominant, Resource::Cpu);
  EXPECT_DOUBLE_EQ(reading(list[0], Resource::Cpu)->value, 300.0);
  EXPECT_EQ(list[1].severity.level, Level::Warning);
  EXPECT_EQ(list[2].severity.level, Level::Normal);
  EXPECT_FALSE(list[2].severity.dominant);
  EXPECT_EQ(reading(list[2], Resource::Wakeups), nullptr);
  // Network not measured: no reading; memory always.
  EXPECT_EQ(list[1].severity.readings.size(), 5U);  // cpu, memory, disk, energy, wakeups
  EXPECT_NE(reading(list[1], Resource::Memory), nullptr);

  // The next pass moves 1 - exp(-5/60) of the way to the new raw value.
  std::vector<ScoredProcess> next{busy(1, 0.0)};
  t.assess(next);
  const double alpha = std::exp(-5.0 / 60.0);
  EXPECT_DOUBLE_EQ(reading(next[0], Resource::Cpu)->value, 300.0 + (1 - alpha) * (0.0 - 300.0));
  EXPECT_EQ(t.tracked_runs(), 1U);

  // Without an interval only memory is read; a reused pid starts unsmoothed.
  std::vector<ScoredProcess> untimed{busy(1, 1.0, 0.0)};
  untimed[0].sample.phys_footprint = 0;
  untimed[0].sample.mem_resident = 3 * kGiB;
  untimed[0].sample.start_time = 99;
  t.assess(untimed);
  ASSERT_EQ(untimed[0].severity.readings.size(), 1U);
  EXPECT_EQ(untimed[0].severity.readings[0].resource, Resource::Memory);
  EXPECT_EQ(untimed[0].severity.readings[0].value, 3.0 * kGiB);
  EXPECT_EQ(untimed[0].severity.level, Level::Warning);

  std::vector<ScoredProcess> none;
  t.assess(none);
  EXPECT_EQ(t.tracked_runs(), 0U);
}

// What a run carries from pass to pass: a run missing from one pass starts unsmoothed when it
// is back, a resource without a value in one pass keeps its smoothed value for the next, and each
// pass smooths over its own interval.
TEST(SeverityTracker, SmoothedValuesFollowTheRunAcrossPasses) {
  SeverityTracker t(16 * kGiB, all_resources());
  std::vector<ScoredProcess> first{busy(1, 3.0), busy(2, 1.0)};
  t.assess(first);
  std::vector<ScoredProcess> without_one{busy(2, 1.0)};
  t.assess(without_one);
  std::vector<ScoredProcess> back{busy(1, 0.0), busy(2, 1.0, 0.0)};  // run 2 untimed: no CPU value
  t.assess(back);
  EXPECT_DOUBLE_EQ(reading(back[0], Resource::Cpu)->value, 0.0);
  EXPECT_EQ(reading(back[1], Resource::Cpu), nullptr);

  std::vector<ScoredProcess> longer{busy(2, 0.0, 10.0)};
  t.assess(longer);
  EXPECT_DOUBLE_EQ(reading(longer[0], Resource::Cpu)->value, 100.0 - (1 - std::exp(-10.0 / 60.0)) * 100.0);
  EXPECT_EQ(t.tracked_runs(), 1U);
}

// A run that once used the CPU and then idles for a long time decays to exactly 0, never into
// subnormal numbers (slow to compute with on every pass thereafter).
TEST(SeverityTracker, ALongIdleRunDecaysToZeroNotIntoSubnormals) {
  SeverityTracker t(16 * kGiB, all_resources());
  std::vector<ScoredProcess> once{busy(1, 1e-9, 1.0)};
  t.assess(once);
  ASSERT_GT(reading(once[0], Resource::Cpu)->value, 0.0);
  double last = 1;
  for (int pass = 0; pass < 1200; ++pass) {
    // Passes 60 ln 2 s apart: each halves the value (at 1 s apart the same takes half a day).
    std::vector<ScoredProcess> idle{busy(1, 0.0, 60.0 * std::log(2.0))};
    t.assess(idle);
    last = reading(idle[0], Resource::Cpu)->value;
    EXPECT_NE(std::fpclassify(last), FP_SUBNORMAL) << "pass " << pass << ": " << last;
  }
  EXPECT_EQ(last, 0.0);
}

TEST(SeverityTracker, DominantIsTheHigherLevelThenTheLargerShareThenTheLaterResource) {
  SeverityTracker t(16 * kGiB, all_resources());
  ScoredProcess p = busy(1, 1.0);  // cpu 100: Warning, 0.5 of critical
  p.sample.status.network = MetricStatus::Measured;
  p.sample.net_io_delta = static_cast<std::uint64_t>(52428800.0 / 2 * 5);  // network Warning, 0.5 of critical
  std::vector<ScoredProcess> list{p};
  t.assess(list);
  EXPECT_EQ(list[0].severity.level, Level::Warning);
  EXPECT_EQ(list[0].severity.dominant, Resource::Network);

  p.sample.pid = 2;
  p.sample.disk_write_delta = 200ULL * 1024 * 1024 * 5;  // disk Critical
  list = {p};
  t.assess(list);
  EXPECT_EQ(list[0].severity.level, Level::Critical);
  EXPECT_EQ(list[0].severity.dominant, Resource::Disk);
}

TEST(SeverityTracker, FactorsRiseWithManyProcessesAtWarningAndFallBackToOne) {
  SeverityTracker t(16 * kGiB, all_resources());
  auto crowd = [](int n, double cores) {
    std::vector<ScoredProcess> list;
    for (int i = 0; i < n; ++i) list.push_back(busy(100 + i, cores));
    return list;
  };
  auto eight = crowd(8, 3.0);
  t.assess(eight);
  EXPECT_LT(t.factors().at(Resource::Cpu), 1.0 + 1e-12);  // eight do not raise it

  const double expected[] = {1.25, 1.5625, 1.953125, 2.44140625, 2.5, 2.5};
  for (const double f : expected) {
    auto nine = crowd(9, 3.0);
    t.assess(nine);
    EXPECT_DOUBLE_EQ(t.factors().at(Resource::Cpu), f);
  }
  EXPECT_DOUBLE_EQ(t.thresholds().at(Resource::Cpu).warning, 200.0);

  // Fewer than four near the warning: /1.1 per pass, down to exactly 1.0.
  for (int i = 0; i < 30; ++i) {
    std::vector<ScoredProcess> empty;
    t.assess(empty);
  }
  EXPECT_EQ(t.factors().at(Resource::Cpu), 1.0);
  auto once = crowd(9, 3.0);
  t.assess(once);
  EXPECT_DOUBLE_EQ(t.factors().at(Resource::Cpu), 1.25);
  std::vector<ScoredProcess> empty;
  t.assess(empty);
  EXPECT_DOUBLE_EQ(t.factors().at(Resource::Cpu), 1.25 / 1.1);

  // Four new processes between four fifths of the warning and the warning hold the factor.
  const double before = t.factors().at(Resource::Cpu);
  std::vector<ScoredProcess> four_near;
  for (int i = 0; i < 4; ++i) four_near.push_back(busy(200 + i, 0.7 * before));
  t.assess(four_near);
  EXPECT_DOUBLE_EQ(t.factors().at(Resource::Cpu), before);
  four_near.pop_back();
  t.assess(four_near);
  EXPECT_DOUBLE_EQ(t.factors().at(Resource::Cpu), before / 1.1);
}

}  // namespace
}  // namespace ondac::daemon::monitor::severity_tests
