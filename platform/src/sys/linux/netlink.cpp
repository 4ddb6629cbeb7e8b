/*
 * Runs netlink dumps: sends one request, then feeds each kernel datagram to the caller's callback
 * until it reports the end. The free function opens and closes a socket per dump, while the class
 * keeps its descriptor and buffer between dumps and drops the descriptor after an unfinished one.
 * Both return true even when the socket ends early, so the caller's callback has to record whether
 * it saw the end of the dump.
 */
#include "sys/linux/netlink.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ondac::sys::netlink {

namespace {

int open_dump_socket(int protocol) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  // Descriptors are never negative, so one int carries both results: EMFILE (24) comes back as
  // -24, and the callers negate it again.
  if (fd < 0) return -errno;
  // A kernel that stops answering must not hang the caller.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Sends the request and reads the replies until on_buffer says the dump is done (true) or the
// socket ends (false); the errno on failure.
Result<bool, int> send_and_read(int fd, std::span<const std::uint8_t> request, std::vector<std::uint8_t>& buffer,
                           const std::function<bool(std::span<const std::uint8_t>)>& on_buffer) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Failure{errno};
  }
  // A kept buffer already has this size from its second dump on, so nothing is allocated then.
  buffer.resize(32768);
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      // A signal only interrupted the wait; the receive timeout surfaces below as EAGAIN.
      if (errno == EINTR) continue;
      return Failure{errno};
    }
    if (n == 0) return false;
    // Only the kernel (port 0) may answer.
    if (from.nl_pid != 0) continue;
    if (on_buffer(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) return true;
  }
}

}  // namespace

Result<bool, int> dump(int protocol, std::span<const std::uint8_t> request,
                       const std::function<bool(std::span<const std::uint8_t>)>& on_buffer) {
  const int fd = open_dump_socket(protocol);
  if (fd < 0) return Failure{-fd};
  std::vector<std::uint8_t> buffer;
  auto done = send_and_read(fd, request, buffer, on_buffer);
  ::close(fd);
  if (!done) return Failure{done.error()};
  return true;
}

DumpSocket::~DumpSocket() { close(); }

void DumpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<bool, int> DumpSocket::dump(std::span<const std::uint8_t> request,
                                   const std::function<bool(std::span<const std::uint8_t>)>& on_buffer) {
  if (fd_ < 0) {
    fd_ = open_dump_socket(protocol_);
    if (fd_ < 0) {
      // Saved before the reset, which keeps fd_ at either an open descriptor or -1.
      const int e = -fd_;
      fd_ = -1;
      return Failure{e};
    }
  }
  auto done = send_and_read(fd_, request, buffer_, on_buffer);
  if (!done || !*done) close();
  if (!done) return Failure{done.error()};
  return true;
}

}  // namespace ondac::sys::netlink
