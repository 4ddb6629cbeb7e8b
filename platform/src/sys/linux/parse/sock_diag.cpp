/*
 * Converts socket-diagnostics replies into socket entries for internet protocols, or into bare
 * inode numbers for unix sockets. The caller's protocol chooses the layout each payload is read
 * as, with Other standing for unix sockets, so it must match the request that was sent.
 */
#include "sys/linux/parse/sock_diag.hpp"

#include "sys/linux/parse/netlink_walk.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ondac::sys::parse {

void parse_diag_messages(std::span<const std::uint8_t> bytes, SocketProtocol protocol, DiagReplies& out) {
  const NetlinkWalk walk = walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    // TCP over both families at once answers with its request's type.
    if (type == SOCK_DIAG_BY_FAMILY || (type == TCPDIAG_GETSOCK && protocol == SocketProtocol::Tcp)) {
      if (payload.size() >= sizeof(inet_diag_msg) && protocol != SocketProtocol::Other) {
        inet_diag_msg msg;
        std::memcpy(&msg, payload.data(), sizeof msg);
        InetSocket s;
        s.inode = msg.idiag_inode;
        s.protocol = protocol;
        s.state = msg.idiag_state;
        s.family = msg.idiag_family == AF_INET6 ? SocketFamily::Inet6 : SocketFamily::Inet4;
        // An IPv4 address fills only the first of the four address words, so just four bytes are
        // taken. They stay in network order, unlike the ports.
        const std::size_t address_bytes = s.family == SocketFamily::Inet6 ? 16 : 4;
        std::memcpy(s.local.data(), msg.id.idiag_src, address_bytes);
        std::memcpy(s.remote.data(), msg.id.idiag_dst, address_bytes);
        s.local_port = ntohs(msg.id.idiag_sport);
        s.remote_port = ntohs(msg.id.idiag_dport);
        out.inet.push_back(s);
      } else if (payload.size() >= sizeof(unix_diag_msg) && protocol == SocketProtocol::Other) {
        unix_diag_msg msg;
        std::memcpy(&msg, payload.data(), sizeof msg);
        out.unix_inodes.push_back(msg.udiag_ino);
      } else {
        // Ends the walk at a payload too short for the expected layout; sockets read before it
        // stay in `out`.
        return false;
      }
    }
    return true;
  });
  // A malformed buffer does not set `done`, so a receive loop has to watch `error` as well.
  if (walk.end == NetlinkEnd::Done || walk.end == NetlinkEnd::ErrorReply) out.done = true;
  if (walk.error != 0) out.error = walk.error;
}

}  // namespace ondac::sys::parse
