// The client against the real ondacd in user mode under a fresh home: its requests apply without
// an unreadable reply, a method the daemon does not serve leaves its own text, refusals become
// texts, and the daemon's end closes the link.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../link/daemon_client_access.hpp"
#include "e2e_daemon.hpp"
#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "ondara/core/inspector/process_run.hpp"
#include "ondara/core/link/daemon_client.hpp"

namespace ondara::core {
namespace live_test {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

bool has_battery() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    if (e.path().filename().string().starts_with("BAT")) return true;
  }
  return false;
}

// The methods the daemon lists in its own description, asked over a raw socket.
std::set<std::string> described_methods(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  std::set<std::string> names;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string line = R"({"jsonrpc":"2.0","method":"Describe","params":{},"id":1})" "\n";
    if (::write(fd, line.data(), line.size()) == ssize_t(line.size())) {
      std::string reply;
      char buf[65536];
      while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, std::size_t(n));
      }
      auto doc = ondac::read_json(reply.substr(0, reply.find('\n')));
      if (doc.ok() && (*doc)["result"]["methods"].is_array()) {
        for (const auto& m : (*doc)["result"]["methods"]) names.insert(m["name"].get<std::string>());
      }
    }
  }
  ::close(fd);
  return names;
}

struct LiveDaemon {
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  std::string socket = home.file(".ondac/daemon.sock");
};

void connect_when_ready(LiveDaemon& live, DaemonClient& client) {
  ASSERT_TRUE(live.daemon.wait_for_log("ondacd ready")) << live.daemon.log();
  client.setSocketPath(QString::fromStdString(live.socket));
  client.connect();
  ASSERT_TRUE(client.isConnected()) << client.lastError().value_or("").toStdString();
}

TEST(DaemonClientLive, FirstRequestsApplyAndTheDaemonsEndClosesTheLink) {
  LiveDaemon live;
  DaemonClient client;
  connect_when_ready(live, client);

  client.fetchStatus();
  client.fetchSystemState();
  client.fetchCpuBreakdown();
  client.restartDaemon();
  ASSERT_TRUE(run_until([&] { return client.pendingCount() == 0; }));
  // The daemon's first sample comes a moment after it listens: ask again until it is there.
  ASSERT_TRUE(run_until([&] {
    if (client.pendingCount() == 0 && (client.processCount() == 0 || !client.systemState() ||
                                       client.systemState()->total_ram == 0)) {
      client.fetchStatus();
      client.fetchSystemState();
    }
    return client.processCount() > 0 && client.systemState() && client.systemState()->total_ram > 0;
  }));
  EXPECT_EQ(client.daemonVersion(), QString("1.0.3"));
  EXPECT_GT(client.processCount(), 0);
  if (!has_battery()) {
    EXPECT_EQ(client.battery(), std::nullopt);
  }
  ASSERT_TRUE(client.systemState().has_value());
  EXPECT_GT(client.systemState()->total_ram, 0u);
  EXPECT_TRUE(client.failures().value("Restart").contains(
      "only Ondara's installed app or CLI may restart the daemon"))
      << client.failures().value("Restart").toStdString();
  EXPECT_FALSE(client.failures().contains("GetStatus"));
  EXPECT_FALSE(client.failures().contains("GetSystemState"));
  EXPECT_EQ(client.lastError(), std::nullopt);
  EXPECT_TRUE(client.isConnected());

  live.daemon.signal(SIGTERM);
  ASSERT_TRUE(run_until([&] { return !client.isConnected(); }));
  EXPECT_EQ(client.lastError(), "The daemon closed the connection");
}

TEST(DaemonClientLive, EveryRequestAppliesOrNamesTheMethodTheDaemonLacks) {
  LiveDaemon live;
  DaemonClient client;
  connect_when_ready(live, client);
  const std::set<std::string> served = described_methods(live.socket);
  ASSERT_TRUE(served.contains("GetStatus")) << "the description was not read";
  std::vector<std::string> unreadable;
  QObject::connect(&client, &DaemonClient::lastErrorChanged, [&](const std::optional<QString>& e) {
    if (e && e->startsWith("Unreadable")) unreadable.push_back(e->toStdString());
  });

  // The process view first: its rows name a process the inspector can then follow.
  client.sendProcessView();
  ASSERT_TRUE(run_until([&] {
    if (client.pendingCount() == 0 && !client.topProcesses().empty()) return true;
    if (client.pendingCount() == 0 && client.failures().contains("SetProcessView")) return true;
    if (client.pendingCount() == 0) client.sendProcessView();
    return false;
  }));

  client.fetchProcessHistory("ondacd");
  client.fetchAllHistory();
  client.fetchTopAt(client.now(), "cpu", 60);
  client.fetchSessionUsage();
  client.fetchActionSettings();
  client.setActionSetting(model::RemedyKind::Pause, false, false);
  client.fetchScanCorrelation();
  client.fetchNetworkDetail();
  client.setNetworkInterval(model::NetworkInterval::automatic());
  client.fetchNewNetworks();
  client.acknowledge({});
  client.fetchBuildWarning();
  client.setBuildWarning(2, 5);
  client.fetchTopHosts();
  client.fetchConnectionHistory("ondacd");
  client.lookupGeo({"192.0.2.1"});
  client.stopDiagnose();
  client.startFullRecording(model::RecordingLength::QuarterHour);
  client.fetchConnections();
  // Each loop takes its first turn and no other while the test runs: on a busy machine a loop
  // asking again every 5 s could leave a request outstanding at every look.
  const std::chrono::milliseconds once = std::chrono::hours(1);
  client.setPollPeriods({once, once, once});
  auto left_behind = client.leftBehindWhileOpen();
  auto recording = client.fullRecordingWhileOpen();
  auto connections = client.connectionsWhileOpen();
  // The inspector follows the daemon itself: the busiest process of a loaded machine is often a
  // compiler that is gone before its inspect record is read.
  std::unique_ptr<OpenView> inspector;
  const std::int32_t daemon_pid = live.daemon.pid();
  if (const auto start = start_ticks_of(daemon_pid)) {
    inspector = client.inspectWhileOpen({daemon_pid, *start});
  }
  // Every loop has had its first turn and every answer is in.
  ASSERT_TRUE(run_until([&] {
    return client.pendingCount() == 0 &&
           (client.inspected().has_value() || client.failures().contains("GetProcessInspect") || !inspector);
  })) << "requests still unanswered: " << client.pendingCount();
  client.unsubscribe();
  ASSERT_TRUE(run_until([&] { return client.pendingCount() == 0; }));

  for (const std::string method :
       {"SetProcessView", "GetProcessHistory", "GetBatteryHistory", "GetTopConsumers",
        "GetClassBreakdown", "GetSystemStateHistory", "GetSystemResourceHistory", "GetTopAt",
        "GetSessionUsage", "GetActionSettings", "SetActionSettings", "GetNetworkDetail", "SetNetworkDetail",
        "GetNewNetworks", "AckNewNetworks", "GetBuildWarning", "SetBuildWarning", "GetHostTraffic",
        "LookupGeo", "StopDiagnose", "AddWatch", "ListWatches", "GetRecordingCost", "GetConnections",
        "GetLeftBehindProcesses", "GetProcessInspect", "Unsubscribe"}) {
    const QString failure = client.failures().value(QString::fromStdString(method));
    if (served.contains(method)) {
      EXPECT_FALSE(failure.startsWith("Method not found")) << method;
    } else {
      EXPECT_EQ(failure.toStdString(),
                "Method not found: " + method + ". Call 'Describe' for available methods.");
    }
  }
  EXPECT_TRUE(unreadable.empty()) << unreadable.front();
  EXPECT_TRUE(client.isConnected());
  if (served.contains("GetConnections")) {
    EXPECT_FALSE(client.failures().contains("GetConnections"));
  }
  if (served.contains("GetLeftBehindProcesses")) {
    EXPECT_FALSE(client.failures().contains("GetLeftBehindProcesses"));
    EXPECT_TRUE(client.leftBehind().empty()) << "no agent left anything behind here";
  }
  if (served.contains("GetProcessInspect") && inspector) {
    EXPECT_TRUE(client.inspected().has_value())
        << client.failures().value("GetProcessInspect").toStdString();
  }
  if (served.contains("SetProcessView")) {
    EXPECT_FALSE(client.topProcesses().empty());
  }
}

}  // namespace live_test
}  // namespace ondara::core
