#pragma once
// The History tab's rules without a window: where its seven cards go (one or two masonry columns),
// where the floating top-processes panel goes beside a card, which moment the panel shows and when
// a top-at question is sent, the series and figures of the six charts, and what the panel lists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/kit/chart_math.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model::history {

// ---- cards and layout ----

// The cards of the board, declared in this order.
enum class HistoryCard { Scanner, Cpu, Memory, Disk, Network, Thermal, Battery };
// The order in which the board lays them out: memory before CPU.
inline constexpr HistoryCard kBoardOrder[] = {HistoryCard::Scanner, HistoryCard::Memory, HistoryCard::Cpu,
                                              HistoryCard::Disk,    HistoryCard::Network, HistoryCard::Thermal,
                                              HistoryCard::Battery};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

inline constexpr double kTwoColumnWidth = 736;
inline constexpr double kCardGap = 16;
inline constexpr double kOpenWidth = 360;  // the board's width when none is offered

struct Arrangement {
  std::vector<Rect> frames;  // one per card, relative to the board's top-left corner
  double height = 0;
  double columnWidth = 0;
};

// Masonry of `count` cards: two columns from 736 wide, each card into the shortest column (the
// leftmost on ties). `height_for(index, column width)` is a card's height at that width.
Arrangement arrangement(double width, std::size_t count,
                        const std::function<double(std::size_t index, double width)>& height_for);

// The panel's top-left corner: right of a card whose centre is in the viewport's left half, else
// left of it, tops aligned, kept 8 from every edge (8 from the left or top where it cannot).
Point panel_origin(const Rect& card, const Size& panel, const Size& viewport);
// The panel's size in a viewport: at most 260 wide and the viewport less 16 high;
// `fitting_height(width)` is its natural height at a width.
Size panel_size(const Size& viewport, const std::function<double(double width)>& fitting_height);

// ---- the moment under the pointer ----

struct Moment {
  double at = 0;  // Unix seconds
  std::string metric;
  HistoryCard card = HistoryCard::Cpu;
  bool operator==(const Moment&) const = default;
};

struct TopAtQuestion {
  double at = 0;  // the moment's exact time
  std::string metric;
  std::int64_t spanSecs = 0;
  bool operator==(const TopAtQuestion&) const = default;
};

// The bucket index of a time: whole seconds divided by the bucket length; none for a time that is
// not a finite, non-negative 64-bit second count or a length below 1.
std::optional<std::int64_t> bucket_of(double at, std::int64_t bucket_secs);

// Hovered and pinned moments and the last question asked. Each call answers the question to send,
// if any: one per bucket and metric in a row, whatever card reports it.
class MomentState {
 public:
  explicit MomentState(std::int64_t bucket_secs) : bucket_secs_(bucket_secs) {}

  std::optional<TopAtQuestion> hover(std::optional<double> at, const std::string& metric, HistoryCard card);
  std::optional<TopAtQuestion> pin(double at, const std::string& metric, HistoryCard card);
  // Closing the panel or choosing a process in it: no moment.
  void clear();
  // A new window: no moment, nothing asked, the window's bucket length.
  void reset(std::int64_t bucket_secs);
  // The link came up: a question that could not be sent must not block its bucket.
  void forgetAsked() { last_asked_.reset(); }

  // The moment the panel shows: the pinned one, else the hovered one.
  const std::optional<Moment>& shown() const { return pinned_ ? pinned_ : hovered_; }
  bool isPinned() const { return pinned_.has_value(); }
  const std::optional<Moment>& hovered() const { return hovered_; }
  const std::optional<Moment>& pinned() const { return pinned_; }
  std::int64_t bucketSecs() const { return bucket_secs_; }

 private:
  std::optional<TopAtQuestion> ask(const Moment& m);

  std::int64_t bucket_secs_;
  std::optional<Moment> hovered_;
  std::optional<Moment> pinned_;
  std::optional<std::pair<std::int64_t, std::string>> last_asked_;
};

// ---- the top-at panel ----

inline constexpr const char* kPinHint = "Click the chart to pin this moment.";
inline constexpr const char* kOpenHint = "Click a process to open its history.";
inline constexpr const char* kNoActivity = "No stored activity at this moment.";
inline constexpr const char* kNoEnergy = "Per-process energy is not measured on Linux.";

struct TopAtPanelRow {
  std::string name;
  std::string value;
  double fraction = 0;  // of the first entry's value, for the bar
  bool operator==(const TopAtPanelRow&) const = default;
};

struct TopAtPanelModel {
  std::string title;                 // the result's title, empty without a result
  std::vector<TopAtPanelRow> rows;   // empty: `line` is shown instead
  std::string hint;                  // under the rows
  std::string line;                  // without rows
  bool operator==(const TopAtPanelModel&) const = default;
};

// What the panel shows for a moment: the rows only when the result is of the moment's metric and
// its time falls in the moment's bucket (an answer for another moment is never shown under this
// one); else the failure of the last question when there is one, else the designed line.
TopAtPanelModel top_at_panel(const std::optional<TopAtResult>& result, const std::string& metric, double at,
                             std::int64_t bucket_secs, bool pinned, const std::optional<std::string>& failure);

// A row's bar width: value ÷ max(first, 1e-9) of `available`, at least 2 and at most `available`
// (0 when there is no room at all).
double bar_width(double fraction, double available);

// ---- series and figures ----

using Points = std::vector<ChartDataPoint>;

// Memory: swap in use in percent of swap (states with a swap total), compressed in percent of RAM
// (states with a compressed figure and a RAM total; none at all when no state of the window had any
// memory compressed: the figure is 0 on a machine without zswap or zram in use, and a line along
// the axis would be a dashed line that says nothing).
Points swap_points(const std::vector<SystemState>& history);
Points compressed_points(const std::vector<SystemState>& history);
// The memory chart's title: it names the dashed compressed line only when there is one to draw
// (a machine without zswap or zram has none).
std::string memory_chart_title(const Points& compressed);

struct Figure {
  std::string label;
  std::string value;
  Level level = Level::Normal;
  std::string toolTip;
  bool operator==(const Figure&) const = default;
};

// "Swap", "Compressed" (with a compressed figure), "RAM in use" (never below 0).
std::vector<Figure> memory_figures(const SystemState& s, std::optional<std::int64_t> swap_growth);

// Battery: readings with timestamp 0 dropped, in time order, then one more reading at the window's
// end (whole seconds) with the last one's values when the last is earlier.
std::vector<BatteryHistoryPoint> battery_extended(const std::vector<BatteryHistoryPoint>& history,
                                                  double domain_end);
Points capacity_points(const std::vector<BatteryHistoryPoint>& extended);
Points amperage_points(const std::vector<BatteryHistoryPoint>& extended);
// From min(0, lowest) to max(1, highest): the range always spans 0.
ValueRange amperage_domain(const Points& amperage);
inline constexpr const char* kPowerToolTip =
    "Battery voltage × current: positive when charging, negative when discharging. Not the adapter rating.";
// "Voltage", "Temp", "Cycles", "Current", "Power".
std::vector<Figure> battery_figures(const BatteryState& b);

enum class Resource { Cpu, Disk, Network };

struct ResourceSeries {
  Points main;
  std::optional<Points> overlay;
  ValueRange y;
};
// CPU: cores used, load average dashed, top over both and the core count. Disk: read MB/s, write
// dashed. Network: KB/s. MB = 2^20 bytes, KB = 2^10.
ResourceSeries resource_series(Resource r, const std::vector<SystemResourcePoint>& history,
                               const std::vector<SystemState>& system_history, std::optional<std::int64_t> cores);

// Thermal: temperatures of the states that have one; y from 20 to max(hottest + 5, 110).
Points temperature_points(const std::vector<SystemState>& history);
ValueRange temperature_range(const Points& temperatures);

// The top of a value axis that is always drawable: `nice_max` of the values, or the largest
// finite value where that overflows, or 1.
double safe_top(const std::vector<double>& values);

}  // namespace ondara::model::history
