// Where the app's own popups go: on the screen of what they belong to, below it or above it, and
// always inside the screen's free area, whichever edge the panel is on and however many screens.
#include <gtest/gtest.h>

#include <vector>

#include "ondara/model/kit/popup_placement.hpp"

namespace ondara::model {
namespace {

using R = PopupRect;

// 1920 × 1080 with a 30-pixel panel at the bottom, and the same with it at the top.
const PopupScreen kBottomPanel{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}};
const PopupScreen kTopPanel{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}};

TEST(PopupPlacement, BelowOrAboveTheAnchorAndInsideTheFreeArea) {
  struct Case {
    const char* what;
    R area;
    R anchor;
    int width, height;
    PopupAlign align;
    PopupPoint expected;
  };
  const std::vector<Case> cases{
      // The icon in a bottom panel lies outside the free area: the popup goes above it, clear of
      // the panel, its right edge pulled in to the screen's.
      {"tray at the bottom", kBottomPanel.available, {1700, 1057, 22, 22}, 440, 380, PopupAlign::Centre, {1480, 670}},
      // A doubled screen at QT_SCALE_FACTOR 2 is 1920 × 1080 logical pixels too, its panel 15 high.
      {"tray at the bottom, doubled", {0, 0, 1920, 1065}, {1890, 1067, 11, 11}, 440, 380, PopupAlign::Centre,
       {1480, 683}},
      {"tray at the top", kTopPanel.available, {1700, 4, 22, 22}, 440, 380, PopupAlign::Centre, {1480, 30}},
      {"icon at the left end", kTopPanel.available, {2, 4, 22, 22}, 440, 380, PopupAlign::Centre, {0, 30}},
      {"room below", {0, 0, 1920, 1080}, {800, 100, 40, 20}, 200, 300, PopupAlign::Centre, {720, 124}},
      {"left edges lined up", {0, 0, 1920, 1080}, {800, 100, 40, 20}, 200, 300, PopupAlign::Left, {800, 124}},
      {"right edges lined up", {0, 0, 1920, 1080}, {800, 100, 40, 20}, 200, 300, PopupAlign::Right, {640, 124}},
      // Not enough room either way: the side with more, then pushed inside.
      {"more room below than above", {0, 0, 1000, 500}, {100, 150, 40, 20}, 100, 400, PopupAlign::Left, {100, 100}},
      {"more room above than below", {0, 0, 1000, 500}, {100, 330, 40, 20}, 100, 400, PopupAlign::Left, {100, 0}},
      // Taller than the whole area: its top stays on the screen.
      {"taller than the screen", kBottomPanel.available, {1700, 1057, 22, 22}, 300, 1200, PopupAlign::Centre,
       {1561, 0}},
      // A second screen to the right, its free area starting at x 1920.
      {"on a second screen", {1920, 0, 1280, 1024}, {3150, 1000, 22, 22}, 440, 380, PopupAlign::Centre,
       {2760, 616}},
  };
  for (const auto& c : cases) {
    const PopupPoint at = place_popup(c.area, c.anchor, c.width, c.height, c.align);
    EXPECT_EQ(at, c.expected) << c.what << ": " << at.x << "," << at.y;
    if (c.height <= c.area.height) {
      EXPECT_GE(at.y, c.area.y) << c.what;
      EXPECT_LE(at.y + c.height, c.area.bottom()) << c.what;
    }
    EXPECT_GE(at.x, c.area.x) << c.what;
    EXPECT_LE(at.x + c.width, c.area.right()) << c.what;
  }
}

TEST(PopupPlacement, TheAnchorsScreen) {
  const std::vector<PopupScreen> two{
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1050}},
      {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}},
  };
  struct Case {
    const char* what;
    R anchor;
    std::size_t primary;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"its centre on the first", {1700, 1057, 22, 22}, 1, 0},
      {"its centre on the second", {3150, 1000, 22, 22}, 0, 1},
      {"across the seam, mostly on the second", {1915, 500, 22, 22}, 0, 1},
      // A host that reports a rectangle a little off the screen's edge.
      {"just below the first", {1700, 1081, 22, 22}, 1, 0},
      {"far to the right of both", {5000, 100, 22, 22}, 0, 1},
      {"no rectangle", {0, 0, 0, 0}, 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(popup_screen(two, c.anchor, c.primary), c.expected) << c.what;
  EXPECT_EQ(popup_screen({}, R{10, 10, 5, 5}, 0), 0u);
}

TEST(PopupPlacement, KeepInsideMovesOnlyAsFarAsNeeded) {
  const R area{0, 30, 1920, 1050};
  EXPECT_EQ(keep_inside(area, {100, 100}, 200, 100), (PopupPoint{100, 100}));
  EXPECT_EQ(keep_inside(area, {1800, 1000}, 200, 100), (PopupPoint{1720, 980}));
  EXPECT_EQ(keep_inside(area, {-50, 0}, 200, 100), (PopupPoint{0, 30}));
}

// A window opened from another (a sample from the main window) comes up over the middle of it,
// inside the free area, never at the screen's corner.
TEST(PopupPlacement, AWindowCentredOverTheOneItCameFrom) {
  const R area{0, 30, 1920, 1050};
  EXPECT_EQ(centre_over(area, {400, 160, 1120, 760}, 640, 440), (PopupPoint{640, 320}));
  EXPECT_EQ(centre_over(area, {1500, 900, 400, 300}, 640, 440), (PopupPoint{1280, 640})) << "kept inside";
  EXPECT_EQ(centre_over(area, {}, 640, 440), (PopupPoint{640, 335})) << "no anchor: the area's middle";
}

}  // namespace
}  // namespace ondara::model
