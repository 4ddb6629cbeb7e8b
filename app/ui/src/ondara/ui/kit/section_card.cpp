/*
 * Draws a titled card and the shortening label that serves as its subtitle. The constructor lays
 * out heading and content once; later calls change texts and visibility, and the subtitle's hidden
 * flag stands for having none. Painting uses a cached image of a small card, cut into corners,
 * edge strips and a middle colour, so resizing a card of ordinary size does not redraw the rounded
 * surface. The cache is tied to the device pixel ratio and the palette and is rebuilt when either
 * changes.
 */
#include "ondara/ui/kit/section_card.hpp"

#include <array>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(plain_tool_tip(text));
  // The size hint follows the text's width, so the layout has to ask again; update() is still
  // needed for a new text that leaves the size as it was.
  updateGeometry();
  update();
}

// Computed from the current width on each call, so it follows a resize without stored state.
QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }

QSize ElidedLabel::sizeHint() const {
  // The extra pixel leaves some slack, so that a label given its hinted width shows the text
  // whole.
  return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

// Lets the layout squeeze the label down to a lone ellipsis.
QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 1, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // foregroundRole() is WindowText by default, the role the card recolours for its subtitle.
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
  // The labels were created without a parent; joining the card's layout makes them its children,
  // so the card owns them. The same holds for the content widget below, which may be null.
  column->addLayout(heading);
  if (content_ != nullptr) column->addWidget(content_);
  // Has to come after the labels have a parent: setVisible(true) on a parentless widget would open
  // it as a window of its own.
  setSubtitle(subtitle);
}

QString SectionCard::title() const { return title_->text(); }
void SectionCard::setTitle(const QString& title) { title_->setText(title); }

std::optional<QString> SectionCard::subtitle() const {
  if (subtitle_->isHidden()) return std::nullopt;
  return subtitle_->text();
}

void SectionCard::setSubtitle(const std::optional<QString>& subtitle) {
  // No value clears and hides the label, while an empty string leaves it visible and empty, so
  // subtitle() can tell the two apart.
  subtitle_->setText(subtitle.value_or(QString()));
  subtitle_->setVisible(subtitle.has_value());
}

namespace section_card_detail {

// The surface is drawn once on a small square and cut in nine: the corners are copied as they
// are, the strips between them (the same all along their length) repeated along the edges, and
// the middle filled with its one colour. `kCorner` holds a corner's rounding, border and shadow.
constexpr int kCorner = 14;
constexpr int kStrip = 2;
// Two corners take 2 * 14 = 28, so a card drawn in pieces keeps at least 12 between them.
constexpr int kSmallest = 40;

}  // namespace section_card_detail

void SectionCard::drawSurface(QPainter& painter, const QRectF& area, const QPalette& colours) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The bottom gives up one point more than the other sides, because the shadow is drawn a point
  // lower.
  const QRectF card = area.adjusted(0.5, 0.5, -0.5, -1.5);
  // Shadow: black at 8 %, a point down, softened by a second wider pass.
  for (const auto& [grow, alpha] : {std::pair{1.0, 0.03}, std::pair{0.0, 0.05}}) {
    QColor shade(0, 0, 0);
    shade.setAlphaF(float(alpha));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    // Rectangle and radius grow together: the wider pass has radius 11 and the other 10, which
    // keeps their curves parallel.
    painter.drawRoundedRect(card.translated(0, 1).adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
  }
  // The pen is still NoPen from the shadow passes, so this fill gets no outline.
  painter.setBrush(AppTheme::background(colours));
  painter.drawRoundedRect(card, 10, 10);
  // The border, inside the edge.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(AppTheme::separator(colours), 0.5));
  // A pen is centred on its path. Moving in by half its 0.5 width keeps the line within the card,
  // and the radius shrinks by the same 0.25.
  painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 9.75, 9.75);
  painter.restore();
}

void SectionCard::paintEvent(QPaintEvent*) {
  using section_card_detail::kCorner;
  using section_card_detail::kSmallest;
  using section_card_detail::kStrip;
  QPainter painter(this);
  const qreal ratio = devicePixelRatioF();
  if (width() < kSmallest || height() < kSmallest) {
    // Too small for pieces (corners that meet): drawn whole, on a clear image as the pieces are.
    QImage whole(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Qt::transparent);
    QPainter into(&whole);
    drawSurface(into, QRectF(rect()), palette());
    into.end();
    painter.drawImage(QPointF(0, 0), whole);
    return;
  }
  const int side = 2 * kCorner + kStrip;
  // The palette's cache key changes when the palette does, so a theme switch rebuilds the pieces,
  // as does a move to a screen with another ratio.
  if (surface_.isNull() || surface_.devicePixelRatio() != ratio || surface_palette_ != palette().cacheKey()) {
    surface_ = QImage(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    surface_.setDevicePixelRatio(ratio);
    surface_.fill(Qt::transparent);
    surface_palette_ = palette().cacheKey();
    QPainter into(&surface_);
    drawSurface(into, QRectF(0, 0, side, side), palette());
    into.end();
    // The strips between the corners, repeated along the edges: top, bottom, left, right.
    const int corner = qRound(kCorner * ratio);
    // copy() counts image pixels, hence the scaling: at ratio 2 the image is 60 wide, a corner 28,
    // the strip 4 and the far side starts at 32.
    const int strip = qRound(kStrip * ratio);
    const int far = qRound((kCorner + kStrip) * ratio);
    const std::array<QRect, 4> strips{QRect(corner, 0, strip, corner), QRect(corner, far, strip, surface_.height() - far),
                                      QRect(0, corner, corner, strip), QRect(far, corner, surface_.width() - far, strip)};
    for (std::size_t i = 0; i < strips.size(); ++i) {
      edges_[i] = QPixmap::fromImage(surface_.copy(strips[i]));
      // Makes the tiles count in logical units when drawn: at ratio 2 a strip 28 pixels deep
      // covers 14 points.
      edges_[i].setDevicePixelRatio(ratio);
    }
    // This pixel lies just inside the corner piece in both directions, clear of rounding, border
    // and shadow.
    middle_ = surface_.pixelColor(corner, corner);
  }
  // The corners as drawn, the strips repeated, the middle filled with its one colour.
  const qreal w = width();
  const qreal h = height();
  const qreal inner_w = w - 2 * kCorner;
  const qreal inner_h = h - 2 * kCorner;
  // drawImage() takes its source rectangle in image pixels but its target in logical units, so
  // just the source offsets are multiplied by the ratio.
  const qreal far_side = (kCorner + kStrip) * ratio;
  const qreal corner_pixels = kCorner * ratio;
  // Each pair holds the target position on the card first, then the source position in the cached
  // image.
  const std::array<std::pair<QPointF, QPointF>, 4> corners{
      std::pair{QPointF(0, 0), QPointF(0, 0)}, std::pair{QPointF(w - kCorner, 0), QPointF(far_side, 0)},
      std::pair{QPointF(0, h - kCorner), QPointF(0, far_side)},
      std::pair{QPointF(w - kCorner, h - kCorner), QPointF(far_side, far_side)}};
  for (const auto& [to, from] : corners) {
    painter.drawImage(QRectF(to, QSizeF(kCorner, kCorner)), surface_, QRectF(from, QSizeF(corner_pixels, corner_pixels)));
  }
  // The indexes follow the order of the strips array above: top, bottom, left, right.
  painter.drawTiledPixmap(QRectF(kCorner, 0, inner_w, kCorner), edges_[0]);
  painter.drawTiledPixmap(QRectF(kCorner, h - kCorner, inner_w, kCorner), edges_[1]);
  painter.drawTiledPixmap(QRectF(0, kCorner, kCorner, inner_h), edges_[2]);
  painter.drawTiledPixmap(QRectF(w - kCorner, kCorner, kCorner, inner_h), edges_[3]);
  painter.fillRect(QRectF(kCorner, kCorner, inner_w, inner_h), middle_);
}

}  // namespace ondara::ui
