/*
 * Decides whether a connected peer is the app, the command-line client or something else, from
 * what /proc says about its running executable. read_executable_facts gathers the facts and leaves
 * the path empty when they cannot be relied on; classify_caller then checks them in a fixed order
 * against the configured paths and stops at the first failure. Its refusals are logged, with
 * ReadOnlyPeerNotes choosing the level from a map shared under a mutex.
 */
#include "rpc/identity.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "lib/log.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kIdentityLogTarget = "ondacd::rpc::caller";
constexpr std::string_view kIdentityDeletedSuffix = " (deleted)";

std::optional<std::string> identity_read_link(const std::string& link) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without saying so, so a full buffer counts as failure: 4095 bytes
  // are accepted, 4096 are not.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// The TracerPid line of /proc/PID/status; none when the file cannot be read, with `short_of_fds`
// set when that is for want of a descriptor.
std::optional<bool> identity_traced(std::int32_t pid, bool& short_of_fds) {
  const int fd = ::open(fmt::format("/proc/{}/status", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    short_of_fds = errno == EMFILE || errno == ENFILE;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("TracerPid:")) {
      // 10 is the length of "TracerPid:". For "TracerPid:\t0" the digits start at 11 and read "0",
      // so the answer is false; "TracerPid:\t412" gives true.
      const auto digits = line.find_first_not_of(" \t", 10);
      return digits != std::string_view::npos && line.substr(digits) != "0";
    }
  }
  // No such line, perhaps after a failed read, is unknown rather than untraced, and the caller
  // then reports no path.
  return std::nullopt;
}

// Whether the process of `pidfd` is still running (so its pid still names it).
bool identity_still_running(int pidfd) {
#ifdef SYS_pidfd_send_signal
  // Signal 0 only asks whether the process exists; a peer the daemon may not signal still does.
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
#else
  (void)pidfd;
  return true;
#endif
}

bool identity_listed(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

const TrustedPrograms& installed_programs() {
  // The build setting: {app paths}, {command-line client paths}.
  static const TrustedPrograms programs{
#include "rpc_trusted_programs.inc"
  };
  return programs;
}

// Walks from the file up to the root: /usr/bin/x, /usr/bin, /usr, then /. lstat does not follow
// links, so a symbolic link at any step fails the type checks.
bool root_protected(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::string current = path;
  bool below = false;  // `current` is a directory above the file
  for (;;) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) return false;
    if (st.st_uid != 0) return false;
    if (below && !S_ISDIR(st.st_mode)) return false;
    if (!below && !S_ISREG(st.st_mode)) return false;
    const bool writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (writable_by_others && !(below && (st.st_mode & S_ISVTX) != 0)) return false;
    if (current == "/") return true;
    const auto slash = current.find_last_of('/');
    // A slash at 0 means the parent is the root; substr(0, 0) would give an empty path instead.
    current = slash == 0 ? std::string("/") : current.substr(0, slash);
    below = true;
  }
}

ExecutableFacts read_executable_facts(std::int32_t pid, int pidfd) {
  ExecutableFacts facts;
  if (pid <= 0) return facts;
  const std::string exe = fmt::format("/proc/{}/exe", pid);
  auto target = identity_read_link(exe);
  struct stat running {};
  // Going through the /proc link reaches the running file itself, even when its name is gone or
  // now belongs to another file.
  const bool running_ok = ::stat(exe.c_str(), &running) == 0;
  const auto traced = identity_traced(pid, facts.short_of_descriptors);
  // Asked after the reads: a process still alive now held its pid throughout them, so they
  // describe the peer. Without a pidfd this check is skipped.
  if (pidfd >= 0 && !identity_still_running(pidfd)) return facts;
  if (!target || !running_ok || !traced) return facts;
  if (target->ends_with(kIdentityDeletedSuffix)) {
    facts.deleted = true;
    target->resize(target->size() - kIdentityDeletedSuffix.size());
  }
  facts.path = *target;
  facts.traced = *traced;
  struct stat now {};
  // Device and inode together identify a file, so a new binary installed at the same path while
  // the old one runs does not match.
  facts.same_file = !facts.deleted && ::stat(target->c_str(), &now) == 0 &&
                    now.st_dev == running.st_dev && now.st_ino == running.st_ino;
  facts.protected_file = root_protected(*target);
  return facts;
}

ReadOnlyPeerNotes::ReadOnlyPeerNotes(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

bool ReadOnlyPeerNotes::first_in_hour(std::uint32_t uid, const std::optional<std::string>& executable) {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(uid, executable.value_or(std::string()));
  if (auto it = said_.find(key); it != said_.end()) {
    // A quiet answer leaves the stored time alone, so steady polling cannot postpone the next
    // notice: said at 1000, quiet at 4599, said again at 4600.
    if (now - it->second < kQuietSecs) return false;
    it->second = now;
    return true;
  }
  // Expired pairs are swept only when the map is full. If none has expired, the new pair is not
  // stored and stays quiet.
  if (said_.size() >= kMaxRemembered) {
    std::erase_if(said_, [now](const auto& entry) { return now - entry.second >= kQuietSecs; });
    if (said_.size() >= kMaxRemembered) return false;
  }
  said_.emplace(std::move(key), now);
  return true;
}

Caller classify_caller(std::uint32_t uid, std::int32_t pid, const ExecutableFacts& facts,
                       const TrustedPrograms& trusted, ReadOnlyPeerNotes* notes) {
  auto other = [&](std::string_view why) {
    const bool loud = notes == nullptr || notes->first_in_hour(uid, facts.path);
    log::write(loud ? log::Level::Info : log::Level::Debug, kIdentityLogTarget,
               "RPC peer may read but not act", {{"uid", std::to_string(uid)}, {"why", std::string(why)}});
    return Caller{uid, CallerKind::Other, why};
  };
  if (pid <= 0) return other(kWhyNoPid);
  // Comes before the general unreadable case, which also has no path, so that the daemon's own
  // shortage is told apart through `unread`.
  if (!facts.path && facts.short_of_descriptors) {
    Caller unread = other(kWhyNoDescriptors);
    unread.unread = true;
    return unread;
  }
  if (!facts.path) return other(kWhyUnreadable);
  if (facts.deleted || !facts.same_file) return other(kWhyReplaced);
  if (facts.traced) return other(kWhyTraced);
  const bool app = identity_listed(trusted.app, *facts.path);
  const bool cli = identity_listed(trusted.cli, *facts.path);
  if (!app && !cli) return other(kWhyNotInstalled);
  if (!facts.protected_file) return other(kWhyUnprotected);
  // An executable listed under both kinds counts as the app.
  return Caller{uid, app ? CallerKind::App : CallerKind::Cli, std::nullopt};
}

}  // namespace ondac::daemon::rpc
