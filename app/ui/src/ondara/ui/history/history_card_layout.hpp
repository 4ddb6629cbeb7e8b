#pragma once
// The History tab's board layout: the cards as a masonry of one column, or two from 736 points
// wide, 16 points apart, each card into the shorter column (the left one on ties). Its height
// follows its width; offered no width, it is 360 wide. The arrangement is computed afresh for every
// sizing and placement.

#include <vector>

#include <QtWidgets/QLayout>

#include "ondara/model/history/history_board.hpp"

namespace ondara::ui {

class HistoryCardLayout final : public QLayout {
  Q_OBJECT

 public:
  explicit HistoryCardLayout(QWidget* parent = nullptr);
  ~HistoryCardLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // The cards' frames for a width of the cards' area (inside the margins).
  model::history::Arrangement arrangement(int width) const;

 signals:
  // After every placement: the panel follows its card.
  void placed();

 private:
  std::vector<QLayoutItem*> items_;
};

}  // namespace ondara::ui
