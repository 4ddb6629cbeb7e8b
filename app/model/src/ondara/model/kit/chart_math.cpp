/*
 * Works out the numbers and texts a chart needs before drawing: axis ranges, tick positions,
 * labels, the point under a given time, a thinned line and column widths. The functions share no
 * state. Tick functions first turn a flat or non-finite range into a drawable one, then place
 * multiples of a chosen step in it. Looking up a reading combines the nearest point with the
 * series' usual spacing, so that a gap in the data is not read as a value.
 */
#include "ondara/model/kit/chart_math.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace ondara::model {

// Leaves 15 % headroom above the highest finite value and never returns less than 1: a peak of 10
// gives 11.5, while 0.5 gives 1, as do an empty list and negative values.
double nice_max(std::span<const double> values) {
  std::optional<double> peak;
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    if (!peak || v > *peak) peak = v;
  }
  if (!peak) return 1;
  const double product = *peak * 1.15;
  return product <= 1 ? 1 : product;
}

double overlay_plot_value(double value, const std::optional<ValueRange>& overlay_domain,
                          const ValueRange& y_domain) {
  if (!overlay_domain || !(overlay_domain->lower < overlay_domain->upper)) return value;
  const double o_low = overlay_domain->lower;
  const double o_high = overlay_domain->upper;
  // Maps the overlay's range linearly onto the y axis: 50 in 0 to 100 lands at 5 on an axis of 0
  // to 10. Values outside the overlay range are not clamped.
  return y_domain.lower + (value - o_low) / (o_high - o_low) * (y_domain.upper - y_domain.lower);
}

ValueRange time_domain(std::span<const ChartDataPoint> data, const std::optional<ValueRange>& x_domain,
                       double now) {
  if (x_domain) return *x_domain;
  // Takes the first and last points as the ends without searching, so the data is expected in time
  // order.
  const double start = data.empty() ? now : data.front().date;
  double end = data.empty() ? start : data.back().date;
  if (end < start) end = start;
  return {start, end};
}

ValueRange drawable_value_range(const ValueRange& y_domain) {
  if (!std::isfinite(y_domain.lower) || !std::isfinite(y_domain.upper)) return {0, 1};
  if (y_domain.upper <= y_domain.lower) return {y_domain.lower, y_domain.lower + 1};
  return y_domain;
}

ValueRange drawable_time_range(const ValueRange& domain) {
  if (!std::isfinite(domain.lower) || !std::isfinite(domain.upper)) return {0, 1};
  // Widens a single instant to both sides, so that a lone point at 100 sits in the middle of 99.5
  // to 100.5.
  if (domain.upper <= domain.lower) return {domain.lower - 0.5, domain.lower + 0.5};
  return domain;
}

namespace {

// The ticks of the multiples of `step` (plus `phase`) inside the range; none for an odd step.
std::vector<double> multiples_in(const ValueRange& range, double step, double phase) {
  std::vector<double> ticks;
  if (!(step > 0) || !std::isfinite(step)) return ticks;
  // The small tolerance keeps a tick that lies on the border when rounding puts the quotient just
  // outside it.
  const double first = std::ceil((range.lower - phase) / step - 1e-9);
  const double last = std::floor((range.upper - phase) / step + 1e-9);
  if (!(last - first < 1000)) return ticks;  // guards against rounding on huge ranges
  // Each tick is computed from its whole index, so rounding errors do not add up along the axis.
  for (double k = first; k <= last; k += 1) ticks.push_back(k * step + phase);
  return ticks;
}

}  // namespace

std::vector<double> value_ticks(const ValueRange& range, int desired) {
  const ValueRange r = drawable_value_range(range);
  const double raw = (r.upper - r.lower) / std::max(desired, 1);
  // The labels drop the fraction, so the steps are whole numbers: finer ones would repeat a label.
  double step = 1;
  // Picks the smallest whole candidate that is not below the raw step. For 0 to 11.5 with 5 ticks
  // wanted, raw is 2.3; 2.5 is not whole, so the step is 5 and the ticks are 0, 5 and 10.
  if (raw > 1) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    step = magnitude * 10;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
      const double candidate = magnitude * m;
      if (candidate >= raw && candidate == std::floor(candidate)) {
        step = candidate;
        break;
      }
    }
  }
  std::vector<double> ticks = multiples_in(r, step, 0);
  for (double& t : ticks) {
    if (std::abs(t) < step * 1e-9) t = 0;  // no "-0"
  }
  return ticks;
}

std::vector<double> time_ticks(const ValueRange& range, int desired, std::int64_t utc_offset_secs) {
  static constexpr std::array<double, 19> steps{1,    2,    5,    10,    15,    30,    60,
                                                120,  300,  600,  900,   1800,  3600,  7200,
                                                10800, 21600, 43200, 86400, 172800};
  const ValueRange r = drawable_time_range(range);
  const double raw = (r.upper - r.lower) / std::max(desired, 1);
  double step = 0;
  // The first step that reaches the raw one wins, so an hour with 4 ticks wanted gives 900 s.
  for (const double s : steps) {
    if (s >= raw) {
      step = s;
      break;
    }
  }
  if (step == 0) step = std::ceil(raw / 604800) * 604800;  // whole weeks beyond two days
  // Multiples of the step on the local clock: local = utc + offset.
  const double phase = std::fmod(-static_cast<double>(utc_offset_secs), step);
  return multiples_in(r, step, phase);
}

bool time_axis_shows_days(const ValueRange& domain) { return domain.upper - domain.lower > 86400; }

std::optional<std::size_t> nearest_point(std::span<const ChartDataPoint> data, double at) {
  std::optional<std::size_t> best;
  double best_distance = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!std::isfinite(data[i].date) || !std::isfinite(data[i].value)) continue;
    const double distance = std::abs(data[i].date - at);
    // The strict comparison keeps the earlier index when two points are equally near.
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<double> series_step(std::span<const ChartDataPoint> data) {
  std::vector<double> gaps;
  std::optional<double> previous;
  for (const auto& p : data) {
    if (!std::isfinite(p.date) || !std::isfinite(p.value)) continue;
    // Points with the same date add no gap, as a step of 0 would leave reading_at() no reach.
    if (previous && std::abs(p.date - *previous) > 0) gaps.push_back(std::abs(p.date - *previous));
    previous = p.date;
  }
  if (gaps.empty()) return std::nullopt;
  // The middle step (the lower of two): two rows a second apart at a restart, or one long gap,
  // do not make the series' step.
  const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>((gaps.size() - 1) / 2);
  std::nth_element(gaps.begin(), middle, gaps.end());
  return *middle;
}

std::optional<std::size_t> reading_at(std::span<const ChartDataPoint> data, double at,
                                      std::optional<double> reach) {
  const auto i = nearest_point(data, at);
  if (!i) return std::nullopt;
  if (!reach) reach = series_step(data);
  // A nearest point farther away than the reach is no reading. A series with a single usable point
  // has no step, so without a given reach that point answers for any time.
  if (reach && !(std::abs(data[*i].date - at) <= *reach)) return std::nullopt;
  return i;
}

// Keeps at most four points for each run of points that share a whole-number x, so a dense line
// keeps its peaks and its joins to the neighbouring columns. In a column with y values 3, 9, 4, 1,
// 5 the 4 is dropped.
std::vector<PlotPoint> reduce_to_columns(std::span<const PlotPoint> line) {
  std::vector<PlotPoint> out;
  out.reserve(std::min<std::size_t>(line.size(), 4096));
  std::size_t i = 0;
  while (i < line.size()) {
    const double column = std::floor(line[i].x);
    std::size_t end = i + 1;
    std::size_t low = i;
    std::size_t high = i;
    while (end < line.size() && std::floor(line[end].x) == column) {
      if (line[end].y < line[low].y) low = end;
      if (line[end].y > line[high].y) high = end;
      ++end;
    }
    const std::size_t last = end - 1;
    // First, then the extremes in their order, then last; each index once.
    std::size_t picks[4] = {i, std::min(low, high), std::max(low, high), last};
    std::size_t previous = line.size();
    // The picks never decrease, so comparing with the previous one is enough to drop repeats;
    // line.size() is no valid index and lets the first through.
    for (const std::size_t k : picks) {
      if (k != previous) out.push_back(line[k]);
      previous = k;
    }
    i = end;
  }
  return out;
}

namespace {

std::string one_decimal(double value) {
  // The largest double takes 309 digits before the point, so 400 characters hold any value with a
  // sign and one decimal.
  std::array<char, 400> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "—";
  return std::string(buffer.data(), end);
}

}  // namespace

std::string annotation_value_text(double value, std::string_view unit) {
  return one_decimal(value) + std::string(unit);
}

std::string annotation_overlay_text(std::string_view label, double value) {
  return std::string(label) + " " + one_decimal(value);
}

std::string value_axis_label(double value, std::string_view unit) {
  // The bound lies just below 2^63, beyond which the cast to a 64-bit integer would be undefined.
  if (!std::isfinite(value) || std::abs(value) >= 9.2e18) return {};
  return std::to_string(static_cast<std::int64_t>(value)) + std::string(unit);
}

std::vector<std::string> value_axis_labels(const std::vector<double>& ticks, std::string_view unit) {
  std::vector<std::string> out;
  out.reserve(ticks.size());
  // A value without a label still adds an empty string, so labels and ticks keep the same indexes.
  for (const double t : ticks) out.push_back(value_axis_label(t, unit));
  return out;
}

// Shrinks columns in proportion to the room each has above its minimum. Ideal 100 and 80, minimum
// 60 and 60, available 150: 30 is too much, the slack is 40 and 20, so the cuts are 20 and 10 and
// the result is 80 and 70.
std::vector<int> fit_widths(const std::vector<int>& ideal, const std::vector<int>& minimum, int available) {
  std::vector<int> out(ideal.size());
  long long total = 0;
  long long slack = 0;
  for (std::size_t i = 0; i < ideal.size(); ++i) {
    // A column without a minimum does not shrink, and a minimum above the ideal counts as the
    // ideal, so the slack cannot turn negative.
    const int least = i < minimum.size() ? std::min(minimum[i], ideal[i]) : ideal[i];
    total += ideal[i];
    slack += ideal[i] - least;
  }
  const long long over = total - available;
  if (over <= 0 || slack <= 0) return ideal;
  // When even the minimums do not fit, the cut stops at the slack and the result stays wider than
  // available.
  const long long give = std::min(over, slack);
  long long given = 0;
  for (std::size_t i = 0; i < ideal.size(); ++i) {
    const int least = i < minimum.size() ? std::min(minimum[i], ideal[i]) : ideal[i];
    const long long share = (give * (ideal[i] - least) + slack - 1) / slack;  // rounded up
    // Rounding up could hand out too much in total, so each cut is also limited to what is left to
    // give.
    const long long cut = std::min<long long>({share, ideal[i] - least, give - given});
    out[i] = static_cast<int>(ideal[i] - cut);
    given += cut;
  }
  return out;
}

}  // namespace ondara::model
