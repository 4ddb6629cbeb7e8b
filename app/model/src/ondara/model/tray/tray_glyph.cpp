/*
 * Turns a snapshot of readings into the description of one square tray icon; the painting happens
 * elsewhere. tray_glyph picks the item, its kind, its fill and its text, then tray_glyph_layout
 * places these as boxes and lines for one slot size, with the size and margin from
 * tray_glyph_geometry. The dial and the ring get no boxes: they take their places from the
 * geometry and their extent from dial_angle and ring_sweep. tray_glyph_colours works apart from
 * the layout, from the glyph's level, its `current` flag and the panel's tone. The functions keep
 * no state between calls.
 */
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

// The finite check comes first because std::clamp would pass a NaN through. Infinity becomes 0
// too, so it draws as empty, not as full; 1.7 becomes 1.
double unit_fraction(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

}  // namespace

TrayGlyph tray_glyph(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot,
                     const MenuBarConfig& config) {
  TrayGlyph glyph;
  // The untouched glyph is a dial with `current` false, which tray_glyph_colours dims. No old
  // number or level gets into it.
  if (!snapshot.current) return glyph;  // the dial at rest
  glyph.current = true;
  glyph.item = visible.empty() ? MenuBarItem::Load : visible.front();
  glyph.style = visible.empty() ? MenuBarStyle::Shape : config.style_of(glyph.item);
  // This must come before the switch, whose inner default takes each item other than Load, Cpu and
  // Net for the battery. front() needs the item to have at least one style.
  if (!menu_bar::allows(glyph.item, glyph.style)) glyph.style = menu_bar::styles(glyph.item).front();
  const MenuBarReading reading = snapshot.reading(glyph.item);
  glyph.level = reading.level;
  // A missing fraction counts as 0, so the ring, bar or charge is drawn empty.
  glyph.fraction = unit_fraction(reading.fraction.value_or(0));
  // Run just for the kinds that show the text. The others keep `figure` empty, so a change of
  // wording alone leaves two such glyphs equal.
  const auto words = [&] { glyph.figure = tray_figure(reading.text); };
  switch (glyph.style) {
    case MenuBarStyle::Shape:
      switch (glyph.item) {
        case MenuBarItem::Load: glyph.kind = TrayGlyphKind::Dial; break;
        case MenuBarItem::Cpu:
          glyph.kind = TrayGlyphKind::Cores;
          for (const double load : snapshot.core_loads) glyph.values.push_back(unit_fraction(load));
          // Without loads per core, the item's overall fraction stands in as a single bar.
          if (glyph.values.empty()) glyph.values.push_back(glyph.fraction);
          break;
        case MenuBarItem::Net: {
          glyph.kind = TrayGlyphKind::Rates;
          const auto rate = [](const std::optional<double>& v) {
            // A missing rate goes in as an empty string, which tray_figure turns into a dash, so
            // its half of the slot is not left blank.
            return tray_figure(v ? menu_bar::compact_rate(*v) : std::string());
          };
          glyph.figure = rate(snapshot.net_in);
          glyph.second = rate(snapshot.net_out);
          break;
        }
        default:  // the battery, the only other item with a shape
          glyph.kind = TrayGlyphKind::Battery;
          words();
          break;
      }
      break;
    case MenuBarStyle::Bar: glyph.kind = TrayGlyphKind::Bar; break;
    case MenuBarStyle::Ring: glyph.kind = TrayGlyphKind::Ring; break;
    case MenuBarStyle::Spark:
      glyph.kind = TrayGlyphKind::Spark;
      words();
      for (const double v : reading.history) {
        // Bad samples are dropped, not set to 0, so the line joins their neighbours instead of
        // dipping. The rest are not limited to 1, as the layout scales them to the largest.
        if (std::isfinite(v)) glyph.values.push_back(v);
      }
      break;
    case MenuBarStyle::Symbol:
    case MenuBarStyle::Label:
    case MenuBarStyle::Alert:
      glyph.kind = TrayGlyphKind::Figure;
      words();
      break;
  }
  return glyph;
}

// The order of the cuts matters: "/s" has to go first to bring the byte unit to the end. "1.5MB/s"
// becomes "1.5MB", then "1.5M"; "12B/s" stops at "12B", since '2' is no size prefix. The length
// checks keep a lone "%" or "B" and guard the look at the last character but one.
std::string tray_figure(const std::string& text) {
  std::string out = text.empty() ? std::string("\u2014") : text;
  if (out.ends_with("/s")) out.resize(out.size() - 2);
  // The slot has room for the number, not for its sign: "37" reads as a share beside a ring.
  if (out.size() >= 2 && out.back() == '%') out.pop_back();
  // "1.5MB" is "1.5M"; a rate in bytes keeps its "B".
  if (out.size() >= 2 && out.back() == 'B' && std::string_view("KMGT").find(out[out.size() - 2]) != std::string_view::npos) {
    out.pop_back();
  }
  // The limit applies last, so suffixes that are dropped anyway don't use it up.
  return cut_text(out, kFigureLength);
}

// Walks back from the end over letters, so `unit` ends as the index where the trailing run of
// letters starts: 3 for "2.1M". The cast to unsigned char is needed because isalpha is undefined
// for negative values, which the bytes of "—" can be.
std::pair<std::string, std::string> tray_figure_lines(const std::string& figure) {
  std::size_t unit = figure.size();
  while (unit > 0 && std::isalpha(static_cast<unsigned char>(figure[unit - 1]))) --unit;
  // A word ("Full") or a bare unit stays whole.
  if (unit == 0 || unit == figure.size()) return {figure, {}};
  return {figure.substr(0, unit), figure.substr(unit)};
}

std::string tray_strip_text(std::span<const MenuBarItem> visible, const MenuBarSnapshot& snapshot) {
  // Falls back to Load just as tray_glyph does, so the tool-tip and the icon speak of the same
  // item.
  if (visible.empty()) return snapshot.reading(MenuBarItem::Load).alert;
  std::string out;
  for (const auto item : visible) {
    if (!out.empty()) out += " \u00b7 ";
    out += snapshot.reading(item).alert;
  }
  return out;
}

// Works in pixels of g.size, so a size below 8 is laid out as 8. At 22 the margin `m` is 1.54,
// `room` 18.92, `gap` 1.1 and the outline 1.43.
TrayGlyphLayout tray_glyph_layout(const TrayGlyph& glyph, int size) {
  TrayGlyphLayout out;
  const TrayGlyphGeometry g = tray_glyph_geometry(size);
  const double s = g.size;
  // Everything stays inside the halo's reach of the edge, so the halo is never cut.
  const double m = g.halo;
  const double room = s - 2 * m;
  const double gap = std::max(1.0, s * 0.05);
  out.outline = std::max(1.0, s * 0.065);
  const TrayBox whole{m, m, room, room};
  // The top `share` of the room and the rest below it, `gap` apart.
  const auto top = [&](double share) { return TrayBox{m, m, room, room * share}; };
  // Given the same share as `top`, this box starts one gap under it and ends at the bottom margin.
  // At size 22 and share 0.42, `top` is 7.95 high and this one 9.87.
  const auto below = [&](double share) {
    const double y = m + room * share + gap;
    return TrayBox{m, y, room, s - m - y};
  };
  // A track's inside, clear of its outline.
  const auto inside = [&](const TrayBox& b) {
    const double in = out.outline + std::max(0.5, s * 0.03);
    // The limit at 0 matters in small slots: at size 8 the battery's body is 2.24 high, while the
    // two insets take 3.
    return TrayBox{b.x + in, b.y + in, std::max(0.0, b.width - 2 * in), std::max(0.0, b.height - 2 * in)};
  };
  const bool across = glyph.item == MenuBarItem::Disk || glyph.item == MenuBarItem::Bat;

  switch (glyph.kind) {
    case TrayGlyphKind::Dial: break;
    case TrayGlyphKind::Ring: out.pie = glyph.item == MenuBarItem::Gpu; break;
    case TrayGlyphKind::Cores: {
      out.tracks.push_back(whole);
      const TrayBox in = inside(whole);
      const double least = std::max(2.0, s * 0.09);  // a bar narrower than this is not seen
      const double space = std::max(1.0, s * 0.045);
      const std::size_t n = glyph.values.size();
      // n bars need n * least + (n - 1) * space, which solved for n gives this quotient. At size
      // 22 the inside is 14.74 wide, so (14.74 + 1) / (2 + 1) gives 5 bars. The minimum of 1 keeps
      // the next division from dividing by zero.
      const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor((in.width + space) / (least + space))));
      // Groups of equal size, each shown by its busiest core, so a core at its limit is not
      // averaged away.
      const std::size_t per = (n + fit - 1) / fit;
      // Both divisions round up: 16 cores with room for 5 bars make groups of 4, so 4 columns.
      // Without values `per` is 0, and the check avoids dividing by it.
      const std::size_t columns = per == 0 ? 0 : (n + per - 1) / per;
      const double width = columns == 0 ? 0 : (in.width - space * double(columns - 1)) / double(columns);
      for (std::size_t c = 0; c < columns; ++c) {
        double load = 0;
        // The last group may be short, as with 9 cores in groups of 2, so the end is held to n.
        for (std::size_t i = c * per; i < std::min(n, (c + 1) * per); ++i) load = std::max(load, glyph.values[i]);
        // At least one pixel high, so an idle core still shows.
        const double h = std::max(in.height * load, 1.0);
        const TrayBox bar{in.x + double(c) * (width + space), in.bottom() - h, width, h};
        (load >= 0.9 ? out.hot : out.fills).push_back(bar);
      }
      break;
    }
    case TrayGlyphKind::Rates:
      // Taking half the gap off the share makes both lines equally high, (room - gap) / 2 each:
      // 8.91 at size 22.
      out.texts.push_back({glyph.second, top(0.5 - gap / room / 2), false});
      out.texts.push_back({glyph.figure, below(0.5 - gap / room / 2), false});
      break;
    case TrayGlyphKind::Battery: {
      out.texts.push_back({glyph.figure, top(0.46), true});
      const TrayBox rest = below(0.46);
      const double tip = std::max(1.5, s * 0.08);
      const double body_h = std::min(rest.height, room * 0.42);
      // The body gives up the tip's width, so that the tip ends at the right margin.
      const TrayBox body{m, rest.y + (rest.height - body_h) / 2, room - tip, body_h};
      out.tracks.push_back(body);
      out.fills.push_back({body.right(), body.y + body_h * 0.3, tip, body_h * 0.4});
      TrayBox charge = inside(body);
      // The charge shrinks from the right and keeps its left edge. At fraction 0 the body stays
      // empty and just the tip is filled.
      charge.width *= glyph.fraction;
      if (charge.width > 0) out.fills.push_back(charge);
      break;
    }
    case TrayGlyphKind::Bar: {
      // 0.24 of the room on either side of the middle centres a track 0.48 of the room thick.
      const TrayBox track = across ? TrayBox{m, s / 2 - room * 0.24, room, room * 0.48}
                                   : TrayBox{s / 2 - room * 0.24, m, room * 0.48, room};
      out.tracks.push_back(track);
      TrayBox fill = inside(track);
      if (across) {
        fill.width *= glyph.fraction;
      } else {
        const double h = fill.height * glyph.fraction;
        // bottom() is computed from y and height, so y must be set while the height is still the
        // full one. With y 4, height 16 and fraction 0.25, h is 4 and y becomes 16, which keeps
        // the bottom at 20.
        fill.y = fill.bottom() - h;
        fill.height = h;
      }
      if (fill.width > 0 && fill.height > 0) out.fills.push_back(fill);
      break;
    }
    case TrayGlyphKind::Figure:
      switch (glyph.style) {
        case MenuBarStyle::Label:
          out.texts.push_back({std::string(menu_bar::label(glyph.item)), top(0.34), false});
          out.texts.push_back({glyph.figure, below(0.34), true});
          break;
        case MenuBarStyle::Symbol: {
          const double side = room * 0.4;
          out.symbol = TrayBox{s / 2 - side / 2, m, side, side};
          out.texts.push_back({glyph.figure, below(0.4), true});
          break;
        }
        default: {  // the text when a problem: the number, its unit small under it, and the dot
          TrayBox number = whole;
          if (glyph.level != Level::Normal) {
            const double d = std::max(4.0, s * 0.26);
            out.dot = TrayBox{s - m - d, m, d, d};
            // The number gives up three quarters of the dot's width, so their boxes overlap
            // slightly and the digits stay larger.
            number.width -= d * 0.75;
          }
          const auto [digits, unit] = tray_figure_lines(glyph.figure);
          if (unit.empty()) {
            out.texts.push_back({glyph.figure, number, true});
          } else {
            // Only the digits are narrowed for the dot, which sits in the top corner; the unit
            // below has the full width.
            out.texts.push_back({digits, {number.x, number.y, number.width, room * 0.62}, true});
            out.texts.push_back({unit, below(0.62), true});
          }
          break;
        }
      }
      break;
    case TrayGlyphKind::Spark: {
      out.texts.push_back({glyph.figure, top(0.42), false});
      const TrayBox area = below(0.42);
      // Half the line's width on each side keeps the stroke inside the area at its highest and
      // lowest points.
      const double inset = out.outline / 2;
      const auto& v = glyph.values;
      // A line needs two points, and with one sample the step would divide by zero.
      if (v.size() >= 2) {
        double most = *std::max_element(v.begin(), v.end());
        // The floor keeps an all-zero history from dividing by zero; it becomes a flat line at the
        // bottom. Otherwise the largest sample touches the top: 2, 4, 1 gives 0.5, 1, 0.25.
        if (!(most > 1e-9)) most = 1e-9;
        const double step = (area.width - 2 * inset) / double(v.size() - 1);
        for (std::size_t i = 0; i < v.size(); ++i) {
          const double f = std::clamp(v[i] / most, 0.0, 1.0);
          out.line.emplace_back(area.x + inset + step * double(i),
                                area.bottom() - inset - f * (area.height - 2 * inset));
        }
      }
      break;
    }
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
  // The radius runs to the middle of the stroke, so half the stroke, the halo and a small
  // clearance come off half the slot: 11 - 1.54 - 1.65 - 0.44 = 7.37 at size 22.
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
  // Written as a negation so that NaN also rests at 210. The needle swings 240 degrees in all: 0.5
  // gives 90, straight up.
  if (!(fraction > 0)) return 210;
  return 210 - 240 * std::min(fraction, 1.0);
}

double ring_sweep(double fraction) {
  // The negation also sends NaN to an empty ring. A quarter gives -90.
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
  // Set before the stale return, so `hot` has a colour on that path too.
  c.hot = c.ink;
  // Stale data leaves before the scheme is asked, so no level colour is shown for an old reading.
  if (!glyph.current) {
    c.value = c.ink;
    c.value_opacity = kStaleOpacity;
    c.track_opacity = kStaleTrackOpacity;
    return c;
  }
  c.value = menu_bar::color_of(scheme, glyph.item, glyph.level).value_or(c.ink);
  c.hot = menu_bar::critical(scheme).value_or(c.ink);
  return c;
}

}  // namespace ondara::model
