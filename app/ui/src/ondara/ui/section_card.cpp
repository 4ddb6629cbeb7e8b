/*
 * Draws a titled card: a heading with an optional subtitle that is cut with an ellipsis when space
 * is short, above a content widget. The card's rounded surface is painted once into a small image,
 * which paintEvent cuts into nine parts and stretches to the card's size. That image is made again
 * when the palette or the pixel ratio changes, but not on a resize.
 */
#include "ondara/ui/section_card.hpp"

#include <array>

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
  // The size hint follows from the text, so the layout must be told as well as the widget
  // repainted.
  updateGeometry();
  update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }

QSize ElidedLabel::sizeHint() const {
  // One point more than the text's advance, so the full text fits without an ellipsis at the
  // hinted width: an advance of 80 asks for 81.
  return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

// Lets a layout shrink the label down to the ellipsis alone instead of holding the card at the
// full text's width.
QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 1, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// The labels start without a parent and get this card as theirs when the heading joins the column.
// The content may be null; otherwise the layout makes it a child of the card too.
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
  // Comes after the layout has given the label a parent: making a parentless widget visible would
  // open it as a window of its own.
  setSubtitle(subtitle);
}

QString SectionCard::title() const { return title_->text(); }
void SectionCard::setTitle(const QString& title) { title_->setText(title); }

std::optional<QString> SectionCard::subtitle() const {
  // isHidden tells whether the label itself was hidden. isVisible would also be false while the
  // card is not yet on screen, and a subtitle that is set would read as none.
  if (subtitle_->isHidden()) return std::nullopt;
  return subtitle_->text();
}

void SectionCard::setSubtitle(const std::optional<QString>& subtitle) {
  subtitle_->setText(subtitle.value_or(QString()));
  subtitle_->setVisible(subtitle.has_value());
}

namespace section_card_detail {

// The surface is drawn once on a small square and stretched: its corners are copied as they are,
// the strips between them (the same along their length) are stretched along the edges and the
// middle over the rest. `kCorner` holds a corner's rounding, border and shadow whole.
constexpr int kCorner = 14;
// With two corners this gives a square of 2 * 14 + 2 = 30 points, which is also the smallest card
// side that can be put together from it.
constexpr int kStrip = 2;

}  // namespace section_card_detail

void SectionCard::drawSurface(QPainter& painter, const QRectF& area, const QPalette& colours) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Leaves half a point at the top and sides and one and a half below for the shadow: a 30 by 30
  // area gives a card from (0.5, 0.5) to (29.5, 28.5).
  const QRectF card = area.adjusted(0.5, 0.5, -0.5, -1.5);
  // Shadow: black at 8 %, a point down, softened by a second wider pass.
  for (const auto& [grow, alpha] : {std::pair{1.0, 0.03}, std::pair{0.0, 0.05}}) {
    QColor shade(0, 0, 0);
    shade.setAlphaF(float(alpha));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(card.translated(0, 1).adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
  }
  // The pen is still off from the shadow loop, so the fill gets no outline here.
  painter.setBrush(AppTheme::background(colours));
  painter.drawRoundedRect(card, 10, 10);
  // The border, inside the edge.
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so insetting by 0.25, half its width, puts the line's outer edge
  // on the card's edge; the radius shrinks by the same amount.
  painter.setPen(QPen(AppTheme::separator(colours), 0.5));
  painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 9.75, 9.75);
  painter.restore();
}

void SectionCard::paintEvent(QPaintEvent*) {
  using section_card_detail::kCorner;
  using section_card_detail::kStrip;
  QPainter painter(this);
  // Below 30 points in either direction the corners would overlap, so the surface is drawn
  // directly.
  if (width() < 2 * kCorner + kStrip || height() < 2 * kCorner + kStrip) {
    drawSurface(painter, QRectF(rect()), palette());
    return;
  }
  const qreal ratio = devicePixelRatioF();
  const int side = 2 * kCorner + kStrip;
  if (surface_.isNull() || surface_.devicePixelRatio() != ratio || surface_palette_ != palette().cacheKey()) {
    surface_ = QImage(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so that drawSurface works in points: at a ratio of 2 the image has 60
    // by 60 pixels but is still drawn as 30 by 30.
    surface_.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels, and the area around the rounded corners is not fully
    // painted over.
    surface_.fill(Qt::transparent);
    surface_palette_ = palette().cacheKey();
    QPainter into(&surface_);
    drawSurface(into, QRectF(0, 0, side, side), palette());
  }
  // Target edges in the card, source edges in the square's pixels.
  const std::array<qreal, 4> to_x{0.0, qreal(kCorner), qreal(width() - kCorner), qreal(width())};
  const std::array<qreal, 4> to_y{0.0, qreal(kCorner), qreal(height() - kCorner), qreal(height())};
  // Source rectangles count image pixels, target ones points. At a ratio of 2 these edges are 0,
  // 28, 32 and 60, while a card 300 wide has target edges 0, 14, 286 and 300.
  const std::array<qreal, 4> from{0.0, kCorner * ratio, (kCorner + kStrip) * ratio, side * ratio};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      painter.drawImage(QRectF(QPointF(to_x[column], to_y[row]), QPointF(to_x[column + 1], to_y[row + 1])), surface_,
                        QRectF(QPointF(from[column], from[row]), QPointF(from[column + 1], from[row + 1])));
    }
  }
}

}  // namespace ondara::ui
