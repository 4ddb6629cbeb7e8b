// Process actions and fixed tools, only ever on children this test starts itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys/procctl.hpp"
#include "sys/tools.hpp"

namespace ondac::sys::procctl {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kTestUid = 4242;

// A forked child with `threads` threads that idle until killed; dropped to uid 4242 when the test
// runs as root. Killed and reaped when the guard ends.
class Child {
 public:
  explicit Child(int threads = 1) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::geteuid() == 0 && (::setgid(kTestUid) != 0 || ::setuid(kTestUid) != 0)) ::_exit(99);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that crashed (set after setuid)
      for (int i = 1; i < threads; ++i) std::thread([] { for (;;) ::pause(); }).detach();
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    start_ = *start_ticks(Roots::live(), pid_);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::uint64_t start() const { return start_; }
  // Reaps the child after a signal that ended it; gives its wait status.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::uint64_t start_ = 0;
};

std::vector<int> threads_of(pid_t pid) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    out.push_back(std::stoi(e.path().filename()));
  }
  return out;
}

int io_class(int tid) {
  const long value = ::syscall(SYS_ioprio_get, 1, tid);
  return value < 0 ? -1 : static_cast<int>(value >> 13);
}

TEST(ProcessControl, SignalsStopContinueAndTerminateTheCheckedRun) {
  Child child;
  ASSERT_TRUE(send_signal(Roots::live(), child.pid(), child.start(), Signal::Stop).ok());
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid(), &status, WUNTRACED), child.pid());
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(WSTOPSIG(status), SIGSTOP);  // not SIGCHLD, as a numeric 17 would be here

  ASSERT_TRUE(send_signal(Roots::live(), child.pid(), child.start(), Signal::Cont).ok());
  ASSERT_EQ(::waitpid(child.pid(), &status, WCONTINUED), child.pid());
  EXPECT_TRUE(WIFCONTINUED(status));

  ASSERT_TRUE(send_signal(Roots::live(), child.pid(), child.start(), Signal::Term).ok());
  status = child.reap();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(ProcessControl, BackgroundAndForegroundReachEveryThread) {
  Child child(3);
  ASSERT_EQ(threads_of(child.pid()).size(), 3u);
  ASSERT_TRUE(set_background(Roots::live(), child.pid(), child.start(), true).ok());
  for (const int tid : threads_of(child.pid())) {
    EXPECT_EQ(::sched_getscheduler(tid), SCHED_IDLE) << tid;
    EXPECT_EQ(io_class(tid), 3) << tid;
  }
  const auto back = set_background(Roots::live(), child.pid(), child.start(), false);
  if (::geteuid() != 0) {
    // Leaving the idle policy needs CAP_SYS_NICE: the text says so.
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().error, EPERM);
    EXPECT_NE(back.error().text.find("CAP_SYS_NICE"), std::string::npos);
    return;
  }
  ASSERT_TRUE(back.ok()) << back.error().text;
  for (const int tid : threads_of(child.pid())) {
    EXPECT_EQ(::sched_getscheduler(tid), SCHED_OTHER) << tid;
    EXPECT_EQ(io_class(tid), 0) << tid;
  }
}

TEST(ProcessControl, NothingHappensToAnotherRunOrAGoneOne) {
  Child child;
  // A wrong start: identity changed, with the actual start, and the child is not stopped.
  const auto wrong = send_signal(Roots::live(), child.pid(), child.start() + 1, Signal::Stop);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ControlError::Kind::IdentityChanged);
  EXPECT_EQ(wrong.error().actual_start, child.start());
  EXPECT_FALSE(set_background(Roots::live(), child.pid(), child.start() + 1, true).ok());
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid(), &status, WUNTRACED | WNOHANG), 0);
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_OTHER);

  // A zombie and then a reaped child are gone.
  const pid_t pid = child.pid();
  const auto start = child.start();
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  for (const auto& result : {send_signal(Roots::live(), pid, start, Signal::Term),
                             set_background(Roots::live(), pid, start, true)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().error, ESRCH);
  }
  child.reap();
  const auto reaped = send_signal(Roots::live(), pid, start, Signal::Term);
  ASSERT_FALSE(reaped.ok());
  EXPECT_EQ(reaped.error().error, ESRCH);

  // Pids that name groups or every process never reach a system call.
  for (const int bad : {0, -1}) {
    const auto r = send_signal(Roots::live(), bad, 0, Signal::Term);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error, ESRCH);
  }
}

// A raw clone3 child on a chosen pid that idles until killed; -1 when the kernel refuses.
pid_t clone_with_pid(pid_t pid) {
  pid_t tid[1] = {pid};
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uint64_t>(tid);
  args.set_tid_size = 1;
  const long made = ::syscall(SYS_clone3, &args, sizeof args);
  if (made == 0) {
    for (;;) ::pause();
  }
  return static_cast<pid_t>(made);
}

TEST(ProcessControl, APidReusedAfterTheCheckIsNeverSignalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "placing a process on a chosen pid needs root";
  Child a;
  const pid_t pid = a.pid();
  const auto start = a.start();
  pid_t b = -1;
  const auto result = send_signal(Roots::live(), pid, start, Signal::Term, [&] {
    ::kill(pid, SIGKILL);
    a.reap();
    b = clone_with_pid(pid);
  });
  if (b < 0) GTEST_SKIP() << "clone3 with set_tid refused: " << std::strerror(errno);
  ASSERT_EQ(b, pid);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().error, ESRCH);
  int status = 0;
  EXPECT_EQ(::waitpid(b, &status, WNOHANG), 0) << "the new process on the pid was hit";
  ::kill(b, SIGKILL);
  ::waitpid(b, nullptr, 0);
}

struct FixedCase {
  const char* label;
  std::vector<std::string> args;  // for /bin/sh
  bool ok;
  ControlError::Kind kind;
  const char* text;  // the expected error text
};

TEST(FixedTool, OutcomesAndTexts) {
  // A descriptor without close-on-exec must not reach the child: it exits 7 if it holds it.
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(leak) + " ] && exit 7; exit 3";
  const std::vector<FixedCase> cases{
      {"descriptors", {"-c", probe}, false, ControlError::Kind::Failed, "/bin/sh exited with exit status: 3: "},
      {"success with stderr", {"-c", "echo noise >&2; exit 0"}, true, {}, ""},
      {"busy", {"-c", "printf 'busy\\n' >&2; exit 1"}, false, ControlError::Kind::Failed,
       "/bin/sh exited with exit status: 1: busy"},
      {"signal", {"-c", "kill -TERM $$"}, false, ControlError::Kind::Failed,
       "/bin/sh exited with signal: 15 (SIGTERM): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = run_fixed("/bin/sh", c.args, 30s);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) continue;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  ::close(leak);
}

TEST(FixedTool, ChattyChildFailsAtOnceAndOverdueChildIsStoppedAndReaped) {
  // A megabyte of stderr would fill the pipe and hang the child until its limit if not drained.
  const auto chatty = run_fixed("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x >&2; exit 1"}, 600s);
  ASSERT_FALSE(chatty.ok());
  EXPECT_EQ(chatty.error().kind, ControlError::Kind::Failed);
  EXPECT_LE(chatty.error().text.size(), 4096u + 64u);

  const auto overdue = run_fixed("/bin/sleep", {"600"}, 1s);
  ASSERT_FALSE(overdue.ok());
  EXPECT_EQ(overdue.error().kind, ControlError::Kind::TimedOut);
  EXPECT_EQ(overdue.error().text, "/bin/sleep did not finish within 1 s and was stopped");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left";
  EXPECT_EQ(errno, ECHILD);

  const auto missing = run_fixed("/nonexistent/tool", {}, 1s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ControlError::Kind::Os);
  EXPECT_EQ(missing.error().error, ENOENT);
}

// The state letter and parent of a process; none once it is gone.
std::optional<std::pair<char, pid_t>> state_and_parent(pid_t pid) {
  // Read with the system calls: a process that ends between the open and the read fails the read
  // (ESRCH), which a file stream reports by throwing.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  char state = 0;
  long parent = 0;
  if (std::sscanf(text.c_str() + close + 2, "%c %ld", &state, &parent) != 2) return std::nullopt;
  return std::pair{state, static_cast<pid_t>(parent)};
}

bool ended(pid_t pid) {
  const auto s = state_and_parent(pid);
  return !s || s->first == 'Z' || s->first == 'X';
}

// The first child of `parent` running `program`, once there is one.
std::optional<pid_t> child_running(pid_t parent, const std::string& program) {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto& e = *it;
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto s = state_and_parent(pid);
    if (!s || s->second != parent) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "exe", ec) == program) return pid;
  }
  return std::nullopt;
}

template <class F>
bool within_a_minute(F&& done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A tool started by the daemon never outlives it: killed with SIGKILL (no chance to stop its
// tools), the daemon takes them along.
TEST(FixedTool, ToolsDieWithAKilledDaemon) {
  const auto sleep_path = std::filesystem::canonical("/bin/sleep").string();
  struct Case {
    const char* name;
    void (*start)();  // runs in the stand-in daemon
  };
  const Case cases[] = {
      {"run_fixed", [] { (void)run_fixed("/bin/sleep", {"1000"}, 3600s); }},
      {"spawn_tool",
       [] {
         ToolCommand command;
         command.program = "/bin/sleep";
         command.args = {"1000"};
         command.home = "/";
         (void)spawn_tool(command);
         for (;;) ::pause();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
      c.start();
      ::_exit(0);
    }
    std::optional<pid_t> tool;
    bool started = false;
    {
      // Killed and reaped however this scope is left: a stand-in daemon left running would keep
      // the test's output open, and its runner waiting, for an hour.
      struct Killed {
        pid_t pid;
        ~Killed() {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      } stand_in{daemon};
      started = within_a_minute([&] { return (tool = child_running(daemon, sleep_path)).has_value(); });
    }
    ASSERT_TRUE(started) << "the tool never started";
    const bool died = within_a_minute([&] { return ended(*tool); });
    if (!died) ::kill(*tool, SIGKILL);
    EXPECT_TRUE(died) << "pid " << *tool << " outlived the daemon";
  }
}

TEST(MachineActions, PurgeOpensTheCacheFileBeforeSyncingAndStopBackupIsUnsupported) {
  const auto base = std::filesystem::temp_directory_path() / ("procctl-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "proc/sys/vm");
  const auto marker = base / "synced";
  const auto sync_tool = base / "sync";
  std::ofstream(sync_tool) << "#!/bin/sh\ntouch " << marker.string() << "\n";
  std::filesystem::permissions(sync_tool, std::filesystem::perms::owner_all);
  const auto roots = Roots::fixture(base.string());

  // No cache file to write: fails before the sync tool runs.
  const auto refused = purge(roots, sync_tool.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(marker));

  std::ofstream(base / "proc/sys/vm/drop_caches") << "";
  const auto done = purge(roots, sync_tool.string());
  ASSERT_TRUE(done.ok()) << done.error().text;
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::ifstream written(base / "proc/sys/vm/drop_caches");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "1");

  const auto backup = stop_backup();
  ASSERT_FALSE(backup.ok());
  EXPECT_EQ(backup.error().kind, ControlError::Kind::Unsupported);
  EXPECT_EQ(backup.error().text,
            "stop_backup has no Linux equivalent: there is no system backup service to stop");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace ondac::sys::procctl
