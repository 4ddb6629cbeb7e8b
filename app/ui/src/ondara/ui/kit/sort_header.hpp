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

 protected:
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
};

}  // namespace ondara::ui
