#pragma once
// What the process table's cells show, as plain values: the level dot, the name cell (title,
// marks, coloured subtitle), each figure's text, tint and tooltip, and where the name cell's parts
// go. The cells only display these.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/model/kit/reading_capabilities.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model::ProcessCells {

struct Segment {
  std::string text;
  std::optional<Level> level;  // none: the secondary colour
  bool operator==(const Segment&) const = default;
};

enum class MarkColor { Orange, Green, Secondary };

struct Mark {
  std::string symbol;
  MarkColor color = MarkColor::Secondary;
  std::string help;
  bool operator==(const Mark&) const = default;
};

struct NameCell {
  std::string title;
  bool bold = false;
  std::vector<Mark> marks;
  std::vector<Segment> subtitle;
  bool subtitle_is_path = false;  // a command line: shortened in the middle
  std::string help;
  bool operator==(const NameCell&) const = default;
};

struct Dot {
  std::optional<Level> level;  // none: not rated
  std::string help;
  // Faint (35 %) for none and normal, opaque above.
  double opacity() const { return level && *level > Level::Normal ? 1.0 : 0.35; }
  bool operator==(const Dot&) const = default;
};

Dot dot(const ScoredProcess& p);
NameCell name_cell(const ScoredProcess& p);
// A reading the platform does not take reads "—", whatever the daemon sent for it.
std::string text(SortKey key, const ScoredProcess& p,
                 ReadingCapabilities measured = ReadingCapabilities::this_platform());
std::optional<Level> tint(SortKey key, const ScoredProcess& p);
std::string tooltip(SortKey key, const ScoredProcess& p, std::optional<std::uint64_t> total_ram);

// The name cell's parts in a W × H cell, y up from the bottom edge.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct NameLayout {
  Rect title;
  std::vector<Rect> marks;
  std::optional<Rect> subtitle;  // none: hidden
  bool operator==(const NameLayout&) const = default;
};
NameLayout name_layout(double width, double height, std::size_t marks, double natural_title_width,
                       bool has_subtitle);
// The figure field: full width, 17 high, centred.
Rect figure_layout(double width, double height);

}  // namespace ondara::model::ProcessCells
