#pragma once
// One ICMP echo request with a chosen time-to-live, and the answer that matches it. The bytes are
// built and matched by the caller's codec; this layer owns the sockets.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/ipv4.hpp"
#include "lib/result.hpp"

namespace ondac::sys {

// The type and code of an ICMP message that answers an echo request.
struct IcmpAnswer {
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  bool operator==(const IcmpAnswer&) const = default;
};

struct EchoCodec {
  std::vector<std::uint8_t> (*request)(std::uint16_t identifier, std::uint16_t sequence);
  // An ICMP message without an IP header in front.
  std::optional<IcmpAnswer> (*match)(std::span<const std::uint8_t> icmp, std::uint16_t identifier,
                                     std::uint16_t sequence);
  // A datagram that starts with its IPv4 header.
  std::optional<IcmpAnswer> (*match_datagram)(std::span<const std::uint8_t> datagram,
                                              std::uint16_t identifier, std::uint16_t sequence);
};

struct EchoAnswer {
  Ipv4Addr from;
  double rtt_ms = 0;  // from sending to the answer
  IcmpAnswer icmp;
};

// Sends one request and waits up to the time limit for its answer; nothing when none came. Where
// the system picks the identifier itself, the answer is matched against the one it picked. The
// error is the failed call's text, "socket: Permission denied (os error 13)".
Result<std::optional<EchoAnswer>, std::string> icmp_echo(const EchoCodec& codec, Ipv4Addr target,
                                                         std::uint8_t ttl, std::uint16_t identifier,
                                                         std::uint16_t sequence,
                                                         std::chrono::milliseconds timeout);

}  // namespace ondac::sys
