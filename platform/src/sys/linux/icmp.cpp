/*
 * Sends one ICMP echo request with a given time to live and waits for the ICMP message that
 * answers it. The request goes out over an ICMP datagram socket, or over a raw socket when the
 * system refuses the first kind. Both paths send once and then wait against a fixed deadline,
 * passing over messages that the codec does not match to the identifier and sequence. A Failure
 * means that a system call failed, while success with an empty optional means that the wait ended
 * without an answer.
 */
#include "sys/icmp.hpp"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "sys/linux/fileio.hpp"
#include "sys/os_error.hpp"

namespace ondac::sys {
namespace icmp_detail {

using Clock = std::chrono::steady_clock;

using fileio::Fd;

Ipv4Addr address_of(const sockaddr_in& a) { return Ipv4Addr::from_bits(ntohl(a.sin_addr.s_addr)); }

sockaddr_in socket_address(Ipv4Addr a, std::uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(port);
  s.sin_addr.s_addr = htonl(a.bits());
  return s;
}

double ms_since(Clock::time_point start) {
  const std::chrono::duration<double, std::milli> ms = Clock::now() - start;
  return ms.count();
}

// Waits for the socket until the deadline; false when the time ran out or the wait failed.
bool wait_readable(int fd, Clock::time_point deadline, short& revents) {
  for (;;) {
    // Rounded up, so that 0.4 ms left still waits 1 ms; rounded down it would be 0 and end the
    // wait before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    // A signal cut the wait short. The time left is worked out again from the deadline, so
    // interruptions do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    revents = p.revents;
    return true;
  }
}

// An error the system queued for the request: the ICMP message it stands for, rebuilt as the
// message that quotes the request, so the codec matches it like any other.
std::optional<EchoAnswer> read_error_queue(const EchoCodec& codec, int fd, std::uint16_t identifier,
                                           std::uint16_t sequence, Clock::time_point start) {
  // Receives the packet that caused the error, which the system hands back as ordinary data, while
  // the error itself arrives in the control buffer.
  std::array<std::uint8_t, 1500> payload{};
  alignas(cmsghdr) std::array<char, 512> control{};
  iovec io{payload.data(), payload.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  // MSG_DONTWAIT makes an empty error queue return at once instead of blocking past the caller's
  // deadline.
  const auto n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    // The error structure and the address of the host that reported it lie one after the other;
    // both are copied out below, so a shorter message is skipped.
    if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) continue;
    sock_extended_err err{};
    std::memcpy(&err, CMSG_DATA(c), sizeof err);
    // Errors raised by this machine itself have another origin and stand for no ICMP message, so
    // there is nothing to rebuild.
    if (err.ee_origin != SO_EE_ORIGIN_ICMP) continue;
    sockaddr_in offender{};
    std::memcpy(&offender, CMSG_DATA(c) + sizeof err, sizeof offender);
    if (offender.sin_family != AF_INET) continue;
    // The rebuilt message is an 8-byte ICMP header (type, code and six zero bytes), a 20-byte IPv4
    // header and then the returned request. In the IPv4 header only the first byte (version 4,
    // five words of 4 bytes) and the protocol are filled in. A 16-byte request gives 8 + 20 + 16 =
    // 44 bytes.
    std::vector<std::uint8_t> icmp{err.ee_type, err.ee_code, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 20> header{};
    header[0] = 0x45;
    header[9] = IPPROTO_ICMP;
    icmp.insert(icmp.end(), header.begin(), header.end());
    icmp.insert(icmp.end(), payload.begin(), payload.begin() + n);
    if (const auto answer = codec.match(icmp, identifier, sequence)) {
      return EchoAnswer{address_of(offender), ms_since(start), *answer};
    }
  }
  return std::nullopt;
}

// Over an ICMP datagram socket: the system owns the identifier, replies come without the IP
// header and errors through the error queue.
Result<std::optional<EchoAnswer>, std::string> echo_datagram(const EchoCodec& codec, int fd, Ipv4Addr target,
                                                             std::uint8_t ttl, std::uint16_t identifier,
                                                             std::uint16_t sequence,
                                                             std::chrono::milliseconds timeout) {
  const int hops = ttl;
  const int on = 1;
  // Without IP_RECVERR the system would not queue ICMP errors with their details, and
  // read_error_queue would find nothing.
  if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
    return Failure{os_error("setsockopt", errno)};
  }
  // The bound port is the identifier; when another socket holds it, the system picks one.
  sockaddr_in local = socket_address(Ipv4Addr{}, identifier);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    if (errno != EADDRINUSE) return Failure{os_error("bind", errno)};
    local = socket_address(Ipv4Addr{}, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      return Failure{os_error("bind", errno)};
    }
  }
  // The bound port is read back because the second bind leaves the choice to the system. The
  // request and every match must use the identifier the socket really has, not the one the caller
  // asked for.
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return Failure{os_error("getsockname", errno)};
  }
  const std::uint16_t id = ntohs(local.sin_port);
  const auto request = codec.request(id, sequence);
  const sockaddr_in to = socket_address(target, 0);
  // Taken before the send, so the measured time includes it; the deadline counts from the same
  // moment.
  const auto start = Clock::now();
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    return Failure{os_error("sendto", errno)};
  }
  std::array<std::uint8_t, 1500> buffer{};
  short revents = 0;
  // The deadline stays the same on every turn, so unrelated messages cannot stretch the wait.
  while (wait_readable(fd, start + timeout, revents)) {
    // poll reports POLLERR although only POLLIN was asked for. When no queued error matches the
    // request, the normal receive below is still tried.
    if ((revents & POLLERR) != 0) {
      if (auto answer = read_error_queue(codec, fd, id, sequence, start)) return std::optional{*answer};
    }
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                              &from_length);
    // A queued error also shows as a failed receive: the error queue holds its details.
    if (n < 0) continue;
    if (const auto answer = codec.match(std::span(buffer.data(), static_cast<std::size_t>(n)), id, sequence)) {
      return std::optional{EchoAnswer{address_of(from), ms_since(start), *answer}};
    }
  }
  return std::optional<EchoAnswer>{};
}

// Over a raw socket: every ICMP message of the machine arrives, IP header first.
Result<std::optional<EchoAnswer>, std::string> echo_raw(const EchoCodec& codec, int fd, Ipv4Addr target,
                                                        std::uint8_t ttl, std::uint16_t identifier,
                                                        std::uint16_t sequence, std::chrono::milliseconds timeout) {
  const int hops = ttl;
  if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops) != 0) {
    return Failure{os_error("setsockopt", errno)};
  }
  // No socket owns the identifier here, so the caller's value goes out unchanged and is the one
  // matched.
  const auto request = codec.request(identifier, sequence);
  const sockaddr_in to = socket_address(target, 0);
  const auto start = Clock::now();
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    return Failure{os_error("sendto", errno)};
  }
  std::array<std::uint8_t, 1500> buffer{};
  short revents = 0;
  while (wait_readable(fd, start + timeout, revents)) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                              &from_length);
    if (n < 0) {
      // A socket reported as readable may still have nothing to take, so an empty or interrupted
      // receive goes back to waiting; other errors end the call.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Failure{os_error("recvfrom", errno)};
    }
    // The bytes still begin with the IP header, hence match_datagram instead of match. Echo
    // traffic of other programs arrives here too and is passed over.
    if (const auto answer =
            codec.match_datagram(std::span(buffer.data(), static_cast<std::size_t>(n)), identifier, sequence)) {
      return std::optional{EchoAnswer{address_of(from), ms_since(start), *answer}};
    }
  }
  return std::optional<EchoAnswer>{};
}

}  // namespace icmp_detail

Result<std::optional<EchoAnswer>, std::string> icmp_echo(const EchoCodec& codec, Ipv4Addr target,
                                                         std::uint8_t ttl, std::uint16_t identifier,
                                                         std::uint16_t sequence,
                                                         std::chrono::milliseconds timeout) {
  using namespace icmp_detail;
  const Fd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  // Once this socket opens, its outcome is final: a failure inside echo_datagram is reported and
  // does not lead to the raw socket.
  if (datagram.get() >= 0) {
    return echo_datagram(codec, datagram.get(), target, ttl, identifier, sequence, timeout);
  }
  // The first refusal is the one reported when the raw socket is refused too.
  const std::string refusal = os_error("socket", errno);
  const Fd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (raw.get() < 0) return Failure{refusal};
  return echo_raw(codec, raw.get(), target, ttl, identifier, sequence, timeout);
}

}  // namespace ondac::sys
