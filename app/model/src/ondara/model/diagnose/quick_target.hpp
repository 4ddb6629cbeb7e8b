#pragma once
// Targets the network diagnosis suggests: this machine's router and DNS servers, four public
// resolvers and the busiest public addresses of the recorded traffic; and the check of a typed
// target. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct QuickTarget {
  std::string label;    // what kind of target it is
  std::string address;  // the IPv4 address or host name to diagnose
  std::optional<std::string> detail;
  bool operator==(const QuickTarget&) const = default;
  auto operator<=>(const QuickTarget&) const = default;
};

// The main routing table's preferred default route: its interface and gateway.
struct GlobalRoute {
  std::optional<std::string> primary_interface;
  std::optional<std::string> router;
  bool operator==(const GlobalRoute&) const = default;
};

// One interface with IPv4 addresses, with the gateway of its own preferred default route.
struct NetworkService {
  std::string interface_name;
  std::vector<std::string> addresses;
  std::optional<std::string> router;
  std::optional<std::string> link_kind;  // "tun", "wireguard", "veth", ... when the system names one
  bool operator==(const NetworkService&) const = default;
};

// The typed text trimmed, as a host name or address; absent when it begins with "-" or "." or is
// no host name.
std::optional<std::string> valid_target(std::string_view text);

// The router of this machine: the global route's, else the one router all services agree on.
// A candidate's interface must be neither loopback nor a tunnel, and its router an IPv4 address
// outside 127/8, not 0.0.0.0 and none of this machine's own.
std::optional<std::string> quick_router(const GlobalRoute& global, const std::vector<NetworkService>& services);

// "Router" then one "DNS" per IPv4 server, in order.
std::vector<QuickTarget> system_targets(const GlobalRoute& global, const std::vector<NetworkService>& services,
                                        const std::vector<std::string>& dns_servers);

// "From Connections" targets: the public IPv4 addresses of the rows, busiest first, one per
// address, at most `limit`.
std::vector<QuickTarget> connection_targets(const std::vector<HostTraffic>& hosts, std::size_t limit);

}  // namespace ondara::model
