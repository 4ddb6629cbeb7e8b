// The client against the real ondacd in user mode under a fresh home: its first requests apply
// without an unreadable reply, refusals become texts, and the daemon's end closes the link.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../daemon_client_access.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/daemon_client.hpp"

namespace ondara::core {
namespace {

using ondac::cli::testing::TempDir;

class UserDaemon {
 public:
  explicit UserDaemon(const TempDir& home) {
    const std::string log = home.file("ondacd.log");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("ONDACD_MODE", "user", 1);
      ::setenv("HOME", home.path().c_str(), 1);
      ::execl(ONDACD_PATH, "ondacd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~UserDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  void terminate() const { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
};

bool has_battery() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    if (e.path().filename().string().starts_with("BAT")) return true;
  }
  return false;
}

TEST(DaemonClientLive, FirstRequestsApplyAndTheDaemonsEndClosesTheLink) {
  TempDir home;
  UserDaemon daemon(home);
  DaemonClient client;
  client.setSocketPath(QString::fromStdString(home.file(".ondac/daemon.sock")));
  // The daemon needs a moment to listen; the client itself never retries.
  ASSERT_TRUE(run_until([&] {
    client.connect();
    return client.isConnected();
  })) << client.lastError().value_or("").toStdString();

  client.fetchStatus();
  client.fetchSystemState();
  client.fetchCpuBreakdown();
  DaemonClientTestAccess::send(client, "Restart", "{}");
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

  daemon.terminate();
  ASSERT_TRUE(run_until([&] { return !client.isConnected(); }));
  EXPECT_EQ(client.lastError(), "The daemon closed the connection");
}

}  // namespace
}  // namespace ondara::core
