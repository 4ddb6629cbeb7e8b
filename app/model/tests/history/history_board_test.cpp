// The History tab's pure rules: the card masonry, the panel's place and size, the moments and
// the top-at questions they send, the panel's rows, and the six charts' series and figures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ondara/model/history/history_board.hpp"

namespace ondara::model::history {
namespace {

std::function<double(std::size_t, double)> heights(std::vector<double> h) {
  return [h](std::size_t i, double) { return h[i]; };
}

TEST(HistoryArrangement, ColumnsAndPlaces) {
  // Width 735: one column; 736: two of 360 at 0 and 376.
  auto one = arrangement(735, 2, heights({10, 10}));
  EXPECT_EQ(one.columnWidth, 735);
  EXPECT_EQ(one.frames[1], (Rect{0, 26, 735, 10}));
  EXPECT_EQ(one.height, 36);
  auto two = arrangement(736, 2, heights({10, 10}));
  EXPECT_EQ(two.frames[0], (Rect{0, 0, 360, 10}));
  EXPECT_EQ(two.frames[1], (Rect{376, 0, 360, 10}));

  // 100, 50, 30 at 800: the third goes under the second, at 66; the board is 100 high.
  auto three = arrangement(800, 3, heights({100, 50, 30}));
  EXPECT_EQ(three.frames[0], (Rect{0, 0, 392, 100}));
  EXPECT_EQ(three.frames[1], (Rect{408, 0, 392, 50}));
  EXPECT_EQ(three.frames[2], (Rect{408, 66, 392, 30}));
  EXPECT_EQ(three.height, 100);

  // Ties go left; a zero-height card still adds its gap.
  auto ties = arrangement(800, 3, heights({0, 0, 5}));
  EXPECT_EQ(ties.frames[2].x, 0);
  EXPECT_EQ(ties.frames[2].y, 16);

  // Width 0 (and nonsense widths): one column of width 0, no negative geometry.
  for (double w : {0.0, -50.0, std::nan("")}) {
    auto zero = arrangement(w, 2, heights({-5, std::numeric_limits<double>::infinity()}));
    EXPECT_EQ(zero.columnWidth, 0);
    for (const auto& f : zero.frames) {
      EXPECT_GE(f.height, 0);
      EXPECT_GE(f.width, 0);
    }
  }
  EXPECT_EQ(arrangement(900, 0, heights({})).height, 0);
}

TEST(HistoryArrangement, PanelOriginAndSize) {
  struct Case {
    Rect card;
    Size panel, viewport;
    Point want;
  };
  const Case cases[] = {
      // Centre at the midline: to the right.
      {{0, 40, 400, 100}, {200, 100}, {800, 600}, {408, 40}},
      // Right half: to the left.
      {{420, 40, 360, 100}, {200, 100}, {800, 600}, {212, 40}},
      // Near the right edge with no room on the left: x = 8.
      {{100, 0, 690, 100}, {260, 100}, {800, 600}, {8, 8}},
      // Below the bottom: lifted to 8 above it.
      {{0, 550, 100, 100}, {200, 100}, {800, 600}, {108, 492}},
      // A viewport too small: 8 from the left and top.
      {{0, 0, 10, 10}, {300, 300}, {100, 100}, {8, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_origin(c.card, c.panel, c.viewport), c.want) << c.card.x;

  const auto natural = [](double) { return 120.0; };
  EXPECT_EQ(panel_size({200, 600}, natural), (Size{184, 120}));
  EXPECT_EQ(panel_size({1000, 600}, natural), (Size{260, 120}));
  EXPECT_EQ(panel_size({1000, 100}, natural), (Size{260, 84}));  // capped: the content scrolls
  EXPECT_EQ(panel_size({0, 0}, natural), (Size{0, 0}));
}

TEST(HistoryMoments, HoverPinAndLeaveSequences) {
  MomentState s(60);
  // Hover CPU, then the same bucket again: one question with the exact time.
  EXPECT_EQ(s.hover(1000.7, "cpu", HistoryCard::Cpu), (TopAtQuestion{1000.7, "cpu", 60}));
  EXPECT_EQ(s.hover(1019.0, "cpu", HistoryCard::Cpu), std::nullopt);
  // Disk at the same moment: another metric asks.
  EXPECT_TRUE(s.hover(1019.0, "disk", HistoryCard::Disk));
  // Thermal reports "cpu" like the CPU card: after the disk question it asks; then the CPU card
  // in the same bucket asks nothing while the panel moves back to it.
  EXPECT_TRUE(s.hover(1019.0, "cpu", HistoryCard::Thermal));
  EXPECT_EQ(s.shown()->card, HistoryCard::Thermal);
  EXPECT_EQ(s.hover(1010.0, "cpu", HistoryCard::Cpu), std::nullopt);
  EXPECT_EQ(s.shown()->card, HistoryCard::Cpu);

  // The leave of a card that is not the hovered one keeps the moment; its own clears it.
  s.hover(1030.0, "memory", HistoryCard::Memory);
  s.hover(std::nullopt, "cpu", HistoryCard::Cpu);
  ASSERT_TRUE(s.shown());
  EXPECT_EQ(s.shown()->card, HistoryCard::Memory);
  s.hover(std::nullopt, "memory", HistoryCard::Memory);
  EXPECT_FALSE(s.shown());

  // Pinned: hovering changes nothing and asks nothing; a second pin replaces it.
  EXPECT_TRUE(s.pin(2000, "disk", HistoryCard::Disk));
  EXPECT_EQ(s.hover(5000, "cpu", HistoryCard::Cpu), std::nullopt);
  EXPECT_EQ(s.hover(std::nullopt, "disk", HistoryCard::Disk), std::nullopt);
  EXPECT_EQ(s.shown()->at, 2000);
  EXPECT_EQ(s.pin(2010, "disk", HistoryCard::Disk), std::nullopt);  // same bucket and metric
  EXPECT_EQ(s.pinned()->at, 2010);
  EXPECT_TRUE(s.pin(9000, "cpu", HistoryCard::Cpu));

  // A new window forgets everything: the same time asks again, with the new length.
  s.reset(300);
  EXPECT_FALSE(s.shown());
  EXPECT_EQ(s.hover(9000, "cpu", HistoryCard::Cpu), (TopAtQuestion{9000, "cpu", 300}));
  // The link came up: the last question no longer blocks its bucket.
  s.forgetAsked();
  EXPECT_TRUE(s.hover(9001, "cpu", HistoryCard::Cpu));

  // Times that are no second count ask nothing.
  for (double bad : {-1.0, std::nan(""), 1e300}) EXPECT_EQ(s.hover(bad, "net", HistoryCard::Network), std::nullopt);
}

TEST(HistoryMoments, AThousandMovesInOneBucketAskOnce) {
  MomentState s(60);
  int asked = 0;
  for (int i = 0; i < 1000; ++i) asked += s.hover(1200 + i * 0.05, "cpu", HistoryCard::Cpu) ? 1 : 0;
  EXPECT_EQ(asked, 1);
}

TEST(TopAtPanelModel, RowsOnlyForTheMomentShown) {
  TopAtResult r{1000, "cpu", {{"make", 4.0}, {"cc1plus", 1.0}, {"idle", 0.0}}};
  auto hovering = top_at_panel(r, "cpu", 1010, 60, false, std::nullopt);
  ASSERT_EQ(hovering.rows.size(), 3u);
  EXPECT_EQ(hovering.title, "CPU");
  EXPECT_EQ(hovering.rows[1].fraction, 0.25);
  EXPECT_EQ(hovering.hint, kPinHint);
  EXPECT_EQ(top_at_panel(r, "cpu", 1010, 60, true, std::nullopt).hint, kOpenHint);
  // Out of order, the bars still measure against the largest and none passes the full width.
  const auto unordered = top_at_panel(TopAtResult{1000, "cpu", {{"mv", 0.96}, {"cc1", 2.0}}}, "cpu", 1000, 60,
                                      false, std::nullopt);
  ASSERT_EQ(unordered.rows.size(), 2u);
  EXPECT_DOUBLE_EQ(unordered.rows[0].fraction, 0.48);
  EXPECT_DOUBLE_EQ(unordered.rows[1].fraction, 1.0);

  // Another metric: the designed line under the result's own title.
  auto other = top_at_panel(TopAtResult{1000, "memory", {{"a", 1}}}, "cpu", 1000, 60, false, std::nullopt);
  EXPECT_EQ(other.title, "Memory");
  EXPECT_TRUE(other.rows.empty());
  EXPECT_EQ(other.line, kNoActivity);
  // A late answer for another bucket is not shown; the failure of the question is.
  EXPECT_TRUE(top_at_panel(r, "cpu", 1060, 60, false, std::nullopt).rows.empty());
  EXPECT_EQ(top_at_panel(r, "cpu", 1060, 60, false, std::string("Method not found")).line, "Method not found");
  // No result: no title; energy is not measured here.
  EXPECT_EQ(top_at_panel(std::nullopt, "cpu", 1, 60, false, std::nullopt), (TopAtPanelModel{"", {}, "", kNoActivity}));
  EXPECT_EQ(top_at_panel(std::nullopt, "energy", 1, 60, false, std::nullopt).line, kNoEnergy);
}

TEST(TopAtPanelModel, BarWidths) {
  EXPECT_EQ(bar_width(1, 200), 200);
  EXPECT_EQ(bar_width(0, 200), 2);
  EXPECT_EQ(bar_width(0.5, 200), 100);
  EXPECT_EQ(bar_width(1e300, 200), 200);
  EXPECT_EQ(bar_width(-3, 200), 2);
  EXPECT_EQ(bar_width(std::nan(""), 200), 2);
  EXPECT_EQ(bar_width(1, 0), 0);
  EXPECT_EQ(bar_width(1, 1), 1);
  // An entry of 0 as the first: max(first, 1e-9) keeps the fraction finite.
  auto zero = top_at_panel(TopAtResult{0, "cpu", {{"a", 0}}}, "cpu", 0, 60, false, std::nullopt);
  EXPECT_EQ(zero.rows[0].fraction, 0);
}

SystemState state(std::uint64_t at, std::uint64_t swap_used, std::uint64_t swap_total,
                  std::optional<std::uint64_t> compressed) {
  SystemState s;
  s.timestamp = at;
  s.total_ram = 16ull << 30;
  s.available_ram = 6ull << 30;
  s.swap_used = swap_used;
  s.swap_total = swap_total;
  s.compressed_ram = compressed;
  return s;
}

TEST(HistorySeries, Memory) {
  const std::vector<SystemState> h{state(20, 1 << 30, 0, 4ull << 30), state(10, 1ull << 30, 4ull << 30, std::nullopt)};
  const auto swap = swap_points(h);
  ASSERT_EQ(swap.size(), 1u);  // no swap total, no point
  EXPECT_EQ(swap[0].value, 25);
  const auto compressed = compressed_points(h);
  ASSERT_EQ(compressed.size(), 1u);
  EXPECT_EQ(compressed[0].value, 25);
  // The title names the dashed line only where one is drawn: without zswap or zram there is none.
  EXPECT_EQ(memory_chart_title(compressed), "Swap in use, % of swap · dashed: compressed, % of RAM");
  EXPECT_EQ(memory_chart_title(compressed_points({state(10, 1ull << 30, 4ull << 30, std::nullopt)})),
            "Swap in use, % of swap");
  // Nothing compressed anywhere in the window (no zswap or zram in use): no line, and the title does
  // not name one; a window in which it was once in use keeps its zeros.
  const std::vector<SystemState> never{state(10, 0, 0, 0), state(20, 0, 0, 0)};
  EXPECT_TRUE(compressed_points(never).empty());
  EXPECT_EQ(memory_chart_title(compressed_points(never)), "Swap in use, % of swap");
  const std::vector<SystemState> once{state(10, 0, 0, 0), state(20, 0, 0, 1ull << 30)};
  EXPECT_EQ(compressed_points(once).size(), 2u);

  auto figures = memory_figures(h[0], 256ll << 20);
  ASSERT_EQ(figures.size(), 3u);
  EXPECT_EQ(figures[0].level, Level::Warning);
  EXPECT_EQ(memory_figures(h[0], 1ll << 30)[0].level, Level::Critical);
  EXPECT_EQ(memory_figures(h[0], (256ll << 20) - 1)[0].level, Level::Normal);
  EXPECT_EQ(memory_figures(h[0], std::nullopt)[0].level, Level::Normal);
  EXPECT_EQ(figures[2].value, "10G / 16G");
  EXPECT_EQ(memory_figures(h[1], std::nullopt).size(), 2u);  // no "Compressed"
  auto no_zswap = h[0];
  no_zswap.compressed_ram = 0;  // neither zswap nor zram in use
  EXPECT_EQ(memory_figures(no_zswap, std::nullopt).size(), 2u) << "no \"Compressed 0.0G\"";
  // More available than installed: "RAM in use" stays at 0.
  auto odd = h[0];
  odd.available_ram = odd.total_ram * 2;
  EXPECT_EQ(memory_figures(odd, std::nullopt).back().value, "0.0G / 16G");
}

TEST(HistorySeries, Battery) {
  std::vector<BatteryHistoryPoint> h{{200, 80, 900, true}, {0, 50, 5, false}, {100, 90, -200, false}};
  const auto ext = battery_extended(h, 800.9);
  ASSERT_EQ(ext.size(), 3u);  // the timestamp-0 reading dropped, one added at the end
  EXPECT_EQ(ext[0].timestamp, 100u);
  EXPECT_EQ(ext[2].timestamp, 800u);
  EXPECT_EQ(ext[2].capacity_pct, 80);
  EXPECT_EQ(battery_extended(h, 200).size(), 2u);
  EXPECT_TRUE(battery_extended({}, 800).empty());

  EXPECT_EQ(amperage_domain(amperage_points(ext)), (ValueRange{-200, 900}));
  EXPECT_EQ(amperage_domain(amperage_points({{1, 1, 100, 0}, {2, 1, 400, 0}})), (ValueRange{0, 400}));
  EXPECT_EQ(amperage_domain(amperage_points({{1, 1, 0, 0}})), (ValueRange{0, 1}));
  EXPECT_EQ(amperage_domain({}), (ValueRange{0, 1}));

  BatteryState b;
  b.voltage = 12600;
  b.amperage = -1000;
  b.cycle_count = 42;
  auto f = battery_figures(b);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].value, "12.6 V");
  EXPECT_EQ(f[1].value, "—");
  EXPECT_EQ(f[3].value, "-1.0 A");
  EXPECT_EQ(f[4].value, "-12.6 W");
  EXPECT_EQ(f[4].toolTip, kPowerToolTip);
  b.voltage = 0;
  b.amperage = -999;
  f = battery_figures(b);
  EXPECT_EQ(f[3].value, "-999 mA");
  EXPECT_EQ(f[4].value, "—");
}

TEST(HistorySeries, ResourcesAndThermal) {
  SystemResourcePoint p;
  p.timestamp = 10;
  p.resolution_secs = 60;
  p.total_cpu_ns = 60e9;  // one core
  p.total_disk_read = 0.5 * 1048576 * 60;
  p.total_disk_write = 0.25 * 1048576 * 60;
  p.total_net_io = 2048.0 * 60;
  SystemState load;
  load.timestamp = 10;
  load.load_avg = {2.5, 1, 1};
  SystemState no_load;
  no_load.timestamp = 20;

  // An idle machine of 10 cores: the axis reaches 11.5 whatever the values.
  auto cpu = resource_series(Resource::Cpu, {p}, {load, no_load}, 10);
  EXPECT_DOUBLE_EQ(cpu.y.upper, 11.5);
  ASSERT_TRUE(cpu.overlay);
  EXPECT_EQ(cpu.overlay->size(), 1u);
  EXPECT_DOUBLE_EQ(cpu.main[0].value, 1);
  EXPECT_DOUBLE_EQ(resource_series(Resource::Cpu, {p}, {load}, std::nullopt).y.upper, 2.5 * 1.15);

  auto disk = resource_series(Resource::Disk, {p}, {load}, 10);
  EXPECT_DOUBLE_EQ(disk.main[0].value, 0.5);
  EXPECT_DOUBLE_EQ((*disk.overlay)[0].value, 0.25);
  EXPECT_EQ(disk.y.upper, 1);  // nothing from the CPU's cores or loads
  auto net = resource_series(Resource::Network, {p}, {load}, 10);
  EXPECT_DOUBLE_EQ(net.main[0].value, 2);
  EXPECT_FALSE(net.overlay);

  // 1.7e308 overflows nice_max: the largest finite value tops the axis.
  EXPECT_EQ(safe_top({1.7e308, -5, std::nan("")}), 1.7e308);
  EXPECT_EQ(safe_top({}), 1);

  SystemState hot;
  hot.timestamp = 5;
  hot.cpu_temp_celsius = 108;
  SystemState cold = hot;
  cold.cpu_temp_celsius = -300;
  EXPECT_EQ(temperature_range(temperature_points({hot, cold, no_load})), (ValueRange{20, 113}));
  EXPECT_EQ(temperature_points({hot, cold, no_load}).size(), 2u);
  EXPECT_EQ(temperature_range({}), (ValueRange{20, 110}));
}

}  // namespace
}  // namespace ondara::model::history
