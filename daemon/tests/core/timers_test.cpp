#include "monitor/timers.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "virtual_clock.hpp"

namespace ondac::daemon::monitor {
namespace {

using namespace std::chrono_literals;
using testing::VirtualClock;

Instant at(double secs) {
  return VirtualClock::kStart + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs));
}

// ---- schedule arithmetic ------------------------------------------------------------------------

TEST(TickSchedule, LateTicksAreSkippedOrCaughtUp) {
  struct Case {
    MissedTicks missed;
    double seen_at;  // when the tick due at 10 s is taken
    double next;     // the deadline after taking it
  };
  const Case cases[] = {
      {MissedTicks::Skip, 10, 20},     {MissedTicks::Skip, 13, 20},
      {MissedTicks::Skip, 20, 30},     {MissedTicks::Skip, 47, 50},
      {MissedTicks::CatchUp, 10, 20},  {MissedTicks::CatchUp, 47, 20},
  };
  for (const auto& c : cases) {
    TickSchedule t(at(10), 10s, c.missed);
    ASSERT_TRUE(t.due(at(c.seen_at)));
    t.take(at(c.seen_at));
    EXPECT_EQ(t.deadline(), at(c.next)) << "seen at " << c.seen_at;
  }
}

TEST(TickSchedule, FirstTickIsConsumedAtCreation) {
  const auto t = TickSchedule::created_at(at(0), 30s, MissedTicks::Skip);
  EXPECT_FALSE(t.due(at(29.999)));
  EXPECT_TRUE(t.due(at(30)));
  TickSchedule early(at(10), 10s, MissedTicks::Skip);
  early.take(at(5));  // nothing due: nothing taken
  EXPECT_EQ(early.deadline(), at(10));
}

TEST(TickSchedule, CatchUpFiresOncePerMissedPoint) {
  TickSchedule t(at(3600), 3600s, MissedTicks::CatchUp);
  int fired = 0;
  while (t.due(at(3 * 3600 + 5))) {
    t.take(at(3 * 3600 + 5));
    ++fired;
  }
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(t.deadline(), at(4 * 3600));
}

TEST(EffectiveProcessPeriod, FastWhileWatchedOrInvestigated) {
  struct Case {
    std::size_t subscribers;
    std::optional<double> investigated_at;
    double now;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, std::nullopt, 100, 5},  {1, std::nullopt, 100, 1}, {3, 10, 500, 1},
      {0, 100, 100, 1},           {0, 100, 159.9, 1},       {0, 100, 160, 5},
      {0, 200, 100, 1},  // a stamp ahead of the clock counts as now
  };
  for (const auto& c : cases) {
    std::optional<Instant> stamp;
    if (c.investigated_at) stamp = at(*c.investigated_at);
    EXPECT_EQ(effective_process_secs(5, stamp, c.subscribers, at(c.now)), c.expected)
        << c.subscribers << " subscribers, now " << c.now;
  }
}

TEST(ChooseBranch, StartsAtTheGivenBranchAndWrapsAround) {
  const std::array<bool, kBranchCount> ready{true, false, true, false, false, true};
  EXPECT_EQ(choose_branch(ready, 0), Branch::Cancellation);
  EXPECT_EQ(choose_branch(ready, 1), Branch::Store);
  EXPECT_EQ(choose_branch(ready, 3), Branch::Cleanup);
  EXPECT_EQ(choose_branch(ready, 5), Branch::Cleanup);
  EXPECT_EQ(choose_branch({}, 2), std::nullopt);
}

// ---- the process loop on a virtual clock --------------------------------------------------------

struct Run {
  Branch branch;
  double secs;
};

// The loop with recording work. `hook` runs inside each piece of work (after it is recorded) and
// may move time, cancel the token or change what the next turns see.
struct LoopHarness {
  asio::io_context ctx;
  VirtualClock clock;
  sync::CancellationToken token;
  std::vector<Run> runs;
  std::uint64_t wanted_process_secs = 5;
  bool scan_on = false;
  LoopFlow maintenance_flow = LoopFlow::Continue;
  std::function<asio::awaitable<void>(Branch)> hook = [](Branch) -> asio::awaitable<void> { co_return; };
  std::deque<std::size_t> starts;  // scripted branch starts; 0 (cancellation first) when empty

  asio::awaitable<void> record(Branch b) {
    runs.push_back({b, clock.secs_since_start()});
    co_await hook(b);
  }

  ProcessLoopWork work() {
    ProcessLoopWork w;
    w.process = [this]() { return record(Branch::Process); };
    w.store = [this]() { return record(Branch::Store); };
    w.maintenance = [this]() -> asio::awaitable<LoopFlow> {
      co_await record(Branch::Maintenance);
      co_return maintenance_flow;
    };
    w.scan = [this]() { return record(Branch::Scan); };
    w.cleanup = [this]() { return record(Branch::Cleanup); };
    w.scan_enabled = [this] { return scan_on; };
    w.process_period_secs = [this]() -> asio::awaitable<std::uint64_t> { co_return wanted_process_secs; };
    return w;
  }

  BranchPicker picker() {
    return [this](std::size_t n) {
      if (starts.empty()) return std::size_t{0};
      const std::size_t s = starts.front() % n;
      starts.pop_front();
      return s;
    };
  }

  bool run(std::uint64_t process_secs, double limit_secs) {
    return testing::run_virtual(ctx, clock, run_process_loop(clock, token, process_secs, work(), picker()),
                                at(limit_secs));
  }

  std::vector<double> times_of(Branch b) const {
    std::vector<double> out;
    for (const auto& r : runs) {
      if (r.branch == b) out.push_back(r.secs);
    }
    return out;
  }
};

TEST(ProcessLoop, EveryTimerFirstFiresOnePeriodAfterStart) {
  LoopHarness h;
  h.hook = [&](Branch b) -> asio::awaitable<void> {
    if (b == Branch::Cleanup) h.token.cancel();
    co_return;
  };
  ASSERT_TRUE(h.run(5, 4000));

  const auto process = h.times_of(Branch::Process);
  ASSERT_FALSE(process.empty());
  EXPECT_EQ(process.front(), 5);
  EXPECT_EQ(process.size(), 720u);  // 5, 10, ..., 3600
  EXPECT_EQ(h.times_of(Branch::Store).front(), 30);
  EXPECT_EQ(h.times_of(Branch::Store).size(), 120u);
  EXPECT_EQ(h.times_of(Branch::Maintenance), (std::vector<double>{300, 600, 900, 1200, 1500, 1800, 2100,
                                                                   2400, 2700, 3000, 3300, 3600}));
  EXPECT_EQ(h.times_of(Branch::Cleanup), std::vector<double>{3600});
  // No subscriber, so no network scan at all.
  EXPECT_TRUE(h.times_of(Branch::Scan).empty());
}

TEST(ProcessLoop, LateTicksAreSkippedButTheCleanupCatchesUp) {
  LoopHarness h;
  bool stalled = false;
  h.hook = [&](Branch b) -> asio::awaitable<void> {
    if (b == Branch::Process && !stalled) {
      stalled = true;
      h.clock.advance_by(3h);  // the first pass (at 5 s) blocks the loop until 10805 s
    }
    if (b == Branch::Cleanup && h.clock.secs_since_start() >= 14400) h.token.cancel();
    co_return;
  };
  ASSERT_TRUE(h.run(5, 20000));

  const auto process = h.times_of(Branch::Process);
  ASSERT_GE(process.size(), 3u);
  EXPECT_EQ(process[0], 5);
  EXPECT_EQ(process[1], 10805);  // once for all the missed points...
  EXPECT_EQ(process[2], 10810);  // ...then back on the schedule
  const auto store = h.times_of(Branch::Store);
  ASSERT_GE(store.size(), 2u);
  EXPECT_EQ(store[0], 10805);
  EXPECT_EQ(store[1], 10830);
  EXPECT_EQ(h.times_of(Branch::Maintenance).front(), 10805);
  EXPECT_EQ(h.times_of(Branch::Cleanup), (std::vector<double>{10805, 10805, 10805, 14400}));
}

TEST(ProcessLoop, DueBranchesStartAtARandomBranchAndLosersKeepTheirTicks) {
  LoopHarness h;
  // At 30 s the process pass (period 30) and the store tick are both due. The first turn starts
  // at the store; the process tick it passed over must still run, in the next turn.
  h.starts = {2, 1};
  h.wanted_process_secs = 30;
  h.hook = [&](Branch b) -> asio::awaitable<void> {
    // Cancel while the process pass is still due: the next turn starts at the process branch
    // (start 1), so the pass wins over the cancellation, which is seen one turn later.
    if (b == Branch::Store) h.token.cancel();
    co_return;
  };
  ASSERT_TRUE(h.run(30, 100));
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[0].branch, Branch::Store);
  EXPECT_EQ(h.runs[1].branch, Branch::Process);
  EXPECT_EQ(h.runs[1].secs, 30);
}

TEST(ProcessLoop, CancellationNeverInterruptsTheWorkThatRuns) {
  LoopHarness h;
  std::optional<double> finished_at;
  h.hook = [&](Branch b) -> asio::awaitable<void> {
    if (b != Branch::Store) co_return;
    h.token.cancel();
    // The store write goes on waiting (on the store's thread, say) after the cancellation, and
    // waits again: a race with the token would cut the first wait short or fail the second.
    co_await h.clock.sleep_until(h.clock.now() + 20s);
    co_await h.clock.sleep_until(h.clock.now() + 5s);
    finished_at = h.clock.secs_since_start();
  };
  ASSERT_TRUE(h.run(5, 1000));
  EXPECT_EQ(finished_at, 55);
  // Nothing ran after the store tick: the loop ended at the next turn.
  EXPECT_EQ(h.runs.back().branch, Branch::Store);
  EXPECT_EQ(h.runs.back().secs, 30);
}

TEST(ProcessLoop, ProcessPeriodFollowsWhatThePassAsksFor) {
  LoopHarness h;
  int passes = 0;
  h.hook = [&](Branch b) -> asio::awaitable<void> {
    if (b != Branch::Process) co_return;
    ++passes;
    // A client subscribes after the second pass and leaves after the fifth.
    if (passes == 2) h.wanted_process_secs = 1;
    if (passes == 5) h.wanted_process_secs = 5;
    if (passes == 7) h.token.cancel();
    co_return;
  };
  ::testing::internal::CaptureStderr();
  const bool ended = h.run(5, 1000);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(h.times_of(Branch::Process), (std::vector<double>{5, 10, 11, 12, 13, 18, 23}));
  EXPECT_NE(log.find("Sampling every 1 s"), std::string::npos) << log;
  EXPECT_NE(log.find("Sampling every 5 s"), std::string::npos) << log;
  // Two changes, two lines: passes at an unchanged period log nothing.
  std::size_t lines = 0;
  for (std::size_t p = log.find("Sampling every"); p != std::string::npos; p = log.find("Sampling every", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

TEST(ProcessLoop, ScanRunsOnlyWhileEnabledAndCatchesAPassedPointWhenReenabled) {
  LoopHarness h;
  h.hook = [&](Branch b) -> asio::awaitable<void> {
    if (b == Branch::Process && h.clock.secs_since_start() == 25) h.scan_on = true;
    if (b == Branch::Scan && h.clock.secs_since_start() >= 40) h.token.cancel();
    co_return;
  };
  ASSERT_TRUE(h.run(5, 1000));
  // Disabled until the pass at 25 s; the point at 20 s had passed, so the scan runs in the next
  // turn, then on its schedule.
  EXPECT_EQ(h.times_of(Branch::Scan), (std::vector<double>{25, 30, 40}));
}

TEST(ProcessLoop, MaintenanceThatStopsEndsTheLoop) {
  LoopHarness h;
  h.maintenance_flow = LoopFlow::Stop;
  ASSERT_TRUE(h.run(5, 1000));
  EXPECT_EQ(h.runs.back().branch, Branch::Maintenance);
  EXPECT_EQ(h.runs.back().secs, 300);
  EXPECT_FALSE(h.token.is_cancelled());  // the step itself cancels; the loop only ends
}

// ---- the system tick's timer --------------------------------------------------------------------

struct SystemHarness {
  asio::io_context ctx;
  VirtualClock clock;
  sync::CancellationToken token;
  std::vector<double> ticks;
  std::uint64_t wanted_secs = 1;
  std::function<void()> hook = [] {};

  asio::awaitable<void> task(std::uint64_t secs) {
    return run_system_timer(
        clock, token, secs,
        [this]() -> asio::awaitable<void> {
          ticks.push_back(clock.secs_since_start());
          hook();
          co_return;
        },
        [this]() -> asio::awaitable<std::uint64_t> { co_return wanted_secs; });
  }
};

TEST(SystemTimer, PeriodChangeTakesEffectAfterTheNextTickAndIsLoggedOnce) {
  SystemHarness h;
  h.hook = [&] {
    if (h.ticks.size() == 3) h.wanted_secs = 5;
    if (h.ticks.size() == 6) h.token.cancel();
  };
  ::testing::internal::CaptureStderr();
  const bool ended = testing::run_virtual(h.ctx, h.clock, h.task(1), at(100));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(h.ticks, (std::vector<double>{1, 2, 3, 8, 13, 18}));
  const auto first = log.find("System state every 5 s");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("System state every", first + 1), std::string::npos) << log;
}

TEST(SystemTimer, SlowReadingSkipsMissedTicksAndCancellationIsLookedAtFirst) {
  SystemHarness h;
  h.hook = [&] {
    if (h.ticks.size() == 1) h.clock.advance_by(2500ms);
    if (h.ticks.size() == 4) {
      h.token.cancel();
      h.clock.advance_by(5s);  // the next tick is due already, but the token wins
    }
  };
  ASSERT_TRUE(testing::run_virtual(h.ctx, h.clock, h.task(1), at(100)));
  EXPECT_EQ(h.ticks, (std::vector<double>{1, 3.5, 4, 5}));
}

TEST(MonitorTimers, ProcessLoopAndSystemTickShareOneTaskAndStopTogether) {
  LoopHarness loop;
  std::vector<double> system_ticks;
  auto system_task = run_system_timer(
      loop.clock, loop.token, 1,
      [&]() -> asio::awaitable<void> {
        system_ticks.push_back(loop.clock.secs_since_start());
        if (system_ticks.size() == 12) loop.token.cancel();
        co_return;
      },
      []() -> asio::awaitable<std::uint64_t> { co_return 1; });
  using namespace asio::experimental::awaitable_operators;
  auto both = [&]() -> asio::awaitable<void> {
    co_await (run_process_loop(loop.clock, loop.token, 5, loop.work(), loop.picker()) && std::move(system_task));
  };
  ASSERT_TRUE(testing::run_virtual(loop.ctx, loop.clock, both(), at(100)));
  EXPECT_EQ(system_ticks.size(), 12u);
  EXPECT_EQ(system_ticks.back(), 12);
  EXPECT_EQ(loop.times_of(Branch::Process), (std::vector<double>{5, 10}));
}

}  // namespace
}  // namespace ondac::daemon::monitor
