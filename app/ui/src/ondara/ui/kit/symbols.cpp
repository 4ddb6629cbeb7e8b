/*
 * Draws a fixed set of named symbols as vector shapes on a 24 x 24 grid. drawings() ties each name
 * to a drawing function; drawSymbol() finds it, maps the grid onto the target rectangle and runs
 * it with an Ink that holds the painter and the colour. Pixmaps, icons and SymbolView all go
 * through drawSymbol(), so a symbol looks the same in each of them. A drawing sets its pen or fill
 * through Ink before it draws, because both live in the painter and carry over from step to step.
 */
#include "ondara/ui/kit/symbols.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QToolButton>

namespace ondara::ui {
namespace {

// Drawing on the 24 x 24 grid: `pen` strokes, `fill` fills, both in the use's colour.
struct Ink {
  QPainter& p;
  QColor color;

  // Sets the brush as well as the pen, so an earlier fill() does not flood the next outline. The
  // width is in grid units and scales with the symbol: 1.8 on a 16-pixel square is 1.2 pixels.
  void pen(double width = 1.8) const {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
  }
  // Without a pen a filled shape keeps its exact size; a stroke would widen it by half the pen's
  // width.
  void fill() const {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
  }
  // Clears what lies under a shape (for badges over a base symbol).
  void erase(const QPainterPath& path, double margin) const {
    const auto mode = p.compositionMode();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // The stroke is centred on the outline, so twice the margin reaches one margin outwards: 1.1
    // asks for a pen of 2.2. The colour has no effect in Clear mode, which writes transparent
    // pixels.
    QPen pen(Qt::black, margin * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::black);
    p.drawPath(path);
    // Only the composition mode is put back. Pen and brush stay black, so a caller that goes on
    // drawing must call fill() or pen() again first.
    p.setCompositionMode(mode);
  }
};

// Degrees run anticlockwise from the right, as in Qt's arcs. The sine is subtracted because y
// grows downwards: 90 degrees gives the point straight above the centre.
QPointF polar(QPointF centre, double radius, double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  return {centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a)};
}

void gauge(const Ink& ink, double needleDegrees, bool fullCircle) {
  const QPointF c = fullCircle ? QPointF(12, 12) : QPointF(12, 15);
  ink.pen();
  if (fullCircle) {
    ink.p.drawEllipse(c, 9.5, 9.5);
  } else {
    // drawArc() counts in sixteenths of a degree. The arc starts 20 degrees below the right end
    // and sweeps 220 anticlockwise, ending 20 degrees below the left end.
    ink.p.drawArc(QRectF(c.x() - 10, c.y() - 10, 20, 20), -20 * 16, 220 * 16);
  }
  ink.fill();
  const double from = fullCircle ? 210 : 180;
  const double to = fullCircle ? -30 : 0;
  // Five dots share the scale evenly from left to right: 180, 135, 90, 45 and 0 degrees on the
  // open dial, 210, 150, 90, 30 and -30 on the full one. A needle at 120 on the open dial thus
  // stands a third of the way along, since (180 - 120) / 180 = 1/3.
  for (int i = 0; i <= 4; ++i) ink.p.drawEllipse(polar(c, 6.5, from + (to - from) * i / 4.0), 0.9, 0.9);
  ink.pen(1.8);
  ink.p.drawLine(c, polar(c, 6.2, needleDegrees));
  ink.fill();
  ink.p.drawEllipse(c, 1.8, 1.8);
}

void cpu(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 2, 2);
  ink.p.drawRoundedRect(QRectF(9, 9, 6, 6), 1, 1);
  // Each offset serves all four sides, which gives three pins a side.
  for (const double t : {9.0, 12.0, 15.0}) {
    ink.p.drawLine(QPointF(t, 2.5), QPointF(t, 5.5));
    ink.p.drawLine(QPointF(t, 18.5), QPointF(t, 21.5));
    ink.p.drawLine(QPointF(2.5, t), QPointF(5.5, t));
    ink.p.drawLine(QPointF(18.5, t), QPointF(21.5, t));
  }
}

void memorychip(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(2.5, 7, 19, 9), 1.5, 1.5);
  // Five legs, at 5.5, 8.75, 12, 15.25 and 18.5; the bound lies just above the last so that it is
  // included.
  for (double x = 5.5; x <= 18.6; x += 3.25) ink.p.drawLine(QPointF(x, 16), QPointF(x, 19.5));
  ink.fill();
  ink.p.drawRect(QRectF(6, 9.5, 3, 4));
  ink.p.drawRect(QRectF(10.5, 9.5, 3, 4));
  ink.p.drawRect(QRectF(15, 9.5, 3, 4));
}

void internaldrive(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(2.5, 7, 19, 10), 2.5, 2.5);
  ink.p.drawLine(QPointF(2.5, 12.5), QPointF(21.5, 12.5));
  ink.fill();
  ink.p.drawEllipse(QPointF(18, 14.8), 1.0, 1.0);
}

void arrowUpArrowDown(const Ink& ink) {
  ink.pen(1.8);
  ink.p.drawLine(QPointF(8, 20), QPointF(8, 4));
  ink.p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(8, 4), QPointF(12, 8)}));
  ink.p.drawLine(QPointF(16, 4), QPointF(16, 20));
  ink.p.drawPolyline(QPolygonF({QPointF(12, 16), QPointF(16, 20), QPointF(20, 16)}));
}

void globe(const Ink& ink, QPointF c = {12, 12}, double r = 9.5) {
  ink.pen(1.5);
  ink.p.drawEllipse(c, r, r);
  ink.p.drawEllipse(c, r * 0.45, r);
  ink.p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  const double y = r * 0.55;
  // Half the circle's chord at height y, so the parallels end on the outline: r = 10 gives y = 5.5
  // and a half chord of about 8.35.
  const double half = std::sqrt(r * r - y * y);
  ink.p.drawLine(QPointF(c.x() - half, c.y() - y), QPointF(c.x() + half, c.y() - y));
  ink.p.drawLine(QPointF(c.x() - half, c.y() + y), QPointF(c.x() + half, c.y() + y));
  ink.p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

void display(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 1.5, 1.5);
  ink.p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
  ink.p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
}

void thermometer(const Ink& ink) {
  ink.pen(1.6);
  QPainterPath tube;
  tube.moveTo(10, 14.2);
  tube.lineTo(10, 5);
  // Clockwise over the top, from the left wall at x = 10 to the right wall at x = 14. Path arcs
  // take whole degrees, not the sixteenths of drawArc().
  tube.arcTo(QRectF(10, 3, 4, 4), 180, -180);
  tube.lineTo(14, 14.2);
  tube.arcTo(QRectF(7.5, 13, 9, 9), 50, -280);  // round the bulb back to the left wall
  tube.closeSubpath();
  ink.p.drawPath(tube);
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 17.5), 2.6, 2.6);
  ink.p.drawRect(QRectF(11.1, 10, 1.8, 6));
  ink.pen(1.2);
  for (const double y : {6.0, 8.5, 11.0}) ink.p.drawLine(QPointF(16.5, y), QPointF(18.5, y));
}

void battery(const Ink& ink, double fraction, bool bolt) {
  ink.pen(1.5);
  ink.p.drawRoundedRect(QRectF(2, 7.5, 17.5, 9), 2.5, 2.5);
  ink.fill();
  ink.p.drawRoundedRect(QRectF(20.3, 10.2, 1.9, 3.6), 0.9, 0.9);
  // At full charge the bar runs from 3.8 to 17.7, which leaves 1.8 to the outline's path on both
  // sides; 0.25 makes it 3.475 wide. An empty battery gets no bar at all.
  if (fraction > 0) ink.p.drawRoundedRect(QRectF(3.8, 9.3, 13.9 * fraction, 5.4), 1.2, 1.2);
  if (bolt) {
    QPainterPath path;
    path.moveTo(12.2, 5.6);
    path.lineTo(7.6, 12.8);
    path.lineTo(10.8, 12.8);
    path.lineTo(9.8, 18.4);
    path.lineTo(14.4, 11.2);
    path.lineTo(11.2, 11.2);
    path.closeSubpath();
    // Clears a rim of 1.1 around the bolt, so that it stands apart from the bar, which has the
    // same colour.
    ink.erase(path, 1.1);
    ink.fill();
    ink.p.drawPath(path);
  }
}

void powerplug(const Ink& ink) {
  ink.fill();
  ink.p.drawRect(QRectF(8.3, 3, 1.8, 5));
  ink.p.drawRect(QRectF(13.9, 3, 1.8, 5));
  QPainterPath body;
  body.moveTo(6, 8);
  body.lineTo(18, 8);
  body.lineTo(18, 12);
  body.cubicTo(18, 15.5, 15.5, 17, 13.2, 17.2);
  body.lineTo(13.2, 21);
  body.lineTo(10.8, 21);
  body.lineTo(10.8, 17.2);
  body.cubicTo(8.5, 17, 6, 15.5, 6, 12);
  body.closeSubpath();
  ink.p.drawPath(body);
}

// A chevron whose tip is at `tip`, pointing along x (+1 right, -1 left).
void chevron(const Ink& ink, QPointF tip, double direction) {
  // The arms trail behind the tip, 3.2 back and 3.2 up or down. They use whatever pen is set, so
  // the caller calls pen() first.
  ink.p.drawPolyline(QPolygonF({tip + QPointF(-3.2 * direction, -3.2), tip, tip + QPointF(-3.2 * direction, 3.2)}));
}

void clockArrowCirclepath(const Ink& ink) {
  ink.pen(1.6);
  // A ring open at the upper left, its arrow at the top running anticlockwise.
  ink.p.drawArc(QRectF(3.5, 3.5, 17, 17), 90 * 16, -300 * 16);
  // The tip lies just left of the ring's top, where the arc begins, and points into the gap
  // between 90 and 150 degrees.
  chevron(ink, {11.2, 3.5}, -1);
  ink.p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
}

void chartPie(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(11, 13), 8.5, 8.5);
  ink.p.drawLine(QPointF(11, 13), QPointF(11, 4.5));
  ink.p.drawLine(QPointF(11, 13), polar({11, 13}, 8.5, -20));
  QPainterPath wedge;
  wedge.moveTo(14, 10);
  // The same slice as the two lines mark in the pie, from 90 down to -20 degrees, but around (14,
  // 10) instead of (11, 13). The extra shift when it is drawn pulls it further up and to the
  // right.
  wedge.arcTo(QRectF(14 - 8.5, 10 - 8.5, 17, 17), 90, -110);
  wedge.closeSubpath();
  ink.fill();
  ink.p.drawPath(wedge.translated(0.8, -0.8));
}

void xmarkCircle(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.pen(1.8);
  ink.p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
  ink.p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
}

// The process list's filter field, empty state and name-cell marks.
void magnifyingglass(const Ink& ink) {
  ink.pen(1.9);
  ink.p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
  ink.p.drawLine(QPointF(14.8, 14.8), QPointF(20.5, 20.5));
}

void xmarkCircleFill(const Ink& ink) {
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 12), 10, 10);
  // Two separate strokes, cut through the disc as a gap 2 wide; what shows in the cross is
  // whatever lies behind the symbol.
  QPainterPath cross;
  cross.moveTo(8.5, 8.5);
  cross.lineTo(15.5, 15.5);
  cross.moveTo(15.5, 8.5);
  cross.lineTo(8.5, 15.5);
  ink.erase(cross, 1.0);
}

void waveformPathEcg(const Ink& ink) {
  ink.pen(1.8);
  ink.p.drawPolyline(QPolygonF({QPointF(2, 12), QPointF(7, 12), QPointF(9, 7), QPointF(12, 19),
                                QPointF(15, 4), QPointF(17, 12), QPointF(22, 12)}));
}

void pauseCircleFill(const Ink& ink) {
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 12), 10, 10);
  QPainterPath bars;
  bars.addRect(QRectF(8.8, 7.5, 2, 9));
  bars.addRect(QRectF(13.2, 7.5, 2, 9));
  ink.erase(bars, 0.2);
}

void tortoiseFill(const Ink& ink) {
  ink.fill();
  QPainterPath shell;
  shell.moveTo(3, 15);
  shell.cubicTo(3, 6, 17, 6, 17, 15);
  shell.closeSubpath();
  ink.p.drawPath(shell);
  ink.p.drawEllipse(QPointF(19.5, 12.5), 2.5, 2.2);
  ink.p.drawRoundedRect(QRectF(4.5, 14, 3, 5), 1, 1);
  ink.p.drawRoundedRect(QRectF(12.5, 14, 3, 5), 1, 1);
}

void exclamationmarkTriangle(const Ink& ink) {
  ink.pen(1.7);
  ink.p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(21.5, 20), QPointF(2.5, 20)}));
  ink.pen(2);
  ink.p.drawLine(QPointF(12, 9), QPointF(12, 14));
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 17.2), 1.2, 1.2);
}

void seal(const Ink& ink) {
  ink.pen(1.6);
  QPolygonF star;
  // Points every 15 degrees, alternating between radius 10 and 8.2, make twelve shallow tips.
  for (int i = 0; i < 24; ++i) star << polar({12, 12}, i % 2 ? 8.2 : 10, i * 15.0);
  ink.p.drawPolygon(star);
}

void appleLogo(const Ink& ink) {
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 14.5), 7.5, 7);
  QPainterPath leaf;
  leaf.moveTo(12, 7);
  leaf.cubicTo(12, 4, 14, 2.5, 16, 2.5);
  leaf.cubicTo(16, 5, 14, 7, 12, 7);
  ink.p.drawPath(leaf);
}

void arrowClockwise(const Ink& ink) {
  ink.pen(1.8);
  // A ring open at the upper right, its arrow at the top running clockwise.
  ink.p.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 300 * 16);
  chevron(ink, {12.8, 4}, 1);
}

void gearshape(const Ink& ink) {
  QPainterPath gear;
  const QPointF c(12, 12);
  constexpr int teeth = 8;
  for (int i = 0; i < teeth * 4; ++i) {
    // Thirty-two points, four a tooth and 11.25 degrees apart. The half step of 5.625 puts the
    // first point beside the axis instead of on it.
    const double angle = i * 360.0 / (teeth * 4) + 360.0 / (teeth * 8);
    // Two points out, then two in: 5.625 and 16.875 degrees lie at radius 10, 28.125 and 39.375 at
    // 7.8, and the next tooth follows.
    const double r = (i % 4 == 0 || i % 4 == 1) ? 10.0 : 7.8;
    const QPointF pt = polar(c, r, angle);
    if (i == 0) gear.moveTo(pt); else gear.lineTo(pt);
  }
  gear.closeSubpath();
  gear.addEllipse(c, 3.3, 3.3);
  // The odd-even rule turns the inner circle into a hole, so the hub needs no erase().
  gear.setFillRule(Qt::OddEvenFill);
  ink.fill();
  ink.p.drawPath(gear);
}

// All points are fractions of the box, so one outline serves both the large shield and the small
// badge. The tip is at the middle of the bottom edge, and the shoulders lie 14 % down the sides.
QPainterPath shieldPath(QRectF box) {
  QPainterPath path;
  const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
  path.moveTo(x + w / 2, y);
  path.cubicTo(x + w * 0.7, y + h * 0.1, x + w * 0.85, y + h * 0.12, x + w, y + h * 0.14);
  path.cubicTo(x + w, y + h * 0.6, x + w * 0.8, y + h * 0.85, x + w / 2, y + h);
  path.cubicTo(x + w * 0.2, y + h * 0.85, x, y + h * 0.6, x, y + h * 0.14);
  path.cubicTo(x + w * 0.15, y + h * 0.12, x + w * 0.3, y + h * 0.1, x + w / 2, y);
  path.closeSubpath();
  return path;
}

// All measures grow with `scale` around `centre`. The shackle's half circle ends 2 above the
// centre; the legs go on from there to 0.5 above it and overlap the body, which starts at 0.8, so
// no gap opens between them.
void padlock(const Ink& ink, QPointF centre, double scale) {
  ink.pen(1.4 * scale);
  ink.p.drawArc(QRectF(centre.x() - 2.3 * scale, centre.y() - 5 * scale, 4.6 * scale, 6 * scale), 0, 180 * 16);
  ink.p.drawLine(QPointF(centre.x() - 2.3 * scale, centre.y() - 2 * scale),
                 QPointF(centre.x() - 2.3 * scale, centre.y() - 0.5 * scale));
  ink.p.drawLine(QPointF(centre.x() + 2.3 * scale, centre.y() - 2 * scale),
                 QPointF(centre.x() + 2.3 * scale, centre.y() - 0.5 * scale));
  ink.fill();
  ink.p.drawRoundedRect(QRectF(centre.x() - 3.6 * scale, centre.y() - 0.8 * scale, 7.2 * scale, 5.6 * scale),
                        1 * scale, 1 * scale);
}

void lockShield(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawPath(shieldPath(QRectF(4, 2.5, 16, 19)));
  padlock(ink, {12, 12.2}, 0.95);
}

void laptop(const Ink& ink, bool locked) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(4.5, 5, 15, 10.5), 1.5, 1.5);
  ink.p.drawLine(QPointF(2, 18.5), QPointF(22, 18.5));
  // At this scale the lock reaches from about 6.8 to 13.9 in y, inside the screen's 5 to 15.5.
  if (locked) padlock(ink, {12, 10.4}, 0.72);
}

void networkShieldBadge(const Ink& ink) {
  globe(ink, {10.5, 10.5}, 8.5);
  const QPainterPath shield = shieldPath(QRectF(13.5, 11.5, 9, 11));
  // Cuts the globe away under the shield and 1.4 around it, before the badge is drawn into the
  // clearing.
  ink.erase(shield, 1.4);
  ink.pen(1.3);
  ink.p.drawPath(shield);
  QPainterPath half;  // the shield's left half filled
  // The box is 9 wide, so a rectangle 4.5 wide ends at its middle; intersecting it with the shield
  // keeps the curved edge.
  half.addRect(QRectF(13.5, 11.5, 4.5, 11));
  ink.fill();
  ink.p.drawPath(shield.intersected(half));
}

QPainterPath bellPath() {
  QPainterPath bell;
  bell.moveTo(12, 3.5);
  bell.cubicTo(8, 3.5, 6.3, 6.5, 6.3, 10);
  bell.lineTo(6.3, 14);
  bell.lineTo(4, 17);
  bell.lineTo(20, 17);
  bell.lineTo(17.7, 14);
  bell.lineTo(17.7, 10);
  bell.cubicTo(17.7, 6.5, 16, 3.5, 12, 3.5);
  bell.closeSubpath();
  // The clapper's top is at 17.2, just below the rim at 17. Under the path's default odd-even rule
  // an overlap would come out hollow.
  bell.addEllipse(QPointF(12, 19.3), 2.1, 2.1);
  return bell;
}

void bell(const Ink& ink, bool slash, bool badge) {
  ink.fill();
  ink.p.drawPath(bellPath());
  if (badge) {
    QPainterPath dot;
    dot.addEllipse(QPointF(18.5, 5.5), 3.6, 3.6);
    ink.erase(dot, 1.2);
    ink.fill();
    ink.p.drawPath(dot);
  }
  // Comes after the badge, so that with both set the slash and its gap also run across whatever
  // they meet of the dot.
  if (slash) {
    QPainterPath line;
    line.moveTo(3.5, 3.5);
    line.lineTo(20.5, 20.5);
    ink.erase(line, 1.6);
    ink.pen(1.8);
    ink.p.drawPath(line);
  }
}

void arrowUpRightSquare(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 3, 3);
  ink.pen(1.8);
  ink.p.drawLine(QPointF(8.5, 15.5), QPointF(15.5, 8.5));
  ink.p.drawPolyline(QPolygonF({QPointF(10, 8.5), QPointF(15.5, 8.5), QPointF(15.5, 14)}));
}

void xmarkPlain(const Ink& ink) {
  ink.pen(1.8);
  ink.p.drawLine(QPointF(7, 7), QPointF(17, 17));
  ink.p.drawLine(QPointF(17, 7), QPointF(7, 17));
}

void arrowUpRightPlain(const Ink& ink) {
  ink.pen(1.8);
  ink.p.drawLine(QPointF(6.5, 17.5), QPointF(17, 7));
  ink.p.drawPolyline(QPolygonF({QPointF(9.5, 7), QPointF(17, 7), QPointF(17, 14.5)}));
}

// The Connections tab's empty state, notes, process menu and filter chips.
void networkSlash(const Ink& ink) {
  globe(ink);
  QPainterPath slash;
  slash.moveTo(4, 4);
  slash.lineTo(20, 20);
  // Clears a band 3.2 wide for a stroke of 1.8, which leaves 0.7 free on each side of the slash.
  ink.erase(slash, 1.6);
  ink.pen(1.8);
  ink.p.drawPath(slash);
}

void infoCircle(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.pen(2.0);
  ink.p.drawLine(QPointF(12, 11), QPointF(12, 17));
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 7.5), 1.2, 1.2);
}

void decreaseCircle(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.pen(1.8);
  ink.p.drawLine(QPointF(7, 9), QPointF(17, 9));
  ink.p.drawLine(QPointF(8.8, 12.5), QPointF(15.2, 12.5));
  ink.p.drawLine(QPointF(10.6, 16), QPointF(13.4, 16));
}

// The network diagnosis: its verdict and the states of the hops of a route.
void hourglass(const Ink& ink) {
  ink.pen(1.7);
  ink.p.drawLine(QPointF(6, 3), QPointF(18, 3));
  ink.p.drawLine(QPointF(6, 21), QPointF(18, 21));
  QPainterPath glass;
  glass.moveTo(7.5, 3);
  glass.cubicTo(7.5, 9, 11, 10, 11, 12);
  glass.cubicTo(11, 14, 7.5, 15, 7.5, 21);
  glass.moveTo(16.5, 3);
  glass.cubicTo(16.5, 9, 13, 10, 13, 12);
  glass.cubicTo(13, 14, 16.5, 15, 16.5, 21);
  ink.p.drawPath(glass);
  ink.fill();
  ink.p.drawPolygon(QPolygonF({QPointF(9, 19.5), QPointF(15, 19.5), QPointF(12, 16)}));
}

// The filled form cuts `mark` out of the disc and returns; the outlined form strokes it inside a
// ring. Either way the symbol needs one colour only.
void circleMark(const Ink& ink, bool filled, const QPainterPath& mark) {
  if (filled) {
    ink.fill();
    ink.p.drawEllipse(QPointF(12, 12), 10, 10);
    ink.erase(mark, 1.0);
    return;
  }
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.pen(1.9);
  ink.p.drawPath(mark);
}

QPainterPath checkPath() {
  QPainterPath path;
  path.moveTo(7.5, 12.5);
  path.lineTo(10.7, 15.7);
  path.lineTo(16.5, 8.8);
  return path;
}

QPainterPath minusPath() {
  QPainterPath path;
  path.moveTo(7.5, 12);
  path.lineTo(16.5, 12);
  return path;
}

void exclamationCircle(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.pen(2.0);
  ink.p.drawLine(QPointF(12, 7), QPointF(12, 13));
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 16.5), 1.2, 1.2);
}

void exclamationTriangleFill(const Ink& ink) {
  ink.fill();
  QPainterPath triangle;
  triangle.addPolygon(QPolygonF({QPointF(12, 2.5), QPointF(22.5, 20.8), QPointF(1.5, 20.8)}));
  triangle.closeSubpath();
  ink.p.drawPath(triangle);
  QPainterPath bar;
  bar.moveTo(12, 9);
  bar.lineTo(12, 13.5);
  ink.erase(bar, 1.0);
  QPainterPath dot;
  // The tiny radius of 0.3 and the margin of 1.1 add up to a hole of radius 1.4.
  dot.addEllipse(QPointF(12, 17.2), 0.3, 0.3);
  ink.erase(dot, 1.1);
}

// The AI button and its copy control.
void sparkles(const Ink& ink) {
  // A star of four tips at distance r. Each side is a curve whose control point is the centre,
  // which bends it inwards.
  auto star = [&](double cx, double cy, double r) {
    QPainterPath path;
    path.moveTo(cx, cy - r);
    path.quadTo(cx, cy, cx + r, cy);
    path.quadTo(cx, cy, cx, cy + r);
    path.quadTo(cx, cy, cx - r, cy);
    path.quadTo(cx, cy, cx, cy - r);
    ink.p.drawPath(path);
  };
  ink.fill();
  star(10, 13, 8);
  star(18.5, 5.5, 3.5);
  star(19, 18.5, 2.5);
}

void docOnDoc(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawRoundedRect(QRectF(8.5, 3.5, 11, 14), 2, 2);
  // The back sheet is an open line that starts on the front sheet's left edge and ends on its
  // bottom edge, so nothing has to be erased where the front one covers it.
  QPainterPath back;
  back.moveTo(8.5, 6.5);
  back.lineTo(6.5, 6.5);
  back.quadTo(4.5, 6.5, 4.5, 8.5);
  back.lineTo(4.5, 18.5);
  back.quadTo(4.5, 20.5, 6.5, 20.5);
  back.lineTo(13.5, 20.5);
  back.quadTo(15.5, 20.5, 15.5, 18.5);
  back.lineTo(15.5, 17.5);
  ink.p.drawPath(back);
}

void checkmarkPlain(const Ink& ink) {
  ink.pen(2.0);
  ink.p.drawPolyline(QPolygonF({QPointF(5.5, 12.5), QPointF(10, 17), QPointF(18.5, 7)}));
}

// The History tab's recording bar.
void recordCircle(const Ink& ink, bool filled) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.fill();
  if (filled) {
    ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    QPainterPath dot;
    dot.addEllipse(QPointF(12, 12), 4.2, 4.2);
    // Clears a hole of radius 4.2 and then fills a dot of 3.6, leaving a ring of about 0.6 between
    // dot and disc. fill() has to come again because erase() leaves a black brush.
    ink.erase(dot, 0.0);
    ink.fill();
    ink.p.drawEllipse(QPointF(12, 12), 3.6, 3.6);
  } else {
    ink.p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
  }
}

void questionmarkCircle(const Ink& ink) {
  ink.pen(1.6);
  ink.p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  ink.pen(1.9);
  QPainterPath hook;
  hook.moveTo(9.2, 9.4);
  hook.cubicTo(9.2, 5.8, 14.8, 5.8, 14.8, 9.2);
  hook.cubicTo(14.8, 11.4, 12, 11.6, 12, 14);
  ink.p.drawPath(hook);
  ink.fill();
  ink.p.drawEllipse(QPointF(12, 17.3), 1.2, 1.2);
}

using Drawing = std::function<void(const Ink&)>;

// Built on first use and not changed afterwards, so pointers to its entries and the names, which
// view string literals, stay valid until the program ends. A new symbol needs an entry here to be
// found. Functions with further parameters are wrapped in lambdas that fix them.
const std::vector<std::pair<std::string_view, Drawing>>& drawings() {
  static const std::vector<std::pair<std::string_view, Drawing>> table{
      // The menu-bar items.
      {"gauge.with.dots.needle.33percent", [](const Ink& i) { gauge(i, 120, false); }},
      {"cpu", cpu},
      {"memorychip", memorychip},
      {"internaldrive", internaldrive},
      {"arrow.up.arrow.down", arrowUpArrowDown},
      {"network", [](const Ink& i) { globe(i); }},
      {"display", display},
      {"thermometer.medium", thermometer},
      {"battery.100percent", [](const Ink& i) { battery(i, 1.0, false); }},
      // Tabs, sidebar and window.
      {"gauge.with.dots.needle.bottom.50percent", [](const Ink& i) { gauge(i, 90, true); }},
      {"clock.arrow.circlepath", clockArrowCirclepath},
      {"chart.pie", chartPie},
      {"xmark.circle", xmarkCircle},
      {"magnifyingglass", magnifyingglass},
      {"xmark.circle.fill", xmarkCircleFill},
      {"waveform.path.ecg", waveformPathEcg},
      {"pause.circle.fill", pauseCircleFill},
      {"tortoise.fill", tortoiseFill},
      {"exclamationmark.triangle", exclamationmarkTriangle},
      {"seal", seal},
      {"apple.logo", appleLogo},
      {"arrow.clockwise", arrowClockwise},
      {"gearshape", gearshape},
      {"lock.shield", lockShield},
      {"laptopcomputer", [](const Ink& i) { laptop(i, false); }},
      {"lock.laptopcomputer", [](const Ink& i) { laptop(i, true); }},
      {"network.badge.shield.half.filled", networkShieldBadge},
      {"battery.0", [](const Ink& i) { battery(i, 0.0, false); }},
      {"battery.25", [](const Ink& i) { battery(i, 0.25, false); }},
      {"battery.50", [](const Ink& i) { battery(i, 0.5, false); }},
      {"battery.75", [](const Ink& i) { battery(i, 0.75, false); }},
      {"battery.100", [](const Ink& i) { battery(i, 1.0, false); }},
      {"battery.100.bolt", [](const Ink& i) { battery(i, 1.0, true); }},
      {"powerplug.fill", powerplug},
      {"bell.fill", [](const Ink& i) { bell(i, false, false); }},
      {"bell.slash", [](const Ink& i) { bell(i, true, false); }},
      {"bell.badge.slash", [](const Ink& i) { bell(i, true, true); }},
      {"arrow.up.right.square", arrowUpRightSquare},
      // The process panels.
      {"xmark", xmarkPlain},
      {"arrow.up.right", arrowUpRightPlain},
      {"network.slash", networkSlash},
      {"info.circle", infoCircle},
      {"line.3.horizontal.decrease.circle", decreaseCircle},
      {"hourglass", hourglass},
      {"checkmark.circle", [](const Ink& i) { circleMark(i, false, checkPath()); }},
      {"checkmark.circle.fill", [](const Ink& i) { circleMark(i, true, checkPath()); }},
      {"minus.circle", [](const Ink& i) { circleMark(i, false, minusPath()); }},
      {"exclamationmark.circle", exclamationCircle},
      {"exclamationmark.triangle.fill", exclamationTriangleFill},
      {"sparkles", sparkles},
      {"doc.on.doc", docOnDoc},
      {"checkmark", checkmarkPlain},
      {"record.circle", [](const Ink& i) { recordCircle(i, false); }},
      {"record.circle.fill", [](const Ink& i) { recordCircle(i, true); }},
      {"questionmark.circle", questionmarkCircle},
  };
  return table;
}

// Compares names in table order and returns the first match, or null for an unknown name.
const Drawing* find(std::string_view name) {
  for (const auto& [known, drawing] : drawings()) {
    if (known == name) return &drawing;
  }
  return nullptr;
}

// Keeps only the name and the colour and draws anew for each request, so an icon is sharp at any
// size instead of being scaled from a stored picture.
class SymbolEngine final : public QIconEngine {
 public:
  SymbolEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor c = color_;
    // Scales the colour's own opacity, so a colour that is already half transparent drops to
    // 0.225.
    if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.45f);
    drawSymbol(*painter, rect, name_.toStdString(), c);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // With the ratio set, the painter works in logical units: a size of 16 x 16 at scale 2 makes
    // 32 x 32 pixels, still painted as 0 to 16. The transparent fill is needed because a new
    // pixmap's content is undefined.
    QPixmap pm(size * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }
  QString iconName() override { return name_; }

 private:
  QString name_;
  QColor color_;
};

}  // namespace

// Collected once, in the order of the table.
const std::vector<std::string_view>& symbolNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, drawing] : drawings()) out.push_back(name);
    return out;
  }();
  return names;
}

bool hasSymbol(std::string_view name) { return find(name) != nullptr; }

// The result tells whether the name is known, not whether anything was drawn: a known name with an
// empty rectangle draws nothing and still returns true.
bool drawSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
  const Drawing* drawing = find(name);
  if (drawing == nullptr || rect.isEmpty()) return drawing != nullptr;
  const double side = std::min(rect.width(), rect.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The symbol keeps its proportions in a centred square: a rectangle of 32 x 16 at the origin
  // gives a side of 16, moved 8 to the right. Moving comes before scaling, so the offset stays in
  // the caller's units.
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  (*drawing)(Ink{painter, color});
  // Undoes the move, the scale, the render hint and the pens and brushes of the drawing, so the
  // caller's painter is as before.
  painter.restore();
  return true;
}

QPixmap symbolPixmap(std::string_view name, QSize size, const QColor& color, qreal ratio) {
  // An unknown name or an empty size gives a null pixmap.
  if (!hasSymbol(name) || size.isEmpty()) return {};
  QPixmap pm(size * ratio);
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  QPainter painter(&pm);
  drawSymbol(painter, QRectF(QPointF(0, 0), QSizeF(size)), name, color);
  return pm;
}

QIcon symbolIcon(std::string_view name, const QColor& color) {
  if (!hasSymbol(name)) return {};
  // QIcon takes ownership of the engine. The length is passed along because a string_view need not
  // end in a null character.
  return QIcon(new SymbolEngine(QString::fromUtf8(name.data(), qsizetype(name.size())), color));
}

// Copies the name, so the caller's text need not outlive the view. Together with sizeHint() the
// fixed policy holds the view at `points` on each side in a layout.
SymbolView::SymbolView(std::string_view name, const QColor& color, int points, QWidget* parent)
    : QWidget(parent), name_(QString::fromUtf8(name.data(), qsizetype(name.size()))), color_(color),
      points_(points) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size does not depend on the symbol, so a repaint is enough. An unknown name leaves the view
// blank, since drawSymbol() then draws nothing.
void SymbolView::setSymbol(std::string_view name) {
  name_ = QString::fromUtf8(name.data(), qsizetype(name.size()));
  update();
}

void SymbolView::setColor(const QColor& color) {
  color_ = color;
  update();
}

QSize SymbolView::sizeHint() const { return {points_, points_}; }

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawSymbol(painter, rect(), name_.toStdString(), color_);
}

// The parent owns the button. An unknown name still gives a working button, only without an icon.
// Without a tool-tip text the accessible name is shown, so the picture is always explained by the
// text passed in.
QToolButton* makeSymbolButton(std::string_view name, const QColor& color, const QString& accessibleName,
                              QWidget* parent, const QString& toolTip) {
  auto* button = new QToolButton(parent);
  button->setIcon(symbolIcon(name, color));
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAccessibleName(accessibleName);
  button->setToolTip(toolTip.isEmpty() ? accessibleName : toolTip);
  return button;
}

}  // namespace ondara::ui
