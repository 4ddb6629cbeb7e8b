#pragma once
// The arithmetic of the app's time-series charts, kept apart from drawing so that it is tested
// without a window: axis maximum, time and value domains, the overlay's rescaling, axis ticks, the
// nearest point under the pointer and the texts of the hover annotation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondara::model {

// One chart point; `date` in seconds since 1970.
struct ChartDataPoint {
  std::uint64_t id = 0;
  double date = 0;
  double value = 0;
};

// A closed range [lower, upper].
struct ValueRange {
  double lower = 0;
  double upper = 0;
  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// The upper end of a value axis: the largest finite value times 1.15, never below 1. Values that
// are not finite are left out; with none left the answer is 1.
double nice_max(std::span<const double> values);

// Where an overlay value is drawn on the primary scale: rescaled from `overlay_domain` into
// `y_domain` when that domain is present and its lower bound is strictly below its upper bound,
// else the value itself.
double overlay_plot_value(double value, const std::optional<ValueRange>& overlay_domain,
                          const ValueRange& y_domain);

// The chart's time range: `x_domain` when given; else from the first point's date (now when there
// are none) to the last point's date, never earlier than the start.
ValueRange time_domain(std::span<const ChartDataPoint> data, const std::optional<ValueRange>& x_domain,
                       double now);

// The ranges the drawing maps through: a zero-width value range gains 1 at its top, a
// zero-length time range half a second on each side; bounds that are not finite fall back to 0..1.
ValueRange drawable_value_range(const ValueRange& y_domain);
ValueRange drawable_time_range(const ValueRange& time_domain);

// About `desired` evenly spaced values at round whole steps (1, 2, 2.5, 5 times a power of ten, at
// least 1) inside the range, both ends included when they fall on a step.
std::vector<double> value_ticks(const ValueRange& range, int desired = 4);

// About `desired` tick times at round clock steps (seconds, minutes, hours, days) inside the range,
// aligned to the local clock that is `utc_offset_secs` ahead of UTC.
std::vector<double> time_ticks(const ValueRange& range, int desired, std::int64_t utc_offset_secs);

// Whether the x axis names days (day and month) rather than times: spans over one day.
bool time_axis_shows_days(const ValueRange& time_domain);

// The index of the point nearest in time to `at`, the earlier one on a tie; points whose date or
// value is not finite are never chosen. None for no such point.
std::optional<std::size_t> nearest_point(std::span<const ChartDataPoint> data, double at);

// The middle step between consecutive usable points (the lower of the two middle ones): how far a
// reading of the series holds when its host does not say. None with fewer than two such points.
std::optional<double> series_step(std::span<const ChartDataPoint> data);
// The nearest point when its reading holds at `at`, that is when it lies within `reach` seconds of
// it; none before the first reading, after the last or in a gap, by more than that. Without a reach
// (a lone point of a series whose host gives none) the nearest point as it is.
std::optional<std::size_t> reading_at(std::span<const ChartDataPoint> data, double at,
                                      std::optional<double> reach);

// A point of a polyline in device coordinates.
struct PlotPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PlotPoint&, const PlotPoint&) = default;
};

// The polyline with, in every run of consecutive points that fall in one pixel column, only the
// run's first, lowest, highest and last points kept (in their order): it draws the same pixels as
// the whole line, with at most four points a column.
std::vector<PlotPoint> reduce_to_columns(std::span<const PlotPoint> line);

// "42.0%": the value with one decimal and a point, whatever the locale, then the unit.
std::string annotation_value_text(double value, std::string_view unit);
// "Max 87.5": the overlay's label, a blank and its own (unscaled) value with one decimal.
std::string annotation_overlay_text(std::string_view label, double value);
// The y-axis label: the value truncated toward zero, then the unit; empty for values outside the
// range of a 64-bit integer or not finite.
std::string value_axis_label(double value, std::string_view unit);
// The labels of a row of y ticks, each as above.
std::vector<std::string> value_axis_labels(const std::vector<double>& ticks, std::string_view unit);

// Column widths for `available` points: the ideal ones when they fit; else each column gives up
// a share of what it has above its minimum, in proportion, until the sum fits; never below the
// minimums (whose sum may then be wider than `available`). `ideal` and `minimum` are as long.
std::vector<int> fit_widths(const std::vector<int>& ideal, const std::vector<int>& minimum, int available);

}  // namespace ondara::model
