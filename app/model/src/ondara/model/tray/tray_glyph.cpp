#include "ondara/model/tray/tray_glyph.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "ondara/model/kit/shown_text.hpp"

namespace ondara::model {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
// Enough of a halo to part a white glyph from a light panel, not so much that it reads as a box.
constexpr double kHaloOpacity = 0.8;
constexpr double kTrackOpacity = 0.55;
// Stale: dimmer than live, yet still found on the panel (it is what the user clicks).
constexpr double kStaleOpacity = 0.6;
constexpr double kStaleTrackOpacity = 0.45;
constexpr std::size_t kFigureLength = 5;

}  // namespace

TrayGlyph tray_glyph(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot) {
  TrayGlyph glyph;
  if (!snapshot.current) return glyph;  // the dial at rest
  glyph.current = true;
  glyph.item = visible.empty() ? MenuBarItem::Load : visible.front();
  const MenuBarReading reading = snapshot.reading(glyph.item);
  glyph.level = reading.level;
  const double fraction = reading.fraction.value_or(0);
  glyph.fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  if (glyph.item == MenuBarItem::Load) {
    glyph.kind = TrayGlyphKind::Dial;
  } else if (reading.fraction) {
    glyph.kind = TrayGlyphKind::Ring;
  } else {
    glyph.kind = TrayGlyphKind::Figure;
    glyph.fraction = 0;
    glyph.figure = tray_figure(reading.text);
  }
  return glyph;
}

std::string tray_figure(const std::string& text) {
  std::string out = text.empty() ? std::string("\u2014") : text;
  if (out.ends_with("/s")) out.resize(out.size() - 2);
  // "1.5MB" is "1.5M"; a rate in bytes keeps its "B".
  if (out.size() >= 2 && out.back() == 'B' && std::string_view("KMGT").find(out[out.size() - 2]) != std::string_view::npos) {
    out.pop_back();
  }
  return cut_text(out, kFigureLength);
}

std::pair<std::string, std::string> tray_figure_lines(const std::string& figure) {
  std::size_t unit = figure.size();
  while (unit > 0 && std::isalpha(static_cast<unsigned char>(figure[unit - 1]))) --unit;
  // A word ("Full") or a bare unit stays whole.
  if (unit == 0 || unit == figure.size()) return {figure, {}};
  return {figure.substr(0, unit), figure.substr(unit)};
}

std::string tray_strip_text(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot) {
  if (visible.empty()) return snapshot.reading(MenuBarItem::Load).alert;
  std::string out;
  for (const auto item : visible) {
    if (!out.empty()) out += " \u00b7 ";
    out += snapshot.reading(item).alert;
  }
  return out;
}

TrayGlyphGeometry tray_glyph_geometry(int size) {
  TrayGlyphGeometry g;
  const double s = std::max(size, 8);
  g.size = s;
  g.halo = std::max(1.0, s * 0.07);
  g.stroke = std::max(2.0, s * 0.15);
  g.track = std::max(1.5, g.stroke * 0.6);
  g.radius = s / 2 - g.halo - g.stroke / 2 - s * 0.02;
  g.cx = s / 2;
  g.cy = s / 2;
  // The dial's arc reaches r above its centre and r/2 below: centred, it sits r/4 low.
  g.dial_cy = s / 2 + g.radius / 4;
  g.needle = g.radius * 0.8;
  g.hub = g.stroke * 1.2;
  g.figure_px = s * 0.62;
  g.unit_px = s * 0.36;
  return g;
}

double dial_angle(double fraction) {
  if (!(fraction > 0)) return 210;
  return 210 - 240 * std::min(fraction, 1.0);
}

double ring_sweep(double fraction) {
  if (!(fraction > 0.005)) return 0;
  return -360 * std::min(fraction, 1.0);
}

PanelInk panel_ink(PanelTone tone) {
  if (tone == PanelTone::unknown) return {kWhite, kBlack};
  return {tone == PanelTone::light ? kBlack : kWhite, std::nullopt};
}

TrayGlyphColours tray_glyph_colours(const TrayGlyph& glyph, MenuBarScheme scheme, PanelTone tone) {
  TrayGlyphColours c;
  const PanelInk panel = panel_ink(tone);
  c.ink = panel.ink;
  if (panel.halo) {
    c.halo = panel.halo;
    c.halo_opacity = kHaloOpacity;
  }
  c.track_opacity = kTrackOpacity;
  if (!glyph.current) {
    c.value = c.ink;
    c.value_opacity = kStaleOpacity;
    c.track_opacity = kStaleTrackOpacity;
    return c;
  }
  c.value = menu_bar::color_of(scheme, glyph.item, glyph.level).value_or(c.ink);
  return c;
}

}  // namespace ondara::model
