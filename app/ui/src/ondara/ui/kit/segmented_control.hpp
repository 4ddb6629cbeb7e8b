#pragma once
// A row of mutually exclusive segments at the small control size, exactly as wide as its labels
// need. Setting the selection from code is silent; a click or an arrow key selects and emits
// `activated`. It takes keyboard focus by tab and by click.

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

namespace ondara::ui {

class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

  const QStringList& labels() const { return labels_; }
  int count() const { return int(labels_.size()); }
  int currentIndex() const { return current_; }
  // Moves the selection without emitting anything; out-of-range indexes are ignored.
  void setCurrentIndex(int index);
  // New texts for the same segments (counts that change); the size follows, nothing is emitted.
  void setLabels(const QStringList& labels);
  // The segment under a point in the control's coordinates, or -1.
  int segmentAt(QPoint point) const;
  QRect segmentRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // The user chose a segment (also when it was already selected).
  void activated(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(int index);
  int segmentWidth(int index) const;

  QStringList labels_;
  int current_ = 0;
  int pressed_ = -1;
};

}  // namespace ondara::ui
