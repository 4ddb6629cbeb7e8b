/*
 * Changes the scheduling of a process, sends it signals, and runs helper programs under a time
 * limit. Actions on a process first go through open_checked, which ties a pid to one run by
 * comparing start times and hands back handles to that run, so a reused pid is reported instead of
 * acted on. run_fixed starts a child through start_fixed, collects the end of its standard error
 * and normally reaps it; purge uses it to sync before dropping caches. Failures come back as
 * ControlError values, with the errno where a system call gave one.
 */
#include "sys/procctl.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/proc_stat.hpp"

extern char** environ;

namespace ondac::sys::procctl {

using fileio::Fd;

namespace {

// An I/O priority value holds its class in the bits from 13 up, so the idle class becomes 3 << 13
// = 24576 and no class becomes 0.
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassNone = 0;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioWhoProcess = 1;
constexpr std::size_t kStderrKeep = 4096;
constexpr std::size_t kStatBuffer = 4096;
constexpr int kPollStepMs = 50;
constexpr std::chrono::seconds kReapWait{5};

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

ControlError os_error(int e) { return ControlError{ControlError::Kind::Os, e, 0, errno_text(e)}; }

int signal_number(Signal signal) {
  switch (signal) {
    case Signal::Term: return SIGTERM;
    case Signal::Kill: return SIGKILL;
    case Signal::Stop: return SIGSTOP;
    case Signal::Cont: return SIGCONT;
  }
  return 0;
}

int pidfd_open(std::int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The run behind a pid, checked against the expected start: its pidfd and its /proc folder.
struct CheckedRun {
  Fd pidfd;
  Fd folder;  // O_PATH handle of /proc/PID, bound to this run
};

Result<CheckedRun, ControlError> open_checked(const Roots& roots, std::int32_t pid,
                                              std::uint64_t start_ticks) {
  // A pid of 0 or below names a process group or every process: never passed on.
  if (pid <= 0) return Failure{os_error(ESRCH)};
  // The pidfd is taken before stat is read. If the pid passes to another process in between, the
  // start time read afterwards belongs to the newcomer and the comparison fails; a match therefore
  // means that both handles name the expected run.
  CheckedRun run;
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) return Failure{os_error(errno)};
  run.pidfd.reset(pidfd);
  const int folder = fileio::open_dir(roots.proc + "/" + std::to_string(pid), roots.errno_sidecars, true);
  if (folder < 0) return Failure{os_error(fileio::normalise(-folder))};
  run.folder.reset(folder);
  auto text = fileio::read_file_at(folder, "stat", roots.errno_sidecars, kStatBuffer);
  if (!text) return Failure{os_error(text.error() == ENOENT ? ESRCH : fileio::normalise(text.error()))};
  const auto fields = parse::parse_stat(*text);
  if (!fields) return Failure{os_error(ESRCH)};
  if (fields->starttime != start_ticks) {
    return Failure{ControlError{ControlError::Kind::IdentityChanged, 0, fields->starttime,
                                "pid " + std::to_string(pid) + " is another process now"}};
  }
  // A zombie has no threads left to act on; a signal to it would be accepted and do nothing.
  if (fields->state == 'Z' || fields->state == 'X') return Failure{os_error(ESRCH)};
  return run;
}

// Whether the run behind the pidfd still lives.
bool alive(const CheckedRun& run) { return pidfd_send(run.pidfd.get(), 0) == 0 || errno != ESRCH; }

// Lists thread ids through the folder handle, not through a path built from the pid, so the ids
// come from the checked run. The result is empty when the folder cannot be opened, for instance
// because the process has ended.
std::vector<std::int32_t> list_threads(const CheckedRun& run) {
  std::vector<std::int32_t> out;
  const int fd = ::openat(run.folder.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::int32_t tid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
    if (ec == std::errc() && end == name.data() + name.size() && tid > 0) out.push_back(tid);
  }
  ::closedir(dir);
  return out;
}

// One thread to the policy and I/O class; 0 or the errno of the first refused call.
int apply_to_thread(std::int32_t tid, bool background) {
  // SCHED_IDLE and SCHED_OTHER both require a priority of 0, which the zeroed param supplies.
  const sched_param param{};
  if (::sched_setscheduler(tid, background ? SCHED_IDLE : SCHED_OTHER, &param) != 0) return errno;
  const int klass = background ? kIoprioClassIdle : kIoprioClassNone;
  if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, klass << kIoprioClassShift) != 0) return errno;
  return 0;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + " (SIG" + std::string(abbrev ? abbrev : "?") + ")";
  }
  return "status " + std::to_string(status);
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads what the pipe holds now, keeping the last kStderrKeep bytes. False at end of file.
bool drain(int fd, std::string& kept) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      kept.append(buf, static_cast<std::size_t>(n));
      // With 4000 bytes kept and 500 more read, the first 404 of the 4500 are erased and 4096
      // remain.
      if (kept.size() > kStderrKeep) kept.erase(0, kept.size() - kStderrKeep);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;  // another error: stop reading
  }
}

// Starts `program` with standard output on /dev/null, standard error into `error_fd` and nothing
// else of the daemon's (sockets, database, pidfds). The child dies with the daemon: it is killed
// when the thread that started it (and waits for it) ends. Gives 0 or the errno of the failed
// start.
int start_fixed(pid_t& child, const std::string& program, char* const* argv, int error_fd) {
  Fd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_fd.valid()) return errno;
  int status_fds[2];
  // The status pipe tells a failed start from a good one: the child writes its errno there on
  // failure, while a successful exec closes the child's end because of O_CLOEXEC and the parent
  // reads end of file.
  if (::pipe2(status_fds, O_CLOEXEC) != 0) return errno;
  Fd status_read(status_fds[0]);
  Fd status_write(status_fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    // Only async-signal-safe calls here: the daemon has other threads.
    const int report = status_fds[1];
    auto fail = [report](int e) {
      (void)!::write(report, &e, sizeof e);
      ::_exit(127);
    };
    // The order matters: the death signal is requested first and the parent checked second, so a
    // parent that ended before the request took effect is noticed by the changed parent pid.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);  // the daemon is already gone
    // The daemon ignores SIGPIPE; an ignored signal would stay ignored across the exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (::dup2(null_fd.get(), STDOUT_FILENO) < 0 || ::dup2(error_fd, STDERR_FILENO) < 0)
      fail(errno);
    // Marks everything above standard error close-on-exec instead of closing it at once, since the
    // status pipe must stay usable until execve has succeeded.
    if (::syscall(SYS_close_range, STDERR_FILENO + 1u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) {
        if (fd != report) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    ::execve(program.c_str(), argv, environ);
    fail(errno);
    ::_exit(127);
  }
  // While the parent held its own write end, the read below could never reach end of file.
  status_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A full int means that the start failed and the child is exiting, so it is reaped here and
  // `child` stays unset.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return child_errno;
  }
  child = pid;
  return 0;
}

}  // namespace

// The last UID_MIN line wins, and one with a bad value puts the default back: "UID_MIN 500" gives
// 500, while a later "UID_MIN 5x" turns the result into 1000.
std::uint32_t parse_uid_min(std::string_view text) {
  constexpr std::uint32_t kDefault = 1000;
  std::uint32_t found = kDefault;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = trim(line);
    // UID_MIN is 7 characters long and must be followed by a space or tab, so a longer key such as
    // UID_MINIMUM is passed over, and so is a commented-out line, which starts with #.
    if (!line.starts_with("UID_MIN") || line.size() == 7 || (line[7] != ' ' && line[7] != '\t')) continue;
    const auto value = trim(line.substr(7));
    std::uint32_t parsed = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    found = ec == std::errc() && ptr == value.data() + value.size() ? parsed : kDefault;
  }
  return found;
}

std::uint32_t login_uid_min(const Roots& roots) {
  auto text = fileio::read_file(roots.etc + "/login.defs", roots.errno_sidecars, 1 << 20);
  return text ? parse_uid_min(*text) : 1000;
}

// Gives the value that open_checked compares, the starttime field of stat. A pid of 0 or below, an
// unreadable file and an unparsable one all give nothing.
std::optional<std::uint64_t> start_ticks(const Roots& roots, std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = fileio::read_file(roots.proc + "/" + std::to_string(pid) + "/stat", roots.errno_sidecars,
                                kStatBuffer);
  if (!text) return std::nullopt;
  const auto fields = parse::parse_stat(*text);
  if (!fields) return std::nullopt;
  return fields->starttime;
}

ControlResult set_background(const Roots& roots, std::int32_t pid, std::uint64_t start_ticks, bool on,
                             const AfterCheck& after_check) {
  auto checked = open_checked(roots, pid, start_ticks);
  if (!checked) return Failure{std::move(checked).error()};
  const CheckedRun run = std::move(checked).value();
  if (after_check) after_check();
  // Threads started while the first pass ran are caught by the second.
  std::set<std::int32_t> done;
  int first_error = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto tid : list_threads(run)) {
      if (!done.insert(tid).second) continue;
      const int e = apply_to_thread(tid, on);
      // One refusal does not stop the loop: the other threads are still tried, and the first error
      // is reported at the end.
      if (e != 0 && e != ESRCH && first_error == 0) first_error = e;  // ESRCH: that thread ended
    }
  }
  // Checked before first_error, so that a process found to have ended meanwhile is reported as
  // gone. An empty set means that no thread was ever listed, which must not pass for success.
  if (!alive(run) || done.empty()) return Failure{os_error(ESRCH)};
  if (first_error == EPERM && !on) {
    return Failure{ControlError{
        ControlError::Kind::Os, EPERM, 0,
        errno_text(EPERM) + ": leaving the idle policy needs CAP_SYS_NICE or RLIMIT_NICE, which the "
                            "daemon does not have"}};
  }
  if (first_error != 0) return Failure{os_error(first_error)};
  return std::monostate{};
}

ControlResult send_signal(const Roots& roots, std::int32_t pid, std::uint64_t start_ticks, Signal signal,
                          const AfterCheck& after_check) {
  auto checked = open_checked(roots, pid, start_ticks);
  if (!checked) return Failure{std::move(checked).error()};
  const CheckedRun run = std::move(checked).value();
  if (after_check) after_check();
  // The signal goes through the pidfd, so if the process was reaped after the check this fails
  // with ESRCH and cannot reach a newer process with the same pid.
  if (pidfd_send(run.pidfd.get(), signal_number(signal)) != 0) return Failure{os_error(errno)};
  return std::monostate{};
}

ControlResult stop_backup() {
  return Failure{ControlError{ControlError::Kind::Unsupported, ENOTSUP, 0,
                              "stop_backup has no Linux equivalent: there is no system backup service to stop"}};
}

ControlResult purge(const Roots& roots, const std::string& sync_program) {
  const std::string path = roots.proc + "/sys/vm/drop_caches";
  // Opened before the sync so that a missing permission shows up at once and not after a run that
  // may take up to 60 seconds.
  Fd target(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!target.valid()) {
    const int e = errno;
    return Failure{ControlError{ControlError::Kind::Os, e, 0, path + ": " + errno_text(e)}};
  }
  // Dropping caches frees only clean pages, so dirty ones are written back first; if that fails,
  // nothing is dropped.
  auto synced = run_fixed(sync_program, {}, std::chrono::seconds(60));
  if (!synced) return synced;
  if (::write(target.get(), "1", 1) != 1) {
    const int e = errno;
    return Failure{ControlError{ControlError::Kind::Os, e, 0, path + ": " + errno_text(e)}};
  }
  return std::monostate{};
}

ControlResult run_fixed(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::seconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Failure{os_error(errno)};
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int started = start_fixed(child, program, argv.data(), write_end.get());
  // Only the child's side may keep the write end open; with this copy left open the pipe would
  // never report end of file.
  write_end.reset();
  if (started != 0) {
    return Failure{ControlError{ControlError::Kind::Os, started, 0, program + ": " + errno_text(started)}};
  }
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string kept;
  bool pipe_open = true;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) return Failure{os_error(errno)};
    if (ended == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::monostate{};
      // The child is gone; what is left in the pipe is its last words (a grandchild holding the
      // pipe open cannot make this wait: the read end is non-blocking).
      if (pipe_open) drain(read_end.get(), kept);
      return Failure{ControlError{ControlError::Kind::Failed, 0, 0,
                                  program + " exited with " + exit_text(status) + ": " +
                                      std::string(trim(kept))}};
    }
    // Tested after waitpid, so a child already seen to have finished is judged by its exit status
    // even when the limit has just passed.
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (pipe_open) {
      pollfd p{read_end.get(), POLLIN, 0};
      // Reading while the child runs keeps it from blocking on a full pipe. After end of file the
      // loop sleeps instead, because poll would return at once every time.
      if (::poll(&p, 1, kPollStepMs) > 0) pipe_open = drain(read_end.get(), kept);
    } else {
      ::usleep(kPollStepMs * 1000);
    }
  }

  ::kill(child, SIGKILL);
  const auto reap_until = std::chrono::steady_clock::now() + kReapWait;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < reap_until) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) {
      reaped = true;
    } else {
      ::usleep(kPollStepMs * 1000);
    }
  }
  if (!reaped) {
    // Stuck in the kernel (sync on a hung device): someone must still reap it when it ends.
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return Failure{ControlError{ControlError::Kind::TimedOut, ETIMEDOUT, 0,
                              program + " did not finish within " + std::to_string(limit.count()) +
                                  " s and was stopped"}};
}

}  // namespace ondac::sys::procctl
