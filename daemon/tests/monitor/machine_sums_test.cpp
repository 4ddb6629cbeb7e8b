// What the runs of a pass add up to against the machine: the CPU breakdown and the minutes it is
// stored in hold each run's usage over the pass it was counted in, so that hundreds of runs that
// start or end in one pass never add up to more than the machine did.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_process_provider.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/cpu_breakdown.hpp"
#include "monitor/cpu_minutes.hpp"
#include "monitor/sampler.hpp"

namespace ondac::daemon::monitor::machine_sums_tests {
namespace {

using fakes::FakeProcessProvider;
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000 * kMs;
constexpr std::uint32_t kCores = 4;
constexpr std::uint64_t kWall = 1'700'000'000;  // within one calendar minute for the three passes

struct Rig {
  FakeProcessProvider provider;
  Instant mono{};
  Sampler sampler{std::nullopt, SamplerClocks{[this] { return mono; }, [] { return kWall; }}};

  // One pass at `at_secs`, its breakdown as the process tick makes it; the machine's ticks rose by
  // `busy` and `idle` since the previous pass.
  std::pair<Observation, cpu::CpuBreakdown> pass(double at_secs, std::uint32_t busy, std::uint32_t idle) {
    provider.ticks->user += busy;
    provider.ticks->idle += idle;
    mono = Instant(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(at_secs)));
    auto result = sampler.sample_at(provider, mono);
    EXPECT_TRUE(result.ok());
    Observation obs = result.ok() ? std::move(result).value() : Observation{};
    cpu::CpuBreakdown b;
    if (obs.busy_cores && obs.interval_secs) {
      b = breakdown(obs.samples, obs.cores, kWall + static_cast<std::uint64_t>(at_secs), *obs.busy_cores,
                    *obs.interval_secs, kBreakdownLimit);
    }
    return {std::move(obs), b};
  }
};

const cpu::AppCpu* line(const cpu::CpuBreakdown& b, const std::string& name) {
  for (const auto& app : b.apps) {
    if (app.name == name) return &app;
  }
  return nullptr;
}

// No line above the machine's cores, and the lines never more than the machine was busy.
void expect_within_machine(const cpu::CpuBreakdown& b) {
  double lines = b.other_cores;
  for (const auto& app : b.apps) {
    EXPECT_LE(app.cores, static_cast<double>(b.cores)) << app.name;
    lines += app.cores;
  }
  EXPECT_LE(lines, b.busy_cores + 1e-9);
  EXPECT_GE(b.no_row_cores, -1e-9);
}

// A shell starts 500 sleeps a few milliseconds before a pass, each using 2 ms to fork and exec,
// beside a worker using one core. At the next pass they end: half of the ends are told by the
// kernel with their last millisecond, the other half are reaped by the shell unread. The machine
// was busy with exactly what the runs used. Each sleep counted over its own few milliseconds
// would be 0.4 cores, 200 cores for the 500.
TEST(MachineSums, FiveHundredRunsStartedOrEndedInOnePassStayWithinTheMachine) {
  Rig rig;
  constexpr int kSleeps = 500;
  rig.provider.ticks = platform::CpuTicks{1000, 0, 1000, 0, kCores};
  rig.provider.spawn(10, 5, "worker");
  rig.provider.spawn(50, 6, "bash");
  for (const int pid : {10, 50}) rig.provider.procs[pid].reaped_disk_known = true;
  rig.provider.abstime = 1000;
  (void)rig.pass(100, 0, 0);

  // 5 s of the worker, 500 x 2 ms of the sleeps, 0.5 s of the shell's forks: 6.5 s in 5 s on 4
  // cores is 650 of 2,000 ticks.
  rig.provider.procs[10].user_time_ns = 5 * kSec;
  rig.provider.procs[50].user_time_ns = 500 * kMs;
  for (int i = 0; i < kSleeps; ++i) {
    RUsageInfo& r = rig.provider.spawn(1000 + i, 1999, "sleep", 50);
    r.user_time_ns = 2 * kMs;
    r.reaped_disk_known = true;
  }
  rig.provider.abstime = 2000;
  const auto [started, at_start] = rig.pass(105, 650, 1350);
  ASSERT_EQ(started.samples.size(), 2U + kSleeps);
  const auto* sleeps = line(at_start, "sleep");
  ASSERT_NE(sleeps, nullptr);
  EXPECT_EQ(sleeps->processes, static_cast<std::uint32_t>(kSleeps));
  EXPECT_NEAR(sleeps->cores, 0.2, 1e-9);
  EXPECT_NEAR(at_start.busy_cores, 1.3, 1e-9);
  expect_within_machine(at_start);

  // The sleeps end, each after 1 ms more; the shell reaps all of them (3 ms each in its
  // children's time). The worker's 5 s, the told ends' 250 ms and the unread ends' 250 ms,
  // charged to the shell: 5.5 s, 550 ticks.
  rig.provider.procs[10].user_time_ns = 10 * kSec;
  rig.provider.procs[50].child.user_time_ns = kSleeps * 3 * kMs;
  for (int i = 0; i < kSleeps; ++i) {
    RUsageInfo last = rig.provider.procs.at(1000 + i);
    last.user_time_ns = 3 * kMs;
    if (i % 2 == 0) rig.provider.ended.push_back(platform::EndedRun{1000 + i, last});
    rig.provider.procs.erase(1000 + i);
  }
  rig.provider.abstime = 3000;
  const auto [ended, at_end] = rig.pass(110, 550, 1450);
  const auto* last_sleeps = line(at_end, "sleep");
  ASSERT_NE(last_sleeps, nullptr);
  EXPECT_EQ(last_sleeps->processes, static_cast<std::uint32_t>(kSleeps / 2));
  EXPECT_NEAR(last_sleeps->cores, 0.05, 1e-9);
  const auto* bash = line(at_end, "bash");
  ASSERT_NE(bash, nullptr);
  EXPECT_NEAR(bash->cores, 0.05, 1e-9);
  expect_within_machine(at_end);

  // The disk rate is summed the same way: 500 first readings of 1 MB each are 100 MB/s over the
  // pass, not 500 MB each over their few milliseconds.
  std::vector<ScoredProcess> rows;
  for (auto s : started.samples) {
    if (s.name == "sleep") s.disk_read_delta = 1'000'000;
    rows.push_back(ScoredProcess{s, {}, {}});
  }
  EXPECT_NEAR(AlertSummary::from_rows(rows).disk_io_bytes_per_sec, 100e6, 1.0);

  // The stored minute holds both passes: every line's core-seconds within the machine's, and no
  // peak above what a pass showed.
  CpuMinutes minutes;
  minutes.add(at_start);
  minutes.add(at_end);
  const auto stored = minutes.take();
  ASSERT_EQ(stored.size(), 1U);
  const auto& m = stored.front();
  EXPECT_DOUBLE_EQ(m.covered_secs, 10.0);
  double lines = m.other_core_secs;
  for (const auto& [name, app] : m.apps) {
    EXPECT_LE(app.peak_cores, static_cast<double>(kCores)) << name;
    EXPECT_LE(app.core_secs, m.busy_core_secs) << name;
    lines += app.core_secs;
  }
  EXPECT_LE(lines, m.busy_core_secs + 1e-9);
  EXPECT_GE(m.no_row_core_secs, -1e-9);
  ASSERT_TRUE(m.apps.contains("sleep"));
  EXPECT_NEAR(m.apps.at("sleep").peak_cores, 0.2, 1e-9);
  EXPECT_NEAR(m.apps.at("sleep").core_secs, (0.2 + 0.05) * 5.0, 1e-9);
}

}  // namespace
}  // namespace ondac::daemon::monitor::machine_sums_tests
