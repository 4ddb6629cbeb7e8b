// action: the action executor's system calls, run directly on one process or tool (no policy, no
// log: for developers checking what the kernel does).

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "sys/procctl.hpp"

namespace ondac::dev {
namespace {

namespace procctl = sys::procctl;

// Accepts `text` only if all of it is one decimal number that fits T. "12x" stops before the end,
// an empty text has no digits, and a value too large for T gives an error code; all three return
// false. A leading space or plus sign is refused too.
template <class T>
bool number_argument(const char* text, T& out) {
  const auto len = std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, text + len, out);
  return ec == std::errc() && ptr == text + len;
}

// Maps a result to the exit status: 0 for done, 1 for a failure. When the process is not the run
// that was asked for, the message adds the start time found, which can be compared with the START
// given.
int report(const procctl::ControlResult& result) {
  if (result.ok()) {
    std::cout << "done\n";
    return 0;
  }
  const auto& e = result.error();
  std::cerr << "ondac-dev action: " << e.text;
  if (e.kind == procctl::ControlError::Kind::IdentityChanged) std::cerr << " (started at " << e.actual_start << ")";
  std::cerr << '\n';
  return 1;
}

// PID START: the operation on that run only.
bool run_arguments(std::span<char* const> args, std::int32_t& pid, std::uint64_t& start) {
  if (args.size() == 2 && number_argument(args[0], pid) && number_argument(args[1], start)) return true;
  std::cerr << "usage: ondac-dev action KIND PID START\n";
  return false;
}

// The switch is a template parameter so that each direction is a plain function with the signature
// the command table holds.
template <bool On>
int background(std::span<char* const> args) {
  std::int32_t pid = 0;
  std::uint64_t start = 0;
  if (!run_arguments(args, pid, start)) return 2;
  return report(procctl::set_background(sys::Roots::live(), pid, start, On));
}

// One instance per signal, for the same reason as `background`. Bad arguments return 2 before any
// system call is tried.
template <procctl::Signal S>
int signal(std::span<char* const> args) {
  std::int32_t pid = 0;
  std::uint64_t start = 0;
  if (!run_arguments(args, pid, start)) return 2;
  return report(procctl::send_signal(sys::Roots::live(), pid, start, S));
}

// This command and purge ignore any arguments they are given.
int stop_backup(std::span<char* const>) { return report(procctl::stop_backup()); }
int purge(std::span<char* const>) { return report(procctl::purge(sys::Roots::live())); }

// --limit S -- PROG [ARG]
int run_fixed(std::span<char* const> args) {
  constexpr std::string_view kUsage = "usage: ondac-dev action run-fixed --limit S -- PROG [ARG]";
  std::uint32_t limit = 0;
  // The size is tested first, so the later tests can index args[0] to args[2]. For `--limit 5 --
  // sync` there are four arguments and PROG is args[3]; a fifth is its single ARG.
  if (args.size() < 4 || args.size() > 5 || std::string_view(args[0]) != "--limit" ||
      !number_argument(args[1], limit) || std::string_view(args[2]) != "--") {
    std::cerr << kUsage << '\n';
    return 2;
  }
  std::vector<std::string> rest;
  if (args.size() == 5) rest.emplace_back(args[4]);
  return report(procctl::run_fixed(args[3], rest, std::chrono::seconds(limit)));
}

// The array's size is deduced, so a new action needs only its row here. Each handler receives the
// arguments after the action's name, so PID is args[0].
constexpr std::array kAction{
    Command{"action", "background", "PID START: idle CPU policy and I/O class on every thread of that run", background<true>},
    Command{"action", "foreground", "PID START: normal CPU policy and I/O class on every thread", background<false>},
    Command{"action", "terminate", "PID START: SIGTERM through the checked pidfd", signal<procctl::Signal::Term>},
    Command{"action", "kill", "PID START: SIGKILL through the checked pidfd", signal<procctl::Signal::Kill>},
    Command{"action", "pause", "PID START: SIGSTOP through the checked pidfd", signal<procctl::Signal::Stop>},
    Command{"action", "resume", "PID START: SIGCONT through the checked pidfd", signal<procctl::Signal::Cont>},
    Command{"action", "stop-backup", "the unsupported backup stop, for its text", stop_backup},
    Command{"action", "purge", "sync, then drop the clean page cache (root only)", purge},
    Command{"action", "run-fixed", "--limit S -- PROG [ARG]: run a tool to its end within S seconds", run_fixed},
};

// Constructed during static initialization, and nothing here uses its name again. If this were
// linked from a static library, the linker could leave the object file out unless something else
// referred to it.
const Registrar kActionRegistered{kAction};

}  // namespace
}  // namespace ondac::dev
