/*
 * Reduces one SystemState to the header's pills and RAM strip, as plain values. pills() builds the
 * list in a fixed order, sorted() moves the higher levels forward, and row() cuts the result to
 * what a tier keeps, the tier coming from tier_for() and the measured widths. row() needs sorted
 * input, because it keeps the first calm pills it meets. The strip is separate: segments()
 * computes its parts, strip_caption() names them and strip_tooltip() lists their sizes. Nothing is
 * remembered between calls, so the swap growth has to be passed in.
 */
#include "ondara/model/monitor/system_summary.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/monitor/tile_texts.hpp"

namespace ondara::model::SystemSummary {
namespace {

// Only 1, 2 and 4 are known values; a 3 reads "?" just like a missing one.
std::string pressure_word(const std::optional<std::int64_t>& kernel) {
  if (!kernel) return "?";
  switch (*kernel) {
    case 1: return "Normal";
    case 2: return "Warning";
    case 4: return "Critical";
    default: return "?";
  }
}

std::string load_help(const SystemState& s) {
  // The first entry is used as the 1-minute average; an empty list reads 0.0, since front() on it
  // would be undefined.
  std::string out = fmt::format("Load average over 1 minute: {:.1f} threads",
                                s.load_avg.empty() ? 0.0 : s.load_avg.front());
  out += s.logical_cores ? fmt::format(" on {} cores.", *s.logical_cores) : std::string(".");
  out += " Linux also counts threads waiting for disk, so it often reads above the busy cores: CPU "
         "shows the real use.";
  return out;
}

}  // namespace

std::uint64_t ram_in_use(const SystemState& state) {
  // Both figures are unsigned, so subtracting a larger available amount would wrap to a huge
  // number.
  return state.available_ram > state.total_ram ? 0 : state.total_ram - state.available_ram;
}

std::vector<Pill> pills(const SystemState& s, std::optional<std::int64_t> swap_growth) {
  std::vector<Pill> out;
  // Load never raises a level, so this pill always sorts with the calm ones. Without a core count
  // it still shows its value but is marked as not known.
  out.push_back({"load", "cpu", "Load", TileTexts::load_value(s), Level::Normal, load_help(s),
                 s.logical_cores.has_value()});
  // Present even without a pressure reading: the value is then "?" and known is false. The later
  // pills are left out instead when their reading is missing.
  out.push_back({"pressure", "memorychip", "Memory", pressure_word(s.memory_pressure_level),
                 SystemLevels::pressure(s.memory_pressure_level),
                 "Kernel memory pressure (PSI). RAM in use: " + format::gigabytes(ram_in_use(s)) +
                     " of " + format::gigabytes(s.total_ram) +
                     " (cache the kernel can free is not counted).",
                 s.memory_pressure_level.has_value()});
  // A machine without swap gets no pill, rather than one showing a share of nothing.
  if (const auto pct = SystemLevels::swap_pct(s.swap_used, s.swap_total); s.swap_total != 0 && pct) {
    std::string help = "Swap in use: " + format::gigabytes(s.swap_used) + " of " +
                       format::gigabytes(s.swap_total) + ". ";
    // The growth is in bytes and is always written with its sign: 52428800 gives "+50 MB". No
    // value means that the trend is not available yet, which differs from a growth of 0.
    help += swap_growth ? fmt::format("Last 5 min: {:+.0f} MB.",
                                      static_cast<double>(*swap_growth) / 1048576.0)
                        : std::string("Trend: measuring (5 min).");
    help += " Linux keeps swapped pages until they are needed, so a large swap alone is not a "
            "problem; swap that keeps growing is.";
    // The level is computed from the growth alone; the percentage in use is only shown.
    out.push_back({"swap", "arrow.triangle.swap", "Swap",
                   format::gigabytes(s.swap_used) + " \u00b7 " +
                       fmt::format("{:.0f}%", std::round(*pct)),
                   SystemLevels::swap(swap_growth), std::move(help), true});
  }
  if (s.cpu_temp_celsius) {
    out.push_back({"temp", "flame", "CPU", format::temperature(*s.cpu_temp_celsius),
                   SystemLevels::temperature(*s.cpu_temp_celsius), "Hottest CPU sensor.", true});
  }
  if (s.gpu_utilization && std::isfinite(*s.gpu_utilization)) {
    // The utilization is a fraction. The text is cut, not rounded, while the level uses the exact
    // figure: 0.799 shows 79%, so the pill does not read 80% before the value reaches that
    // threshold.
    const double pct = *s.gpu_utilization * 100;
    out.push_back({"gpu", "display", "GPU", fmt::format("{:.0f}%", std::trunc(pct)),
                   level_of(pct, 80, 95), "GPU utilization.", true});
  }
  // A machine without thermal zones that have trip points has no thermal state: no pill rather
  // than a "Thermal ?" that never changes.
  if (s.thermal_state != ThermalState::Unknown) {
    out.push_back({"thermal", "thermometer.medium", "Thermal", std::string(label(s.thermal_state)),
                   SystemLevels::thermal(s.thermal_state), "Thermal state from the kernel's thermal zones.", true});
  }
  return out;
}

std::vector<Pill> sorted(std::vector<Pill> pills) {
  // Stability keeps pills of equal level in building order, so they do not change places from one
  // update to the next.
  std::stable_sort(pills.begin(), pills.end(),
                   [](const Pill& a, const Pill& b) { return a.level > b.level; });
  return pills;
}

std::vector<Pill> row(const std::vector<Pill>& sorted_pills, Tier tier) {
  if (tier == Tier::Full) return sorted_pills;
  std::vector<Pill> flagged, calm;
  // With one flagged and five calm pills, reduced keeps four and minimal only the flagged one.
  // With none flagged, reduced keeps three and minimal two. Both groups keep the incoming order.
  for (const auto& p : sorted_pills) (p.level > Level::Normal ? flagged : calm).push_back(p);
  if (tier == Tier::Minimal && !flagged.empty()) return flagged;
  const std::size_t keep = tier == Tier::Reduced ? 3 : 2;
  for (std::size_t i = 0; i < calm.size() && i < keep; ++i) flagged.push_back(calm[i]);
  return flagged;
}

Tier tier_for(double available, const double (&ideal_widths)[3]) {
  constexpr Tier tiers[] = {Tier::Full, Tier::Reduced, Tier::Minimal};
  // The widest tier is tried first, so the widths must come in the order full, reduced, minimal:
  // 600, 400, 200 with 450 available gives reduced.
  for (int i = 0; i < 3; ++i) {
    if (ideal_widths[i] <= available) return tiers[i];
  }
  return Tier::Minimal;
}

std::vector<Segment> segments(const SystemState& s) {
  const std::pair<const char*, std::pair<std::optional<std::uint64_t>, SegmentColor>> parts[] = {
      {"Active", {s.active_ram, SegmentColor::Blue}},
      // The reading's "wired" part is, on Linux, kernel memory and pages that cannot be swapped.
      {"Kernel", {s.wired_ram, SegmentColor::Orange}},
      {"Compressed", {s.compressed_ram, SegmentColor::Purple}},
      {"Purgeable", {s.purgeable_ram, SegmentColor::Green}},
  };
  std::vector<Segment> out;
  for (const auto& [name, value] : parts) {
    // A missing amount counts as 0 here, so whatever passes the test holds a value and can be
    // dereferenced.
    if (value.first.value_or(0) != 0) out.push_back({name, *value.first, value.second, 0, 0});
  }
  // The gaps of 1 between segments are taken off before the width is shared out: three segments
  // share 110. The count is converted to double first, because unsigned arithmetic would wrap.
  const double room = std::max(0.0, kStripWidth - static_cast<double>(out.size()) + 1);
  double x = 0;
  for (auto& seg : out) {
    seg.x = x;
    // Widths are shares of the total RAM, not of the segments' sum, so RAM that no segment covers
    // leaves the bar's end empty. With 110 to share, a first segment holding a quarter of the RAM
    // is 27.5 wide and the next starts at 28.5.
    seg.width = s.total_ram == 0
                    ? 0
                    : room * static_cast<double>(seg.bytes) / static_cast<double>(s.total_ram);
    x += seg.width + 1;
  }
  return out;
}

std::string strip_caption(const SystemState& s) {
  // The legend names the parts the strip draws, no others.
  std::string parts;
  for (const auto& seg : segments(s)) {
    std::string name = seg.label;
    // Passing a negative char to tolower is undefined, hence the cast to unsigned char.
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    parts += (parts.empty() ? "" : " / ") + name;
  }
  std::string text = fmt::format("RAM {:.0f}% unavailable", std::trunc(unavailable_ram_pct(s)));
  return parts.empty() ? text : text + " \u00b7 " + parts;
}

std::string strip_tooltip(const std::vector<Segment>& segments) {
  std::string out;
  for (const auto& seg : segments) {
    if (!out.empty()) out += '\n';
    out += seg.label + ": " + format::gigabytes(seg.bytes);
  }
  return out;
}

}  // namespace ondara::model::SystemSummary
