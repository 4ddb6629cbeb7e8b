/*
 * Chooses the screen a popup belongs to and computes its top-left corner, all in integer desktop
 * pixels. popup_screen yields an index into the screens; the free area of a screen is then what
 * place_popup and centre_over take. Both end in keep_inside, so one clamping rule governs every
 * position.
 */
#include "ondara/model/kit/popup_placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ondara::model {
namespace {

// The right and bottom edges are exclusive, so of two screens side by side just one holds a point
// on their shared border.
bool holds(const PopupRect& r, int x, int y) { return x >= r.x && x < r.right() && y >= r.y && y < r.bottom(); }

// The sides are 64-bit before they are multiplied, so a large area does not overflow int.
// Rectangles that merely touch overlap by 0.
std::int64_t overlap(const PopupRect& a, const PopupRect& b) {
  const std::int64_t w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const std::int64_t h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// How far the point is from the rectangle, squared; 0 inside.
std::int64_t distance2(const PopupRect& r, int x, int y) {
  // The last column inside is right() - 1: for a screen from 0 to 1920, x = 1920 is 1 away, not 0.
  const std::int64_t dx = x < r.x ? r.x - x : x >= r.right() ? x - (r.right() - 1) : 0;
  const std::int64_t dy = y < r.y ? r.y - y : y >= r.bottom() ? y - (r.bottom() - 1) : 0;
  return dx * dx + dy * dy;
}

}  // namespace

std::size_t popup_screen(std::span<const PopupScreen> screens, const PopupRect& anchor, std::size_t primary) {
  if (screens.empty() || anchor.empty()) return primary;
  const int cx = anchor.x + anchor.width / 2;
  const int cy = anchor.y + anchor.height / 2;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (holds(screens[i].geometry, cx, cy)) return i;
  }
  std::size_t best = primary;
  std::int64_t most = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    // Strictly greater, so the earlier screen in the list wins a tie.
    if (const auto o = overlap(screens[i].geometry, anchor); o > most) {
      most = o;
      best = i;
    }
  }
  if (most > 0) return best;
  auto nearest = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (const auto d = distance2(screens[i].geometry, cx, cy); d < nearest) {
      nearest = d;
      best = i;
    }
  }
  return best;
}

// In an area from 0 to 1000, a popup 300 wide wanted at 800 moves to 700. One 1200 wide gets
// min(800, -200), which max then lifts to 0.
PopupPoint keep_inside(const PopupRect& area, PopupPoint wanted, int width, int height) {
  // The top-left corner wins over the bottom-right one: a popup taller than the screen keeps its
  // top, where its title and first rows are.
  wanted.x = std::max(area.x, std::min(wanted.x, area.right() - width));
  wanted.y = std::max(area.y, std::min(wanted.y, area.bottom() - height));
  return wanted;
}

PopupPoint centre_over(const PopupRect& area, const PopupRect& anchor, int width, int height) {
  const PopupRect& over = anchor.empty() ? area : anchor;
  return keep_inside(area, {over.x + over.width / 2 - width / 2, over.y + over.height / 2 - height / 2}, width,
                     height);
}

PopupPoint place_popup(const PopupRect& area, const PopupRect& anchor, int width, int height, PopupAlign align,
                       int gap) {
  PopupPoint at;
  switch (align) {
    case PopupAlign::Centre: at.x = anchor.x + anchor.width / 2 - width / 2; break;
    case PopupAlign::Left: at.x = anchor.x; break;
    case PopupAlign::Right: at.x = anchor.right() - width; break;
  }
  // For an area 1000 high and a panel icon at y = 1000, height 40, gap 4, `below` is -44 and
  // `above` is 996. A popup 300 high therefore goes above, at 696.
  const int below = area.bottom() - (anchor.bottom() + gap);
  const int above = (anchor.y - gap) - area.y;
  at.y = anchor.bottom() + gap;
  // When neither side has enough room and above has no more than below, the popup stays below and
  // keep_inside shifts it up, possibly over the anchor.
  if (below < height && above > below) at.y = anchor.y - gap - height;
  return keep_inside(area, at, width, height);
}

}  // namespace ondara::model
