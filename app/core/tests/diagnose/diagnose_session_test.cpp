// The diagnose session over a client wired to a stand-in daemon: the requests it sends, how the
// daemon's own event records (as ondacd writes them) move its figures, and its failures.
#include "ondara/core/diagnose/diagnose_session.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../link/daemon_client_access.hpp"
#include "diagnose/diagnose.hpp"
#include "lib/push.hpp"

namespace ondara::core {
namespace diagnose_session_test {

using namespace ondac::diagnose;
using ondac::Ipv4Addr;

// A session sending through a wired client, as the view makes it, with the client's events
// handed to it.
struct WiredSession {
  explicit WiredSession(std::uint64_t random = 41)
      : session(
            [this](const DiagnoseSession::Request& r) {
              if (r.kind == DiagnoseSession::Request::Kind::Start) {
                wired.client.startDiagnose(r.target, r.run, r.trace);
              } else {
                wired.client.stopDiagnose();
              }
            },
            [random] { return random; }) {
    wired.client.onDiagnoseEvent = [this](const model::DiagnoseEvent& e) { session.receive(e); };
    session.setClock([] { return 1000.0; });
  }
  void event(const ondac::diagnose::DiagnoseEvent& e) {
    std::string text = ondac::notification_line(e);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    wired.line(text);
  }
  // method, run, target, trace of every request sent
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& r : wired.requests()) {
      const std::string method = r["method"].get<std::string>();
      if (method != "StartDiagnose" && method != "StopDiagnose") continue;
      std::string line = method;
      if (method == "StartDiagnose") {
        const auto& p = r["params"];
        line += " " + std::to_string(p["run"].get<std::uint64_t>()) + " " + p["target"].get<std::string>() +
                (p["trace"].get<bool>() ? " trace" : " ping");
      }
      out.push_back(line);
    }
    return out;
  }
  WiredClient wired;
  DiagnoseSession session;
};

Ipv4Addr ip(const char* text) { return *Ipv4Addr::parse(text); }

TEST(DiagnoseSession, RunNumbersStartRandomAndCountUp) {
  for (const std::uint64_t random : {std::uint64_t{0}, std::uint64_t{41}, DiagnoseSession::kRunRange - 1,
                                     ~std::uint64_t{0}}) {
    DiagnoseSession s({}, [random] { return random; });
    EXPECT_EQ(s.run(), random % DiagnoseSession::kRunRange + 1);
    EXPECT_GE(s.run(), 1u);
    EXPECT_LE(s.run(), DiagnoseSession::kRunRange);
  }
}

TEST(DiagnoseSession, RequestsAndRuns) {
  WiredSession w;
  ASSERT_TRUE(run_until([&] { return w.wired.client.isConnected(); }));
  w.session.stop();  // idle: nothing
  w.session.start("  example.org. ");
  EXPECT_TRUE(w.session.isRunning());
  EXPECT_EQ(w.session.startedAt(), 1000.0);
  w.session.start("example.org");  // a new run replaces the old one without a stop
  w.session.pingHop("192.0.2.9");
  w.session.pingHop("192.0.2.9");  // already pinged: nothing
  w.session.start("-rf");          // refused before anything is sent
  EXPECT_EQ(w.session.failure(), DiagnoseSession::kInvalidTarget);
  EXPECT_TRUE(w.session.isRunning());
  EXPECT_EQ(w.session.target(), "example.org");
  w.session.stop();
  w.session.stop();
  EXPECT_EQ(w.log(), (std::vector<std::string>{"StartDiagnose 43 example.org trace",
                                               "StartDiagnose 44 example.org trace",
                                               "StartDiagnose 45 192.0.2.9 ping", "StopDiagnose"}));
}

TEST(DiagnoseSession, EventsOfTheRunMoveTheFigures) {
  WiredSession w;
  w.session.start("example.org");
  const std::uint64_t run = w.session.run();
  // An event of the run before is dropped.
  w.event(ResolvedEvent{run - 1, "example.org", ip("192.0.2.66"), "eth9"});
  w.event(HopEvent{run - 1, 1, 0, EchoReply{ip("192.0.2.66"), 1.0, 11, 0}});
  EXPECT_FALSE(w.session.targetIP());
  EXPECT_TRUE(w.session.route().hops.empty());

  w.event(ResolvedEvent{run, "example.org", ip("192.0.2.1"), "eth0"});
  EXPECT_EQ(w.session.targetIP(), "192.0.2.1");
  EXPECT_EQ(w.session.interface(), "eth0");
  for (std::uint8_t probe = 0; probe < 3; ++probe) {
    w.event(HopEvent{run, 1, probe, EchoReply{ip("192.168.1.1"), 2.0, 11, 0}});
    w.event(HopEvent{run, 2, probe, std::nullopt});
    w.event(HopEvent{run, 3, probe, EchoReply{ip("192.0.2.1"), 9.0, 0, 0}});
  }
  w.event(HopEvent{run, 0, 0, std::nullopt});  // a TTL no trace sends
  ASSERT_EQ(w.session.route().hops.size(), 3u);
  EXPECT_EQ(w.session.route().hops.at(2).sent, 3);
  EXPECT_EQ(w.session.route().hops.at(2).received, 0);
  // Mid-trace the route is not settled: no verdict yet.
  EXPECT_FALSE(w.session.routeSettled());

  w.event(PingEvent{run, 1, 9.5});
  w.event(PingEvent{run, 2, std::nullopt});
  w.event(PingEvent{run, 2, 30.0});  // a late reply fills its sample
  EXPECT_TRUE(w.session.routeSettled());
  EXPECT_EQ(w.session.ping().replies(), (std::vector<double>{9.5, 30.0}));

  // Pinging a hop keeps the route and the target's address; its events no longer touch them.
  w.session.pingHop("192.168.1.1");
  const std::uint64_t hop_run = w.session.run();
  EXPECT_TRUE(w.session.ping().samples.empty());
  w.event(ResolvedEvent{hop_run, "192.168.1.1", ip("192.168.1.1"), "eth1"});
  w.event(HopEvent{run, 1, 4, EchoReply{ip("192.168.1.1"), 2.0, 11, 0}});
  EXPECT_EQ(w.session.targetIP(), "192.0.2.1");
  EXPECT_EQ(w.session.interface(), "eth0");
  EXPECT_EQ(w.session.route().hops.at(1).sent, 3);
  w.event(DoneEvent{hop_run, "finished", std::nullopt});
  EXPECT_FALSE(w.session.isRunning());
  EXPECT_FALSE(w.session.failure());
  // Late events of the stopped run still count.
  w.event(PingEvent{hop_run, 1, 1.5});
  EXPECT_EQ(w.session.ping().samples.size(), 1u);
}

TEST(DiagnoseSession, Failures) {
  WiredSession w;
  ASSERT_TRUE(run_until([&] { return w.wired.client.isConnected(); }));
  w.session.start("example.org");
  w.event(DoneEvent{w.session.run(), "failed", std::nullopt});
  EXPECT_FALSE(w.session.isRunning());
  EXPECT_EQ(w.session.failure(), DiagnoseSession::kProbeFailed);
  w.session.start("example.org");
  EXPECT_FALSE(w.session.failure());
  w.event(DoneEvent{w.session.run(), "failed", "no route to host"});
  EXPECT_EQ(w.session.failure(), "no route to host");
  w.session.start("example.org");
  w.session.stop();
  w.event(DoneEvent{w.session.run(), "stopped", std::nullopt});
  EXPECT_FALSE(w.session.failure());
  EXPECT_FALSE(w.session.routeSettled());

  w.session.connectionClosed();  // idle after a stop of its own: the failure stays as it was
  EXPECT_FALSE(w.session.failure());
  w.session.start("example.org");
  w.event(DoneEvent{w.session.run(), "finished", std::nullopt});
  w.session.connectionClosed();  // a finished run lost nothing
  EXPECT_FALSE(w.session.failure());
  w.session.start("example.org");
  w.session.connectionClosed();
  EXPECT_FALSE(w.session.isRunning());
  EXPECT_EQ(w.session.failure(), DiagnoseSession::kConnectionGone);

  // A daemon shutting down gracefully stops the run itself and then closes the connection.
  w.session.start("example.org");
  w.event(DoneEvent{w.session.run(), "stopped", std::nullopt});
  EXPECT_FALSE(w.session.isRunning());
  EXPECT_FALSE(w.session.failure());
  w.session.connectionClosed();
  EXPECT_EQ(w.session.failure(), DiagnoseSession::kConnectionGone);

  w.session.start("example.org");
  w.session.startRefused();
  EXPECT_FALSE(w.session.isRunning());
}

TEST(DiagnoseSession, TheVisibleGuardStopsARunWhenDropped) {
  WiredSession w;
  ASSERT_TRUE(run_until([&] { return w.wired.client.isConnected(); }));
  auto guard = w.session.whileVisible();
  w.session.start("example.org");
  guard.reset();
  EXPECT_FALSE(w.session.isRunning());
  guard = w.session.whileVisible();
  guard.reset();  // idle: nothing more is sent
  // A guard outliving its session does nothing.
  auto orphan = std::make_unique<DiagnoseSession>(DiagnoseSession::Send{});
  auto late = orphan->whileVisible();
  orphan.reset();
  late.reset();
  EXPECT_EQ(w.log(), (std::vector<std::string>{"StartDiagnose 43 example.org trace", "StopDiagnose"}));
}

// The machine's router as the quick targets read it, in a network namespace of the test's own:
// both ends of a veth pair, d0 with 10.9.9.9/24 and a default route via 10.9.9.1. Needs root.
TEST(DiagnoseQuickTargets, TheRouterOfAVethInAFreshNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const auto say = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNET) != 0) say("skip: cannot make a network namespace");
    const char* const steps[] = {
        "ip link add d0 type veth peer name d1", "ip addr add 10.9.9.9/24 dev d0", "ip link set d1 up",
        "ip link set d0 up", "ip route add default via 10.9.9.1 dev d0"};
    for (const char* step : steps) {
      if (std::system((std::string(step) + " 2>/dev/null").c_str()) != 0) say(std::string("skip: ") + step + " failed");
    }
    std::string out;
    for (const auto& t : system_quick_targets()) out += t.label + " " + t.address + "\n";
    say(out);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got.starts_with("skip: ")) GTEST_SKIP() << got.substr(6);
  EXPECT_TRUE(got.starts_with("Router 10.9.9.1\n")) << got;
}

}  // namespace diagnose_session_test
}  // namespace ondara::core
