/*
 * Shows a one-line headline made of a name that may be cut and a rest that stays whole. Each
 * change of text, width or font leads to fit(), which measures both parts anew and sets the
 * visible text and the tool-tip. The size hints are computed from the stored parts rather than the
 * visible text, so a label that was once cut still asks its layout for the full width.
 */
#include "ondara/ui/kit/headline_label.hpp"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>

#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

HeadlineLabel::HeadlineLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void HeadlineLabel::setHeadline(const QString& name, const QString& rest) {
  if (name == name_ && rest == rest_) return;
  name_ = name;
  rest_ = rest;
  // The layout must hear of the new hint, while fit() cuts at once for the present width, since a
  // resize may not follow.
  updateGeometry();
  fit();
}

QSize HeadlineLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  return {metrics.horizontalAdvance(fullText()) + m.left() + m.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize HeadlineLabel::minimumSizeHint() const {
  // The level words and a little of the name: never less, however narrow the place.
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  const int least = metrics.horizontalAdvance(rest_) + (name_.isEmpty() ? 0 : metrics.horizontalAdvance(QStringLiteral("W…")));
  return {std::min(least, sizeHint().width()) + m.left() + m.right(), QLabel::minimumSizeHint().height()};
}

void HeadlineLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void HeadlineLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) fit();
}

void HeadlineLabel::fit() {
  const QString whole = fullText();
  const QFontMetrics metrics(font());
  const int room = contentsRect().width() - 2 * margin();
  QString shown = whole;
  if (metrics.horizontalAdvance(whole) > room) {
    // The rest is served first and the name gets what remains: with room 100 and a rest 40 wide,
    // the name is cut to 60.
    const int for_name = std::max(0, room - metrics.horizontalAdvance(rest_));
    QString name = metrics.elidedText(name_, Qt::ElideMiddle, for_name);
    if (name.isEmpty()) name = QStringLiteral("…");  // a name is cut, never dropped without a mark
    // Without a name there is nothing to cut in the middle, so the headline loses its end instead.
    shown = name_.isEmpty() ? metrics.elidedText(whole, Qt::ElideRight, room) : name + rest_;
  }
  if (text() != shown) setText(shown);
  const QString tip = plain_tool_tip(whole);
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace ondara::ui
