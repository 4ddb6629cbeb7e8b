#pragma once
// A row of widgets that goes on in a new line when the next one does not fit: left to right,
// `spacing` apart both ways, each line as high as its tallest widget. Its height follows its width.

#include <QtCore/QList>
#include <QtWidgets/QLayout>

namespace ondara::ui {

class WrappingRowLayout final : public QLayout {
 public:
  explicit WrappingRowLayout(QWidget* parent = nullptr);
  ~WrappingRowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items inside `rect` (only measures when `apply` is false); returns the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
};

}  // namespace ondara::ui
