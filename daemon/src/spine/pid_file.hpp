#pragma once
// The single-instance PID file. The daemon holds an exclusive lock on it for its whole life; the
// pid written inside is only for the message a second daemon gives. A lock, unlike a test of
// whether the recorded pid is alive, cannot be fooled by a reused pid and lets no two daemons in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/result.hpp"

namespace ondac::daemon {

// The pid in a PID file: surrounding white space and one leading '+' allowed, an unsigned 32-bit
// decimal number; anything else gives none.
std::optional<std::uint32_t> parse_pid(std::string_view text);

class PidFileGuard {
 public:
  // Opens (creating when missing, never truncating) and locks the file, checks that the locked
  // file is still the one at the path, then writes this process's pid without a newline.
  // Errors: "Daemon already running (PID {})" while another process holds the lock (the file is
  // left as it is), "Failed to write PID file: {}" and "Failed to lock PID file: {}".
  static Result<PidFileGuard, std::string> acquire(const std::filesystem::path& pid_path);

  PidFileGuard(PidFileGuard&& other) noexcept;
  PidFileGuard& operator=(PidFileGuard&&) = delete;
  PidFileGuard(const PidFileGuard&) = delete;
  PidFileGuard& operator=(const PidFileGuard&) = delete;
  // Releases: deletes the file (only when it is still ours) while still holding the lock, then
  // closes it. A failure to delete is ignored.
  ~PidFileGuard();

  // Removes a socket left at `socket_path` by a daemon that did not stop cleanly. Only the holder
  // of the lock may do this, so it never removes the socket of a running daemon. Anything at the
  // path that is not a socket is left for the listener to report. A missing file is fine.
  Result<std::monostate, std::string> remove_stale_socket(const std::filesystem::path& socket_path) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  PidFileGuard(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace ondac::daemon
