#include "sys/linux/netlink.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ondac::sys::netlink {

Result<bool, int> dump(int protocol, std::span<const std::uint8_t> request,
                       const std::function<bool(std::span<const std::uint8_t>)>& on_buffer) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (fd < 0) return Failure{errno};
  // A kernel that stops answering must not hang the caller.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    const int e = errno;
    ::close(fd);
    return Failure{e};
  }
  std::vector<std::uint8_t> buffer(32768);
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Failure{e};
    }
    if (n == 0) break;
    // Only the kernel (port 0) may answer.
    if (from.nl_pid != 0) continue;
    if (on_buffer(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return true;
}

}  // namespace ondac::sys::netlink
