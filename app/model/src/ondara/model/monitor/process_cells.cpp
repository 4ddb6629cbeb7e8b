/*
 * Turns one scored process into the plain values its table row shows: strings, levels and
 * rectangles, with no widget calls. The severity's dominant reading supplies both the dot's
 * tooltip and the coloured part of the subtitle, so the two name the same cause. The figure cells
 * are chosen by sort key: text(), tint() and tooltip() are separate lookups for the same key and
 * process. No state is kept between calls, and the functions can be called in any order.
 */
#include "ondara/model/monitor/process_cells.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/kit/process_names.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/tile_texts.hpp"

namespace ondara::model::ProcessCells {
namespace {

constexpr const char* kCellNoValue = "\u2014";

// The null check comes before the division, so a missing reading shows the dash while a measured
// zero still shows as a figure such as 0.0. The pattern is a runtime string, which fmt cannot
// check while compiling: one that does not suit a double throws when the text is made.
std::string cell_figure(const std::optional<double>& v, const char* pattern, double divisor) {
  if (!v) return kCellNoValue;
  return fmt::format(fmt::runtime(pattern), *v / divisor);
}

// tint() compares these strings with ResourceReading::resource, so they must match it exactly; Net
// maps to "network", not "net". A key without a resource can never be tinted.
std::optional<std::string_view> resource_of(SortKey key) {
  switch (key) {
    case SortKey::Cpu: return "cpu";
    case SortKey::Memory: return "memory";
    case SortKey::Disk: return "disk";
    case SortKey::Net: return "network";
    case SortKey::Energy: return "energy";
    default: return std::nullopt;
  }
}

}  // namespace

Dot dot(const ScoredProcess& p) {
  if (!p.severity) return {std::nullopt, "Not assessed by this daemon"};
  const auto reading = dominant_reading(*p.severity);
  if (!reading) return {p.severity->level, "Normal"};
  return {p.severity->level, shown_tooltip(label(*reading) + ": " + formatted(*reading))};
}

NameCell name_cell(const ScoredProcess& p) {
  const auto& s = p.sample;
  NameCell cell;
  if (s.identity && s.identity->signing) {
    const Signing signing = *s.identity->signing;
    // Any other signing value adds no mark, just like a missing identity.
    if (signing == Signing::Apple || signing == Signing::AdHoc || signing == Signing::Unsigned) {
      cell.marks.push_back({std::string(symbol(signing)),
                            is_anonymous(signing) ? MarkColor::Orange : MarkColor::Secondary,
                            std::string(label(signing))});
    }
  }
  // Pushed after the signing mark, so it stands to its right. A missing paused flag counts as not
  // paused and gives green.
  if (const auto hold = hold_mark(s)) {
    cell.marks.push_back({std::string(hold->symbol),
                          s.paused.value_or(false) ? MarkColor::Orange : MarkColor::Green,
                          std::string(hold->help)});
  }
  const auto app = app_name(s);
  const auto reading = p.severity ? dominant_reading(*p.severity) : std::nullopt;
  // The subtitle takes the first source that applies: the dominant reading, then the app name,
  // then the command line. Only the reading can give two segments, so that the app name keeps the
  // secondary colour while the reading takes its level's colour.
  if (reading) {
    if (app) cell.subtitle.push_back({shown_text(*app) + " \u00b7 ", std::nullopt});
    cell.subtitle.push_back(
        {shown_text(label(*reading)) + " " + formatted(*reading) + " \u00b7 1-min avg", reading->level});
  } else if (app && *app != s.name) {
    // An app named exactly like the process adds nothing, so that case falls through to the
    // command line.
    cell.subtitle.push_back({shown_text(*app), std::nullopt});
  } else if (s.command && !s.command->empty()) {
    cell.subtitle.push_back({shown_text(*s.command), std::nullopt});
    cell.subtitle_is_path = true;
  }
  cell.title = shown_text(ProcessNames::display_name(s.name, s.command));
  cell.bold = level(p) > Level::Normal;
  cell.help = shown_tooltip(s.command ? *s.command : s.name);
  return cell;
}

std::string text(SortKey key, const ScoredProcess& p, ReadingCapabilities measured) {
  const auto& s = p.sample;
  switch (key) {
    case SortKey::User: return owner(s).value_or(kCellNoValue);
    case SortKey::Pid: return std::to_string(s.pid);
    case SortKey::Cpu: {
      const auto pct = cpu_pct_of_core(s);
      return pct ? TileTexts::process_cores(*pct) : kCellNoValue;
    }
    case SortKey::Memory: return format::bytes(footprint(s));
    // Bytes per second are divided by 1048576: 2621440 shows as 2.5 here and would show as 2.50 in
    // the Net column.
    case SortKey::Disk: return cell_figure(disk_bytes_per_sec(s), "{:.1f}", 1048576.0);
    case SortKey::Net: return cell_figure(net_bytes_per_sec(s), "{:.2f}", 1048576.0);
    case SortKey::Energy: return cell_figure(energy_watts(s, measured), "{:.1f}", 1.0);
    // These two columns have no figure; dot() and name_cell() supply their content.
    case SortKey::Level:
    case SortKey::Process: break;
  }
  return "";
}

// The colour follows the reading of this column's own resource, not the process's overall level: a
// process that is critical for memory alone leaves its CPU figure untinted. Normal gives none, the
// same as no reading at all.
std::optional<Level> tint(SortKey key, const ScoredProcess& p) {
  const auto resource = resource_of(key);
  if (!resource || !p.severity) return std::nullopt;
  const auto& readings = p.severity->readings;
  const auto it = std::find_if(readings.begin(), readings.end(),
                               [&](const ResourceReading& r) { return r.resource == *resource; });
  if (it == readings.end() || it->level == Level::Normal) return std::nullopt;
  return it->level;
}

std::string tooltip(SortKey key, const ScoredProcess& p, std::optional<std::uint64_t> total_ram) {
  if (key == SortKey::Memory) {
    if (!total_ram) return "";
    // Raising a total of 0 to 1 avoids a division by zero. A footprint of 2 GiB with a total of 16
    // GiB gives "12.5% of RAM".
    const double total = static_cast<double>(std::max<std::uint64_t>(*total_ram, 1));
    return fmt::format("{:.1f}% of RAM", static_cast<double>(footprint(p.sample)) / total * 100);
  }
  if (key == SortKey::Cpu) return cpu_label(p.sample).value_or("");
  return "";
}

NameLayout name_layout(double width, double height, std::size_t marks, double natural_title_width,
                       bool has_subtitle) {
  NameLayout out;
  const double n = static_cast<double>(marks);
  // With y growing upwards, a 34 high cell puts the title at 16, above the subtitle that ends at
  // 15; without a subtitle the title is centred at 9.
  const double title_y = has_subtitle ? height - 18 : (height - 16) / 2;
  // Rounding up keeps a fractional width from cutting the title's end; an infinite or NaN width
  // counts as 0.
  const double natural = std::isfinite(natural_title_width) ? std::ceil(natural_title_width) : 0;
  // Each mark takes 14 from the room for the title, which never goes below 0. The marks then
  // follow the title's end, not the cell's right edge: in a 100 wide cell with two marks, a
  // natural width of 40.2 gives a title of 41 and marks at 45 and 59.
  const double title_w = std::max(0.0, std::min(natural, width - 14 * n));
  out.title = {0, title_y, title_w, 16};
  for (std::size_t i = 0; i < marks; ++i) {
    out.marks.push_back({title_w + 4 + 14 * static_cast<double>(i), title_y + 2, 12, 12});
  }
  if (has_subtitle) out.subtitle = Rect{0, 2, width, 13};
  return out;
}

Rect figure_layout(double width, double height) { return {0, (height - 17) / 2, width, 17}; }

}  // namespace ondara::model::ProcessCells
