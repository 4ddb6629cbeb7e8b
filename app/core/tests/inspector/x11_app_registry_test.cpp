// The X11 application registry against a private Xvfb server and bare X11 clients.
#include "ondara/core/inspector/x11_app_registry.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace ondara::core {
namespace {

using namespace std::chrono_literals;

// One line from `fd` within `timeout`, or none.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline can pass between the loop's test and this call. The floor of 1 ms keeps a
    // negative value away from poll(), which would take it as "wait forever". A timeout or an
    // interrupted poll goes back to the loop, which checks the deadline again.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    char c = 0;
    // Reading one byte at a time leaves whatever follows the line feed in the pipe for the next
    // call. An end of file before a line feed gives none, and the partial text is dropped.
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// A child whose standard output (or another descriptor) comes back through a pipe.
struct Child {
  // Greater than 0 only while there is a child to wait for: a failed spawn, wait_exit() and stop()
  // all leave -1, so a process that was already reaped is never signalled or waited for again.
  pid_t pid = -1;
  int out = -1;

  Child(std::vector<std::string> argv, const std::vector<std::string>& env_extra, int out_fd_in_child) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the children; the copy made by the dup2 action
    // does not carry the flag, so it is what the child writes to.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], out_fd_in_child);
    std::vector<std::string> env;
    // The inherited DISPLAY is left out, so a child sees the one in env_extra or none, and never
    // the display of the session the tests run in.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("DISPLAY=")) env.emplace_back(entry);
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    // These arrays point into the strings of argv and env, so both must be complete here and stay
    // unchanged until the spawn call returns.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, the child's exit shows up as an end of file on this
    // descriptor, and read_line() can return before its timeout.
    out = fds[0];
  }
  ~Child() {
    stop();
    if (out >= 0) ::close(out);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, waiting at most `timeout`; none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        // A signal is reported the way shells do it: exit code 3 gives 3, an end by SIGTERM (15)
        // gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // The deadline is tested after waitpid(), so even a timeout of zero checks the child once.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Starts a private server for each test and skips the test when there is none to be had. Windows
// are locals of the test body, so they are stopped before the server they are connected to.
class X11Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Xvfb picks a free display and writes its number to descriptor 3.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                 "320x240x24"},
        std::vector<std::string>{}, 3);
    if (server_->pid <= 0) GTEST_SKIP() << "Xvfb is not installed";
    const auto number = read_line(server_->out, 30s);
    if (!number || number->empty()) GTEST_SKIP() << "Xvfb did not start";
    display_ = ":" + *number;
  }

  // A test window with `flags`, once mapped.
  std::unique_ptr<Child> window(std::vector<std::string> flags = {}) {
    // The program path goes in front because Child runs args[0]; the flags follow as its
    // arguments.
    flags.insert(flags.begin(), X11_TEST_WINDOW_PATH);
    auto child = std::make_unique<Child>(flags, std::vector<std::string>{"DISPLAY=" + display_}, 1);
    const auto ready = read_line(child->out, 30s);
    EXPECT_TRUE(ready && ready->starts_with("ready ")) << "the test window did not map";
    return child;
  }

  std::unique_ptr<Child> server_;
  std::string display_;
};

TEST_F(X11Registry, FindsAndClosesARegularWindowOnly) {
  auto app = window();
  auto other = window();
  // Kept apart because wait_exit() sets app->pid to -1, and the pid is asked about once more after
  // the exit.
  const std::int32_t app_pid = app->pid;
  X11AppRegistry registry(display_);
  EXPECT_TRUE(registry.is_regular_app(app_pid));
  EXPECT_EQ(registry.windows_of(app->pid).size(), 1u);

  EXPECT_EQ(registry.request_quit(app->pid), true);
  // Status 0 means the client ended by itself after the message; an end by a signal would give 128
  // or more.
  EXPECT_EQ(app->wait_exit(30s), 0);
  // The other client got no message.
  EXPECT_EQ(other->wait_exit(200ms), std::nullopt);
  EXPECT_TRUE(registry.is_regular_app(other->pid));
  EXPECT_FALSE(registry.is_regular_app(app_pid));
}

TEST_F(X11Registry, WindowsThatAreNoRegularAppAreNotFound) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
  };
  const std::vector<Case> cases{
      {"another host", {"--host", "elsewhere.example"}},
      {"no WM_DELETE_WINDOW", {"--no-delete"}},
      {"a dialog", {"--transient"}},
      {"pid of the wrong type", {"--pid-as-string"}},
      {"pid of the wrong length", {"--pid-twice"}},
  };
  X11AppRegistry registry(display_);
  for (const auto& c : cases) {
    auto child = window(c.flags);
    EXPECT_FALSE(registry.is_regular_app(child->pid)) << c.what;
    EXPECT_EQ(registry.request_quit(child->pid), std::nullopt) << c.what;
    EXPECT_EQ(child->wait_exit(100ms), std::nullopt) << c.what << ": it got a message";
  }
  {
    // A window that claims another pid answers for that pid only.
    auto liar = window({"--pid", std::to_string(::getpid())});
    EXPECT_FALSE(registry.is_regular_app(liar->pid));
    // The liar is stopped at the end of this block, so the loop below can use this same pid as one
    // without windows.
    EXPECT_TRUE(registry.is_regular_app(::getpid()));
  }
  // A process without windows (this one), and pids no process has.
  for (const std::int32_t pid : {static_cast<std::int32_t>(::getpid()), 0, -1}) {
    EXPECT_FALSE(registry.is_regular_app(pid)) << pid;
    EXPECT_EQ(registry.request_quit(pid), std::nullopt) << pid;
  }
}

TEST_F(X11Registry, NoDisplayOrADeadOneFindsNothing) {
  auto app = window();
  X11AppRegistry none(std::string{});
  EXPECT_FALSE(none.is_regular_app(app->pid));
  EXPECT_EQ(none.request_quit(app->pid), std::nullopt);

  const std::int32_t app_pid = app->pid;
  X11AppRegistry registry(display_);
  // Proves that the connection worked before the server is stopped, so the false result further
  // down comes from the lost server and not from a window that was never found.
  ASSERT_TRUE(registry.is_regular_app(app_pid));
  // The server goes away under an open connection; writing to it must not raise SIGPIPE.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  server_->stop();
  app->wait_exit(30s);
  EXPECT_FALSE(registry.is_regular_app(app_pid));
  EXPECT_EQ(registry.request_quit(app_pid), std::nullopt);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace ondara::core
