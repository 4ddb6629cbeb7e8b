#pragma once
// The tray icon on a desktop whose tray slot is square (16 to 64 pixels): the first item of the
// user's strip as one glyph in the style the user picked for it, drawn for the slot's size, in the
// item's level colour, with a halo of the contrasting colour where the panel's tone is not known.
// The strip itself is too wide for the slot; its text is the icon's tool-tip. Pure rules: the app
// draws them.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"

namespace ondara::model {

// What the slot draws, after the item's style:
enum class TrayGlyphKind {
  Dial,     // load as a shape: the condition gauge; also any glyph while the data is stale
  Cores,    // CPU as a shape: a bar per core, or per group of cores where the slot is too narrow
  Rates,    // the network as a shape: the up rate over the down rate
  Battery,  // the battery as a shape: its figure over the charge
  Bar,      // a single bar: upright, or across for disk space and the battery
  Ring,     // a ring filled by the fraction; a pie for the GPU
  Figure,   // symbol + value, labelled number, text when a problem: the value's number, large
  Spark,    // the value's number small over the recent history's line
};

struct TrayGlyph {
  MenuBarItem item = MenuBarItem::Load;
  TrayGlyphKind kind = TrayGlyphKind::Dial;
  MenuBarStyle style = MenuBarStyle::Shape;
  double fraction = 0;         // 0 to 1: the needle's place, the ring's, bar's or charge's fill
  std::string figure;          // the value as the slot writes it (tray_figure), "" for Dial and Ring
  std::string second;          // Rates: the up rate (`figure` is the down rate)
  std::vector<double> values;  // Cores: each core's load, 0 to 1; Spark: the history, oldest first
  Level level = Level::Normal;
  // The data is current; a stale glyph is the dial at rest, dimmed.
  bool current = false;
  bool operator==(const TrayGlyph&) const = default;
};

// The glyph of `visible` (the strip's items in order, as drawn) under `config`: its first item in
// that item's style (its fallback style where the stored one does not fit it), or the dial when
// there is no item or the data is not current.
TrayGlyph tray_glyph(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot,
                     const MenuBarConfig& config);

// A reading's text made short enough for the slot: the per-second and byte units dropped from
// rates ("1.5MB/s" is "1.5M") and the percent sign from shares ("37%" is "37"), "—" for none.
std::string tray_figure(const std::string& text);

// The figure as the slot shows it: the number large on top, its unit letter small below ("2.1M" is
// "2.1" over "M"); a figure with no unit letter ("91°", "100%", "—") is one line, the second empty.
std::pair<std::string, std::string> tray_figure_lines(const std::string& figure);

// The strip as words, for the tool-tip: each visible item's sentence ("Memory 62%"), joined by
// " · "; the dial's when there is no item.
std::string tray_strip_text(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot);

// A box in the slot, in pixels, y downwards.
struct TrayBox {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool operator==(const TrayBox&) const = default;
};

// A text drawn as large as its box allows (its ink no wider and no taller than the box), centred
// in it; in the value colour when `value`, else in the ink.
struct TrayText {
  std::string text;
  TrayBox box;
  bool value = false;
  bool operator==(const TrayText&) const = default;
};

// Everything but the dial and the ring (which draw from TrayGlyphGeometry), as boxes and lines in
// a slot of one size: what each style shows and where.
struct TrayGlyphLayout {
  std::vector<TrayText> texts;
  std::vector<TrayBox> tracks;   // outlines, `outline` wide, in the ink at the track opacity
  std::vector<TrayBox> fills;    // filled in the value colour
  std::vector<TrayBox> hot;      // filled in the scheme's critical colour: a core at 90 % or more
  std::optional<TrayBox> symbol;  // the item's symbol, in the value colour
  std::vector<std::pair<double, double>> line;  // the history, `outline` wide, in the value colour
  std::optional<TrayBox> dot;    // the problem dot, in the value colour
  bool pie = false;              // the ring drawn as a pie (the GPU)
  double outline = 0;
};
TrayGlyphLayout tray_glyph_layout(const TrayGlyph& glyph, int size);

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
  Rgb hot;                   // a core at 90 % or more: the scheme's critical colour, else the ink
  bool operator==(const TrayGlyphColours&) const = default;
};
TrayGlyphColours tray_glyph_colours(const TrayGlyph& glyph, MenuBarScheme scheme, PanelTone tone);

}  // namespace ondara::model
