/*
 * Holds the tables of menu bar items, styles, visibilities and color schemes, and the rules for a
 * configuration built from them. Stored text goes through load, which decodes it strictly and then
 * normalizes it, so a loaded configuration has an entry for each item and only styles that the
 * item allows; encode writes the same format back. Presets are built once from a table and
 * normalized the same way, which lets preset_name find them by plain comparison. The last function
 * is separate: it judges from desktop settings whether the panel is dark or light.
 */
#include "ondara/model/tray/menu_bar_config.hpp"

#include <algorithm>
#include <charconv>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"

namespace ondara::model {
namespace menu_bar {
namespace {

using S = MenuBarStyle;

// One item's stored name, its two display texts and the styles it can be drawn in. The first style
// is the default, so the list must not be empty.
struct ItemRow {
  std::string_view raw, title, label;
  std::vector<MenuBarStyle> styles;
};

// Rows are looked up by the enumerator's number, so they must stand in the order of MenuBarItem.
// The table is built on the first call and lives until the program ends, which keeps the spans
// handed out by styles() valid.
const std::array<ItemRow, 9>& item_rows() {
  static const std::array<ItemRow, 9> rows{{
      {"load", "CPU & condition", "CPU", {S::Shape, S::Symbol, S::Label, S::Spark, S::Alert}},
      {"cpu", "CPU", "CPU", {S::Shape, S::Bar, S::Ring, S::Symbol, S::Label, S::Spark, S::Alert}},
      {"mem", "Memory", "MEM", {S::Bar, S::Ring, S::Symbol, S::Label, S::Spark, S::Alert}},
      {"disk", "Disk space", "SSD", {S::Bar, S::Ring, S::Symbol, S::Label, S::Alert}},
      {"io", "Disk activity", "I/O", {S::Symbol, S::Label, S::Spark, S::Alert}},
      {"net", "Network", "NET \u2193", {S::Shape, S::Label, S::Spark, S::Alert}},
      {"gpu", "GPU", "GPU", {S::Bar, S::Ring, S::Symbol, S::Label, S::Spark, S::Alert}},
      {"temp", "Temperature", "CPU", {S::Symbol, S::Label, S::Spark, S::Alert}},
      {"bat", "Battery", "BAT", {S::Shape, S::Bar, S::Ring, S::Symbol, S::Label, S::Alert}},
  }};
  return rows;
}

// In this and the following arrays the position is the enumerator's number, for reading and for
// writing. A new enumerator needs its entry at the same position in each array of its type.
constexpr std::array<std::string_view, 7> kStyleRaw{"shape", "bar",   "ring", "symbol",
                                                    "label", "spark", "alert"};
constexpr std::array<std::string_view, 7> kStyleTitle{
    "Shape", "Single bar", "Ring / pie", "Symbol + value", "Labeled number", "Sparkline",
    "Text when a problem"};
constexpr std::array<std::string_view, 3> kVisibilityRaw{"always", "problem", "off"};
constexpr std::array<std::string_view, 3> kVisibilityTitle{"Always", "Problem", "Off"};
constexpr std::array<std::string_view, 6> kSchemeRaw{"system",     "trafficLight", "perResource",
                                                     "colorblind", "monochrome",   "highContrast"};
constexpr std::array<std::string_view, 6> kSchemeTitle{
    "System", "Traffic light", "Per resource", "Colorblind-safe", "Monochrome", "High contrast"};
constexpr std::array<std::string_view, 6> kSchemeSummary{
    "Items follow the panel's text color; orange and red only for warning and critical.",
    "Every item green while normal, then orange, then red.",
    "Each resource keeps its own color, as in the charts; levels in orange and red.",
    "Blue, orange and magenta (Okabe-Ito), never red against green.",
    "No color at all; a problem shows through the shape and the problem text.",
    "Pure white or black items, saturated yellow and red."};

// The index of the matching word becomes the enumerator, the reverse of raw(). The match is exact,
// so "Bar" does not find "bar".
template <class E, std::size_t N>
std::optional<E> named(const std::array<std::string_view, N>& raws, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (raws[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Nothing checks the range: the value must be a declared enumerator, or the table lookups run past
// their end.
std::size_t at(auto value) { return static_cast<std::size_t>(value); }

}  // namespace

std::string_view raw(MenuBarItem item) { return item_rows()[at(item)].raw; }
std::string_view raw(MenuBarStyle style) { return kStyleRaw[at(style)]; }
std::string_view raw(MenuBarVisibility visibility) { return kVisibilityRaw[at(visibility)]; }
std::string_view raw(MenuBarScheme scheme) { return kSchemeRaw[at(scheme)]; }

// Compares through raw(), so the names in item_rows are the single source for both directions.
std::optional<MenuBarItem> item_named(std::string_view text) {
  for (auto item : kItems) {
    if (raw(item) == text) return item;
  }
  return std::nullopt;
}
std::optional<MenuBarStyle> style_named(std::string_view text) {
  return named<MenuBarStyle>(kStyleRaw, text);
}
std::optional<MenuBarVisibility> visibility_named(std::string_view text) {
  return named<MenuBarVisibility>(kVisibilityRaw, text);
}
std::optional<MenuBarScheme> scheme_named(std::string_view text) {
  return named<MenuBarScheme>(kSchemeRaw, text);
}

std::string_view title(MenuBarItem item) { return item_rows()[at(item)].title; }
std::string_view title(MenuBarStyle style) { return kStyleTitle[at(style)]; }
std::string_view title(MenuBarVisibility visibility) { return kVisibilityTitle[at(visibility)]; }
std::string_view title(MenuBarScheme scheme) { return kSchemeTitle[at(scheme)]; }
std::string_view summary(MenuBarScheme scheme) { return kSchemeSummary[at(scheme)]; }
std::string_view label(MenuBarItem item) { return item_rows()[at(item)].label; }

std::span<const MenuBarStyle> styles(MenuBarItem item) { return item_rows()[at(item)].styles; }

// Mem allows Bar but not Shape, for example; normalized() relies on this to drop styles that an
// item cannot draw.
bool allows(MenuBarItem item, MenuBarStyle style) {
  const auto list = styles(item);
  return std::find(list.begin(), list.end(), style) != list.end();
}

// No color means that the scheme has none to give for this level, as with Monochrome; the caller
// must handle the empty result. critical() follows the same rule.
std::optional<Rgb> warning(MenuBarScheme scheme) {
  switch (scheme) {
    case MenuBarScheme::System:
    case MenuBarScheme::TrafficLight: return Rgb{224, 138, 30};
    case MenuBarScheme::PerResource: return Rgb{255, 159, 10};
    case MenuBarScheme::Colorblind: return Rgb{230, 159, 0};
    case MenuBarScheme::Monochrome: return std::nullopt;
    case MenuBarScheme::HighContrast: return Rgb{255, 214, 10};
  }
  return std::nullopt;
}

std::optional<Rgb> critical(MenuBarScheme scheme) {
  switch (scheme) {
    case MenuBarScheme::System:
    case MenuBarScheme::TrafficLight: return Rgb{229, 72, 61};
    case MenuBarScheme::PerResource: return Rgb{255, 69, 58};
    case MenuBarScheme::Colorblind: return Rgb{204, 121, 167};
    case MenuBarScheme::Monochrome: return std::nullopt;
    case MenuBarScheme::HighContrast: return Rgb{255, 59, 48};
  }
  return std::nullopt;
}

// The color at normal level. An empty result means that the scheme sets no color of its own for
// the item, which under Colorblind holds for Load alone.
std::optional<Rgb> color_of(MenuBarScheme scheme, MenuBarItem item) {
  switch (scheme) {
    case MenuBarScheme::System:
    case MenuBarScheme::Monochrome:
    case MenuBarScheme::HighContrast: return std::nullopt;
    case MenuBarScheme::TrafficLight: return Rgb{52, 199, 89};
    case MenuBarScheme::Colorblind:
      if (item == MenuBarItem::Load) return std::nullopt;
      return Rgb{0, 114, 178};
    case MenuBarScheme::PerResource:
      switch (item) {
        case MenuBarItem::Load: return Rgb{100, 210, 255};
        case MenuBarItem::Cpu: return Rgb{94, 156, 255};
        case MenuBarItem::Mem: return Rgb{191, 90, 242};
        case MenuBarItem::Disk:
        case MenuBarItem::Io:
        case MenuBarItem::Bat: return Rgb{48, 209, 88};
        case MenuBarItem::Net: return Rgb{64, 200, 224};
        case MenuBarItem::Gpu: return Rgb{255, 214, 10};
        case MenuBarItem::Temp: return Rgb{255, 105, 97};
      }
  }
  return std::nullopt;
}

// Only the normal level depends on the item; warning and critical colors come from the scheme
// alone.
std::optional<Rgb> color_of(MenuBarScheme scheme, MenuBarItem item, Level level) {
  switch (level) {
    case Level::Normal: return color_of(scheme, item);
    case Level::Warning: return warning(scheme);
    case Level::Critical: return critical(scheme);
  }
  return std::nullopt;
}

}  // namespace menu_bar

namespace {

using I = MenuBarItem;
using S = MenuBarStyle;
using V = MenuBarVisibility;

// Keeps the order of display apart from the settings: `order` can be rearranged freely, while
// `items` must keep its fixed positions.
struct PresetRow {
  std::string_view name;
  std::vector<MenuBarItem> order;
  // Style and visibility per item, in canonical order.
  std::array<std::pair<MenuBarStyle, MenuBarVisibility>, 9> items;
};

std::vector<MenuBarPreset> build_presets() {
  const std::vector<PresetRow> rows{
      {"Rich",
       {I::Cpu, I::Mem, I::Disk, I::Net, I::Bat, I::Load, I::Io, I::Gpu, I::Temp},
       {{{S::Shape, V::Off}, {S::Shape, V::Always}, {S::Symbol, V::Always},
         {S::Symbol, V::Always}, {S::Spark, V::Problem}, {S::Shape, V::Always},
         {S::Ring, V::Problem}, {S::Symbol, V::Problem}, {S::Shape, V::Always}}}},
      {"Labeled",
       {I::Load, I::Cpu, I::Mem, I::Disk, I::Net, I::Bat, I::Io, I::Gpu, I::Temp},
       {{{S::Shape, V::Always}, {S::Label, V::Always}, {S::Label, V::Always},
         {S::Label, V::Always}, {S::Label, V::Off}, {S::Label, V::Always}, {S::Label, V::Off},
         {S::Label, V::Off}, {S::Label, V::Always}}}},
      {"Calm",
       {I::Cpu, I::Disk, I::Mem, I::Temp, I::Gpu, I::Io, I::Net, I::Load, I::Bat},
       {{{S::Shape, V::Off}, {S::Shape, V::Always}, {S::Alert, V::Problem},
         {S::Alert, V::Problem}, {S::Alert, V::Problem}, {S::Shape, V::Always},
         {S::Alert, V::Problem}, {S::Alert, V::Problem}, {S::Alert, V::Problem}}}},
      {"Minimal",
       {I::Load, I::Cpu, I::Mem, I::Disk, I::Io, I::Net, I::Gpu, I::Temp, I::Bat},
       {{{S::Shape, V::Always}, {S::Shape, V::Off}, {S::Symbol, V::Off}, {S::Symbol, V::Off},
         {S::Symbol, V::Off}, {S::Shape, V::Off}, {S::Ring, V::Off}, {S::Symbol, V::Off},
         {S::Shape, V::Off}}}},
  };
  std::vector<MenuBarPreset> presets;
  for (const auto& row : rows) {
    MenuBarConfig config;
    config.order = row.order;
    for (std::size_t i = 0; i < menu_bar::kItems.size(); ++i) {
      // The pairs follow kItems, not the preset's own order: in "Rich" the first pair belongs to
      // kItems[0] although Cpu leads the display order.
      config.style[menu_bar::kItems[i]] = row.items[i].first;
      config.show[menu_bar::kItems[i]] = row.items[i].second;
    }
    // Normalizing here gives presets the same shape as loaded configurations, which preset_name
    // needs for its comparison.
    presets.push_back({row.name, config.normalized()});
  }
  return presets;
}

void append_string(std::string& out, std::string_view text) {
  // Raw values are plain ASCII words: nothing to escape.
  out += '"';
  out += text;
  out += '"';
}

// A flat alternating array of item names and values; none on any fault.
template <class V, class Named>
std::optional<std::map<MenuBarItem, V>> pairs(const ondac::Json& array, Named named) {
  // An even size is what makes the access to i + 1 below valid.
  if (!array.is_array() || array.size() % 2 != 0) return std::nullopt;
  std::map<MenuBarItem, V> out;
  for (std::size_t i = 0; i < array.size(); i += 2) {
    if (!array[i].is_string() || !array[i + 1].is_string()) return std::nullopt;
    const auto item = menu_bar::item_named(array[i].get_ref<const std::string&>());
    const auto value = named(array[i + 1].get_ref<const std::string&>());
    if (!item || !value) return std::nullopt;
    out[*item] = *value;  // a later pair wins
  }
  return out;
}

}  // namespace

// Returns a stored style as it is, even one that the item does not allow; normalized() is where
// that gets replaced.
MenuBarStyle MenuBarConfig::style_of(MenuBarItem item) const {
  if (const auto it = style.find(item); it != style.end()) return it->second;
  return menu_bar::styles(item).front();
}

// An item without an entry is hidden, so an item missing from stored data does not appear by
// itself.
MenuBarVisibility MenuBarConfig::visibility_of(MenuBarItem item) const {
  if (const auto it = show.find(item); it != show.end()) return it->second;
  return MenuBarVisibility::Off;
}

// Makes a complete copy and leaves this object as it was. The first mention of an item fixes its
// place and the missing ones follow in kItems order: {Net, Cpu, Net} becomes Net, Cpu and then the
// rest.
MenuBarConfig MenuBarConfig::normalized() const {
  MenuBarConfig out;
  out.scheme = scheme;
  for (auto item : order) {
    if (std::find(out.order.begin(), out.order.end(), item) == out.order.end()) {
      out.order.push_back(item);
    }
  }
  for (auto item : menu_bar::kItems) {
    if (std::find(out.order.begin(), out.order.end(), item) == out.order.end()) {
      out.order.push_back(item);
    }
    const auto stored = style.find(item);
    // A missing or disallowed style gives way to the item's first one: Mem stored with Shape
    // becomes Bar.
    out.style[item] = stored != style.end() && menu_bar::allows(item, stored->second)
                          ? stored->second
                          : menu_bar::styles(item).front();
    out.show[item] = visibility_of(item);
  }
  return out;
}

// The scheme is left out of the comparison, so changing colors keeps the preset's name. The maps
// must match entry for entry, so a configuration that lacks some entries finds no preset.
std::optional<std::string_view> MenuBarConfig::preset_name() const {
  for (const auto& preset : presets()) {
    if (preset.config.order == order && preset.config.style == style && preset.config.show == show) {
      return preset.name;
    }
  }
  return std::nullopt;
}

// Takes order, styles and visibilities from the preset but keeps the scheme in use.
MenuBarConfig MenuBarConfig::applying(const MenuBarConfig& preset) const {
  MenuBarConfig out = preset;
  out.scheme = scheme;
  return out;
}

// Hides each item and then turns Load back on, in that order, since the loop covers Load too.
// Order, scheme and the other items' styles are kept.
MenuBarConfig MenuBarConfig::gauge_only() const {
  MenuBarConfig out = *this;
  for (auto item : menu_bar::kItems) out.show[item] = MenuBarVisibility::Off;
  out.show[MenuBarItem::Load] = MenuBarVisibility::Always;
  out.style[MenuBarItem::Load] = MenuBarStyle::Shape;
  return out;
}

// Built on the first call and kept until the program ends, so references to a preset stay valid.
const std::vector<MenuBarPreset>& MenuBarConfig::presets() {
  static const std::vector<MenuBarPreset> presets = build_presets();
  return presets;
}

// The first row of the preset table is the default, so moving another row to the top changes what
// a user without stored settings gets.
const MenuBarConfig& MenuBarConfig::default_value() { return presets().front().config; }

// Styles and visibilities are written as flat arrays of name and value in turn, the form that
// pairs() reads:
// {"order":["cpu"],"style":["cpu","bar"],"show":["cpu","always"],"scheme":"system"}.
std::string MenuBarConfig::encode() const {
  std::string out = "{\"order\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, menu_bar::raw(order[i]));
  }
  out += "],\"style\":[";
  bool first = true;
  for (const auto& [item, value] : style) {
    if (!first) out += ',';
    first = false;
    append_string(out, menu_bar::raw(item));
    out += ',';
    append_string(out, menu_bar::raw(value));
  }
  out += "],\"show\":[";
  first = true;
  for (const auto& [item, value] : show) {
    if (!first) out += ',';
    first = false;
    append_string(out, menu_bar::raw(item));
    out += ',';
    append_string(out, menu_bar::raw(value));
  }
  out += "],\"scheme\":";
  append_string(out, menu_bar::raw(scheme));
  out += '}';
  return out;
}

// All or nothing: a missing key, a wrong type or an unknown name rejects the document, while extra
// keys are ignored. Repeated items in the order and disallowed styles still pass, so callers that
// need a complete configuration go through load().
std::optional<MenuBarConfig> MenuBarConfig::decode(std::string_view document) {
  auto parsed = ondac::read_json(document);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& doc = *parsed;
  const auto order_it = doc.find("order");
  const auto style_it = doc.find("style");
  const auto show_it = doc.find("show");
  const auto scheme_it = doc.find("scheme");
  if (order_it == doc.end() || style_it == doc.end() || show_it == doc.end() ||
      scheme_it == doc.end()) {
    return std::nullopt;
  }
  MenuBarConfig config;
  if (!order_it->is_array()) return std::nullopt;
  for (const auto& name : *order_it) {
    if (!name.is_string()) return std::nullopt;
    const auto item = menu_bar::item_named(name.get_ref<const std::string&>());
    if (!item) return std::nullopt;
    config.order.push_back(*item);
  }
  auto styles = pairs<MenuBarStyle>(*style_it, menu_bar::style_named);
  auto shows = pairs<MenuBarVisibility>(*show_it, menu_bar::visibility_named);
  if (!styles || !shows || !scheme_it->is_string()) return std::nullopt;
  const auto scheme = menu_bar::scheme_named(scheme_it->get_ref<const std::string&>());
  if (!scheme) return std::nullopt;
  config.style = std::move(*styles);
  config.show = std::move(*shows);
  config.scheme = *scheme;
  return config;
}

// Absent and undecodable settings both end in the default. Anything decoded is normalized, which
// fills in items that the stored text does not mention.
MenuBarConfig MenuBarConfig::load(const std::optional<std::string>& stored_bytes) {
  if (!stored_bytes) return default_value();
  const auto decoded = decode(*stored_bytes);
  return decoded ? decoded->normalized() : default_value();
}

// Answers from the desktop's name where that is enough, and reads the KDE color settings only for
// KDE. Whatever cannot be determined gives unknown rather than a guess.
PanelTone panel_tone(std::string_view current_desktop, std::optional<std::string_view> kdeglobals) {
  bool kde = false;
  // The name list is separated by colons. "ubuntu:GNOME" is cut at 6, the search goes on from 7
  // and the second name gives dark. The last name has no colon, so its end is the text's size, and
  // the next start lies beyond it and ends the loop.
  for (std::size_t start = 0; start <= current_desktop.size();) {
    const std::size_t colon = std::min(current_desktop.find(':', start), current_desktop.size());
    const std::string_view name = current_desktop.substr(start, colon - start);
    if (name == "GNOME" || name == "Unity" || name == "Pantheon") return PanelTone::dark;
    // Only noted, not returned, because a later name in the list may still be one of the dark
    // ones.
    if (name == "KDE") kde = true;
    start = colon + 1;
  }
  if (!kde || !kdeglobals) return PanelTone::unknown;
  // The first "BackgroundNormal" of the "[Colors:Window]" group.
  bool in_window = false;
  std::string_view text = *kdeglobals;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; the limit then keeps the cut within the text and leaves it
    // empty, which ends the loop.
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with('[')) {
      // Each group header switches the flag on or off. The whole line must match, so a longer
      // header that merely begins this way does not count.
      in_window = line == "[Colors:Window]";
      continue;
    }
    if (!in_window || !line.starts_with("BackgroundNormal")) continue;
    std::string_view value = line.substr(std::string_view("BackgroundNormal").size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The prefix test above also lets longer keys through; requiring "=" after optional spaces
    // leaves only the exact key.
    if (!value.starts_with('=')) continue;
    value.remove_prefix(1);
    int rgb[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      const auto [next, ec] = std::from_chars(value.data(), value.data() + value.size(), rgb[i]);
      // from_chars throws nothing and reports both text without digits and overflow through ec. A
      // bad component ends the search with unknown; later lines are not tried.
      if (ec != std::errc() || rgb[i] < 0 || rgb[i] > 255) return PanelTone::unknown;
      value.remove_prefix(std::size_t(next - value.data()));
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Commas are required after the first two numbers only, and whatever follows the third is
      // ignored.
      if (i < 2) {
        if (!value.starts_with(',')) return PanelTone::unknown;
        value.remove_prefix(1);
      }
    }
    // HSL lightness, as the app decides its own light or dark look.
    const int lightness = (std::max({rgb[0], rgb[1], rgb[2]}) + std::min({rgb[0], rgb[1], rgb[2]})) / 2;
    // 239,240,241 gives (241 + 239) / 2 = 240 and so light; 42,46,50 gives 46 and so dark. Exactly
    // 128 counts as light.
    return lightness < 128 ? PanelTone::dark : PanelTone::light;
  }
  return PanelTone::unknown;
}

}  // namespace ondara::model
