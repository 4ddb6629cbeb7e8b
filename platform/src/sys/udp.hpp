#pragma once
// One UDP datagram to a server, optionally through one interface, and the answer the caller
// accepts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/ipv4.hpp"
#include "lib/result.hpp"

namespace ondac::sys {

enum class UdpOutcome : std::uint8_t {
  Answered,  // a datagram the caller accepted came back
  Timeout,   // nothing accepted before the time limit
  Refused,   // the network, host or port refused the datagram
};

struct UdpExchange {
  UdpOutcome outcome = UdpOutcome::Timeout;
  double ms = 0;  // from sending to the accepted answer
};

// Sends the datagram to server:port and waits for one that `accept` takes; others are ignored. An
// interface name with a zero byte gives "bad interface name", an unknown one "no interface {}";
// failed calls give their text, "connect: Network is unreachable (os error 101)".
Result<UdpExchange, std::string> udp_exchange(
    Ipv4Addr server, std::uint16_t port, std::optional<std::string_view> interface,
    std::span<const std::uint8_t> datagram, std::chrono::milliseconds timeout,
    const std::function<bool(std::span<const std::uint8_t>)>& accept);

}  // namespace ondac::sys
