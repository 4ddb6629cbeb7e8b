// The tray's square glyph: which item it shows and how, the short figure, the tool-tip's words,
// the geometry for each slot size and the colours on each panel tone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ondara/model/tray/tray_glyph.hpp"

namespace ondara::model {
namespace {

using I = MenuBarItem;

MenuBarSnapshot current_snapshot() {
  MenuBarSnapshot s;
  s.current = true;
  s.readings[I::Load] = {"37%", "CPU 37% busy", 0.37, Level::Warning, {}};
  s.readings[I::Cpu] = {"40%", "CPU 40%", 0.4, Level::Normal, {}};
  s.readings[I::Mem] = {"62%", "Memory 62%", 0.62, Level::Critical, {}};
  s.readings[I::Net] = {"1.5MB/s", "Network 1.5 MB/s", std::nullopt, Level::Normal, {}};
  s.readings[I::Bat] = {"Full", "Battery 100%", 1.2, Level::Normal, {}};
  return s;
}

TEST(TrayGlyph, ShowsTheStripsFirstItemAsADialARingOrAFigure) {
  struct Case {
    const char* what;
    std::vector<I> visible;
    bool current;
    TrayGlyph expected;
  };
  const std::vector<Case> cases{
      {"stale data: the dial at rest", {I::Cpu, I::Mem}, false, {I::Load, TrayGlyphKind::Dial, 0, "", Level::Normal, false}},
      {"no item: the load dial", {}, true, {I::Load, TrayGlyphKind::Dial, 0.37, "", Level::Warning, true}},
      {"the load item first", {I::Load, I::Cpu}, true, {I::Load, TrayGlyphKind::Dial, 0.37, "", Level::Warning, true}},
      {"a fraction: a ring", {I::Mem, I::Cpu}, true, {I::Mem, TrayGlyphKind::Ring, 0.62, "", Level::Critical, true}},
      {"a fraction above one, clamped", {I::Bat}, true, {I::Bat, TrayGlyphKind::Ring, 1, "", Level::Normal, true}},
      {"no fraction: the figure", {I::Net, I::Cpu}, true, {I::Net, TrayGlyphKind::Figure, 0, "1.5M", Level::Normal, true}},
      {"no reading: a dash", {I::Temp}, true, {I::Temp, TrayGlyphKind::Figure, 0, "\u2014", Level::Normal, true}},
  };
  for (const auto& c : cases) {
    auto snapshot = current_snapshot();
    snapshot.current = c.current;
    EXPECT_EQ(tray_glyph(c.visible, snapshot), c.expected) << c.what;
  }
  // A fraction that is not a number fills nothing.
  auto snapshot = current_snapshot();
  snapshot.readings[I::Cpu].fraction = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tray_glyph(std::vector<I>{I::Cpu}, snapshot).fraction, 0);
}

TEST(TrayGlyph, FiguresAreShortEnoughForTheSlot) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"1.5MB/s", "1.5M"}, {"999B/s", "999B"}, {"1.5M/s", "1.5M"}, {"2048TB/s", "2048T"},
      {"62\u00b0", "62\u00b0"}, {"100%", "100%"}, {"Full", "Full"}, {"", "\u2014"},
      {"\u2014", "\u2014"}, {"1234567", "12345"}, {"1234\u00b0\u00b0", "1234\u00b0"},
  };
  for (const auto& [text, figure] : cases) EXPECT_EQ(tray_figure(text), figure) << text;

  using Lines = std::pair<std::string, std::string>;
  for (const auto& [figure, lines] : std::vector<std::pair<std::string, Lines>>{
           {"2.1M", {"2.1", "M"}}, {"999B", {"999", "B"}}, {"2048T", {"2048", "T"}},
           {"91°", {"91°", ""}}, {"100%", {"100%", ""}}, {"Full", {"Full", ""}},
           {"—", {"—", ""}}, {"", {"", ""}}}) {
    EXPECT_EQ(tray_figure_lines(figure), lines) << figure;
  }
}

TEST(TrayGlyph, TheToolTipIsTheStripInWords) {
  const auto s = current_snapshot();
  EXPECT_EQ(tray_strip_text(std::vector<I>{I::Cpu, I::Mem, I::Net}, s),
            "CPU 40% \u00b7 Memory 62% \u00b7 Network 1.5 MB/s");
  EXPECT_EQ(tray_strip_text(std::vector<I>{}, s), "CPU 37% busy");
  EXPECT_EQ(tray_strip_text(std::vector<I>{I::Gpu}, s), "GPU \u2014");
}

TEST(TrayGlyph, TheGeometryFitsEverySlotSize) {
  double last_stroke = 0;
  for (const int size : {16, 20, 22, 24, 32, 44, 48, 64}) {
    const auto g = tray_glyph_geometry(size);
    const double outer = g.radius + g.stroke / 2 + g.halo;  // the value's stroke is the widest
    // The ring, its widest stroke and its halo inside the square, and not lost in it.
    EXPECT_GE(g.cx - outer, 0) << size;
    EXPECT_LE(g.cx + outer, size) << size;
    EXPECT_GE(g.cy - outer, 0) << size;
    EXPECT_LE(g.cy + outer, size) << size;
    EXPECT_GE(2 * outer, size * 0.85) << size;
    // The dial's arc (open below, down to 30 degrees under its centre) and its hub inside too,
    // and about as much room above as below.
    const double top = g.dial_cy - outer;
    const double bottom = std::max(g.dial_cy + g.radius / 2 + g.stroke / 2 + g.halo, g.dial_cy + g.hub / 2 + g.halo);
    EXPECT_GE(top, 0) << size;
    EXPECT_LE(bottom, size) << size;
    EXPECT_NEAR(top, size - bottom, size * 0.12) << size;
    // Strokes a panel's reader can see: two pixels at least, growing with the slot.
    EXPECT_GE(g.stroke, 2) << size;
    EXPECT_GE(g.track, 1.5) << size;
    EXPECT_GE(g.halo, 1) << size;
    EXPECT_GE(g.stroke, last_stroke) << size;
    EXPECT_LT(g.needle, g.radius) << size;
    last_stroke = g.stroke;
  }
}

TEST(TrayGlyph, DialAndRingAngles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [fraction, angle] : std::vector<std::pair<double, double>>{
           {0, 210}, {-1, 210}, {nan, 210}, {0.5, 90}, {1, -30}, {2, -30}}) {
    EXPECT_DOUBLE_EQ(dial_angle(fraction), angle) << fraction;
  }
  for (const auto& [fraction, sweep] : std::vector<std::pair<double, double>>{
           {0, 0}, {0.004, 0}, {nan, 0}, {0.5, -180}, {1, -360}, {3, -360}}) {
    EXPECT_DOUBLE_EQ(ring_sweep(fraction), sweep) << fraction;
  }
}

TEST(TrayGlyph, ColoursReadOnEveryPanel) {
  const Rgb white{255, 255, 255}, black{0, 0, 0};
  TrayGlyph normal{I::Cpu, TrayGlyphKind::Ring, 0.4, "", Level::Normal, true};
  TrayGlyph critical = normal;
  critical.level = Level::Critical;
  TrayGlyph stale;

  // The ink contrasts with a panel of known tone; on one of unknown tone a white glyph gets a
  // dark halo, so it reads on a light panel as on a dark one.
  struct Case {
    PanelTone tone;
    Rgb ink;
    bool halo;
  };
  for (const auto& c : std::vector<Case>{{PanelTone::dark, white, false},
                                         {PanelTone::light, black, false},
                                         {PanelTone::unknown, white, true}}) {
    const auto k = tray_glyph_colours(normal, MenuBarScheme::System, c.tone);
    EXPECT_EQ(k.ink, c.ink) << int(c.tone);
    EXPECT_EQ(k.value, c.ink) << int(c.tone);  // the system scheme has no colour while normal
    EXPECT_EQ(k.halo.has_value(), c.halo) << int(c.tone);
    if (c.halo) {
      EXPECT_EQ(*k.halo, black);
      EXPECT_GE(k.halo_opacity, 0.7);
    }
    EXPECT_DOUBLE_EQ(k.value_opacity, 1);
    EXPECT_GE(k.track_opacity, 0.5);  // the ring reads while its value is small
  }
  // In the level's colour, where the scheme has one.
  EXPECT_EQ(tray_glyph_colours(critical, MenuBarScheme::System, PanelTone::dark).value,
            *menu_bar::critical(MenuBarScheme::System));
  EXPECT_EQ(tray_glyph_colours(normal, MenuBarScheme::TrafficLight, PanelTone::light).value,
            (Rgb{52, 199, 89}));
  EXPECT_EQ(tray_glyph_colours(critical, MenuBarScheme::Monochrome, PanelTone::light).value, black);
  // Stale: the ink, dimmed.
  const auto s = tray_glyph_colours(stale, MenuBarScheme::TrafficLight, PanelTone::dark);
  EXPECT_EQ(s.value, white);
  EXPECT_LT(s.value_opacity, 1);
  EXPECT_LT(s.track_opacity, tray_glyph_colours(normal, MenuBarScheme::System, PanelTone::dark).track_opacity);
}

}  // namespace
}  // namespace ondara::model
