/*
 * Records how the process was launched so that it can later replace itself with the same program,
 * arguments and environment. The plan owns copies of the strings, so a later change to the process
 * environment does not reach the new run. Descriptors are marked just before the exec rather than
 * closed, so they stay usable if the exec fails.
 */
#include "spine/restart_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "spine/self_update.hpp"

namespace ondac::daemon {
namespace {

constexpr std::string_view kSupervisorVariable = "INVOCATION_ID=";

// Descriptors the daemon did not open close-on-exec (inherited ones, or a library's) must not
// leak into the new run: a socket or lock kept open there would hold what the run needs.
void close_on_exec_above_stderr() {
  // One call covers the whole range; where the kernel refuses it, the walk below marks the open
  // descriptors one by one.
  if (::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which hold no digits, the standard streams 0 to 2, and the walk's own
    // descriptor, which closedir closes.
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

RestartPlan RestartPlan::capture(int argc, const char* const* argv, const char* const* envp) {
  RestartPlan plan;
  const auto own = own_executable_path();
  plan.program = own ? own->string() : std::string("/proc/self/exe");
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) plan.args.emplace_back(argv[i]);
  if (plan.args.empty()) plan.args.push_back(plan.program);
  for (const char* const* e = envp; e != nullptr && *e != nullptr; ++e) plan.env.emplace_back(*e);
  return plan;
}

bool RestartPlan::supervised() const {
  for (const auto& entry : env) {
    // The value must not be empty: "INVOCATION_ID=" alone has 14 characters and fails the size
    // test, "INVOCATION_ID=a" has 15 and passes.
    if (entry.size() > kSupervisorVariable.size() &&
        std::string_view(entry).starts_with(kSupervisorVariable)) {
      return true;
    }
  }
  return false;
}

std::string run_again(const RestartPlan& plan) {
  std::vector<char*> args;
  args.reserve(plan.args.size() + 1);
  // The pointers lead into the plan's own strings, so the plan must stay alive and unchanged until
  // execve.
  for (const auto& a : plan.args) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  env.reserve(plan.env.size() + 1);
  for (const auto& e : plan.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execve(plan.program.c_str(), args.data(), env.data());
  return std::error_code(errno, std::system_category()).message();
}

}  // namespace ondac::daemon
