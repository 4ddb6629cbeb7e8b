#pragma once
// The tray icon on a desktop whose tray slot is square (16 to 64 pixels): the first item of the
// user's strip as one glyph drawn for the slot's size, in the item's level colour, with a halo of
// the contrasting colour where the panel's tone is not known. The strip itself is too wide for the
// slot; its text is the icon's tool-tip. Pure rules: the app draws them.

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"

namespace ondara::model {

// The condition gauge's dial (the load item), a ring filled by the reading's fraction, or the
// reading's figure for items that have no fraction (disk and network rates, temperature).
enum class TrayGlyphKind { Dial, Ring, Figure };

struct TrayGlyph {
  MenuBarItem item = MenuBarItem::Load;
  TrayGlyphKind kind = TrayGlyphKind::Dial;
  double fraction = 0;  // 0 to 1: the needle's place or the ring's fill
  std::string figure;   // the Figure's text, at most five characters
  Level level = Level::Normal;
  // The data is current; a stale glyph is the dial at rest, dimmed.
  bool current = false;
  bool operator==(const TrayGlyph&) const = default;
};

// The glyph of `visible` (the strip's items in order, as drawn): its first item, or the dial when
// there is none or the data is not current.
TrayGlyph tray_glyph(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot);

// A reading's text made short enough for the slot: the per-second and byte units dropped from
// rates ("1.5MB/s" is "1.5M"), "—" for none.
std::string tray_figure(const std::string& text);

// The figure as the slot shows it: the number large on top, its unit letter small below ("2.1M" is
// "2.1" over "M"); a figure with no unit letter ("91°", "100%", "—") is one line, the second empty.
std::pair<std::string, std::string> tray_figure_lines(const std::string& figure);

// The strip as words, for the tool-tip: each visible item's sentence ("Memory 62%"), joined by
// " · "; the dial's when there is no item.
std::string tray_strip_text(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot);

// Where the glyph's strokes go in a square slot of `size` pixels, y downwards.
struct TrayGlyphGeometry {
  double size = 22;
  double cx = 11, cy = 11;  // the ring's centre
  double dial_cy = 11;      // the dial's centre, lower: its arc is open at the bottom
  double radius = 0;        // of the ring's and the dial's arc, to the middle of the stroke
  double stroke = 0;        // the value's line width
  double track = 0;         // the ring's track and the dial's arc width
  double halo = 0;          // the halo around every stroke, on each side
  double needle = 0;        // the dial's needle length
  double hub = 0;           // the dial's hub diameter
  double figure_px = 0;     // the figure's largest font size in pixels; smaller when it is wide
  double unit_px = 0;       // the unit letter's under it
};
TrayGlyphGeometry tray_glyph_geometry(int size);

// The dial's needle angle in degrees (counter-clockwise from three o'clock): 210 at rest and at
// fraction 0 or less, -30 at 1 or more.
double dial_angle(double fraction);
// The ring's sweep in degrees, negative for clockwise from twelve o'clock: 0 at fraction 0.005
// or less, -360 at 1 or more.
double ring_sweep(double fraction);

// The panel's ink: white on a dark panel, black on a light one; on a panel of unknown tone white
// with a black halo, which reads on either. Each drawing chooses how strong its halo is.
struct PanelInk {
  Rgb ink;
  std::optional<Rgb> halo;  // only where the panel's tone is not known
};
PanelInk panel_ink(PanelTone tone);

// The colours: the panel's ink and its halo, and the value's colour at the glyph's level under
// the scheme. Opacities 0 to 1 go with each.
struct TrayGlyphColours {
  Rgb ink;
  std::optional<Rgb> halo;  // only where the panel's tone is not known
  double halo_opacity = 0;
  Rgb value;                 // the level colour, else the ink
  double value_opacity = 1;  // less while the data is stale
  double track_opacity = 0;  // the ring's track and the dial's arc, in the ink
  bool operator==(const TrayGlyphColours&) const = default;
};
TrayGlyphColours tray_glyph_colours(const TrayGlyph& glyph, MenuBarScheme scheme, PanelTone tone);

}  // namespace ondara::model
