#include "rpc/listener.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "spine/os_error.hpp"

namespace ondac::daemon::rpc {

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::release() { return std::exchange(fd_, -1); }

}  // namespace ondac::daemon::rpc

namespace ondac::daemon::rpc::server {
namespace {

// The kernel's queue of connections not yet accepted.
constexpr int kListenerBacklog = 1024;

// Binds on a thread of its own that has its own umask (unshare CLONE_FS) and, for a group, its own
// file-system group id: the socket file is created with its final mode and group, and neither
// setting touches the rest of the daemon, whose other threads may create files meanwhile. Where
// unshare is not allowed (a container's system call filter), the file is bound under the
// process's umask and then given its group and mode without following a link at its path. An
// error gives the system's text.
Result<std::monostate, std::string> bind_as(int fd, const sockaddr_un& addr,
                                            const SocketAccess& access) {
  std::string failure;
  bool own_umask = false;
  std::optional<std::thread> binder;
  try {
    binder.emplace([&] {
      own_umask = ::unshare(CLONE_FS) == 0;
      if (own_umask) ::umask(static_cast<mode_t>(~access.mode & 0777));
      if (own_umask && access.group) {
        const auto gid = static_cast<gid_t>(*access.group);
        ::setfsgid(gid);
        // setfsgid reports nothing; asking with an invalid id answers the id in force.
        if (static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != gid) {
          failure = fmt::format("cannot create files as group {}", gid);
          return;
        }
      }
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        failure = errno_text(errno);
      }
    });
  } catch (const std::system_error& e) {
    return Failure{fmt::format("cannot start the binding thread: {}", e.what())};
  }
  binder->join();
  if (!failure.empty()) return Failure{std::move(failure)};
  if (own_umask) return std::monostate{};
  if (access.group && ::fchownat(AT_FDCWD, addr.sun_path, static_cast<uid_t>(-1),
                                 static_cast<gid_t>(*access.group), AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure{fmt::format("cannot set its group: {}", errno_text(errno))};
  }
  if (::fchmodat(AT_FDCWD, addr.sun_path, static_cast<mode_t>(access.mode), AT_SYMLINK_NOFOLLOW) !=
      0) {
    return Failure{fmt::format("cannot set its mode: {}", errno_text(errno))};
  }
  return std::monostate{};
}

}  // namespace

Result<Listener, std::string> setup_listener(const std::filesystem::path& socket_path,
                                             const SocketAccess& access) {
  const std::string where = socket_path.string();
  if (socket_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(socket_path.parent_path(), ec);
    if (ec) {
      return Failure{fmt::format("cannot create {}: {}", socket_path.parent_path().string(), ec.message())};
    }
  }
  (void)::unlink(where.c_str());

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (where.empty() || where.size() >= sizeof addr.sun_path) {
    return Failure{fmt::format("cannot bind {}: the path is longer than a socket path may be", where)};
  }
  std::memcpy(addr.sun_path, where.data(), where.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Failure{fmt::format("cannot create a socket for {}: {}", where, errno_text(errno))};
  Listener listener(fd, socket_path);
  if (auto bound = bind_as(fd, addr, access); !bound) {
    return Failure{fmt::format("cannot bind {}: {}", where, bound.error())};
  }
  if (::listen(fd, kListenerBacklog) != 0) {
    return Failure{fmt::format("cannot listen on {}: {}", where, errno_text(errno))};
  }
  // A check of what was made, never a change: a set-group-id directory or a default ACL could
  // have given the file another group or mode than asked.
  struct stat st {};
  if (::lstat(where.c_str(), &st) != 0) {
    return Failure{fmt::format("cannot read {}: {}", where, errno_text(errno))};
  }
  const bool owners_right =
      !access.group || (st.st_uid == ::geteuid() && st.st_gid == static_cast<gid_t>(*access.group));
  if (!S_ISSOCK(st.st_mode) || (st.st_mode & 07777) != access.mode || !owners_right) {
    return Failure{fmt::format("{} came out as uid {}, gid {}, mode {:04o}, not as a socket of mode "
                               "{:04o}{}; refusing it",
                               where, st.st_uid, st.st_gid, st.st_mode & 07777, access.mode,
                               access.group ? fmt::format(" for uid {} and gid {}", ::geteuid(), *access.group)
                                            : std::string())};
  }
  return listener;
}

}  // namespace ondac::daemon::rpc::server
