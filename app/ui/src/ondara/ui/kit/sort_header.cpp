#include "ondara/ui/kit/sort_header.hpp"

#include <QtWidgets/QStyleOptionHeader>

namespace ondara::ui {

SortHeader::SortHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

QStyleOptionHeader::SortIndicator SortHeader::arrowFor(Qt::SortOrder order) {
  // The styles draw SortDown as an arrow pointing down.
  return order == Qt::DescendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
}

void SortHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  if (option->sortIndicator != QStyleOptionHeader::None) option->sortIndicator = arrowFor(sortIndicatorOrder());
}

}  // namespace ondara::ui
