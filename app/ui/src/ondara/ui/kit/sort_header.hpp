#pragma once
// A table header whose sort arrow points the way the values run: down for a descending column
// (largest first), up for an ascending one. Qt's header hands the style the opposite arrow (the
// convention of one desktop), so a descending CPU column showed an arrow pointing up.

#include <QtWidgets/QHeaderView>

namespace ondara::ui {

class SortHeader final : public QHeaderView {
  Q_OBJECT

 public:
  explicit SortHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

  // The arrow drawn for an order.
  static QStyleOptionHeader::SortIndicator arrowFor(Qt::SortOrder order);
  // The room kept between a right-aligned label and its section's right edge, beyond the style's
  // own margin: without it the last title sits against the scroll bar or the table's border.
  static constexpr int kRightInset = 6;
  // Where a section's label is drawn, given the rectangle the style gives it.
  static QRect labelRect(const QRect& styleLabel, Qt::Alignment alignment);

 protected:
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

}  // namespace ondara::ui
