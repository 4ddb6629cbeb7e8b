#pragma once
// Which route and interface carry an address, which interfaces are tunnels and whether a tunnel
// takes all traffic or only some networks. Pure rules over the prober's readings.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "lib/ipv4.hpp"

namespace ondac::daemon::path::routes {

// Longest-prefix match. With an interface: its routes, scoped or not; without: the unscoped
// routes. Of equal prefixes the first in table order; none when nothing contains the address.
const diagnose::Route* route_for(const std::vector<diagnose::Route>& routes, Ipv4Addr address,
                                 std::optional<std::string_view> interface = std::nullopt);

// By name alone: "utun", "ipsec", "ppp", "tun", "tap" or "wg" at the start (case-sensitive).
bool is_tunnel(std::string_view name);

// By name, or by the link kind the interfaces give that name (tun, wireguard, ppp, xfrm, vti).
bool is_tunnel(std::string_view name, const std::vector<diagnose::NetInterface>& interfaces);

// The tunnel of one interface: "full" when its unscoped routes hold a default route or both halves
// 0.0.0.0/1 and 128.0.0.0/1, else "split"; its routed networks, at most 16.
diagnose::Tunnel tunnel(const std::vector<diagnose::Route>& routes, const diagnose::NetInterface& interface);

// The tunnels, the default route's interface and, for a target (its text and address), its route.
diagnose::NetPaths paths(const std::vector<diagnose::Route>& routes,
                         const std::vector<diagnose::NetInterface>& interfaces,
                         const std::optional<std::pair<std::string, Ipv4Addr>>& target);

}  // namespace ondac::daemon::path::routes
