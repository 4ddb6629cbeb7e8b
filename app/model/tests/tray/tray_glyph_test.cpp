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
  s.readings[I::Cpu] = {"37%", "CPU 37%", 0.37, Level::Normal, {10, 30, 37}};
  s.readings[I::Mem] = {"62%", "Memory 62%", 0.62, Level::Critical, {}};
  s.readings[I::Disk] = {"75G", "Disk 80.5 GB free", 0.4, Level::Normal, {}};
  s.readings[I::Net] = {"1.5MB/s", "Network 1.5 MB/s", std::nullopt, Level::Normal, {}};
  s.readings[I::Bat] = {"Full", "Battery 100%", 1.2, Level::Normal, {}};
  s.core_loads = {0.2, 0.95, std::numeric_limits<double>::quiet_NaN()};
  s.net_in = 1.5 * 1024 * 1024;
  s.net_out = 2048;
  return s;
}

// The configuration of the presets with the first item of `visible` drawn in `style`.
MenuBarConfig styled(I item, MenuBarStyle style) {
  MenuBarConfig c = MenuBarConfig::default_value();
  c.style[item] = style;
  return c;
}

TEST(TrayGlyph, ShowsTheStripsFirstItemInItsStyle) {
  using K = TrayGlyphKind;
  using S = MenuBarStyle;
  struct Case {
    const char* what;
    std::vector<I> visible;
    S style;  // of the first item
    bool current;
    TrayGlyph expected;
  };
  const std::vector<Case> cases{
      {"stale data: the dial at rest", {I::Cpu, I::Mem}, S::Label, false, {}},
      {"no item: the load dial", {}, S::Shape, true, {I::Load, K::Dial, S::Shape, 0.37, "", "", {}, Level::Warning, true}},
      {"the load item as a shape", {I::Load, I::Cpu}, S::Shape, true,
       {I::Load, K::Dial, S::Shape, 0.37, "", "", {}, Level::Warning, true}},
      {"the load item as a labelled number", {I::Load}, S::Label, true,
       {I::Load, K::Figure, S::Label, 0.37, "37", "", {}, Level::Warning, true}},
      // The value styles write the number: "37", not a ring.
      {"CPU as a symbol and value", {I::Cpu, I::Mem}, S::Symbol, true,
       {I::Cpu, K::Figure, S::Symbol, 0.37, "37", "", {}, Level::Normal, true}},
      {"CPU as a labelled number", {I::Cpu}, S::Label, true,
       {I::Cpu, K::Figure, S::Label, 0.37, "37", "", {}, Level::Normal, true}},
      {"CPU as text when a problem", {I::Cpu}, S::Alert, true,
       {I::Cpu, K::Figure, S::Alert, 0.37, "37", "", {}, Level::Normal, true}},
      {"CPU as a sparkline", {I::Cpu}, S::Spark, true,
       {I::Cpu, K::Spark, S::Spark, 0.37, "37", "", {10, 30, 37}, Level::Normal, true}},
      {"CPU as a shape: its cores", {I::Cpu}, S::Shape, true,
       {I::Cpu, K::Cores, S::Shape, 0.37, "", "", {0.2, 0.95, 0}, Level::Normal, true}},
      {"CPU as a bar", {I::Cpu}, S::Bar, true, {I::Cpu, K::Bar, S::Bar, 0.37, "", "", {}, Level::Normal, true}},
      {"memory as a ring", {I::Mem, I::Cpu}, S::Ring, true,
       {I::Mem, K::Ring, S::Ring, 0.62, "", "", {}, Level::Critical, true}},
      {"disk space as a labelled number", {I::Disk}, S::Label, true,
       {I::Disk, K::Figure, S::Label, 0.4, "75G", "", {}, Level::Normal, true}},
      {"the network as a shape: both rates", {I::Net}, S::Shape, true,
       {I::Net, K::Rates, S::Shape, 0, "1.5M", "2.0K", {}, Level::Normal, true}},
      {"a full battery as a shape", {I::Bat}, S::Shape, true,
       {I::Bat, K::Battery, S::Shape, 1, "Full", "", {}, Level::Normal, true}},
      // A style the item does not take draws in its fallback, as the strip does.
      {"a sparkline for disk space: its bar", {I::Disk}, S::Spark, true,
       {I::Disk, K::Bar, S::Bar, 0.4, "", "", {}, Level::Normal, true}},
      {"no reading: a dash", {I::Temp}, S::Symbol, true,
       {I::Temp, K::Figure, S::Symbol, 0, "\u2014", "", {}, Level::Normal, true}},
  };
  for (const auto& c : cases) {
    auto snapshot = current_snapshot();
    snapshot.current = c.current;
    const auto config = styled(c.visible.empty() ? I::Load : c.visible.front(), c.style);
    EXPECT_EQ(tray_glyph(c.visible, snapshot, config), c.expected) << c.what;
  }
  // A fraction that is not a number fills nothing.
  auto snapshot = current_snapshot();
  snapshot.readings[I::Cpu].fraction = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tray_glyph(std::vector<I>{I::Cpu}, snapshot, styled(I::Cpu, S::Ring)).fraction, 0);
}

TEST(TrayGlyph, FiguresAreShortEnoughForTheSlot) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"1.5MB/s", "1.5M"}, {"999B/s", "999B"}, {"1.5M/s", "1.5M"}, {"2048TB/s", "2048T"},
      {"62\u00b0", "62\u00b0"}, {"100%", "100"}, {"37%", "37"}, {"%", "%"}, {"Full", "Full"}, {"", "\u2014"},
      {"\u2014", "\u2014"}, {"1234567", "12345"}, {"1234\u00b0\u00b0", "1234\u00b0"},
  };
  for (const auto& [text, figure] : cases) EXPECT_EQ(tray_figure(text), figure) << text;

  using Lines = std::pair<std::string, std::string>;
  for (const auto& [figure, lines] : std::vector<std::pair<std::string, Lines>>{
           {"2.1M", {"2.1", "M"}}, {"999B", {"999", "B"}}, {"2048T", {"2048", "T"}},
           {"91°", {"91°", ""}}, {"100", {"100", ""}}, {"Full", {"Full", ""}},
           {"—", {"—", ""}}, {"", {"", ""}}}) {
    EXPECT_EQ(tray_figure_lines(figure), lines) << figure;
  }
}

// What each kind draws and where, in the slot's own pixels: the texts it writes (a value style
// writes the value's number large), its bars' fills and the history's line.
TEST(TrayGlyph, TheLayoutDrawsThePickedStyle) {
  const auto glyph_of = [](I item, MenuBarStyle style, Level level = Level::Normal) {
    auto snapshot = current_snapshot();
    snapshot.readings[item].level = level;
    return tray_glyph(std::vector<I>{item}, snapshot, styled(item, style));
  };
  const auto texts = [](const TrayGlyphLayout& l) {
    std::vector<std::string> out;
    for (const auto& t : l.texts) out.push_back(t.text);
    return out;
  };
  for (const int size : {16, 22, 44}) {
    const std::string at = " at " + std::to_string(size);
    const auto inside = [&](const TrayBox& b) {
      return b.x >= 0 && b.y >= 0 && b.right() <= size + 1e-9 && b.bottom() <= size + 1e-9;
    };

    // A labelled number: the label small over the number, large and in the value's colour.
    const auto label = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Label), size);
    ASSERT_EQ(texts(label), (std::vector<std::string>{"CPU", "37"})) << at;
    EXPECT_LT(label.texts[0].box.bottom(), label.texts[1].box.y) << at;
    EXPECT_GT(label.texts[1].box.height, label.texts[0].box.height) << at;
    EXPECT_TRUE(label.texts[1].value) << at;
    // Symbol and value: the symbol over the number.
    const auto symbol = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Symbol), size);
    EXPECT_EQ(texts(symbol), std::vector<std::string>{"37"}) << at;
    ASSERT_TRUE(symbol.symbol) << at;
    EXPECT_LT(symbol.symbol->bottom(), symbol.texts[0].box.y) << at;
    // Text when a problem: the number fills the slot; with a problem the dot takes a corner.
    const auto calm = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Alert), size);
    EXPECT_EQ(texts(calm), std::vector<std::string>{"37"}) << at;
    EXPECT_FALSE(calm.dot) << at;
    EXPECT_GE(calm.texts[0].box.height, size * 0.8) << at;
    const auto alarmed = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Alert, Level::Critical), size);
    ASSERT_TRUE(alarmed.dot) << at;
    EXPECT_LE(alarmed.texts[0].box.right(), alarmed.dot->x + alarmed.dot->width / 2) << at;
    // A figure with a unit: the number over its unit letter.
    EXPECT_EQ(texts(tray_glyph_layout(glyph_of(I::Disk, MenuBarStyle::Alert), size)),
              (std::vector<std::string>{"75", "G"})) << at;
    // The network's shape: the up rate over the down rate.
    EXPECT_EQ(texts(tray_glyph_layout(glyph_of(I::Net, MenuBarStyle::Shape), size)),
              (std::vector<std::string>{"2.0K", "1.5M"})) << at;

    // A bar fills its track from the bottom by the share; disk space fills across.
    const auto bar = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Bar), size);
    ASSERT_EQ(bar.tracks.size(), 1u) << at;
    ASSERT_EQ(bar.fills.size(), 1u) << at;
    const double full = bar.tracks[0].height - 2 * (bar.fills[0].x - bar.tracks[0].x);
    EXPECT_NEAR(bar.fills[0].height, 0.37 * full, 1e-9) << at;
    EXPECT_NEAR(bar.fills[0].bottom(), bar.tracks[0].bottom() - (bar.fills[0].x - bar.tracks[0].x), 1e-9) << at;
    const auto across = tray_glyph_layout(glyph_of(I::Disk, MenuBarStyle::Bar), size);
    ASSERT_EQ(across.fills.size(), 1u) << at;
    EXPECT_GT(across.tracks[0].width, across.tracks[0].height) << at;
    // The cores: one bar each here, the hot one in the critical colour, an idle one a sliver.
    const auto cores = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Shape), size);
    EXPECT_EQ(cores.fills.size(), 2u) << at;
    EXPECT_EQ(cores.hot.size(), 1u) << at;
    // The sparkline: a point per value, the latest, highest one at the top of its room.
    const auto spark = tray_glyph_layout(glyph_of(I::Cpu, MenuBarStyle::Spark), size);
    EXPECT_EQ(texts(spark), std::vector<std::string>{"37"}) << at;
    ASSERT_EQ(spark.line.size(), 3u) << at;
    EXPECT_LT(spark.line[2].second, spark.line[0].second) << at;
    EXPECT_GT(spark.line[0].second, spark.texts[0].box.bottom()) << at;
    // The GPU's ring is a pie.
    EXPECT_TRUE(tray_glyph_layout(glyph_of(I::Gpu, MenuBarStyle::Ring), size).pie) << at;

    for (const auto& layout : {label, symbol, calm, alarmed, bar, across, cores, spark}) {
      for (const auto& t : layout.texts) EXPECT_TRUE(inside(t.box)) << t.text << at;
      for (const auto& b : layout.tracks) EXPECT_TRUE(inside(b)) << at;
      for (const auto& b : layout.fills) EXPECT_TRUE(inside(b)) << at;
    }
  }
  // Many cores in a small slot: grouped, each group shown by its busiest core.
  TrayGlyph many{I::Cpu, TrayGlyphKind::Cores, MenuBarStyle::Shape, 0.5, "", "", std::vector<double>(32, 0.1),
                 Level::Normal, true};
  many.values[31] = 0.97;
  const auto grouped = tray_glyph_layout(many, 16);
  EXPECT_GE(grouped.fills.size() + grouped.hot.size(), 2u);
  EXPECT_LE(grouped.fills.size() + grouped.hot.size(), 6u);
  EXPECT_EQ(grouped.hot.size(), 1u);
}

TEST(TrayGlyph, TheToolTipIsTheStripInWords) {
  const auto s = current_snapshot();
  EXPECT_EQ(tray_strip_text(std::vector<I>{I::Cpu, I::Mem, I::Net}, s),
            "CPU 37% \u00b7 Memory 62% \u00b7 Network 1.5 MB/s");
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
  TrayGlyph normal{I::Cpu, TrayGlyphKind::Ring, MenuBarStyle::Ring, 0.4, "", "", {}, Level::Normal, true};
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
