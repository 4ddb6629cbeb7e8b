#pragma once
// The connected sockets of a process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sys/fds.hpp"
#include "sys/roots.hpp"
#include "traits.hpp"

namespace ondac::platform {

namespace connection {

// The same rule as the process flavour (process::classify_error).
PlatformError classify_error(std::int32_t pid, std::string_view text);

// The remote address as text, the unspecified address included ("0.0.0.0", "::").
std::string extract_remote_ip(const sys::InetSocket& socket);

// The connections among the sockets behind a process's descriptors, in descriptor order: TCP
// sockets that are not listening and have a remote address, UDP sockets with a remote address and
// port (as Established).
std::vector<ConnectionInfo> connections_of(const std::vector<std::uint64_t>& socket_inodes,
                                           const std::vector<sys::InetSocket>& table);

// The machine's TCP and UDP sockets as one network scan sees them: read when the scan's first
// process is read, then shared by every process the scan reads (each dump walks the kernel's
// whole socket tables, about a millisecond on a large machine).
class ScanSockets {
 public:
  ScanSockets() = default;
  // A scan over a table already read (tests).
  explicit ScanSockets(std::vector<sys::InetSocket> table);

  // The sockets by inode, read on the first call; the error text when they could not be read.
  const std::unordered_map<std::uint64_t, const sys::InetSocket*>* by_inode(std::string& error);
  // Whether any socket of the table that a descriptor can name (one with an inode) is a connection
  // (one `connections_of` keeps); absent when the table could not be read. Reads the table on the
  // first call.
  std::optional<bool> any_connection();

  // True once, for the first process the scan reads (the provider starts its round there).
  bool begin() { return !std::exchange(begun_, true); }
  // Whether the scan was given its table (tests): the connections are then the table's.
  bool given() const { return given_; }

 private:
  void read();
  void index();

  bool begun_ = false;
  bool given_ = false;
  bool read_ = false;
  bool any_connection_ = false;
  std::optional<std::string> error_;
  std::vector<sys::InetSocket> inet_;
  std::unordered_map<std::uint64_t, const sys::InetSocket*> by_inode_;
};

inline constexpr std::size_t kDescriptorLimit = 8192;

}  // namespace connection

class MacOSConnectionProvider {
 public:
  // On this machine's own proc folder, the socket inodes behind each process's descriptors are
  // remembered from scan to scan (`sys::SocketInodes`): a process is listed again only when it
  // may have changed its descriptors. `max_kept` bounds the runs remembered (the pidfds held).
  // The daemon's provider (no arguments) reads every process's socket descriptors, with each
  // socket's connection, in one kernel pass per scan instead (`sys::SocketOwners`) where that can
  // be loaded; the machine's socket tables are then not read, nor each process asked whether it
  // lives.
  MacOSConnectionProvider();
  explicit MacOSConnectionProvider(sys::Roots roots);
  MacOSConnectionProvider(sys::Roots roots, std::size_t max_kept);
  ~MacOSConnectionProvider();
  PlatformResult<std::vector<ConnectionInfo>> process_connections(std::int32_t pid);
  // The same against the sockets one scan has read (or reads now, for the first process with any).
  // One scan at a time.
  PlatformResult<std::vector<ConnectionInfo>> process_connections(std::int32_t pid, connection::ScanSockets& sockets);

  // Descriptor folders listed so far by scans (tests).
  std::uint64_t folder_listings() const;

 private:
  PlatformResult<std::vector<ConnectionInfo>> read_connections(std::int32_t pid, connection::ScanSockets& sockets,
                                                               sys::SocketInodes* remembered);

  sys::Roots roots_;
  std::unique_ptr<sys::SocketInodes> inodes_;  // absent on fixture trees, whose pids are not real
  // The kernel pass over every process's descriptors, and whether this scan's reading stands.
  std::unique_ptr<sys::SocketOwners> owners_;
  bool owners_pending_ = false;  // the first scan loads `owners_`
  bool owners_read_ = false;
  std::vector<std::uint64_t> owned_;  // reused
  std::vector<sys::InetSocket> owned_inet_;  // reused
  std::uint64_t plain_listings_ = 0;
};

static_assert(ConnectionProvider<MacOSConnectionProvider>);

}  // namespace ondac::platform
