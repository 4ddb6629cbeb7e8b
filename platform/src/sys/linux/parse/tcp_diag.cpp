/*
 * Extracts TCP sockets with their byte counters from socket-diagnostics messages, and totals
 * opened connections from the text of the SNMP counters. Dumps and single look-ups share one
 * message reader; the look-up adds the sequence number, so that an answer can be matched to its
 * request. Sockets are appended to the caller's vector, which is never cleared here.
 */
#include "sys/linux/parse/tcp_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>

namespace ondac::sys::parse {

namespace {

std::optional<std::int64_t> tcp_diag_counter(std::span<const std::uint8_t> info, std::size_t offset) {
  std::uint64_t value = 0;
  // The kernel's tcp_info has grown over time, so a shorter one may end before this counter; that
  // gives an absent value, not zero.
  if (info.size() < offset + sizeof value) return std::nullopt;
  std::memcpy(&value, info.data() + offset, sizeof value);
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

bool tcp_diag_message(std::span<const std::uint8_t> payload, std::vector<TcpCounted>& out) {
  if (payload.size() < sizeof(inet_diag_msg)) return false;
  inet_diag_msg msg;
  std::memcpy(&msg, payload.data(), sizeof msg);
  TcpCounted s;
  // The cookie comes as two 32-bit halves, low half first: 5 and 1 give 0x100000005.
  s.cookie = static_cast<std::uint64_t>(msg.id.idiag_cookie[0]) |
             (static_cast<std::uint64_t>(msg.id.idiag_cookie[1]) << 32);
  s.inode = msg.idiag_inode;
  s.state = msg.idiag_state;
  s.remote.v6 = msg.idiag_family == AF_INET6;
  std::memcpy(s.remote.address.data(), msg.id.idiag_dst, s.remote.v6 ? 16 : 4);
  s.remote.port = ntohs(msg.id.idiag_dport);
  s.family = msg.idiag_family;
  // The id is kept as raw bytes for a later exact look-up, so the array must have exactly the size
  // of the kernel's structure.
  static_assert(sizeof msg.id == std::tuple_size_v<decltype(s.id)>);
  std::memcpy(s.id.data(), &msg.id, sizeof msg.id);
  // The attributes follow the message, each aligned to four bytes.
  std::size_t offset = NLMSG_ALIGN(sizeof(inet_diag_msg));
  while (offset + sizeof(rtattr) <= payload.size()) {
    rtattr attr;
    std::memcpy(&attr, payload.data() + offset, sizeof attr);
    // A broken attribute rejects the whole message: the socket is appended only after the loop, so
    // no half-read entry reaches `out`.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > payload.size() - offset) return false;
    if (attr.rta_type == INET_DIAG_INFO) {
      const auto info = payload.subspan(offset + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
      s.rx = tcp_diag_counter(info, offsetof(tcp_info, tcpi_bytes_received));
      s.tx = tcp_diag_counter(info, offsetof(tcp_info, tcpi_bytes_acked));
    }
    offset += RTA_ALIGN(attr.rta_len);
  }
  out.push_back(s);
  return true;
}

}  // namespace

NetlinkWalk parse_tcp_counted(std::span<const std::uint8_t> bytes, std::vector<TcpCounted>& out) {
  return walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    // Replies to the one-walk request of both families carry its type; the rest, the family's.
    return (type != SOCK_DIAG_BY_FAMILY && type != TCPDIAG_GETSOCK) || tcp_diag_message(payload, out);
  });
}

TcpAnswer parse_tcp_answer(std::span<const std::uint8_t> bytes, std::vector<TcpCounted>& out) {
  TcpAnswer answer;
  if (bytes.size() < sizeof(nlmsghdr)) {
    answer.walk = {NetlinkEnd::Malformed, EPROTO};
    return answer;
  }
  nlmsghdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // Taken from the header before the walk, so an error reply also tells which request it answers.
  answer.seq = header.nlmsg_seq;
  answer.walk = parse_tcp_counted(bytes, out);
  return answer;
}

std::optional<std::uint64_t> parse_tcp_opens(std::string_view snmp) {
  // Two "Tcp:" lines: the names, then the values in the same order.
  std::string_view names;
  std::string_view values;
  while (!snmp.empty()) {
    const auto end = snmp.find('\n');
    const std::string_view line = snmp.substr(0, end);
    snmp = end == std::string_view::npos ? std::string_view{} : snmp.substr(end + 1);
    if (line.substr(0, 4) != "Tcp:") continue;
    // The first matching line is taken as the names and the second as the values, after which the
    // search stops.
    if (names.empty()) {
      names = line.substr(4);
    } else {
      values = line.substr(4);
      break;
    }
  }
  if (values.empty()) return std::nullopt;
  // Cuts the next space-separated word off `rest`; an empty word means the line is used up.
  const auto next_word = [](std::string_view& rest) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      rest = {};
      return std::string_view{};
    }
    rest.remove_prefix(start);
    const auto stop = rest.find(' ');
    const std::string_view word = rest.substr(0, stop);
    rest = stop == std::string_view::npos ? std::string_view{} : rest.substr(stop);
    return word;
  };
  std::optional<std::uint64_t> active;
  std::optional<std::uint64_t> passive;
  for (;;) {
    // Both lines advance together, so a value belongs to the name at the same position. Names
    // "ActiveOpens PassiveOpens" over values "12 30" give 42.
    const std::string_view name = next_word(names);
    const std::string_view value = next_word(values);
    if (name.empty() || value.empty()) break;
    // Other columns are passed over before any number is parsed, since some, such as MaxConn, can
    // be -1 and would fail as unsigned.
    if (name != "ActiveOpens" && name != "PassiveOpens") continue;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole word must be digits that fit 64 bits; "12x" makes the result absent instead of 12.
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    (name == "ActiveOpens" ? active : passive) = n;
  }
  if (!active || !passive) return std::nullopt;
  return *active + *passive;
}

}  // namespace ondac::sys::parse
