/*
 * Lists a process's open descriptors as short records and builds the texts for internet sockets.
 * open_files walks the descriptors through a callback, picks a kind from each link target, and
 * looks socket inodes up in a table read at most once per call. A match goes through socket_text
 * to endpoints, which joins the two address texts, with the TCP state as suffix.
 */
#include "macos/files.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <unordered_map>

#include "lib/json_text.hpp"
#include "macos/connection.hpp"

namespace ondac::platform {

TcpState tcp_state_from_kernel(std::uint8_t state) {
  switch (state) {
    case 1:
      return TcpState::Established;
    case 2:
      return TcpState::SynSent;
    case 3:
    case 12:
      return TcpState::SynReceived;
    case 4:
      return TcpState::FinWait1;
    case 5:
      return TcpState::FinWait2;
    case 6:
      return TcpState::TimeWait;
    case 8:
      return TcpState::CloseWait;
    case 9:
      return TcpState::LastAck;
    case 10:
      return TcpState::Listen;
    case 11:
      return TcpState::Closing;
    // 7 has no case of its own and comes out as Closed, like 0 and anything above 12.
    default:
      return TcpState::Closed;
  }
}

namespace files {

std::optional<std::string> address(sys::SocketFamily family, const std::array<std::uint8_t, 16>& bytes) {
  // An IPv4 address fills just the first four bytes, so the zero test must leave the other twelve
  // out.
  const std::size_t n = family == sys::SocketFamily::Inet6 ? 16 : 4;
  if (std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), [](auto b) { return b == 0; })) {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(n == 16 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::string endpoints(std::string_view label, const sys::InetSocket& socket, std::string_view suffix) {
  const auto local = address(socket.family, socket.local);
  const auto remote = address(socket.family, socket.remote);
  std::string local_text = local.value_or("*") + ":" + std::to_string(socket.local_port);
  std::string out(label);
  // The suffix is dropped here, so no state is shown. A UDP socket without a peer also takes this
  // form, as in "UDP listen *:53".
  if (socket.remote_port == 0 || !remote) return out + " listen " + local_text;
  return out + " " + local_text + " \u2192 " + *remote + ":" + std::to_string(socket.remote_port) + std::string(suffix);
}

std::string socket_text(const sys::InetSocket& socket) {
  if (socket.protocol == sys::SocketProtocol::Udp) return endpoints("UDP", socket, "");
  // The suffix brings its own leading space, because endpoints puts nothing between the port and
  // it.
  return endpoints("TCP", socket, std::string(" ") + std::string(name_of(tcp_state_from_kernel(socket.state))));
}

PlatformResult<std::vector<OpenFile>> open_files(const sys::Roots& roots, std::int32_t pid, std::size_t limit) {
  std::vector<OpenFile> out;
  // The machine's socket table is read once, when the first socket comes up.
  bool table_read = false;
  std::optional<sys::SocketTable> table;
  // The map points into table->inet, so the table must not be changed or reassigned once the map
  // is filled.
  std::unordered_map<std::uint64_t, const sys::InetSocket*> inet_by_inode;
  auto visited = sys::visit_fds(roots, pid, kDescriptorLimit, [&](const sys::FdEntry& entry) {
    // The limit test at the end runs after the push, so without this check a limit of 0 would
    // still yield one record.
    if (limit == 0) return false;
    const sys::FdTarget t = sys::fd_target(entry.target);
    OpenFile f;
    f.fd = entry.fd;
    switch (t.kind) {
      case sys::FdTarget::Kind::Path:
        f.kind = OpenFileKind::File;
        f.description = json::to_valid_utf8(t.name);
        break;
      case sys::FdTarget::Kind::Socket: {
        if (!table_read) {
          // Set before the read, so a failed read is not tried again for each further socket.
          table_read = true;
          if (auto read = sys::read_socket_table(true)) {
            table = std::move(read).value();
            for (const auto& s : table->inet) inet_by_inode.emplace(s.inode, &s);
          }
        }
        if (!table) return true;  // details unreadable: the descriptor makes nothing
        f.kind = OpenFileKind::Socket;
        if (auto it = inet_by_inode.find(t.inode); it != inet_by_inode.end()) {
          f.description = socket_text(*it->second);
        } else if (std::binary_search(table->unix_inodes.begin(), table->unix_inodes.end(), t.inode)) {
          // The binary search relies on unix_inodes being in ascending order; otherwise known Unix
          // sockets could end up with the unknown text.
          f.description = "Unix socket";
        } else {
          f.description = "Unknown socket";
        }
        break;
      }
      case sys::FdTarget::Kind::Pipe:
        f.kind = OpenFileKind::Pipe;
        break;
      case sys::FdTarget::Kind::AnonInode:
        f.kind = OpenFileKind::Other;
        f.description = json::to_valid_utf8(t.name);
        break;
      case sys::FdTarget::Kind::Other:
        f.kind = OpenFileKind::Other;
        f.description = "Unknown";
        break;
    }
    out.push_back(std::move(f));
    // False ends the walk: with a limit of 2 it stops right after the second record. Skipped
    // sockets do not count towards the limit.
    return out.size() < limit;
  });
  // Only a failed walk is an error; a failed socket table read just leaves the sockets out.
  if (!visited) return Failure{connection::classify_error(pid, failure_text(-1, visited.error()))};
  return out;
}

}  // namespace files
}  // namespace ondac::platform
