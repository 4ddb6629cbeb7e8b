/*
 * Places popups and windows by passing the desktop's screens to the model's geometry rules and
 * turning the answers back into Qt types. The three placing functions each ask popupArea() first;
 * when it is empty they return a simple position worked out from their arguments alone.
 */
#include "ondara/ui/kit/popup_position.hpp"

#include <vector>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

namespace ondara::ui {
namespace {

model::PopupRect toModel(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

QRect popupArea(const QRect& anchor) {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return {};
  std::vector<model::PopupScreen> shapes;
  std::size_t primary = 0;
  for (qsizetype i = 0; i < screens.size(); ++i) {
    shapes.push_back({toModel(screens[i]->geometry()), toModel(screens[i]->availableGeometry())});
    // If no entry matches, primary stays 0, a valid index because the list is not empty here.
    if (screens[i] == QGuiApplication::primaryScreen()) primary = std::size_t(i);
  }
  const auto& area = shapes[model::popup_screen(shapes, toModel(anchor), primary)].available;
  return {area.x, area.y, area.width, area.height};
}

QPoint popupPosition(const QRect& anchor, const QSize& size, model::PopupAlign align, int gap) {
  const QRect area = popupArea(anchor);
  // Centred under the anchor. y plus height is the first row below it; QRect::bottom() would be
  // one less.
  if (area.isEmpty()) return {anchor.center().x() - size.width() / 2, anchor.y() + anchor.height() + gap};
  const auto at = model::place_popup(toModel(area), toModel(anchor), size.width(), size.height(), align, gap);
  return {at.x, at.y};
}

QPoint keptOnScreen(const QRect& anchor, const QPoint& wanted, const QSize& size) {
  const QRect area = popupArea(anchor);
  if (area.isEmpty()) return wanted;
  const auto at = model::keep_inside(toModel(area), {wanted.x(), wanted.y()}, size.width(), size.height());
  return {at.x, at.y};
}

QPoint centredOver(const QRect& anchor, const QSize& size) {
  const QRect area = popupArea(anchor);
  if (area.isEmpty()) return anchor.center() - QPoint(size.width() / 2, size.height() / 2);
  const auto at = model::centre_over(toModel(area), toModel(anchor), size.width(), size.height());
  return {at.x, at.y};
}

}  // namespace ondara::ui
