#include "rpc/listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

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

}  // namespace

Result<Listener, std::string> setup_listener(const std::filesystem::path& socket_path) {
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
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Failure{fmt::format("cannot bind {}: {}", where, errno_text(errno))};
  }
  if (::listen(fd, kListenerBacklog) != 0) {
    return Failure{fmt::format("cannot listen on {}: {}", where, errno_text(errno))};
  }
  if (::chmod(where.c_str(), 0600) != 0) {
    return Failure{fmt::format("cannot set the mode of {}: {}", where, errno_text(errno))};
  }
  return listener;
}

}  // namespace ondac::daemon::rpc::server
