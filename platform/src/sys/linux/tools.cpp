/*
 * Starts an external program as a child in its own process group, watches it without blocking and
 * finally kills and reaps it. spawn_tool forks, and the child reports a setup or exec failure as
 * an errno over a close-on-exec pipe, so a returned pid normally means the exec went through.
 * poll_tool only looks at the exit and leaves the zombie in place; stop_and_reap_tool must follow
 * once, since it releases the pid. The remaining functions name signals, stamp a process and
 * measure free disk space.
 */
#include "sys/tools.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/proc_stat.hpp"
#include "sys/linux/parse/proc_status.hpp"

namespace ondac::sys {
namespace {

// `code` holds the signal number when `signaled` is set, otherwise the exit status.
ToolExit tool_exit_of(int status) {
  ToolExit out;
  if (WIFSIGNALED(status)) {
    out.signaled = true;
    out.code = WTERMSIG(status);
    out.core_dumped = WCOREDUMP(status);
  } else {
    out.code = WEXITSTATUS(status);
  }
  return out;
}

// Only async-signal-safe calls from here on: the daemon has other threads.
[[noreturn]] void tool_child(const ToolCommand& command, char* const* argv, char* const* envp,
                             int null_fd, int error_fd, pid_t parent) {
  // _exit skips the exit handlers and stdio buffers copied from the daemon, which a normal exit
  // would run and flush a second time.
  auto fail = [error_fd](int e) {
    (void)!::write(error_fd, &e, sizeof e);
    ::_exit(127);
  };
  // Makes the child's pid its group id as well, which the kill of `-pid` in stop_and_reap_tool
  // relies on.
  if (::setpgid(0, 0) != 0) fail(errno);
  // The tool dies with the thread that watches it, should the daemon end abruptly; a daemon that
  // ended before the signal was asked for has already left this child to another parent.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);

  // Exec resets caught signals by itself, but ignored signals and the blocked mask pass through
  // it, so both are cleared here.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int out = command.stdout_fd >= 0 ? command.stdout_fd : null_fd;
  const int err = command.stderr_fd >= 0 ? command.stderr_fd : null_fd;
  // Copies made by dup2 onto another number lack close-on-exec, so 0, 1 and 2 stay open in the
  // tool.
  if (::dup2(null_fd, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(errno);
  // The socket, the database and the PID-file lock stay with the daemon. The error pipe is
  // already close-on-exec and must live until the exec.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback when the kernel refuses close_range; fcntl on a number that isn't open merely
    // fails, and that is ignored.
    for (int fd = 3; fd < 65536; ++fd) {
      if (fd != error_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Resource limits survive exec, so they bind the tool and whatever it starts.
  const rlimit fsize{kToolFileSizeLimit, kToolFileSizeLimit};
  const rlimit core{0, 0};
  if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0) fail(errno);
  if (::chdir(command.home.c_str()) != 0) fail(errno);
  ::execve(command.program.c_str(), argv, envp);
  fail(errno);
  ::_exit(127);
}

}  // namespace

Result<std::int32_t, int> spawn_tool(const ToolCommand& command) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> arg_text;
  arg_text.push_back(command.program);
  for (const auto& a : command.args) arg_text.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only once arg_text is complete, because a growing vector may move its
  // strings.
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + command.home;
  std::string path = kToolPath;
  std::string locale = kToolLocale;
  // This is the tool's whole environment; none of the daemon's own variables are passed on.
  std::vector<char*> envp{path.data(), locale.data(), home.data(), nullptr};

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Failure{errno};
  fileio::Fd null_guard(null_fd);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Failure{errno};
  fileio::Fd read_end(pipe_fds[0]);
  fileio::Fd write_end(pipe_fds[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Failure{errno};
  if (pid == 0) tool_child(command, argv.data(), envp.data(), null_fd, pipe_fds[1], parent);

  // The read below sees end of file only when no write end is left open, the parent's included.
  write_end = fileio::Fd();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A whole int means the child failed before or at exec, so it is reaped here; end of file means
  // exec closed the pipe.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Failure{child_errno};
  }
  return static_cast<std::int32_t>(pid);
}

Result<std::optional<ToolExit>, int> poll_tool(std::int32_t pid) {
  // Zeroed because si_pid staying 0 is how "still running" is told from an exit.
  siginfo_t info{};
  for (;;) {
    // WNOWAIT leaves the exit status uncollected, so the pid can't be reused and this may be
    // called again.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return Failure{errno};
  }
  if (info.si_pid == 0) return std::optional<ToolExit>{};
  ToolExit out;
  if (info.si_code == CLD_EXITED) {
    out.code = info.si_status;
  } else {
    out.signaled = true;
    out.code = info.si_status;
    out.core_dumped = info.si_code == CLD_DUMPED;
  }
  return std::optional<ToolExit>{out};
}

ToolExit stop_and_reap_tool(std::int32_t pid) {
  // The tool is not reaped yet, so its pid still names its group: no other process can be hit.
  ::kill(-pid, SIGKILL);
  int status = 0;
  // A tool that had already exited keeps its own status, as the kill doesn't change a zombie. If
  // waiting fails, the result is given as a SIGKILL.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ToolExit{true, SIGKILL, false};
  }
  return tool_exit_of(status);
}

std::optional<std::string> signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  if (abbrev == nullptr) return std::nullopt;
  // The abbreviation comes without its prefix: 9 gives "KILL", hence "SIGKILL".
  return std::string("SIG") + abbrev;
}

std::optional<ProcessStamp> read_process_stamp(std::int32_t pid) {
  // Both files are read through one folder descriptor, so a pid reused in between can't mix two
  // processes in one stamp.
  const int dir = fileio::open_dir("/proc/" + std::to_string(pid), false, true);
  if (dir < 0) return std::nullopt;
  fileio::Fd guard(dir);
  auto stat = fileio::read_file_at(dir, "stat", false, 4096);
  auto status = fileio::read_file_at(dir, "status", false, 16384);
  if (!stat.ok() || !status.ok()) return std::nullopt;
  const auto fields = parse::parse_stat(*stat);
  const auto owner = parse::parse_status(*status).effective_uid;
  if (!fields || !owner) return std::nullopt;
  return ProcessStamp{fields->starttime, *owner};
}

std::optional<std::uint64_t> free_bytes(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // give 4,096,000 bytes.
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

}  // namespace ondac::sys
