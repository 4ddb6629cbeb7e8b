/*
 * Pins down the arithmetic behind the sidebar: bar rectangles for the metric and traffic charts,
 * how many cards fit a height, the disk scale, uptime texts and the look of the battery. The tests
 * call free functions with fixed inputs and share only a NaN constant, so they can run in any
 * order. Many table rows sit right at a limit, one value on each side, so a changed comparison or
 * rounding shows up as a failed row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ondara/model/shell/sidebar_geometry.hpp"

namespace ondara::model {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MetricBars, OnlyTheNewestThatFitStandRightAlignedOnTheBottom) {
  std::vector<double> values;
  for (int i = 0; i < 100; ++i) values.push_back(i);
  // A slot is 3 points wide, a 2-point bar and a 1-point gap, so 120 points hold 40 slots. The y
  // axis points down: a bar of height h starts at 36 - h, which puts its foot on the bottom edge.
  const auto bars = metric_bars(values, 100, 120, 36);
  ASSERT_EQ(bars.size(), 40u);  // 40 slots: the values 60 to 99, oldest first
  EXPECT_EQ(bars.front(), (BarRect{0, 36 - 36 * 0.60, 2, 36 * 0.60}));
  EXPECT_EQ(bars.back(), (BarRect{117, 36 - 36 * 0.99, 2, 36 * 0.99}));
}

TEST(MetricBars, FortyOfAHundredAtOneHundredTwentyPoints) {
  const std::vector<double> values(100, 50.0);
  const auto bars = metric_bars(values, 100, 120, 36);
  ASSERT_EQ(bars.size(), 40u);
  EXPECT_DOUBLE_EQ(bars.front().x, 0);
  EXPECT_DOUBLE_EQ(bars.back().x, 117);
  for (const auto& b : bars) {
    EXPECT_DOUBLE_EQ(b.width, 2);
    EXPECT_DOUBLE_EQ(b.height, 18);
    EXPECT_DOUBLE_EQ(b.y + b.height, 36);
  }
}

TEST(MetricBars, FullAboveTheScaleNothingForNaNNegativesOrANarrowCanvas) {
  struct Case {
    std::vector<double> values;
    double scale;
    double w;
    std::size_t bars;
    double first_height;
  };
  // The last two columns are the number of bars and the height of the first one. The height is
  // compared only if a bar exists, so the 0 in rows without bars is never looked at.
  const Case cases[] = {
      {{250}, 100, 30, 1, 36},          // above the scale: full height
      {{kNaN, 50}, 100, 30, 1, 18},     // NaN keeps its slot empty
      {{-5, 50}, 100, 30, 1, 18},       // negatives draw nothing
      {{50}, 100, 2.9, 0, 0},           // under 3 points: no slot at all
      {{50}, 0, 30, 0, 0},              // a zero scale draws nothing
      {{50}, kNaN, 30, 0, 0},
      {{std::numeric_limits<double>::infinity()}, 100, 30, 0, 0},
      {{}, 100, 30, 0, 0},
  };
  for (const auto& c : cases) {
    const auto bars = metric_bars(c.values, c.scale, c.w, 36);
    ASSERT_EQ(bars.size(), c.bars) << c.w << " " << c.scale;
    if (!bars.empty()) {
      EXPECT_DOUBLE_EQ(bars.front().height, c.first_height);
    }
  }
  // The NaN's slot stays where it was: the 50 is the newest, at w - 3.
  EXPECT_DOUBLE_EQ(metric_bars({kNaN, 50}, 100, 30, 36).front().x, 27);
}

TEST(TrafficBars, HalvesAreScaledApartAndMeetAtTheMiddle) {
  // The third sample has NaN received and a negative sent value, so it draws in neither half. It
  // still takes the slot at x = 6, which is why the last bars stand at x = 9 although each half
  // has only three.
  const std::vector<TrafficPoint> samples{{1000, 10}, {500, 40}, {kNaN, -3}, {2000, 20}};
  const auto bars = traffic_bars(samples, 12, 40);
  ASSERT_EQ(bars.received.size(), 3u);
  ASSERT_EQ(bars.sent.size(), 3u);
  // Received: largest 2000 fills its half; 1000 is half of it.
  EXPECT_EQ(bars.received.back(), (BarRect{9, 20, 2, 20}));
  EXPECT_EQ(bars.received.front(), (BarRect{0, 20, 2, 10}));
  // Sent: largest 40 fills its half although it is far below the received scale.
  EXPECT_EQ(bars.sent[1], (BarRect{3, 0, 2, 20}));
  // Sent bars grow up from the middle line at 20: 20 of 40 gives a height of 10, so y is 10.
  // Received bars start at 20 and grow down.
  EXPECT_EQ(bars.sent.back(), (BarRect{9, 10, 2, 10}));
  // The scales the chart names are the ones the halves were drawn to.
  EXPECT_DOUBLE_EQ(bars.received_scale, 2000);
  EXPECT_DOUBLE_EQ(bars.sent_scale, 40);
}

TEST(TrafficBars, ASilentHalfIsScaledByOne) {
  // The scale does not drop below 1: dividing by the largest value, 0.5, would make the last bar
  // 10 high instead of 5.
  const auto bars = traffic_bars({{0.5, 0}, {0.25, 0}}, 30, 40);
  EXPECT_TRUE(bars.sent.empty());
  ASSERT_EQ(bars.received.size(), 2u);
  EXPECT_DOUBLE_EQ(bars.received.back().height, 5);  // 0.25 of a scale of 1, of 20
  EXPECT_DOUBLE_EQ(bars.received_scale, 1);
  EXPECT_TRUE(traffic_bars({{5, 5}}, 2, 40).received.empty());
}

TEST(SidebarCards, TheCardsThatFitFromTheTop) {
  // Gaps count only between cards: three need 3 * 90 + 2 * 12 = 294 and two need 192, so one point
  // less loses a card.
  const std::vector<double> cards{90, 90, 90};
  const std::pair<double, std::size_t> cases[] = {
      {400, 3}, {294, 3}, {293, 2}, {192, 2}, {191, 1}, {90, 1}, {89, 0}, {0, 0}, {-5, 0},
      {std::nan(""), 0},
  };
  for (const auto& [room, n] : cases) EXPECT_EQ(model::cards_that_fit(room, cards, 12), n) << room;
  EXPECT_EQ(model::cards_that_fit(500, {}, 12), 0u);
  // A short card below a tall one that does not fit stays out too: the order is kept.
  EXPECT_EQ(model::cards_that_fit(100, {90, 200, 5}, 2), 1u);
}

TEST(DiskScale, LargestValueOrOne) {
  EXPECT_DOUBLE_EQ(disk_scale({}), 1);
  EXPECT_DOUBLE_EQ(disk_scale({0.5}), 1);
  // A NaN is passed over and does not become the maximum.
  EXPECT_DOUBLE_EQ(disk_scale({3, 7.5, kNaN}), 7.5);
}

TEST(Uptime, CompactTexts) {
  // Two units at most are shown and the rest is cut, not rounded: 1000000 seconds are 11 days, 13
  // hours and some 46 minutes, shown as "11d 13h". Negative times are cut towards zero, so -330
  // seconds, five and a half minutes, give "-5m".
  const std::pair<double, const char*> cases[] = {
      {0, "0m"},           {59, "0m"},         {2520, "42m"},        {3599, "59m"},
      {3600, "1h 0m"},     {11520, "3h 12m"},  {86399, "23h 59m"},   {86400, "1d 0h"},
      {190800, "2d 5h"},   {1000000, "11d 13h"}, {59.9, "0m"},       {-330, "-5m"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(uptime_text(secs), text) << secs;
}

TEST(Uptime, TheRowHidesWhenTheDifferenceCannotBeShown) {
  EXPECT_EQ(uptime_seconds(1000, 400), 600);
  EXPECT_EQ(uptime_seconds(kNaN, 400), std::nullopt);
  EXPECT_EQ(uptime_seconds(std::numeric_limits<double>::infinity(), 0), std::nullopt);
  // Too large a value on either side gives no result, while 2^53, the limit up to which a double
  // holds every whole number, is still accepted below.
  EXPECT_EQ(uptime_seconds(1e17, 0), std::nullopt);
  EXPECT_EQ(uptime_seconds(0, 1e17), std::nullopt);
  EXPECT_TRUE(uptime_seconds(9007199254740992.0, 0).has_value());
}

TEST(Battery, ToneSymbolAndTexts) {
  struct Case {
    std::uint32_t current, max;
    bool charging, external;
    BatterySymbol symbol;
    BatteryTone tone;
    const char* percent;
  };
  // The percentage is rounded down: 1999 of 10000 is 19.99 and reads "19%". On battery, under 20
  // is red, from 20 orange and from 50 green. Charging turns even 5% green, but a plug without
  // charging changes only the symbol and leaves 10% red. A maximum of 0 gives "0%" instead of a
  // division by zero.
  const Case cases[] = {
      {1999, 10000, false, false, BatterySymbol::Level, BatteryTone::Red, "19%"},
      {5000, 10000, false, false, BatterySymbol::Level, BatteryTone::Green, "50%"},
      {4999, 10000, false, false, BatterySymbol::Level, BatteryTone::Orange, "49%"},
      {2000, 10000, false, false, BatterySymbol::Level, BatteryTone::Orange, "20%"},
      {500, 10000, true, true, BatterySymbol::Charging, BatteryTone::Green, "5%"},
      {1000, 10000, false, true, BatterySymbol::PowerPlug, BatteryTone::Red, "10%"},
      {7, 0, false, false, BatterySymbol::Level, BatteryTone::Red, "0%"},
  };
  for (const auto& c : cases) {
    BatteryState b;
    b.current_capacity = c.current;
    b.max_capacity = c.max;
    b.is_charging = c.charging;
    b.external_connected = c.external;
    // The cycle count is the same in each row because its text does not depend on charge or power
    // source.
    b.cycle_count = 412;
    const auto look = battery_look(b);
    EXPECT_EQ(look.symbol, c.symbol) << c.percent;
    EXPECT_EQ(look.tone, c.tone) << c.percent;
    EXPECT_EQ(look.percent, c.percent);
    EXPECT_EQ(look.cycles, "412 cycles");
  }
}

}  // namespace
}  // namespace ondara::model
