// The Explain button's evidence digest through the build tree's command-line client and the real
// ondacd in user mode: what the app reads is what `ondac why` prints by hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>

#include "e2e_daemon.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/advice/why_digest.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/agent_prompt.hpp"

namespace ondara::core {
namespace why_live {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

// Runs the Qt event loop on the calling thread until the predicate holds or a minute has passed. A
// blocking wait would keep queued events from being handled here.
template <class F>
bool wait_for_digest(F done) {
  const QDeadlineTimer deadline(60'000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The predicate is asked once more, so a condition met in the last pass counts even when the
  // deadline has run out.
  return done();
}

TEST(WhyDigestLive, TheAppReadsWhatTheClientPrintsByHand) {
  // Forked before the daemon and the client exist, so the child inherits nothing of theirs.
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  // Only noted here: a failing ASSERT returns from the test, so the checks wait until the sleeper
  // has been killed and reaped.
  const bool ready = daemon.wait_for_log("ondacd ready");
  const QString socket = QString::fromStdString(home.file(".ondac/daemon.sock"));
  std::optional<model::ProcessSample> seen;
  if (ready) {
    DaemonClient client;
    client.setSocketPath(socket);
    client.connect();
    // A sleeping process uses next to no CPU, so it is pinned by pid rather than left to rank
    // among the top processes.
    client.pin(DaemonClient::PinOwner::Monitor, {static_cast<std::int32_t>(sleeper)});
    wait_for_digest([&] {
      for (const auto& p : client.topProcesses()) {
        if (p.sample.pid == sleeper) seen = p.sample;
      }
      // The predicate runs on every pass of the loop; asking only when nothing is pending keeps
      // requests from piling up.
      if (!seen && client.isConnected() && client.pendingCount() == 0) client.sendProcessView();
      return seen.has_value();
    });
  }
  std::optional<QString> app_digest;
  // Kept apart from the digest, because an empty optional is also an answer.
  bool answered = false;
  if (seen) {
    WhyDigest::fetch(*seen, socket, nullptr,
                     [&](const std::optional<QString>& d) {
                       app_digest = d;
                       answered = true;
                     },
                     QStringLiteral(ONDAC_PATH));
    wait_for_digest([&] { return answered; });
  }
  QProcess by_hand;
  if (seen) {
    QStringList arguments;
    // The start time goes along with the pid, since a pid alone can be reused by a later process.
    for (const auto& a : model::WhyCommand::arguments(seen->name, seen->pid, seen->start_time, socket.toStdString()))
      arguments << QString::fromStdString(a);
    by_hand.start(QStringLiteral(ONDAC_PATH), arguments);
    by_hand.waitForFinished(60'000);
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  ASSERT_TRUE(ready) << daemon.log();
  ASSERT_TRUE(seen.has_value()) << daemon.log();
  ASSERT_TRUE(answered);
  const QString printed = QString::fromUtf8(by_hand.readAllStandardOutput()).trimmed();
  const bool printed_ok = by_hand.exitStatus() == QProcess::NormalExit && by_hand.exitCode() == 0 && !printed.isEmpty();
  // Both sides must agree on failure too: if the client exits with an error or prints nothing, the
  // app must have no digest.
  ASSERT_EQ(app_digest.has_value(), printed_ok) << by_hand.readAllStandardError().toStdString();
  if (printed_ok) {
    // The window moves on between the two asks: the first line names the same process run.
    EXPECT_EQ(app_digest->section(QLatin1Char(','), 0, 0), printed.section(QLatin1Char(','), 0, 0));
    EXPECT_TRUE(app_digest->startsWith(QStringLiteral("sleep ")));
  }
}

}  // namespace why_live
}  // namespace ondara::core
