/*
 * Derives the Monitor overview from values the caller passes in, the time included, and keeps no
 * state of its own. For the banner, a stored mute is parsed, checked against the present time and
 * then weighed with the worst level, while flagged supplies the sorted rows that headline and
 * detail expect. For the tiles, the latest trend point gives the rates and the whole trend gives
 * the series. Sparkline::points turns such a series into coordinates. Missing figures become a
 * dash or an empty series, not a zero.
 */
#include "ondara/model/monitor/monitor_overview.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ondara/model/advice/advice.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/tile_texts.hpp"

namespace ondara::model {
namespace {

constexpr const char* kOverviewNoValue = "\u2014";

// Changes only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through untouched
// and the result does not depend on the locale.
std::string overview_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Empty parts are dropped before the separator is added, so callers may pass them freely without
// getting a stray separator.
std::string overview_join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string_view overview_level_word(Level l) {
  switch (l) {
    case Level::Critical: return "critical";
    case Level::Warning: return "warning";
    case Level::Normal: break;
  }
  return "normal";
}

}  // namespace

namespace AttentionBanner {

double read_muted_until(std::string_view stored) {
  while (!stored.empty() && stored.front() == ' ') stored.remove_prefix(1);
  while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
  double v = 0;
  const auto* end = stored.data() + stored.size();
  const auto [ptr, ec] = std::from_chars(stored.data(), end, v);
  // from_chars stops at the first character it cannot use, so ptr != end rejects text such as
  // "12abc". It also accepts "inf" and "nan", which is why the finite check is needed.
  if (ec != std::errc{} || ptr != end || !std::isfinite(v) || v < 0) return 0;
  return v;
}

double effective_muted_until(double stored, double now) {
  // With now at 1000, a stored 4600 still holds and 4601 reads as 0. A mute that has already run
  // out, such as 500, is returned unchanged, so must_clear leaves it in place.
  if (!std::isfinite(stored) || stored < 0 || stored > now + kMuteSeconds) return 0;
  return stored;
}

bool must_clear(double stored, double now) {
  return stored != 0 && effective_muted_until(stored, now) == 0;
}

bool visible(Level worst, double now, double muted_until) {
  // The comparison is strict: at the exact second the mute ends the banner is still hidden, and
  // quiet_line uses the matching now <= until.
  return worst > Level::Normal && now > effective_muted_until(muted_until, now);
}

bool holds(std::optional<double> shown_since, double now) {
  if (!shown_since || !std::isfinite(*shown_since) || !std::isfinite(now)) return false;
  const double shown_for = now - *shown_since;
  // A negative age means the clock went back, and the hold ends at once. At exactly 10 seconds it
  // ends too.
  return shown_for >= 0 && shown_for < kLeastShownSeconds;
}

std::string quiet_line(Level worst, double now, double muted_until) {
  const double until = effective_muted_until(muted_until, now);
  if (worst > Level::Normal && now <= until) {
    // Rounded up: 2481 seconds left is 41.35 minutes and reads 42. At now == until the quotient is
    // 0, and the lower bound turns that into 1.
    const auto minutes = std::max<long long>(1, static_cast<long long>(std::ceil((until - now) / 60)));
    return "Attention ignored for " + std::to_string(minutes) + " more min";
  }
  return "Nothing needs attention now";
}

std::vector<ScoredProcess> flagged(const std::vector<ScoredProcess>& processes) {
  std::vector<ScoredProcess> out;
  for (const auto& p : processes) {
    if (level(p) > Level::Normal) out.push_back(p);
  }
  // The level is compared first, so a critical row with a low score still precedes a warning with
  // a high one. Callers that look at only the first rows depend on this order.
  std::stable_sort(out.begin(), out.end(), [](const ScoredProcess& a, const ScoredProcess& b) {
    if (level(a) != level(b)) return level(a) > level(b);
    return a.score.total > b.score.total;
  });
  return out;
}

std::string headline(const std::vector<std::string>& causes, Level worst,
                     const std::vector<ScoredProcess>& flagged) {
  std::vector<std::string> parts;
  std::vector<std::string> labels;
  for (const auto& key : causes) {
    if (ConditionKey::is_system(key)) labels.push_back(ConditionKey::label(key));
  }
  if (!labels.empty()) {
    // One level word covers all the system labels together, and it is `worst`, not the level of
    // each cause.
    parts.push_back(overview_join(labels, ", ") + " " + std::string(overview_level_word(worst)));
  }
  const auto critical = static_cast<std::size_t>(std::count_if(
      flagged.begin(), flagged.end(), [](const auto& p) { return level(p) == Level::Critical; }));
  if (critical > 0) {
    parts.push_back(fmt::format("{} process{} critical", critical, critical == 1 ? "" : "es"));
  }
  // Whatever is not critical is counted as a warning, so the list must hold only rows above
  // normal, as flagged() returns it. Three rows with one critical give "1 process critical · 2 in
  // warning".
  if (flagged.size() > critical) parts.push_back(fmt::format("{} in warning", flagged.size() - critical));
  const auto text = overview_join(parts, " \u00b7 ");
  return text.empty() ? "Attention needed" : text;
}

// Collects the busiest apps first, then merges up to two flagged processes into them or into
// entries of their own. Matching uses the reported names, while the text uses their shown form.
std::string detail(const std::vector<std::string>& causes, const std::vector<ScoredProcess>& flagged,
                   const std::optional<CpuBreakdown>& live_breakdown) {
  // Each name is said once: a flagged process the busiest part already names adds only a reading
  // it does not give (its CPU is there), and so does a second flagged process of the same name.
  struct Named {
    std::string name;                 // as reported, to match on
    std::string text;                 // as shown
    std::vector<std::string> said;    // the readings given, by resource
  };
  std::vector<Named> busiest;
  if (std::find(causes.begin(), causes.end(), ConditionKey::system("CPU")) != causes.end() && live_breakdown) {
    for (const auto& app : CpuCulprits::pick(live_breakdown->apps)) {
      busiest.push_back({app.name, CpuCulprits::item(shown_text(app.name), app), {"cpu"}});
    }
  }
  std::vector<Named> entries;
  // Returns a pointer into the list, valid only until that list grows. The loop below uses it
  // before adding an entry and adds one only when nothing matched.
  const auto named = [](std::vector<Named>& list, std::string_view name) -> Named* {
    for (auto& n : list) {
      if (n.name == name) return &n;
    }
    return nullptr;
  };
  // The limit counts positions, not entries: a process skipped for want of a severity or reading
  // still uses up one of the two.
  for (std::size_t i = 0; i < flagged.size() && i < 2; ++i) {
    const auto& p = flagged[i];
    if (!p.severity) continue;
    const auto reading = dominant_reading(*p.severity);
    if (!reading) continue;
    const auto app = app_name(p.sample);
    const std::string figure = shown_text(overview_lower(label(*reading))) + " " + formatted(*reading);
    // The busiest apps are searched by process name and then by app name; only after that are the
    // entries of this loop tried.
    Named* already = named(busiest, p.sample.name);
    if (!already && app) already = named(busiest, *app);
    if (!already) already = named(entries, p.sample.name);
    if (already) {
      // Busiest entries start with "cpu" as given, so a process flagged for CPU adds nothing
      // there, while one flagged for memory appends its memory figure.
      if (std::find(already->said.begin(), already->said.end(), reading->resource) == already->said.end()) {
        already->text += ", " + figure;
        already->said.push_back(reading->resource);
      }
      continue;
    }
    std::string entry = shown_text(p.sample.name);
    if (app) entry += " (" + shown_text(*app) + ")";
    entries.push_back({p.sample.name, entry + ": " + figure, {reading->resource}});
  }
  const auto texts = [](const std::vector<Named>& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.text);
    return overview_join(out, "; ");
  };
  std::vector<std::string> parts;
  if (!busiest.empty()) parts.push_back("Busiest: " + texts(busiest));
  // This may be empty; the join drops it, so "Busiest: …" stands without a trailing separator.
  parts.push_back(texts(entries));
  return overview_join(parts, " \u00b7 ");
}

}  // namespace AttentionBanner

namespace StaleReadings {

std::string note(std::optional<double> last_update, double now, std::string_view clock_time) {
  if (!last_update || !std::isfinite(*last_update)) return "Daemon offline \u00b7 no readings yet";
  // An update time ahead of now counts as age 0 and reads "under a minute ago", as does a `now`
  // that is not finite.
  const double ago = std::isfinite(now) ? std::max(0.0, now - *last_update) : 0.0;
  std::string since;
  if (ago < 60) {
    since = "under a minute ago";
  } else if (ago < 3600) {
    // Division truncates: 3599 seconds reads 59 min and 7199 seconds reads 1 h.
    since = std::to_string(static_cast<long long>(ago / 60)) + " min ago";
  } else {
    since = std::to_string(static_cast<long long>(ago / 3600)) + " h ago";
  }
  return "Daemon offline \u00b7 last update at " + std::string(clock_time) + ", " + since;
}

}  // namespace StaleReadings

namespace MetricStrip {

std::string memory_value(const std::optional<SystemState>& system) {
  if (!system || !system->memory_pressure_level) return kOverviewNoValue;
  switch (*system->memory_pressure_level) {
    case 1: return "Normal";
    case 2: return "Warning";
    case 4: return "Critical";
    // A level outside 1, 2 and 4 gets the same dash as a missing one rather than a guessed word.
    default: return kOverviewNoValue;
  }
}

Level memory_level(const std::optional<SystemState>& system, std::optional<std::int64_t> swap_growth) {
  const auto pressure =
      SystemLevels::pressure(system ? system->memory_pressure_level : std::optional<std::int64_t>{});
  // The worse of the two wins, so growing swap can raise the Memory tile while its value still
  // says "Normal".
  return std::max(pressure, SystemLevels::swap(swap_growth));
}

std::string swap_text(std::optional<std::int64_t> swap_growth) {
  if (!swap_growth) return "swap: measuring";
  // Compared in unsigned magnitude, so that the most negative growth cannot overflow.
  const auto magnitude = *swap_growth < 0 ? 0ULL - static_cast<std::uint64_t>(*swap_growth)
                                          : static_cast<std::uint64_t>(*swap_growth);
  // Growth and shrinkage below 64 MiB both count as flat. The smallest change that is printed is
  // 0.0625 GB, shown as +0.1 or -0.1, so the figure never reads 0.0.
  if (magnitude < static_cast<std::uint64_t>(kSwapFlatBytes)) return "swap flat";
  return fmt::format("swap {:+.1f} GB/5 min", static_cast<double>(*swap_growth) / 1073741824.0);
}

std::string help(std::string_view title, bool process_energy) {
  if (title == "CPU") {
    return "Busy cores, from the kernel, over the same interval as the process rows: apps + other + "
           "no row = busy cores. 'No row' is CPU no process row explains. Click to sort the process "
           "list by CPU.";
  }
  if (title == "Energy") {
    if (!process_energy) {
      return "Per-process energy is not measured on Linux. Click to sort the process list by energy.";
    }
    return "Sum of the energy counters of the processes the daemon watches, in watts. Not the "
           "machine's power draw. Click to sort the process list by energy.";
  }
  // Titles are matched exactly above; the others share this sentence, so "Disk" gives "Sort the
  // process list by disk".
  return "Sort the process list by " + overview_lower(std::string(title));
}

std::vector<Tile> tiles(const Inputs& in) {
  // Points into the caller's trend, which must stay unchanged until the tiles are built.
  const LiveTrend::Point* last =
      in.trend && !in.trend->points.empty() ? &in.trend->points.back() : nullptr;
  auto series = [&](auto field) {
    return in.trend ? in.trend->series(field) : std::vector<double>{};
  };
  // Taking the field as a member pointer lets Disk and Network share the handling of a missing
  // trend and a missing figure.
  auto last_rate = [&](std::optional<double> LiveTrend::Point::*field) -> std::string {
    if (!last || !(last->*field)) return kOverviewNoValue;
    return format::rate(*(last->*field));
  };
  std::vector<Tile> out;
  out.push_back({"Load", TileTexts::load_value(in.system), TileTexts::load_detail(in.system),
                 series([](const LiveTrend::Point& p) { return p.load; }), Level::Normal,
                 SortKey::Cpu, help("Load", in.process_energy)});
  out.push_back({"CPU", TileTexts::cpu_value(in.breakdown), TileTexts::cpu_detail(in.breakdown, std::nullopt, in.offline),
                 series([](const LiveTrend::Point& p) { return std::optional<double>(p.cpu_cores); }),
                 in.cpu_level, SortKey::Cpu, help("CPU", in.process_energy)});
  out.push_back({"Memory", memory_value(in.system), swap_text(in.swap_growth),
                 series([](const LiveTrend::Point& p) { return p.swap_bytes; }),
                 memory_level(in.system, in.swap_growth), SortKey::Memory,
                 help("Memory", in.process_energy)});
  out.push_back({"Disk", last_rate(&LiveTrend::Point::disk_bytes_per_sec), "read + write",
                 series([](const LiveTrend::Point& p) { return p.disk_bytes_per_sec; }),
                 Level::Normal, SortKey::Disk, help("Disk", in.process_energy)});
  out.push_back({"Network", last_rate(&LiveTrend::Point::net_bytes_per_sec), "in + out",
                 series([](const LiveTrend::Point& p) { return p.net_bytes_per_sec; }),
                 Level::Normal, SortKey::Net, help("Network", in.process_energy)});
  Tile energy{"Energy", kOverviewNoValue, "sum of process counters", {}, Level::Normal, SortKey::Energy,
              help("Energy", in.process_energy)};
  // Without per-process energy the tile keeps its dash and has no sparkline, even if the trend's
  // points carry watts.
  if (in.process_energy) {
    if (last && last->watts) energy.value = fmt::format("{:.1f} W", *last->watts);
    energy.series = series([](const LiveTrend::Point& p) { return p.watts; });
  }
  out.push_back(std::move(energy));
  for (auto& t : out) {
    if (t.detail.empty()) t.detail = " ";
  }
  return out;
}

std::string accessible_name(const Tile& tile) {
  // The single space that tiles() puts in for an empty detail is treated as none, so a screen
  // reader gets no dangling comma.
  const bool no_detail = tile.detail.empty() || tile.detail == " ";
  return tile.title + ": " + tile.value + (no_detail ? "" : ", " + tile.detail);
}

}  // namespace MetricStrip

namespace Sparkline {

// The 5 % floor keeps small noise from filling the whole height: values from 100 to 101 get a span
// of 5, so the line rises by a fifth of the box. The last floor keeps an all-zero series from
// dividing by zero.
double span(double lo, double hi) { return std::max({hi - lo, 0.05 * std::fabs(hi), 1e-9}); }

std::vector<std::pair<double, double>> points(const std::vector<double>& values, double width,
                                              double height) {
  // Two values are the least that make a line, and they also keep `last` at 1 or more for the
  // division below.
  if (values.size() < 2) return {};
  // Checked before the minimum and maximum are sought, because comparisons with NaN give no usable
  // order.
  if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
    return {};
  }
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  const double lo = *lo_it;
  const double s = span(lo, *hi_it);
  // Finite values can still have an infinite span: -1e308 and 1e308 differ by more than a double
  // can hold.
  if (!std::isfinite(s)) return {};
  std::vector<std::pair<double, double>> out;
  out.reserve(values.size());
  const double last = static_cast<double>(values.size() - 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values 0, 5, 10 in a box of 100 by 20 give (0, 20), (50, 10) and (100, 0). The spacing is by
    // index, not by time, so gaps between readings do not show.
    out.emplace_back(width * static_cast<double>(i) / last, height * (1 - (values[i] - lo) / s));
  }
  return out;
}

}  // namespace Sparkline

}  // namespace ondara::model
