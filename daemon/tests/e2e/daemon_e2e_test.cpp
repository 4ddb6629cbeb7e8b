// The real ondacd program in user mode under a fresh home: start-up, its files, one request over
// its socket, the single-instance rule and the orderly stop on each shutdown signal.

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <thread>
#include <vector>

#include "../core/temp_dir.hpp"
#include "e2e_daemon.hpp"
#include "lib/json_value.hpp"
#include "storage/mod.hpp"

namespace {

namespace fs = std::filesystem;
using ondac::Json;
using ondac::daemon::testing::TempDir;

std::string e2e_read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned e2e_mode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One ondacd child of the build, with its standard error in a file.
struct E2eDaemon : ondac::testing::E2eDaemon {
  E2eDaemon(const fs::path& home, const fs::path& log) : ondac::testing::E2eDaemon(ONDACD_PATH, home, log) {}
};

bool e2e_wait_for_log(const fs::path& log, const std::string& text, E2eDaemon& daemon) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (e2e_read_file(log).find(text) != std::string::npos) return true;
    int raw = 0;
    if (::waitpid(daemon.pid(), &raw, WNOHANG) == daemon.pid()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends one line and reads one reply line.
std::string e2e_ask(const fs::path& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return "connect failed: " + std::string(std::strerror(errno));
  }
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    ::close(fd);
    return "write failed";
  }
  std::string reply;
  char buf[65536];
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

class DaemonE2e : public ::testing::TestWithParam<int> {};

TEST_P(DaemonE2e, StartsServesAndStopsInOrder) {
  const int signal_number = GetParam();
  TempDir home;
  const fs::path dir = home.path() / ".ondac";
  const fs::path log = home.path() / "ondacd.log";
  E2eDaemon daemon(home.path(), log);
  ASSERT_TRUE(e2e_wait_for_log(log, "ondacd ready", daemon)) << e2e_read_file(log);

  const std::string started = e2e_read_file(log);
  EXPECT_NE(started.find("ondacd mode privileged=false"), std::string::npos) << started;
  EXPECT_NE(started.find("ondacd starting"), std::string::npos) << started;
  EXPECT_EQ(e2e_mode(dir), 0700u);
  EXPECT_EQ(e2e_mode(dir / "daemon.sock"), 0600u);
  EXPECT_EQ(e2e_mode(dir / "daemon.db"), 0600u);
  EXPECT_EQ(e2e_read_file(dir / "daemon.pid"), std::to_string(daemon.pid()));

  const std::string reply = e2e_ask(dir / "daemon.sock", R"({"jsonrpc":"2.0","method":"GetStatus","id":1})");
  EXPECT_NE(reply.find(R"("version":"1.0.3")"), std::string::npos) << reply;
  EXPECT_EQ(reply.back(), '\n');

  // A second daemon on the same home refuses to start and leaves the first one's files alone.
  {
    const fs::path second_log = home.path() / "second.log";
    E2eDaemon second(home.path(), second_log);
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(e2e_read_file(second_log).find("Daemon exited with error: Daemon already running (PID " +
                                             std::to_string(daemon.pid()) + ")"),
              std::string::npos)
        << e2e_read_file(second_log);
    EXPECT_EQ(e2e_read_file(dir / "daemon.pid"), std::to_string(daemon.pid()));
    EXPECT_TRUE(fs::exists(dir / "daemon.sock"));
  }

  ASSERT_EQ(::kill(daemon.pid(), signal_number), 0);
  EXPECT_EQ(daemon.wait_exit(), 75);
  const std::string stopped = e2e_read_file(log);
  const std::string name = signal_number == SIGTERM ? "SIGTERM" : signal_number == SIGINT ? "SIGINT" : "SIGHUP";
  EXPECT_NE(stopped.find("Received shutdown signal signal=" + name), std::string::npos) << stopped;
  EXPECT_NE(stopped.find("ondacd shutdown complete"), std::string::npos) << stopped;
  EXPECT_FALSE(fs::exists(dir / "daemon.sock"));
  EXPECT_FALSE(fs::exists(dir / "daemon.pid"));
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonE2e, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
  return info.param == SIGTERM ? "Sigterm" : info.param == SIGINT ? "Sigint" : "Sighup";
});

TEST(DaemonE2eStart, StalePidFilesDoNotBlockStartUp) {
  // A pid that no longer runs, and a live process that is not a daemon (this test), both leave
  // the lock free.
  for (const std::string& stale : {std::string("999999999"), std::to_string(::getpid())}) {
    TempDir home;
    fs::create_directories(home.path() / ".ondac");
    fs::permissions(home.path() / ".ondac", fs::perms::owner_all);
    { std::ofstream(home.path() / ".ondac" / "daemon.pid") << stale; }
    const fs::path log = home.path() / "ondacd.log";
    E2eDaemon daemon(home.path(), log);
    ASSERT_TRUE(e2e_wait_for_log(log, "ondacd ready", daemon)) << stale << "\n" << e2e_read_file(log);
    EXPECT_EQ(e2e_read_file(home.path() / ".ondac" / "daemon.pid"), std::to_string(daemon.pid()));
    ::kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 75);
  }
}

// Where a descriptor of a process leads ("/dev/null", a file's path, "socket:[...]").
std::string e2e_fd_target(pid_t pid, int fd) {
  std::error_code ec;
  const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? "(closed)" : target.string();
}

// Started with its standard descriptors closed, the daemon opens them on /dev/null before anything
// else, so neither its PID file nor any socket of its own becomes its standard input, output or
// error.
TEST(DaemonE2eStart, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  TempDir home;
  const fs::path dir = home.path() / ".ondac";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    ::setenv("ONDACD_MODE", "user", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::execl(ONDACD_PATH, "ondacd", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (!reaped && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  // Without a log to watch, the daemon is ready once it answers.
  std::string reply;
  for (int i = 0; i < 3000 && reply.find("\"result\"") == std::string::npos; ++i) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      reaper.reaped = true;
      FAIL() << "the daemon exited with " << raw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists(dir / "daemon.sock")) {
      reply = e2e_ask(dir / "daemon.sock", R"({"jsonrpc":"2.0","method":"GetStatus","id":1})");
    }
  }
  ASSERT_NE(reply.find("\"result\""), std::string::npos) << reply;

  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(e2e_fd_target(pid, fd), "/dev/null") << "descriptor " << fd;
  // The PID file is still held open (its lock), on a descriptor of its own.
  bool pid_file_held = false;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    if (e2e_fd_target(pid, std::stoi(entry.path().filename().string())) == (dir / "daemon.pid").string()) {
      pid_file_held = true;
    }
  }
  EXPECT_TRUE(pid_file_held);

  ::kill(pid, SIGTERM);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  reaper.reaped = true;
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 75) << raw;
  EXPECT_FALSE(fs::exists(dir / "daemon.pid"));
}

// Runs a program to its end; its exit status and what it wrote to standard output and error.
std::pair<int, std::string> e2e_run(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), text};
}

// A program run to its end with the given arguments and environment: its exit status (or 128 and
// the signal), standard output and standard error apart. A child that is still running after the
// bound is killed: that is a daemon that should not have started.
struct E2eEnded {
  int status = -1;
  std::string out;
  std::string err;
};

E2eEnded e2e_run_bounded(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(ONDACD_PATH, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  int raw = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &raw, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  E2eEnded ended;
  ended.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  for (auto [fd, text] : {std::pair{out[0], &ended.out}, std::pair{err[0], &ended.err}}) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text->append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  return ended;
}

// Asking the program for its help or version, or giving it an argument it does not take, never
// starts a daemon: nothing is created in its home, and the answer and status tell which it was.
TEST(DaemonE2eStart, HelpVersionAndUnknownArgumentsCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;
    std::string err_start;
  };
  const Case cases[] = {
      {{"ondacd", "--help"}, 0, "Usage: ondacd [--help | --version]\n", ""},
      {{"ondacd", "--version"}, 0, "ondacd 1.0.3\n", ""},
      {{"ondacd", "--foreground"}, 2, "", "ondacd: unexpected argument '--foreground'\nUsage: ondacd"},
      {{"ondacd", "--help", "extra"}, 2, "", "ondacd: unexpected argument 'extra'\nUsage: ondacd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir home;
    std::vector<std::string> env{"ONDACD_MODE=user", "HOME=" + home.path().string()};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    const E2eEnded ended = e2e_run_bounded(c.args, env);
    EXPECT_EQ(ended.status, c.status) << ended.out << ended.err;
    EXPECT_EQ(ended.out.substr(0, c.out_start.size()), c.out_start) << ended.out;
    EXPECT_EQ(ended.out.empty(), c.out_start.empty()) << ended.out;
    EXPECT_EQ(ended.err.substr(0, c.err_start.size()), c.err_start) << ended.err;
    EXPECT_EQ(ended.err.empty(), c.err_start.empty()) << ended.err;
    EXPECT_FALSE(fs::exists(home.path() / ".ondac"));
    EXPECT_TRUE(fs::is_empty(home.path()));
  }
}

// A damaged store neither stops the daemon nor is written into: the daemon moves it aside, keeps
// its bytes, starts a new store and says so in its status.
TEST(DaemonE2eStart, ADamagedStoreIsMovedAsideAndTheStatusSaysSo) {
  struct Damage {
    const char* name;
    void (*apply)(std::string& bytes);
  };
  const Damage damages[] = {
      {"4 KB of random bytes in the middle",
       [](std::string& bytes) {
         const std::size_t at = bytes.size() / 2 / 4096 * 4096;
         unsigned x = 12345;
         for (std::size_t i = at; i < at + 4096 && i < bytes.size(); ++i) {
           x = x * 1103515245u + 12345u;
           bytes[i] = static_cast<char>(x >> 16);
         }
       }},
      {"truncated to half", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
      {"truncated to zero bytes", [](std::string& bytes) { bytes.clear(); }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir home;
    const fs::path dir = home.path() / ".ondac";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    {
      auto store = ondac::storage::Storage::open(dir / "daemon.db");
      ASSERT_TRUE(store);
      for (int i = 0; i < 200; ++i) {
        auto set = ondac::storage::Storage::wait((*store)->set_setting("k" + std::to_string(i), std::string(2000, 'v')));
        ASSERT_TRUE(set);
      }
    }
    std::string bytes = e2e_read_file(dir / "daemon.db");
    ASSERT_GT(bytes.size(), 100u * 4096u);
    damage.apply(bytes);
    { std::ofstream(dir / "daemon.db", std::ios::binary | std::ios::trunc) << bytes; }

    const fs::path log = home.path() / "ondacd.log";
    E2eDaemon daemon(home.path(), log);
    ASSERT_TRUE(e2e_wait_for_log(log, "ondacd ready", daemon)) << e2e_read_file(log);
    const Json status = Json::parse(
        e2e_ask(dir / "daemon.sock", R"({"jsonrpc":"2.0","method":"GetStatus","id":1})"))["result"];
    ASSERT_TRUE(status.contains("damaged_store") && status["damaged_store"].is_object()) << status.dump();
    const fs::path kept = status["damaged_store"]["kept_as"].get<std::string>();
    EXPECT_EQ(kept.parent_path(), dir);
    EXPECT_EQ(kept.filename().string().rfind("daemon.db.damaged-", 0), 0u) << kept;
    EXPECT_TRUE(e2e_read_file(kept) == bytes) << "the kept file differs from the damaged one";
    const std::string text = e2e_read_file(log);
    EXPECT_NE(text.find("ERROR ondacd::storage: The store " + (dir / "daemon.db").string() + " is damaged ("),
              std::string::npos)
        << text;
    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.wait_exit(), 75);

    // The next start finds a sound store and has nothing to say.
    const fs::path second_log = home.path() / "second.log";
    E2eDaemon again(home.path(), second_log);
    ASSERT_TRUE(e2e_wait_for_log(second_log, "ondacd ready", again)) << e2e_read_file(second_log);
    const Json next = Json::parse(
        e2e_ask(dir / "daemon.sock", R"({"jsonrpc":"2.0","method":"GetStatus","id":1})"))["result"];
    EXPECT_FALSE(next.contains("damaged_store")) << next.dump();
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_EQ(again.wait_exit(), 75);
  }
}

// The socket is there before the store is opened: the check of a large store that is not in the
// page cache takes seconds, and a client that found no socket meanwhile would be told the daemon
// is not running. A client that connects then is answered once the store is open, with the stored
// settings, never the built-in defaults.
TEST(DaemonE2eStart, TheSocketIsThereBeforeTheStoreIsOpenedAndAnswersWithTheStoredSettings) {
  TempDir home;
  const fs::path dir = home.path() / ".ondac";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path db = dir / "daemon.db";
  {
    auto store = ondac::storage::Storage::open(db);
    ASSERT_TRUE(store);
    ASSERT_TRUE(ondac::storage::Storage::wait((*store)->set_setting("process_interval_secs", "7")));
    // Some megabytes for the check to read.
    for (int i = 0; i < 16; ++i) {
      ASSERT_TRUE(ondac::storage::Storage::wait(
          (*store)->set_setting("filler" + std::to_string(i), std::string(1u << 20, 'f'))));
    }
  }
  const fs::path socket = dir / "daemon.sock";
  const fs::path log = home.path() / "ondacd.log";
  E2eDaemon daemon(home.path(), log);

  // The first moment the daemon has its store open, whether its socket is there.
  const fs::path fds = fs::path("/proc") / std::to_string(daemon.pid()) / "fd";
  std::optional<bool> socket_at_open;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!socket_at_open && std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec) == db) {
        struct stat st {};
        socket_at_open = ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        break;
      }
    }
    int raw = 0;
    if (::waitpid(daemon.pid(), &raw, WNOHANG) == daemon.pid()) break;
  }
  ASSERT_TRUE(socket_at_open.has_value()) << e2e_read_file(log);
  EXPECT_TRUE(*socket_at_open) << "the store was opened before the socket was there";

  const std::string reply = e2e_ask(socket, R"({"jsonrpc":"2.0","method":"GetStatus","id":1})");
  const Json status = Json::parse(reply, nullptr, false);
  ASSERT_TRUE(status.is_object() && status.contains("result")) << reply;
  EXPECT_EQ(status["result"]["collector"]["sample_interval_secs"], 7) << reply;
  ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
  EXPECT_EQ(daemon.wait_exit(), 75);
}

TEST(DaemonE2eActions, TheInstalledCliActsWithinItsSettingsOnTheRunItNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "the build's ondac counts as installed only while root-owned";
  TempDir home;
  const fs::path socket = home.path() / ".ondac" / "daemon.sock";
  const fs::path log = home.path() / "ondacd.log";
  E2eDaemon daemon(home.path(), log);
  ASSERT_TRUE(e2e_wait_for_log(log, "ondacd ready", daemon)) << e2e_read_file(log);

  // The target: a child of this test, owned by uid 4242.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t target = ::fork();
  if (target == 0) {
    if (::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(99);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::string stat = e2e_read_file("/proc/" + std::to_string(target) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: the start ticks
  const std::string pid = std::to_string(target);

  // Background is allowed from the CLI by default: every thread goes to the idle policy.
  auto [status, text] = e2e_run({ONDAC_PATH, "--socket", socket.string(), "act", "background", "--pid", pid,
                                 "--start-time", field});
  EXPECT_EQ(status, 0) << text;
  EXPECT_TRUE(text.ends_with(": done\n")) << text;
  EXPECT_EQ(::sched_getscheduler(target), SCHED_IDLE);

  // Another start time names another run: nothing happens.
  std::tie(status, text) = e2e_run({ONDAC_PATH, "--socket", socket.string(), "act", "foreground", "--pid", pid,
                                    "--start-time", field + "1"});
  EXPECT_EQ(status, 3) << text;
  EXPECT_EQ(::sched_getscheduler(target), SCHED_IDLE);

  // Terminate is not allowed from the CLI by default.
  std::tie(status, text) = e2e_run({ONDAC_PATH, "--socket", socket.string(), "act", "terminate", "--pid", pid,
                                    "--start-time", field});
  EXPECT_EQ(status, 3) << text;
  EXPECT_NE(text.find("Terminate is not allowed from the CLI (Settings \u203a Actions)"), std::string::npos) << text;
  int raw = 0;
  EXPECT_EQ(::waitpid(target, &raw, WNOHANG), 0) << "the target was signalled";
  ::kill(target, SIGKILL);
  ::waitpid(target, nullptr, 0);

  ::kill(daemon.pid(), SIGTERM);
  EXPECT_EQ(daemon.wait_exit(), 75);
}

// An ondacd child with exactly the command line and environment given, its output in a log.
class RestartDaemon {
 public:
  RestartDaemon(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log)
      : log_(log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(ONDACD_PATH, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~RestartDaemon() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RestartDaemon(const RestartDaemon&) = delete;
  RestartDaemon& operator=(const RestartDaemon&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return e2e_read_file(log_); }
  // The exit status once the child has ended; none while it runs.
  std::optional<int> ended() {
    int raw = 0;
    if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return status_;
  }
  // Waits until the log holds `text` `times` times; false when the child ended first.
  bool wait_for(const std::string& text, std::size_t times) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const std::string now = log();
      std::size_t seen = 0;
      for (auto at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++seen;
      if (seen >= times) return true;
      if (ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::optional<int> wait_exit() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The environment of a restart test's daemon: user mode under `home`, the sanitizer settings of
// this run, and a mark that must survive a restart in place.
std::vector<std::string> restart_env(const fs::path& home) {
  std::vector<std::string> env{"ONDACD_MODE=user", "HOME=" + home.string(), "ONDARA_RESTART_MARK=kept"};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Restart asked through the installed CLI of a daemon that no service manager runs: the same
// process starts again in place, with the same program, arguments and environment, after a clean
// stop, and serves again.
TEST(DaemonE2eRestart, WithoutAServiceManagerTheDaemonStartsItselfAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "the build's ondac counts as installed only while root-owned";
  TempDir home;
  const fs::path dir = home.path() / ".ondac";
  const fs::path socket = dir / "daemon.sock";
  // The daemon takes no arguments; its own argv[0] is what the new run must keep.
  RestartDaemon daemon({"ondacd-kept-name"}, restart_env(home.path()), home.path() / "ondacd.log");
  ASSERT_TRUE(daemon.wait_for("ondacd ready", 1)) << daemon.log();
  const std::string proc = "/proc/" + std::to_string(daemon.pid());
  const std::string cmdline = e2e_read_file(proc + "/cmdline");
  const std::string environment = e2e_read_file(proc + "/environ");
  ASSERT_NE(environment.find("ONDARA_RESTART_MARK=kept"), std::string::npos);

  auto [status, text] = e2e_run({ONDAC_PATH, "--socket", socket.string(), "restart"});
  EXPECT_EQ(status, 0) << text;
  ASSERT_TRUE(daemon.wait_for("ondacd ready", 2)) << daemon.log();

  const std::string log = daemon.log();
  const auto stopped = log.find("ondacd shutdown complete");
  const auto again = log.find("starting it again in place");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(again, std::string::npos) << log;
  EXPECT_LT(stopped, again) << log;
  EXPECT_LT(again, log.rfind("ondacd starting")) << log;
  EXPECT_EQ(log.find("Daemon exited with error"), std::string::npos) << log;
  EXPECT_FALSE(daemon.ended()) << log;
  EXPECT_EQ(e2e_read_file(proc + "/cmdline"), cmdline);
  EXPECT_EQ(e2e_read_file(proc + "/environ"), environment);
  EXPECT_EQ(e2e_read_file(dir / "daemon.pid"), std::to_string(daemon.pid()));
  std::tie(status, text) = e2e_run({ONDAC_PATH, "--socket", socket.string(), "status"});
  EXPECT_EQ(status, 0) << text;

  ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
  EXPECT_EQ(daemon.wait_exit(), 75);
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_FALSE(fs::exists(dir / "daemon.pid"));
}

// Under systemd (INVOCATION_ID set) the daemon leaves the start to systemd: it stops cleanly with
// status 75 and does not start itself.
TEST(DaemonE2eRestart, UnderSystemdTheDaemonStopsWithStatus75) {
  if (::geteuid() != 0) GTEST_SKIP() << "the build's ondac counts as installed only while root-owned";
  TempDir home;
  const fs::path dir = home.path() / ".ondac";
  auto env = restart_env(home.path());
  env.push_back("INVOCATION_ID=5f0c3a7e2b1d4c6e8a9b0c1d2e3f4a5b");
  RestartDaemon daemon({"ondacd"}, env, home.path() / "ondacd.log");
  ASSERT_TRUE(daemon.wait_for("ondacd ready", 1)) << daemon.log();

  auto [status, text] = e2e_run({ONDAC_PATH, "--socket", (dir / "daemon.sock").string(), "restart"});
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(daemon.wait_exit(), 75) << daemon.log();
  const std::string log = daemon.log();
  EXPECT_NE(log.find("ondacd shutdown complete"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting it again in place"), std::string::npos) << log;
  EXPECT_EQ(log.find("ondacd ready"), log.rfind("ondacd ready")) << log;
  EXPECT_FALSE(fs::exists(dir / "daemon.sock"));
  EXPECT_FALSE(fs::exists(dir / "daemon.pid"));
}

}  // namespace
