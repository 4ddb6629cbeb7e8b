/*
 * Checks the path from raw processor counters to the published system state. machine_load turns
 * two sets of counters into loads, SystemTick remembers the previous counters between reads, and
 * deliver_system_state stores a reading in the shared state and broadcasts it. run_system_tick
 * repeats this on a timer. Scripted readers and a virtual clock replace the platform, so loads and
 * times can be compared exactly.
 */
#include "monitor/system_tick.hpp"

#include <gtest/gtest.h>

#include "lib/log.hpp"

#include <deque>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "monitor/system_tick_task.hpp"
#include "spine/config.hpp"
#include "spine/state.hpp"
#include "virtual_clock.hpp"

namespace ondac::daemon::monitor {
namespace {

using namespace std::chrono_literals;
using platform::CpuTicks;
using platform::PlatformError;
using platform::PlatformResult;
using testing::VirtualClock;

CpuTicks ticks(std::uint32_t user, std::uint32_t system, std::uint32_t idle, std::uint32_t nice = 0,
               std::uint32_t cpus = 1) {
  return CpuTicks{user, system, idle, nice, cpus};
}

// A load is the growth of the user, system and nice ticks over the growth of all ticks. In the
// first case 20 + 5 + 5 = 30 busy ticks and 70 idle ones give 0.3. A changed processor count gives
// no result, as the readings cannot be paired; unchanged counters give 0 instead of a division by
// zero.
TEST(MachineLoad, BusyOverTotalPerProcessor) {
  struct Case {
    std::string name;
    std::vector<CpuTicks> before;
    std::vector<CpuTicks> after;
    std::optional<std::vector<double>> loads;
  };
  // In the wrapped case the difference is taken modulo 2^32: from 0xFFFFFFF0 to 0x10 is 32 ticks,
  // and 32 / (32 + 68) = 0.32.
  const Case cases[] = {
      {"30 busy, 70 idle", {ticks(100, 50, 1000, 10)}, {ticks(120, 55, 1070, 15)}, std::vector<double>{0.3}},
      {"no change", {ticks(100, 50, 1000)}, {ticks(100, 50, 1000)}, std::vector<double>{0.0}},
      {"counter wrapped", {ticks(0xFFFFFFF0u, 0, 0)}, {ticks(0x10, 0, 68)}, std::vector<double>{0.32}},
      {"never above one", {ticks(0, 0, 0, 0, 2)}, {ticks(100, 0, 0, 0, 2)}, std::vector<double>{1.0}},
      {"two processors", {ticks(0, 0, 0), ticks(0, 0, 0)}, {ticks(50, 0, 50), ticks(80, 20, 0)},
       std::vector<double>{0.5, 1.0}},
      {"processor count changed", {ticks(0, 0, 0)}, {ticks(1, 0, 1), ticks(1, 0, 1)}, std::nullopt},
      {"no processors", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto load = machine_load(c.before, c.after, 1.5);
    ASSERT_EQ(load.has_value(), c.loads.has_value()) << c.name;
    if (!load) continue;
    ASSERT_EQ(load->core_loads.size(), c.loads->size()) << c.name;
    double sum = 0;
    for (std::size_t i = 0; i < c.loads->size(); ++i) {
      EXPECT_DOUBLE_EQ(load->core_loads[i], (*c.loads)[i]) << c.name;
      sum += (*c.loads)[i];
    }
    EXPECT_DOUBLE_EQ(load->busy_cores, sum) << c.name;
    EXPECT_EQ(load->cores, c.loads->size()) << c.name;
    EXPECT_EQ(load->interval_secs, 1.5);
  }
}

// Providers that answer from scripts, one answer per call.
struct ScriptedReaders {
  // Each call takes the front answer, and front() on an empty deque is undefined, so a script
  // needs an answer for each read that will happen.
  std::deque<PlatformResult<std::vector<CpuTicks>>> tick_answers;
  std::deque<PlatformResult<SystemState>> state_answers;
  std::function<void()> during_read = [] {};

  SystemReaders readers() {
    // Both functions hold this, so the script object must outlive them and stay where it is.
    return {[this] {
              auto r = std::move(tick_answers.front());
              tick_answers.pop_front();
              return r;
            },
            [this] {
              // Runs before the answer is taken off, so a hook that sees one answer left is inside
              // the last scripted read.
              during_read();
              auto r = std::move(state_answers.front());
              state_answers.pop_front();
              return r;
            }};
  }
};

SystemState machine(std::uint64_t total_ram) {
  SystemState s;
  s.total_ram = total_ram;
  return s;
}

const Instant kT0 = VirtualClock::kStart;

TEST(SystemTick, LoadNeedsTwoGoodTickReadingsInARow) {
  ScriptedReaders script;
  SystemState with_cpu = machine(4);
  with_cpu.cpu = cpu::MachineLoad{9, 9, 9, {}};  // whatever the provider put there is replaced
  script.tick_answers = {std::vector{ticks(0, 0, 0)}, std::vector{ticks(30, 0, 70)},
                         Failure(PlatformError::system("refused")), std::vector{ticks(60, 0, 140)},
                         std::vector{ticks(90, 0, 210)}, std::vector{ticks(100, 0, 300)}};
  script.state_answers = {with_cpu, machine(1), machine(2), machine(3),
                          Failure(PlatformError::system("host call failed")), machine(5)};
  const auto readers = script.readers();
  SystemTick tick;

  auto r1 = tick.read(readers, kT0);
  ASSERT_TRUE(r1.ok());
  EXPECT_FALSE(r1->cpu.has_value());  // first reading
  auto r2 = tick.read(readers, kT0 + 2s);
  ASSERT_TRUE(r2.ok());
  ASSERT_TRUE(r2->cpu.has_value());
  EXPECT_DOUBLE_EQ(r2->cpu->core_loads.at(0), 0.3);
  EXPECT_EQ(r2->cpu->interval_secs, 2.0);
  // A failed tick query costs only the load: the machine state is still returned.
  EXPECT_FALSE(tick.read(readers, kT0 + 3s)->cpu.has_value());  // tick query failed
  EXPECT_FALSE(tick.read(readers, kT0 + 4s)->cpu.has_value());  // and the one after
  // The machine state failed, but its ticks still count as the previous reading.
  auto r5 = tick.read(readers, kT0 + 5s);
  ASSERT_FALSE(r5.ok());
  EXPECT_EQ(r5.error().text(), PlatformError::system("host call failed").text());
  auto r6 = tick.read(readers, kT0 + 6s);
  ASSERT_TRUE(r6->cpu.has_value());
  // Counted from the fifth ticks: 10 busy of 100 over 1 s. Had the failed read dropped them, the
  // base would be the fourth, giving 40 of 200 over 2 s.
  EXPECT_DOUBLE_EQ(r6->cpu->core_loads.at(0), 0.1);
  EXPECT_EQ(r6->cpu->interval_secs, 1.0);
}

struct TickHarness {
  asio::io_context ctx;
  VirtualClock clock;
  sync::CancellationToken token;
  sync::BroadcastSender<PushEvent> push{64};
  std::shared_ptr<SharedState> shared = share_state(DaemonState::initial(Config{}, BatteryState{}, {}, kT0));
};

TEST(SystemTickTask, PublishesEachReadingThenBroadcastsIt) {
  TickHarness h;
  auto rx = h.push.subscribe();
  ScriptedReaders script;
  script.tick_answers = {std::vector{ticks(0, 0, 0)}, std::vector{ticks(50, 0, 50)}};
  script.state_answers = {machine(1), machine(2)};
  script.during_read = [&] {
    // Each read lasts 2.5 s of virtual time: the first from 1 s to 3.5 s, the second from 3.5 s to
    // 6 s. The ticks missed meanwhile give one read, not one each.
    h.clock.advance_by(2500ms);  // a slow machine-state query
    // Cancelled in the middle of the last read, whose result is still stored and broadcast, as the
    // 2 in seen shows.
    if (script.state_answers.size() == 1) h.token.cancel();
  };
  const auto before = epoch_secs_now();
  ASSERT_TRUE(testing::run_virtual(
      h.ctx, h.clock, run_system_tick(h.clock, 1, h.shared, script.readers(), h.push, h.token), kT0 + 100s));

  const auto& s = h.shared->state;
  EXPECT_EQ(s.system.total_ram, 2u);
  ASSERT_TRUE(s.system.cpu.has_value());
  EXPECT_DOUBLE_EQ(s.system.cpu->busy_cores, 0.5);
  EXPECT_EQ(s.collector.system_tick_ms, 2500u);
  // Readings at 1 s and, the tick of 2 s having passed during the slow first one, at 3.5 s: the
  // recorded instant is when the reading started.
  EXPECT_EQ(s.collector.last_system_instant, kT0 + 3500ms);
  EXPECT_GE(s.collector.last_system_at, before);

  std::vector<std::uint64_t> seen;
  while (auto r = rx.try_recv()) {
    auto* event = std::get_if<PushEvent>(&*r);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->kind(), PushKind::SystemStateUpdate);
    seen.push_back(std::get<SystemState>(event->payload).total_ram);
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));
}

TEST(SystemTickTask, FailedReadingIsLoggedAndChangesNothing) {
  TickHarness h;
  auto rx = h.push.subscribe();
  {
    // Values other than the defaults, so that a reset would show as well as an overwrite.
    h.shared->state.system = machine(7);
    h.shared->state.collector.system_tick_ms = 4;
    h.shared->state.collector.last_system_instant = kT0;
  }
  const auto before = h.shared->state;
  ::testing::internal::CaptureStderr();
  asio::co_spawn(h.ctx,
                 deliver_system_state(Failure(PlatformError::system("no host statistics")), kT0 + 1s, kT0 + 2s,
                                      *h.shared, h.push),
                 asio::detached);
  h.ctx.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARN ondacd::monitor::system_tick: System state sample failed: "), std::string::npos) << log;
  EXPECT_EQ(h.shared->state.system, before.system);
  EXPECT_EQ(h.shared->state.collector, before.collector);
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(SystemTickTask, ARepeatedFailureIsSaidOnceAndItsEndOnce) {
  TickHarness h;
  log::Capture capture;
  // Kept across the deliveries: it remembers whether a failure has already been reported.
  log::Repeated note;
  auto deliver = [&](platform::PlatformResult<SystemState> reading) {
    asio::co_spawn(h.ctx, deliver_system_state(std::move(reading), kT0, kT0, *h.shared, h.push, &note),
                   asio::detached);
    // An io_context that has run out of work stays stopped, and run() would return at once without
    // restart().
    h.ctx.restart();
    h.ctx.run();
  };
  for (int i = 0; i < 100; ++i) deliver(Failure(PlatformError::system("no host statistics")));
  deliver(machine(3));
  deliver(machine(3));
  deliver(Failure(PlatformError::system("no host statistics")));
  // The first of the 100 failures is logged and the other 99 are not; after the good readings a
  // new failure is logged again. The second good reading adds no line.
  EXPECT_EQ(capture.count("System state sample failed: system error: no host statistics"), 2U);
  EXPECT_EQ(capture.count("System state samples are back"), 1U);
  EXPECT_EQ(h.shared->state.system, machine(3));
}

TEST(SystemTickTask, FollowsTheStatesSystemPeriod) {
  TickHarness h;
  ScriptedReaders script;
  std::vector<double> at;
  // Six answers for four expected reads, so an extra read would show in the times instead of
  // emptying the script.
  for (int i = 0; i < 6; ++i) {
    script.tick_answers.push_back(std::vector{ticks(0, 0, 0)});
    script.state_answers.push_back(machine(1));
  }
  script.during_read = [&] {
    at.push_back(h.clock.secs_since_start());
    // Set during the read at 2 s, the new period already decides the next one: 2 + 5 = 7, then 12.
    if (at.size() == 2) h.shared->state.system_secs = 5;  // as SetSampling would, between readings
    if (at.size() == 4) h.token.cancel();
  };
  ASSERT_TRUE(testing::run_virtual(
      h.ctx, h.clock, run_system_tick(h.clock, 1, h.shared, script.readers(), h.push, h.token), kT0 + 100s));
  EXPECT_EQ(at, (std::vector<double>{1, 2, 7, 12}));
}

}  // namespace
}  // namespace ondac::daemon::monitor
