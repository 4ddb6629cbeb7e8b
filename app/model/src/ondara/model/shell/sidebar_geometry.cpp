/*
 * Turns histories of values into bar rectangles, and durations and battery readings into short
 * texts. Both chart functions ask shown_count how many of the newest samples fit, then place them
 * from the right edge, so a short history leaves its gap on the left. Everything here is a pure
 * function of its arguments, and odd numbers (NaN, infinite, negative) are filtered before they
 * reach a division, a cast or a rectangle.
 */
#include "ondara/model/shell/sidebar_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "ondara/model/kit/machine_texts.hpp"

namespace ondara::model {
namespace {

constexpr double kSlot = 3;
constexpr double kBarWidth = 2;

bool usable(double v) { return std::isfinite(v) && v >= 0; }

// How many of `count` values get a slot in a canvas `w` wide.
std::size_t shown_count(std::size_t count, double w) {
  // The negated comparison also refuses NaN, and infinity is refused because it cannot be cast to
  // an integer.
  if (!(w >= kSlot) || !std::isfinite(w)) return 0;
  const auto slots = static_cast<std::size_t>(std::floor(w / kSlot));
  return std::min(slots, count);
}

}  // namespace

std::vector<BarRect> metric_bars(const std::vector<double>& values, double scale, double w, double h) {
  std::vector<BarRect> bars;
  const std::size_t n = shown_count(values.size(), w);
  if (n == 0 || !(scale > 0) || !std::isfinite(scale)) return bars;
  const std::size_t first = values.size() - n;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = values[first + k];
    if (!usable(v)) continue;
    const double b = h * std::clamp(v / scale, 0.0, 1.0);
    if (b <= 0) continue;
    // With w = 30 and 12 values, n is 10 and the two oldest are left out. The newest (k = 9)
    // stands at x = 27 and the oldest shown at x = 0, each followed by a 1-point gap.
    bars.push_back({w - kSlot * double(n - k), h - b, kBarWidth, b});
  }
  return bars;
}

TrafficBars traffic_bars(const std::vector<TrafficPoint>& samples, double w, double h) {
  TrafficBars out;
  const std::size_t n = shown_count(samples.size(), w);
  if (n == 0) return out;
  const std::size_t first = samples.size() - n;
  double up_scale = 0;
  double down_scale = 0;
  for (std::size_t k = first; k < samples.size(); ++k) {
    if (usable(samples[k].up)) up_scale = std::max(up_scale, samples[k].up);
    if (usable(samples[k].down)) down_scale = std::max(down_scale, samples[k].down);
  }
  if (up_scale <= 1) up_scale = 1;
  if (down_scale <= 1) down_scale = 1;
  out.sent_scale = up_scale;
  out.received_scale = down_scale;
  const double half = h / 2;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& s = samples[first + k];
    const double x = w - kSlot * double(n - k);
    if (usable(s.up)) {
      // For h = 40 and a scale of 200, a value of 50 gives 20 × 50 / 200 = 5 points, so the bar
      // starts at y = 15 and ends on the middle line.
      const double height = half * s.up / up_scale;
      if (height > 0) out.sent.push_back({x, half - height, kBarWidth, height});
    }
    if (usable(s.down)) {
      const double height = half * s.down / down_scale;
      if (height > 0) out.received.push_back({x, half, kBarWidth, height});
    }
  }
  return out;
}

std::size_t cards_that_fit(double room, const std::vector<double>& heights, double spacing) {
  std::size_t n = 0;
  double used = 0;
  for (const double h : heights) {
    const double next = used + (n > 0 ? spacing : 0) + h;
    // Written as a negation so that a NaN height or room stops the count too.
    if (!(next <= room)) break;
    used = next;
    ++n;
  }
  return n;
}

double disk_scale(const std::vector<double>& values) {
  double largest = 0;
  for (double v : values) {
    if (usable(v)) largest = std::max(largest, v);
  }
  return largest <= 1 ? 1 : largest;
}

std::string uptime_text(double seconds) {
  if (!std::isfinite(seconds)) return "0m";
  constexpr double kLimit = 9007199254740992.0;  // 2^53: beyond it whole seconds are not exact
  // Clamping first keeps the cast within the integer's range. 11520 s gives 3 hours and 192 % 60 =
  // 12 minutes, "3h 12m"; from 86400 s on, days replace the minutes.
  const auto s = static_cast<std::int64_t>(std::clamp(seconds, -kLimit, kLimit));
  const std::int64_t hours = (s / 3600) % 24;
  const std::int64_t minutes = (s / 60) % 60;
  const std::int64_t days = s / 86400;
  if (s < 86400) {
    if (hours < 1) return std::to_string(minutes) + "m";
    return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  }
  return std::to_string(days) + "d " + std::to_string(hours) + "h";
}

std::optional<double> uptime_seconds(double now_unix_secs, double boot_unix_secs) {
  const double d = now_unix_secs - boot_unix_secs;
  constexpr double kLimit = 9007199254740992.0;
  if (!std::isfinite(d) || d > kLimit || d < -kLimit) return std::nullopt;
  return d;
}

BatteryLook battery_look(const BatteryState& b) {
  BatteryLook look;
  const double p = percentage(b);
  if (b.is_charging) {
    look.symbol = BatterySymbol::Charging;
    look.tone = BatteryTone::Green;
  } else {
    look.symbol = b.external_connected ? BatterySymbol::PowerPlug : BatterySymbol::Level;
    if (p >= 0 && p < 20) {
      look.tone = BatteryTone::Red;
    } else if (p >= 20 && p < 50) {
      look.tone = BatteryTone::Orange;
    } else {
      look.tone = BatteryTone::Green;
    }
  }
  // Cutting rather than rounding keeps the figure in step with the tone: 19.9 is red and reads
  // "19%", not "20%".
  const double shown = std::isfinite(p) ? std::trunc(p) : 0;
  look.percent = std::to_string(static_cast<long long>(shown)) + "%";
  look.cycles = std::to_string(b.cycle_count) + " cycles";
  return look;
}

}  // namespace ondara::model
