#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/accumulator.hpp"
#include "monitor/cpu_minutes.hpp"
#include "monitor/host_traffic.hpp"

namespace ondac::daemon::monitor::buffers_tests {
namespace {

ProcessSample run_sample(std::int32_t pid, std::uint64_t cpu) {
  ProcessSample s;
  s.pid = pid;
  s.start_time = 11;
  s.cpu_time_delta = cpu;
  return s;
}

TEST(Accumulator, MergesPassesOfOneRun) {
  Accumulator acc;
  auto a = run_sample(1, 5);
  a.phys_footprint = 100;
  a.name = "before";
  a.interval_secs = 5;
  a.read_span_secs = 4.5;
  a.priority = -3;
  a.running_threads = 4;
  a.thread_count = 9;
  a.mem_resident = 500;
  a.interval_max_phys_footprint = 300;
  a.status.task = MetricStatus::Measured;
  a.status.gpu = MetricStatus::Baseline;
  a.status.network = MetricStatus::Unavailable;
  a.cores = CoreSplit{1, 2};
  auto b = run_sample(1, 7);
  b.phys_footprint = 80;
  b.name = "before";
  b.interval_secs = 6;
  b.read_span_secs = 6.25;
  b.priority = -5;
  b.running_threads = 0;  // the task reading failed in this pass
  b.thread_count = 7;
  b.mem_resident = 200;
  b.interval_max_phys_footprint = 120;
  b.status.task = MetricStatus::Unavailable;
  b.status.gpu = MetricStatus::Unavailable;
  b.status.network = MetricStatus::Baseline;
  b.cores = CoreSplit{10, 20};
  b.disk_read_delta = UINT64_MAX;
  a.disk_read_delta = 3;
  auto other_run = run_sample(1, 1);
  other_run.start_time = 12;
  acc.add({a});
  acc.add({b, other_run});
  auto out = acc.drain();
  ASSERT_EQ(out.size(), 2U);
  const auto& m = out[0].start_time == 11 ? out[0] : out[1];
  EXPECT_EQ(m.cpu_time_delta, 12U);
  EXPECT_EQ(m.disk_read_delta, UINT64_MAX);  // saturates
  // Instant values and statuses are the latest pass's; the interval's peak is the largest.
  EXPECT_EQ(m.phys_footprint, 80U);
  EXPECT_EQ(m.mem_resident, 200U);
  EXPECT_EQ(m.thread_count, 7U);
  EXPECT_EQ(m.running_threads, 0U);
  EXPECT_EQ(m.interval_max_phys_footprint, 300U);
  // The row covers both passes' deltas: the spans add up, never the first pass's alone.
  EXPECT_EQ(m.interval_secs, 11.0);
  EXPECT_EQ(m.read_span_secs, 10.75);
  EXPECT_EQ(m.priority, -5);
  EXPECT_EQ(m.status.task, MetricStatus::Unavailable);  // so the failed pass's zeros are not stored
  EXPECT_EQ(m.status.gpu, MetricStatus::Unavailable);
  EXPECT_EQ(m.status.network, MetricStatus::Baseline);
  EXPECT_EQ(m.cores, (CoreSplit{11, 22}));
  EXPECT_EQ(acc.size(), 0U);
  EXPECT_TRUE(acc.drain().empty());
}

// A run read under another name (it ran another program, or renamed itself) gets a row for each
// name, each with what the passes read under it; a name it goes back to takes up its row again.
// The rows under its earlier names come first, so that the latest is the one its children find.
TEST(Accumulator, ARunReadUnderAnotherNameGetsARowForEachName) {
  auto named = [](std::string name, std::uint64_t cpu, std::uint64_t net) {
    auto s = run_sample(1, cpu);
    s.name = std::move(name);
    s.net_io_delta = net;
    s.read_span_secs = 5;
    return s;
  };
  Accumulator acc;
  auto other = run_sample(2, 4);
  other.name = "other";
  acc.add({named("sh", 5, 0), other});
  ScoredProcess scored;
  scored.sample = named("curl", 7, 2000);
  scored.score.total = 3;
  acc.add(std::vector<ScoredProcess>{scored});
  auto read_curl = named("curl", 1, 100);
  read_curl.command = "/usr/bin/curl";
  // Its last bytes, told after its reading was let go: no path.
  acc.add({read_curl, named("sh", 2, 10), other, named("curl", 0, 0)});
  EXPECT_EQ(acc.size(), 3U);
  std::vector<ProcessSample> out;
  std::vector<bool> scored_flags;
  acc.drain_into(out, scored_flags);
  ASSERT_EQ(out.size(), 3U);
  ASSERT_EQ(scored_flags.size(), 3U);
  EXPECT_EQ(out[1].name, "curl");
  EXPECT_EQ(out[1].command, "/usr/bin/curl");
  EXPECT_EQ(out[1].cpu_time_delta, 8U);
  EXPECT_EQ(out[1].net_io_delta, 2100U);
  EXPECT_DOUBLE_EQ(out[1].read_span_secs, 15.0);
  EXPECT_TRUE(scored_flags[1]);
  EXPECT_EQ(out[0].name, "sh");
  EXPECT_EQ(out[0].cpu_time_delta, 7U);
  EXPECT_EQ(out[0].net_io_delta, 10U);
  EXPECT_DOUBLE_EQ(out[0].read_span_secs, 10.0);
  EXPECT_FALSE(scored_flags[0]);
  EXPECT_EQ(out[2].name, "other");
  EXPECT_EQ(out[2].cpu_time_delta, 8U);
  EXPECT_FALSE(scored_flags[2]);
  EXPECT_EQ(acc.size(), 0U);
  EXPECT_TRUE(acc.drain().empty());
}

cpu::CpuBreakdown observed(std::uint64_t at, double interval, double busy) {
  cpu::CpuBreakdown b;
  b.observed_at = at;
  b.interval_secs = interval;
  b.busy_cores = busy;
  b.cores = 8;
  b.other_cores = 0.5;
  b.apps = {{"Editor", 1.0, 2}};
  return b;
}

TEST(CpuMinutes, SpreadsBreakdownsOverTheMinutesTheyCover) {
  CpuMinutes m;
  m.add(observed(119, 10, 2.0));  // 110 .. 120
  ASSERT_EQ(m.held().size(), 1U);
  EXPECT_DOUBLE_EQ(m.held().at(60).covered_secs, 10);
  EXPECT_DOUBLE_EQ(m.held().at(60).busy_core_secs, 20);
  EXPECT_DOUBLE_EQ(m.held().at(60).apps.at("Editor").core_secs, 10);

  m.add(observed(124, 10, 4.0));  // 115 .. 125
  EXPECT_DOUBLE_EQ(m.held().at(60).covered_secs, 15);
  EXPECT_DOUBLE_EQ(m.held().at(60).peak_busy_cores, 4.0);
  EXPECT_DOUBLE_EQ(m.held().at(120).covered_secs, 5);
  EXPECT_DOUBLE_EQ(m.held().at(120).other_core_secs, 2.5);

  CpuMinutes none;
  none.add(observed(1000, 0, 1.0));
  EXPECT_TRUE(none.held().empty());
  CpuMinutes long_span;
  long_span.add(observed(30 * 86400, 10 * 86400, 1.0));  // at most seven days
  EXPECT_EQ(long_span.held().size(), 7U * 1440 + 1);
  double covered = 0;
  for (const auto& [minute, cm] : long_span.held()) covered += cm.covered_secs;
  EXPECT_DOUBLE_EQ(covered, 604800);
}

TEST(CpuMinutes, FailedWritesComeBackOnceAndAtMostADay) {
  CpuMinutes m;
  m.add(observed(119, 10, 2.0));
  auto first = m.take();
  EXPECT_TRUE(m.held().empty());
  m.put_back(first);  // a failed write
  auto second = m.take();
  m.add(observed(119, 10, 2.0));
  m.put_back(second);  // a second failed write, with a new pass meanwhile
  auto third = m.take();
  ASSERT_EQ(third.size(), 1U);
  EXPECT_DOUBLE_EQ(third[0].covered_secs, 20);  // each pass counted once
  EXPECT_DOUBLE_EQ(third[0].apps.at("Editor").core_secs, 20);

  std::vector<storage::CpuMinute> many;
  for (std::uint64_t i = 0; i < 1500; ++i) {
    storage::CpuMinute minute;
    minute.minute = i * 60;
    minute.cores = 4;
    many.push_back(minute);
  }
  m.put_back(std::move(many));
  EXPECT_EQ(m.held().size(), 1440U);
  EXPECT_EQ(m.held().begin()->first, 60U * 60);  // the oldest went first
}

TEST(HostTraffic, KeepsAtMost256PairsAndSumsTheRestUnderOther) {
  HostTraffic t;
  std::vector<HostEntry> entries;
  for (int i = 0; i < 256; ++i) entries.push_back({"p", "10.0.0." + std::to_string(i), {1, 2}});
  entries.push_back({"p", "10.0.1.1", {0, 0}});  // no bytes: no entry
  t.add(entries);
  EXPECT_EQ(t.size(), 256U);
  t.add({{"p", "10.0.0.1", {5, 5}}, {"q", "192.168.1.1", {7, 0}}, {"r", "::1", {0, 3}}});
  EXPECT_EQ(t.size(), 257U);
  auto rows = t.drain();
  EXPECT_EQ(t.size(), 0U);
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>> by_key;
  for (const auto& r : rows) by_key[{r.process, r.remote_ip}] = {r.bytes_in, r.bytes_out};
  EXPECT_EQ(by_key.at({"p", "10.0.0.1"}), std::make_pair(std::uint64_t{6}, std::uint64_t{7}));
  EXPECT_EQ(by_key.at({"(other)", "0.0.0.0"}), std::make_pair(std::uint64_t{7}, std::uint64_t{3}));
  EXPECT_FALSE(by_key.contains({"q", "192.168.1.1"}));
  EXPECT_TRUE(t.drain().empty());
}

}  // namespace
}  // namespace ondac::daemon::monitor::buffers_tests
