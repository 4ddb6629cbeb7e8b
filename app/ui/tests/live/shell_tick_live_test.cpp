// The shell's reconnect tick against two real ondacd programs in user mode, one of them standing
// in for the system daemon at its own socket: user to system in one tick, no connect while
// neither answers, a full backlog costs no hang, the daemon's end is seen, and a new daemon is
// found as soon as its socket appears, without a tick.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <QtWidgets/QLabel>

#include <QtCore/QTimer>

#include "../shell/shell_test_support.hpp"
#include "e2e_daemon.hpp"
#include "ondara/ui/shell/app_controller.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

QString socket_of(const TempDir& home) { return QString::fromStdString(home.path() + "/.ondac/daemon.sock"); }

// Fails the test run when `work` takes longer than the bound, instead of hanging the suite.
template <class F>
void within(std::chrono::seconds bound, F work) {
  std::mutex m;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!done_cv.wait_for(lock, bound, [&] { return done; })) {
      std::fputs("the tick did not return\n", stderr);
      std::abort();
    }
  });
  work();
  {
    std::lock_guard lock(m);
    done = true;
  }
  done_cv.notify_one();
  watchdog.join();
}

struct Live {
  TempDir system_home;
  TempDir user_home;
  testing::MemoryPreferences prefs;
  AlertPreferences alerts{prefs.store()};
  std::unique_ptr<AppController> shell;

  Live() {
    AppController::Probes p;
    p.systemSocket = socket_of(system_home);
    p.userSocket = socket_of(user_home);
    p.shown = [](QWidget* w) { return w != nullptr; };
    p.trayShown = [] { return true; };
    p.sendHistory = [] {};
    p.quit = [] {};
    p.alerts = &alerts;
    shell = std::make_unique<AppController>(std::move(p));
  }
  // Only the ticks the test calls: the shell's own 5 s tick could reconnect between a daemon's
  // end and the test's look at the link, on a slow enough machine. (The watch on the sockets'
  // folders stays: what it does is part of what is tested.)
  void stop_own_ticks() {
    for (auto* timer : shell->findChildren<QTimer*>()) {
      // A restart of the connection (the shell's activity changing) starts it again: make it
      // never come due rather than only stopping it.
      if (timer->interval() == AppController::kConnectionPeriodMs) {
        timer->stop();
        timer->setInterval(std::numeric_limits<int>::max());
      }
    }
  }
  QString link_text() {
    auto* link = shell->mainContent()->findChild<QLabel*>(QStringLiteral("link"));
    return link ? link->text() : QString();
  }
};

TEST(ShellTickLive, UserToSystemInOneTickThenTheDaemonsEndAndANewOne) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the system daemon's socket must be owned by root, and only root can make one here";
  }
  Live live;
  E2eDaemon user{ONDACD_PATH, live.user_home.path(), live.user_home.file("ondacd.log")};
  ASSERT_TRUE(user.wait_for_log("ondacd ready")) << user.log();
  live.shell->launch();
  live.stop_own_ticks();
  auto& client = live.shell->client();
  ASSERT_TRUE(client.isConnected()) << client.lastError().value_or(QString()).toStdString();
  EXPECT_EQ(live.shell->mode(), model::DaemonMode::User);
  EXPECT_EQ(live.link_text(), QStringLiteral("Connected"));

  {
    E2eDaemon system{ONDACD_PATH, live.system_home.path(), live.system_home.file("ondacd.log")};
    ASSERT_TRUE(system.wait_for_log("ondacd ready")) << system.log();
    live.shell->connectionTick();
    EXPECT_EQ(live.shell->mode(), model::DaemonMode::System);
    EXPECT_EQ(client.socketPath(), socket_of(live.system_home));
    EXPECT_TRUE(client.isConnected());

    // Its end is seen; the user daemon, still there, may be taken again at once, when the system
    // socket goes.
    bool closed = false;
    QObject seen;  // ends the connection below with this scope
    QObject::connect(&client, &core::DaemonClient::lastErrorChanged, &seen, [&closed](const std::optional<QString>& e) {
      closed = closed || e == QStringLiteral("The daemon closed the connection");
    });
    system.signal(SIGTERM);
    ASSERT_TRUE(system.wait_exit().has_value());
    ASSERT_TRUE(testing::run_until([&] { return closed; }));
  }

  // Only the user daemon answers now: the next tick moves back to it, if its socket's watch has not.
  live.shell->connectionTick();
  EXPECT_EQ(live.shell->mode(), model::DaemonMode::User);
  EXPECT_TRUE(client.isConnected());

  user.signal(SIGTERM);
  ASSERT_TRUE(user.wait_exit().has_value());
  ASSERT_TRUE(testing::run_until([&] { return !client.isConnected(); }));
  live.shell->connectionTick();
  EXPECT_FALSE(client.isConnected());

  // A new daemon: found when its socket appears, with no tick.
  E2eDaemon again{ONDACD_PATH, live.user_home.path(), live.user_home.file("ondacd-2.log")};
  ASSERT_TRUE(again.wait_for_log("ondacd ready")) << again.log();
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  ASSERT_TRUE(testing::run_until([&] { return live.link_text() == QStringLiteral("Connected"); }));
}

TEST(ShellTickLive, AFullBacklogDoesNotHoldTheTick) {
  Live live;
  // A listener that never accepts, its queue filled: a connect to it would wait.
  const std::string path = live.user_home.path() + "/backlog.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  AppController::Probes p;
  p.systemSocket = QString::fromStdString(path);
  p.userSocket = QString::fromStdString(path);
  p.rootAnswers = [] { return false; };
  p.shown = [](QWidget* w) { return w != nullptr; };
  p.sendHistory = [] {};
  p.quit = [] {};
  p.alerts = &live.alerts;
  AppController shell(std::move(p));
  within(std::chrono::seconds(30), [&] {
    shell.launch();
    shell.connectionTick();
  });
  EXPECT_FALSE(shell.client().isConnected());
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace ondara::ui
