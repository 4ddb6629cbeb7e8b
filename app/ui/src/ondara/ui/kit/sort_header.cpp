/*
 * Paints header sections with the arrow taken from the sort order and with right-aligned labels
 * moved in from the edge. initStyleOptionForIndex() corrects the arrow in the style option, which
 * both paths of paintSection() rely on; labelRect() works out the inset.
 */
#include "ondara/ui/kit/sort_header.hpp"

#include <algorithm>

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionHeader>

namespace ondara::ui {

SortHeader::SortHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

QStyleOptionHeader::SortIndicator SortHeader::arrowFor(Qt::SortOrder order) {
  // The styles draw SortDown as an arrow pointing down.
  return order == Qt::DescendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
}

void SortHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  // The base class leaves None on sections that are not sorted; testing for it keeps the arrow off
  // them.
  if (option->sortIndicator != QStyleOptionHeader::None) option->sortIndicator = arrowFor(sortIndicatorOrder());
}

// The inset never exceeds the label's width: 50 wide becomes 44, while 4 wide becomes 0, an
// invalid rectangle that paintSection() then skips.
QRect SortHeader::labelRect(const QRect& styleLabel, Qt::Alignment alignment) {
  if (!(alignment & Qt::AlignRight)) return styleLabel;
  return styleLabel.adjusted(0, 0, -std::min(kRightInset, std::max(0, styleLabel.width())), 0);
}

// The style's header control drawn in its three parts, so that the label alone moves in.
void SortHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  QStyleOptionHeaderV2 option;
  initStyleOption(&option);
  initStyleOptionForIndex(&option, logicalIndex);
  option.rect = rect;
  // Other alignments need no inset, so the base class paints the whole section.
  if (!(option.textAlignment & Qt::AlignRight)) {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    return;
  }
  painter->save();
  painter->setClipRect(rect, Qt::IntersectClip);
  style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
  QStyleOptionHeaderV2 part = option;
  part.rect = labelRect(style()->subElementRect(QStyle::SE_HeaderLabel, &option, this), option.textAlignment);
  if (part.rect.isValid()) style()->drawControl(QStyle::CE_HeaderLabel, &part, painter, this);
  if (option.sortIndicator != QStyleOptionHeader::None) {
    // `part` is a copy of `option`, so it still carries the arrow's direction; only its rectangle
    // changes.
    part.rect = style()->subElementRect(QStyle::SE_HeaderArrow, &option, this);
    style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &part, painter, this);
  }
  painter->restore();
}

}  // namespace ondara::ui
