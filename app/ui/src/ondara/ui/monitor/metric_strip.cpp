/*
 * Draws the row of metric tiles and the small line chart inside a tile. MetricStrip::setTiles
 * hands ready-made tile records to the MetricTile buttons by position; a changed record is stored,
 * copied into the button's text, tool tip and accessible name, and repainted. The tile paints
 * itself from that record and borrows the static Sparkline::paint for its series, so no child
 * widget is needed for the chart. A click travels the other way: the strip turns the clicked
 * tile's record into a sort and emits sortChosen.
 */
#include "ondara/ui/monitor/metric_strip.hpp"

#include <algorithm>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

namespace {

constexpr int kTilePadX = 9;
constexpr int kTilePadY = 7;
constexpr int kValuePixels = 14;
constexpr int kSparkHeight = 18;

// Titles are matched by exact text, so a title changed elsewhere falls through to the CPU colour
// without any error. "Load" and "CPU" both take that last line.
QColor tile_colour(const std::string& title, const QWidget& on) {
  if (title == "Memory") return AppTheme::purple.in(on);
  if (title == "Disk") return AppTheme::ioLine.in(on);
  if (title == "Network") return AppTheme::netLine.in(on);
  if (title == "Energy") return AppTheme::orange.in(on);
  return AppTheme::cpuLine.in(on);
}

QFont caption2_font() { return AppTheme::font(TextStyle::Caption2); }

}  // namespace

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) { setFixedHeight(kSparkHeight); }

void Sparkline::setValues(std::vector<double> values, const QColor& colour) {
  values_ = std::move(values);
  colour_ = colour;
  update();
}

void Sparkline::paint(QPainter& painter, const QRectF& box, const std::vector<double>& values,
                      const QColor& colour) {
  // The stroke is 1.5 wide: keep its round caps inside the box.
  const double inset = 0.75;
  // The curve is scaled to the box less the inset on both sides, then shifted back by one inset
  // when drawn: a box of 80 by 18 gives a curve of 78.5 by 16.5. The max keeps a very narrow box
  // from yielding a negative size.
  const auto points = model::Sparkline::points(values, std::max(0.0, box.width() - 2 * inset),
                                               std::max(0.0, box.height() - 2 * inset));
  if (points.size() < 2) return;
  QPainterPath path;
  path.moveTo(box.left() + inset + points.front().first, box.top() + inset + points.front().second);
  for (std::size_t i = 1; i < points.size(); ++i) {
    path.lineTo(box.left() + inset + points[i].first, box.top() + inset + points[i].second);
  }
  // The painter belongs to the caller, which may go on drawing, so pen, brush and render hint are
  // put back afterwards.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

void Sparkline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), values_, colour_);
}

MetricTile::MetricTile(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void MetricTile::setTile(const model::MetricStrip::Tile& tile) {
  // An unchanged tile costs no repaint and no new tool tip, which matters because the strip is
  // refilled far more often than its figures change.
  if (tile == tile_) return;
  tile_ = tile;
  setObjectName(QStringLiteral("tile") + QString::fromStdString(tile.title));
  setText(QString::fromStdString(tile.value));
  setToolTip(plain_tool_tip(QString::fromStdString(tile.help)));
  setAccessibleName(QString::fromStdString(model::MetricStrip::accessible_name(tile)));
  update();
}

// Tries 14, 13, 12 and 11 px in turn and takes the first at which the value fits; 0.8 of 14 is
// 11.2, cut to 11. The 3 is the level bar at the left edge, so a tile 120 px wide leaves 99 px for
// the value. If even 11 px is too wide, paintEvent elides the text.
int MetricTile::valuePixelSize() const {
  const int available = width() - 2 * kTilePadX - 3;
  const QString value = QString::fromStdString(tile_.value);
  for (int px = kValuePixels; px >= int(kValuePixels * 0.8); --px) {
    if (QFontMetrics(digits_font(px, QFont::DemiBold)).horizontalAdvance(value) <= available) return px;
  }
  return int(kValuePixels * 0.8);
}

QSize MetricTile::sizeHint() const {
  const int caption = QFontMetrics(caption2_font()).height();
  const int value = QFontMetrics(digits_font(kValuePixels, QFont::DemiBold)).height();
  // Must add up to the same stack that paintEvent draws: padding, title, value, detail and
  // sparkline, with three gaps of 2 px between them. Change both together, since the vertical
  // policy is Fixed and the tile gets exactly this height.
  return {120, kTilePadY * 2 + caption * 2 + value + kSparkHeight + 3 * 2};
}

QSize MetricTile::minimumSizeHint() const { return {60, sizeHint().height()}; }

void MetricTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 7, 7);
  // The clip also rounds the left corners of the level bar, which is filled as a plain rectangle
  // below.
  p.setClipPath(shape);
  p.fillRect(rect(), AppTheme::cardBackground(palette()));
  if (isDown()) p.fillRect(rect(), with_opacity(palette().color(QPalette::Text), 0.06));
  p.fillRect(QRect(0, 0, 3, height()), level_colour(tile_.level, *this));
  // The ring shows only when focus was last moved by keyboard, so a mouse click leaves none. Its 2
  // px pen is centred 1 px inside the edge and so stays within the clip.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }

  const QColor secondary = AppTheme::secondaryText(palette());
  const int left = kTilePadX + 3;
  const int text_width = std::max(0, width() - left - kTilePadX);
  int y = kTilePadY;
  const QFont caption = caption2_font();
  const QFontMetrics cm(caption);
  p.setFont(caption);
  p.setPen(secondary);
  p.drawText(QRect(left, y, text_width, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             cm.elidedText(QString::fromStdString(tile_.title), Qt::ElideRight, text_width));
  y += cm.height() + 2;

  const QFont value_font = digits_font(valuePixelSize(), QFont::DemiBold);
  const QFontMetrics vm(value_font);
  // The line height is that of the full 14 px font even when the value is drawn smaller, so the
  // detail and the sparkline keep their place as the value grows or shrinks.
  const int value_height = QFontMetrics(digits_font(kValuePixels, QFont::DemiBold)).height();
  p.setFont(value_font);
  p.setPen(palette().color(QPalette::Text));
  p.drawText(QRect(left, y, text_width, value_height), Qt::AlignLeft | Qt::AlignVCenter,
             vm.elidedText(QString::fromStdString(tile_.value), Qt::ElideRight, text_width));
  y += value_height + 2;

  p.setFont(caption);
  p.setPen(secondary);
  p.drawText(QRect(left, y, text_width, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             cm.elidedText(QString::fromStdString(tile_.detail), Qt::ElideRight, text_width));
  y += cm.height() + 2;

  Sparkline::paint(p, QRectF(left, y, text_width, kSparkHeight), tile_.series, tile_colour(tile_.title, *this));
}

MetricStrip::MetricStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("metricStrip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (int i = 0; i < 6; ++i) {
    auto* tile = new MetricTile(this);
    connect(tile, &QAbstractButton::clicked, this, [this, tile] {
      // The record is read at the moment of the click, so the sort matches what the tile shows
      // then, not what it held when it was connected.
      emit sortChosen(model::MetricStrip::click(tile->tile()));
    });
    row->addWidget(tile, 1);
    tiles_.push_back(tile);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MetricStrip::setTiles(const std::vector<model::MetricStrip::Tile>& tiles) {
  // Stops at the shorter of the two lists: surplus records are ignored, and tiles without a new
  // record keep their last one.
  for (std::size_t i = 0; i < tiles_.size() && i < tiles.size(); ++i) tiles_[i]->setTile(tiles[i]);
}

}  // namespace ondara::ui
