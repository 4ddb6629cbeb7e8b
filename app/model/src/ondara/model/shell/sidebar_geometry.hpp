#pragma once
// The sidebar's pure rules: where its bar histories stand, how the uptime and the battery read.
// The widgets only paint what these return.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// One bar, in the canvas's points, y growing downward.
struct BarRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const BarRect&) const = default;
};

// One moment of network traffic, bytes per second each way.
struct TrafficPoint {
  double down = 0;
  double up = 0;
  bool operator==(const TrafficPoint&) const = default;
};

// Bars of the newest values that fit in 3-point slots, 2 points wide, the newest at the right
// edge, standing on the bottom: height h × clamp(value ÷ scale, 0, 1). A value that is NaN or
// negative, or a scale that is not positive and finite, draws no bar (its slot stays empty).
std::vector<BarRect> metric_bars(const std::vector<double>& values, double scale, double w, double h);

// The two halves of the traffic history: sent bars stand on the middle line, received bars hang
// from it; each half is scaled to its own largest value (at least 1). NaN and negative values draw
// nothing and do not scale.
struct TrafficBars {
  std::vector<BarRect> sent;
  std::vector<BarRect> received;
  // The bytes per second a full half stands for, so that the chart can name its scale.
  double sent_scale = 1;
  double received_scale = 1;
};
TrafficBars traffic_bars(const std::vector<TrafficPoint>& samples, double w, double h);

// How many of the sidebar's live cards, taken from the top, fit in `room` points when each is
// `heights[i]` high and `spacing` stands between two of them. The tabs and the bottom row are never
// given up for a card: a short window drops cards from the last one up.
std::size_t cards_that_fit(double room, const std::vector<double>& heights, double spacing);

// The scale of the disk history: its largest value, or 1 when that is 1 or less (or absent).
double disk_scale(const std::vector<double>& values);

// "42m", "3h 12m", "2d 5h" of a duration in seconds, truncated toward zero.
std::string uptime_text(double seconds);
// The seconds since boot when they can be shown: finite and within ±2^53; else absent.
std::optional<double> uptime_seconds(double now_unix_secs, double boot_unix_secs);

// How the battery row reads.
enum class BatteryTone { Red, Orange, Green };
enum class BatterySymbol { Charging, PowerPlug, Level };
struct BatteryLook {
  BatterySymbol symbol = BatterySymbol::Level;
  BatteryTone tone = BatteryTone::Green;
  std::string percent;  // "19%"
  std::string cycles;   // "412 cycles"
};
BatteryLook battery_look(const BatteryState& b);

}  // namespace ondara::model
