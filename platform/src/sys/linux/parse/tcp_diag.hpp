#pragma once
// TCP sockets with their byte counters, from socket-diagnostics dump replies and destroy notices.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sys/linux/parse/netlink_walk.hpp"
#include "sys/netstat_feed.hpp"

namespace ondac::sys::parse {

struct TcpCounted {
  std::uint64_t cookie = 0;  // the kernel's identifier of the socket, never reused while it runs
  std::uint64_t inode = 0;   // 0 once no descriptor holds the socket
  std::uint8_t state = 0;
  NetRemote remote;
  // Received and acknowledged sent bytes; absent when the information attribute is missing or too
  // short, or a value does not fit a signed 64-bit integer.
  std::optional<std::int64_t> rx;
  std::optional<std::int64_t> tx;
  // What names the socket in an exact look-up: its family and the kernel's socket id as given
  // (both ends in network order, the bound interface, the cookie).
  std::uint8_t family = 0;
  std::array<std::uint8_t, 48> id{};
  bool operator==(const TcpCounted&) const = default;
};

// Reads the socket messages of one received buffer into `out`, from a dump of one family or of both
// at once, or from destroy notices.
NetlinkWalk parse_tcp_counted(std::span<const std::uint8_t> bytes, std::vector<TcpCounted>& out);

// The one answer to an exact look-up of a socket, with the request's sequence number (0 when the
// buffer holds no whole message): the socket appended to `out`, or the kernel's error (ENOENT when
// no socket has that address, ESTALE when another socket has it now).
struct TcpAnswer {
  std::uint32_t seq = 0;
  NetlinkWalk walk;
};
TcpAnswer parse_tcp_answer(std::span<const std::uint8_t> bytes, std::vector<TcpCounted>& out);

// The TCP connections opened so far in the network namespace, from its SNMP counters file: the
// "ActiveOpens" and "PassiveOpens" values of the "Tcp:" lines, summed (every connect and every
// connection accepted counts); absent when the lines are missing or do not read as numbers.
std::optional<std::uint64_t> parse_tcp_opens(std::string_view snmp);

}  // namespace ondac::sys::parse
