#pragma once
// The connected sockets of a process.

#include <cstdint>
#include <string>
#include <string_view>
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

inline constexpr std::size_t kDescriptorLimit = 8192;

}  // namespace connection

class MacOSConnectionProvider {
 public:
  explicit MacOSConnectionProvider(sys::Roots roots = sys::Roots::live()) : roots_(std::move(roots)) {}
  PlatformResult<std::vector<ConnectionInfo>> process_connections(std::int32_t pid);

 private:
  sys::Roots roots_;
};

static_assert(ConnectionProvider<MacOSConnectionProvider>);

}  // namespace ondac::platform
