#pragma once
// What the Monitor tab's overview shows, without widgets: the attention banner's visibility, order
// and texts, the mute behind "Ignore 1 h", the six metric tiles and the sparkline's points.
// Times are Unix seconds as double; every clock is the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondara/model/monitor/live_trend.hpp"
#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

namespace AttentionBanner {

inline constexpr std::string_view kMutedUntilKey = "attentionBannerMutedUntil";
inline constexpr double kMuteSeconds = 3600;

// The stored mute as read back: text that is not a number, NaN, infinities and negative values
// read as 0 (no mute).
double read_muted_until(std::string_view stored);
// The mute that holds at `now`: 0 for a value that is not finite, negative, or further than one
// hour ahead (a clock stepped back or an edited file must not hide the banner for ever).
double effective_muted_until(double stored, double now);
// Whether the stored value must be cleared from the settings (it is not 0 and does not hold).
bool must_clear(double stored, double now);
// What "Ignore 1 h" stores.
inline double mute_from(double now) { return now + kMuteSeconds; }

// Drawn while `worst` is above normal and `now` lies after the (effective) mute.
bool visible(Level worst, double now, double muted_until);
// A banner once shown stays at least this long, so that one that would come and go at once does
// not change under the pointer.
inline constexpr double kLeastShownSeconds = 10;
// Whether a banner shown since `shown_since` (absent: not shown) stays up though nothing asks for
// it now. A clock stepped back counts as time gone by, never as a hold without end.
bool holds(std::optional<double> shown_since, double now);
// The line the banner's row shows while no banner is up: "Nothing needs attention now", or, under
// a mute of an above-normal state, "Attention ignored for 42 more min" (whole minutes, up).
std::string quiet_line(Level worst, double now, double muted_until);

// "Why?" and the remedy buttons concern the first flagged process, so they need one.
inline bool offers_why(const std::vector<ScoredProcess>& flagged) { return !flagged.empty(); }

// The rows above normal, by level and then impact score, both descending; equal ones keep their
// order.
std::vector<ScoredProcess> flagged(const std::vector<ScoredProcess>& processes);

// "Memory pressure, Swap critical · 1 process critical · 2 in warning", or "Attention needed".
std::string headline(const std::vector<std::string>& causes, Level worst,
                     const std::vector<ScoredProcess>& flagged);
// "Busiest: …" (only with a CPU cause, over the fresh breakdown's apps) and the dominant readings
// of at most the first two flagged processes; "" when neither has anything to say. No name is
// given twice: a process already named adds only a reading not yet given to that name's entry.
std::string detail(const std::vector<std::string>& causes, const std::vector<ScoredProcess>& flagged,
                   const std::optional<CpuBreakdown>& live_breakdown);

}  // namespace AttentionBanner

namespace StaleReadings {

// What the Monitor tab says while the daemon is down and its tiles and rows are the last ones it
// sent: "Daemon offline · last update at 14:03:12, 2 min ago" (`clock_time` as the user's clock
// writes it); "Daemon offline · no readings yet" before the first.
std::string note(std::optional<double> last_update, double now, std::string_view clock_time);
// What it says from a reconnect until the daemon's first readings are in (a daemon that has just
// started reads its processes for the first time a few seconds after it answers): the last
// readings stay, dimmed, but the daemon is no longer offline.
inline constexpr std::string_view kWaitingNote = "Daemon connected \u00b7 waiting for its first readings";

}  // namespace StaleReadings

namespace MetricStrip {

struct Tile {
  std::string title;
  std::string value;
  std::string detail;           // never empty: a single space stands in
  std::vector<double> series;   // empty: no sparkline
  Level level = Level::Normal;
  SortKey sorts_by = SortKey::Cpu;
  std::string help;
  bool operator==(const Tile&) const = default;
};

struct Inputs {
  const LiveTrend* trend = nullptr;  // none: no points
  std::optional<SystemState> system;
  std::optional<std::int64_t> swap_growth;
  std::optional<CpuBreakdown> breakdown;  // fresh only
  Level cpu_level = Level::Normal;
  bool process_energy = false;  // whether the platform measures per-process energy
  bool offline = false;         // the daemon is down: a tile without a figure says so
};

inline constexpr std::int64_t kSwapFlatBytes = 64LL * 1024 * 1024;

std::string memory_value(const std::optional<SystemState>& system);   // "Normal", "—"
Level memory_level(const std::optional<SystemState>& system, std::optional<std::int64_t> swap_growth);
std::string swap_text(std::optional<std::int64_t> swap_growth);      // "swap +0.3 GB/5 min"
std::string help(std::string_view title, bool process_energy);
// Load, CPU, Memory, Disk, Network, Energy.
std::vector<Tile> tiles(const Inputs& in);
// What a click on a tile sets: its key, always descending.
inline ProcessSort click(const Tile& tile) { return ProcessSort{tile.sorts_by, true}; }
// What a screen reader says: "CPU: 3.7 cores, 37% of 10 cores".
std::string accessible_name(const Tile& tile);

}  // namespace MetricStrip

namespace Sparkline {

// The vertical span of a series: max(hi − lo, 5 % of |hi|, 1e-9).
double span(double lo, double hi);
// The line's points in a box of `width` × `height` (y down): none with fewer than two values or
// with a value or span that is not finite; lo lies on the bottom edge.
std::vector<std::pair<double, double>> points(const std::vector<double>& values, double width,
                                              double height);

}  // namespace Sparkline

}  // namespace ondara::model
