// The process inspector against the real ondacd in user mode: a spawned `sleep` gets its inspect
// record in Now (or, where the daemon does not serve the method, its own -32601 text after the
// prefix), and History shows the daemon's stored answer for its name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include <QtWidgets/QLabel>

#include "../shell/shell_test_support.hpp"
#include "e2e_daemon.hpp"
#include "ondara/ui/inspector/process_detail_view.hpp"
#include "ondara/ui/inspector/process_inspect_view.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

// A `sleep` child, killed and reaped at the end.
struct Sleeper {
  pid_t pid = ::fork();
  Sleeper() {
    if (pid == 0) {
      ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ProcessInspectorLive, ASleepGetsItsInspectRecordAndItsHistoryAnswer) {
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  ASSERT_TRUE(daemon.wait_for_log("ondacd ready")) << daemon.log();
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(home.file(".ondac/daemon.sock")));
  client.connect();
  ASSERT_TRUE(client.isConnected());

  // The sleeper's own row, pinned into the process view as the Monitor tab pins its selection. A
  // pass that read the child before its exec names it as this test program: wait for a row of
  // the sleep itself.
  client.pin(core::DaemonClient::PinOwner::Monitor, {std::int32_t(sleeper.pid)});
  std::optional<model::ScoredProcess> row;
  ASSERT_TRUE(testing::run_until([&] {
    for (const auto& p : client.topProcesses()) {
      if (p.sample.pid == sleeper.pid && p.sample.name == "sleep") row = p;
    }
    if (!row && client.pendingCount() == 0) client.sendProcessView();
    return row.has_value();
  })) << daemon.log();
  EXPECT_EQ(row->sample.name, "sleep");

  ProcessInspectorView view(QStringLiteral("sleep"), row, ProcessInspectorView::Mode::Now, client, [] {});
  auto* inspect = view.liveDetail()->inspectView();
  ASSERT_TRUE(testing::run_until([&] {
    return view.liveDetail()->fields().inspect.has_value() || view.liveDetail()->fields().inspectFailure;
  }));
  if (view.liveDetail()->fields().inspect) {
    EXPECT_EQ(view.liveDetail()->fields().inspect->pid, sleeper.pid);
    EXPECT_TRUE(inspect->statusLabel()->isHidden());
    EXPECT_TRUE(inspect->rowTexts()[1].startsWith(QStringLiteral("CPU time: ")));
  } else {
    EXPECT_EQ(inspect->statusLabel()->text(),
              QStringLiteral("Details unavailable: ") + *view.liveDetail()->fields().inspectFailure);
  }

  view.chooseMode(ProcessInspectorView::Mode::History);
  ASSERT_TRUE(testing::run_until([&] {
    return client.processHistoryScope().has_value() || client.failures().contains(QStringLiteral("GetProcessHistory"));
  })) << "pending requests: " << client.pendingCount() << "\n" << daemon.log();
  QCoreApplication::processEvents();
  if (client.processHistoryScope()) {
    EXPECT_FALSE(view.historyCharts()->isHidden());
    // A daemon that has just started has stored nothing yet, or a first bucket.
    if (client.processHistory().empty()) {
      EXPECT_FALSE(view.historyCharts()->emptyLabel()->isHidden());
    }
  } else {
    EXPECT_EQ(view.historyStatus()->text(),
              QStringLiteral("History unavailable: ") + client.failures().value(QStringLiteral("GetProcessHistory")));
  }
}

}  // namespace
}  // namespace ondara::ui
