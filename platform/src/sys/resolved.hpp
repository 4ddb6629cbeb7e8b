#pragma once
// The local caching resolver's (systemd-resolved's) view of the DNS servers, read over the system
// bus: the global servers and each link's own, with the domains routed to them. A VPN's split DNS
// shows here as a tunnel link with its servers and routing domains.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/ipv4.hpp"

namespace ondac::sys {

struct ResolvedServer {
  int ifindex = 0;  // 0: a global server
  Ipv4Addr address;
  bool operator==(const ResolvedServer&) const = default;
};

struct ResolvedDomain {
  int ifindex = 0;  // 0: a global domain
  std::string name;
  bool routing_only = false;  // "~name": queries are routed by it, names are not completed with it
  bool operator==(const ResolvedDomain&) const = default;
};

struct ResolvedState {
  std::vector<ResolvedServer> servers;  // IPv4 only, in the resolver's order
  std::vector<ResolvedDomain> domains;
  // Whether each link with servers takes queries no domain routes elsewhere, where it says so.
  std::map<int, bool> default_route;
  bool operator==(const ResolvedState&) const = default;
};

// Reads the resolver's state from the bus at `bus_address` (empty: the system bus). Nothing when
// the bus or the resolver is not there or does not answer in time; it is never started for this.
std::optional<ResolvedState> read_resolved(const std::string& bus_address);

}  // namespace ondac::sys
