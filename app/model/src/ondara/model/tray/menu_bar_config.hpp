#pragma once
// What the menu bar shows: which of the nine resource items, in which order, drawn in which style,
// under which colour scheme; the four presets; the repair rule that makes any stored or edited
// configuration complete; and the compact JSON document the configuration is stored as, shared by
// the window and the tray.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

enum class MenuBarItem : std::uint8_t { Load, Cpu, Mem, Disk, Io, Net, Gpu, Temp, Bat };
enum class MenuBarStyle : std::uint8_t { Shape, Bar, Ring, Symbol, Label, Spark, Alert };
enum class MenuBarVisibility : std::uint8_t { Always, Problem, Off };
enum class MenuBarScheme : std::uint8_t {
  System, TrafficLight, PerResource, Colorblind, Monochrome, HighContrast
};

// An opaque sRGB colour, 0 to 255 per component.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

namespace menu_bar {

// Canonical orders: the order wherever all values are walked.
inline constexpr std::array<MenuBarItem, 9> kItems{
    MenuBarItem::Load, MenuBarItem::Cpu, MenuBarItem::Mem, MenuBarItem::Disk, MenuBarItem::Io,
    MenuBarItem::Net,  MenuBarItem::Gpu, MenuBarItem::Temp, MenuBarItem::Bat};
inline constexpr std::array<MenuBarStyle, 7> kStyles{
    MenuBarStyle::Shape, MenuBarStyle::Bar, MenuBarStyle::Ring, MenuBarStyle::Symbol,
    MenuBarStyle::Label, MenuBarStyle::Spark, MenuBarStyle::Alert};
inline constexpr std::array<MenuBarVisibility, 3> kVisibilities{
    MenuBarVisibility::Always, MenuBarVisibility::Problem, MenuBarVisibility::Off};
inline constexpr std::array<MenuBarScheme, 6> kSchemes{
    MenuBarScheme::System,     MenuBarScheme::TrafficLight, MenuBarScheme::PerResource,
    MenuBarScheme::Colorblind, MenuBarScheme::Monochrome,   MenuBarScheme::HighContrast};

std::string_view raw(MenuBarItem item);
std::string_view raw(MenuBarStyle style);
std::string_view raw(MenuBarVisibility visibility);
std::string_view raw(MenuBarScheme scheme);
// The value whose raw text is exactly `text`; none for any other text.
std::optional<MenuBarItem> item_named(std::string_view text);
std::optional<MenuBarStyle> style_named(std::string_view text);
std::optional<MenuBarVisibility> visibility_named(std::string_view text);
std::optional<MenuBarScheme> scheme_named(std::string_view text);

// Names shown in the settings.
std::string_view title(MenuBarItem item);
std::string_view title(MenuBarStyle style);
std::string_view title(MenuBarVisibility visibility);
std::string_view title(MenuBarScheme scheme);
std::string_view summary(MenuBarScheme scheme);
// The short tag drawn beside a value ("NET ↓" for the network).
std::string_view label(MenuBarItem item);
// The styles an item may be drawn in; the first is its fallback.
std::span<const MenuBarStyle> styles(MenuBarItem item);
bool allows(MenuBarItem item, MenuBarStyle style);

// Scheme colours; none means the menu bar's own ink.
std::optional<Rgb> warning(MenuBarScheme scheme);
std::optional<Rgb> critical(MenuBarScheme scheme);
std::optional<Rgb> color_of(MenuBarScheme scheme, MenuBarItem item);
std::optional<Rgb> color_of(MenuBarScheme scheme, MenuBarItem item, Level level);

}  // namespace menu_bar

struct MenuBarPreset;

struct MenuBarConfig {
  // The key of the stored document in the shared preferences.
  static constexpr std::string_view kKey = "menuBar.config";

  std::vector<MenuBarItem> order;
  std::map<MenuBarItem, MenuBarStyle> style;
  std::map<MenuBarItem, MenuBarVisibility> show;
  MenuBarScheme scheme = MenuBarScheme::System;

  bool operator==(const MenuBarConfig&) const = default;

  // The stored style (even one the item does not allow), else the item's first allowed style.
  MenuBarStyle style_of(MenuBarItem item) const;
  // The stored visibility, else off.
  MenuBarVisibility visibility_of(MenuBarItem item) const;
  // Every item once in `order` (first place kept, missing ones appended in canonical order), an
  // allowed style and a visibility for each; the scheme unchanged.
  MenuBarConfig normalized() const;
  // The first preset whose order, styles and visibilities equal these (the scheme not compared).
  std::optional<std::string_view> preset_name() const;
  // The preset's order, styles and visibilities under this configuration's scheme.
  MenuBarConfig applying(const MenuBarConfig& preset) const;
  // The condition gauge alone: every item off but load, which is always drawn as a shape.
  MenuBarConfig gauge_only() const;

  // "Rich", "Labeled", "Calm", "Minimal", normalized, all under the system scheme.
  static const std::vector<MenuBarPreset>& presets();
  // Rich.
  static const MenuBarConfig& default_value();

  // The stored document: one compact UTF-8 JSON object with "order", "style" and "show" (the
  // dictionaries as flat alternating arrays of raw values) and "scheme".
  std::string encode() const;
  // The decoded document before repair; none when it is not JSON, a member is missing or of
  // another type, a name is unknown or a flat array has odd length.
  static std::optional<MenuBarConfig> decode(std::string_view document);
  // What a reader shows for the stored value: the normalized document, or the default when there
  // is no data value (none, or a value that is not bytes) or it cannot be decoded.
  static MenuBarConfig load(const std::optional<std::string>& stored_bytes);
};

struct MenuBarPreset {
  std::string_view name;
  MenuBarConfig config;
};

// How light the desktop's panel is, where the tray strip is drawn; unknown when nothing tells.
enum class PanelTone { light, dark, unknown };
// From XDG_CURRENT_DESKTOP (colon-separated names) and, for Plasma, the text of its kdeglobals:
// the GNOME family's shells (GNOME, Unity, Pantheon) draw their top bar dark whatever the theme;
// Plasma's panel follows the colour scheme's window background ("BackgroundNormal=r,g,b" in
// "[Colors:Window]"); every other desktop is unknown.
PanelTone panel_tone(std::string_view current_desktop, std::optional<std::string_view> kdeglobals);

}  // namespace ondara::model
