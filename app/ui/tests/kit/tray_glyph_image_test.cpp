// The tray's glyph as drawn: square at each slot size, and enough of it stands out from a dark and
// from a light panel when the panel's tone is not known, whatever the glyph shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "ondara/model/tray/tray_glyph.hpp"
#include "ondara/ui/kit/tray_glyph_image.hpp"

namespace ondara::ui {
namespace {

using model::Level;
using model::MenuBarItem;
using model::TrayGlyph;
using model::TrayGlyphKind;

// The glyph laid on a panel of `panel`: how many pixels differ from it by 80 or more in some
// channel, and over how many rows and columns.
struct Standout {
  int far = 0, rows = 0, columns = 0;
};
Standout on_panel(const QImage& glyph, QColor panel) {
  QImage shown(glyph.size(), QImage::Format_RGB32);
  shown.fill(panel);
  QPainter(&shown).drawImage(0, 0, glyph);
  Standout s;
  std::vector<bool> rows(std::size_t(shown.height())), columns(std::size_t(shown.width()));
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      const int d = std::max({std::abs(c.red() - panel.red()), std::abs(c.green() - panel.green()),
                              std::abs(c.blue() - panel.blue())});
      if (d < 80) continue;
      ++s.far;
      rows[std::size_t(y)] = columns[std::size_t(x)] = true;
    }
  }
  s.rows = int(std::count(rows.begin(), rows.end(), true));
  s.columns = int(std::count(columns.begin(), columns.end(), true));
  return s;
}

// Each item in each style it takes, from one live snapshot; and the stale dial.
std::vector<std::pair<std::string, TrayGlyph>> every_glyph() {
  model::MenuBarSnapshot s;
  s.current = true;
  s.readings[MenuBarItem::Load] = {"37%", "CPU 37% busy", 0.37, Level::Warning, {20, 30, 37}};
  s.readings[MenuBarItem::Cpu] = {"37%", "CPU 37%", 0.37, Level::Normal, {20, 30, 37}};
  s.readings[MenuBarItem::Mem] = {"62%", "Memory 62%", 0.62, Level::Critical, {50, 60, 62}};
  s.readings[MenuBarItem::Disk] = {"75G", "Disk 80.5 GB free", 0.4, Level::Normal, {}};
  s.readings[MenuBarItem::Io] = {"2.1M/s", "Disk 2.1 MB/s", std::nullopt, Level::Normal, {1e6, 3e6, 2.1e6}};
  s.readings[MenuBarItem::Net] = {"1.5MB/s", "Network 1.5 MB/s", std::nullopt, Level::Normal, {1e6, 2e6}};
  s.readings[MenuBarItem::Gpu] = {"35%", "GPU 35%", 0.35, Level::Normal, {30, 35}};
  s.readings[MenuBarItem::Temp] = {"91\u00b0", "CPU 91 \u00b0C", std::nullopt, Level::Warning, {80, 91}};
  s.readings[MenuBarItem::Bat] = {"85%", "Battery 85%", 0.85, Level::Normal, {}};
  s.core_loads = {0.95, 0.62, 0.48, 0.40, 0.55, 0.31, 0.38, 0.21};
  s.net_in = 1.5e6;
  s.net_out = 2.4e5;
  std::vector<std::pair<std::string, TrayGlyph>> out{{"stale dial", TrayGlyph{}}};
  for (const auto item : model::menu_bar::kItems) {
    for (const auto style : model::menu_bar::styles(item)) {
      model::MenuBarConfig config;
      config.order = {item};
      config.style = {{item, style}};
      config.show = {{item, model::MenuBarVisibility::Always}};
      const std::string what = std::string(model::menu_bar::raw(item)) + " " + std::string(model::menu_bar::raw(style));
      out.emplace_back(what, trayGlyphOf(config, s));
    }
  }
  return out;
}

TEST(TrayGlyphImage, StandsOutOnDarkAndLightPanelsAtEverySize) {
  auto glyphs = every_glyph();
  glyphs.emplace_back("idle dial", TrayGlyph{MenuBarItem::Load, TrayGlyphKind::Dial, model::MenuBarStyle::Shape, 0.02,
                                             "", "", {}, Level::Normal, true});
  glyphs.emplace_back("idle ring", TrayGlyph{MenuBarItem::Cpu, TrayGlyphKind::Ring, model::MenuBarStyle::Ring, 0.01,
                                             "", "", {}, Level::Normal, true});
  glyphs.emplace_back("short figure", TrayGlyph{MenuBarItem::Temp, TrayGlyphKind::Figure, model::MenuBarStyle::Alert,
                                                0, "9\u00b0", "", {}, Level::Normal, true});
  for (const auto& [what, glyph] : glyphs) {
    const auto colours = model::tray_glyph_colours(glyph, model::MenuBarScheme::System, model::PanelTone::unknown);
    for (const int size : {16, 22, 24, 32, 48}) {
      const QImage image = trayGlyphImage(glyph, colours, size);
      ASSERT_EQ(image.size(), QSize(size, size)) << what;
      for (const QColor panel : {QColor(30, 30, 30), QColor(230, 230, 230)}) {
        const Standout s = on_panel(image, panel);
        const std::string where = what + " at " + std::to_string(size) + " on " + panel.name().toStdString();
        // A streak or a speck does not read: an eighth of the slot at least, over half its width
        // and half its height. Texts and thin bars are not as solid as a ring; the stale dial is
        // dimmed on purpose: a twelfth and a third of the height.
        const bool slight = glyph.kind != TrayGlyphKind::Ring && glyph.kind != TrayGlyphKind::Dial;
        const bool dim = !glyph.current;
        EXPECT_GE(s.far * (slight || dim ? 12 : 8), size * size) << where << ": " << s.far;
        EXPECT_GE(s.columns * (slight ? 3 : 2), size) << where;
        EXPECT_GE(s.rows * (slight || dim ? 3 : 2), size) << where;
      }
    }
  }
}

// Each style draws a different picture of the same reading, and the value styles write its number:
// the labelled number is not the ring the slot used to show for every style.
TEST(TrayGlyphImage, EachStyleDrawsItsOwnPicture) {
  const auto glyphs = every_glyph();
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
      if (glyphs[i].second.item != glyphs[j].second.item) continue;
      const auto colours = model::tray_glyph_colours(glyphs[i].second, model::MenuBarScheme::System,
                                                     model::PanelTone::dark);
      EXPECT_NE(trayGlyphImage(glyphs[i].second, colours, 22), trayGlyphImage(glyphs[j].second, colours, 22))
          << glyphs[i].first << " and " << glyphs[j].first;
    }
  }
}

}  // namespace
}  // namespace ondara::ui
