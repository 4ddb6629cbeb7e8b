/*
 * Condenses the stored points of one target into a JSON digest of coverage, observed figures, live
 * values, coinciding peaks and limits. build makes one object section by section, and the helpers
 * above it reduce the points to totals, peaks and means. Two rules for gaps run through them: a
 * total becomes unknown as soon as one point lacks the value, while a peak skips such points and
 * uses the known ones. Unknown results are written as null. The covered time and the CPU and
 * memory peaks are computed first and reused by the means, the correlations and the limitations.
 */
#include "ondac/digest.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ondac::cli::digest {
namespace {

// qos_shares cuts the last three characters off each name to form its output key, so a new entry
// has to end in "_ns" too.
constexpr std::array<std::string_view, 7> kQosCounters{
    "qos_default_ns",    "qos_maintenance_ns",    "qos_background_ns",      "qos_utility_ns",
    "qos_legacy_ns",     "qos_user_initiated_ns", "qos_user_interactive_ns"};

// Unknown is sticky: if either side is unknown, or the sum passes 64 bits, the result is unknown.
// Adding 1 to 18446744073709551615 gives none instead of wrapping to 0.
std::optional<std::uint64_t> digest_checked_add(std::optional<std::uint64_t> sum,
                                                std::optional<std::uint64_t> value) {
  if (!sum || !value) return std::nullopt;
  std::uint64_t out = 0;
  if (__builtin_add_overflow(*sum, *value, &out)) return std::nullopt;
  return out;
}

// Sum of one optional integer over all points: unknown without points, as soon as one point
// lacks it, or when the sum does not fit 64 bits.
template <class F>
std::optional<std::uint64_t> digest_total(const std::vector<HistoryPoint>& points, F field) {
  // Without this check an empty series would report a total of 0, as if it had been measured.
  if (points.empty()) return std::nullopt;
  std::optional<std::uint64_t> sum = 0;
  for (const auto& p : points) {
    sum = digest_checked_add(sum, field(p));
    if (!sum) return std::nullopt;
  }
  return sum;
}

// A point whose map lacks the name makes the whole total unknown; it does not count as 0.
std::optional<std::uint64_t> digest_counter_total(const std::vector<HistoryPoint>& points,
                                                  std::string_view name) {
  return digest_total(points, [name](const HistoryPoint& p) -> std::optional<std::uint64_t> {
    const auto it = p.counters.find(name);
    if (it == p.counters.end()) return std::nullopt;
    return it->second.total;
  });
}

struct Peak {
  double value = 0;
  std::uint64_t at = 0;
  bool distinct = false;  // above 0, and some point has a known value strictly below it
};

// The largest known value; the first point holding it wins a tie.
template <class F>
std::optional<Peak> digest_peak(const std::vector<HistoryPoint>& points, F field) {
  std::optional<Peak> peak;
  std::optional<double> lowest;
  for (const auto& p : points) {
    const std::optional<double> v = field(p);
    // Unknown values are skipped, so the peak is the largest known value and a larger one may be
    // missing from the data.
    if (!v) continue;
    if (!lowest || *v < *lowest) lowest = *v;
    if (!peak || *v > peak->value) peak = Peak{*v, p.timestamp, false};
  }
  // A flat series has no meaningful peak moment. Values 5, 5, 5 give a peak of 5 that is not
  // distinct; 0, 3, 3 give a distinct peak of 3 at the second point.
  if (peak) peak->distinct = peak->value > 0 && lowest && *lowest < peak->value;
  return peak;
}

// The largest value of a gauge among points that hold it, and the earliest point holding it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> digest_gauge_peak(
    const std::vector<HistoryPoint>& points, std::string_view name) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> peak;  // value, timestamp
  for (const auto& p : points) {
    const auto it = p.gauges.find(name);
    // A gauge can be absent from the map or present without a value; both are skipped.
    if (it == p.gauges.end() || !it->second) continue;
    if (!peak || *it->second > peak->first) peak.emplace(*it->second, p.timestamp);
  }
  return peak;
}

template <class T>
Json digest_or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Every entry carries causal = false and the note, so a JSON reader cannot take a shared bucket
// for a cause.
Json digest_correlation(std::string_view statement, std::uint64_t bucket_start) {
  Json c = Json::object();
  c["kind"] = "co_occurrence";
  c["causal"] = false;
  c["statement"] = statement;
  c["bucket_start"] = bucket_start;
  c["note"] = "two observations in one bucket; neither is shown to cause the other";
  return c;
}

// The three fields can be unknown independently: one point without a total clears total and mean,
// yet the peak survives if some point has a rate.
struct RateSummary {
  std::optional<std::uint64_t> total;
  std::optional<Peak> peak;
  std::optional<double> mean;
};

RateSummary digest_rate_summary(const std::vector<HistoryPoint>& points,
                                std::optional<std::uint64_t> (*total_of)(const HistoryPoint&),
                                std::optional<double> (*rate_of)(const HistoryPoint&),
                                const std::optional<double>& covered) {
  RateSummary s;
  s.total = digest_total(points, total_of);
  s.peak = digest_peak(points, rate_of);
  // The mean divides by the time actually covered, not by the window length. A total of 3000000000
  // ns over 60 covered seconds gives 50000000 ns per second. Unknown or zero coverage leaves it
  // null and avoids a division by zero.
  if (s.total && covered && *covered > 0) s.mean = static_cast<double>(*s.total) / *covered;
  return s;
}

// The keys come from the caller because CPU and I/O use different units; "peak_at" is shared by
// both.
Json digest_rate_object(const RateSummary& s, const char* total_key, const char* peak_key,
                        const char* mean_key) {
  Json o = Json::object();
  o[total_key] = digest_or_null(s.total);
  o[peak_key] = s.peak ? Json(s.peak->value) : Json(nullptr);
  o["peak_at"] = s.peak ? Json(s.peak->at) : Json(nullptr);
  o[mean_key] = digest_or_null(s.mean);
  return o;
}

}  // namespace

// Longer windows take wider buckets to keep the series short: an hour in 30-second buckets is 120
// points, seven days in 1800-second buckets is 336. build compares the stored resolution with this
// value, so a change here also moves the coarse-resolution limitation.
std::uint64_t requested_bucket_secs(WindowArg window) {
  switch (window) {
    case WindowArg::LastHour:
      return 30;
    case WindowArg::Last6Hours:
      return 120;
    case WindowArg::Last24Hours:
      return 300;
    case WindowArg::Last7Days:
      return 1800;
  }
  // Reached only by a value that is none of the enumerators.
  return 30;
}

Json qos_shares(const std::vector<HistoryPoint>& points) {
  if (points.empty()) return nullptr;
  std::array<std::uint64_t, kQosCounters.size()> totals{};
  std::optional<std::uint64_t> sum = 0;
  for (std::size_t i = 0; i < kQosCounters.size(); ++i) {
    const auto t = digest_counter_total(points, kQosCounters[i]);
    // One band without a known total voids all shares, since the others would otherwise be divided
    // by too small a sum.
    if (!t) return nullptr;
    totals[i] = *t;
    sum = digest_checked_add(sum, t);
  }
  // Each band can fit 64 bits while their sum does not, so the sum is checked separately. A sum of
  // 0 would make every share 0/0.
  if (!sum || *sum == 0) return nullptr;
  Json o = Json::object();
  for (std::size_t i = 0; i < kQosCounters.size(); ++i) {
    std::string_view key = kQosCounters[i];
    key.remove_suffix(3);  // "_ns"
    // Totals of 30 and 10 in two bands, with 0 in the rest, give shares of 0.75 and 0.25.
    o[std::string(key)] = static_cast<double>(totals[i]) / static_cast<double>(*sum);
  }
  return o;
}

Json build(const DigestInputs& in) {
  const auto& points = in.history.points;
  const std::uint64_t span = span_secs(in.window);
  const bool by_instance = in.history.grouping == HistoryGrouping::ByInstance;

  Json d = Json::object();

  Json target = Json::object();
  target["name"] = in.history.name;
  target["grouping"] = std::string(name_of(in.history.grouping));
  target["instance"] = in.history.instance ? to_json_value(*in.history.instance) : Json(nullptr);
  target["running_now"] = in.live.has_value();
  d["target"] = std::move(target);

  Json window = Json::object();
  window["name"] = std::string(time_window_name(in.window));
  // The subtraction is unsigned, so a clock reading below the span would wrap to a huge start
  // time; the start is held at 0 instead.
  window["start"] = in.now > span ? in.now - span : 0;
  window["end"] = in.now;
  window["duration_secs"] = span;
  d["window"] = std::move(window);

  // Coverage.
  std::optional<double> covered = 0.0;
  std::uint64_t unknown_coverage = 0;
  std::optional<std::uint64_t> resolution;
  // One point without covered_secs makes the covered time unknown for good, but the loop goes on
  // to count such points and find the coarsest resolution. With no points at all, the covered time
  // stays 0 and the resolution is null.
  for (const auto& p : points) {
    if (p.covered_secs) {
      if (covered) *covered += *p.covered_secs;
    } else {
      covered.reset();
      ++unknown_coverage;
    }
    if (!resolution || p.resolution_secs > *resolution) resolution = p.resolution_secs;
  }
  Json coverage = Json::object();
  coverage["points"] = points.size();
  coverage["first_point_at"] = points.empty() ? Json(nullptr) : Json(points.front().timestamp);
  coverage["last_point_at"] = points.empty() ? Json(nullptr) : Json(points.back().timestamp);
  coverage["resolution_secs"] = digest_or_null(resolution);
  coverage["covered_secs"] = digest_or_null(covered);
  // Only a series of a single run gets a fraction, because a series by name may mix several runs.
  // With 1800 covered seconds in a window of 3600 the fraction is 0.5.
  coverage["covered_fraction"] =
      by_instance && covered ? Json(*covered / static_cast<double>(span)) : Json(nullptr);
  coverage["points_with_unknown_coverage"] = unknown_coverage;
  d["coverage"] = std::move(coverage);

  // Observed.
  const RateSummary cpu = digest_rate_summary(
      points, [](const HistoryPoint& p) { return p.cpu_ns; },
      [](const HistoryPoint& p) { return p.cpu_ns_per_sec; }, covered);
  const RateSummary io = digest_rate_summary(
      points, [](const HistoryPoint& p) { return p.io_bytes; },
      [](const HistoryPoint& p) { return p.io_bytes_per_sec; }, covered);
  const auto resident = digest_peak(points, [](const HistoryPoint& p) { return p.mem_resident; });
  const auto footprint = digest_gauge_peak(points, "phys_footprint");
  const auto running = digest_gauge_peak(points, "running_threads");
  const auto threads = digest_gauge_peak(points, "thread_count");

  Json observed = Json::object();
  observed["cpu"] = digest_rate_object(cpu, "total_ns", "peak_ns_per_sec", "mean_ns_per_sec");
  observed["io"] =
      digest_rate_object(io, "total_bytes", "peak_bytes_per_sec", "mean_bytes_per_sec");

  Json memory = Json::object();
  // First and last are read from the end points alone: if an end point lacks the value the figure
  // is null, even when its neighbour has one.
  memory["first_mean_resident"] =
      points.empty() ? Json(nullptr) : digest_or_null(points.front().mem_resident);
  memory["last_mean_resident"] =
      points.empty() ? Json(nullptr) : digest_or_null(points.back().mem_resident);
  memory["peak_mean_resident"] = resident ? Json(resident->value) : Json(nullptr);
  memory["peak_mean_resident_at"] = resident ? Json(resident->at) : Json(nullptr);
  memory["peak_phys_footprint"] = footprint ? Json(footprint->first) : Json(nullptr);
  memory["peak_phys_footprint_at"] = footprint ? Json(footprint->second) : Json(nullptr);
  observed["memory"] = std::move(memory);

  Json activity = Json::object();
  activity["wakeups_interrupt_total"] = digest_or_null(digest_counter_total(points, "wakeups_interrupt"));
  activity["wakeups_pkg_idle_total"] = digest_or_null(digest_counter_total(points, "wakeups_pkg_idle"));
  activity["pageins_total"] = digest_or_null(digest_counter_total(points, "pageins_delta"));
  activity["peak_running_threads"] = running ? Json(running->first) : Json(nullptr);
  activity["peak_thread_count"] = threads ? Json(threads->first) : Json(nullptr);
  observed["activity"] = std::move(activity);

  observed["cpu_by_qos"] = qos_shares(points);

  // Scores are plain values in the points, so the maximum is null only when there are no points.
  std::optional<std::uint64_t> max_score;
  for (const auto& p : points) {
    if (!max_score || p.max_score > *max_score) max_score = p.max_score;
  }
  Json score = Json::object();
  score["max"] = digest_or_null(max_score);
  score["note"] = "an estimate from weighted components, not a measurement";
  observed["score"] = std::move(score);
  d["observed"] = std::move(observed);

  // Current.
  if (in.live) {
    const ProcessSample& s = in.live->sample;
    Json current = Json::object();
    current["pid"] = s.pid;
    current["start_time"] = s.start_time;
    current["score"] = in.live->score.total;
    current["status"] = to_json_value(s.status);
    current["interval_secs"] = s.interval_secs;
    const auto rates = ProcessSample::rates(s);
    // Unavailable rates stay null, which differs from an empty object, where rates exist but hold
    // no entries.
    Json r = Json(nullptr);
    if (rates) {
      r = Json::object();
      for (const auto& [name, value] : *rates) r[name] = value;
    }
    current["rates"] = std::move(r);
    d["current"] = std::move(current);
  } else {
    d["current"] = nullptr;
  }

  Json system_now = Json::object();
  system_now["thermal_state"] = std::string(name_of(in.system.thermal_state));
  system_now["available_ram"] = in.system.available_ram;
  system_now["swap_used"] = in.system.swap_used;
  system_now["load_avg_1"] = in.system.load_avg[0];
  d["system_now"] = std::move(system_now);

  Json power = Json::object();
  power["available"] = false;
  power["reason"] =
      "power and thermal transitions are not recorded yet (story 010); thermal_state under "
      "system_now is one reading, not a history";
  Json events = Json::object();
  events["power_thermal"] = std::move(power);
  d["events"] = std::move(events);

  // Correlations: a distinct CPU peak sharing its bucket with another distinct peak.
  Json correlations = Json::array();
  // With two points, two distinct peaks have only two buckets to fall into, so sharing one would
  // say little. A flat or zero CPU series is left out through the distinct flag.
  if (points.size() >= 3 && cpu.peak && cpu.peak->distinct) {
    const auto wakeups = digest_peak(points, [](const HistoryPoint& p) -> std::optional<double> {
      const auto it = p.counters.find(std::string_view("wakeups_interrupt"));
      if (it == p.counters.end()) return std::nullopt;
      return it->second.per_sec;
    });
    // The pairs point at the local optionals instead of copying them, so resident and wakeups must
    // stay alive until the loop ends.
    const std::pair<const std::optional<Peak>*, std::string_view> candidates[] = {
        {&resident,
         "the highest CPU rate and the highest mean resident memory fell in the same bucket"},
        {&wakeups,
         "the highest CPU rate and the highest interrupt wake-up rate fell in the same bucket"},
    };
    for (const auto& [peak, statement] : candidates) {
      // Peaks match by timestamp, and each peak takes its earliest point on a tie. CPU rates 4, 9,
      // 9 at 30, 60, 90 peak at 60; memory 1, 2, 3 peaks at 90, so nothing is reported although
      // CPU is at 9 there too.
      if (*peak && (*peak)->distinct && (*peak)->at == cpu.peak->at) {
        correlations.push_back(digest_correlation(statement, cpu.peak->at));
      }
    }
  }
  d["correlations"] = std::move(correlations);

  Json limitations = Json::array();
  limitations.push_back(
      "No root cause is asserted: this lists observed values and their coverage, not a "
      "diagnosis.");
  limitations.push_back(
      "The score is an estimate; a high score alone does not say why a process used resources.");
  if (points.empty()) {
    limitations.push_back(
        "No history is stored for this target in the window: it may not have run, may have "
        "scored zero (zero-score rows are not stored unless watched), or may have been out of "
        "reach.");
  }
  if (!by_instance) {
    limitations.push_back(
        "The series covers every process that carried this name, so it may mix several runs; "
        "select one run with --pid and --start-time.");
  }
  if (unknown_coverage > 0) {
    limitations.push_back(fmt::format(
        "{} point(s) predate the daemon recording its sampling interval: their rates and the "
        "covered time are unknown, not zero.",
        unknown_coverage));
  }
  // The coarsest point decides: for the last hour, which asks for 30-second buckets, a single
  // point of 60 seconds is enough to add this line.
  if (resolution && *resolution > requested_bucket_secs(in.window)) {
    limitations.push_back(
        "Part of the window is only kept at coarser resolution than requested (see "
        "coverage.resolution_secs); short spikes are averaged away there.");
  }
  if (!in.watched) {
    limitations.push_back(
        "The target is not watched: an idle interval leaves no row, so silence in the history is "
        "not proof of inactivity. Add a watch to record it (ondac watch add).");
  }
  if (in.stale) {
    limitations.push_back(
        "The daemon reports its observations as stale: the live values may be out of date.");
  }
  if (in.system.thermal_state == ThermalState::Unknown) {
    limitations.push_back("The thermal state could not be read; Unknown is not a cool machine.");
  }
  d["limitations"] = std::move(limitations);
  // The key is present but null in every digest, in line with the first limitation: no cause is
  // asserted.
  d["diagnosis"] = nullptr;
  return d;
}

}  // namespace ondac::cli::digest
