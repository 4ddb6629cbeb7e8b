/*
 * Turns plain values into finished lines of text and small choices, and keeps no state between
 * calls, so the functions can be called in any order. Counts, shares and byte totals pass through
 * the two detail helpers or format::bytes on their way into a sentence. The alert functions start
 * from one NewNetworkAlert and take the clock and the live processes as arguments. The interface
 * functions decide from names, link kinds and routes that the caller has already gathered.
 */
#include "ondara/model/connections/network_views.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ondara/model/kit/format.hpp"

namespace ondara::model {
namespace network_views_detail {

std::string percent(const char* pattern, double value) {
  // snprintf cuts a longer result to 63 characters plus the terminator, so a pattern must stay
  // short.
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), pattern, value);
  return buffer.data();
}

std::string plural(std::size_t n, std::string_view word) {
  std::string text = std::to_string(n);
  text += ' ';
  text += word;
  // Zero takes the plural too: "0 hosts". The word must be one that forms its plural with a plain
  // s.
  if (n != 1) text += 's';
  return text;
}

}  // namespace network_views_detail

std::string share_text(double share) {
  using network_views_detail::percent;
  return share < 0.1 ? percent("%.1f%%", share * 100) : percent("%.0f%%", share * 100);
}

std::string tail_share_text(std::uint64_t tail_bytes, std::uint64_t total) {
  // Without this case 0 / 0 would give a NaN, which fails the test in share_text and would be
  // printed as such.
  if (total == 0) return network_views_detail::percent("%.1f%%", 0);
  return share_text(static_cast<double>(tail_bytes) / static_cast<double>(total));
}

std::string long_tail_text(std::size_t count) {
  // The 1.0% is a constant of the text, not measured here, so whatever picks the tail has to use
  // the same limit.
  return "Long tail: " + network_views_detail::plural(count, "organization") + ", each under " +
         network_views_detail::percent("%.1f%%", 1.0);
}

std::string hosts_subtitle(std::size_t count) { return network_views_detail::plural(count, "host"); }

std::string app_traffic_subtitle(std::uint64_t bytes_in, std::uint64_t bytes_out) {
  return "↓ " + format::bytes(bytes_in) + " · ↑ " + format::bytes(bytes_out);
}

std::string host_app_title(const std::string& process, std::uint64_t bytes_in, std::uint64_t bytes_out) {
  return process + "  ↓" + format::bytes(bytes_in) + " ↑" + format::bytes(bytes_out);
}

std::string overview_credit_line(bool reverse_dns) {
  std::string line =
      "Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. ";
  line += reverse_dns ? "Host names are asked from your DNS resolver." : "No address leaves this computer.";
  return line;
}

std::optional<std::string> more_hosts_text(std::size_t hosts) {
  // Returning first also keeps the unsigned subtraction below from wrapping around for short
  // lists.
  if (hosts <= kOverviewHostRows) return std::nullopt;
  return "+ " + std::to_string(hosts - kOverviewHostRows) + " more";
}

std::string filter_value_label(const std::vector<HostTraffic>& rows, std::string_view value,
                               GroupDimension d, std::string_view locale) {
  for (const auto& row : rows) {
    // The id decides the match and the display key is built for the matching row alone. Rows
    // sharing an id show the text of whichever comes first.
    if (key_id_of(d, row.process, row.remote_ip, &row.place) != value) continue;
    GroupKey key = key_of(d, row.process, row.remote_ip, &row.place, locale);
    std::string text;
    if (key.icon) text = *key.icon;
    // The separator is added only after earlier text, so a key without an icon doesn't start with
    // a space.
    if (!key.label.empty()) text += (text.empty() ? "" : " ") + key.label;
    if (key.detail) text += (text.empty() ? "" : " ") + *key.detail;
    return text;
  }
  return std::string(value);
}

TrafficBarWidths traffic_bar_widths(std::uint64_t bytes_in, std::uint64_t bytes_out, std::uint64_t largest,
                                    double width) {
  const double in = static_cast<double>(bytes_in);
  // Added as doubles, because the sum of two 64-bit counters could wrap around. With 30 in, 10
  // out, largest 80 and width 200 the bar is 200 × 40 / 80 = 100 and its received part 100 × 30 /
  // 40 = 75.
  const double total = in + static_cast<double>(bytes_out);
  TrafficBarWidths w;
  if (largest > 0) w.bar = std::max(width * total / static_cast<double>(largest), kTrafficBarStub);
  // A row without bytes in a list that has traffic keeps the 2-wide stub with a received part of
  // 0. The test prevents 0 / 0.
  w.received = total > 0 ? w.bar * in / total : 0;
  return w;
}

std::string alert_id(const NewNetworkAlert& alert) {
  // Two alerts of the same second, process and network number get the same id.
  return std::to_string(alert.at) + "-" + alert.process + "-" + std::to_string(alert.asn);
}

std::string alert_network(const NewNetworkAlert& alert) {
  const std::string as = "AS" + std::to_string(alert.asn);
  return alert.org ? *alert.org + " (" + as + ")" : as;
}

TimeWindow alert_window(const NewNetworkAlert& alert, TimeWindow current, double now_unix_secs) {
  const double age = now_unix_secs - static_cast<double>(alert.at);
  // An alert time in the future makes the age negative, which a span of zero or more covers, so
  // the current window stays.
  if (duration_secs(current) >= age) return current;
  for (const TimeWindow w : kTimeWindows) {
    // The extra 300 s applies only when switching. At an age of 3500 s a current window of 3600 s
    // is kept, but as a new choice it is passed over because 3800 s are needed. The loop takes the
    // first fit, so the order of kTimeWindows decides which one wins.
    if (duration_secs(w) >= age + 300) return w;
  }
  return TimeWindow::Last7Days;
}

std::vector<ScoredProcess> alert_processes(const NewNetworkAlert& alert, const std::vector<ScoredProcess>& live) {
  std::vector<ScoredProcess> matches;
  for (const auto& p : live) {
    if (p.sample.name == alert.process) matches.push_back(p);
  }
  // Rows with equal pids keep their order from the live list.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const ScoredProcess& a, const ScoredProcess& b) { return a.sample.pid < b.sample.pid; });
  return matches;
}

std::string public_address_help(IPFamily family, const PublicAddress& address, bool tunnel, bool exit) {
  const std::string family_label(label(family));
  std::string text = "Public " + family_label + " address: ";
  text += address.source ? "from " + *address.source : std::string("source not known");
  text += ".";
  // Each optional sentence brings its own leading space, so leaving one out leaves no gap in the
  // text.
  if (exit) text += " This computer leaves through " + family_label + " for sites that have both families.";
  text += " ";
  if (address.place && address.place->country) {
    text += "Country " + *address.place->country + ": from the offline ip-location-db data.";
  } else {
    text += "Country: not known.";
  }
  if (tunnel) {
    text += " Traffic leaves through a VPN: this is the VPN's exit, which can be in another place than this "
            "computer.";
  }
  text += " Click to copy.";
  return text;
}

bool is_tunnel_interface(std::string_view name, const std::optional<std::string>& link_kind) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"utun", "ipsec", "ppp", "tun", "tap", "wg"};
  static constexpr std::array<std::string_view, 5> kKinds = {"tun", "wireguard", "ppp", "xfrm", "vti"};
  // The name is tested first and is enough by itself. "utun" needs its own entry, since "utun3"
  // does not start with "tun".
  if (std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return name.starts_with(p); })) {
    return true;
  }
  // The link kind must match a whole entry, unlike the name. An absent kind leaves the answer at
  // false.
  return link_kind && std::find(kKinds.begin(), kKinds.end(), *link_kind) != kKinds.end();
}

std::optional<std::string> primary_interface(const std::vector<DefaultRouteCandidate>& routes) {
  const DefaultRouteCandidate* best = nullptr;
  for (const auto& r : routes) {
    if (r.prefix != 0 || r.table != kMainRouteTable) continue;
    // The strict comparison keeps the earlier route on equal metrics. The pointer refers into the
    // caller's list, and the interface name is copied out on return.
    if (best == nullptr || r.metric < best->metric) best = &r;
  }
  if (best == nullptr) return std::nullopt;
  return best->interface;
}

}  // namespace ondara::model
