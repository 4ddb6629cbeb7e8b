#include "ondara/model/kit/chart_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ondara::model {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NiceMax, FifteenPercentHeadroomNeverBelowOne) {
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const std::vector<Case> cases{
      {{}, 1},
      {{0}, 1},
      {{-5, -2}, 1},
      {{0.8}, 1},
      {{0.9}, 0.9 * 1.15},
      {{2, 10, 4}, 10 * 1.15},
      {{100}, 114.99999999999999},
      // Values that are not numbers or infinite are left out, wherever they stand.
      {{kNaN, 10}, 10 * 1.15},
      {{10, kNaN, kInf, -kInf}, 10 * 1.15},
      {{kNaN}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nice_max(c.values), c.expected) << "values: " << c.values.size();
  }
  EXPECT_NE(nice_max(std::vector<double>{100}), 115.0);
}

TEST(ChartOverlay, RescalesOnlyIntoAProperDomain) {
  const ValueRange y{0, 100};
  EXPECT_DOUBLE_EQ(overlay_plot_value(500, ValueRange{0, 2000}, y), 25);
  EXPECT_DOUBLE_EQ(overlay_plot_value(2000, ValueRange{0, 2000}, ValueRange{20, 100}), 100);
  EXPECT_DOUBLE_EQ(overlay_plot_value(500, ValueRange{5, 5}, y), 500);       // empty domain: as is
  EXPECT_DOUBLE_EQ(overlay_plot_value(500, ValueRange{10, 5}, y), 500);      // reversed: as is
  EXPECT_DOUBLE_EQ(overlay_plot_value(500, std::nullopt, y), 500);
  EXPECT_DOUBLE_EQ(overlay_plot_value(3000, ValueRange{0, 2000}, y), 150);   // no clamping
}

TEST(ChartTimeDomain, FollowsTheDataUnlessFixed) {
  const std::vector<ChartDataPoint> sorted{{1, 100, 1}, {2, 160, 2}, {3, 220, 3}};
  const std::vector<ChartDataPoint> unsorted{{1, 200, 1}, {2, 300, 2}, {3, 150, 3}};
  const std::vector<ChartDataPoint> one{{1, 500, 1}};
  EXPECT_EQ(time_domain(sorted, std::nullopt, 9999), (ValueRange{100, 220}));
  EXPECT_EQ(time_domain(unsorted, std::nullopt, 9999), (ValueRange{200, 200}));  // last before first
  EXPECT_EQ(time_domain(one, std::nullopt, 9999), (ValueRange{500, 500}));
  EXPECT_EQ(time_domain({}, std::nullopt, 9999), (ValueRange{9999, 9999}));
  EXPECT_EQ(time_domain(sorted, ValueRange{0, 3600}, 9999), (ValueRange{0, 3600}));

  // The drawing widens empty ranges instead of dividing by zero.
  EXPECT_EQ(drawable_time_range({500, 500}), (ValueRange{499.5, 500.5}));
  EXPECT_EQ(drawable_value_range({7, 7}), (ValueRange{7, 8}));
  EXPECT_EQ(drawable_value_range({0, kNaN}), (ValueRange{0, 1}));
  EXPECT_EQ(drawable_value_range({20, 100}), (ValueRange{20, 100}));
}

TEST(ChartAxes, TicksAndLabels) {
  EXPECT_EQ(value_ticks({0, 100}), (std::vector<double>{0, 25, 50, 75, 100}));
  EXPECT_EQ(value_ticks({0, 115}), (std::vector<double>{0, 50, 100}));
  EXPECT_EQ(value_ticks({20, 100}), (std::vector<double>{20, 40, 60, 80, 100}));
  EXPECT_FALSE(value_ticks({3, 3}).empty());

  // An hour at 15-minute steps on the local clock; a zone half an hour off moves the marks.
  EXPECT_EQ(time_ticks({0, 3600}, 4, 0), (std::vector<double>{0, 900, 1800, 2700, 3600}));
  EXPECT_EQ(time_ticks({0, 3600}, 4, 1800), (std::vector<double>{0, 900, 1800, 2700, 3600}));
  EXPECT_EQ(time_ticks({100, 3700}, 4, 0).front(), 900);
  EXPECT_EQ(time_ticks({0, 7 * 86400}, 4, 0).size(), 4u);

  EXPECT_FALSE(time_axis_shows_days({0, 86400}));
  EXPECT_TRUE(time_axis_shows_days({0, 86401}));

  EXPECT_EQ(value_axis_label(50, "%"), "50%");
  EXPECT_EQ(value_axis_label(45.9, "°"), "45°");
  EXPECT_EQ(value_axis_label(-2.5, ""), "-2");
  EXPECT_EQ(value_axis_label(kNaN, "%"), "");
  EXPECT_EQ(value_axis_label(1e300, "%"), "");

  // A row of ticks: whole steps only, since the labels drop the fraction; no label repeats.
  using Labels = std::vector<std::string>;
  const struct {
    ValueRange range;
    const char* unit;
    Labels labels;
  } rows[] = {
      {{0, 100}, "%", Labels{"0%", "25%", "50%", "75%", "100%"}},
      {{0, 1}, "", Labels{"0", "1"}},
      {{0, 1.035}, "", Labels{"0", "1"}},
      {{0, 2.3}, "", Labels{"0", "1", "2"}},
      {{0, 0.1}, "", Labels{"0"}},
      {{0, 10}, "", Labels{"0", "5", "10"}},
      {{-1, 1}, "°", Labels{"-1°", "0°", "1°"}},
      {{0, 40}, "", Labels{"0", "10", "20", "30", "40"}},
      {{0, 250}, "", Labels{"0", "100", "200"}},
  };
  for (const auto& row : rows) {
    const auto ticks = value_ticks(row.range);
    EXPECT_EQ(value_axis_labels(ticks, row.unit), row.labels) << row.range.lower << ".." << row.range.upper;
  }
  EXPECT_EQ(value_axis_labels({}, "%"), Labels{});
  EXPECT_EQ(value_axis_labels({0.5}, ""), Labels{"0"});  // one tick: no step to read
}

TEST(ChartHover, NearestPointAndAnnotationTexts) {
  const std::vector<ChartDataPoint> data{{1, 100, 10}, {2, 200, 20}, {3, 300, kNaN}, {4, 400, 40}};
  EXPECT_EQ(nearest_point(data, 150), 0u);  // halfway: the earlier point
  EXPECT_EQ(nearest_point(data, 151), 1u);
  EXPECT_EQ(nearest_point(data, 290), 1u);  // the nearest point has no value: skipped
  EXPECT_EQ(nearest_point(data, 1e9), 3u);
  EXPECT_EQ(nearest_point({}, 0), std::nullopt);
  const std::vector<ChartDataPoint> all_nan{{1, 100, kNaN}, {2, kInf, 1}};
  EXPECT_EQ(nearest_point(all_nan, 100), std::nullopt);


  // A reading holds within its reach of the pointer: before the first stored row, after the last or
  // in a gap there is none, whatever the nearest point says.
  const std::vector<ChartDataPoint> minutes{{1, 36360, 1.6}, {2, 36420, 2.0}, {3, 36480, 8.0}, {4, 37080, 3.0}};
  EXPECT_EQ(series_step(minutes), 60.0);
  struct Case {
    double at;
    std::optional<double> reach;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {35405, std::nullopt, std::nullopt},  // 16 minutes before the first row
      {36330, std::nullopt, 0u},            // within a step of it
      {36450, std::nullopt, 1u},            // between two rows: the nearest, earlier on a tie
      {36780, std::nullopt, std::nullopt},  // in the middle of a ten-minute gap
      {37140, std::nullopt, 3u},            // a step after the last
      {37141, std::nullopt, std::nullopt},
      {36780, 600.0, 2u},                   // the host's own reach
      {35405, 60.0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_at(minutes, c.at, c.reach), c.index) << c.at;
  // One point says nothing of its reach: shown as it is unless the host gives one.
  const std::vector<ChartDataPoint> lone{{1, 100, 5}};
  EXPECT_EQ(series_step(lone), std::nullopt);
  EXPECT_EQ(reading_at(lone, 5000, std::nullopt), 0u);
  EXPECT_EQ(reading_at(lone, 5000, 60.0), std::nullopt);
  EXPECT_EQ(reading_at({}, 0, 60.0), std::nullopt);
  // Two rows a second apart at a restart do not make the step.
  const std::vector<ChartDataPoint> restart{{1, 0, 1}, {2, 1, 1}, {3, 61, 1}, {4, 121, 1}};
  EXPECT_EQ(series_step(restart), 60.0);
  // Points without a usable date or value are no step.
  EXPECT_EQ(series_step(data), 100.0);
  EXPECT_EQ(series_step(all_nan), std::nullopt);

  EXPECT_EQ(annotation_value_text(42, "%"), "42.0%");
  EXPECT_EQ(annotation_value_text(3.5, ""), "3.5");
  EXPECT_EQ(annotation_value_text(1234567.25, "°"), "1234567.2°");  // no grouping
  EXPECT_EQ(annotation_overlay_text("Max", 87.5), "Max 87.5");
  EXPECT_EQ(annotation_overlay_text("Max", 500), "Max 500.0");
}

}  // namespace
}  // namespace ondara::model

namespace ondara::model {
namespace {

TEST(ChartColumns, KeepsFirstExtremesAndLastOfEachColumn) {
  const std::vector<PlotPoint> line{{0.1, 5}, {0.3, 1}, {0.5, 9}, {0.7, 4}, {0.9, 6},  // column 0
                                    {1.2, 3},                                           // column 1
                                    {2.0, 2}, {2.5, 2}};                                // column 2
  EXPECT_EQ(reduce_to_columns(line), (std::vector<PlotPoint>{{0.1, 5}, {0.3, 1}, {0.5, 9}, {0.9, 6},
                                                             {1.2, 3}, {2.0, 2}, {2.5, 2}}));
  // Already sparse lines come back as they are; so does an empty one.
  const std::vector<PlotPoint> sparse{{0, 1}, {10, 2}, {20, 0}};
  EXPECT_EQ(reduce_to_columns(sparse), sparse);
  EXPECT_TRUE(reduce_to_columns({}).empty());
  // A dense line stays within four points a column.
  std::vector<PlotPoint> dense;
  for (int i = 0; i < 10080; ++i) dense.push_back({i * 900.0 / 10080, double((i * 37) % 101)});
  EXPECT_LE(reduce_to_columns(dense).size(), 4u * 900);
}

}  // namespace
}  // namespace ondara::model

namespace ondara::model {
namespace {

TEST(FitWidths, IdealWhenTheyFitElseShrunkTowardTheMinimums) {
  const std::vector<int> ideal{230, 150, 55};
  const std::vector<int> least{150, 100, 45};
  const auto sum = [](const std::vector<int>& v) {
    int s = 0;
    for (int x : v) s += x;
    return s;
  };
  EXPECT_EQ(fit_widths(ideal, least, 435), ideal);
  EXPECT_EQ(fit_widths(ideal, least, 1000), ideal);
  for (const int room : {434, 400, 350, 296, 295}) {
    const auto got = fit_widths(ideal, least, room);
    EXPECT_EQ(sum(got), room) << room;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_GE(got[i], least[i]) << room;
      EXPECT_LE(got[i], ideal[i]) << room;
    }
  }
  // Less room than the minimums: the minimums.
  EXPECT_EQ(fit_widths(ideal, least, 200), least);
  EXPECT_EQ(fit_widths({}, {}, 10), std::vector<int>{});
}

}  // namespace
}  // namespace ondara::model
