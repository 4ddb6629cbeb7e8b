/*
 * Formats the readings of a ping series and a traced route for display, and does the arithmetic of
 * the ping chart. Tiles and hop texts take figures already judged elsewhere and only choose words,
 * icons and rounding. For the chart, ping_axis_top sets the top that both ping_grid and
 * PingChartGeometry::y have to be given, so that lines and points agree. hover_index undoes x, and
 * the two must use the same slot rule.
 */
#include "ondara/model/diagnose/diagnose_texts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/printf.h>

#include "lib/ipv4.hpp"

namespace ondara::model {

std::vector<DiagnoseTile> diagnose_tiles(const PingSeries& ping) {
  const auto replies = ping.replies();
  const auto loss = ping_loss(ping);
  // An absent figure stays absent instead of becoming a 0, which would read as a real measurement.
  const auto ms = [](const char* format, std::optional<double> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return fmt::sprintf(format, *v);
  };
  std::optional<double> best;
  // min_element returns the end iterator for an empty list, which must not be dereferenced.
  if (!replies.empty()) best = *std::min_element(replies.begin(), replies.end());
  return {
      {"Average", ms("%.0f ms", ping.average()), false},
      {"Best", ms("%.0f ms", best), false},
      {"Jitter", ms("%.1f ms", ping.jitter()), false},
      {"Packet loss", ms("%.1f%%", loss), loss && *loss >= 2},
      {"Sent", std::to_string(ping.samples.size()), false},
  };
}

HopTexts hop_texts(const HopReading& reading) {
  const HopStats& s = reading.stats;
  HopTexts t;
  t.number = std::to_string(s.hop);
  t.loss = fmt::sprintf("%.0f%%", s.loss());
  // The + flag prints a sign for gains and drops alike: 12 gives "+12 ms", -3 gives "-3 ms". A hop
  // that never answered has no added delay and shows the dash.
  t.added = reading.added ? fmt::sprintf("%+.0f ms", *reading.added) : "—";
  switch (reading.state) {
    case HopState::Good:
      t.state = "Good";
      t.icon = "checkmark.circle";
      break;
    case HopState::Slow:
      t.state = "Slow";
      t.icon = "exclamationmark.circle";
      break;
    case HopState::Losing:
      t.state = "Losing packets";
      t.icon = "xmark.circle";
      break;
    case HopState::RateLimited:
      // PathVerdict::state files a silent hop with hops after it under RateLimited too, so the
      // reply count tells the two apart here.
      t.state = s.received > 0 ? "Rate limited" : "No reply";
      t.icon = "minus.circle";
      break;
  }
  // The reply count is tested before it is used as the divisor of the average.
  if (s.received > 0 && s.min && s.max) {
    t.bar_help = fmt::sprintf("min %.1f · avg %.1f · max %.1f ms", *s.min, s.total / s.received, *s.max);
  } else {
    t.bar_help = "no reply";
  }
  if (s.ip) t.row_help = "Click to ping " + *s.ip;
  return t;
}

double route_scale(const std::vector<HopReading>& readings) {
  double scale = 0;
  for (const auto& r : readings) {
    // An infinite or NaN maximum is left out, since one such hop would spoil the scale for the
    // whole route.
    if (r.stats.max && std::isfinite(*r.stats.max)) scale = std::max(scale, *r.stats.max);
  }
  return std::max(scale, 60.0);
}

std::string route_subtitle(const std::vector<HopReading>& readings) {
  if (readings.empty()) return "waiting for the first hops";
  return readings.size() == 1 ? "1 hop" : std::to_string(readings.size()) + " hops";
}

std::string route_note(const std::vector<HopReading>& readings) {
  if (readings.size() == 1) return "Click a hop to ping it.";
  return "Loss on one hop only, with clean hops after it, is a router that limits its replies, not a "
         "fault. Click a hop to ping it.";
}

std::vector<QuickTarget> public_resolver_targets(const std::vector<std::string>& addresses) {
  static constexpr std::array<std::pair<const char*, const char*>, 4> kKnown{{
      {"Google", "8.8.8.8"},
      {"Cloudflare", "1.1.1.1"},
      {"Quad9", "9.9.9.9"},
      {"OpenDNS", "208.67.222.222"},
  }};
  std::vector<QuickTarget> out;
  for (std::size_t i = 0; i < kKnown.size(); ++i) {
    std::string address = kKnown[i].second;
    // Addresses are matched to operators by position: a list of two usable entries replaces the
    // first two defaults, and entries past the fourth are ignored. The given text is used
    // unchanged once it parses as IPv4.
    if (i < addresses.size() && ondac::Ipv4Addr::parse(addresses[i])) address = addresses[i];
    out.push_back({kKnown[i].first, address, std::nullopt});
  }
  return out;
}

std::string tunnel_mode_text(const NetPaths::Tunnel& tunnel) {
  // Any mode other than "full" reads as a split tunnel.
  return tunnel.mode == "full" ? "Full tunnel: all traffic" : "Split tunnel";
}

std::string target_route_text(const NetPaths::TargetRoute& route) {
  std::string text = route.target + " leaves on " + route.interface.value_or("no route");
  if (route.gateway) text += " via " + *route.gateway;
  text += route.tunnel ? ", through the VPN" : ", outside any VPN";
  return text;
}

std::string dns_scope_text(const DnsComparison::Result& result) {
  if (result.scope == "default") return "in use";
  if (result.scope == "supplemental") {
    std::string text = "for ";
    for (std::size_t i = 0; i < result.domains.size(); ++i) text += (i ? ", " : "") + result.domains[i];
    return text;
  }
  if (result.scope == "unused") return "configured, not in use";
  // Any scope not named above ends up as "public".
  return "public";
}

std::string dns_result_text(const DnsComparison::Result& result) {
  if (result.outcome == "answered") return result.ms ? fmt::sprintf("%.0f ms", *result.ms) : "answered";
  if (result.outcome == "blocked") return "Blocked — " + result.detail.value_or("no answer through the VPN");
  return "No answer — " + result.detail.value_or("");
}

std::string dns_route_text(const DnsComparison::Result& result) {
  if (!result.interface) return "—";
  return *result.interface + (result.tunnel ? " (VPN)" : "");
}

std::string running_text(double started_at, double now, const std::optional<std::string>& interface) {
  // A start time ahead of the clock counts as 0 s. With 0.0 as the first argument, std::max also
  // returns 0 for a NaN.
  const double elapsed = std::max(0.0, now - started_at);
  // Converting a double beyond the range of int64 is undefined behaviour, so huge or infinite
  // times show 0 s.
  const auto seconds = elapsed < 1e15 ? static_cast<std::int64_t>(elapsed) : std::int64_t{0};
  std::string text = "running · " + std::to_string(seconds) + " s";
  if (interface) text += " · via " + *interface;
  return text;
}

double PingChartGeometry::x(std::size_t i, std::size_t n) const {
  // The samples fill the last n slots: with n = 3 they take slots 117, 118 and 119, and slot 119
  // lies on plot_right. The conversions to double matter, as kSlots - n in unsigned arithmetic
  // would wrap for n above 120.
  return plot_left() + step() * (static_cast<double>(kSlots) - static_cast<double>(n) + static_cast<double>(i));
}

double PingChartGeometry::y(double ms, double top) const {
  // An odd round trip (negative, beyond the top, not a number) stays on the plot.
  const double v = std::isfinite(ms) ? std::clamp(ms, 0.0, top) : top;
  // Screen y grows downwards, so the value is subtracted from the bottom. At height 120 the plot
  // runs from 4 to 104, and 60 ms on an axis of 120 lands at 54. The top must be above 0, which
  // ping_axis_top guarantees.
  return plot_bottom() - v / top * plot_height();
}

std::optional<std::size_t> PingChartGeometry::hover_index(double pointer_x, std::size_t n) const {
  // Without samples n - 1 below would wrap around, and without a plot the step could be 0 and the
  // division meaningless.
  if (n == 0 || !drawable() || !std::isfinite(pointer_x)) return std::nullopt;
  const double slot = std::round((pointer_x - plot_left()) / step());
  // Takes off the empty slots on the left. At width 167 a step is 1, so a pointer at 162 is in
  // slot 118, and with n = 3 that is sample 1. Positions beside the samples snap to the oldest or
  // the newest.
  const double index = std::clamp(slot - (static_cast<double>(kSlots) - static_cast<double>(n)), 0.0,
                                  static_cast<double>(n - 1));
  return static_cast<std::size_t>(index);
}

double ping_axis_top(const PingSeries& ping) {
  double top = 20;
  const auto replies = ping.replies();
  if (!replies.empty()) {
    double largest = 0;
    for (double v : replies) {
      if (std::isfinite(v)) largest = std::max(largest, v);
    }
    // Beyond any real round trip the axis stops growing.
    largest = std::min(largest, 1e7);
    // 130 ms gives 150 + 20 = 170, while 80 ms gives 100 + 20 = 120.
    top = std::ceil(largest / 50.0) * 50.0 + 20;
  }
  return std::max(top, 120.0);
}

std::vector<std::int64_t> ping_grid(double top) {
  const std::int64_t every = top > 200 ? 100 : 50;
  std::vector<std::int64_t> out;
  // A top of 170 gives 0, 50, 100 and 150, one of 220 gives 0, 100 and 200. The loop needs a
  // finite top, and the cap in ping_axis_top bounds the number of lines.
  for (std::int64_t v = 0; static_cast<double>(v) <= top; v += every) out.push_back(v);
  return out;
}

}  // namespace ondara::model
