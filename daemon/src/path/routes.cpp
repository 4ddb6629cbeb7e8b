/*
 * Answers routing questions from a route table and interface list that the caller has already
 * read. The longest-prefix match is the base: it picks the route for a single address, and the
 * summary in `paths` uses it for both the default interface and the target. Tunnel detection feeds
 * the same summary, which describes each tunnel found by walking the whole table once more. All
 * functions depend on their arguments alone, so both lists should come from the same moment.
 */
#include "path/routes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "macos/path_probe.hpp"

namespace ondac::daemon::path::routes {

namespace {

bool routes_contains(const diagnose::Route& route, Ipv4Addr address) {
  if (route.prefix == 0) return true;
  const unsigned prefix = std::min<unsigned>(route.prefix, 32);
  // Prefix 32 has its own case because shifting a 32-bit value by 32 is undefined; the clamp above
  // brings larger prefixes to that case too.
  const std::uint32_t mask = prefix == 32 ? 0xffffffffu : ~(0xffffffffu >> prefix);
  return (route.destination.bits() & mask) == (address.bits() & mask);
}

}  // namespace

const diagnose::Route* route_for(const std::vector<diagnose::Route>& routes, Ipv4Addr address,
                                 std::optional<std::string_view> interface) {
  const diagnose::Route* best = nullptr;
  for (const auto& route : routes) {
    if (interface ? route.interface != *interface : route.scoped) continue;
    if (!routes_contains(route, address)) continue;
    // The strict comparison keeps the earlier of two routes with equal prefixes.
    if (best == nullptr || route.prefix > best->prefix) best = &route;
  }
  return best;
}

bool is_tunnel(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"utun", "ipsec", "ppp", "tun", "tap", "wg"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The link kind catches tunnels whose name says nothing, such as a WireGuard link called office0.
// An interface without a kind is judged by its name alone.
bool is_tunnel(std::string_view name, const std::vector<diagnose::NetInterface>& interfaces) {
  if (is_tunnel(name)) return true;
  return std::any_of(interfaces.begin(), interfaces.end(), [&](const diagnose::NetInterface& i) {
    return i.name == name && i.kind && ::ondac::platform::path_probe::tunnel_kind(*i.kind);
  });
}

diagnose::Tunnel tunnel(const std::vector<diagnose::Route>& routes, const diagnose::NetInterface& interface) {
  constexpr std::size_t kMaxNetworks = 16;
  diagnose::Tunnel out;
  out.interface = interface.name;
  out.service = interface.service;
  out.addresses = interface.addresses;
  bool full = false;
  bool low_half = false;
  bool high_half = false;
  for (const auto& route : routes) {
    if (route.scoped || route.interface != interface.name) continue;
    if (route.prefix == 0) full = true;
    // The two /1 halves together cover every address and win over a /0 route by being longer, so a
    // tunnel can take all traffic while the old default route stays in the table. One half alone
    // leaves the mode "split".
    if (route.prefix == 1 && route.destination == Ipv4Addr{{0, 0, 0, 0}}) low_half = true;
    if (route.prefix == 1 && route.destination == Ipv4Addr{{128, 0, 0, 0}}) high_half = true;
    if (route.prefix <= 1) continue;
    const auto bits = route.destination.bits();
    if ((bits & 0xf0000000u) == 0xe0000000u || bits == 0xffffffffu) continue;  // multicast, broadcast
    // A /32 route to one of the interface's own addresses is the machine itself, not a network
    // reached through the tunnel.
    if (route.prefix == 32 && std::find(interface.addresses.begin(), interface.addresses.end(),
                                        route.destination) != interface.addresses.end()) {
      continue;
    }
    auto text = fmt::format("{}/{}", route.destination.to_string(), route.prefix);
    // A full list does not end the loop, since a later route may still decide the mode. Repeated
    // networks are listed once.
    if (out.networks.size() < kMaxNetworks &&
        std::find(out.networks.begin(), out.networks.end(), text) == out.networks.end()) {
      out.networks.push_back(std::move(text));
    }
  }
  out.mode = full || (low_half && high_half) ? "full" : "split";
  return out;
}

diagnose::NetPaths paths(const std::vector<diagnose::Route>& routes,
                         const std::vector<diagnose::NetInterface>& interfaces,
                         const std::optional<std::pair<std::string, Ipv4Addr>>& target) {
  diagnose::NetPaths out;
  for (const auto& interface : interfaces) {
    if (is_tunnel(interface.name, interfaces)) out.tunnels.push_back(tunnel(routes, interface));
  }
  if (const auto* route = route_for(routes, Ipv4Addr{{0, 0, 0, 1}}); route != nullptr && route->prefix == 0) {
    out.default_interface = route->interface;
  }
  if (target) {
    diagnose::TargetRoute t;
    t.target = target->first;
    t.ip = target->second;
    // A target without a route is still reported with its text and address, only without interface
    // or gateway.
    if (const auto* route = route_for(routes, target->second)) {
      t.interface = route->interface;
      t.gateway = route->gateway;
      t.tunnel = is_tunnel(route->interface, interfaces);
    }
    out.target = std::move(t);
  }
  return out;
}

}  // namespace ondac::daemon::path::routes
