#pragma once
// What the panels of one process show, as plain values: the live detail (readings, facts, the
// impact score's parts), the inspect record's rows and open-file lists, the history series, the
// stored traffic per host and the inspector's keys. The widgets only lay these out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/kit/chart_math.hpp"
#include "ondara/model/kit/reading_capabilities.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::model {

// The mark of a figure that is not known.
inline constexpr std::string_view kMissingValue = "\u2014";

// A label and its value on one line of a card.
struct PanelRow {
  std::string label;
  std::string value;
  bool operator==(const PanelRow&) const = default;
};

// ---- live detail ----

namespace LiveDetail {

// "Why it is flagged" above Normal, else "Resources".
std::string_view readings_title(const ScoredProcess& p);
// "One-minute averages." with a severity, "The daemon does not report severity." without.
std::string_view readings_note(const ScoredProcess& p);

struct ReadingLine {
  std::string resource;  // the line's identity
  std::string label;
  std::string value;
  Level level = Level::Normal;
  double dot_opacity = 1;       // 0.3 for a Normal reading
  bool secondary_value = false; // a Normal reading's value is drawn in the secondary colour
  bool operator==(const ReadingLine&) const = default;
};
// A reading of what the platform does not measure (energy on Linux) is left out: the daemon
// rates it from a 0 it could not read.
std::vector<ReadingLine> reading_lines(const ScoredProcess& p,
                                       ReadingCapabilities measured = ReadingCapabilities::this_platform());

// The app bundle's name when there is one, the class, "PID n".
std::vector<std::string> chips(const ProcessSample& s);
// The command line shown under the chips; none when absent or empty.
std::optional<std::string> command_line(const ProcessSample& s);

// The sample name of the first row whose pid is the sample's parent pid.
std::optional<std::string> parent_name(const ProcessSample& s, const std::vector<ScoredProcess>& rows);

// The "Process" card: "Footprint · Peak" (the peak is the footprint's, so it stands beside the
// footprint), "Resident", "CPU now", "Page-ins", "Threads · FDs", "IPC" where the platform counts
// instructions, "PPID"; then the two family rows when `family` is given.
std::vector<PanelRow> facts(const ProcessSample& s, const std::optional<ProcessInspect>& inspect,
                            const std::optional<ProcessFamily::Totals>& family,
                            ReadingCapabilities measured = ReadingCapabilities::this_platform());
inline constexpr std::size_t kFamilyRows = 2;
// "With 1 child process", "With 3 child processes".
std::string family_label(std::int64_t children);

struct Component {
  std::string label;
  float points = 0;
  float max = 0;
  bool measured = true;  // false: the platform cannot measure this part (energy on Linux)
  bool operator==(const Component&) const = default;
};
// CPU 40, I/O 20, Energy 15 (0 when not measured), GPU 10, Memory 10, Network 5.
std::vector<Component> components(const EnergyScore& score,
                                  ReadingCapabilities measured = ReadingCapabilities::this_platform());
// The largest part's maximum: every bar is drawn on this one scale, so bars compare.
inline constexpr double kComponentScale = 40;
// The bar's width in an area `area_width` wide that stands for 40 points: the points on that
// scale, at most the part's own maximum and never below 1; 0 for a part not measured.
double bar_width(const Component& c, double area_width);
// The width of the part's whole range (its maximum) on the same scale: the track behind the bar;
// 0 for a part not measured, whose row shows "—" alone.
double track_width(const Component& c, double area_width);
// "%.0f/%.0f" of the real points and the maximum: 1.2 of 40 gives "48/40"; "—" when not measured.
std::string points_text(const Component& c);
std::string impact_title(const EnergyScore& score);  // "Impact score 37/100"
inline constexpr std::string_view kImpactNote =
    "A ranking of how much of the computer it uses, not a severity.";

}  // namespace LiveDetail

// ---- inspect record ----

namespace InspectTexts {

// Nanoseconds as "999 ms", "59.9 s", "1 min 1 s", "1 h 2 min". From a minute on the seconds are
// rounded before they are split, so a value never reads "1 min 60 s".
std::string duration(std::uint64_t ns);
// "9999", "10 k", "1.0 M", "1.5 G".
std::string count(std::uint64_t n);
// The time since the start, through the uptime format ("42m", "3h 12m", "2d 5h"); "—" when the
// start is absent or 0; a start in the future counts as just now.
std::string uptime(const std::optional<std::uint64_t>& started_at, double now_unix_secs);

// "Uptime", "CPU time", "Memory peak", "Virtual"; the peak only where the kernel keeps it (a
// highest-seen footprint is no peak "since it started", and the "Process" card shows it already).
std::vector<PanelRow> since_started_rows(const ProcessInspect& inspect, double now_unix_secs,
                                         ReadingCapabilities measured = ReadingCapabilities::this_platform());
// "Threads", "Context switches", "Faults · CoW", "Page-ins", "Parent"; none when the kernel
// refused the task counters. This system counts no copy-on-write faults, Mach messages or Mach
// system calls: the CoW half reads "—" and those two rows are left out.
std::vector<PanelRow> counter_rows(const ProcessInspect& inspect,
                                   const std::optional<std::string>& parent_name);
inline constexpr std::string_view kNoTaskCounters = "The kernel did not report the task counters.";
inline constexpr std::string_view kTruncatedNote = "The daemon lists the first 500 descriptors.";

// "Sockets (12)", "Open files (3+)".
std::string list_title(std::string_view title, std::size_t count, bool truncated);

struct ListLine {
  std::string label;  // the tool-tip: the bare label
  std::string text;   // the label, and " (k)" from 2 on
  bool operator==(const ListLine&) const = default;
};
struct ListLines {
  std::vector<ListLine> lines;      // at most `shown`
  std::optional<std::string> more;  // "and N more"
  bool operator==(const ListLines&) const = default;
};
// The first `shown` groups of the files' labels, most frequent first.
ListLines list_lines(const std::vector<ProcessInspect::OpenFile>& files, std::size_t shown);

}  // namespace InspectTexts

// ---- history charts ----

namespace HistorySeries {

struct Series {
  std::vector<ChartDataPoint> cpu;      // cores: ns per s / 1e9
  std::vector<ChartDataPoint> disk;     // MB/s: bytes per s / 2^20
  std::vector<ChartDataPoint> memory;   // MB: the "phys_footprint" gauge / 2^20
  std::vector<ChartDataPoint> score;    // average score
  std::vector<ChartDataPoint> max_score;
};
// A point that lacks a value is left out of that series only.
Series of(const std::vector<HistoryPoint>& history);
// 0 to nice_max of the series' values.
ValueRange y_domain(const std::vector<ChartDataPoint>& series);

inline constexpr std::string_view kCpuTitle = "CPU, cores (1.0 = one core)";
inline constexpr std::string_view kDiskTitle = "Disk read + write, MB/s";
inline constexpr std::string_view kMemoryTitle = "Memory footprint, MB (highest in each bucket)";
inline constexpr std::string_view kScoreTitle = "Impact score (0-100) \u00b7 dashed: bucket maximum";
inline constexpr std::string_view kEmpty = "No history available";
// The history is kept per process name: the charts sum every process of that name, which the
// charts must say ("All processes named python3, summed"), or a small one reads as a big one.
std::string scope(std::string_view shown_name);

}  // namespace HistorySeries

// ---- stored traffic per host ----

namespace TrafficCard {

inline constexpr std::size_t kMaxEntries = 15;

// The rows of `process`, in the reply's order, at most 15; none unless the reply's scope is
// this process and window.
std::vector<HostTraffic> entries(const std::string& process, TimeWindow window,
                                 const std::optional<ProcessHistoryScope>& scope,
                                 const std::vector<HostTraffic>& rows);
std::string header(TimeWindow window);  // "Stored traffic · 1h"
// The line shown instead of the entries: the failure, no rows, or still loading.
std::string placeholder(const std::string& process, TimeWindow window,
                        const std::optional<ProcessHistoryScope>& scope,
                        const std::optional<std::string>& failure);
// The first of a reverse name, a special range's label and the owning network.
std::optional<std::string> host_name(const std::optional<std::string>& reverse,
                                     const std::optional<std::string>& range,
                                     const std::optional<std::string>& network);

}  // namespace TrafficCard

// ---- the inspector ----

namespace Inspector {

enum class Mode { Now, History };

// History whenever there is no live process.
Mode shown_mode(bool has_live, Mode mode);
// "History · 1h".
std::string history_segment(TimeWindow window);
// What a stored-history view fetches once per: "name|LastHour|true".
std::string fetch_key(std::string_view subject, TimeWindow window, bool connected);
// The polling key of the live process's inspect data: "pid|start time".
std::string inspect_key(const ProcessInspect::Target& target);
// The inspect record only when it belongs to exactly this process (pid and start time).
std::optional<ProcessInspect> matching_inspect(const std::optional<ProcessInspect>& inspected,
                                               const ProcessInspect::Target& target);
// The history is shown only for a reply of this name and window.
bool history_matches(const std::optional<ProcessHistoryScope>& scope, const std::string& name,
                     TimeWindow window);

}  // namespace Inspector

}  // namespace ondara::model
