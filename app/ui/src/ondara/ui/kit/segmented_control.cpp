/*
 * Lays out, paints and drives a row of segments of which one is selected. segmentWidth() measures
 * a label, and segmentRect(), segmentAt() and sizeHint() build on it, so drawing, hit testing and
 * the fixed size agree. Mouse and keys both end in choose(), which stores the index, asks for a
 * repaint and then emits activated(); setCurrentIndex() and setLabels() change the same state
 * without the signal.
 */
#include "ondara/ui/kit/segmented_control.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "ondara/ui/kit/app_theme.hpp"

namespace ondara::ui {

namespace {
constexpr int kHeight = 22;
constexpr int kPadding = 10;  // each side of a label
}  // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), labels_(labels) {
  // Set before the size is fixed below, because sizeHint() measures the labels in this font.
  setFont(AppTheme::font(TextStyle::Subheadline));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
}

void SegmentedControl::setCurrentIndex(int index) {
  if (index < 0 || index >= count() || index == current_) return;
  current_ = index;
  update();
}

void SegmentedControl::setLabels(const QStringList& labels) {
  if (labels == labels_) return;
  labels_ = labels;
  // A shorter list pulls the selection back to its last segment: index 3 with two new labels
  // becomes 1. An empty list leaves 0.
  if (current_ >= count()) current_ = count() > 0 ? count() - 1 : 0;
  setFixedSize(sizeHint());
  update();
}

int SegmentedControl::segmentWidth(int index) const {
  return fontMetrics().horizontalAdvance(labels_[index]) + 2 * kPadding;
}

// Segments sit edge to edge from x = 0: label advances of 30 and 40 give widths of 50 and 60, so
// the second starts at 50.
QRect SegmentedControl::segmentRect(int index) const {
  int x = 0;
  for (int i = 0; i < index; ++i) x += segmentWidth(i);
  return {x, 0, segmentWidth(index), kHeight};
}

int SegmentedControl::segmentAt(QPoint point) const {
  for (int i = 0; i < count(); ++i) {
    if (segmentRect(i).contains(point)) return i;
  }
  return -1;
}

QSize SegmentedControl::sizeHint() const {
  int width = 0;
  for (int i = 0; i < count(); ++i) width += segmentWidth(i);
  return {width, kHeight};
}

void SegmentedControl::choose(int index) {
  if (index < 0 || index >= count()) return;
  current_ = index;
  update();
  // Emitted last, so a handler that reads currentIndex() already gets the new segment.
  emit activated(index);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? segmentAt(event->position().toPoint()) : -1;
  update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  const int released = segmentAt(event->position().toPoint());
  const int pressed = pressed_;
  // Cleared on every release, also one that selects nothing: a segment is chosen only when press
  // and release both fall on it.
  pressed_ = -1;
  if (event->button() == Qt::LeftButton && released >= 0 && released == pressed) {
    choose(released);
  } else {
    update();
  }
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      if (current_ > 0 && !rtl) choose(current_ - 1);
      else if (rtl && current_ + 1 < count()) choose(current_ + 1);
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (current_ + 1 < count() && !rtl) choose(current_ + 1);
      else if (rtl && current_ > 0) choose(current_ - 1);
      break;
    case Qt::Key_Home: choose(0); break;
    // Without segments this passes -1, which choose() rejects.
    case Qt::Key_End: choose(count() - 1); break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const bool dark = AppTheme::isDark(pal);
  // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
  // widget.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(AppTheme::separator(pal), 1));
  painter.setBrush(dark ? pal.color(QPalette::Window).lighter(135) : pal.color(QPalette::Window).darker(108));
  painter.drawRoundedRect(track, 6, 6);
  for (int i = 0; i < count(); ++i) {
    const QRectF seg = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
    if (i == current_) {
      painter.setPen(QPen(AppTheme::separator(pal), 0.5));
      painter.setBrush(dark ? pal.color(QPalette::Window).lighter(190) : pal.color(QPalette::Base));
      painter.drawRoundedRect(seg, 4.5, 4.5);
    } else if (i > 0 && i != current_ + 1) {
      // A divider stands at a segment's left edge, except beside the selected one: with index 1 of
      // four selected, only segment 3 gets a line.
      painter.setPen(QPen(AppTheme::separator(pal), 1));
      const double x = segmentRect(i).left();
      painter.drawLine(QPointF(x, 6), QPointF(x, kHeight - 6));
    }
    painter.setPen(i == pressed_ ? AppTheme::secondaryText(pal) : pal.color(QPalette::WindowText));
    painter.drawText(segmentRect(i), Qt::AlignCenter, labels_[i]);
  }
  if (hasFocus()) {
    QColor ring = pal.color(QPalette::Highlight);
    ring.setAlphaF(0.7f);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
}

}  // namespace ondara::ui
