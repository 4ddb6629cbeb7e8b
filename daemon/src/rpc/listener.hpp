#pragma once
// The daemon's Unix socket: created at start-up, handed to the RPC server, which attaches it to the
// event loop and accepts on it until the daemon stops.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace ondac::daemon::rpc {

// A bound, listening, non-blocking Unix stream socket that no event loop owns yet. Closes the
// socket when dropped unless it was released.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Hands the socket over; the listener no longer closes it.
  int release();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace ondac::daemon::rpc

namespace ondac::daemon::rpc::server {

// Who may connect: the socket file's mode and, when set, its group (the owner is the daemon's
// effective user).
struct SocketAccess {
  std::uint32_t mode = 0600;
  std::optional<std::uint32_t> group;
};

// Creates the socket's parent directories (mode 0777 before the umask), removes whatever file is at
// the path (errors ignored), binds and listens there. The socket file is born with the mode and
// group of `access`, whatever the umask, and is not changed through its path afterwards: by then
// whoever may write the directory could have replaced it with a link to another file (only where
// a thread may not have a umask of its own are they set after, without following a link). A file
// that does not come out so (a directory that imposes its own group or mode) is an error. The
// error says what failed and where; the listener is closed on error.
Result<Listener, std::string> setup_listener(const std::filesystem::path& socket_path,
                                             const SocketAccess& access = {});

}  // namespace ondac::daemon::rpc::server
