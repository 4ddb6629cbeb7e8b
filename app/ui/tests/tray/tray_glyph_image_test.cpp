// The tray's glyph as drawn: square at each slot size, and enough of it stands out from a dark and
// from a light panel when the panel's tone is not known, whatever the glyph shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "ondara/model/tray/tray_glyph.hpp"
#include "ondara/ui/tray/tray_glyph_image.hpp"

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

TEST(TrayGlyphImage, StandsOutOnDarkAndLightPanelsAtEverySize) {
  const std::vector<std::pair<const char*, TrayGlyph>> glyphs{
      {"stale dial", TrayGlyph{}},
      {"idle dial", {MenuBarItem::Load, TrayGlyphKind::Dial, 0.02, "", Level::Normal, true}},
      {"idle ring", {MenuBarItem::Cpu, TrayGlyphKind::Ring, 0.01, "", Level::Normal, true}},
      {"full ring", {MenuBarItem::Mem, TrayGlyphKind::Ring, 1, "", Level::Critical, true}},
      {"figure", {MenuBarItem::Net, TrayGlyphKind::Figure, 0, "2.1M", Level::Warning, true}},
      {"short figure", {MenuBarItem::Temp, TrayGlyphKind::Figure, 0, "9\u00b0", Level::Normal, true}},
  };
  for (const auto& [what, glyph] : glyphs) {
    const auto colours = model::tray_glyph_colours(glyph, model::MenuBarScheme::System, model::PanelTone::unknown);
    for (const int size : {16, 22, 24, 32, 48}) {
      const QImage image = trayGlyphImage(glyph, colours, size);
      ASSERT_EQ(image.size(), QSize(size, size)) << what;
      for (const QColor panel : {QColor(30, 30, 30), QColor(230, 230, 230)}) {
        const Standout s = on_panel(image, panel);
        const std::string where = std::string(what) + " at " + std::to_string(size) + " on " +
                                  panel.name().toStdString();
        // A streak or a speck does not read: an eighth of the slot at least, over half its width
        // and half its height. A figure's strokes are a font's, and a line of text is not as
        // tall as wide; the stale dial is dimmed on purpose: a twelfth and a third of the height.
        const bool slight = glyph.kind == TrayGlyphKind::Figure || !glyph.current;
        EXPECT_GE(s.far * (slight ? 12 : 8), size * size) << where << ": " << s.far;
        EXPECT_GE(s.columns * 2, size) << where;
        EXPECT_GE(s.rows * (slight ? 3 : 2), size) << where;
      }
    }
  }
}

}  // namespace
}  // namespace ondara::ui
