/*
 * Builds the text pieces of a panel, where outside text is cleaned by the model's functions and
 * shown by labels set to plain text. CutLabel keeps the full text apart from the visible one and
 * derives the latter again in cut() whenever the text or the width changes. Cards and rows are
 * composed from panelLabel, and their setters compare with the shown text first, so a refresh with
 * equal values touches nothing.
 */
#include "ondara/ui/kit/inspector_card.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

QString shownText(std::string_view text) { return QString::fromStdString(model::shown_text(text)); }

QString shownTip(std::string_view text) {
  return plain_tool_tip(QString::fromStdString(model::shown_tooltip(text)));
}

QLabel* panelLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(AppTheme::font(style));
  if (secondary) setTextColor(label, AppTheme::secondaryText(label->palette()));
  return label;
}

// Changes a copy of the label's own palette, so its other roles stay as they were. Both text roles
// are set, which covers widgets that draw with either one.
void setTextColor(QWidget* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  label->setPalette(p);
}

CutLabel::CutLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  // The layout ignores the width hint, so a long text cannot widen the panel; the label takes the
  // width it is given and cuts to it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

namespace {

// No line shows more than this many characters: longer texts are cut to it before they are measured.
constexpr qsizetype kCutLabelChars = 2000;

}  // namespace

void CutLabel::setFullText(const QString& text, const QString& tip) {
  const QString wantedTip = tip.isEmpty() ? plain_tool_tip(text.left(kCutLabelChars)) : tip;
  // The tool-tip is compared as well, because a caller may pass a new tip for an unchanged text.
  if (text == full_ && toolTip() == wantedTip) return;
  full_ = text;
  setToolTip(wantedTip);
  cut();
  updateGeometry();
}

// Two points below the line keep the underscores of fixed-width fonts, which reach past the descent.
QSize CutLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_.left(kCutLabelChars)) + 2, fontMetrics().height() + 2};
}

// The fixed 12 keeps the minimum independent of the text, so the label can shrink to almost
// nothing.
QSize CutLabel::minimumSizeHint() const { return {12, fontMetrics().height() + 2}; }

void CutLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  cut();
}

void CutLabel::cut() {
  QString measured = full_;
  if (measured.size() > kCutLabelChars) {
    // Far more than fits: keep the end that stays visible, so a path of a megabyte costs no more
    // than one of a few hundred characters.
    const qsizetype half = kCutLabelChars / 2;
    switch (mode_) {
      case Qt::ElideLeft: measured = QStringLiteral("\u2026") + full_.right(kCutLabelChars); break;
      // A middle cut keeps both ends: of 5,000 characters, the first 1,000 and the last 1,000
      // remain around the ellipsis, and elidedText measures 2,001 instead of 5,000.
      case Qt::ElideMiddle: measured = full_.left(half) + QStringLiteral("\u2026") + full_.right(half); break;
      default: measured = full_.left(kCutLabelChars) + QStringLiteral("\u2026"); break;
    }
  }
  // The width is held at zero or above, as a label of width 0 would otherwise ask for -1.
  const QString shown = fontMetrics().elidedText(measured, mode_, std::max(0, width() - 1));
  if (shown != text()) setText(shown);
}

// The title is created without a parent and gets the card as its parent when the column takes it
// in. The body is a nested layout that belongs to the column; callers fill it through body().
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
  painter.fillPath(path, AppTheme::cardBackground(palette()));
}

InspectorRow::InspectorRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent),
      label_(panelLabel(label, TextStyle::Caption, true)),
      value_(panelLabel(value, TextStyle::Caption)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(label_);
  // The stretch takes the spare width, which holds the label at the left edge and the value at the
  // right.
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
