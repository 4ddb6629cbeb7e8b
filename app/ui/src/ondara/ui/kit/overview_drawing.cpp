/*
 * Supplies the level colours, the digit font and the vector symbols of the overview widgets. A
 * symbol name goes to the app's icon set first; a name missing there is drawn here in 24-unit
 * coordinates, after the painter has been moved and scaled to fit the target. The symbol widget
 * stores a name and a colour and paints through that same path, so it can show symbols from either
 * set.
 */
#include "ondara/ui/kit/overview_drawing.hpp"

#include <cmath>
#include <string>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui {

QColor level_colour(model::Level level, const QWidget& on) {
  switch (level) {
    case model::Level::Critical: return AppTheme::red.in(on);
    case model::Level::Warning: return AppTheme::orange.in(on);
    // Normal shares the final return with values outside the enum, so the function has a result
    // for both.
    case model::Level::Normal: break;
  }
  return AppTheme::green.in(on);
}

QColor with_opacity(QColor colour, double opacity) {
  // Scales the alpha the colour already has: 0.5 at opacity 0.4 becomes 0.2.
  colour.setAlphaF(float(colour.alphaF() * opacity));
  return colour;
}

QFont digits_font(int pixels, QFont::Weight weight) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

namespace {

// The overview's own symbols on the 24 x 24 grid, stroked 2 wide.
bool draw_own_symbol(QPainter& p, std::string_view name, const QColor& colour) {
  // The width is in grid units: in a 12-point symbol the scale is 0.5, so the line comes out 1
  // point wide.
  const QPen pen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (name == "exclamationmark.triangle" || name == "exclamationmark.triangle.fill") {
    const bool fill = name.ends_with(".fill");
    QPainterPath tri;
    tri.moveTo(12, 2.5);
    tri.lineTo(22.5, 21);
    tri.lineTo(1.5, 21);
    tri.closeSubpath();
    p.setPen(pen);
    p.setBrush(fill ? QBrush(colour) : QBrush(Qt::NoBrush));
    p.drawPath(tri);
    // On the filled triangle a mark in the same colour would vanish, so it is white there.
    const QColor mark = fill ? QColor(Qt::white) : colour;
    p.setPen(QPen(mark, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
    // No outline for the dot, or the 2.2 pen would enlarge it beyond its radius of 1.3.
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawEllipse(QPointF(12, 17.8), 1.3, 1.3);
    return true;
  }
  if (name == "exclamationmark.octagon.fill") {
    QPolygonF oct;
    for (int i = 0; i < 8; ++i) {
      // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right. The first
      // corner is at about (21.7, 16.0).
      const double a = (22.5 + 45 * i) * M_PI / 180;
      oct << QPointF(12 + 10.5 * std::cos(a), 12 + 10.5 * std::sin(a));
    }
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPolygon(oct);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 6.5), QPointF(12, 13.5));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 17), 1.3, 1.3);
    return true;
  }
  if (name == "arrow.up.right.circle") {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    // y grows downwards, so this line runs up and to the right, ending where the arrow head has
    // its corner.
    p.drawLine(QPointF(8, 16), QPointF(16, 8));
    p.drawPolyline(QPolygonF({{10, 8}, {16, 8}, {16, 14}}));
    return true;
  }
  if (name == "arrow.triangle.swap") {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{4, 8}, {19, 8}}));
    p.drawPolyline(QPolygonF({{15, 4}, {19, 8}, {15, 12}}));
    p.drawPolyline(QPolygonF({{20, 16}, {5, 16}}));
    p.drawPolyline(QPolygonF({{9, 12}, {5, 16}, {9, 20}}));
    return true;
  }
  if (name == "flame") {
    // The curves run clockwise from the tip, with a notch at (11, 11), and the last one ends on
    // the starting point, which closes the outline.
    QPainterPath f;
    f.moveTo(12, 2.5);
    f.cubicTo(14, 7, 19, 9.5, 19, 15);
    f.cubicTo(19, 19, 16, 22, 12, 22);
    f.cubicTo(8, 22, 5, 19, 5, 15);
    f.cubicTo(5, 11.5, 7.5, 10, 8.5, 7.5);
    f.cubicTo(9.5, 10, 10.5, 11, 11, 11);
    f.cubicTo(11.5, 8, 11, 5, 12, 2.5);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(f);
    return true;
  }
  return false;
}

}  // namespace

bool draw_overview_symbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour) {
  if (hasSymbol(name)) return drawSymbol(painter, rect, name, colour);
  const double side = std::min(rect.width(), rect.height());
  // The drawing changes pen, brush, hint and transform; restore() gives the caller's painter back
  // as it was.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres a square on the shorter side: a 40 x 20 rectangle at the origin gives side 20, moved
  // 10 to the right and scaled by 20 / 24.
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24, side / 24);
  const bool drawn = draw_own_symbol(painter, name, colour);
  painter.restore();
  return drawn;
}

OverviewSymbol::OverviewSymbol(std::string_view name, const QColor& colour, int points, QWidget* parent)
    : QWidget(parent), name_(name), colour_(colour) {
  setFixedSize(points, points);
  // Mouse events go to the widget beneath, as if the symbol were not there.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OverviewSymbol::setSymbol(std::string_view name, const QColor& colour) {
  // Skips the repaint when nothing changed.
  if (name_ == name && colour_ == colour) return;
  name_ = std::string(name);
  colour_ = colour;
  update();
}

void OverviewSymbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw_overview_symbol(p, QRectF(rect()), name_, colour_);
}

}  // namespace ondara::ui
