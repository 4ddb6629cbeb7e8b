/*
 * Lays out and paints the menu-bar strip from a snapshot and a configuration. MenuBarImage fixes
 * the layout in its constructor: visibleItems picks the items, MenuBarDrawing::width sizes a slot
 * for each from sample texts and fixed numbers, and the slots are placed left to right. render
 * makes a transparent image and paint draws the stored elements into it, so a slot's width and
 * what drawItem puts there have to change together. Text is measured at 96 dpi and render gives
 * its image the same density, which keeps the two in step. statusConfig and withHalo are steps for
 * the caller, before and after the image is made.
 */
#include "ondara/ui/kit/menu_bar_drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>

#include "ondara/model/tray/tray_glyph.hpp"

namespace ondara::ui {

using model::Level;
using model::MenuBarItem;
using model::MenuBarStyle;
namespace mb = model::menu_bar;

namespace {

// Images are made at 96 dots per inch, so a font of `px` points is px × 72 / 96 in Qt's points
// when one point of the strip is to be one logical pixel.
constexpr double kDpi = 96;
// 96 / 0.0254 is 3779.5, rounded because QImage takes whole dots per metre.
constexpr int kDotsPerMeter = 3780;  // 96 dpi

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A one-pixel image that exists only to give font metrics a fixed density, so slot widths do not
// depend on the screen.
const QImage& measuringDevice() {
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    return image;
  }();
  return device;
}

QFont makeFont(double px, QFont::Weight weight) {
  // DejaVu Sans, whose digits all share one advance, so values do not jitter as they change.
  QFont font(QStringLiteral("DejaVu Sans"));
  // For 10.5 this gives 7.875 typographic points, which at 96 dpi is 10.5 pixels again.
  font.setPointSizeF(px * 72.0 / kDpi);
  font.setWeight(weight);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

// Returns the text itself, not its width, so the caller can measure it again in another font.
// Starting at -1 lets even a text of zero width be taken; an empty list gives an empty string.
QString widest(std::initializer_list<const char*> texts, const QFont& font) {
  QString best;
  double best_width = -1;
  for (const char* t : texts) {
    const QString s = QString::fromUtf8(t);
    const double w = MenuBarDrawing::width(s, font);
    if (w > best_width) {  // the earlier text wins a tie
      best = s;
      best_width = w;
    }
  }
  return best;
}

// These texts are only measured, not drawn: drawItem draws mb::label and the reading's own alert
// text. They must stay at least as wide as what is drawn, or the text runs past its slot.
struct ItemTexts {
  const char* short_label;
  const char* alert_sample;
};

ItemTexts textsOf(MenuBarItem item) {
  switch (item) {
    case MenuBarItem::Load: return {"CPU", "CPU 100% busy"};
    case MenuBarItem::Cpu: return {"CPU", "CPU 100%"};
    case MenuBarItem::Mem: return {"MEM", "Memory 100%"};
    case MenuBarItem::Disk: return {"SSD", "Disk 9999.9 GB free"};
    case MenuBarItem::Io: return {"I/O", "Disk 999.9 MB/s"};
    case MenuBarItem::Net: return {"NET \u2193", "Network 999.9 MB/s"};
    case MenuBarItem::Gpu: return {"GPU", "GPU 100%"};
    case MenuBarItem::Temp: return {"CPU", "CPU 100 \u00b0C"};
    case MenuBarItem::Bat: return {"BAT", "Battery 100%"};
  }
  return {"", ""};
}

// Stands for the widest value an item is expected to show. Slots are sized from it rather than
// from the live reading, so the strip does not change width as the values change.
QString sampleValue(MenuBarItem item) {
  switch (item) {
    case MenuBarItem::Load: return QStringLiteral("999%");
    case MenuBarItem::Disk: return MenuBarDrawing::widestCompact();
    case MenuBarItem::Io: return MenuBarDrawing::widestCompact() + QStringLiteral("/s");
    case MenuBarItem::Net: return MenuBarDrawing::widestNetworkRate();
    case MenuBarItem::Temp: return QStringLiteral("100\u00b0");
    default: return QStringLiteral("100%");
  }
}

// Sets the pen and clears the brush, so the shapes that follow are outlined only. fillWith does
// the opposite; both replace the painter's state until the next call, so one has to precede each
// change between outline and fill.
void strokeWith(QPainter& p, const QColor& color, double width,
                Qt::PenCapStyle cap = Qt::FlatCap, Qt::PenJoinStyle join = Qt::MiterJoin) {
  QPen pen(color, width, Qt::SolidLine, cap, join);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
}

void fillWith(QPainter& p, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
}

// A missing, NaN or infinite value counts as 0, since it would otherwise reach the geometry; the
// range is left for the caller to clamp.
double finiteOr0(std::optional<double> v) { return v && std::isfinite(*v) ? *v : 0.0; }

}  // namespace

// The sweep handed to Qt is to - from, so 210 to -30 gives -240, a clockwise turn over the top.
void YUp::arc(QPainterPath& path, double cx, double cy, double r, double from, double to,
              bool move) const {
  const QRectF box = rect(cx - r, cy - r, 2 * r, 2 * r);
  // Without this move arcTo draws a straight line from the path's current position to the start of
  // the arc. The GPU wedge in drawItem passes false to get just that line as its first edge.
  if (move) path.arcMoveTo(box, from);
  path.arcTo(box, from, to - from);
}

// drawText places the baseline, so the descent is taken off to put the bottom of the line box at
// y. The metrics come from the painter's own device, because a point size gives other pixel sizes
// at another density.
void YUp::text(QPainter& p, double x, double y, const QString& s) const {
  const QFontMetricsF fm(p.font(), p.device());
  p.drawText(QPointF(x, height - y - fm.descent()), s);
}

namespace MenuBarDrawing {

// The font is built at the first call, not during static initialisation, as QFont needs the
// application object to exist first. The reference stays valid afterwards.
const QFont& valueFont() {
  static const QFont f = makeFont(10.5, QFont::Normal);
  return f;
}
const QFont& smallFont() {
  static const QFont f = makeFont(7.5, QFont::Medium);
  return f;
}
const QFont& batteryFont() {
  static const QFont f = makeFont(8, QFont::Normal);
  return f;
}
const QFont& pairFont() {
  static const QFont f = makeFont(9.5, QFont::Normal);
  return f;
}

// The 1e-9 absorbs rounding noise: an advance of 12.0000000001 stays 12, while 12.01 becomes 13.
double width(const QString& text, const QFont& font) {
  const QFontMetricsF fm(font, &measuringDevice());
  return std::ceil(fm.horizontalAdvance(text) - 1e-9);
}

QString widestCompact() {
  static const QString s = widest({"999B", "9.9B", "999K", "9.9K", "999M", "9.9M", "999G", "9.9G",
                                   "999T", "9.9T"},
                                  valueFont());
  return s;
}

// The text is chosen by its width in valueFont; netWidth then measures the chosen text in
// pairFont, the font the two lines are drawn in.
QString widestNetworkRate() {
  static const QString s = widest({"999B/s", "9.9KB/s", "999KB/s", "9.9MB/s", "999MB/s", "9.9GB/s",
                                   "999GB/s", "9.9TB/s", "999TB/s"},
                                  valueFont());
  return s;
}

double arrowWidth() {
  static const double w = std::max(width(QStringLiteral("\u2193"), pairFont()),
                                   width(QStringLiteral("\u2191"), pairFont()));
  return w;
}

double netWidth() {
  // Arrow, a gap of 3, the widest rate and 1 to spare. netLines aligns the rates to the right end
  // of this width.
  static const double w = arrowWidth() + 3 + width(widestNetworkRate(), pairFont()) + 1;
  return w;
}

// The minimum of 22 holds the battery drawing, whose body, gap and tip take 19 + 0.8 + 1.6 = 21.4.
// The texts are measured in the 10.5 font although drawBattery writes in the 8 one, which leaves
// room around them.
double batteryWidth() {
  static const double w = std::max({width(QStringLiteral("Full"), valueFont()),
                                    width(QStringLiteral("100%"), valueFont()), 22.0}) + 2;
  return w;
}

// Depends only on the item, the style and the number of cores, not on any reading. Each case has
// to cover what the same case of drawItem draws.
double width(MenuBarItem item, MenuBarStyle style, int cores) {
  const ItemTexts texts = textsOf(item);
  switch (style) {
    case MenuBarStyle::Shape:
      switch (item) {
        case MenuBarItem::Load: return 18;
        // Each core takes a 2.5 bar and a gap of 1. Eight cores give 32, which is where the right
        // edge of the outline ends: 0.5 + 31 plus half of its 1-point line. With no core loads the
        // slot is still one column wide, 7.5.
        case MenuBarItem::Cpu: return std::max(cores, 1) * 3.5 + 4;
        case MenuBarItem::Net: return netWidth();
        default: return batteryWidth();
      }
    case MenuBarStyle::Bar:
      return item == MenuBarItem::Disk || item == MenuBarItem::Bat ? 26 : 10;
    case MenuBarStyle::Ring: return 16;
    // The 15 is the 13-point symbol box and a gap of 2; drawItem starts the value at x + 15.
    case MenuBarStyle::Symbol: return width(sampleValue(item), valueFont()) + 15;
    case MenuBarStyle::Label:
      return std::max(width(sampleValue(item), valueFont()),
                      width(QString::fromUtf8(texts.short_label), smallFont()));
    case MenuBarStyle::Spark:
      // The label and value share one line in the small font, and the minimum of 40 leaves the
      // curve below them enough length.
      return std::max(width(QString::fromUtf8(texts.short_label) + ' ' + sampleValue(item),
                            smallFont()),
                      40.0);
    // The 9 is the 6-point dot and a gap of 3. It is reserved even while no dot is drawn, so the
    // text does not move when the level changes.
    case MenuBarStyle::Alert: return width(QString::fromUtf8(texts.alert_sample), valueFont()) + 9;
  }
  return 0;
}

void gauge(QPainter& p, const YUp& box, double x, double y, double fraction,
           const std::optional<QColor>& color) {
  const QColor c = color.value_or(Qt::black);
  p.save();
  QPainterPath arc;
  // Sweeps 240 degrees clockwise around (9, 7.5), leaving a gap of 120 degrees centred at the
  // bottom.
  box.arc(arc, x + 9, y + 7.5, 7.2, 210, -30);
  strokeWith(p, c, 1.6, Qt::RoundCap);
  p.drawPath(arc);
  // dial_angle is in degrees and cos and sin take radians. The sine needs no change of sign,
  // because box.point does the flip to y-down.
  const double theta = model::dial_angle(fraction) * std::numbers::pi / 180;
  strokeWith(p, c, 1.8, Qt::RoundCap);
  p.drawLine(box.point(x + 9, y + 7.5),
             box.point(x + 9 + 5.4 * std::cos(theta), y + 7.5 + 5.4 * std::sin(theta)));
  fillWith(p, c);
  p.drawEllipse(box.rect(x + 7.3, y + 5.8, 3.4, 3.4));
  p.restore();
}

// The size is rounded up so that no part of the gauge is cut off: at ratio 1.25, 22.5 becomes 23
// pixels. Setting the device pixel ratio before painting lets gauge work in points.
QImage gaugeImage(double fraction, const std::optional<QColor>& color, double ratio) {
  QImage image(int(std::ceil(18 * ratio)), int(std::ceil(18 * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.setDotsPerMeterX(kDotsPerMeter);
  image.setDotsPerMeterY(kDotsPerMeter);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The box is 18 high here, not 22, so that y = 0 is the bottom of this smaller image.
  gauge(p, YUp{18}, 0, 0, fraction, color);
  return image;
}

// The parameters come as down, up, but the rows are listed from the top, up first at y = 10 and
// down at 0.5. Arrows stay at the left edge and rates end at the right one, so a shorter rate
// leaves its gap in the middle.
void netLines(QPainter& p, const YUp& box, double x, const QString& down, const QString& up,
              const QColor& ink) {
  p.save();
  p.setFont(pairFont());
  const std::array<std::pair<QString, QString>, 2> rows{
      std::pair{QStringLiteral("\u2191"), up}, std::pair{QStringLiteral("\u2193"), down}};
  const std::array<double, 2> ys{10, 0.5};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    p.setPen(withAlpha(ink, 0.75));
    box.text(p, x, ys[i], rows[i].first);
    p.setPen(ink);
    box.text(p, x + netWidth() - width(rows[i].second, pairFont()), ys[i], rows[i].second);
  }
  p.restore();
}

// symbol mixes these sizes with fixed offsets, so a changed size needs its drawing checked too:
// the CPU pins at 4, 6 and 8 are centred only in a width of 12.
QSizeF symbolSize(MenuBarItem item) {
  switch (item) {
    case MenuBarItem::Load: return {13, 11};
    case MenuBarItem::Cpu: return {12, 12};
    case MenuBarItem::Mem: return {13, 9};
    case MenuBarItem::Disk: return {13, 9};
    case MenuBarItem::Io: return {11, 12};
    case MenuBarItem::Net: return {12, 12};
    case MenuBarItem::Gpu: return {13, 11};
    case MenuBarItem::Temp: return {7, 13};
    case MenuBarItem::Bat: return {13, 7};
  }
  return {0, 0};
}

// The pictures are fixed and do not follow the reading; only the colour does. In each case the
// outlines come before fillWith, which removes the pen for the rest of that case.
void symbol(QPainter& p, const YUp& box, MenuBarItem item, double x, double y, const QColor& c,
            double line_width) {
  // Our own line drawings of the nine symbols, in a box of symbolSize(item) at (x, y).
  const QSizeF size = symbolSize(item);
  const double w = size.width(), h = size.height();
  p.save();
  strokeWith(p, c, line_width, Qt::RoundCap, Qt::RoundJoin);
  const auto line = [&](double x1, double y1, double x2, double y2) {
    p.drawLine(box.point(x + x1, y + y1), box.point(x + x2, y + y2));
  };
  switch (item) {
    case MenuBarItem::Load: {
      QPainterPath arc;
      box.arc(arc, x + w / 2, y + 4.5, 6, 200, -20);
      p.drawPath(arc);
      line(w / 2, 4.5, w / 2 - 2.5, 8.5);
      fillWith(p, c);
      p.drawEllipse(box.rect(x + w / 2 - 1.3, y + 3.2, 2.6, 2.6));
      break;
    }
    case MenuBarItem::Cpu:
      p.drawRoundedRect(box.rect(x + 2, y + 2, w - 4, h - 4), 1.5, 1.5);
      p.drawRect(box.rect(x + 4.5, y + 4.5, w - 9, h - 9));
      // Each t draws one pin on each of the four sides.
      for (double t : {4.0, 6.0, 8.0}) {
        line(t, 0, t, 2);
        line(t, h - 2, t, h);
        line(0, t, 2, t);
        line(w - 2, t, w, t);
      }
      break;
    case MenuBarItem::Mem:
      p.drawRoundedRect(box.rect(x + 0.5, y + 2.5, w - 1, h - 3), 1.2, 1.2);
      // With w = 13 this draws four teeth, at 2.5, 5, 7.5 and 10; the next, 12.5, would lie past
      // the body's right edge.
      for (double t = 2.5; t < w - 1; t += 2.5) line(t, 0.3, t, 2.5);
      break;
    case MenuBarItem::Disk:
      p.drawRoundedRect(box.rect(x + 0.5, y + 0.5, w - 1, h - 1), 2, 2);
      line(0.5, 3.5, w - 0.5, 3.5);
      fillWith(p, c);
      p.drawEllipse(box.rect(x + w - 3.5, y + 1.2, 1.6, 1.6));
      break;
    case MenuBarItem::Io:
      // y grows upwards here, so the left arrow has its head at the top and the right one at the
      // bottom.
      line(3, 0.5, 3, h - 0.5);
      line(0.5, h - 3, 3, h - 0.5);
      line(5.5, h - 3, 3, h - 0.5);
      line(w - 3, h - 0.5, w - 3, 0.5);
      line(w - 5.5, 3, w - 3, 0.5);
      line(w - 0.5, 3, w - 3, 0.5);
      break;
    case MenuBarItem::Net:
      p.drawEllipse(box.rect(x + 0.5, y + 0.5, w - 1, h - 1));
      p.drawEllipse(box.rect(x + w / 2 - 2.5, y + 0.5, 5, h - 1));
      line(0.5, h / 2, w - 0.5, h / 2);
      break;
    case MenuBarItem::Gpu:
      p.drawRoundedRect(box.rect(x + 0.5, y + 3, w - 1, h - 3.5), 1.2, 1.2);
      line(w / 2, 3, w / 2, 1);
      line(w / 2 - 3, 0.6, w / 2 + 3, 0.6);
      break;
    case MenuBarItem::Temp: {
      QPainterPath stem;
      stem.addRoundedRect(box.rect(x + w / 2 - 1.5, y + 4, 3, h - 4.5), 1.5, 1.5);
      p.drawPath(stem);
      // The height is w - 1 as well, which keeps the bulb round although the symbol is taller than
      // wide.
      p.drawEllipse(box.rect(x + 0.5, y + 0.5, w - 1, w - 1));
      fillWith(p, c);
      p.drawEllipse(box.rect(x + 1.8, y + 1.8, w - 3.6, w - 3.6));
      p.drawRect(box.rect(x + w / 2 - 0.6, y + 4, 1.2, h / 2 - 2));
      break;
    }
    case MenuBarItem::Bat:
      p.drawRoundedRect(box.rect(x + 0.5, y + 0.5, w - 2.5, h - 1), 1.5, 1.5);
      fillWith(p, c);
      p.drawRect(box.rect(x + w - 1.5, y + 2.3, 1.5, h - 4.6));
      p.drawRoundedRect(box.rect(x + 2, y + 2, w - 5.5, h - 4), 0.6, 0.6);
      break;
  }
  p.restore();
}

}  // namespace MenuBarDrawing

namespace MenuBarRenderer {

// The configuration's order decides the sequence, and an item without an entry in show is skipped.
// A `Problem` item with no reading stays hidden too. The result may be empty; MenuBarImage then
// supplies the gauge itself.
std::vector<MenuBarItem> visibleItems(const model::MenuBarConfig& config,
                                      const model::MenuBarSnapshot& snapshot) {
  std::vector<MenuBarItem> out;
  for (auto item : config.order) {
    const auto it = config.show.find(item);
    if (it == config.show.end()) continue;
    if (item == MenuBarItem::Bat && snapshot.no_battery) continue;
    switch (it->second) {
      case model::MenuBarVisibility::Always: out.push_back(item); break;
      case model::MenuBarVisibility::Problem:
        if (const auto r = snapshot.readings.find(item);
            r != snapshot.readings.end() && r->second.level != Level::Normal) {
          out.push_back(item);
        }
        break;
      case model::MenuBarVisibility::Off: break;
    }
  }
  return out;
}

// image() does not apply this, so the caller passes the result on. For a snapshot that is not
// current, drawItem then draws the gauge faint with its needle at 0, so old values are not shown
// as live ones.
model::MenuBarConfig statusConfig(const model::MenuBarConfig& config,
                                  const model::MenuBarSnapshot& snapshot) {
  if (snapshot.current) return config;
  model::MenuBarConfig gauge;
  gauge.order = {MenuBarItem::Load};
  gauge.style = {{MenuBarItem::Load, MenuBarStyle::Shape}};
  // `Always` keeps the gauge visible whatever level the old reading has; `Problem` could leave it
  // out.
  gauge.show = {{MenuBarItem::Load, model::MenuBarVisibility::Always}};
  gauge.scheme = config.scheme;
  return gauge;
}

MenuBarImage image(const model::MenuBarSnapshot& snapshot, const model::MenuBarConfig& config,
                   const QColor& ink) {
  return MenuBarImage(snapshot, config, ink);
}

QColor color(const model::Rgb& rgb) { return QColor(rgb.r, rgb.g, rgb.b); }
QColor tertiary(const QColor& ink) { return withAlpha(ink, 0.30); }
QColor systemOrange() { return QColor(224, 138, 30); }
QColor inkFor(bool dark) { return dark ? QColor(Qt::white) : QColor(Qt::black); }

PanelInk panelInk(model::PanelTone tone) {
  const model::PanelInk panel = model::panel_ink(tone);
  PanelInk out{color(panel.ink), std::nullopt};
  if (panel.halo) {
    out.halo = color(*panel.halo);
    // 170 of 255 is about two thirds opaque. withHalo reads this alpha separately from the colour.
    out.halo->setAlpha(170);
  }
  return out;
}

// Builds the halo from shifted copies of the strip's own shape and lays the strip over them. The
// result keeps the strip's size, so a halo around something at the very edge is cut there.
QImage withHalo(const QImage& strip, const QColor& halo) {
  const qreal ratio = strip.devicePixelRatio();
  QImage source = strip.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  source.setDevicePixelRatio(1);  // offsets below are in device pixels
  QImage mask = source;
  {
    QPainter p(&mask);
    // SourceIn keeps the alpha of each strip pixel and replaces its colour, leaving a silhouette
    // in the halo's colour. The halo's own alpha is left out here and applied once below.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(mask.rect(), QColor(halo.red(), halo.green(), halo.blue()));
  }
  QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
  out.setDotsPerMeterX(strip.dotsPerMeterX());
  out.setDotsPerMeterY(strip.dotsPerMeterY());
  out.fill(Qt::transparent);
  {
    // The overlapping copies are gathered at full strength and made translucent together. Drawn
    // one by one at alpha 170, two copies would already add up to about 89 % instead of 67 %, and
    // the halo would be uneven.
    QImage ring(source.size(), QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    QPainter r(&ring);
    // One point in whole pixels, at least 1. Ratio 1.25 gives 1 and 8 copies; ratio 2 gives 2 and
    // 24 copies.
    const int reach = std::max(1, int(std::lround(ratio)));
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        if (dx != 0 || dy != 0) r.drawImage(QPoint(dx, dy), mask);
      }
    }
    // Painting on ring has to end before ring is itself drawn as an image.
    r.end();
    QPainter p(&out);
    p.setOpacity(halo.alphaF());
    p.drawImage(QPoint(0, 0), ring);
    p.setOpacity(1);
    p.drawImage(QPoint(0, 0), source);
  }
  // Only now is the ratio put back, so the result has the same size in points as the strip.
  out.setDevicePixelRatio(ratio);
  return out;
}

}  // namespace MenuBarRenderer

// Slots are laid out once, here; the snapshot does not change afterwards, so width() and
// elements() hold for each later rendering.
MenuBarImage::MenuBarImage(model::MenuBarSnapshot snapshot, model::MenuBarConfig config, QColor ink)
    : snapshot_(std::move(snapshot)), config_(std::move(config)), ink_(ink) {
  const int cores = int(snapshot_.core_loads.size());
  double x = 0;
  for (auto item : MenuBarRenderer::visibleItems(config_, snapshot_)) {
    const auto style = config_.style_of(item);
    const double w = MenuBarDrawing::width(item, style, cores);
    elements_.push_back({item, style, x, w});
    x += w + MenuBarRenderer::kSpacing;
  }
  // With nothing to show, the strip is still one gauge wide. This also keeps elements_.size() - 1
  // below from wrapping around, as it is unsigned.
  if (elements_.empty()) elements_.push_back({MenuBarItem::Load, MenuBarStyle::Shape, 0, 18});
  double total = 0;
  for (const auto& e : elements_) total += e.width;
  // A gauge of 18 and a three-core CPU shape of 14.5 give 18 + 14.5 + 6 = 38.5, so the strip is 39
  // wide.
  width_ = std::ceil(total + MenuBarRenderer::kSpacing * double(elements_.size() - 1) - 1e-9);
}

// Partial pixels are rounded up: at ratio 1.25 the height of 22 becomes 27.5 and so 28 pixels. The
// 1e-9 keeps a product that is whole but for rounding noise from gaining a pixel.
QImage MenuBarImage::render(double ratio) const {
  QImage image(int(std::ceil(width_ * ratio - 1e-9)), int(std::ceil(height() * ratio - 1e-9)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDotsPerMeterX(kDotsPerMeter);
  image.setDotsPerMeterY(kDotsPerMeter);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paint(p);
  return image;
}

// The slots were measured at 96 dpi, so the painter's device needs that density for the texts to
// fit; render sets it on its image. Saving and restoring leaves the caller's pen, font and hints
// as they were.
void MenuBarImage::paint(QPainter& p) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  for (const auto& e : elements_) drawItem(p, e);
  p.restore();
}

// Draws one element inside its slot. The level colour is the scheme's colour for the item and
// level, or the plain ink where the scheme has none. Nothing is clipped, so staying within w
// depends on the widths chosen earlier.
void MenuBarImage::drawItem(QPainter& p, const Element& e) const {
  const YUp box{MenuBarDrawing::kHeight};
  const double x = e.x;
  const double w = e.width;
  const auto reading = snapshot_.reading(e.item);
  const auto scheme_color = mb::color_of(config_.scheme, e.item, reading.level);
  const QColor level = scheme_color ? MenuBarRenderer::color(*scheme_color) : ink_;
  // Finite but not yet limited to 0..1; the Shape gauge and the Bar clamp it themselves.
  const double fraction = finiteOr0(reading.fraction);
  const QColor outline = withAlpha(ink_, 0.55);
  const QString text = QString::fromStdString(reading.text);

  switch (e.style) {
    case MenuBarStyle::Shape:
      if (e.item == MenuBarItem::Load) {
        std::optional<QColor> gauge_color;
        double u = 0;
        if (snapshot_.current) {
          u = std::clamp(fraction, 0.0, 1.0);
          // From the ink at rest to red at full load: white to red on a dark panel, as designed,
          // and black to red on a light one, where a white gauge would not show.
          const QColor ink = ink_.toRgb();
          // At half load white ink gives (1, 0.5, 0.5) and black ink (0.5, 0, 0); at full load
          // both end at (1, 0, 0).
          gauge_color = QColor::fromRgbF(float(ink.redF() + (1 - ink.redF()) * u), float(ink.greenF() * (1 - u)),
                                         float(ink.blueF() * (1 - u)));
        } else {
          gauge_color = MenuBarRenderer::tertiary(ink_);
        }
        MenuBarDrawing::gauge(p, box, x, 2, u, gauge_color);
      } else if (e.item == MenuBarItem::Cpu) {
        const auto& loads = snapshot_.core_loads;
        const double n = double(loads.size());
        strokeWith(p, outline, 1);
        p.drawRoundedRect(box.rect(x + 0.5, 2.5, n * 3.5 + 3, 17), 3, 3);
        const auto critical = mb::critical(config_.scheme);
        const QColor hot = critical ? MenuBarRenderer::color(*critical) : ink_;
        for (std::size_t i = 0; i < loads.size(); ++i) {
          const double load = std::isfinite(loads[i]) ? loads[i] : 0.0;
          // The item's level colours the whole group, but a core at 90 % or more gets the critical
          // colour by itself, so one busy core shows even when the item as a whole is normal.
          fillWith(p, load >= 0.9 ? hot : level);
          // A full core is 13 high and a half-loaded one 6.5. The minimum of 1 keeps an idle core
          // visible.
          p.drawRect(box.rect(x + 2.5 + 3.5 * double(i), 4.5, 2.5, std::max(load * 13, 1.0)));
        }
      } else if (e.item == MenuBarItem::Net) {
        const auto rate = [](const std::optional<double>& v) {
          // An unknown rate shows a dash, so it cannot be taken for a rate of zero.
          return v ? QString::fromStdString(mb::compact_rate(*v)) : QStringLiteral("\u2014");
        };
        MenuBarDrawing::netLines(p, box, x, rate(snapshot_.net_in), rate(snapshot_.net_out), ink_);
      } else {
        drawBattery(p, x, level);
      }
      break;
    case MenuBarStyle::Bar: {
      const double f = std::clamp(fraction, 0.0, 1.0);
      // These two fill from left to right, up to 22 points; the others fill upwards, up to 13.5. A
      // fraction of 0.5 gives 11 and 6.75.
      if (e.item == MenuBarItem::Disk || e.item == MenuBarItem::Bat) {
        strokeWith(p, outline, 1);
        p.drawRoundedRect(box.rect(x + 0.5, 6.5, 25, 9), 2, 2);
        fillWith(p, level);
        p.drawRoundedRect(box.rect(x + 2, 8, f * 22, 6), 1, 1);
      } else {
        strokeWith(p, outline, 1);
        p.drawRoundedRect(box.rect(x + 0.75, 2.75, 8.5, 16.5), 2.5, 2.5);
        fillWith(p, level);
        p.drawRoundedRect(box.rect(x + 2.25, 4.25, 5.5, f * 13.5), 1, 1);
      }
      break;
    }
    case MenuBarStyle::Ring: {
      // Clockwise from twelve o'clock; none at all for a fraction too small to see.
      const double sweep = model::ring_sweep(fraction);
      // The sweep is signed and negative for clockwise: -90 ends at 0 degrees, which is three
      // o'clock.
      const double end = 90 + sweep;
      if (e.item == MenuBarItem::Gpu) {
        strokeWith(p, outline, 1);
        p.drawEllipse(box.rect(x + 1, 4, 14, 14));
        if (sweep != 0) {
          QPainterPath wedge;
          // Starting at the centre and not moving to the arc adds the first straight edge; closing
          // the path adds the second.
          wedge.moveTo(box.point(x + 8, 11));
          box.arc(wedge, x + 8, 11, 5.8, 90, end, false);
          wedge.closeSubpath();
          fillWith(p, level);
          p.drawPath(wedge);
        }
      } else {
        strokeWith(p, MenuBarRenderer::tertiary(ink_), 2.2);
        p.drawEllipse(box.rect(x + 2, 5, 12, 12));
        if (sweep != 0) {
          QPainterPath arc;
          box.arc(arc, x + 8, 11, 6, 90, end);
          strokeWith(p, level, 2.2);
          p.drawPath(arc);
        }
      }
      break;
    }
    case MenuBarStyle::Symbol: {
      const QSizeF s = MenuBarDrawing::symbolSize(e.item);
      const double sw = s.width(), sh = s.height();
      // Starts at 1, so a symbol is shrunk to fit the 13-point box but not enlarged: 13 by 11
      // stays as it is. The checks below also avoid dividing by an empty size.
      double v = 1;
      if (sw > 1) v = std::min(v, 13 / sw);
      if (sh > 1) v = std::min(v, 13 / sh);
      p.save();
      // Drawn at its designed size, scaled about its own corner.
      const QPointF corner = box.point(x + (13 - sw * v) / 2, 11 - sh * v / 2);
      // Moving to the corner, scaling and moving back keeps the corner in place; scaling alone
      // would also shift the symbol towards the painter's origin.
      p.translate(corner);
      p.scale(v, v);
      p.translate(-corner);
      MenuBarDrawing::symbol(p, box, e.item, corner.x(), 11 - sh * v / 2, level);
      p.restore();
      p.setFont(MenuBarDrawing::valueFont());
      p.setPen(ink_);
      box.text(p, x + 15, 4, text);
      break;
    }
    case MenuBarStyle::Label: {
      const QString label = q(mb::label(e.item));
      p.setFont(MenuBarDrawing::smallFont());
      p.setPen(withAlpha(ink_, 0.75));
      box.text(p, x + (w - MenuBarDrawing::width(label, MenuBarDrawing::smallFont())) / 2, 12.5,
               label);
      p.setFont(MenuBarDrawing::valueFont());
      p.setPen(ink_);
      box.text(p, x + (w - MenuBarDrawing::width(text, MenuBarDrawing::valueFont())) / 2, 0.5, text);
      break;
    }
    case MenuBarStyle::Spark: {
      p.setFont(MenuBarDrawing::smallFont());
      p.setPen(withAlpha(ink_, 0.75));
      box.text(p, x, 12.5, q(mb::label(e.item)) + ' ' + text);
      const auto& values = reading.history;
      // One value makes no line, and the step below would divide by zero.
      if (values.size() >= 2) {
        double m = *std::max_element(values.begin(), values.end());
        // Keeps a history of zeros from dividing by zero; it becomes a flat line at y = 2.
        if (!(m > 1e-9)) m = 1e-9;
        const double step = w / double(values.size() - 1);
        QPainterPath line;
        for (std::size_t i = 0; i < values.size(); ++i) {
          // The curve is scaled to its own largest value, so it shows shape, not size. In a slot
          // of 40, the values 1, 2, 4 lie 20 apart at heights 4, 6 and 10, below the text at 12.5.
          const QPointF pt = box.point(x + step * double(i), values[i] / m * 8 + 2);
          if (i == 0) {
            line.moveTo(pt);
          } else {
            line.lineTo(pt);
          }
        }
        strokeWith(p, level, 1.2);
        p.drawPath(line);
      }
      break;
    }
    case MenuBarStyle::Alert:
      if (reading.level != Level::Normal) {
        fillWith(p, level);
        p.drawEllipse(box.rect(x, 8, 6, 6));
      }
      p.setFont(MenuBarDrawing::valueFont());
      p.setPen(ink_);
      box.text(p, x + 9, 4, QString::fromStdString(reading.alert));
      break;
  }
  // Drawn last, over the top right corner of the slot, so the warning shows in whatever style the
  // network item has.
  if (e.item == MenuBarItem::Net && snapshot_.net_warning) {
    fillWith(p, MenuBarRenderer::systemOrange());
    p.drawEllipse(box.rect(x + w - 5, 16, 5, 5));
  }
}

// The text comes from the battery's reading but the fill from battery_percent, so the two are
// independent: an unknown percentage leaves the body empty while the text is still written.
void MenuBarImage::drawBattery(QPainter& p, double x, const QColor& level) const {
  const YUp box{MenuBarDrawing::kHeight};
  const double bw = MenuBarDrawing::batteryWidth();
  const QString text = QString::fromStdString(snapshot_.reading(MenuBarItem::Bat).text);
  p.setFont(MenuBarDrawing::batteryFont());
  p.setPen(ink_);
  box.text(p, x + (bw - MenuBarDrawing::width(text, MenuBarDrawing::batteryFont())) / 2, 12, text);

  // Centres the 22-point drawing under the text; bx is the left edge of the body, and the tip
  // follows it on the right.
  const double bx = x + (bw - 22) / 2, by = 3.5, bwid = 19, bh = 8;
  strokeWith(p, withAlpha(ink_, 0.70), 1);
  p.drawRoundedRect(box.rect(bx, by, bwid, bh), 2.2, 2.2);
  fillWith(p, ink_);
  p.drawRect(box.rect(bx + bwid + 0.8, by + 2.4, 1.6, 3.2));
  const double pct = finiteOr0(snapshot_.battery_percent);
  const double fill = std::clamp(pct / 100, 0.0, 1.0);
  fillWith(p, level);
  // At 50 % the fill is 8 of 16 points wide. A full one leaves 1.5 on each side of the 19-point
  // body.
  p.drawRoundedRect(box.rect(bx + 1.5, by + 1.5, fill * 16, 5), 1, 1);

  const double cx = bx + bwid / 2, cy = by + bh / 2;
  std::vector<std::pair<double, double>> glyph;
  // Charging comes first: a battery that is charging on external power shows the bolt, and the
  // plug appears only when power is connected without charging.
  if (snapshot_.battery_charging) {
    glyph = {{cx + 1.5, by + bh - 0.5}, {cx - 2.5, cy - 0.5}, {cx, cy - 0.5},
             {cx - 1.5, by + 0.5},      {cx + 2.5, cy + 0.5}, {cx, cy + 0.5}};
  } else if (snapshot_.battery_external_connected) {
    glyph = {{cx - 2, cy + 1},     {cx - 2, cy + 3},     {cx - 1, cy + 3},     {cx - 1, cy + 1},
             {cx + 1, cy + 1},     {cx + 1, cy + 3},     {cx + 2, cy + 3},     {cx + 2, cy + 1},
             {cx + 2.5, cy + 1},   {cx + 2.5, cy - 0.5}, {cx + 0.6, cy - 1.5}, {cx + 0.6, cy - 3},
             {cx - 0.6, cy - 3},   {cx - 0.6, cy - 1.5}, {cx - 2.5, cy - 0.5}, {cx - 2.5, cy + 1}};
  }
  if (glyph.empty()) return;
  QPolygonF polygon;
  for (auto [gx, gy] : glyph) polygon << box.point(gx, gy);
  // The black line is centred on the glyph's edge and the white fill then covers its inner half,
  // leaving a rim of 0.6. The rim keeps the white glyph readable on both the filled and the empty
  // part of the body.
  strokeWith(p, Qt::black, 1.2, Qt::FlatCap, Qt::RoundJoin);
  p.drawPolygon(polygon);
  fillWith(p, Qt::white);
  p.drawPolygon(polygon);
}

}  // namespace ondara::ui
