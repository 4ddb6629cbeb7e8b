/*
 * Computes what the history board draws, from recorded states and the space available, without
 * touching a window. Layout functions place the cards and the floating panel; the moment state
 * turns pointer events into questions, and the panel model accepts an answer only if it falls in
 * the same time bucket as the moment shown. The series functions turn history records into
 * time-ordered points, axis ranges and labelled figures. Apart from the moment state, everything
 * is recomputed from its arguments. Battery points rely on the extension step having run first, as
 * it does their filtering and sorting.
 */
#include "ondara/model/history/history_board.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"

namespace ondara::model::history {

namespace {

constexpr double kPanelMargin = 8;
constexpr double kPanelMaxWidth = 260;

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Histories that already are in order cost one pass; otherwise points of equal date keep their
// relative order.
void sort_by_date(Points& points) {
  if (!std::is_sorted(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.date < b.date; })) {
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  }
}

ChartDataPoint point_at(std::uint64_t timestamp, double value) {
  return {timestamp, static_cast<double>(timestamp), value};
}

}  // namespace

// ---- layout ----

Arrangement arrangement(double width, std::size_t count,
                        const std::function<double(std::size_t, double)>& height_for) {
  Arrangement out;
  if (!std::isfinite(width) || width < 0) width = 0;
  const int columns = width >= kTwoColumnWidth ? 2 : 1;
  // A width of 1000 gives two columns of (1000 − 16) / 2 = 492; 735 gives one column of 735.
  out.columnWidth = std::max(0.0, (width - (columns - 1) * kCardGap) / columns);
  std::vector<double> running(static_cast<std::size_t>(columns), 0.0);
  out.frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t column = 0;
    // The strict comparison keeps the leftmost column on a tie.
    for (std::size_t c = 1; c < running.size(); ++c) {
      if (running[c] < running[column]) column = c;
    }
    double h = height_for ? height_for(i, out.columnWidth) : 0;
    if (!std::isfinite(h) || h < 0) h = 0;
    const Rect frame{(out.columnWidth + kCardGap) * static_cast<double>(column), running[column], out.columnWidth, h};
    out.frames.push_back(frame);
    // Each running height includes the gap below its last card. In two columns, heights 100, 50
    // and 30 put the third card in the right column at y = 66 and leave 116 and 112; taking one
    // gap off the larger gives a board height of 100.
    running[column] = frame.y + frame.height + kCardGap;
  }
  if (count > 0) out.height = std::max(0.0, *std::max_element(running.begin(), running.end()) - kCardGap);
  return out;
}

Point panel_origin(const Rect& card, const Size& panel, const Size& viewport) {
  // In a viewport 1000 wide, a card at x = 0 of width 492 has its centre at 246, so the panel goes
  // to x = 500. A card at x = 508 has its centre at 754, so a panel 260 wide goes to 508 − 260 − 8
  // = 240.
  double x = card.x + card.width / 2 <= viewport.width / 2 ? card.x + card.width + kPanelMargin
                                                             : card.x - panel.width - kPanelMargin;
  double y = card.y;
  // The upper bound is itself held at 8 or more, so a panel too large for the viewport starts at
  // the margin and runs over the far edge instead of the near one.
  x = std::min(std::max(viewport.width - panel.width - kPanelMargin, kPanelMargin), std::max(x, kPanelMargin));
  y = std::min(std::max(viewport.height - panel.height - kPanelMargin, kPanelMargin), std::max(y, kPanelMargin));
  return {x, y};
}

Size panel_size(const Size& viewport, const std::function<double(double)>& fitting_height) {
  const double width = std::min(std::max(viewport.width - 2 * kPanelMargin, 0.0), kPanelMaxWidth);
  // The height is asked for at the width already limited above, since the natural height depends
  // on it; a viewport 220 wide asks at 204.
  double fitting = fitting_height ? fitting_height(width) : 0;
  if (!std::isfinite(fitting) || fitting < 0) fitting = 0;
  return {width, std::min(std::max(viewport.height - 2 * kPanelMargin, 0.0), fitting)};
}

// ---- moments ----

std::optional<std::int64_t> bucket_of(double at, std::int64_t bucket_secs) {
  // The limit of 9.2e18 lies just under 2^63, which keeps the cast below defined. As the time is
  // not negative, truncation rounds down: 125.7 with a length of 60 falls in bucket 2.
  if (bucket_secs < 1 || !std::isfinite(at) || at < 0 || at >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(at) / bucket_secs;
}

std::optional<TopAtQuestion> MomentState::hover(std::optional<double> at, const std::string& metric,
                                                HistoryCard card) {
  // While a moment is pinned, pointer moves and leaves change nothing, so the panel stays put.
  if (pinned_) return std::nullopt;
  if (!at) {
    // A leave from one card never clears the moment another card has just reported.
    if (hovered_ && hovered_->card == card) hovered_.reset();
    return std::nullopt;
  }
  hovered_ = Moment{*at, metric, card};
  return ask(*hovered_);
}

std::optional<TopAtQuestion> MomentState::pin(double at, const std::string& metric, HistoryCard card) {
  // The pin replaces an earlier one. Pinning in the bucket and metric just hovered sends nothing,
  // because the hover has already asked that question.
  pinned_ = Moment{at, metric, card};
  return ask(*pinned_);
}

// The last question is kept, so coming back to the same bucket and metric after closing the panel
// does not ask again.
void MomentState::clear() {
  pinned_.reset();
  hovered_.reset();
}

void MomentState::reset(std::int64_t bucket_secs) {
  clear();
  // Bucket indices of different lengths are not comparable: index 2 means 120 to 179 s at a length
  // of 60 but 600 to 899 s at 300. A key left over could suppress the new window's first question.
  last_asked_.reset();
  bucket_secs_ = bucket_secs;
}

std::optional<TopAtQuestion> MomentState::ask(const Moment& m) {
  const auto bucket = bucket_of(m.at, bucket_secs_);
  if (!bucket) return std::nullopt;
  auto key = std::make_pair(*bucket, m.metric);
  // Only the latest key is remembered, so going from bucket 4 to 5 and back to 4 asks three times.
  // A moment without a bucket returns earlier and leaves the key as it was.
  if (last_asked_ == key) return std::nullopt;
  last_asked_ = std::move(key);
  return TopAtQuestion{m.at, m.metric, bucket_secs_};
}

// ---- panel ----

TopAtPanelModel top_at_panel(const std::optional<TopAtResult>& result, const std::string& metric, double at,
                             std::int64_t bucket_secs, bool pinned, const std::optional<std::string>& failure) {
  TopAtPanelModel out;
  if (result) out.title = result->title();
  const auto moment_bucket = bucket_of(at, bucket_secs);
  // The moment's own bucket must exist, because two absent buckets would compare equal and let an
  // answer pass for an invalid time.
  const bool matches = result && result->metric == metric && !result->entries.empty() && moment_bucket &&
                       bucket_of(result->at, bucket_secs) == moment_bucket;
  if (matches) {
    // Bars against the largest, so that none passes the full width whatever the list's order.
    double largest = 1e-9;
    for (const auto& e : result->entries) largest = std::max(largest, finite_or(e.value, 0));
    for (const auto& e : result->entries) {
      out.rows.push_back({e.name, result->format(e.value), finite_or(e.value / largest, 0)});
    }
    out.hint = pinned ? kOpenHint : kPinHint;
    return out;
  }
  // A failure goes before the fixed lines, so it is shown for the energy metric too.
  if (failure) {
    out.line = *failure;
  } else if (metric == "energy") {
    // The daemon measures no energy per process here: its answer is always empty.
    out.line = kNoEnergy;
  } else {
    out.line = kNoActivity;
  }
  return out;
}

double bar_width(double fraction, double available) {
  if (!std::isfinite(available) || available <= 0) return 0;
  double w = fraction * available;
  // NaN has to go before the clamp, which would pass it through.
  if (std::isnan(w)) w = 0;
  // The lower bound shrinks with the room, as clamp requires it not to exceed the upper one. With
  // 200 available, a fraction of 0.001 gives 2 rather than 0.2; with 1 available the bar is 1
  // wide.
  return std::clamp(w, std::min(2.0, available), available);
}

// ---- series ----

double safe_top(const std::vector<double>& values) {
  const double top = nice_max(values);
  if (std::isfinite(top)) return top;
  // Reached only when the rounded top is not finite; starting at 1 keeps the axis from having zero
  // height.
  double largest = 1;
  for (double v : values) {
    if (std::isfinite(v)) largest = std::max(largest, v);
  }
  return largest;
}

Points swap_points(const std::vector<SystemState>& history) {
  Points out;
  for (const auto& s : history) {
    if (const auto pct = SystemLevels::swap_pct(s.swap_used, s.swap_total)) out.push_back(point_at(s.timestamp, *pct));
  }
  sort_by_date(out);
  return out;
}

std::string memory_chart_title(const Points& compressed) {
  return compressed.empty() ? "Swap in use, % of swap" : "Swap in use, % of swap · dashed: compressed, % of RAM";
}

Points compressed_points(const std::vector<SystemState>& history) {
  Points out;
  bool any = false;
  for (const auto& s : history) {
    // The zero check guards the division below. States with 0 compressed still add a point, so
    // once any state has some, the line drops to 0 between uses instead of skipping those times.
    if (!s.compressed_ram || s.total_ram == 0) continue;
    any = any || *s.compressed_ram > 0;
    // Converted before dividing, as integer division would give 0 for anything below the full RAM;
    // 2 GiB of 16 GiB gives 12.5.
    out.push_back(point_at(s.timestamp, static_cast<double>(*s.compressed_ram) / static_cast<double>(s.total_ram) * 100));
  }
  if (!any) return {};
  sort_by_date(out);
  return out;
}

std::vector<Figure> memory_figures(const SystemState& s, std::optional<std::int64_t> swap_growth) {
  std::vector<Figure> out;
  // The level follows the growth of swap, not the amount shown: a large but steady use is judged
  // by its growth alone.
  out.push_back({"Swap", format::gigabytes(s.swap_used) + " / " + format::gigabytes(s.swap_total),
                 SystemLevels::swap(swap_growth), {}});
  // Compressed memory exists only with zswap or zram: none in use shows no "Compressed 0.0G".
  if (s.compressed_ram.value_or(0) != 0) {
    out.push_back({"Compressed", format::gigabytes(*s.compressed_ram), Level::Normal, {}});
  }
  // Both figures are unsigned, so subtracting without the comparison would wrap to a huge number
  // if available exceeded total.
  const std::uint64_t in_use = s.total_ram > s.available_ram ? s.total_ram - s.available_ram : 0;
  out.push_back({"RAM in use", format::gigabytes(in_use) + " / " + format::gigabytes(s.total_ram), Level::Normal, {}});
  return out;
}

std::vector<BatteryHistoryPoint> battery_extended(const std::vector<BatteryHistoryPoint>& history,
                                                  double domain_end) {
  std::vector<BatteryHistoryPoint> out;
  out.reserve(history.size() + 1);
  for (const auto& p : history) {
    if (p.timestamp != 0) out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  // The bound of 1.8e19 is below 2^64, so the cast to an unsigned count is defined. An empty
  // history stays empty, as there is no reading to repeat.
  if (out.empty() || !std::isfinite(domain_end) || domain_end < 0 || domain_end >= 1.8e19) return out;
  const auto end = static_cast<std::uint64_t>(domain_end);
  // With the last reading at 100 and a window end of 160.9, a copy is added at 160, carrying the
  // line on to the window's end. A reading at or after the end adds nothing, which keeps the
  // order.
  if (out.back().timestamp < end) {
    auto last = out.back();
    last.timestamp = end;
    out.push_back(last);
  }
  return out;
}

// Does not sort: the points come out in the order of the readings, which the extension step has
// already put in time order.
Points capacity_points(const std::vector<BatteryHistoryPoint>& extended) {
  Points out;
  out.reserve(extended.size());
  for (const auto& p : extended) out.push_back(point_at(p.timestamp, p.capacity_pct));
  return out;
}

Points amperage_points(const std::vector<BatteryHistoryPoint>& extended) {
  Points out;
  out.reserve(extended.size());
  for (const auto& p : extended) out.push_back(point_at(p.timestamp, p.amperage));
  return out;
}

ValueRange amperage_domain(const Points& amperage) {
  // Currents of −1500 and −300 give −1500 to 1, and 800 and 2000 give 0 to 2000. Without any
  // finite point the range stays 0 to 1, so it never has zero height.
  ValueRange r{0, 1};
  for (const auto& p : amperage) {
    if (!std::isfinite(p.value)) continue;
    r.lower = std::min(r.lower, p.value);
    r.upper = std::max(r.upper, p.value);
  }
  return r;
}

std::vector<Figure> battery_figures(const BatteryState& b) {
  std::vector<Figure> out;
  // The reading is in millivolts: 12600 is written "12.6 V".
  out.push_back({"Voltage", fmt::format("{:.1f} V", b.voltage / 1000.0), Level::Normal, {}});
  out.push_back({"Temp", b.temperature ? format::temperature(*b.temperature) : "—", Level::Normal, {}});
  out.push_back({"Cycles", std::to_string(b.cycle_count), Level::Normal, {}});
  out.push_back({"Current", format::amperage(b.amperage), Level::Normal, {}});
  const auto watts = power_watts(b);
  out.push_back({"Power", watts ? fmt::format("{:.1f} W", *watts) : "—", Level::Normal, kPowerToolTip});
  return out;
}

ResourceSeries resource_series(Resource r, const std::vector<SystemResourcePoint>& history,
                               const std::vector<SystemState>& system_history, std::optional<std::int64_t> cores) {
  ResourceSeries out;
  std::vector<double> values;
  constexpr double kMB = 1048576.0;
  constexpr double kKB = 1024.0;
  Points overlay;
  for (const auto& p : history) {
    switch (r) {
      case Resource::Cpu:
        out.main.push_back(point_at(p.timestamp, p.cpu_cores()));
        break;
      case Resource::Disk:
        out.main.push_back(point_at(p.timestamp, p.disk_read_bytes_per_sec() / kMB));
        overlay.push_back(point_at(p.timestamp, p.disk_write_bytes_per_sec() / kMB));
        break;
      case Resource::Network:
        out.main.push_back(point_at(p.timestamp, p.net_bytes_per_sec() / kKB));
        break;
    }
  }
  // The load average comes from the system states, not from the resource points, so the overlay
  // has its own times and may differ in length from the main series.
  if (r == Resource::Cpu) {
    for (const auto& s : system_history) {
      if (!s.load_avg.empty()) overlay.push_back(point_at(s.timestamp, s.load_avg.front()));
    }
  }
  sort_by_date(out.main);
  sort_by_date(overlay);
  // Both series share one axis, so the values of both, already in the chart's unit, go into its
  // top.
  for (const auto& p : out.main) values.push_back(p.value);
  for (const auto& p : overlay) values.push_back(p.value);
  // The core count takes part in the scale, so light use looks small against the machine's
  // capacity. An unknown count adds 0, which does not raise the top.
  if (r == Resource::Cpu) values.push_back(static_cast<double>(cores.value_or(0)));
  out.y = {0, safe_top(values)};
  // Absent for the network; CPU and disk always get an overlay, though it may hold no points.
  if (r != Resource::Network) out.overlay = std::move(overlay);
  return out;
}

Points temperature_points(const std::vector<SystemState>& history) {
  Points out;
  for (const auto& s : history) {
    if (s.cpu_temp_celsius) out.push_back(point_at(s.timestamp, *s.cpu_temp_celsius));
  }
  sort_by_date(out);
  return out;
}

ValueRange temperature_range(const Points& temperatures) {
  // Stays at minus infinity when there is no finite temperature, and the top then remains 110.
  double hottest = -std::numeric_limits<double>::infinity();
  for (const auto& p : temperatures) {
    if (std::isfinite(p.value)) hottest = std::max(hottest, p.value);
  }
  double top = 110;
  // A hottest reading of 98 keeps the top at 110, while 108 raises it to 113.
  if (std::isfinite(hottest)) top = std::max(hottest + 5, 110.0);
  if (!std::isfinite(top)) top = hottest;
  return {20, top};
}

}  // namespace ondara::model::history
