/*
 * Supplies the building blocks of an inspector panel: styled labels, a label that elides its text
 * to the width it gets, a rounded card with a title above a body layout, and a row with a label on
 * the left and a value on the right. The card and the row build their texts with panelLabel, so
 * these are shown as plain text. The setters skip a text that has not changed, which keeps
 * repeated refreshes cheap.
 */
#include "ondara/ui/inspector_card.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/shown_text.hpp"

namespace ondara::ui {

QString shownText(std::string_view text) { return QString::fromStdString(model::shown_text(text)); }

// Qt renders a tool-tip that looks like HTML as rich text, so angle brackets in the text are
// escaped to keep them from acting as tags.
QString shownTip(std::string_view text) {
  return QString::fromStdString(model::shown_tooltip(text)).toHtmlEscaped();
}

QLabel* panelLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(AppTheme::font(style));
  if (secondary) setTextColor(label, AppTheme::secondaryText(label->palette()));
  return label;
}

// Sets both roles because a QLabel paints its text with WindowText, while widgets such as text
// fields use Text.
void setTextColor(QWidget* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  label->setPalette(p);
}

CutLabel::CutLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  // With the Ignored policy the layout disregards the hinted width, so a long text cannot widen
  // the panel; it is cut instead.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// An empty tip falls back to the full text, escaped. A given tip is used as it is, so the caller
// must have escaped it, as shownTip does.
void CutLabel::setFullText(const QString& text, const QString& tip) {
  if (text == full_ && toolTip() == (tip.isEmpty() ? text.toHtmlEscaped() : tip)) return;
  full_ = text;
  setToolTip(tip.isEmpty() ? text.toHtmlEscaped() : tip);
  cut();
  // sizeHint is measured from full_, so the layout has to ask for it again.
  updateGeometry();
}

// Measures the full text, not the cut one, or a label once cut would never ask for its room back.
// A text 100 pixels wide hints 102; cut then allows 101, and nothing is elided.
QSize CutLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_) + 2, fontMetrics().height()};
}

QSize CutLabel::minimumSizeHint() const { return {12, fontMetrics().height()}; }

void CutLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  cut();
}

void CutLabel::cut() {
  // At width 0 the subtraction would give -1, so the limit is held at 0.
  const QString shown = fontMetrics().elidedText(full_, mode_, std::max(0, width() - 1));
  // Setting a label's text can trigger a new layout, and this also runs on every resize, so an
  // unchanged result is left alone.
  if (shown != text()) setText(shown);
}

InspectorCard::InspectorCard(const QString& title, QWidget* parent)
    : QWidget(parent), title_(panelLabel(title, TextStyle::Caption)), body_(new QVBoxLayout) {
  QFont bold = title_->font();
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  title_->setObjectName(QStringLiteral("cardTitle"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(9, 9, 9, 9);
  column->setSpacing(5);
  column->addWidget(title_);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(5);
  column->addLayout(body_);
  // Vertically the size hint is the minimum: the card may grow but is not squeezed below its
  // content.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void InspectorCard::setTitle(const QString& title) {
  if (title_->text() != title) title_->setText(title);
}

QString InspectorCard::title() const { return title_->text(); }

void InspectorCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  // The colour is taken from the palette at each paint, so a changed palette shows at the next
  // repaint.
  painter.fillPath(path, AppTheme::cardBackground(palette()));
}

InspectorRow::InspectorRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent),
      label_(panelLabel(label, TextStyle::Caption, true)),
      value_(panelLabel(value, TextStyle::Caption)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(label_);
  // The stretch takes up the spare width and pushes the value to the right edge.
  row->addStretch(1);
  row->addWidget(value_);
  value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void InspectorRow::setLabel(const QString& label) {
  if (label_->text() != label) label_->setText(label);
}

void InspectorRow::setValue(const QString& value) {
  if (value_->text() != value) value_->setText(value);
}

QString InspectorRow::label() const { return label_->text(); }
QString InspectorRow::value() const { return value_->text(); }

}  // namespace ondara::ui
