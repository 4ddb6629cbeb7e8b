/*
 * Places items from left to right and starts a new line when the next one would pass the right
 * edge. heightForWidth and setGeometry both go through arrange, one to measure and one to place,
 * so the height reported for a width agrees with the lines actually laid out. Empty items, such as
 * hidden widgets, take no room.
 */
#include "ondara/ui/kit/wrapping_row_layout.hpp"

#include <algorithm>

#include <QtWidgets/QWidget>

namespace ondara::ui {

WrappingRowLayout::WrappingRowLayout(QWidget* parent) : QLayout(parent) {}

// Deletes the layout items only; the widgets they hold belong to their parent widget.
WrappingRowLayout::~WrappingRowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrappingRowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int WrappingRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrappingRowLayout::minimumSize() const {
  // As narrow as the widest single item: everything else wraps.
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrappingRowLayout::sizeHint() const {
  // All on one line.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // Spacing is added before each shown item but the first: three items 50 wide, 8 apart, need
    // 166.
    width += hint.width() + (shown++ > 0 ? spacing() : 0);
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = std::max(spacing(), 0);
  int x = area.x();
  int y = area.y();
  int line = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // An item wider than the area is cut to the area's width and gets a line to itself.
    const QSize hint = item->sizeHint().boundedTo(QSize(std::max(area.width(), 1), item->maximumSize().height()));
    // The first item of a line never wraps, which avoids an empty line. In an area of 100 with a
    // gap of 8, a 40 after a 60 would end at 108, so it wraps.
    if (x > area.x() && x + hint.width() > area.x() + area.width()) {
      x = area.x();
      y += line + gap;
      line = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + gap;
    line = std::max(line, hint.height());
  }
  const QMargins m = contentsMargins();
  return y + line - rect.y() + m.bottom();
}

}  // namespace ondara::ui
