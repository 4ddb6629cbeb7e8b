// Replies and pushes applied to the client's state: which reply answers which request, error
// replies as per-method texts, results that do not decode, and the signals around each store.
#include "ondara/core/link/daemon_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_client_access.hpp"
#include "fake_daemon.hpp"

namespace ondara::core {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::by_method;
using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;

// A readable battery that serves both as a member of a status result and as the whole params of a
// push. The cycle count of 7 is the value read back to show that it was stored.
const std::string kBattery =
    R"({"current_capacity":50,"max_capacity":100,"voltage":12000,"amperage":-1500,)"
    R"("is_charging":false,"external_connected":false,"cycle_count":7,"timestamp":1700000000})";
// Well-formed and decodable, yet it must be recognised as no battery by its values. The tests
// expect an empty battery from it and, after a push, no error text.
const std::string kPlaceholderBattery =
    R"({"current_capacity":0,"max_capacity":0,"voltage":0,"amperage":0,)"
    R"("is_charging":false,"external_connected":false,"cycle_count":0,"timestamp":0})";
const std::string kState =
    R"({"total_ram":16,"available_ram":4,"swap_used":1,"swap_total":2,"load_avg":[1,2,3],)"
    R"("thermal_state":"Nominal","timestamp":1700000000})";
const std::string kBreakdown =
    R"({"observed_at":5,"interval_secs":2,"cores":8,"busy_cores":1.5,"apps":[{"name":"a",)"
    R"("cores":1,"processes":2}],"other_cores":0.5,"other_apps":0,"no_row_cores":0})";

// Both parts are spliced in unquoted. The id can therefore be any JSON text, such as a string or a
// fraction, and the body must be a complete member, either "result":... or "error":....
std::string reply(const std::string& id, const std::string& body) {
  return R"({"jsonrpc":"2.0","id":)" + id + "," + body + "}";
}

// A client linked to a stand-in that answers nothing: replies are handed in as lines.
struct Linked {
  // Declared before the client because the constructor needs its socket path. Members are
  // destroyed in reverse, so the client goes first, while its peer still exists.
  FakeDaemon daemon{by_method, MethodScript{}};
  DaemonClient client;
  Linked() {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
  }
  // Hands the text straight to the client's line handling, so its effects can be checked on the
  // next statement without waiting on the socket.
  void line(const std::string& text) { DaemonClientTestAccess::handle_line(client, text); }
};

// A reply that matches no request must leave both the state and the pending request alone, so that
// the real answer can still be applied afterwards.
TEST(DaemonReplies, OnlyAPositiveWholeIdMatchesARequest) {
  Linked linked;
  linked.client.fetchStatus();  // id 1
  const std::string status = R"("result":{"version":"1.0.3","process_count":4,"uptime_secs":1})";
  // Each id is close to 1 in some way. 18446744073709551617 is 2^64 + 1, which wraps to 1 in 64
  // bits; 2^64 itself wraps to 0; 1.5 would truncate to 1; 1e400 is beyond a double.
  for (const std::string id : {"0", "-1", "1.5", "\"1\"", "18446744073709551617",
                               "18446744073709551616", "null", "[1]", "1e400"}) {
    linked.line(reply(id, status));
    EXPECT_EQ(linked.client.daemonVersion(), std::nullopt) << id;
    EXPECT_EQ(linked.client.pendingCount(), 1u) << id;
  }
  linked.line(R"({"jsonrpc":"2.0",)" + status + "}");  // no id at all: not a reply either
  EXPECT_EQ(linked.client.pendingCount(), 1u);
  // A decimal spelling of a whole number counts as that number, so 1.0 answers request 1 and takes
  // it off the pending list.
  linked.line(reply("1.0", status));
  EXPECT_EQ(linked.client.daemonVersion(), QString("1.0.3"));
  EXPECT_EQ(linked.client.processCount(), 4);
  EXPECT_EQ(linked.client.pendingCount(), 0u);
  // The same id again answers nothing.
  linked.line(reply("1", R"("result":{"version":"again","process_count":5,"uptime_secs":1})"));
  EXPECT_EQ(linked.client.daemonVersion(), QString("1.0.3"));
}

// Failures are kept under the method's name. Replies to the two action methods also produce an
// action result, while the other methods leave that alone.
TEST(DaemonReplies, ErrorRepliesBecomePerMethodTextsAndASuccessClearsThem) {
  Linked linked;
  struct Case {
    std::string method;
    std::string error;
    QString failure;
    std::optional<QString> action_result;
  };
  // The order carries meaning: the first three cases expect no action result, which holds only
  // while no action has been answered yet. The five sends also use up ids 1 to 5.
  const std::vector<Case> cases = {
      {"GetStatus",
       R"({"code":-32601,"message":"Method not found: GetStatus. Call 'Describe' for available methods."})",
       "Method not found: GetStatus. Call 'Describe' for available methods.", std::nullopt},
      {"GetSystemState", R"({"code":-32000})", "the daemon refused", std::nullopt},
      {"GetCpuBreakdown", R"({"code":-32000,"message":7})", "the daemon refused", std::nullopt},
      {"ApplyAction", R"({"code":-32010,"message":"no such process"})", "no such process",
       "Not done: no such process"},
      {"SetActionSettings", R"({"code":-32602,"message":"bad kind"})", "bad kind", "Not done: bad kind"},
  };
  for (const auto& c : cases) {
    // Sending by name gives every case the same path whatever its method, and returns the id that
    // the error reply has to carry.
    const auto id = DaemonClientTestAccess::send(linked.client, c.method, "{}");
    linked.line(reply(std::to_string(id), R"("error":)" + c.error));
    EXPECT_EQ(linked.client.failures().value(QString::fromStdString(c.method)), c.failure) << c.method;
    EXPECT_EQ(linked.client.lastActionResult(), c.action_result) << c.method;
  }
  // An error reply is still an answer. It ends neither the link nor sets the link-wide error text;
  // only the method's own entry records it.
  EXPECT_TRUE(linked.client.isConnected());
  EXPECT_EQ(linked.client.lastError(), std::nullopt);

  linked.client.fetchStatus();
  // The five cases took ids 1 to 5, so this status request is 6. The result lacks a version, which
  // is readable and shows as "unknown".
  linked.line(reply("6", R"("result":{"process_count":1,"uptime_secs":1})"));
  EXPECT_FALSE(linked.client.failures().contains("GetStatus"));
  EXPECT_EQ(linked.client.daemonVersion(), QString("unknown"));
  EXPECT_TRUE(linked.client.failures().contains("GetSystemState"));
}

// Ids in this test are literals that count the fetches from 1 to 10. Adding or moving a fetch
// shifts every id after it.
TEST(DaemonReplies, ResultsApplyByMethodAndUnreadableOnesKeepThePreviousState) {
  Linked linked;
  auto& client = linked.client;
  int status_hook = 0;
  int state_hook = 0;
  client.onStatus = [&] { ++status_hook; };
  client.onSystemState = [&] { ++state_hook; };

  client.fetchStatus();
  linked.line(reply("1", R"("result":{"version":"1.0.3","process_count":9,"uptime_secs":1,)"
                         R"("privileged":true,"battery":)" + kBattery + "}"));
  EXPECT_EQ(status_hook, 1);
  EXPECT_TRUE(client.privileged());
  ASSERT_TRUE(client.battery().has_value());
  EXPECT_EQ(client.battery()->cycle_count, 7u);

  // A machine without a battery: the daemon's placeholder is no battery.
  client.fetchStatus();
  linked.line(reply("2", R"("result":{"version":"1.0.3","process_count":9,"uptime_secs":1,"battery":)" +
                             kPlaceholderBattery + "}"));
  EXPECT_EQ(client.battery(), std::nullopt);

  // Not a status: nothing changes, no hook, one text.
  client.fetchStatus();
  // The version alone would be readable, but the count of -1.5 spoils the whole result. Nothing is
  // applied in part, so version 1.0.3 stays and the hook count remains at the two earlier
  // successes.
  linked.line(reply("3", R"("result":{"version":"2.0","process_count":-1.5,"uptime_secs":1})"));
  EXPECT_EQ(client.lastError(), "Unreadable StatusResponse from the daemon");
  EXPECT_EQ(client.daemonVersion(), QString("1.0.3"));
  EXPECT_EQ(status_hook, 2);

  client.fetchSystemState();
  linked.line(reply("4", R"("result":)" + kState));
  ASSERT_TRUE(client.systemState().has_value());
  EXPECT_EQ(client.systemState()->swap_total, 2u);
  EXPECT_EQ(state_hook, 1);
  client.fetchSystemState();
  // An empty array does reach the decoder and fails there, giving the error text, while the
  // previous state stays and its hook is not called.
  linked.line(reply("5", R"("result":[])"));
  EXPECT_EQ(client.lastError(), "Unreadable SystemState from the daemon");
  EXPECT_TRUE(client.systemState().has_value());
  EXPECT_EQ(state_hook, 1);
  // A scalar result is not decoded at all.
  client.fetchSystemState();
  linked.line(reply("6", R"("result":"text")"));
  EXPECT_TRUE(client.systemState().has_value());

  client.fetchCpuBreakdown();
  linked.line(reply("7", R"("result":)" + kBreakdown));
  ASSERT_TRUE(client.cpuBreakdown().has_value());
  EXPECT_EQ(client.cpuBreakdown()->apps.size(), 1u);
  client.fetchCpuBreakdown();
  // For the breakdown, null is a valid answer meaning there is none, so it clears the stored
  // value.
  linked.line(reply("8", R"("result":null)"));
  EXPECT_EQ(client.cpuBreakdown(), std::nullopt);
  // Fills the breakdown again, so that the unreadable answer after it has something to clear. This
  // differs from the system state, which survives an unreadable answer.
  client.fetchCpuBreakdown();
  linked.line(reply("9", R"("result":)" + kBreakdown));
  client.fetchCpuBreakdown();
  linked.line(reply("10", R"("result":{"observed_at":"soon"})"));
  EXPECT_EQ(client.cpuBreakdown(), std::nullopt) << "an unreadable breakdown is no breakdown";
  EXPECT_EQ(client.lastError(), "Unreadable CpuBreakdown from the daemon");
}

// Pushes carry a method and no id, so they apply with no request pending.
TEST(DaemonReplies, PushesApplyAndUnreadableOnesAreReported) {
  Linked linked;
  auto& client = linked.client;
  linked.line(R"({"jsonrpc":"2.0","method":"SystemStateUpdate","params":)" + kState + "}");
  ASSERT_TRUE(client.systemState().has_value());
  linked.line(R"({"jsonrpc":"2.0","method":"CpuBreakdownUpdate","params":)" + kBreakdown + "}");
  EXPECT_TRUE(client.cpuBreakdown().has_value());
  linked.line(R"({"jsonrpc":"2.0","method":"BatteryUpdate","params":)" + kBattery + "}");
  EXPECT_TRUE(client.battery().has_value());
  linked.line(R"({"jsonrpc":"2.0","method":"BatteryUpdate","params":)" + kPlaceholderBattery + "}");
  EXPECT_EQ(client.battery(), std::nullopt);
  EXPECT_EQ(client.lastError(), std::nullopt);

  // Without an open connections view a connection push is not even read.
  linked.line(R"({"jsonrpc":"2.0","method":"ConnectionUpdate","params":{"bad":1}})");
  EXPECT_EQ(client.lastError(), std::nullopt);
  // The negative memory size makes the params unreadable. The state stored by the first push of
  // this test has to survive that.
  linked.line(R"({"jsonrpc":"2.0","method":"SystemStateUpdate","params":{"total_ram":-1}})");
  EXPECT_EQ(client.lastError(), "Unreadable SystemState from the daemon");
  EXPECT_TRUE(client.systemState().has_value());
}

TEST(DaemonReplies, SignalsFollowTheStoreAndFireForEqualValues) {
  Linked linked;
  auto& client = linked.client;
  std::vector<std::string> seen;
  QObject::connect(&client, &DaemonClient::failuresChanged, [&](const DaemonClient::Failures& f) {
    EXPECT_EQ(client.failures(), f) << "the value is stored before the signal";
    seen.push_back("failures");
  });
  QObject::connect(&client, &DaemonClient::changed, [&] { seen.push_back("changed"); });
  // With the link closed, each fetch fails at once with the same text. The list is cleared
  // afterwards, because disconnecting may signal too.
  client.disconnect();
  seen.clear();
  client.fetchStatus();
  client.fetchStatus();  // the same text again still signals
  // Two failed fetches give two pairs. Suppressing signals for equal values would leave the second
  // pair out, and swapping the two signals would change the order.
  EXPECT_EQ(seen, (std::vector<std::string>{"failures", "changed", "failures", "changed"}));
}

}  // namespace
}  // namespace ondara::core
