/*
 * Sends one UDP datagram and waits for a reply that the caller's `accept` approves, giving the
 * round-trip time in milliseconds. The socket is connected first, so only datagrams from that
 * server and port arrive, and network refusals surface as errors on connect, send or receive.
 * Those become the Refused outcome, while other system errors are returned as text.
 */
#include "sys/udp.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string>

#include "sys/linux/fileio.hpp"
#include "sys/os_error.hpp"

namespace ondac::sys {
namespace udp_detail {

using fileio::Fd;

bool refused(int error) { return error == ENETUNREACH || error == ECONNREFUSED || error == EHOSTUNREACH; }

}  // namespace udp_detail

Result<UdpExchange, std::string> udp_exchange(
    Ipv4Addr server, std::uint16_t port, std::optional<std::string_view> interface,
    std::span<const std::uint8_t> datagram, std::chrono::milliseconds timeout,
    const std::function<bool(std::span<const std::uint8_t>)>& accept) {
  using namespace udp_detail;
  using Clock = std::chrono::steady_clock;
  const Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (fd.get() < 0) return Failure{os_error("socket", errno)};
  if (interface) {
    // c_str() would end at an embedded NUL and look up a shorter, different name.
    if (interface->find('\0') != std::string_view::npos) return Failure{std::string("bad interface name")};
    const std::string name(*interface);
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return Failure{"no interface " + name};
    const int value = static_cast<int>(index);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) != 0) {
      return Failure{os_error("setsockopt", errno)};
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(server.bits());
  // Connecting makes the system report a refusing port or host to this socket.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (refused(errno)) return UdpExchange{UdpOutcome::Refused, 0};
    return Failure{os_error("connect", errno)};
  }
  const auto start = Clock::now();
  if (::send(fd.get(), datagram.data(), datagram.size(), 0) < 0) {
    if (refused(errno)) return UdpExchange{UdpOutcome::Refused, 0};
    return Failure{os_error("send", errno)};
  }
  std::array<std::uint8_t, 1500> buffer{};
  for (;;) {
    // Recomputed each round against one deadline, so rejected datagrams and interruptions don't
    // extend the wait. Rounding up turns 0.4 ms left into a 1 ms poll instead of 0, which would
    // end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(start + timeout - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // A datagram can be dropped after poll announced it, for example on a bad checksum; without
    // MSG_DONTWAIT the call could then block past the deadline.
    const auto n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (refused(errno)) return UdpExchange{UdpOutcome::Refused, 0};
      return Failure{os_error("recv", errno)};
    }
    // A datagram that `accept` turns down is discarded and the wait goes on.
    if (accept(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) {
      const std::chrono::duration<double, std::milli> ms = Clock::now() - start;
      return UdpExchange{UdpOutcome::Answered, ms.count()};
    }
  }
  return UdpExchange{UdpOutcome::Timeout, 0};
}

}  // namespace ondac::sys
