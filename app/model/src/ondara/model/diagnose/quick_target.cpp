/*
 * Works out what a diagnosis can be pointed at, from typed text or from the routes, services and
 * traffic figures handed in. A router address passes one filter, whether it comes from the global
 * route or from a service, and that filter ends in the same check as typed text. The router found
 * this way heads the system targets, while DNS servers and connection addresses have their own,
 * shorter tests. No state is kept between calls.
 */
#include "ondara/model/diagnose/quick_target.hpp"

#include <algorithm>
#include <set>

#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/network/host_name_rules.hpp"

namespace ondara::model {

std::optional<std::string> valid_target(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // Tested after the trimming, so that "  -x" is refused just like "-x".
  if (text.starts_with('-') || text.starts_with('.')) return std::nullopt;
  return HostNameRules::sanitize(text);
}

namespace quick_target_detail {

std::optional<std::string> candidate(const std::optional<std::string>& interface, const std::optional<std::string>& router,
                                     const std::optional<std::string>& link_kind, const std::set<std::string>& own) {
  // Both halves are needed: without an interface name the loopback and tunnel tests below have
  // nothing to go by.
  if (!interface || !router) return std::nullopt;
  if (*interface == "lo" || is_tunnel_interface(*interface, link_kind)) return std::nullopt;
  const std::string& r = *router;
  if (r.find(':') != std::string::npos || r.starts_with("127.") || r == "0.0.0.0" || own.contains(r)) return std::nullopt;
  if (!valid_target(r)) return std::nullopt;
  return r;
}

}  // namespace quick_target_detail

std::optional<std::string> quick_router(const GlobalRoute& global, const std::vector<NetworkService>& services) {
  // Addresses of all services are gathered first, because a gateway is refused even when it is the
  // address of a different interface of this machine.
  std::set<std::string> own;
  for (const auto& s : services) own.insert(s.addresses.begin(), s.addresses.end());
  // The global route carries no link kind, so it is looked up by interface name; it stays absent
  // when no service has that name.
  std::optional<std::string> global_kind;
  for (const auto& s : services) {
    if (global.primary_interface && s.interface_name == *global.primary_interface) global_kind = s.link_kind;
  }
  if (auto r = quick_target_detail::candidate(global.primary_interface, global.router, global_kind, own)) return r;
  std::set<std::string> found;
  for (const auto& s : services) {
    if (auto r = quick_target_detail::candidate(s.interface_name, s.router, s.link_kind, own)) found.insert(*r);
  }
  if (found.size() == 1) return *found.begin();
  return std::nullopt;
}

std::vector<QuickTarget> system_targets(const GlobalRoute& global, const std::vector<NetworkService>& services,
                                        const std::vector<std::string>& dns_servers) {
  std::vector<QuickTarget> out;
  if (auto router = quick_router(global, services)) out.push_back({"Router", *router, std::nullopt});
  for (const auto& server : dns_servers) {
    if (server.find(':') == std::string::npos) out.push_back({"DNS", server, std::nullopt});
  }
  return out;
}

std::vector<QuickTarget> connection_targets(const std::vector<HostTraffic>& hosts, std::size_t limit) {
  std::vector<const HostTraffic*> rows;
  rows.reserve(hosts.size());
  for (const auto& h : hosts) rows.push_back(&h);
  // Sorts pointers, so no row is copied; rows with equal totals keep their order in `hosts`.
  std::stable_sort(rows.begin(), rows.end(), [](const HostTraffic* a, const HostTraffic* b) { return a->total() > b->total(); });
  std::vector<QuickTarget> out;
  std::set<std::string> kept;
  for (const HostTraffic* row : rows) {
    if (out.size() >= limit) break;
    const std::string& ip = row->remote_ip;
    // The insert stands last, so only public IPv4 addresses enter `kept`. Rows of one address are
    // not summed: with totals of 50 and 40 it ranks by the 50, and that row's process becomes the
    // detail.
    if (ip.find(':') != std::string::npos || HostNameRules::is_private(ip) || !kept.insert(ip).second) continue;
    out.push_back({"From Connections", ip, row->process});
  }
  return out;
}

}  // namespace ondara::model
