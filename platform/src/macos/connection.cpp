#include "macos/connection.hpp"

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <utility>

#include "macos/files.hpp"
#include "macos/process.hpp"

namespace ondac::platform {
namespace connection {

PlatformError classify_error(std::int32_t pid, std::string_view text) { return process::classify_error(pid, text); }

std::string extract_remote_ip(const sys::InetSocket& socket) {
  if (auto text = files::address(socket.family, socket.remote)) return *text;
  return socket.family == sys::SocketFamily::Inet6 ? "::" : "0.0.0.0";
}

namespace {

// The connection a socket is: TCP not listening with a remote address, UDP with a remote address
// and port (as Established); absent for the others.
std::optional<ConnectionInfo> connection_of_socket(const sys::InetSocket& s) {
  auto remote = extract_remote_ip(s);
  if (remote == "0.0.0.0" || remote == "::") return std::nullopt;
  ConnectionInfo c;
  c.remote_ip = std::move(remote);
  c.remote_port = s.remote_port;
  c.local_port = s.local_port;
  if (s.protocol == sys::SocketProtocol::Udp) {
    if (s.remote_port == 0) return std::nullopt;
    c.protocol = NetProtocol::Udp;
    c.state = TcpState::Established;
  } else {
    c.protocol = NetProtocol::Tcp;
    c.state = tcp_state_from_kernel(s.state);
    if (c.state == TcpState::Listen) return std::nullopt;
  }
  return c;
}

std::vector<ConnectionInfo> connections_in(const std::vector<std::uint64_t>& socket_inodes,
                                           const std::unordered_map<std::uint64_t, const sys::InetSocket*>& by_inode) {
  std::vector<ConnectionInfo> out;
  for (const auto inode : socket_inodes) {
    auto it = by_inode.find(inode);
    if (it == by_inode.end()) continue;
    if (auto c = connection_of_socket(*it->second)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

std::vector<ConnectionInfo> connections_of(const std::vector<std::uint64_t>& socket_inodes,
                                           const std::vector<sys::InetSocket>& table) {
  std::unordered_map<std::uint64_t, const sys::InetSocket*> by_inode;
  for (const auto& s : table) by_inode.emplace(s.inode, &s);
  return connections_in(socket_inodes, by_inode);
}

ScanSockets::ScanSockets(std::vector<sys::InetSocket> table) : given_(true), read_(true), inet_(std::move(table)) {
  index();
}

void ScanSockets::read() {
  if (read_) return;
  read_ = true;
  auto table = sys::read_socket_table(false);
  if (!table) {
    error_ = std::move(table).error();
    return;
  }
  inet_ = std::move(table->inet);
  index();
}

void ScanSockets::index() {
  by_inode_.reserve(inet_.size());
  for (const auto& s : inet_) {
    by_inode_.emplace(s.inode, &s);
    // A socket without an inode (time-wait, request) is behind no descriptor.
    any_connection_ = any_connection_ || (s.inode != 0 && connection_of_socket(s).has_value());
  }
}

std::optional<bool> ScanSockets::any_connection() {
  read();
  if (error_) return std::nullopt;
  return any_connection_;
}

const std::unordered_map<std::uint64_t, const sys::InetSocket*>* ScanSockets::by_inode(std::string& error) {
  read();
  if (error_) {
    error = *error_;
    return nullptr;
  }
  return &by_inode_;
}

}  // namespace connection

MacOSConnectionProvider::MacOSConnectionProvider() : MacOSConnectionProvider(sys::Roots::live()) {
  // Loaded by the first scan, which runs on a worker: a load takes a good part of a second on a
  // busy machine, and the daemon builds this provider before it answers anyone.
  owners_pending_ = true;
}

MacOSConnectionProvider::MacOSConnectionProvider(sys::Roots roots)
    : MacOSConnectionProvider(std::move(roots), sys::socket_inodes_budget()) {}

MacOSConnectionProvider::MacOSConnectionProvider(sys::Roots roots, std::size_t max_kept) : roots_(std::move(roots)) {
  if (roots_.proc == "/proc" && !roots_.errno_sidecars) inodes_ = std::make_unique<sys::SocketInodes>(roots_, max_kept);
}

MacOSConnectionProvider::~MacOSConnectionProvider() = default;

std::uint64_t MacOSConnectionProvider::folder_listings() const {
  return plain_listings_ + (inodes_ ? inodes_->listings() : 0);
}

PlatformResult<std::vector<ConnectionInfo>> MacOSConnectionProvider::process_connections(std::int32_t pid) {
  connection::ScanSockets sockets;
  return read_connections(pid, sockets, nullptr);
}

PlatformResult<std::vector<ConnectionInfo>> MacOSConnectionProvider::process_connections(
    std::int32_t pid, connection::ScanSockets& sockets) {
  if (inodes_ && sockets.begin()) {
    if (std::exchange(owners_pending_, false)) {
      std::string reason;
      owners_ = sys::SocketOwners::load(reason);
    }
    inodes_->next_round();
    // One kernel pass gives every process's sockets for the whole scan; a failed one leaves the
    // scan to the descriptor folders.
    owners_read_ = owners_ && owners_->read();
  }
  if (owners_read_ && owners_->connections_known() && !sockets.given()) {
    // The same pass read each socket's connection: the machine's socket tables are not read.
    if (owners_->inet_of(pid, connection::kDescriptorLimit, owned_inet_) == 0) {
      // No socket: the process counts as read, or as gone when it is, as the listing of live
      // processes taken after the pass says (or, where that could not be read, as it is now).
      const auto alive = owners_->alive(pid);
      if (const int err = alive ? (*alive ? 0 : ESRCH) : sys::probe_process(pid); err == ESRCH) {
        return Failure{connection::classify_error(pid, failure_text(-1, err))};
      }
      return std::vector<ConnectionInfo>{};
    }
    std::vector<ConnectionInfo> out;
    for (const auto& s : owned_inet_) {
      if (auto c = connection::connection_of_socket(s)) out.push_back(std::move(*c));
    }
    return out;
  }
  if (owners_read_) {
    // With no connection anywhere on the machine no descriptor can name one: the process's own
    // descriptors are not looked at (nor its folder opened and held).
    if (sockets.any_connection() == false) {
      owned_.clear();
    } else {
      owners_->of(pid, connection::kDescriptorLimit, owned_);
    }
    if (owned_.empty()) {
      // No socket: the process counts as read, or as gone when it is.
      if (const int err = sys::probe_process(pid); err == ESRCH) {
        return Failure{connection::classify_error(pid, failure_text(-1, err))};
      }
      return std::vector<ConnectionInfo>{};
    }
    std::string error;
    const auto* by_inode = sockets.by_inode(error);
    if (!by_inode) return Failure{PlatformError::system("pid " + std::to_string(pid) + ": " + error)};
    return connection::connections_in(owned_, *by_inode);
  }
  return read_connections(pid, sockets, inodes_.get());
}

PlatformResult<std::vector<ConnectionInfo>> MacOSConnectionProvider::read_connections(
    std::int32_t pid, connection::ScanSockets& sockets, sys::SocketInodes* remembered) {
  // With no connection anywhere on the machine, no descriptor can name one: the process's
  // descriptors are only opened, so that it counts as read or failed exactly as when they are listed.
  if (sockets.any_connection() == false) {
    const int err = remembered ? remembered->access(pid) : sys::fd_folder_access(roots_, pid);
    if (err != 0) return Failure{connection::classify_error(pid, failure_text(-1, err))};
    return std::vector<ConnectionInfo>{};
  }
  std::vector<std::uint64_t> listed;
  const std::vector<std::uint64_t>* inodes = &listed;
  if (remembered) {
    if (const int err = remembered->of(pid, connection::kDescriptorLimit, inodes); err != 0) {
      return Failure{connection::classify_error(pid, failure_text(-1, err))};
    }
  } else {
    ++plain_listings_;
    auto fds = sys::list_fds(roots_, pid, connection::kDescriptorLimit);
    if (!fds) return Failure{connection::classify_error(pid, failure_text(-1, fds.error()))};
    for (const auto& fd : *fds) {
      const auto t = sys::fd_target(fd.target);
      if (t.kind == sys::FdTarget::Kind::Socket) listed.push_back(t.inode);
    }
  }
  if (inodes->empty()) return std::vector<ConnectionInfo>{};
  std::string error;
  const auto* by_inode = sockets.by_inode(error);
  if (!by_inode) return Failure{PlatformError::system("pid " + std::to_string(pid) + ": " + error)};
  return connection::connections_in(*inodes, *by_inode);
}

}  // namespace ondac::platform
