#pragma once
// Where a popup the app places itself goes (the tray's popup, the help and "why" popups): on the
// screen of what it belongs to, beside it, and always inside that screen's free area. A tray icon
// sits in a panel, which is outside the free area, so the icon's own position is never enough to
// find the screen: a point just below an icon at the bottom edge is on no screen at all.

#include <cstddef>
#include <span>

namespace ondara::model {

// A rectangle in the desktop's logical pixels, y downwards; `x + width` is just past its right.
struct PopupRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PopupRect&) const = default;
};

struct PopupScreen {
  PopupRect geometry;   // the whole screen
  PopupRect available;  // less the panels and docks
};

// How the popup lines up with its anchor across: its centre on the anchor's, or its left (right)
// edge on the anchor's left (right) edge.
enum class PopupAlign { Centre, Left, Right };

struct PopupPoint {
  int x = 0, y = 0;
  bool operator==(const PopupPoint&) const = default;
};

// The screen `anchor` belongs to: the one holding its centre, else the one it overlaps most, else
// the one nearest to it; `primary` when there is no screen to choose from or the anchor is empty.
std::size_t popup_screen(std::span<const PopupScreen> screens, const PopupRect& anchor, std::size_t primary);

// The top-left corner of a popup `width` × `height` below `anchor`, `gap` pixels from it, or above
// it when it does not fit below and there is more room above; then moved into `area` (its top-left
// corner kept inside when the popup is larger than the area).
PopupPoint place_popup(const PopupRect& area, const PopupRect& anchor, int width, int height,
                       PopupAlign align = PopupAlign::Centre, int gap = 4);

// `wanted` (a popup's top-left corner) moved just enough that the popup lies inside `area`.
PopupPoint keep_inside(const PopupRect& area, PopupPoint wanted, int width, int height);

// The top-left corner of a window `width` × `height` centred over `anchor` (the window it was
// opened from), then moved into `area`; centred in `area` when there is no anchor.
PopupPoint centre_over(const PopupRect& area, const PopupRect& anchor, int width, int height);

}  // namespace ondara::model
