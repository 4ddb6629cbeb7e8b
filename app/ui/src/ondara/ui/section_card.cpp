#include "ondara/ui/section_card.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/app_theme.hpp"

namespace ondara::ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text.toHtmlEscaped());
  updateGeometry();
  update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }

QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 1, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

SectionCard::SectionCard(const QString& title, const std::optional<QString>& subtitle, QWidget* content,
                         QWidget* parent)
    : QWidget(parent), title_(new QLabel(title)), subtitle_(new ElidedLabel), content_(content) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12 + 1);  // the shadow's extra point below
  column->setSpacing(8);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  title_->setFont(AppTheme::font(TextStyle::Subheadline));
  QFont bold = title_->font();
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  title_->setTextFormat(Qt::PlainText);
  title_->setObjectName(QStringLiteral("cardTitle"));
  subtitle_->setFont(AppTheme::font(TextStyle::Caption));
  subtitle_->setObjectName(QStringLiteral("cardSubtitle"));
  QPalette secondary = subtitle_->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  subtitle_->setPalette(secondary);
  heading->addWidget(title_, 0, Qt::AlignBaseline);
  heading->addWidget(subtitle_, 1, Qt::AlignBaseline);
  heading->addStretch(0);
  column->addLayout(heading);
  if (content_ != nullptr) column->addWidget(content_);
  setSubtitle(subtitle);
}

QString SectionCard::title() const { return title_->text(); }
void SectionCard::setTitle(const QString& title) { title_->setText(title); }

std::optional<QString> SectionCard::subtitle() const {
  if (subtitle_->isHidden()) return std::nullopt;
  return subtitle_->text();
}

void SectionCard::setSubtitle(const std::optional<QString>& subtitle) {
  subtitle_->setText(subtitle.value_or(QString()));
  subtitle_->setVisible(subtitle.has_value());
}

void SectionCard::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  if (surface_.isNull() || surface_.size() != size() * ratio || surface_.devicePixelRatio() != ratio ||
      surface_palette_ != palette().cacheKey()) {
    surface_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    surface_.setDevicePixelRatio(ratio);
    surface_.fill(Qt::transparent);
    surface_palette_ = palette().cacheKey();
    QPainter painter(&surface_);
    paintSurface(painter);
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), surface_);
}

void SectionCard::paintSurface(QPainter& painter) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
  // Shadow: black at 8 %, a point down, softened by a second wider pass.
  for (const auto& [grow, alpha] : {std::pair{1.0, 0.03}, std::pair{0.0, 0.05}}) {
    QColor shade(0, 0, 0);
    shade.setAlphaF(float(alpha));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(card.translated(0, 1).adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
  }
  painter.setBrush(AppTheme::background(palette()));
  painter.drawRoundedRect(card, 10, 10);
  // The border, inside the edge.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(AppTheme::separator(palette()), 0.5));
  painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 9.75, 9.75);
}

}  // namespace ondara::ui
