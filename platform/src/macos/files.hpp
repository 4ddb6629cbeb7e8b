#pragma once
// The open descriptors of a process, one line each, and the socket texts they use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fds.hpp"
#include "traits.hpp"

namespace ondac::platform {

// The kernel's TCP state number as this system's state; 12 (a request socket) is SynReceived,
// unknown numbers Closed.
TcpState tcp_state_from_kernel(std::uint8_t state);

namespace files {

// The address text of one end: absent for the unspecified address (all zeros).
std::optional<std::string> address(sys::SocketFamily family, const std::array<std::uint8_t, 16>& bytes);

// "{label} listen {local}" when the remote end is absent or its port 0, else
// "{label} {local} → {remote}:{port}{suffix}"; "*" stands for an absent local address.
std::string endpoints(std::string_view label, const sys::InetSocket& socket, std::string_view suffix);

// The description of one internet socket: TCP with its state, UDP without.
std::string socket_text(const sys::InetSocket& socket);

// At most `limit` records in descriptor order; descriptors whose details cannot be read make
// nothing. Fails only when the descriptor list cannot be read (the connection flavour of the
// errno mapping).
PlatformResult<std::vector<OpenFile>> open_files(const sys::Roots& roots, std::int32_t pid, std::size_t limit);

inline constexpr std::size_t kDescriptorLimit = 16384;

}  // namespace files
}  // namespace ondac::platform
