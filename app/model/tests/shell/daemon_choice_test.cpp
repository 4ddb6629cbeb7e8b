#include "ondara/model/shell/daemon_choice.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fake_daemon.hpp"

namespace ondara::model {
namespace {

using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::FullListener;
using ondac::cli::testing::refusing_socket;
using ondac::cli::testing::TempDir;
using Kind = ConnectAction::Kind;

TEST(DaemonConnectionPolicy, DecisionsInOrder) {
  struct Step {
    bool root, approved, user, may_launch;
    ConnectAction expected;
    int misses_after;
  };
  const auto system = ConnectAction::connect(DaemonMode::System);
  const auto user = ConnectAction::connect(DaemonMode::User);
  const auto wait = ConnectAction::wait();
  // An approved but silent system daemon gets six waits, then the user daemon is used; only an
  // answering system daemon resets the count.
  std::vector<Step> steps;
  for (int i = 1; i <= 6; ++i) steps.push_back({false, true, true, false, wait, i});
  steps.push_back({false, true, true, false, user, 6});
  steps.push_back({false, true, false, true, ConnectAction::launch_user(), 6});
  steps.push_back({false, true, false, false, wait, 6});
  steps.push_back({true, false, false, false, system, 0});
  steps.push_back({true, true, true, true, system, 0});
  steps.push_back({false, false, false, true, ConnectAction::launch_user(), 0});
  steps.push_back({false, false, false, false, wait, 0});
  steps.push_back({false, false, true, true, user, 0});
  DaemonConnectionPolicy policy;
  int n = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(policy.next(s.root, s.approved, s.user, s.may_launch), s.expected) << "step " << n;
    EXPECT_EQ(policy.root_misses(), s.misses_after) << "step " << n;
    ++n;
  }
}

TEST(DaemonMode, ResolveAndPaths) {
  EXPECT_EQ(resolve(ServiceStatus::NotRegistered, false), DaemonMode::Prompt);
  EXPECT_EQ(resolve(ServiceStatus::NotRegistered, true), DaemonMode::User);
  EXPECT_EQ(resolve(ServiceStatus::RequiresApproval, false), DaemonMode::User);
  EXPECT_EQ(resolve(ServiceStatus::NotRegistered, false, true), DaemonMode::System);
  EXPECT_EQ(socket_path(DaemonMode::Prompt), socket_path(DaemonMode::User));
  EXPECT_EQ(socket_path(DaemonMode::System), "/var/run/ondac/daemon.sock");
  const char* home = std::getenv("HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(user_socket_path(), "/home/someone/.ondac/daemon.sock");
  EXPECT_EQ(home_folder(), "/home/someone");
  ::setenv("HOME", "relative", 1);  // not absolute: the user database decides
  EXPECT_EQ(user_socket_path().front(), '/');
  if (home != nullptr) ::setenv("HOME", home, 1); else ::unsetenv("HOME");
  EXPECT_TRUE((ConnectAction::wait() == ConnectAction{Kind::Wait, DaemonMode::System}));
}

TEST(Accepts, RealSocketsAnswerOrNot) {
  FakeDaemon daemon(std::vector<ondac::cli::testing::Step>{});
  EXPECT_TRUE(accepts(daemon.socket_path()));
  TempDir dir;
  EXPECT_FALSE(accepts(refusing_socket(dir, "refusing.sock")));
  EXPECT_FALSE(accepts(dir.file("missing.sock")));
  EXPECT_FALSE(accepts(dir.path()));  // a folder
  FullListener full(dir);
  EXPECT_FALSE(accepts(full.socket_path()));  // at once, not after a wait
  EXPECT_FALSE(accepts(""));
}

TEST(Accepts, PathLengthLimitIsExactNeverCut) {
  TempDir dir;
  // A listener at a path of exactly 107 bytes, and a 108-byte path whose first 107 bytes name it.
  std::string path = dir.path() + "/";
  path += std::string(kMaxSocketPathBytes - path.size(), 's');
  ASSERT_EQ(path.size(), kMaxSocketPathBytes);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_TRUE(accepts(path));
  EXPECT_FALSE(accepts(path + "x"));
  ::close(fd);
}

TEST(RootDaemonAnswers, OwnershipAndFileTypeChecks) {
  TempDir dir;
  FakeDaemon daemon(std::vector<ondac::cli::testing::Step>{});
  const std::string link = dir.file("link.sock");
  std::filesystem::create_symlink(daemon.socket_path(), link);
  const std::string plain = dir.file("plain");
  { FILE* f = std::fopen(plain.c_str(), "w"); std::fclose(f); }
  if (::geteuid() != 0) {
    // Not root: the folders and sockets a test can make are never root's.
    EXPECT_FALSE(root_daemon_answers(daemon.socket_path()));
    GTEST_SKIP() << "the root-owned cases need root";
  }
  // As root every file made here is root's: a listening socket passes, the rest does not.
  EXPECT_TRUE(root_daemon_answers(daemon.socket_path()));
  EXPECT_FALSE(root_daemon_answers(link));   // a symbolic link at the path
  EXPECT_FALSE(root_daemon_answers(plain));  // not a socket
  EXPECT_FALSE(root_daemon_answers(refusing_socket(dir, "refusing.sock")));
  ASSERT_EQ(::chown(daemon.socket_path().c_str(), 1, 1), 0);
  EXPECT_FALSE(root_daemon_answers(daemon.socket_path()));  // a foreign owner
  ASSERT_EQ(::chown(daemon.socket_path().c_str(), 0, 0), 0);
  const std::string folder = std::filesystem::path(daemon.socket_path()).parent_path();
  ASSERT_EQ(::chown(folder.c_str(), 1, 1), 0);
  EXPECT_FALSE(root_daemon_answers(daemon.socket_path()));  // a folder not root's
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  EXPECT_FALSE(root_daemon_answers("no-folder.sock"));
}

}  // namespace
}  // namespace ondara::model
