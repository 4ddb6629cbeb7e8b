/*
 * Paints the menu-bar strip and the tray glyphs straight into images and saves them as PNG files,
 * all from one made-up machine. The fixture functions produce the inputs, which pass through a
 * MenuBarHistory to give a snapshot; write_menubar_shots hands that snapshot, or altered copies of
 * it, to the drawing helpers and saves what they return. make_tray_popup puts the same fixture
 * into a widget and leaves the saving to its caller. Drawing text needs a Qt application object,
 * so one must exist before either is called.
 */
#include "menubar_shots.hpp"

#include <cmath>
#include <cstdio>

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "ondara/model/tray/menu_bar_snapshot.hpp"
#include "ondara/model/tray/tray_glyph.hpp"
#include "ondara/ui/kit/menu_bar_drawing.hpp"
#include "ondara/ui/kit/tray_glyph_image.hpp"
#include "ondara/ui/tray/tray_popup.hpp"

namespace ondara::shot {
namespace {

using model::MenuBarConfig;
using model::MenuBarItem;
namespace mb = model::menu_bar;

// Decimal gigabytes, used for the disk; the memory sizes below are binary shifts instead.
constexpr double kGB = 1'000'000'000.0;

// The step moves only the two network rates and the GPU share, and everything else stays fixed.
// Step 4, for example, gives 2,160,000 bytes in, 280,000 out and a GPU share of 0.39.
model::SystemState fixture_system(double step) {
  model::SystemState s;
  s.total_ram = 16ULL << 30;
  s.available_ram = 5ULL << 30;
  s.memory_pressure_level = 2;
  s.disk_free = std::uint64_t(15 * kGB);
  s.disk_total = std::uint64_t(100 * kGB);
  s.net_in_per_sec = 1'800'000 + step * 90'000;
  s.net_out_per_sec = 240'000 + step * 10'000;
  s.cpu_temp_celsius = 91;
  s.gpu_utilization = 0.35 + step * 0.01;
  s.load_avg = {6.4, 5.2, 4.8};
  s.logical_cores = 8;
  // The eight per-core loads add up to the 3.9 busy cores given before them. Keep the two in step
  // when changing one.
  s.cpu = model::MachineLoad{1, 8, 3.9, {0.95, 0.62, 0.48, 0.40, 0.55, 0.31, 0.38, 0.21}};
  return s;
}

// The parts add up to the same 3.9 cores as in fixture_system: the six applications make 3.31, the
// other ones 0.31 and the cores without a row 0.28.
model::CpuBreakdown fixture_breakdown() {
  model::CpuBreakdown b;
  b.cores = 8;
  b.busy_cores = 3.9;
  b.apps = {{"cc1plus", 1.42, 6}, {"firefox-esr", 0.81, 9}, {"ondacd", 0.06, 1},
            {"Xorg", 0.33, 1},    {"code", 0.57, 12},      {"pipewire", 0.12, 2}};
  b.other_cores = 0.31;
  b.other_apps = 14;
  b.no_row_cores = 0.28;
  return b;
}

// A few samples, so that sparklines have a history.
model::MenuBarSnapshot fixture_snapshot() {
  model::MenuBarHistory history;
  model::MenuBarSnapshot snap;
  // The remainders 5, 7 and 4 give each series its own period, so the sparklines differ in shape.
  // Only the last sample is returned: i = 11 has 44 percent busy, step 4 and an I/O rate of 47e6.
  for (int i = 0; i < 12; ++i) {
    model::MenuBarInputs in;
    in.current = true;
    in.worst = model::Level::Critical;
    in.busy_pct = 40 + 4 * (i % 5);
    in.system = fixture_system(i % 7);
    in.breakdown = fixture_breakdown();
    in.io_rate = 20e6 + 9e6 * (i % 4);
    in.network = model::NetworkHealth{"broken", std::string("no route"), std::nullopt};
    snap = history.sample(in);
  }
  return snap;
}

// A rendered strip of `width` points on a panel-like background, so that both inks can be seen.
QImage on_bar(const QImage& rendered, double width, double scale, bool dark) {
  // The padding is in points and is added on both sides before scaling: a strip 100 wide at scale
  // 2 gives an image 224 pixels wide.
  const int pad = 6;
  QImage out(int((width + 2 * pad) * scale), int((ui::MenuBarDrawing::kHeight + 2 * 2) * scale),
             QImage::Format_ARGB32_Premultiplied);
  // Set before the painter is made, so that it works in points and the offset of (pad, 2) needs no
  // scaling.
  out.setDevicePixelRatio(scale);
  out.fill(dark ? QColor(40, 40, 44) : QColor(236, 236, 238));
  QPainter p(&out);
  p.drawImage(QPointF(pad, 2), rendered);
  return out;
}

QImage on_bar(const ui::MenuBarImage& strip, double scale, bool dark) {
  return on_bar(strip.render(scale), strip.width(), scale, dark);
}

// The strip in the ink for a panel of `tone` (haloed where the tone is not known), shown on a light
// or dark background.
QImage on_panel(const model::MenuBarSnapshot& snap, const MenuBarConfig& config, model::PanelTone tone,
                double scale, bool dark) {
  const auto ink = ui::MenuBarRenderer::panelInk(tone);
  const auto strip = ui::MenuBarRenderer::image(snap, config, ink.ink);
  QImage px = strip.render(scale);
  // The halo is optional in the ink that panelInk returns; without one the strip is used as
  // rendered.
  if (ink.halo) px = ui::MenuBarRenderer::withHalo(px, *ink.halo);
  return on_bar(px, strip.width(), scale, dark);
}

// The file format follows from the name's suffix. A failure is printed and returned rather than
// ending the run, so the caller can go on with the other pictures.
bool save(const QImage& image, const QString& dir, const QString& name) {
  const QString path = QDir(dir).filePath(name);
  if (!image.save(path)) {
    std::fprintf(stderr, "ondara-shot: cannot write %s\n", path.toUtf8().constData());
    return false;
  }
  std::printf("%s: %dx%d pixels\n", path.toUtf8().constData(), image.width(), image.height());
  return true;
}

// Passes the length along, as a string view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Every allowed style of every item: one row per item, one column per style.
QImage style_sheet(const model::MenuBarSnapshot& snap, double scale) {
  const double label_w = 110, col_w = 140, row_h = 30;
  const double width = label_w + col_w * double(mb::kStyles.size());
  // One row more than there are items, for the style titles at the top; item i is therefore drawn
  // in row i + 1.
  const double height = row_h * double(mb::kItems.size() + 1);
  QImage out(int(width * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(scale);
  out.fill(QColor(236, 236, 238));
  QPainter p(&out);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(10);
  p.setFont(f);
  p.setPen(Qt::black);
  for (std::size_t s = 0; s < mb::kStyles.size(); ++s) {
    p.drawText(QRectF(label_w + col_w * double(s), 0, col_w, row_h), Qt::AlignCenter,
               q(mb::title(mb::kStyles[s])));
  }
  for (std::size_t i = 0; i < mb::kItems.size(); ++i) {
    const auto item = mb::kItems[i];
    const double y = row_h * double(i + 1);
    p.setPen(Qt::black);
    p.drawText(QRectF(4, y, label_w, row_h), Qt::AlignVCenter | Qt::AlignLeft, q(mb::title(item)));
    for (std::size_t s = 0; s < mb::kStyles.size(); ++s) {
      const auto style = mb::kStyles[s];
      // A style that the item does not allow leaves its cell blank, so the columns stay aligned.
      if (!mb::allows(item, style)) continue;
      // Each cell is a strip of its own, made from a configuration that holds just this item in
      // this style and marks it Always visible.
      MenuBarConfig c;
      c.order = {item};
      c.style = {{item, style}};
      c.show = {{item, model::MenuBarVisibility::Always}};
      const auto strip = ui::MenuBarRenderer::image(snap, c.normalized(), Qt::black);
      p.drawImage(QPointF(label_w + col_w * double(s) + 4, y + 4), strip.render(scale));
    }
  }
  return out;
}

// The tray's square glyph: one row per item (and one for stale data), one column per style, each
// at the usual slot and twice that on a dark panel, then at the usual slot on a light panel and on
// a light panel of unknown tone (the halo).
QImage glyph_sheet(const model::MenuBarSnapshot& snap, double scale) {
  // The row height is the largest glyph, 44, plus padding above and below: 56 points.
  const int label_w = 60, pad = 6, header_h = 18, row_h = 44 + 2 * pad;
  // Runs in parallel with the panels below: entry k of both lists describes the same drawing, so
  // they must keep the same length and order.
  const std::vector<int> sizes{22, 44, 22, 22};
  struct Panel {
    QColor colour;
    model::PanelTone tone;
  };
  const std::vector<Panel> panels{{QColor(30, 30, 30), model::PanelTone::dark},
                                  {QColor(30, 30, 30), model::PanelTone::dark},
                                  {QColor(230, 230, 230), model::PanelTone::light},
                                  {QColor(230, 230, 230), model::PanelTone::unknown}};
  // Adds up one padding on the left and one after each glyph: 6 + 28 + 50 + 28 + 28 = 140 points
  // for a cell.
  int cell_w = pad;
  for (const int size : sizes) cell_w += size + pad;
  const int rows = int(mb::kItems.size()) + 1;
  QImage out(int((label_w + cell_w * int(mb::kStyles.size())) * scale), int((header_h + row_h * rows) * scale),
             QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(scale);
  out.fill(Qt::white);
  QPainter p(&out);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(10);
  p.setFont(f);
  for (std::size_t c = 0; c < mb::kStyles.size(); ++c) {
    p.drawText(QRectF(label_w + double(c) * cell_w, 0, cell_w, header_h), Qt::AlignCenter,
               q(mb::title(mb::kStyles[c])));
  }
  for (int r = 0; r < rows; ++r) {
    const bool stale = r == rows - 1;
    // The last row has no item of its own and borrows Cpu, which also keeps the index into kItems
    // within bounds.
    const MenuBarItem item = stale ? MenuBarItem::Cpu : mb::kItems[std::size_t(r)];
    const double y = header_h + r * row_h;
    p.setPen(Qt::black);
    p.drawText(QRectF(2, y, label_w, row_h), Qt::AlignVCenter,
               stale ? QStringLiteral("stale") : q(mb::raw(item)));
    for (std::size_t c = 0; c < mb::kStyles.size(); ++c) {
      const auto style = mb::kStyles[c];
      // The stale row is drawn in the first style column only.
      if (!mb::allows(item, style) || (stale && c > 0)) continue;
      MenuBarConfig config;
      config.order = {item};
      config.style = {{item, style}};
      config.show = {{item, model::MenuBarVisibility::Always}};
      // A copy for each cell, so that marking the last row as not current leaves the shared
      // snapshot untouched.
      auto s = snap;
      s.current = !stale;
      const auto glyph = ui::trayGlyphOf(config, s);
      double x = label_w + double(c) * cell_w;
      p.fillRect(QRectF(x, y, cell_w - 2, row_h - 2), QColor(200, 200, 200));
      x += pad;
      for (std::size_t k = 0; k < sizes.size(); ++k) {
        const int size = sizes[k];
        // The panel patch is 2 points larger than the glyph on each side, and both are centred in
        // the row: a glyph of 22 starts (56 - 22) / 2 = 17 points down.
        p.fillRect(QRectF(x - 2, y + (row_h - size) / 2.0 - 2, size + 4, size + 4), panels[k].colour);
        const auto colours = model::tray_glyph_colours(glyph, config.scheme, panels[k].tone);
        // Rendered at its final pixel size and then drawn into a rectangle of the size in points,
        // so that it is not resampled at whole pixel sizes: 22 points at scale 1.5 make 33 pixels.
        const QImage g = ui::trayGlyphImage(glyph, colours, int(std::lround(size * scale)));
        p.drawImage(QRectF(x, y + (row_h - size) / 2.0, size, size), g);
        x += size + pad;
      }
    }
  }
  return out;
}

}  // namespace

bool write_menubar_shots(const std::string& dir_name, double scale) {
  const QString dir = QString::fromStdString(dir_name);
  // Creates missing parent directories too, and succeeds when the directory is already there.
  if (!QDir().mkpath(dir)) return false;
  const auto snap = fixture_snapshot();
  // Collects the results with &=, which unlike && does not skip the call on its right: after one
  // failed file the others are still written, and the return value is false.
  bool ok = true;
  for (const auto& preset : MenuBarConfig::presets()) {
    for (bool dark : {false, true}) {
      // In this loop the ink is chosen for the same background that on_bar paints, so each preset
      // is seen with its matching ink.
      const auto strip = ui::MenuBarRenderer::image(snap, preset.config, ui::MenuBarRenderer::inkFor(dark));
      ok &= save(on_bar(strip, scale, dark), dir,
                 QStringLiteral("menubar-%1-%2.png").arg(q(preset.name).toLower(),
                                                         dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  // A panel of unknown tone: the white ink in its halo, on either background.
  for (const auto& preset : MenuBarConfig::presets()) {
    for (bool dark : {false, true}) {
      ok &= save(on_panel(snap, preset.config, model::PanelTone::unknown, scale, dark), dir,
                 QStringLiteral("menubar-%1-unknown-%2.png")
                     .arg(q(preset.name).toLower(), dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  // A machine the daemon reports without a battery: the battery item is left out.
  {
    // Changes a copy, as the later pictures need the snapshot as it was.
    auto none = snap;
    none.no_battery = true;
    for (bool dark : {false, true}) {
      ok &= save(on_panel(none, MenuBarConfig::default_value(),
                          dark ? model::PanelTone::dark : model::PanelTone::light, scale, dark),
                 dir, QStringLiteral("menubar-no-battery-%1.png")
                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  ok &= save(style_sheet(snap, scale), dir, QStringLiteral("menubar-styles.png"));
  ok &= save(glyph_sheet(snap, scale), dir, QStringLiteral("tray-glyphs.png"));

  auto stale = snap;
  stale.current = false;
  // The configuration is asked for with the stale copy, and the strip is drawn from that answer
  // instead of the default one.
  const auto stale_config = ui::MenuBarRenderer::statusConfig(MenuBarConfig::default_value(), stale);
  ok &= save(on_bar(ui::MenuBarRenderer::image(stale, stale_config, Qt::black), scale, false), dir,
             QStringLiteral("menubar-stale.png"));

  MenuBarConfig battery_only;
  battery_only.order = {MenuBarItem::Bat};
  battery_only.show = {{MenuBarItem::Bat, model::MenuBarVisibility::Always}};
  battery_only = battery_only.normalized();
  // The reading is replaced along with the battery fields, because the snapshot stores finished
  // readings that do not follow a later change of those fields. 64 becomes "64%" with a fraction
  // of 0.64. 99.4 on external power becomes "Full"; without external power it would be cut to
  // "99%".
  const auto with_battery = [&](double percent, bool charging, bool external) {
    auto s = snap;
    s.battery_percent = percent;
    s.battery_charging = charging;
    s.battery_external_connected = external;
    s.readings[MenuBarItem::Bat] = model::MenuBarReading{
        external && percent >= 99 ? "Full" : std::to_string(int(percent)) + "%", "", percent / 100,
        model::Level::Normal, {}};
    return s;
  };
  ok &= save(on_bar(ui::MenuBarRenderer::image(with_battery(64, true, true), battery_only, Qt::black),
                    scale, false),
             dir, QStringLiteral("menubar-battery-charging.png"));
  ok &= save(on_bar(ui::MenuBarRenderer::image(with_battery(99.4, false, true), battery_only, Qt::black),
                    scale, false),
             dir, QStringLiteral("menubar-battery-external.png"));
  return ok;
}

// Fills the popup by hand instead of linking it to a client. The headline and the process count
// are fixed texts, not worked out from the fixture, so they have to be changed here when the
// fixture changes.
std::unique_ptr<QWidget> make_tray_popup() {
  auto popup = std::make_unique<ui::TrayPopup>();
  ui::TrayPopupContent content;
  content.headline = QStringLiteral("CPU critical");
  content.mode = QStringLiteral("All 412 processes");
  content.level = model::Level::Critical;
  content.snapshot = fixture_snapshot();
  content.config = MenuBarConfig::default_value();
  content.system = fixture_system(0);
  content.breakdown = fixture_breakdown();
  popup->setContent(content);
  return popup;
}

}  // namespace ondara::shot
