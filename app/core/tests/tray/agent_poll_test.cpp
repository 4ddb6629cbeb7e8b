// The tray's polling on a fake daemon: the request order, late replies, a link that is down, and
// the connect rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../link/daemon_client_access.hpp"
#include "ondara/core/tray/agent_poll.hpp"

namespace ondara::core {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::by_method;
using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;

// Periods no test reaches: every tick is run by hand.
const AgentPoll::Periods kByHand{std::chrono::hours(1), std::chrono::hours(1)};

// Lists the methods in the order the daemon received them. A line that is not JSON becomes "?", so
// a broken request shows up as a mismatch in the comparison.
std::vector<std::string> methods(const FakeDaemon& daemon) {
  std::vector<std::string> out;
  for (const auto& line : daemon.requests()) {
    auto j = ondac::read_json(line);
    out.push_back(j.ok() ? (*j)["method"].get<std::string>() : "?");
  }
  return out;
}

// Result body for GetSystemState. Its figures are not checked, only that such a reply ends the
// wait and causes a draw.
const std::string kPollState =
    R"({"total_ram":16,"available_ram":4,"swap_used":1,"swap_total":2,"load_avg":[],)"
    R"("thermal_state":"Nominal","timestamp":1})";

// The callbacks write their names into one shared log, so a test can check their order as well as
// how often each ran.
struct Counts {
  std::vector<std::string> log;
  long count(const std::string& what) const { return std::count(log.begin(), log.end(), what); }
};

TEST(AgentPoll, StartSendsBreakdownStatusAndStateInOrder) {
  FakeDaemon daemon(by_method, MethodScript{});  // answers nothing
  DaemonClient client;
  Counts counts;
  // The callbacks are passed as connect, draw and evaluate. The poller opens no link itself: the
  // client starts out unconnected, and this first callback points it at the fake daemon.
  AgentPoll poll(client, [&] {
    counts.log.push_back("connect");
    if (!client.isConnected()) {
      client.setSocketPath(QString::fromStdString(daemon.socket_path()));
      client.connect();
    }
  }, [&] { counts.log.push_back("draw"); }, [&] { counts.log.push_back("evaluate"); }, kByHand);
  poll.start();
  EXPECT_TRUE(poll.polling());
  // The requests travel over a socket, so they may reach the daemon after start has returned.
  ASSERT_TRUE(daemon.wait_for_requests(3, 10s));
  EXPECT_EQ(methods(daemon), (std::vector<std::string>{"GetCpuBreakdown", "GetStatus", "GetSystemState"}));
  // The daemon never replies, so there is no state to draw yet and the poller goes on waiting for
  // one.
  EXPECT_EQ(counts.log, (std::vector<std::string>{"connect", "evaluate"}));  // no draw yet
  EXPECT_TRUE(poll.awaitingState());
  poll.stop();
  EXPECT_FALSE(poll.polling());
}

TEST(AgentPoll, TwoStateTicksWithoutAReplyDrawTheOldDataOnce) {
  WiredClient wired;
  Counts counts;
  // Connect and evaluate are left empty, so the log holds nothing but draws.
  AgentPoll poll(wired.client, {}, [&] { counts.log.push_back("draw"); }, {}, kByHand);
  poll.stateStep();
  EXPECT_EQ(counts.count("draw"), 0);
  // The first step asked and began to wait. This one finds that wait still open, so it draws what
  // is there, and asks again, which gives the two ids collected below.
  poll.stateStep();
  EXPECT_EQ(counts.count("draw"), 1);
  std::vector<std::int64_t> ids;
  for (const auto& r : wired.requests()) {
    if (r["method"] == "GetSystemState") ids.push_back(r["id"].get<std::int64_t>());
  }
  ASSERT_EQ(ids.size(), 2u);
  // The reply draws once and ends the wait; the next tick only asks.
  wired.result(ids[1], kPollState);
  // One draw for the overdue tick and one for the reply. The third tick follows an answered
  // request, so it adds none.
  EXPECT_EQ(counts.count("draw"), 2);
  EXPECT_FALSE(poll.awaitingState());
  poll.stateStep();
  EXPECT_EQ(counts.count("draw"), 2);
  EXPECT_TRUE(poll.awaitingState());
}

TEST(AgentPoll, ADisconnectedClientDrawsEveryTickAndSendsNothing) {
  DaemonClient client;
  Counts counts;
  // Held by pointer so that the poller can be freed while the client it hooked into lives on.
  auto poll = std::make_unique<AgentPoll>(client, [&] { counts.log.push_back("connect"); },
                                          [&] { counts.log.push_back("draw"); },
                                          [&] { counts.log.push_back("evaluate"); }, kByHand);
  poll->start();
  poll->stateStep();
  // Without a link start draws at once, and the step after it draws again. With nothing sent there
  // is also nothing to wait for, so awaitingState stays false.
  EXPECT_EQ(counts.log,
            (std::vector<std::string>{"connect", "evaluate", "draw", "draw"}));
  EXPECT_EQ(client.pendingCount(), 0u);
  EXPECT_FALSE(poll->awaitingState());
  // A freed poller leaves a callback that does nothing.
  poll.reset();
  ASSERT_TRUE(client.onSystemState);
  client.onSystemState();
  EXPECT_EQ(counts.count("draw"), 2);
}

TEST(AgentLink, ConnectsByPolicyNeverReconnectsALiveLinkAndLeavesTheUserDaemon) {
  FakeDaemon user(by_method, MethodScript{});
  FakeDaemon system(by_method, MethodScript{});
  // The probes capture these by reference, so the test can let the system daemon begin to answer
  // and can count how often it is asked.
  bool root = false;
  int root_probes = 0;
  DaemonClient client;
  AgentLink::Probes probes;
  probes.system_socket = system.socket_path();
  probes.user_socket = user.socket_path();
  probes.root_answers = [&] {
    ++root_probes;
    return root;
  };
  probes.user_answers = [] { return true; };
  AgentLink link(client, probes);

  // Both sockets exist, but the root probe says no, so the choice falls on the user daemon.
  link.tick();
  ASSERT_TRUE(client.isConnected());
  EXPECT_EQ(link.mode(), model::DaemonMode::User);
  EXPECT_EQ(client.socketPath().toStdString(), user.socket_path());
  int connects = 0;
  // Set after the first connection, so it counts only connections made from here on.
  client.onConnected = [&] { ++connects; };
  link.tick();  // live: kept
  EXPECT_EQ(connects, 0);

  root = true;  // the system daemon starts answering: moved in the same tick
  // The user link is still alive when this runs. Moving needs one new connection, hence a count of
  // 1, and the client must be connected again by the end of the tick.
  link.tick();
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(link.mode(), model::DaemonMode::System);
  EXPECT_EQ(client.socketPath().toStdString(), system.socket_path());
  const int probes_before = root_probes;
  link.tick();  // on the system daemon nothing is tested while the link is up
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(root_probes, probes_before);
}

TEST(AgentLink, NeitherDaemonAnsweringAttemptsNothing) {
  DaemonClient client;
  AgentLink::Probes probes;
  // Both probes refuse, and that alone must stop the tick from trying the socket path.
  probes.root_answers = [] { return false; };
  probes.user_answers = [] { return false; };
  probes.user_socket = "/nonexistent/daemon.sock";
  AgentLink link(client, probes);
  link.tick();
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.lastError(), std::nullopt);  // no attempt was made
}

}  // namespace
}  // namespace ondara::core
