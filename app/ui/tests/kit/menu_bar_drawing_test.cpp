// The menu-bar strip's geometry and a few of its pixels at scales 1 and 2.
#include <gtest/gtest.h>

#include <cmath>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "ondara/ui/kit/menu_bar_drawing.hpp"

namespace ondara::ui {
namespace {

using model::Level;
using model::MenuBarConfig;
using model::MenuBarItem;
using model::MenuBarReading;
using model::MenuBarSnapshot;
using model::MenuBarStyle;
using model::MenuBarVisibility;
namespace mb = model::menu_bar;

// Builds small configurations and snapshots, has MenuBarRenderer lay them out, and checks the
// result as widths and positions in points, then as pixels once render(scale) has drawn it.
// showing() and current() make the input, at() picks a pixel by its y-up point, and near() and
// tinted() judge its colour. The last tests lay rendered strips on panel colours to see whether
// the ink and halo from panelInk() stand out.
const QColor kInk(Qt::black);

// A configuration showing exactly `items`, each in its style.
MenuBarConfig showing(std::vector<std::pair<MenuBarItem, MenuBarStyle>> items,
                      model::MenuBarScheme scheme = model::MenuBarScheme::System) {
  // Order, style and visibility are held apart, so each item goes into all three. Always keeps an
  // item in the strip even when the snapshot has no reading for it.
  MenuBarConfig c;
  for (auto [item, style] : items) {
    c.order.push_back(item);
    c.style[item] = style;
    c.show[item] = MenuBarVisibility::Always;
  }
  c.scheme = scheme;
  return c.normalized();
}

MenuBarSnapshot current() {
  MenuBarSnapshot s;
  // A default snapshot counts as stale, and statusConfig() then swaps the configuration for the
  // lone Load gauge, so tests of other items must start here.
  s.current = true;
  return s;
}

// The pixel at logical point (x, y) measured y-up in the 22-point strip, at `scale`.
QColor at(const QImage& image, double x, double y_up, double scale, double height = 22) {
  // Flips, then scales: y 1 at scale 2 is (22 − 1) × 2 = row 42 of 44. A y of 0 would land one row
  // past the bottom, so callers stay above it. The 18-point gauge images pass their own height.
  return image.pixelColor(int(std::floor(x * scale)), int(std::floor((height - y_up) * scale)));
}

bool near(const QColor& c, int r, int g, int b, int tolerance = 40) {
  // The tolerance is for the three channel differences added up: 40 allows 20 + 10 + 10 but not 20
  // on each channel. The alpha floor makes a faint pixel of the right hue fail.
  return std::abs(c.red() - r) + std::abs(c.green() - g) + std::abs(c.blue() - b) <= tolerance &&
         c.alpha() > 200;
}

// The colour of a partly covered pixel: its hue, whatever its coverage.
bool tinted(const QColor& c, int r, int g, int b) {
  // pixelColor() gives the colour without its alpha multiplied in, so a half-covered pixel keeps
  // its hue and loses only alpha; hence the lower floor.
  return std::abs(c.red() - r) + std::abs(c.green() - g) + std::abs(c.blue() - b) <= 40 &&
         c.alpha() > 60;
}

class AtScale : public ::testing::TestWithParam<double> {};

TEST(YUp, TurnsRectanglesAndPointsOver) {
  const YUp box{22};
  EXPECT_EQ(box.rect(1, 2, 3, 4), QRectF(1, 16, 3, 4));
  EXPECT_EQ(box.point(5, 0), QPointF(5, 22));
  QPainterPath path;
  box.arc(path, 10, 10, 5, 90, 0);  // from the top, clockwise to three o'clock
  // The start at 90° is (10, 15) y-up and the end at 0° is (15, 10); turned over they lie at y 7
  // and y 12.
  EXPECT_NEAR(path.elementAt(0).x, 10, 1e-9);
  EXPECT_NEAR(path.elementAt(0).y, 22 - 15, 1e-9);
  EXPECT_NEAR(path.currentPosition().x(), 15, 1e-9);
  EXPECT_NEAR(path.currentPosition().y(), 22 - 10, 1e-9);
}

TEST(MenuBarDrawing, WidthsOfTheStyles) {
  EXPECT_EQ(MenuBarDrawing::width(MenuBarItem::Load, MenuBarStyle::Shape, 0), 18);
  // The last argument is the number of core bars, each 2.5 wide with 1 between and 2.5 at either
  // side: 8 cores give 5 + 20 + 7 = 32. With no cores the width is that of one bar, 5 + 2.5 = 7.5.
  EXPECT_EQ(MenuBarDrawing::width(MenuBarItem::Cpu, MenuBarStyle::Shape, 0), 7.5);
  EXPECT_EQ(MenuBarDrawing::width(MenuBarItem::Cpu, MenuBarStyle::Shape, 8), 32);
  EXPECT_EQ(MenuBarDrawing::width(MenuBarItem::Disk, MenuBarStyle::Bar, 8), 26);
  EXPECT_EQ(MenuBarDrawing::width(MenuBarItem::Mem, MenuBarStyle::Bar, 8), 10);
  EXPECT_EQ(MenuBarDrawing::width(MenuBarItem::Gpu, MenuBarStyle::Ring, 8), 16);
  EXPECT_GE(MenuBarDrawing::width(MenuBarItem::Io, MenuBarStyle::Spark, 8), 40);
  EXPECT_GE(MenuBarDrawing::batteryWidth(), 24);
  // Measured widths are whole points.
  for (auto item : mb::kItems) {
    for (auto style : mb::styles(item)) {
      const double w = MenuBarDrawing::width(item, style, 3);
      // Doubling first lets half points pass: three core bars measure 5 + 7.5 + 2 = 14.5, which
      // doubles to 29, a whole number of pixels at scale 2.
      EXPECT_EQ(w * 2, std::round(w * 2)) << mb::raw(item) << " " << mb::raw(style);
      EXPECT_GT(w, 0);
    }
  }
}

TEST(MenuBarRenderer, VisibleItemsAndTheStaleConfiguration) {
  auto c = showing({{MenuBarItem::Cpu, MenuBarStyle::Shape}});
  // Mem was not given to showing(); its visibility alone lets it in, and the strip takes it once
  // its reading is at warning level.
  c.show[MenuBarItem::Mem] = MenuBarVisibility::Problem;
  auto s = current();
  EXPECT_EQ(MenuBarRenderer::visibleItems(c, s), (std::vector<MenuBarItem>{MenuBarItem::Cpu}));
  s.readings[MenuBarItem::Mem] = MenuBarReading{"91%", "Memory 91%", 0.91, Level::Warning, {}};
  EXPECT_EQ(MenuBarRenderer::visibleItems(c, s),
            (std::vector<MenuBarItem>{MenuBarItem::Cpu, MenuBarItem::Mem}));
  EXPECT_EQ(MenuBarRenderer::statusConfig(c, s), c);
  s.current = false;
  const auto stale = MenuBarRenderer::statusConfig(c, s);
  EXPECT_EQ(stale.order, (std::vector<MenuBarItem>{MenuBarItem::Load}));
  EXPECT_EQ(stale.style_of(MenuBarItem::Load), MenuBarStyle::Shape);
  EXPECT_EQ(stale.visibility_of(MenuBarItem::Cpu), MenuBarVisibility::Off);
}

TEST_P(AtScale, ThreeItemsAre72PointsWide) {
  const double scale = GetParam();
  const auto image = MenuBarRenderer::image(
      current(), showing({{MenuBarItem::Load, MenuBarStyle::Shape}, {MenuBarItem::Disk, MenuBarStyle::Bar},
                          {MenuBarItem::Gpu, MenuBarStyle::Ring}}),
      kInk);
  // The gauge, bar and ring have 6 points between neighbours: 18 + 6 + 26 + 6 + 16 = 72. The bar
  // thus starts at 24 and the ring at 56.
  EXPECT_EQ(image.width(), 72);
  ASSERT_EQ(image.elements().size(), 3u);
  EXPECT_EQ(image.elements()[1].x, 24);
  EXPECT_EQ(image.elements()[2].x, 56);
  const QImage px = image.render(scale);
  EXPECT_EQ(px.size(), QSize(int(72 * scale), int(22 * scale)));
  EXPECT_EQ(px.devicePixelRatio(), scale);
  EXPECT_EQ(at(px, 21, 1, scale).alpha(), 0);  // transparent between items
}

TEST_P(AtScale, NothingVisibleLeavesTheGauge) {
  const double scale = GetParam();
  auto c = MenuBarConfig::default_value();
  // Without readings no item has a problem to report, so nothing qualifies and the 18-point gauge
  // stands in; turning every item Off ends the same way.
  for (auto item : mb::kItems) c.show[item] = MenuBarVisibility::Problem;
  const auto image = MenuBarRenderer::image(current(), c, kInk);
  EXPECT_EQ(image.width(), 18);
  EXPECT_EQ(image.render(scale).size(), QSize(int(18 * scale), int(22 * scale)));
  for (auto item : mb::kItems) c.show[item] = MenuBarVisibility::Off;
  EXPECT_EQ(MenuBarRenderer::image(current(), c, kInk).width(), 18);
}

TEST_P(AtScale, CoreBarsWithACriticalCore) {
  const double scale = GetParam();
  auto s = current();
  s.core_loads = {0.95, 0.05, 0.5, 0.9, 0, 0.2, 0.3, 0.4};
  s.readings[MenuBarItem::Cpu] = MenuBarReading{"41%", "CPU 41%", 0.41, Level::Normal, {}};
  const auto image = MenuBarRenderer::image(
      s, showing({{MenuBarItem::Cpu, MenuBarStyle::Shape}}, model::MenuBarScheme::TrafficLight), kInk);
  EXPECT_EQ(image.width(), 32);
  const QImage px = image.render(scale);
  // Bar i spans x 2.5 + 3.5 i to + 2.5, from y 4.5 up.
  EXPECT_TRUE(near(at(px, 3.75, 6, scale), 229, 72, 61));        // 0.95: critical
  EXPECT_TRUE(near(at(px, 3.75 + 3 * 3.5, 6, scale), 229, 72, 61));  // 0.9: critical
  EXPECT_TRUE(near(at(px, 3.75 + 2 * 3.5, 6, scale), 52, 199, 89));  // 0.5: the level colour
  // 0.05 draws one point: filled at 5, empty at 6.
  EXPECT_TRUE(tinted(at(px, 3.75 + 3.5, 5, scale), 52, 199, 89));
  // The bar spans y 4.5 to 5.5. At scale 1 the row for y 5 covers 4 to 5 and is half filled, hence
  // tinted() above. Reading at y 6 would hit the row from 5 to 6, also half filled, so the empty
  // check uses 6.2.
  EXPECT_EQ(at(px, 3.75 + 3.5, 6.2, scale).alpha(), 0);
}

TEST_P(AtScale, GaugeNeedle) {
  const double scale = GetParam();
  // Straight up from the hub at 0.5; not there at 0 (pointing to 210°) nor at 2 (clamped to −30°).
  const auto up = MenuBarDrawing::gaugeImage(0.5, QColor(Qt::black), scale);
  EXPECT_EQ(up.size(), QSize(int(18 * scale), int(18 * scale)));
  // The needle turns from 210° through 90° to −30°, 240° in all. The hub is at (9, 7.5), so this
  // point is 4.5 above it, within the needle's reach of about 5.4.
  EXPECT_GT(at(up, 9, 12, scale, 18).alpha(), 200);
  const auto rest = MenuBarDrawing::gaugeImage(0, QColor(Qt::black), scale);
  EXPECT_EQ(at(rest, 9, 12, scale, 18).alpha(), 0);
  // At 210° the needle ends near (9 − 4.7, 7.5 − 2.7).
  EXPECT_GT(at(rest, 5, 5.2, scale, 18).alpha(), 150);
  const auto full = MenuBarDrawing::gaugeImage(2, QColor(Qt::black), scale);
  // Mirrors the point used at rest: 5 is 4 left of the hub, 13 is 4 right of it. Unclamped, 2
  // would turn the needle by 480° to −270°, straight up again, which the next check rules out.
  EXPECT_GT(at(full, 13, 5.2, scale, 18).alpha(), 150);
  EXPECT_EQ(at(full, 9, 12, scale, 18).alpha(), 0);
}

TEST_P(AtScale, StaleGaugeIsTertiaryAtRest) {
  const double scale = GetParam();
  MenuBarSnapshot stale;
  stale.readings[MenuBarItem::Load] = MenuBarReading{"90%", "CPU 90% busy", 0.9, Level::Normal, {}};
  const auto px = MenuBarRenderer::image(stale, MenuBarConfig::default_value().gauge_only(), kInk)
                      .render(scale);
  // The top of the arc, (9, 7.5 + 7.2) in the gauge.
  const QColor arc = at(px, 9, 2 + 7.5 + 7.2, scale);
  // 0.3 × 255 is 76.5, with 12 either way. The 18-point gauge sits 2 up in the 22-point strip,
  // hence the 2 in both heights.
  EXPECT_NEAR(arc.alpha(), 0.3 * 255, 12);
  EXPECT_EQ(at(px, 9, 2 + 12, scale).alpha(), 0);  // the needle is not up
}

TEST_P(AtScale, RingFullAndNearlyEmpty) {
  const double scale = GetParam();
  const auto ring = [&](double fraction) {
    auto s = current();
    s.readings[MenuBarItem::Mem] = MenuBarReading{"", "", fraction, Level::Normal, {}};
    return MenuBarRenderer::image(
               s, showing({{MenuBarItem::Mem, MenuBarStyle::Ring}}, model::MenuBarScheme::TrafficLight),
               kInk)
        .render(scale);
  };
  // The ring's three o'clock point, (x + 14, 11), and its nine o'clock one.
  const auto full = ring(1);
  EXPECT_TRUE(near(at(full, 14, 11, scale), 52, 199, 89, 60));
  EXPECT_TRUE(near(at(full, 2, 11, scale), 52, 199, 89, 60));
  // 0.004 of a turn is under 1.5°, too little to see. The point (8, 17) is twelve o'clock, 6 above
  // the centre, and even there the track's faint alpha has to remain.
  const auto track = ring(0.004);
  EXPECT_LT(at(track, 14, 11, scale).alpha(), 120);  // only the 30 % track
  EXPECT_GT(at(track, 14, 11, scale).alpha(), 30);
  EXPECT_LT(at(track, 8, 17, scale).alpha(), 120);
}

TEST_P(AtScale, BatteryGlyphsAndTheNetworkDot) {
  const double scale = GetParam();
  const auto battery = [&](bool charging, bool external) {
    auto s = current();
    // A charge of 0 leaves the body unfilled, so a pixel at its middle comes from the glyph alone.
    s.battery_percent = 0;
    s.battery_charging = charging;
    s.battery_external_connected = external;
    return MenuBarRenderer::image(s, showing({{MenuBarItem::Bat, MenuBarStyle::Shape}}), kInk)
        .render(scale);
  };
  // The 22-point battery is centred in its item, so half the slack comes before it. The glyph is
  // white there although the ink is black.
  const double cx = (MenuBarDrawing::batteryWidth() - 22) / 2 + 9.5;
  const double cy = 3.5 + 4;
  EXPECT_TRUE(near(at(battery(true, true), cx, cy, scale), 255, 255, 255, 90));   // bolt
  EXPECT_TRUE(near(at(battery(false, true), cx, cy, scale), 255, 255, 255, 90));  // plug
  EXPECT_EQ(at(battery(false, false), cx, cy, scale).alpha(), 0);                  // empty body
  // Bolt and plug differ: the plug's prongs leave a gap at the top middle.
  EXPECT_NE(battery(true, true), battery(false, true));

  auto s = current();
  s.net_warning = true;
  const auto net = MenuBarRenderer::image(s, showing({{MenuBarItem::Net, MenuBarStyle::Shape}}), kInk);
  const auto px = net.render(scale);
  EXPECT_TRUE(near(at(px, net.width() - 2.5, 18.5, scale), 224, 138, 30, 60));
  s.net_warning = false;
  const auto calm = MenuBarRenderer::image(s, showing({{MenuBarItem::Net, MenuBarStyle::Shape}}), kInk);
  EXPECT_EQ(at(calm.render(scale), calm.width() - 2.5, 18.5, scale).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, AtScale, ::testing::Values(1.0, 2.0));

TEST(MenuBarRenderer, NoBatteryLeavesTheBatteryItemOut) {
  auto c = showing({{MenuBarItem::Cpu, MenuBarStyle::Label}, {MenuBarItem::Bat, MenuBarStyle::Shape}});
  auto s = current();
  EXPECT_EQ(MenuBarRenderer::visibleItems(c, s), (std::vector<MenuBarItem>{MenuBarItem::Cpu, MenuBarItem::Bat}));
  s.no_battery = true;
  EXPECT_EQ(MenuBarRenderer::visibleItems(c, s), (std::vector<MenuBarItem>{MenuBarItem::Cpu}));
  // The battery alone and none: the gauge, as for any strip with nothing to show.
  const auto alone = MenuBarRenderer::image(s, showing({{MenuBarItem::Bat, MenuBarStyle::Shape}}), kInk);
  ASSERT_EQ(alone.elements().size(), 1u);
  EXPECT_EQ(alone.elements()[0].item, MenuBarItem::Load);
}

// Pixels of `strip` laid on a panel of colour `panel` that stand out from it: a luminance at
// least half the scale away.
int standing_out(const QImage& strip, const QColor& panel) {
  QImage on(strip.size(), QImage::Format_ARGB32_Premultiplied);
  on.fill(panel);
  {
    // QPainter shrinks an image by its device pixel ratio, so a scale-2 strip would cover a
    // quarter of `on`. With the ratio at 1 the pixels match one to one.
    QImage flat = strip;
    flat.setDevicePixelRatio(1);
    QPainter p(&on);
    p.drawImage(QPoint(0, 0), flat);
  }
  const auto luma = [](const QColor& c) { return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue(); };
  int n = 0;
  for (int y = 0; y < on.height(); ++y) {
    for (int x = 0; x < on.width(); ++x) {
      // The weights add up to 1, so the luminance runs from 0 to 255. On the dark panel, at about
      // 28, a pixel needs at least 156; on the light one, at about 240, at most 112.
      if (std::abs(luma(on.pixelColor(x, y)) - luma(panel)) >= 128) ++n;
    }
  }
  return n;
}

// Every preset reads on a light and on a dark panel with the ink its tone gets, and with the
// halo on either when the tone is unknown; the ink of one tone on the other panel does not.
TEST(PanelInk, EveryPresetReadsOnLightAndDarkPanels) {
  const QColor light_panel(240, 240, 242);
  const QColor dark_panel(28, 28, 30);  // GNOME's top bar
  auto snap = current();
  snap.core_loads = {0.2, 0.5, 0.1, 0.05};
  snap.net_in = 2.5e6;
  snap.net_out = 1.2e5;
  snap.battery_percent = 64;
  snap.readings[MenuBarItem::Cpu] = MenuBarReading{"21%", "CPU 21%", 0.21, Level::Normal, {0.1, 0.3, 0.2}};
  snap.readings[MenuBarItem::Mem] = MenuBarReading{"48%", "Memory 48%", 0.48, Level::Normal, {0.4, 0.5}};
  snap.readings[MenuBarItem::Bat] = MenuBarReading{"64%", "Battery 64%", 0.64, Level::Normal, {}};
  const auto render = [&](const model::MenuBarConfig& config, const MenuBarRenderer::PanelInk& ink) {
    QImage px = MenuBarRenderer::image(snap, config, ink.ink).render(2);
    return ink.halo ? MenuBarRenderer::withHalo(px, *ink.halo) : px;
  };
  const auto dark = MenuBarRenderer::panelInk(model::PanelTone::dark);
  const auto light = MenuBarRenderer::panelInk(model::PanelTone::light);
  const auto unknown = MenuBarRenderer::panelInk(model::PanelTone::unknown);
  EXPECT_FALSE(dark.halo);
  EXPECT_FALSE(light.halo);
  ASSERT_TRUE(unknown.halo);
  for (const auto& preset : MenuBarConfig::presets()) {
    const std::string name(preset.name);
    // Kept for the last check, which is relative because presets draw different amounts: if 300
    // pixels stand out here, the wrong ink must leave fewer than 150.
    const int on_dark = standing_out(render(preset.config, dark), dark_panel);
    const int on_light = standing_out(render(preset.config, light), light_panel);
    EXPECT_GT(on_dark, 60) << name;
    EXPECT_GT(on_light, 60) << name;
    EXPECT_GT(standing_out(render(preset.config, unknown), dark_panel), 60) << name;
    EXPECT_GT(standing_out(render(preset.config, unknown), light_panel), 60) << name;
    // The fault this guards against: the light palette's black ink on a dark panel.
    EXPECT_LT(standing_out(render(preset.config, light), dark_panel), on_dark / 2) << name;
  }
}

TEST(PanelInk, TheHaloSurroundsWhatIsDrawnAndKeepsTheRatio) {
  QImage strip(20, 20, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  // One pixel makes the reach visible: the halo covers the pixels 2 away, the corner (12, 12)
  // included, and the one 3 away stays clear.
  strip.setPixelColor(10, 10, Qt::white);
  strip.setDevicePixelRatio(2);
  const QImage out = MenuBarRenderer::withHalo(strip, QColor(0, 0, 0, 170));
  EXPECT_EQ(out.devicePixelRatio(), 2);
  EXPECT_EQ(out.size(), strip.size());
  EXPECT_EQ(out.pixelColor(10, 10), QColor(Qt::white));
  for (const QPoint p : {QPoint(8, 10), QPoint(12, 12), QPoint(10, 9)}) {
    EXPECT_EQ(out.pixelColor(p).red(), 0) << p.x() << "," << p.y();
    EXPECT_NEAR(out.pixelColor(p).alpha(), 170, 2) << p.x() << "," << p.y();
  }
  EXPECT_EQ(out.pixelColor(13, 10).alpha(), 0);
}

}  // namespace
}  // namespace ondara::ui
