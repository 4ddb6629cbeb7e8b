#pragma once
// Changing other processes and running fixed system tools: the only system calls behind the
// daemon's process actions. A process operation is bound to one run: it opens a pidfd first, then
// compares the run's start ticks with the expected ones, and acts only through that pidfd (or on
// the threads of that run), so a pid reused after the check is never hit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys::procctl {

// Signals by name: their numbers differ between systems.
enum class Signal : std::uint8_t { Term, Kill, Stop, Cont };

// Why an operation did nothing or failed.
struct ControlError {
  enum class Kind : std::uint8_t {
    Os,               // a system call failed: `error` holds its errno
    IdentityChanged,  // the pid names another run now: `actual_start` holds its start ticks
    Unsupported,      // no such facility on this system
    Failed,           // a tool ended with an error
    TimedOut,         // a tool ran past its limit and was stopped
  };
  Kind kind = Kind::Os;
  int error = 0;
  std::uint64_t actual_start = 0;
  std::string text;  // a sentence for people
  bool operator==(const ControlError&) const = default;
};

using ControlResult = Result<std::monostate, ControlError>;

// Called after the identity check and before the first change; tests use it to reap or replace
// the target at the worst moment.
using AfterCheck = std::function<void()>;

// Every thread of the run to the idle CPU policy and I/O class (on) or back to the normal ones
// (off). The nice value is kept. A run gone by the end gives ESRCH.
ControlResult set_background(const Roots& roots, std::int32_t pid, std::uint64_t start_ticks, bool on,
                             const AfterCheck& after_check = {});

// Sends `signal` to the run through its checked pidfd. A zombie counts as gone (ESRCH).
ControlResult send_signal(const Roots& roots, std::int32_t pid, std::uint64_t start_ticks, Signal signal,
                          const AfterCheck& after_check = {});

// There is no system backup service to stop on Linux: always Unsupported.
ControlResult stop_backup();

// Drops the clean page cache: opens `<proc>/sys/vm/drop_caches` for writing first (so that a
// caller without the right fails before anything runs), then runs `sync_program` to write dirty
// pages out (60 s limit), then writes "1".
ControlResult purge(const Roots& roots, const std::string& sync_program = "/bin/sync");

// Runs `program` (an absolute path) with `args` to its end within `limit`: standard output
// discarded, standard error drained while it runs (the last 4 KiB kept), standard input and
// environment inherited, no other descriptor passed. Exit status 0 is success; another status or
// a signal is Failed with "{program} exited with {status}: {stderr}"; past the limit the child is
// killed and reaped (by a detached waiter if it does not die within 5 s) and the error is
// TimedOut "{program} did not finish within {limit} s and was stopped". A start failure is Os.
ControlResult run_fixed(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::seconds limit);

// The lowest uid of a person's account: UID_MIN of `<etc>/login.defs`, 1000 when the file or the
// value is missing or does not read.
std::uint32_t login_uid_min(const Roots& roots);
std::uint32_t parse_uid_min(std::string_view login_defs);

// The start ticks of a process (field 22 of its stat line); none when it cannot be read.
std::optional<std::uint64_t> start_ticks(const Roots& roots, std::int32_t pid);

}  // namespace ondac::sys::procctl
