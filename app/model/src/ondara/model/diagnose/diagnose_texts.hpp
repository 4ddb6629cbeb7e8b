#pragma once
// What the network diagnosis writes and where its charts put things: the figure tiles, the
// texts of one hop row, the VPN, route and DNS lines, the four public resolvers, and the ping
// chart's axis, slots and hover. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/diagnose/path_verdict.hpp"
#include "ondara/model/diagnose/quick_target.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::model {

struct DiagnoseTile {
  std::string title;
  std::optional<std::string> value;  // absent: shown as "—"
  bool alert = false;
  bool operator==(const DiagnoseTile&) const = default;
};

// "Average", "Best", "Jitter", "Packet loss", "Sent" of the ping series.
std::vector<DiagnoseTile> diagnose_tiles(const PingSeries& ping);

struct HopTexts {
  std::string number;   // "3"
  std::string loss;     // "33%"
  std::string added;    // "+12 ms", "—"
  std::string state;    // "Good", "Slow", "Losing packets", "Rate limited", "No reply"
  std::string icon;     // the state's symbol
  std::string bar_help;  // "min 1.0 · avg 2.0 · max 3.0 ms" or "no reply"
  std::string row_help;  // "Click to ping 10.0.0.1" or empty
  bool operator==(const HopTexts&) const = default;
};
HopTexts hop_texts(const HopReading& reading);

// The route card's scale: the largest hop maximum, at least 60 ms.
double route_scale(const std::vector<HopReading>& readings);
// "waiting for the first hops" or "N hops".
std::string route_subtitle(const std::vector<HopReading>& readings);
// The note under the hops. Loss on one hop with clean hops after it needs a hop after it: a route
// of a single hop is told only how to ping it.
std::string route_note(const std::vector<HopReading>& readings);

// "Google", "Cloudflare", "Quad9", "OpenDNS" with the addresses given (four IPv4 texts), each
// missing or unusable one replaced by the operator's well-known address.
std::vector<QuickTarget> public_resolver_targets(const std::vector<std::string>& addresses);

// One tunnel's mode text: "Full tunnel: all traffic" or "Split tunnel".
std::string tunnel_mode_text(const NetPaths::Tunnel& tunnel);
// "example.org leaves on eth0 via 192.168.1.1, outside any VPN".
std::string target_route_text(const NetPaths::TargetRoute& route);
// The DNS table's scope and result columns.
std::string dns_scope_text(const DnsComparison::Result& result);
std::string dns_result_text(const DnsComparison::Result& result);
std::string dns_route_text(const DnsComparison::Result& result);

// "running · 12 s" and " · via eth0" when the interface is known.
std::string running_text(double started_at, double now, const std::optional<std::string>& interface);

// ---- the ping chart: 120 one-second slots, the newest sample at the right edge
struct PingChartGeometry {
  static constexpr int kSlots = 120;
  double width = 0;
  double height = 0;

  double plot_left() const { return 44; }
  double plot_right() const { return width - 4; }
  double plot_top() const { return 4; }
  double plot_bottom() const { return height - 16; }
  double plot_width() const { return plot_right() - plot_left(); }
  double plot_height() const { return plot_bottom() - plot_top(); }
  // Nothing can be placed on a plot without width or height.
  bool drawable() const { return plot_width() > 0 && plot_height() > 0; }
  double step() const { return plot_width() / (kSlots - 1); }
  // Sample i of n, oldest first.
  double x(std::size_t i, std::size_t n) const;
  // A round trip on an axis topped at `top`, clamped into the plot.
  double y(double ms, double top) const;
  // The sample under a pointer at x; absent without samples or without a plot.
  std::optional<std::size_t> hover_index(double pointer_x, std::size_t n) const;
};
// The top of the axis: the largest reply rounded up to 50, plus 20, at least 120.
double ping_axis_top(const PingSeries& ping);
// The grid lines from 0 to the top: every 100 ms above 200, else every 50.
std::vector<std::int64_t> ping_grid(double top);

}  // namespace ondara::model
