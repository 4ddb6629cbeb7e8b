// CPU history, host traffic totals and pairs, session usage and top consumers.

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

// Each storage test writes a few rows with hand-checkable sums through the store, then reads them
// back through one reporting query and compares totals, ordering, cut-offs and peak times. The
// session assembly test skips the database and passes rows straight to the function that groups
// them. Queries that take a current time get this fixed value, so the clamping of old ranges and
// the border between raw and downsampled data do not depend on the clock.
constexpr std::uint64_t kUsageNow = 1'000'000;

class Usage : public test::StoreTest {};

TEST_F(Usage, CpuHistoryMeansTopAppsAndPeaks) {
  std::vector<CpuMinute> minutes;
  // The two minutes start at 999400 and 999460. The range queried below starts at 999430, inside
  // the first one.
  for (std::uint64_t m : {kUsageNow - 600, kUsageNow - 540}) {
    CpuMinute minute{m, 8, 60, 12, 3.0, 1.2, 0.6, {}};
    for (int i = 0; i < 15; ++i) {
      // CPU seconds rise from 0.6 for appa to 2.0 for appo, so with a limit of 12 it is appa, appb
      // and appc that get cut.
      minute.apps["app" + std::string(1, static_cast<char>('a' + i))] = {0.6 + 0.1 * i, 0.5};
    }
    minutes.push_back(minute);
  }
  // Only the second minute gets the higher peak, which ties peak_at to 999460 and not to the first
  // minute seen.
  minutes[1].apps["appo"].peak_cores = 2.0;
  ok(store_->store_cpu_minutes(minutes));

  // A minute that starts 30 s before the range counts whole.
  const auto h = ok(store_->get_cpu_history(kUsageNow - 570, kUsageNow, 12, kUsageNow));
  EXPECT_EQ(h.since, kUsageNow - 570);
  EXPECT_EQ(h.covered_secs, 120.0);
  EXPECT_EQ(h.cores, 8u);
  // Each minute holds 12 busy core-seconds over 60 covered seconds, so the mean is 24 / 120 = 0.2
  // cores.
  EXPECT_DOUBLE_EQ(h.busy_cores, 24.0 / 120);
  EXPECT_EQ(h.peak_busy_cores, 3.0);
  EXPECT_EQ(h.peak_busy_at, kUsageNow - 600);  // the earlier of equal peaks
  ASSERT_EQ(h.apps.size(), 12u);
  EXPECT_EQ(h.apps[0].name, "appo");
  EXPECT_DOUBLE_EQ(h.apps[0].cores, 2 * 2.0 / 120);
  EXPECT_EQ(h.apps[0].peak_cores, 2.0);
  EXPECT_EQ(h.apps[0].peak_at, kUsageNow - 540);
  // The three smallest apps join other_cores before the division.
  EXPECT_DOUBLE_EQ(h.other_cores, (2.4 + 2 * (0.6 + 0.7 + 0.8)) / 120);

  // Raised to a week back; a range without minutes.
  const auto empty = ok(store_->get_cpu_history(0, 1000, 12, kUsageNow));
  // The start becomes 395200, which lies after the requested end of 1000, so nothing can match.
  EXPECT_EQ(empty.since, kUsageNow - 604800);
  EXPECT_EQ(empty.covered_secs, 0);
  EXPECT_EQ(empty.peak_busy_at, std::nullopt);
  EXPECT_TRUE(empty.apps.empty());
}

TEST_F(Usage, HostTrafficTotalsAndPairs) {
  ok(store_->store_host_traffic({{"curl", "10.0.0.1", 100, 0}, {"ssh", "10.0.0.2", 50, 50}}, 3000));
  ok(store_->store_host_traffic({{"curl", "10.0.0.1", 1, 1}, {"curl", "10.0.0.9", 60, 40}}, 3300));
  // The rows stored at 3000 still count for a start of 3100, and those at 3300 count because the
  // end is inclusive. A start of 3600, further down, leaves both out.
  const auto all = ok(store_->get_host_traffic(std::nullopt, 3100, 3300, 100));
  ASSERT_EQ(all.size(), 3u);
  // Both writes for this pair add up: 100 + 1 and 0 + 1. The sum of 102 puts it ahead of the two
  // pairs with 100.
  EXPECT_EQ(all[0], (HostTrafficTotal{"curl", "10.0.0.1", 101, 1}));
  // Equal totals: by process, then address.
  EXPECT_EQ(all[1], (HostTrafficTotal{"curl", "10.0.0.9", 60, 40}));
  EXPECT_EQ(all[2], (HostTrafficTotal{"ssh", "10.0.0.2", 50, 50}));
  EXPECT_EQ(ok(store_->get_host_traffic(std::nullopt, 3100, 3300, 1)).size(), 1u);
  EXPECT_EQ(ok(store_->get_host_traffic("ssh", 0, 9999, 100)).size(), 1u);
  EXPECT_TRUE(ok(store_->get_host_traffic("none", 0, 9999, 100)).empty());
  EXPECT_TRUE(ok(store_->get_host_traffic(std::nullopt, 3600, 9999, 100)).empty());

  auto pairs = ok(store_->host_pairs(0));
  // Sorted here so that the comparison does not depend on the order in which the pairs are
  // returned. The time in each pair is the latest one, hence 3300 for 10.0.0.1.
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.remote_ip < b.remote_ip; });
  EXPECT_EQ(pairs, (std::vector<HostPair>{{"curl", "10.0.0.1", 3300},
                                          {"ssh", "10.0.0.2", 3000},
                                          {"curl", "10.0.0.9", 3300}}));
}

TEST(SessionAssemble, SortsCutsAndFilters) {
  using session_usage::ProcessUsageRow;
  const session_usage::SessionKey agent{"claude", "/a", "Agent", "Terminal"};
  const session_usage::SessionKey plain{"make", "/b", "", "Terminal"};
  const session_usage::SessionKey busy{"cargo", "/c", "", "Terminal"};
  std::vector<ProcessUsageRow> rows;
  // Numbering from 1000 keeps all names the same length, so sorting by name is also sorting by
  // number.
  for (int i = 0; i < 150; ++i) rows.push_back({agent, "p" + std::to_string(1000 + i), 1e9, 0, 0});
  rows.push_back({plain, "cc", 3e9, 2e9, 500});
  rows.push_back({busy, "rustc", 500e9, 0, 0});
  // Only the agent session has an entry; the others must fall back to 0.
  const std::map<session_usage::SessionKey, double> memory{{agent, 123}};

  auto out = session_usage::assemble(rows, memory, 50, false, 10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].session, "cargo");
  // 150 processes of 1e9 ns over 10 s give 15 cores. The list is cut to 100 processes, but the
  // session total must be taken before that cut.
  EXPECT_NEAR(out[1].cores, 15.0, 1e-9);  // all 150 processes
  EXPECT_EQ(out[1].processes.size(), 100u);
  EXPECT_EQ(out[1].processes.front().name, "p1000");  // equal cores: by name
  EXPECT_EQ(out[1].agent, "Agent");
  EXPECT_EQ(out[1].memory_bytes, 123);
  EXPECT_EQ(out[2].agent, std::nullopt);
  // The process row carries 500 bytes, yet the session reports 0: session memory comes from the
  // map, not from summing its processes.
  EXPECT_EQ(out[2].memory_bytes, 0);
  EXPECT_EQ(out[2].processes[0], (sessions::SessionProcess{"cc", 0.3, 500, 0.2}));

  // agent_only filters before the limit.
  const auto agents = session_usage::assemble(rows, memory, 1, true, 10);
  ASSERT_EQ(agents.size(), 1u);
  // cargo uses more CPU and would take the single place if the limit came first, leaving no agent
  // at all.
  EXPECT_EQ(agents[0].session, "claude");
  EXPECT_TRUE(session_usage::assemble(rows, memory, 0, false, 10).empty());
  // Coverage below a second divides by one.
  EXPECT_DOUBLE_EQ(session_usage::assemble(rows, memory, 5, false, 0)[0].cores, 500.0);
}

TEST_F(Usage, SessionUsageFromBothTiers) {
  constexpr std::uint64_t raw_from = tiers::raw_from(kUsageNow);
  const SessionLabel label{"make", "/src", "", "Terminal"};
  // Two ticks on each side of raw_from, so the query has to join both tiers.
  for (std::uint64_t t : {raw_from - 300, raw_from - 270, raw_from, raw_from + 30}) {
    auto a = with_cpu(proc("cc", 1, 10), 2'000'000'000);
    a.process.sample.mem_resident = 100;
    auto b = with_cpu(proc("cc", 2, 10), 1'000'000'000);  // a second cc: summed per tick
    b.process.sample.mem_resident = 300;
    auto t_ = tick_at(t, {a, b, with_cpu(proc("outside", 3, 10), 5)});
    // Labels are keyed by pid and start time. Pid 3 gets none, so its CPU must not show up in any
    // session.
    t_.labels[{1, 1000}] = label;
    t_.labels[{2, 1000}] = label;
    ok(store_->store_tick_at(std::move(t_)));
  }
  ok(store_->downsample(raw_from + 300));

  // No CPU minutes: the range's length is the divisor.
  const auto u = ok(store_->get_session_usage(raw_from - 300, raw_from + 300, 50, kUsageNow, false));
  EXPECT_EQ(u.since, raw_from - 300);
  EXPECT_EQ(u.covered_secs, 0);
  ASSERT_EQ(u.sessions.size(), 1u);
  const auto& s = u.sessions[0];
  EXPECT_EQ(s.session, "make");
  EXPECT_EQ(s.agent, std::nullopt);
  // 4 ticks of 3 s CPU, each tick read once, over 600 s.
  EXPECT_DOUBLE_EQ(s.cores, 12.0 / 600);
  // Each tick sums the two cc processes to 100 + 300 bytes, and the mean over the ticks stays 400.
  // Averaging per process would give 200.
  EXPECT_DOUBLE_EQ(s.memory_bytes, 400);
  ASSERT_EQ(s.processes.size(), 1u);
  EXPECT_DOUBLE_EQ(s.processes[0].memory_bytes, 400);

  // With CPU minutes over the range, their covered seconds divide.
  ok(store_->store_cpu_minutes({CpuMinute{raw_from - 300, 8, 40, 1, 1, 0, 0, {}}}));
  const auto covered = ok(store_->get_session_usage(raw_from - 300, raw_from + 300, 50, kUsageNow, false));
  EXPECT_EQ(covered.covered_secs, 40);
  // The same 12 CPU seconds now give 0.3 cores instead of 0.02.
  EXPECT_DOUBLE_EQ(covered.sessions[0].cores, 12.0 / 40);
}

TEST_F(Usage, TopConsumers) {
  const std::uint64_t t = kUsageNow - 900;  // 999100
  auto a = with_cpu(proc("a", 1, 40), 3'000'000'000);
  a.process.sample.mem_resident = 1000;
  ok(store_->store_tick_at(tick_at(t, {a, with_cpu(proc("b", 2, 20), 0), proc("c", 3, 20)})));
  a = with_cpu(proc("a", 1, 20), 0);
  // The second tick adds memory but no CPU, and its score of 20 brings a to 60 in total.
  a.process.sample.mem_resident = 3000;
  ok(store_->store_tick_at(tick_at(t + 300, {a})));
  const auto top = ok(store_->get_top_consumers_timeseries(t, t + 300, 300, 2, kUsageNow));
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].name, "a");
  // Points carry the start of their 300 s step: 999100 rounds down to 999000, and 999400 to
  // 999300.
  EXPECT_EQ(top[0].points, (std::vector<SeriesPoint>{{999'000, 40}, {999'300, 20}}));
  EXPECT_DOUBLE_EQ(top[0].cores, 3.0 / 300);
  EXPECT_DOUBLE_EQ(top[0].memory_bytes, 2000);  // tick-weighted mean
  // b and c both total 20; the name decides, and the limit of 2 then drops c.
  EXPECT_EQ(top[1].name, "b");  // equal totals: by name
  EXPECT_EQ(top[1].points, (std::vector<SeriesPoint>{{999'000, 20}}));
  EXPECT_TRUE(ok(store_->get_top_consumers_timeseries(0, 1000, 300, 5, kUsageNow)).empty());
}

}  // namespace
}  // namespace ondac::storage
