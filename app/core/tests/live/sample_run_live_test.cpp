// A native sample through the build tree's command-line client and the real ondacd in user mode:
// the child prints a report with its perf event, or fails with the client's own words.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "../link/daemon_client_access.hpp"
#include "e2e_daemon.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/inspector/sample_run.hpp"
#include "ondara/core/link/daemon_client.hpp"

namespace ondara::core {
namespace sample_live {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

// A sample lasts 10 s; the bound only keeps a broken build from hanging the suite.
template <class F>
bool wait_for_sample(F done) {
  const QDeadlineTimer deadline(120'000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// The daemon keeps each report for the user in /tmp: the one of this test's sleeper goes with it.
void remove_reports_of(pid_t pid) {
  namespace fs = std::filesystem;
  const std::string mark = " -p " + std::to_string(pid) + " ";
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator("/tmp", ec)) {
    if (!dir.path().filename().string().starts_with("ondac-diagnostic.")) continue;
    std::ifstream in(dir.path() / "report.txt");
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find(mark) != std::string::npos) fs::remove_all(dir.path(), ec);
  }
}

TEST(SampleRunLive, TheBuildTreesClientSamplesThroughTheUserDaemon) {
  // The process runs before the daemon starts, so its first scan knows it.
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  const bool ready = daemon.wait_for_log("ondacd ready");
  if (!ready) {
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
  }
  ASSERT_TRUE(ready) << daemon.log();
  // The client resolves the pid through the daemon: wait until the daemon's view holds it.
  DaemonClient client;
  client.setSocketPath(QString::fromStdString(home.file(".ondac/daemon.sock")));
  client.connect();
  client.pin(DaemonClient::PinOwner::Monitor, {static_cast<std::int32_t>(sleeper)});
  const bool known = run_until([&] {
    for (const auto& p : client.topProcesses()) {
      if (p.sample.pid == sleeper) return true;
    }
    if (client.isConnected() && client.pendingCount() == 0) client.sendProcessView();
    return false;
  });
  std::optional<model::SampleOutcome> got;
  SampleRun::start(
      static_cast<std::int32_t>(sleeper), QString::fromStdString(home.file(".ondac/daemon.sock")),
      QStringLiteral(ONDAC_PATH), nullptr, [&](const model::SampleOutcome& o) { got = o; });
  const bool ended = wait_for_sample([&] { return got.has_value(); });
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  remove_reports_of(sleeper);
  ASSERT_TRUE(known) << daemon.log();
  ASSERT_TRUE(ended) << daemon.log();
  if (got->kind == model::SampleOutcome::Kind::Report) {
    EXPECT_NE(got->text.find("cpu-clock"), std::string::npos) << got->text;
  } else {
    // A machine that refuses perf events: the client's own message, never an invented one.
    EXPECT_FALSE(got->text.empty());
    EXPECT_EQ(got->text.find("ondac sample ended with status"), std::string::npos) << got->text;
  }
}

}  // namespace sample_live
}  // namespace ondara::core
