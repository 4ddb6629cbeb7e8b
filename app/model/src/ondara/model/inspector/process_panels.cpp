/*
 * Turns a process's live sample, inspect record, history points and stored host traffic into the
 * texts, rows, bar widths and chart points of its panels. The functions keep no state: they work
 * from their arguments alone, so no order of calls is needed. Absent values mostly show as the
 * shared missing text, while ReadingCapabilities decides which readings are left out or marked as
 * not measured. History and traffic are matched by process name and time window, and an inspect
 * record by its run, so that data for an earlier selection is not shown under the current one.
 */
#include "ondara/model/inspector/process_panels.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/shell/sidebar_geometry.hpp"

namespace ondara::model {
namespace {

constexpr double kPanelMiB = 1048576.0;

std::string missing() { return std::string(kMissingValue); }

}  // namespace

// ---- live detail ----

namespace LiveDetail {

std::string_view readings_title(const ScoredProcess& p) {
  return level(p) > Level::Normal ? "Why it is flagged" : "Resources";
}

std::string_view readings_note(const ScoredProcess& p) {
  return p.severity ? "One-minute averages." : "The daemon does not report severity.";
}

std::vector<ReadingLine> reading_lines(const ScoredProcess& p, ReadingCapabilities measured) {
  std::vector<ReadingLine> out;
  // Without a severity the list is empty, and readings_note gives the reason in its place.
  if (!p.severity) return out;
  out.reserve(p.severity->readings.size());
  for (const auto& r : p.severity->readings) {
    // An energy reading is dropped where the system does not measure energy per process, even if
    // the daemon sent one.
    if (r.resource == "energy" && !measured.process_energy) continue;
    const bool normal = r.level == Level::Normal;
    out.push_back({r.resource, label(r), formatted(r), r.level, normal ? 0.3 : 1.0, normal});
  }
  return out;
}

std::vector<std::string> chips(const ProcessSample& s) {
  std::vector<std::string> out;
  if (auto app = app_name(s)) out.push_back(*app);
  out.push_back(s.process_class);
  out.push_back("PID " + std::to_string(s.pid));
  return out;
}

std::optional<std::string> command_line(const ProcessSample& s) {
  if (!s.command || s.command->empty()) return std::nullopt;
  return s.command;
}

// Looks only among the rows given, so a parent outside them gives none; counter_rows accepts that
// and shows the bare number.
std::optional<std::string> parent_name(const ProcessSample& s, const std::vector<ScoredProcess>& rows) {
  if (!s.ppid) return std::nullopt;
  for (const auto& row : rows) {
    if (row.sample.pid == *s.ppid) return row.sample.name;
  }
  return std::nullopt;
}

std::string family_label(std::int64_t children) {
  return "With " + std::to_string(children) + " child process" + (children == 1 ? "" : "es");
}

std::vector<PanelRow> facts(const ProcessSample& s, const std::optional<ProcessInspect>& inspect,
                            const std::optional<ProcessFamily::Totals>& family, ReadingCapabilities measured) {
  std::vector<PanelRow> rows;
  rows.push_back({"Footprint \u00b7 Peak", format::bytes(footprint(s)) + " \u00b7 " +
                                               (s.peak_footprint ? format::bytes(*s.peak_footprint) : missing())});
  rows.push_back({"Resident", format::bytes(s.mem_resident)});
  rows.push_back({"CPU now", cpu_label(s).value_or(missing())});
  const auto pageins = pageins_per_sec(s);
  rows.push_back({"Page-ins", pageins ? fmt::format("{:.0f}/s", *pageins) : missing()});
  rows.push_back({"Threads \u00b7 FDs", std::to_string(s.thread_count) + " \u00b7 " +
                                            (inspect ? std::to_string(inspect->usage.open_fds) : missing())});
  std::string ipc = missing();
  // The zero test keeps the division defined. 3,000,000 instructions over 2,000,000 cycles read
  // "1.50".
  if (s.instructions && s.cycles && *s.cycles != 0) {
    ipc = fmt::format("{:.2f}", static_cast<double>(*s.instructions) / static_cast<double>(*s.cycles));
  }
  // Where instructions are not measured the row is left out; where they are, a sample lacking the
  // counters still shows the row with the missing text.
  if (measured.instructions) rows.push_back({"IPC", ipc});
  rows.push_back({"PPID", s.ppid ? std::to_string(*s.ppid) : missing()});
  if (family) {
    rows.push_back({family_label(family->children), format::cpu(family->cpu_pct_of_core)});
    rows.push_back({"Family memory \u00b7 disk",
                    format::bytes(family->footprint) + " \u00b7 " + format::rate(family->disk_bytes_per_sec)});
  }
  return rows;
}

// Scales each part of the score to its share of points; the shares add up to 100. A CPU component
// of 0.5 gives 20 of 40. An energy component that is absent counts as 0 points, and if energy is
// not measured at all the entry is marked so, which makes its bar and track zero wide and its text
// the missing one.
std::vector<Component> components(const EnergyScore& score, ReadingCapabilities measured) {
  return {
      {"CPU", score.cpu_component * 40.0f, 40},
      {"I/O", score.io_component * 20.0f, 20},
      {"Energy", score.energy_component ? *score.energy_component * 15.0f : 0.0f, 15, measured.process_energy},
      {"GPU", score.gpu_component * 10.0f, 10},
      {"Memory", score.mem_component * 10.0f, 10},
      {"Network", score.net_component * 5.0f, 5},
  };
}

double bar_width(const Component& c, double area_width) {
  if (!c.measured) return 0;
  // NaN, infinite and negative points all count as zero, so they cannot reach the layout as a
  // width.
  double points = std::isfinite(c.points) && c.points > 0 ? static_cast<double>(c.points) : 0.0;
  points = std::min(points, static_cast<double>(std::max(c.max, 0.0f)));
  // A measured component keeps a bar at least 1 wide, so zero points in an area of 200 still give
  // 1 and not nothing. Only an unmeasured one gives 0.
  return std::max(area_width * points / kComponentScale, 1.0);
}

// Uses the same scale as bar_width, so the track marks how far the bar can grow. The cap at
// kComponentScale keeps it within the area.
double track_width(const Component& c, double area_width) {
  if (!c.measured) return 0;
  const double max = std::isfinite(c.max) && c.max > 0 ? static_cast<double>(c.max) : 0.0;
  return area_width * std::min(max, kComponentScale) / kComponentScale;
}

std::string points_text(const Component& c) {
  if (!c.measured || !std::isfinite(c.points)) return missing();
  return fmt::format("{:.0f}/{:.0f}", c.points, c.max);
}

std::string impact_title(const EnergyScore& score) {
  return "Impact score " + std::to_string(unsigned(score.total)) + "/100";
}

}  // namespace LiveDetail

// ---- inspect record ----

namespace InspectTexts {

std::string duration(std::uint64_t ns) {
  const double s = static_cast<double>(ns) / 1e9;
  if (s < 1) return fmt::format("{:.0f} ms", s * 1000);
  if (s < 60) return fmt::format("{:.1f} s", s);
  // Whole seconds first: splitting 119.6 s would round its 59.6 s up to "60 s".
  const double whole = std::round(s);
  // The test uses the rounded value, so 3599.7 s counts as 3600 and reads "1 h 0 min" instead of
  // "60 min 0 s".
  if (whole < 3600) {
    return fmt::format("{:.0f} min {:.0f} s", std::floor(whole / 60), std::fmod(whole, 60));
  }
  // Minutes are cut, not rounded: 7199 s reads "1 h 59 min", where rounding 59.98 would print 60.
  return fmt::format("{:.0f} h {:.0f} min", std::floor(whole / 3600), std::floor(std::fmod(whole / 60, 60)));
}

// Up to 9999 the number is exact; above that it is shortened, 12,345 to "12 k" and 1,234,567 to
// "1.2 M". Billions are tested before millions, so the last return handles only what lies between.
std::string count(std::uint64_t n) {
  const double d = static_cast<double>(n);
  if (n <= 9999) return std::to_string(n);
  if (n <= 999'999) return fmt::format("{:.0f} k", d / 1000);
  if (n > 999'999'999) return fmt::format("{:.1f} G", d / 1e9);
  return fmt::format("{:.1f} M", d / 1e6);
}

std::string uptime(const std::optional<std::uint64_t>& started_at, double now_unix_secs) {
  // A start of 0 is treated like no start at all; counted as a time, it would show an uptime
  // reaching back to 1970.
  if (!started_at || *started_at == 0) return missing();
  double since = now_unix_secs - static_cast<double>(*started_at);
  // Written as a negation because NaN fails every comparison: "since <= 0" would let it through to
  // uptime_text.
  if (!(since > 0)) since = 0;  // a start slightly ahead of this clock, or a clock that is not finite
  return uptime_text(since);
}

std::vector<PanelRow> since_started_rows(const ProcessInspect& inspect, double now_unix_secs,
                                         ReadingCapabilities measured) {
  const auto& u = inspect.usage;
  std::vector<PanelRow> rows{
      {"Uptime", uptime(inspect.started_at, now_unix_secs)},
      {"CPU time", duration(u.user_time_ns) + " user \u00b7 " + duration(u.system_time_ns) + " system"},
  };
  if (measured.lifetime_peak_footprint) rows.push_back({"Memory peak", format::bytes(u.lifetime_max_phys_footprint)});
  rows.push_back({"Virtual", format::bytes(u.virtual_mem_bytes)});
  return rows;
}

std::vector<PanelRow> counter_rows(const ProcessInspect& inspect,
                                   const std::optional<std::string>& parent_name) {
  const auto& u = inspect.usage;
  // When the task counters could not be read the whole list is empty, including the thread and
  // parent rows.
  if (u.task_read_failed) return {};
  std::string parent = std::to_string(u.ppid);
  // With a name the row reads "make (412)", otherwise just "412".
  if (parent_name) parent = *parent_name + " (" + parent + ")";
  return {
      {"Threads", std::to_string(u.thread_count) + ", " + std::to_string(u.running_threads) + " running"},
      {"Context switches", count(u.task.context_switches)},
      {"Faults \u00b7 CoW", count(u.task.faults) + " \u00b7 " + missing()},
      {"Page-ins", count(u.pageins)},
      {"Parent", parent},
  };
}

std::string list_title(std::string_view title, std::size_t count, bool truncated) {
  // The "+" says the count is a lower bound: 12 entries of a truncated list read "(12+)".
  return fmt::format("{} ({}{})", title, count, truncated ? "+" : "");
}

ListLines list_lines(const std::vector<ProcessInspect::OpenFile>& files, std::size_t shown) {
  ListLines out;
  const auto groups = ProcessInspect::grouped(files);
  // The limit applies to groups, not files: 13 groups with shown at 10 give ten lines and "and 3
  // more". A group of two or more files carries its count in the text.
  const std::size_t n = std::min(shown, groups.size());
  out.lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& g = groups[i];
    std::string text = g.label;
    if (g.count >= 2) text += " (" + std::to_string(g.count) + ")";
    out.lines.push_back({g.label, std::move(text)});
  }
  // The comparison must come before the subtraction, since both sizes are unsigned and would wrap
  // when fewer groups exist than may be shown.
  if (groups.size() > shown) out.more = "and " + std::to_string(groups.size() - shown) + " more";
  return out;
}

}  // namespace InspectTexts

// ---- history charts ----

namespace HistorySeries {

std::string scope(std::string_view shown_name) {
  return "All processes named " + std::string(shown_name) + ", summed";
}

Series of(const std::vector<HistoryPoint>& history) {
  Series out;
  out.score.reserve(history.size());
  out.max_score.reserve(history.size());
  for (const auto& p : history) {
    const double date = static_cast<double>(p.timestamp);
    out.score.push_back({p.timestamp, date, p.avg_score});
    out.max_score.push_back({p.timestamp, date, static_cast<double>(p.max_score)});
    // CPU, disk and memory get a point only where the history has a value, so these series can be
    // shorter than the score ones and must be matched by timestamp, not by index. Nanoseconds per
    // second become cores: 1.5e9 gives 1.5.
    if (p.cpu_ns_per_sec) out.cpu.push_back({p.timestamp, date, *p.cpu_ns_per_sec / 1e9});
    if (p.io_bytes_per_sec) out.disk.push_back({p.timestamp, date, *p.io_bytes_per_sec / kPanelMiB});
    if (const auto mem = p.mem_footprint()) out.memory.push_back({p.timestamp, date, *mem / kPanelMiB});
  }
  return out;
}

// The axis starts at zero whatever the smallest value, and nice_max picks the upper end from the
// values.
ValueRange y_domain(const std::vector<ChartDataPoint>& series) {
  std::vector<double> values;
  values.reserve(series.size());
  for (const auto& p : series) values.push_back(p.value);
  return {0, nice_max(values)};
}

}  // namespace HistorySeries

// ---- stored traffic per host ----

namespace TrafficCard {
namespace {

bool scope_is(const std::optional<ProcessHistoryScope>& scope, const std::string& process, TimeWindow window) {
  return scope && scope->name == process && scope->window == window;
}

}  // namespace

std::vector<HostTraffic> entries(const std::string& process, TimeWindow window,
                                 const std::optional<ProcessHistoryScope>& scope,
                                 const std::vector<HostTraffic>& rows) {
  std::vector<HostTraffic> out;
  // The rows may still belong to the process or window selected before; they are used only when
  // their scope matches both.
  if (!scope_is(scope, process, window)) return out;
  for (const auto& row : rows) {
    if (row.process != process) continue;
    out.push_back(row);
    // The first kMaxEntries matches are kept in the order given, with no sorting here, so the rows
    // must arrive in the order they should be shown.
    if (out.size() == kMaxEntries) break;
  }
  return out;
}

std::string header(TimeWindow window) { return "Stored traffic \u00b7 " + std::string(label(window)); }

std::string placeholder(const std::string& process, TimeWindow window,
                        const std::optional<ProcessHistoryScope>& scope,
                        const std::optional<std::string>& failure) {
  // A failure wins over both other texts. After it, a matching scope means the answer came and
  // held no hosts; anything else means it is still awaited.
  if (failure) return "Traffic unavailable: " + *failure;
  if (scope_is(scope, process, window)) return "No stored host traffic in this window.";
  return "Loading host traffic\u2026";
}

// Takes the first name that is present and not empty, in the order of the parameters; an empty
// string counts as absent and does not block the next one.
std::optional<std::string> host_name(const std::optional<std::string>& reverse,
                                     const std::optional<std::string>& range,
                                     const std::optional<std::string>& network) {
  if (reverse && !reverse->empty()) return reverse;
  if (range && !range->empty()) return range;
  if (network && !network->empty()) return network;
  return std::nullopt;
}

}  // namespace TrafficCard

// ---- the inspector ----

namespace Inspector {

// Without a live row the live view has nothing to show, so the history is forced whatever mode was
// chosen.
Mode shown_mode(bool has_live, Mode mode) { return has_live ? mode : Mode::History; }

std::string history_segment(TimeWindow window) { return "History \u00b7 " + std::string(label(window)); }

// The connection state is part of the key, so losing or regaining the daemon changes it even when
// subject and window stay the same.
std::string fetch_key(std::string_view subject, TimeWindow window, bool connected) {
  return fmt::format("{}|{}|{}", subject, raw_value(window), connected ? "true" : "false");
}

// The start time keeps two runs apart when the system reuses a pid: "412|1000" and "412|2000" are
// different keys.
std::string inspect_key(const ProcessInspect::Target& target) {
  return fmt::format("{}|{}", target.pid, target.start_time);
}

std::optional<ProcessInspect> matching_inspect(const std::optional<ProcessInspect>& inspected,
                                               const ProcessInspect::Target& target) {
  // A record of another run is treated as no record, so its figures do not appear under the
  // process now selected.
  if (inspected && inspected->target() == target) return inspected;
  return std::nullopt;
}

bool history_matches(const std::optional<ProcessHistoryScope>& scope, const std::string& name,
                     TimeWindow window) {
  // The same rule as scope_is in TrafficCard; the two should change together.
  return scope && scope->name == name && scope->window == window;
}

}  // namespace Inspector

}  // namespace ondara::model
