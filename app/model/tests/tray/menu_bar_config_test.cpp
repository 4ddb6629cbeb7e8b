// The menu-bar configuration: vocabularies, colours, presets, repair and the stored document.
#include <gtest/gtest.h>

#include <string>

#include "ondara/model/tray/menu_bar_config.hpp"

namespace ondara::model {
namespace {

using I = MenuBarItem;
using S = MenuBarStyle;
using V = MenuBarVisibility;

const MenuBarConfig& rich() { return MenuBarConfig::default_value(); }

TEST(MenuBarVocabulary, RawValuesRoundTripAndUnknownNamesAreRefused) {
  for (auto item : menu_bar::kItems) EXPECT_EQ(menu_bar::item_named(menu_bar::raw(item)), item);
  for (auto style : menu_bar::kStyles) EXPECT_EQ(menu_bar::style_named(menu_bar::raw(style)), style);
  for (auto v : menu_bar::kVisibilities) EXPECT_EQ(menu_bar::visibility_named(menu_bar::raw(v)), v);
  for (auto s : menu_bar::kSchemes) EXPECT_EQ(menu_bar::scheme_named(menu_bar::raw(s)), s);
  // Lookup is exact: the stored name is "load", so a capital letter is enough for refusal, and
  // scheme names are camel case like "highContrast".
  EXPECT_FALSE(menu_bar::item_named("Load"));
  EXPECT_FALSE(menu_bar::style_named(""));
  EXPECT_FALSE(menu_bar::scheme_named("traffic_light"));
  EXPECT_EQ(menu_bar::label(I::Net), "NET \u2193");
  EXPECT_EQ(menu_bar::raw(MenuBarScheme::HighContrast), "highContrast");
}

// The order inside each styles() list is behaviour: normalized() replaces a style the item does
// not allow with the first entry, and an item without a stored style gets it too. Moving another
// style to the front changes how repaired documents are drawn.
TEST(MenuBarVocabulary, FirstAllowedStyleIsTheFallback) {
  const std::pair<I, S> cases[] = {{I::Load, S::Shape}, {I::Cpu, S::Shape}, {I::Mem, S::Bar},
                                   {I::Disk, S::Bar},   {I::Io, S::Symbol}, {I::Net, S::Shape},
                                   {I::Gpu, S::Bar},    {I::Temp, S::Symbol}, {I::Bat, S::Shape}};
  for (auto [item, style] : cases) EXPECT_EQ(menu_bar::styles(item).front(), style);
  EXPECT_FALSE(menu_bar::allows(I::Disk, S::Spark));
  EXPECT_FALSE(menu_bar::allows(I::Mem, S::Shape));
  EXPECT_TRUE(menu_bar::allows(I::Cpu, S::Ring));
}

// Linux has a tray in a panel, no menu bar: the summaries speak of what is there.
TEST(MenuBarScheme, SummariesNameNoMenuBar) {
  for (auto s : menu_bar::kSchemes) {
    EXPECT_EQ(std::string(menu_bar::summary(s)).find("menu bar"), std::string::npos) << menu_bar::raw(s);
  }
  EXPECT_EQ(menu_bar::summary(MenuBarScheme::System),
            "Items follow the panel's text color; orange and red only for warning and critical.");
}

TEST(MenuBarScheme, ColoursPerSchemeAndLevel) {
  using menu_bar::color_of;
  // An empty result means that the scheme has no colour of its own here. Without a level argument
  // the call asks for the normal level, which is why System gives nothing below until
  // Level::Warning is passed.
  EXPECT_FALSE(color_of(MenuBarScheme::Colorblind, I::Load));
  for (auto item : menu_bar::kItems) {
    if (item != I::Load) {
      EXPECT_EQ(color_of(MenuBarScheme::Colorblind, item), (Rgb{0, 114, 178}));
    }
    for (auto level : {Level::Normal, Level::Warning, Level::Critical}) {
      EXPECT_FALSE(color_of(MenuBarScheme::Monochrome, item, level));
    }
    EXPECT_EQ(color_of(MenuBarScheme::TrafficLight, item), (Rgb{52, 199, 89}));
    EXPECT_FALSE(color_of(MenuBarScheme::System, item));
  }
  EXPECT_EQ(color_of(MenuBarScheme::PerResource, I::Bat), (Rgb{48, 209, 88}));
  EXPECT_EQ(color_of(MenuBarScheme::PerResource, I::Temp), (Rgb{255, 105, 97}));
  EXPECT_EQ(color_of(MenuBarScheme::System, I::Cpu, Level::Warning), (Rgb{224, 138, 30}));
  EXPECT_EQ(color_of(MenuBarScheme::Colorblind, I::Cpu, Level::Critical), (Rgb{204, 121, 167}));
  EXPECT_EQ(color_of(MenuBarScheme::HighContrast, I::Cpu, Level::Critical), (Rgb{255, 59, 48}));
}

TEST(MenuBarConfig, PresetsAreNormalizedAndRichIsTheDefault) {
  const auto& presets = MenuBarConfig::presets();
  // Positions matter: later tests take index 1 as Labeled and index 2 as Calm. ASSERT ends the
  // test here if the count is wrong, before the indexing could run past the end.
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[0].name, "Rich");
  EXPECT_EQ(presets[3].name, "Minimal");
  for (const auto& p : presets) {
    EXPECT_EQ(p.config, p.config.normalized()) << p.name;
    // As preset_name() ignores the scheme, this also demands that no two presets differ in their
    // scheme alone.
    EXPECT_EQ(p.config.preset_name(), p.name);
  }
  EXPECT_EQ(rich().order.front(), I::Cpu);
  EXPECT_EQ(rich().visibility_of(I::Io), V::Problem);
  EXPECT_EQ(rich().style_of(I::Gpu), S::Ring);
  EXPECT_EQ(presets[2].config.style_of(I::Bat), S::Alert);
}

TEST(MenuBarConfig, NormalizedKeepsFirstPlacesAndRepairsStyles) {
  MenuBarConfig c;
  // Holds a duplicate and leaves out seven items. Normalizing keeps Cpu and Load where they first
  // appear, drops the second Cpu and appends the other seven in canonical order, which makes nine
  // entries.
  c.order = {I::Cpu, I::Load, I::Cpu};
  c.style = {{I::Disk, S::Spark}, {I::Mem, S::Shape}, {I::Cpu, S::Ring}};
  c.show = {{I::Cpu, V::Problem}};
  c.scheme = MenuBarScheme::Colorblind;
  EXPECT_EQ(c.style_of(I::Disk), S::Spark);  // unrepaired until normalized
  EXPECT_EQ(c.visibility_of(I::Mem), V::Off);
  const auto n = c.normalized();
  EXPECT_EQ(n.order, (std::vector<I>{I::Cpu, I::Load, I::Mem, I::Disk, I::Io, I::Net, I::Gpu,
                                     I::Temp, I::Bat}));
  // at() throws on a missing key, so these checks prove that the maps themselves were filled in
  // and repaired, not just that an accessor supplies a default.
  EXPECT_EQ(n.style.at(I::Disk), S::Bar);
  EXPECT_EQ(n.style.at(I::Mem), S::Bar);
  EXPECT_EQ(n.style.at(I::Cpu), S::Ring);
  EXPECT_EQ(n.show.at(I::Cpu), V::Problem);
  EXPECT_EQ(n.show.at(I::Bat), V::Off);
  EXPECT_EQ(n.scheme, MenuBarScheme::Colorblind);
}

TEST(MenuBarConfig, PresetNameIgnoresTheSchemeAndApplyingKeepsIt) {
  const auto& calm = MenuBarConfig::presets()[2].config;
  auto c = calm;
  c.scheme = MenuBarScheme::Colorblind;
  EXPECT_EQ(c.preset_name(), "Calm");
  // applying() keeps the scheme of the object it is called on and takes the rest from its
  // argument: Calm in Colorblind becomes Labeled in Colorblind.
  const auto labeled = c.applying(MenuBarConfig::presets()[1].config);
  EXPECT_EQ(labeled.scheme, MenuBarScheme::Colorblind);
  EXPECT_EQ(labeled.preset_name(), "Labeled");
  // One differing visibility is enough to match no preset. The step has an effect because Calm
  // does not already hide the CPU; otherwise c would still be named Calm.
  c.show[I::Cpu] = V::Off;
  EXPECT_FALSE(c.preset_name());
}

TEST(MenuBarConfig, GaugeOnlyShowsTheLoadShapeAlone) {
  for (const auto& p : MenuBarConfig::presets()) {
    const auto g = p.config.gauge_only();
    for (auto item : menu_bar::kItems) {
      EXPECT_EQ(g.visibility_of(item), item == I::Load ? V::Always : V::Off);
    }
    EXPECT_EQ(g.style_of(I::Load), S::Shape);
    EXPECT_EQ(g.order, p.config.order);
  }
}

TEST(MenuBarConfig, DocumentRoundTripsCompactly) {
  auto c = MenuBarConfig::presets()[1].config;
  c.scheme = MenuBarScheme::PerResource;
  const auto doc = c.encode();
  EXPECT_EQ(doc.find(' '), std::string::npos);
  // With position 0, rfind tests the prefix and does not search the rest of the text. Together
  // with the next pattern, which includes the closing brace, this fixes order as the first member
  // and scheme as the last.
  EXPECT_EQ(doc.rfind("{\"order\":[\"load\",\"cpu\",", 0), 0u) << doc;
  EXPECT_NE(doc.find("\"scheme\":\"perResource\"}"), std::string::npos) << doc;
  EXPECT_EQ(MenuBarConfig::load(doc), c);
  // Rich goes through decode() because load() returns Rich for unreadable text as well, so
  // equality there would prove nothing.
  EXPECT_EQ(MenuBarConfig::decode(rich().encode()), rich());
}

TEST(MenuBarConfig, LoadReadsRepairsOrFallsBackToRich) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool rich;
  };
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // Style and show are flat arrays of alternating item and value, hence the refusal of an odd
  // length. Refusal is all or nothing: one unknown name, a null or a missing member discards the
  // whole document. The order of members and extra ones do not matter.
  const Case cases[] = {
      {"nothing stored", std::nullopt, true},
      {"not JSON", std::string("order=load"), true},
      {"a JSON string", std::string("\"{}\""), true},
      {"nested too deep", deep, true},
      {"an unknown style",
       std::string(R"({"order":[],"style":["cpu","pie"],"show":[],"scheme":"system"})"), true},
      {"an odd show array",
       std::string(R"({"order":[],"style":[],"show":["cpu"],"scheme":"system"})"), true},
      {"no scheme", std::string(R"({"order":["load"],"style":[],"show":[]})"), true},
      {"a null member", std::string(R"({"order":null,"style":[],"show":[],"scheme":"system"})"), true},
      {"an unknown item", std::string(R"({"order":["fan"],"style":[],"show":[],"scheme":"system"})"),
       true},
      {"an object for style",
       std::string(R"({"order":[],"style":{"cpu":"bar"},"show":[],"scheme":"system"})"), true},
      {"members in another order and extra ones",
       std::string(R"({"scheme":"monochrome","x":1,"show":["load","always"],"style":["load","shape"],"order":["load"]})"),
       false},
  };
  for (const auto& c : cases) {
    const auto got = MenuBarConfig::load(c.stored);
    EXPECT_EQ(got == rich(), c.rich) << c.what;
  }
}

TEST(MenuBarConfig, ALoadOnlyDocumentIsCompletedInCanonicalOrder) {
  const auto got = MenuBarConfig::load(std::string(
      R"({"order":["load"],"style":["load","shape"],"show":["load","always"],"scheme":"monochrome"})"));
  EXPECT_EQ(got.order, (std::vector<I>{I::Load, I::Cpu, I::Mem, I::Disk, I::Io, I::Net, I::Gpu,
                                       I::Temp, I::Bat}));
  const std::pair<I, S> styles[] = {{I::Load, S::Shape}, {I::Cpu, S::Shape}, {I::Mem, S::Bar},
                                    {I::Disk, S::Bar},   {I::Io, S::Symbol}, {I::Net, S::Shape},
                                    {I::Gpu, S::Bar},    {I::Temp, S::Symbol}, {I::Bat, S::Shape}};
  for (auto [item, style] : styles) EXPECT_EQ(got.style.at(item), style);
  // Items the document does not name become Off and borrow nothing from the default: Rich has Io
  // at Problem, yet it is hidden here.
  for (auto item : menu_bar::kItems) {
    EXPECT_EQ(got.show.at(item), item == I::Load ? V::Always : V::Off);
  }
  EXPECT_EQ(got.scheme, MenuBarScheme::Monochrome);
}

TEST(MenuBarConfig, LaterPairWinsAndDuplicateOrderKeepsFirstPlace) {
  // Repeats are settled in opposite ways. In order the first place counts: the second "cpu" is
  // dropped, so the fourth slot goes to Load, the first canonical item not yet placed. In the pair
  // arrays the last one counts: "ring" replaces "bar" and "problem" replaces "off".
  const auto got = MenuBarConfig::load(std::string(
      R"({"order":["mem","cpu","disk","cpu"],"style":["cpu","bar","cpu","ring","mem","spark"],"show":["cpu","off","cpu","problem"],"scheme":"system"})"));
  EXPECT_EQ(got.order[0], I::Mem);
  EXPECT_EQ(got.order[1], I::Cpu);
  EXPECT_EQ(got.order[2], I::Disk);
  EXPECT_EQ(got.order[3], I::Load);
  EXPECT_EQ(got.style.at(I::Cpu), S::Ring);
  EXPECT_EQ(got.style.at(I::Mem), S::Spark);
  EXPECT_EQ(got.show.at(I::Cpu), V::Problem);
}

TEST(PanelTone, FromTheDesktopAndPlasmasColourScheme) {
  // Two decoys surround the value that counts: a light colour in the View group and 1,2,3 under
  // another key. Only BackgroundNormal in Colors:Window decides, and 32,35,38 is dark; reading the
  // View group would give light.
  const std::string dark_scheme = "[General]\nColorScheme=BreezeDark\n\n[Colors:View]\nBackgroundNormal=250,250,250\n"
                                  "[Colors:Window]\nBackgroundAlternate=1,2,3\nBackgroundNormal=32,35,38\n";
  const std::string light_scheme = "[Colors:Window]\r\nBackgroundNormal = 239, 240, 241\r\n";
  struct Case {
    const char* desktop;
    std::optional<std::string> kdeglobals;
    PanelTone tone;
  };
  // GNOME, Unity and Pantheon need no file, and Pantheon stays dark even beside a light scheme.
  // KDE is judged by the file, while XFCE stays unknown despite a readable one. The desktop is a
  // colon-separated list matched by whole entries, so "ubuntu:GNOME" counts and "GNOMEish" does
  // not. Two components, or 300 where 255 is the limit, give unknown.
  const Case cases[] = {
      {"GNOME", std::nullopt, PanelTone::dark},
      {"ubuntu:GNOME", std::nullopt, PanelTone::dark},
      {"Unity", std::nullopt, PanelTone::dark},
      {"Pantheon", light_scheme, PanelTone::dark},
      {"KDE", dark_scheme, PanelTone::dark},
      {"KDE", light_scheme, PanelTone::light},
      {"KDE", std::nullopt, PanelTone::unknown},
      {"KDE", "[Colors:View]\nBackgroundNormal=20,20,20\n", PanelTone::unknown},  // another group
      {"KDE", "[Colors:Window]\nBackgroundNormal=20,20\n", PanelTone::unknown},
      {"KDE", "[Colors:Window]\nBackgroundNormal=20,20,300\n", PanelTone::unknown},
      {"XFCE", dark_scheme, PanelTone::unknown},
      {"X-Cinnamon", std::nullopt, PanelTone::unknown},
      {"", std::nullopt, PanelTone::unknown},
      {"GNOMEish", std::nullopt, PanelTone::unknown},
  };
  for (const auto& c : cases) {
    // The dereference needs a held string, hence the test before it. The view points into the
    // table row, which outlives the call.
    EXPECT_EQ(panel_tone(c.desktop, c.kdeglobals ? std::optional<std::string_view>(*c.kdeglobals) : std::nullopt),
              c.tone)
        << c.desktop << " " << c.kdeglobals.value_or("(none)");
  }
}

}  // namespace
}  // namespace ondara::model
