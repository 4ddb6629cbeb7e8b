#pragma once
// What kind of caller an admitted peer is. Linux has no code signatures, so the app and the
// command-line client are recognised by their installed binaries: the peer's running executable
// must be the very file now at one of the trusted paths (a build setting), that file and every
// directory above it must be root-owned and writable by nobody else, and the peer must not be
// traced. Anything else is kind other and may only read. This is a convenience, not a boundary:
// admission by uid and group (peer.hpp) is what keeps strangers out.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rpc/caller.hpp"

namespace ondac::daemon::rpc {

struct TrustedPrograms {
  std::vector<std::string> app;  // absolute paths of the app's executables
  std::vector<std::string> cli;  // absolute paths of the command-line client's executables
};

// The paths this build trusts.
const TrustedPrograms& installed_programs();

// What the system says about a peer's running executable.
struct ExecutableFacts {
  std::optional<std::string> path;  // where /proc/PID/exe points; none when it cannot be read
  bool deleted = false;             // the running file was deleted
  bool same_file = false;           // the running file is the file now at `path`
  bool protected_file = false;      // `path` and its directories are root-owned and not writable by others
  bool traced = false;              // TracerPid is not 0
  bool short_of_descriptors = false;  // a file could not be opened: no descriptor was left
};

// Reads the facts of process `pid`. With a pidfd of the peer, facts read after the peer exited (its
// pid may have been reused) are discarded: the path is then none. Blocking (file-system reads).
ExecutableFacts read_executable_facts(std::int32_t pid, int pidfd);

// Whether `path` and every directory above it are owned by root and writable by neither group nor
// others; a sticky directory (such as /tmp) may be writable, as the entries below it are checked.
bool root_protected(const std::string& path);

// How loudly a read-only peer is announced. A script polling the daemon connects many times a
// second: its first connection of an hour is said at info, the rest at debug, per user and
// executable. Safe to share between threads.
class ReadOnlyPeerNotes {
 public:
  // Seconds of a monotonic clock; empty: the steady clock.
  using Clock = std::function<std::int64_t()>;
  explicit ReadOnlyPeerNotes(Clock clock = {});

  // True for the first peer of (`uid`, `executable`) in an hour (then remembered from now).
  bool first_in_hour(std::uint32_t uid, const std::optional<std::string>& executable);

  static constexpr std::int64_t kQuietSecs = 3600;
  // Pairs remembered at most; beyond that, unknown pairs are said at debug until the hour of the
  // oldest has passed (so that many copies of one script cannot flood the log either).
  static constexpr std::size_t kMaxRemembered = 4096;

 private:
  Clock clock_;
  std::mutex mutex_;
  std::map<std::pair<std::uint32_t, std::string>, std::int64_t> said_;  // pair -> when said at info
};

// The caller of an admitted peer from its facts; the first check that fails gives the reason.
// Logs "RPC peer may read but not act" (uid, why) for kind other: at info, or with `notes` at
// info only for the first of its user and executable in an hour and at debug otherwise.
Caller classify_caller(std::uint32_t uid, std::int32_t pid, const ExecutableFacts& facts,
                       const TrustedPrograms& trusted, ReadOnlyPeerNotes* notes = nullptr);

// The reasons, in the order they are checked.
inline constexpr std::string_view kWhyNoPid = "no process id for the peer";
inline constexpr std::string_view kWhyUnreadable = "its executable could not be read";
inline constexpr std::string_view kWhyNoDescriptors =
    "its executable could not be read: the daemon had no file descriptor left";
inline constexpr std::string_view kWhyReplaced = "its executable was deleted or replaced";
inline constexpr std::string_view kWhyTraced = "it is being traced";
inline constexpr std::string_view kWhyNotInstalled = "not an installed Ondara program";
inline constexpr std::string_view kWhyUnprotected = "its installed file is not protected by root";

}  // namespace ondac::daemon::rpc
