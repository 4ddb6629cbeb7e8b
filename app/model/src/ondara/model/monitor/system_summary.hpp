#pragma once
// The one-line machine summary of the window's header, without widgets: the pills (load, memory
// pressure, swap, CPU temperature, GPU, thermal state), their order, which of them each of the
// three row variants keeps, the variant that fits a width, and the RAM strip's segments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model::SystemSummary {

struct Pill {
  std::string id;
  std::string icon;
  std::string label;
  std::string value;
  Level level = Level::Normal;
  std::string help;
  bool known = true;  // false: the figure behind the level is missing; drawn neutral
  bool operator==(const Pill&) const = default;
};

enum class Tier { Full, Reduced, Minimal };

// In building order.
std::vector<Pill> pills(const SystemState& state, std::optional<std::int64_t> swap_growth);
// Critical first, then warning, then normal; stable.
std::vector<Pill> sorted(std::vector<Pill> pills);
// The pills a tier shows, from the sorted pills: all (full), the flagged ones and the first three
// calm ones (reduced), the flagged ones or, with none, the first two calm ones (minimal).
std::vector<Pill> row(const std::vector<Pill>& sorted_pills, Tier tier);
// Only the full row carries the RAM strip.
inline bool has_strip(Tier tier) { return tier == Tier::Full; }
// The first tier, full to minimal, whose ideal width (by tier, in that order) fits `available`;
// minimal when none does.
Tier tier_for(double available, const double (&ideal_widths)[3]);

// RAM in use for the Memory pill's tooltip: total − available, 0 when available exceeds total.
std::uint64_t ram_in_use(const SystemState& state);

enum class SegmentColor { Blue, Orange, Purple, Green };
struct Segment {
  std::string label;
  std::uint64_t bytes = 0;
  SegmentColor color = SegmentColor::Blue;
  double x = 0;      // from the bar's left edge
  double width = 0;  // of the 112 wide bar
  bool operator==(const Segment&) const = default;
};
inline constexpr double kStripWidth = 112;
// Active, wired, compressed, purgeable; those of 0 bytes (or missing) left out. Each is
// (112 − (n − 1)) × bytes / total wide (0 with no total), 1 apart from the left edge.
std::vector<Segment> segments(const SystemState& state);
std::string strip_caption(const SystemState& state);  // "RAM 62% unavailable · active / ..."
std::string strip_tooltip(const std::vector<Segment>& segments);

}  // namespace ondara::model::SystemSummary
