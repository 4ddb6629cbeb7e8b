// The History tab against the real ondacd in user mode under a fresh home: every history reply
// applies without an unreadable reply (or, for a method the daemon does not describe, leaves the
// daemon's own not-found text), and the recording bar's Start leaves an every-process watch in the
// daemon's list that its Stop removes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include "../shell/shell_test_support.hpp"
#include "e2e_daemon.hpp"
#include "lib/json_reader.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/history/full_recording_bar.hpp"
#include "ondara/ui/history/history_charts.hpp"
#include "ondara/ui/history/history_tab_view.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui::history_live_test {
namespace {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

// One request over a socket of its own, and the "result" of its reply (null when there is none).
ondac::Json ask_daemon(const std::string& socket_path, const std::string& method) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ondac::Json result;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string line = R"({"jsonrpc":"2.0","method":")" + method + R"(","params":{},"id":1})" "\n";
    if (::write(fd, line.data(), line.size()) == ssize_t(line.size())) {
      std::string reply;
      char buf[65536];
      while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, std::size_t(n));
      }
      auto doc = ondac::read_json(reply.substr(0, reply.find('\n')));
      if (doc.ok() && doc->contains("result")) result = (*doc)["result"];
    }
  }
  ::close(fd);
  return result;
}

std::set<std::string> described(const std::string& socket_path) {
  std::set<std::string> names;
  const auto result = ask_daemon(socket_path, "Describe");
  if (result.is_object() && result["methods"].is_array()) {
    for (const auto& m : result["methods"]) names.insert(m["name"].get<std::string>());
  }
  return names;
}

// The ids of the every-process watches in the daemon's own list.
std::vector<std::int64_t> every_process_watches(const std::string& socket_path) {
  std::vector<std::int64_t> ids;
  const auto list = ask_daemon(socket_path, "ListWatches");
  if (!list.is_array()) return ids;
  for (const auto& w : list) {
    if (w.contains("target") && w["target"].is_object() && w["target"].value("kind", std::string()) == "all") {
      ids.push_back(w["id"].get<std::int64_t>());
    }
  }
  return ids;
}

bool has_battery() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    if (e.path().filename().string().starts_with("BAT")) return true;
  }
  return false;
}

TEST(HistoryTabLive, HistoriesApplyAndTheRecordingBarStartsAndStopsTheWatch) {
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  ASSERT_TRUE(daemon.wait_for_log("ondacd ready")) << daemon.log();
  const std::string socket = home.file(".ondac/daemon.sock");
  const std::set<std::string> served = described(socket);
  ASSERT_TRUE(served.contains("GetStatus")) << "the description was not read";

  core::DaemonClient client;
  std::vector<std::string> unreadable;
  QObject::connect(&client, &core::DaemonClient::lastErrorChanged, [&](const std::optional<QString>& e) {
    if (e && e->startsWith(QStringLiteral("Unreadable"))) unreadable.push_back(e->toStdString());
  });
  client.setSocketPath(QString::fromStdString(socket));
  client.connect();
  ASSERT_TRUE(client.isConnected()) << client.lastError().value_or(QString()).toStdString();
  client.fetchStatus();
  client.fetchSystemState();

  // Shown, the tab asks for the histories; the recording bar for the watches and their cost.
  HistoryTabView tab(client);
  tab.resize(1280, 900);
  tab.show();
  const std::vector<std::string> asked{"GetBatteryHistory", "GetTopConsumers", "GetClassBreakdown",
                                       "GetSystemStateHistory", "GetSystemResourceHistory", "ListWatches",
                                       "GetRecordingCost"};
  ASSERT_TRUE(testing::run_until([&] {
    return client.pendingCount() == 0 && client.daemonVersion().has_value() &&
           (client.recordingCost().has_value() || client.failures().contains(QStringLiteral("GetRecordingCost")));
  })) << daemon.log();
  QApplication::processEvents();
  for (const auto& method : asked) {
    const QString failure = client.failures().value(QString::fromStdString(method));
    if (served.contains(method)) {
      EXPECT_TRUE(failure.isEmpty()) << method << ": " << failure.toStdString();
    } else {
      EXPECT_EQ(failure.toStdString(), "Method not found: " + method + ". Call 'Describe' for available methods.");
    }
  }
  EXPECT_TRUE(unreadable.empty()) << unreadable.front();
  EXPECT_EQ(client.lastError(), std::nullopt);
  // The cards show what came: a chart over stored rows, else the wait for data.
  EXPECT_EQ(tab.memoryCard()->chart() != nullptr, !client.systemStateHistory().empty());
  EXPECT_EQ(tab.resourceCard(model::history::Resource::Cpu)->chart() != nullptr,
            !client.systemResourceHistory().empty());
  if (client.systemResourceHistory().empty()) {
    EXPECT_EQ(tab.resourceCard(model::history::Resource::Cpu)->slot()->message(), HistoryChartCard::kNoData);
  }
  if (!has_battery()) {
    EXPECT_EQ(tab.batteryCard()->slot()->message(), BatteryChartView::kNoBattery);
  }

  // Start: an every-process watch for the chosen length, in the daemon's own list.
  auto* bar = tab.recordingBar();
  if (!served.contains("AddWatch")) GTEST_SKIP() << "this daemon does not record every process";
  ASSERT_TRUE(bar->startButton()->isEnabled());
  ASSERT_TRUE(every_process_watches(socket).empty());
  bar->setLength(model::RecordingLength::QuarterHour);
  bar->startButton()->click();
  ASSERT_TRUE(testing::run_until([&] {
    return client.fullRecording().has_value() || client.failures().contains(QStringLiteral("AddWatch"));
  })) << daemon.log();
  ASSERT_FALSE(client.failures().contains(QStringLiteral("AddWatch")))
      << client.failures().value(QStringLiteral("AddWatch")).toStdString();
  const auto watches = every_process_watches(socket);
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches.front(), client.fullRecording()->id);
  EXPECT_TRUE(bar->isRecording());
  bar->tick();
  EXPECT_TRUE(bar->runningText().startsWith(FullRecordingBar::kRunningPrefix)) << bar->runningText().toStdString();
  EXPECT_TRUE(bar->warningMark()->isHidden());

  // Stop: the watch is gone from the daemon's list and the bar offers Start again.
  bar->stopButton()->click();
  ASSERT_TRUE(testing::run_until([&] { return !client.fullRecording().has_value() && client.pendingCount() == 0; }))
      << daemon.log();
  EXPECT_TRUE(every_process_watches(socket).empty());
  EXPECT_FALSE(client.failures().contains(QStringLiteral("RemoveWatch")))
      << client.failures().value(QStringLiteral("RemoveWatch")).toStdString();
  EXPECT_FALSE(bar->isRecording());
  EXPECT_TRUE(unreadable.empty()) << unreadable.front();
  EXPECT_TRUE(client.isConnected());
}

}  // namespace
}  // namespace ondara::ui::history_live_test
