#pragma once
// The menu-bar strip as a picture: the visible items of a configuration, each drawn in its style
// from a snapshot, into a transparent 22-point-high image. Geometry is in points with the origin at
// the bottom left and y upwards, as the strip was designed; `YUp` turns it into Qt's y-down
// coordinates. One point is one logical pixel, font sizes included.

#include <optional>
#include <vector>

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>

#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"

class QPainter;
class QPainterPath;

namespace ondara::ui {

// Y-up geometry inside a box `height` points high: rectangles, points and arcs for a QPainter.
// Angles are degrees counter-clockwise from three o'clock in both systems, so they pass unchanged.
struct YUp {
  double height = 22;
  QRectF rect(double x, double y, double w, double h) const { return {x, height - y - h, w, h}; }
  QPointF point(double x, double y) const { return {x, height - y}; }
  // An arc around (cx, cy) from `from` degrees to `to` degrees (clockwise when `to` is smaller),
  // appended to `path` (moved to its start first when `move` is true).
  void arc(QPainterPath& path, double cx, double cy, double r, double from, double to,
           bool move = true) const;
  // Text whose line box has its bottom-left corner at (x, y).
  void text(QPainter& p, double x, double y, const QString& text) const;
};

namespace MenuBarDrawing {

inline constexpr double kHeight = 22;

const QFont& valueFont();    // 10.5, monospaced digits
const QFont& smallFont();    // 7.5, medium
const QFont& batteryFont();  // 8, monospaced digits
const QFont& pairFont();     // 9.5, monospaced digits

// The text's advance in the font, rounded up to a whole point.
double width(const QString& text, const QFont& font);
QString widestCompact();
QString widestNetworkRate();
double arrowWidth();
double netWidth();
double batteryWidth();

// The item's width in points in `style`, for `cores` core loads.
double width(model::MenuBarItem item, model::MenuBarStyle style, int cores);

// Draws the 18 × 18 condition gauge with its bottom-left corner at (x, y) of `box`, the needle at
// `fraction`, in `color` (black when none).
void gauge(QPainter& p, const YUp& box, double x, double y, double fraction,
           const std::optional<QColor>& color);
// The gauge alone as an image at `ratio` pixels per point.
QImage gaugeImage(double fraction, const std::optional<QColor>& color, double ratio);
// The two network lines (up above down) at x.
void netLines(QPainter& p, const YUp& box, double x, const QString& down, const QString& up,
              const QColor& ink);
// The item's symbol, drawn into the 13-point box whose bottom-left corner is (x, y), its lines
// `line_width` wide.
void symbol(QPainter& p, const YUp& box, model::MenuBarItem item, double x, double y,
            const QColor& color, double line_width = 1.1);
// The designed symbol's size at point size 10.
QSizeF symbolSize(model::MenuBarItem item);

}  // namespace MenuBarDrawing

// One picture of the strip: a copy of the snapshot, the configuration and the ink, rendered on
// demand, so each rendering draws the same state.
class MenuBarImage {
 public:
  MenuBarImage(model::MenuBarSnapshot snapshot, model::MenuBarConfig config, QColor ink);

  // In points: the elements' widths and 6 between two, rounded up; 22 high.
  double width() const { return width_; }
  double height() const { return MenuBarDrawing::kHeight; }
  // Where each element starts and how wide it is, left to right.
  struct Element {
    model::MenuBarItem item;
    model::MenuBarStyle style;
    double x = 0;
    double width = 0;
  };
  const std::vector<Element>& elements() const { return elements_; }

  // A transparent image of width × height points at `ratio` pixels per point (its device pixel
  // ratio set to match).
  QImage render(double ratio) const;
  // Draws into `p`, whose coordinates are points with the image's top-left at the origin.
  void paint(QPainter& p) const;

 private:
  void drawItem(QPainter& p, const Element& e) const;
  void drawBattery(QPainter& p, double x, const QColor& level) const;

  model::MenuBarSnapshot snapshot_;
  model::MenuBarConfig config_;
  QColor ink_;
  std::vector<Element> elements_;
  double width_ = 0;
};

namespace MenuBarRenderer {

inline constexpr double kSpacing = 6;

// The items to draw, in order: `always`, and `problem` while the item's reading is not normal;
// never the battery on a machine the daemon reports without one.
std::vector<model::MenuBarItem> visibleItems(const model::MenuBarConfig& config,
                                             const model::MenuBarSnapshot& snapshot);
// The configuration to show: unchanged while the data is current, else the gauge alone.
model::MenuBarConfig statusConfig(const model::MenuBarConfig& config,
                                  const model::MenuBarSnapshot& snapshot);
MenuBarImage image(const model::MenuBarSnapshot& snapshot, const model::MenuBarConfig& config,
                   const QColor& ink);

// Colours of the strip.
QColor color(const model::Rgb& rgb);
QColor tertiary(const QColor& ink);  // the ink at 30 %
QColor systemOrange();               // 224, 138, 30
// White on a dark palette, else black.
QColor inkFor(bool dark);

// The strip's ink on the desktop's panel (model::panel_ink): white on a dark one, black on a light
// one; on a panel of unknown tone white with a black halo at alpha 170, which reads on either.
struct PanelInk {
  QColor ink;
  std::optional<QColor> halo;
};
PanelInk panelInk(model::PanelTone tone);
// `strip` with `halo` around everything drawn on it, one point wide (the device pixel ratio kept).
QImage withHalo(const QImage& strip, const QColor& halo);

}  // namespace MenuBarRenderer

}  // namespace ondara::ui
