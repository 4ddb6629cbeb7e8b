#pragma once
// The rules behind the network views that need no window: the overview's share and tail texts,
// the traffic bar's widths, the new-network alerts' texts and the history window that shows an
// alert, the public-address rows' help text and which interfaces are tunnels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/network/public_ip.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// ---- the traffic overview

// A fraction of all bytes as a percentage: one decimal below a tenth ("5.0%", "10.0%" for
// 0.0999), none from a tenth on ("10%", "12%").
std::string share_text(double share);
// The share of the tail's bytes in all, "0.0%" when there are no bytes at all.
std::string tail_share_text(std::uint64_t tail_bytes, std::uint64_t total);
// "Long tail: 7 organizations, each under 1.0%"
std::string long_tail_text(std::size_t count);
// "12 hosts", "1 host"
std::string hosts_subtitle(std::size_t count);
// "↓ 10 B · ↑ 5 B", the second line of an app's row.
std::string app_traffic_subtitle(std::uint64_t bytes_in, std::uint64_t bytes_out);
// "curl  ↓10 B ↑5 B", one app of a host row.
std::string host_app_title(const std::string& process, std::uint64_t bytes_in, std::uint64_t bytes_out);
// The footer's credit: where country and network come from, and whether host names are asked
// of the resolver (with reverse DNS on) or nothing leaves the computer.
std::string overview_credit_line(bool reverse_dns);

// The hosts grid shows this many host rows; the rest are counted in one line.
inline constexpr std::size_t kOverviewHostRows = 100;
// "+ 10 more" for 110 hosts; none up to kOverviewHostRows.
std::optional<std::string> more_hosts_text(std::size_t hosts);

// The display of a filter value: the icon, label and detail of the first row's key along `d`
// that has `value` as id, joined by spaces; the value itself when no row has it.
std::string filter_value_label(const std::vector<HostTraffic>& rows, std::string_view value,
                               GroupDimension d, std::string_view locale);

// The received part and the whole of a traffic bar `width` wide: the whole is width × total ÷
// largest, at least 2 when the list has traffic (largest above 0), else 0.
struct TrafficBarWidths {
  double bar = 0;
  double received = 0;
  bool operator==(const TrafficBarWidths&) const = default;
};
inline constexpr double kTrafficBarStub = 2;
TrafficBarWidths traffic_bar_widths(std::uint64_t bytes_in, std::uint64_t bytes_out, std::uint64_t largest,
                                    double width);

// ---- new-network alerts

// "1700000000-curl-64500"
std::string alert_id(const NewNetworkAlert& alert);
// "Example Net (AS64500)", or "AS64500" without an organisation.
std::string alert_network(const NewNetworkAlert& alert);
// The window to show an alert in: `current` when its span already reaches back to the alert
// (also for an alert time in the future), else the first window whose span covers the alert's
// age plus 300 s, else the widest.
TimeWindow alert_window(const NewNetworkAlert& alert, TimeWindow current, double now_unix_secs);
// The live rows of exactly the alert's process name, smallest pid first.
std::vector<ScoredProcess> alert_processes(const NewNetworkAlert& alert, const std::vector<ScoredProcess>& live);

// ---- the machine's network identity

// One public address as the outside sees it.
struct PublicAddress {
  std::string ip;
  std::optional<GeoPlace> place;
  std::optional<std::string> source;  // the source that answered
  bool operator==(const PublicAddress&) const = default;
};

// The help text of one public-address row; `tunnel` when traffic leaves through a tunnel,
// `exit` when this family is the one the computer leaves through for sites that have both.
std::string public_address_help(IPFamily family, const PublicAddress& address, bool tunnel, bool exit);

// Whether an interface is a tunnel: by its name ("utun", "ipsec", "ppp", "tun", "tap" or "wg" at
// the start, case-sensitive) or by its link kind (tun, wireguard, ppp, xfrm, vti), as the
// daemon's path diagnosis decides.
bool is_tunnel_interface(std::string_view name, const std::optional<std::string>& link_kind = std::nullopt);

// One IPv4 route as the identity needs it.
struct DefaultRouteCandidate {
  std::string interface;
  std::uint8_t prefix = 0;
  std::uint32_t metric = 0;
  std::uint32_t table = 0;
};
inline constexpr std::uint32_t kMainRouteTable = 254;
// The interface of the main table's lowest-metric default route (prefix 0); the first listed wins
// a tie. None without such a route.
std::optional<std::string> primary_interface(const std::vector<DefaultRouteCandidate>& routes);

}  // namespace ondara::model
