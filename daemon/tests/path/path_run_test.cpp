// One path run over a scripted prober: the events it sends, when the trace ends, which pings carry
// a time, how a failure or a stop ends it, and that a slow reader loses nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "fake_prober.hpp"
#include "path/run.hpp"

namespace ondac::daemon::path::test {
namespace {

using diagnose::DiagnoseEvent;

const Ipv4Addr kTarget{{10, 200, 2, 2}};
const Ipv4Addr kRouter1{{10, 200, 1, 1}};
const Ipv4Addr kRouter2{{10, 0, 0, 1}};

// A zero interval keeps the pings from waiting on a timer. The timeout has no effect here because
// the fake prober ignores it and answers at once.
ProbePlan run_plan(bool trace = true, std::uint16_t pings = 3) {
  ProbePlan plan;
  plan.interval = std::chrono::milliseconds(0);
  plan.timeout = std::chrono::milliseconds(1);
  plan.pings = pings;
  plan.trace = trace;
  return plan;
}

// A lookup that must never be asked.
NameLookup run_no_lookup() {
  NameLookup names;
  // ADD_FAILURE marks the test as failed but does not stop it, so a failure is returned as well to
  // let the run end.
  names.lookup = [](const std::string& host) -> Result<std::optional<Ipv4Addr>, std::string> {
    ADD_FAILURE() << "looked up " << host;
    return Failure{std::string("unexpected")};
  };
  return names;
}

// The events of one run in the order they arrived.
struct Ran {
  std::vector<DiagnoseEvent> events;
  // Needs a run that ended: with no events back() is undefined, and with another event last
  // std::get throws.
  const diagnose::DoneEvent& done() const { return std::get<diagnose::DoneEvent>(events.back()); }
  template <class E>
  std::vector<E> all() const {
    // Copies the events of one type, keeping their order.
    std::vector<E> out;
    for (const auto& e : events) {
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
};

// The run, the prober, the identifiers and the channel are tied together through the members.
// inputs() reads the members as they are when called, so a test that replaces prober_ or channel_
// does so before it.
class PathRunTest : public ::testing::Test {
 protected:
  RunInputs inputs(std::string target = "10.200.2.2", ProbePlan plan = run_plan()) {
    RunInputs in(sender_);
    in.prober = prober_;
    in.target = std::move(target);
    in.run = 7;
    in.token = token_;
    in.plan = plan;
    in.names = run_no_lookup();
    // Shared with the run, so a test can hold an identifier beforehand or count the held ones
    // afterwards.
    in.ids = ids_;
    // Together with run 7 this gives the echo identifier 0x1230 ^ 7 = 0x1237.
    in.pid = 0x1230;
    return in;
  }

  // Runs to the end, reading every event.
  Ran run_all(RunInputs in) {
    // The run and its reader share this single-threaded loop, so the reader gets its turn when the
    // run waits.
    asio::io_context io;
    asio::co_spawn(io, run(std::move(in)), asio::detached);
    Ran ran;
    auto reader1 = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto e = co_await receiver_.recv();
        if (!e) break;
        // Read before the event is moved out on the next line.
        const bool last = std::holds_alternative<diagnose::DoneEvent>(*e);
        ran.events.push_back(std::move(*e));
        // The done event ends the reading. The fixture keeps a sender of its own, so the reader
        // does not count on the channel closing.
        if (last) break;
      }
    };  // named: the coroutine reads its captures through it
    asio::co_spawn(io, reader1(), asio::detached);
    // Returns as soon as the loop has no work left. The 30 seconds bound a run that hangs, which
    // then shows up as missing events.
    io.run_for(std::chrono::seconds(30));
    return ran;
  }

  std::shared_ptr<FakeProber> prober_ = std::make_shared<FakeProber>();
  std::shared_ptr<EchoIds> ids_ = std::make_shared<EchoIds>();
  sync::CancellationToken token_;
  // A run with more than 64 events has to wait for a reader, which the full-channel test relies
  // on.
  std::pair<EventSender, sync::ChannelReceiver<DiagnoseEvent>> channel_ = sync::bounded_channel<DiagnoseEvent>(64);
  // References into channel_, so they must be declared after it. Assigning a new pair to channel_
  // replaces both ends in place, and these then name the new ones.
  EventSender& sender_ = channel_.first;
  sync::ChannelReceiver<DiagnoseEvent>& receiver_ = channel_.second;
};

TEST_F(PathRunTest, TargetReachedAtTheThirdHopGivesNineHopsThenThePings) {
  prober_->route_table = std::vector<diagnose::Route>{{"eth0", Ipv4Addr{}, kRouter1, false, 0},
                                                      {"lo", Ipv4Addr{{127, 0, 0, 0}}, std::nullopt, false, 8}};
  // Type 11 is ICMP time exceeded, sent by a router on the way, and type 0 is an echo reply. Pings
  // carry ttl 64 and so take the last branch too, which gives them the 4.25 ms.
  prober_->on_echo = [](const EchoCall& c) -> FakeProber::R<std::optional<diagnose::EchoReply>> {
    if (c.ttl == 1) return std::optional{reply_from(kRouter1, 11)};
    if (c.ttl == 2) return std::optional{reply_from(kRouter2, 11)};
    return std::optional{reply_from(kTarget, 0, 4.25)};
  };
  const Ran ran = run_all(inputs());
  ASSERT_FALSE(ran.events.empty());
  const auto& resolved = std::get<diagnose::ResolvedEvent>(ran.events.front());
  EXPECT_EQ(resolved, (diagnose::ResolvedEvent{7, "10.200.2.2", kTarget, "eth0"}));
  const auto hops = ran.all<diagnose::HopEvent>();
  // Three hops with three probes each. Index 4, for example, is the second probe of hop 2: 4 / 3 +
  // 1 = 2 and 4 % 3 = 1.
  ASSERT_EQ(hops.size(), 9u);
  for (std::size_t i = 0; i < hops.size(); ++i) {
    EXPECT_EQ(hops[i].ttl, i / 3 + 1);
    EXPECT_EQ(hops[i].probe, i % 3);
    EXPECT_EQ(hops[i].run, 7u);
  }
  const auto pings = ran.all<diagnose::PingEvent>();
  ASSERT_EQ(pings.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(pings[i], (diagnose::PingEvent{7, i, 4.25}));
  EXPECT_EQ(ran.done(), (diagnose::DoneEvent{7, "finished", std::nullopt}));
  // One sequence for hops and pings, the first echo carrying 1; pings go out with ttl 64.
  ASSERT_EQ(prober_->echoes.size(), 12u);
  // Nine probes and three pings use 1 to 12 without a gap; a restart of the count at the first
  // ping would break this.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(prober_->echoes[i].sequence, i + 1);
  EXPECT_EQ(prober_->echoes.back().ttl, 64);
  EXPECT_EQ(prober_->echoes.front().identifier, (0x1230 ^ 7) & 0xffff);
  EXPECT_EQ(ids_->held(), 0u);  // freed at the run's end
}

TEST_F(PathRunTest, WhenTheTraceEnds) {
  // hops counts hop events, which is three for each time-to-live tried.
  struct Case {
    const char* what;
    std::function<std::optional<diagnose::EchoReply>(const EchoCall&)> answer;
    std::size_t hops;
  };
  const Ipv4Addr loopback_router{{127, 0, 0, 9}};
  // The trace gives up after three silent hops in a row. In the second case hop 1 is silent, hop 2
  // answers once and hops 3 to 5 are silent: 5 * 3 = 15. Without the reset it would stop after hop
  // 4, with 12. A type 3 reply (unreachable) ends the trace, but the remaining probes of that hop
  // are still sent, hence 3 and not 1. From 127.x it counts as an answer, so hops 3 to 5 have to
  // be silent first.
  const std::vector<Case> cases = {
      {"three silent hops", [](const EchoCall&) { return std::optional<diagnose::EchoReply>{}; }, 9},
      {"a hop with one answer of three resets the silent count",
       [](const EchoCall& c) -> std::optional<diagnose::EchoReply> {
         // Sequences start at 1 and go up by one for each probe, so hop 2 has 4, 5 and 6, and its
         // third probe alone is answered.
         if (c.ttl == 2 && c.sequence % 3 == 0) return reply_from(kRouter1, 11);
         return std::nullopt;
       },
       15},
      {"unreachable from a router reaches the end at once",
       [](const EchoCall&) { return std::optional{reply_from(kRouter1, 3)}; }, 3},
      {"unreachable from 127.x does not",
       [&](const EchoCall& c) -> std::optional<diagnose::EchoReply> {
         if (c.ttl <= 2) return reply_from(loopback_router, 3);
         return std::nullopt;
       },
       15},
      {"thirty hops at most", [](const EchoCall&) { return std::optional{reply_from(kRouter1, 11)}; }, 90},
  };
  for (const auto& c : cases) {
    prober_ = std::make_shared<FakeProber>();
    // Captures the case by reference, which holds because the prober is replaced on the next turn
    // of the loop.
    prober_->on_echo = [&](const EchoCall& call) -> FakeProber::R<std::optional<diagnose::EchoReply>> {
      // The trace stops at ttl 30, so 64 can only be the ping. It stays silent to keep it out of
      // the case's answers.
      if (call.ttl == 64) return std::optional<diagnose::EchoReply>{};
      return c.answer(call);
    };
    channel_ = sync::bounded_channel<DiagnoseEvent>(64);
    const Ran ran = run_all(inputs("10.200.2.2", run_plan(true, 1)));
    EXPECT_EQ(ran.all<diagnose::HopEvent>().size(), c.hops) << c.what;
    EXPECT_EQ(ran.done().reason, "finished") << c.what;
  }
}

TEST_F(PathRunTest, OnlyAnEchoReplyFromTheTargetTimesAPing) {
  // With the trace off the first ping carries sequence 1, so sequences 1 to 4 are pings 0 to 3.
  prober_->on_echo = [](const EchoCall& c) -> FakeProber::R<std::optional<diagnose::EchoReply>> {
    switch (c.sequence) {
      case 1: return std::optional{reply_from(kTarget, 0, 2.0)};
      case 2: return std::optional{reply_from(kTarget, 11)};   // time exceeded
      case 3: return std::optional{reply_from(kRouter1, 0)};   // another source
      default: return std::optional<diagnose::EchoReply>{};     // silence
    }
  };
  const Ran ran = run_all(inputs("10.200.2.2", run_plan(false, 4)));
  const auto pings = ran.all<diagnose::PingEvent>();
  ASSERT_EQ(pings.size(), 4u);
  EXPECT_EQ(pings[0].rtt_ms, 2.0);
  // A ping without a valid answer still sends its event, just without a time.
  EXPECT_FALSE(pings[1].rtt_ms);
  EXPECT_FALSE(pings[2].rtt_ms);
  EXPECT_FALSE(pings[3].rtt_ms);
  // Trace off: resolved, the pings, done.
  EXPECT_EQ(ran.events.size(), 6u);
  EXPECT_TRUE(ran.all<diagnose::HopEvent>().empty());
}

TEST_F(PathRunTest, FailuresEndTheRunWithTheirText) {
  // An echo the platform refuses.
  prober_->on_echo = [](const EchoCall&) -> FakeProber::R<std::optional<diagnose::EchoReply>> {
    return Failure{FakeProber::PlatformError::system("socket: Permission denied (os error 13)")};
  };
  // Unreadable routes are not fatal: the run goes on to its first echo, and it is the echo's
  // failure that ends it.
  prober_->route_table = Failure{FakeProber::PlatformError::system("no table")};
  Ran ran = run_all(inputs());
  // The resolved event and the done event; the first failing echo sends no hop event.
  ASSERT_EQ(ran.events.size(), 2u);
  EXPECT_FALSE(std::get<diagnose::ResolvedEvent>(ran.events[0]).interface);  // unreadable routes: no interface
  EXPECT_EQ(ran.done().reason, "failed");
  EXPECT_EQ(ran.done().error, "probe failed: system error: socket: Permission denied (os error 13)");

  // Names: a failed lookup, a name with only IPv6 addresses, a worker that throws.
  struct Case {
    HostLookup lookup;
    std::string error;
  };
  // A lookup can end badly in three ways, each with its own text: an error, which is quoted after
  // the host; success without an address, which means no IPv4; and an exception, which must be
  // caught and reported instead of leaving the loop.
  const std::vector<Case> cases = {
      {[](const std::string&) -> Result<std::optional<Ipv4Addr>, std::string> {
         return Failure{std::string("Name or service not known")};
       },
       "cannot resolve no.such.test: Name or service not known"},
      {[](const std::string&) -> Result<std::optional<Ipv4Addr>, std::string> { return std::optional<Ipv4Addr>{}; },
       "no.such.test has no IPv4 address"},
      {[](const std::string&) -> Result<std::optional<Ipv4Addr>, std::string> { throw std::runtime_error("boom"); },
       "probe task failed: boom"},
  };
  for (const auto& c : cases) {
    channel_ = sync::bounded_channel<DiagnoseEvent>(64);
    auto in = inputs("no.such.test");
    // Replaces the lookup that inputs() sets, which would fail the test when asked.
    in.names.lookup = c.lookup;
    ran = run_all(std::move(in));
    ASSERT_EQ(ran.events.size(), 1u) << c.error;  // no resolved event
    EXPECT_EQ(ran.done(), (diagnose::DoneEvent{7, "failed", c.error}));
  }
}

TEST_F(PathRunTest, ALookupWithoutAnswerIsCappedByItsLimit) {
  std::promise<void> release;
  // A shared future can be copied, which std::function asks of the lambda that captures it.
  auto released = release.get_future().share();
  auto in = inputs("slow.test");
  in.names.limit = std::chrono::milliseconds(20);
  in.names.lookup = [released](const std::string&) -> Result<std::optional<Ipv4Addr>, std::string> {
    released.wait();
    return std::optional{kTarget};
  };
  std::vector<std::thread> workers;
  // A real thread for each job, so the blocked lookup does not hold up the loop that has to notice
  // the 20 ms limit.
  in.pool = [&workers](std::function<void()> job) { workers.emplace_back(std::move(job)); };
  asio::io_context io;
  asio::co_spawn(io, run(std::move(in)), asio::detached);
  std::optional<diagnose::DoneEvent> done;
  auto reader2 = [&]() -> asio::awaitable<void> {
    auto e = co_await receiver_.recv();
    // The first event must already be the done event, since nothing was resolved; std::get throws
    // on another type.
    if (e) done = std::get<diagnose::DoneEvent>(*e);
    release.set_value();  // the lookup answers late; the loop waits for it before it ends
  };  // named: the coroutine reads its captures through it
  asio::co_spawn(io, reader2(), asio::detached);
  // No time limit here: the loop ends because the reader releases the lookup after it has the done
  // event. That order also shows that the run did not wait for the lookup.
  io.run();
  // A std::thread destroyed while joinable terminates the program.
  for (auto& w : workers) w.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, "cannot resolve slow.test: no answer within 20 ms");
}

TEST_F(PathRunTest, AStopDuringTheSleepBetweenPingsEndsTheRunAtOnce) {
  auto plan = run_plan(false, 60);
  // With an hour between pings, the run can end within the 30 seconds below only if the stop cuts
  // the sleep short.
  plan.interval = std::chrono::hours(1);
  prober_->on_echo = [](const EchoCall&) { return FakeProber::R<std::optional<diagnose::EchoReply>>(std::optional{reply_from(kTarget, 0)}); };
  asio::io_context io;
  asio::co_spawn(io, run(inputs("10.200.2.2", plan)), asio::detached);
  std::vector<DiagnoseEvent> got;
  auto reader3 = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto e = co_await receiver_.recv();
      if (!e) break;
      // Cancelled on the first ping, when 59 more are still to come.
      if (std::holds_alternative<diagnose::PingEvent>(*e)) token_.cancel();
      const bool last = std::holds_alternative<diagnose::DoneEvent>(*e);
      got.push_back(std::move(*e));
      if (last) break;
    }
  };  // named: the coroutine reads its captures through it
  asio::co_spawn(io, reader3(), asio::detached);
  io.run_for(std::chrono::seconds(30));
  ASSERT_EQ(got.size(), 3u);  // resolved, one ping, done
  EXPECT_EQ(std::get<diagnose::DoneEvent>(got.back()), (diagnose::DoneEvent{7, "stopped", std::nullopt}));
}

TEST_F(PathRunTest, AFullChannelLosesNothingAndAClosedOneEndsTheRun) {
  prober_->on_echo = [](const EchoCall& c) {
    // Routers answer each trace probe with type 11, so the trace goes the full thirty hops, and
    // the pings at ttl 64 get a proper reply.
    return FakeProber::R<std::optional<diagnose::EchoReply>>(std::optional{reply_from(c.ttl == 64 ? kTarget : kRouter1, c.ttl == 64 ? 0 : 11)});
  };
  asio::io_context io;
  asio::co_spawn(io, run(inputs("10.200.2.2", run_plan(true, 60))), asio::detached);
  // No reader has been started yet, and poll() runs what is ready without waiting.
  io.poll();  // the run fills the channel and waits for room
  std::vector<DiagnoseEvent> got;
  while (auto e = receiver_.try_recv()) got.push_back(std::move(*e));
  // The channel's capacity: the resolved event and the first 63 of the 90 hop events.
  EXPECT_EQ(got.size(), 64u);
  auto reader4 = [&]() -> asio::awaitable<void> {
    while (auto e = co_await receiver_.recv()) {
      const bool last = std::holds_alternative<diagnose::DoneEvent>(*e);
      got.push_back(std::move(*e));
      if (last) break;
    }
  };  // named: the coroutine reads its captures through it
  asio::co_spawn(io, reader4(), asio::detached);
  io.run_for(std::chrono::seconds(30));
  // Resolved, hops, pings and done: 152 events, counting the 64 drained before the reader started.
  ASSERT_EQ(got.size(), 1u + 90u + 60u + 1u);
  // Ping numbers must run from 0 to 59 in order, which shows a lost or swapped event that the
  // total might hide.
  std::uint16_t next_ping = 0;
  for (const auto& e : got) {
    if (const auto* p = std::get_if<diagnose::PingEvent>(&e)) {
      EXPECT_EQ(p->seq, next_ping++);
    }
  }
  EXPECT_EQ(std::get<diagnose::DoneEvent>(got.back()).reason, "finished");

  // The receiving side gone: the run ends at its next send and its done event is dropped.
  auto [tx, rx] = sync::bounded_channel<DiagnoseEvent>(64);
  auto in = inputs("10.200.2.2", run_plan(true, 60));
  // Replaces the fixture's sender, whose channel still has a receiver.
  in.events = tx;
  {
    // Moving the receiver into a local of this block destroys it at the closing brace, while tx
    // stays alive.
    auto gone = std::move(rx);
  }
  // The prober still holds the echoes of the first run, so the test checks that the count does not
  // grow.
  const std::size_t before = prober_->echoes.size();
  asio::io_context io2;
  asio::co_spawn(io2, run(std::move(in)), asio::detached);
  io2.run_for(std::chrono::seconds(30));
  EXPECT_EQ(prober_->echoes.size(), before);  // ended at the resolved event
}

TEST_F(PathRunTest, RunsWithTheSameNumberGetTheirOwnIdentifiers) {
  const std::uint16_t designed = (0x1230 ^ 7) & 0xffff;
  // The identifier stays taken as long as this handle lives, so the run finds 0x1237 in use.
  auto held = EchoIds::take(ids_, designed);  // another run holds it
  ASSERT_TRUE(held);
  const Ran ran = run_all(inputs("10.200.2.2", run_plan(false, 1)));
  ASSERT_EQ(prober_->echoes.size(), 1u);
  // The next number up, 0x1238, is taken instead.
  EXPECT_EQ(prober_->echoes[0].identifier, designed + 1);
  // The run gave back its own identifier and left the one held here alone.
  EXPECT_EQ(ids_->held(), 1u);
  // Wrapping past the top.
  auto top = EchoIds::take(ids_, 0xffff);
  // 0xffff is already held by top, and the next number in 16 bits is 0.
  auto wrapped = EchoIds::take(ids_, 0xffff);
  ASSERT_TRUE(top && wrapped);
  EXPECT_EQ(wrapped->id(), 0);
}

}  // namespace
}  // namespace ondac::daemon::path::test
