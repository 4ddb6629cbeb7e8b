/*
 * Turns one set of live inputs into the readings the menu bar draws, and keeps the bounded series
 * behind them. The sampling step discards inputs that are not current, derives each item's text,
 * sentence, fill and level, and adds this round's value to the item's series before copying that
 * series into the reading. Adopting an outside history overwrites the same two members, the
 * per-item series and the network pairs, and patches a snapshot already made. The exported payload
 * uses the keys that adoption looks up, so one history object can be filled from another.
 */
#include "ondara/model/tray/menu_bar_snapshot.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"

namespace ondara::model {
namespace {

constexpr const char* kNoValue = "\u2014";
constexpr double kMiB = 1'048'576.0;

// A whole number in decimal, halves away from zero; "—" for what is not a finite number, which is
// never turned into an integer.
std::string whole(double value) {
  if (!std::isfinite(value)) return kNoValue;
  const double r = std::round(value);
  // Rounding -0.4 gives negative zero, which would print as "-0"; swapping in plain 0.0 prints
  // "0".
  return fmt::format("{:.0f}", r == 0 ? 0.0 : r);
}

// Cuts toward zero instead of rounding, so a battery at 9.9% reads "9", in line with its below-10
// level, and not "10".
std::string truncated(double value) {
  if (!std::isfinite(value)) return kNoValue;
  const double t = std::trunc(value);
  return fmt::format("{:.0f}", t == 0 ? 0.0 : t);
}

std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

void append(std::vector<double>& series, double value) {
  if (!std::isfinite(value)) return;
  series.push_back(value);
  if (series.size() > kMenuBarHistory) {
    series.erase(series.begin(), series.end() - static_cast<std::ptrdiff_t>(kMenuBarHistory));
  }
}

// Trims a series of either element type to its newest kMenuBarHistory entries; it serves the
// network pairs and whole adopted series, where many entries may go at once.
template <class T>
void keep_last(std::vector<T>& series) {
  if (series.size() > kMenuBarHistory) {
    series.erase(series.begin(), series.end() - static_cast<std::ptrdiff_t>(kMenuBarHistory));
  }
}

// "37%"; "—" alone when there is no number to write.
std::string percent_text(double pct) { return std::isfinite(pct) ? whole(pct) + "%" : kNoValue; }

// The fraction is not clamped: 120 gives 1.2. A non-finite percentage gives the dash and no
// fraction. The history stays empty here because put() fills it in.
MenuBarReading percentage(std::string_view label, double pct, Level level) {
  return {percent_text(pct), fmt::format("{} {}", label, percent_text(pct)), finite(pct / 100), level,
          {}};
}

// A core count of zero or less is taken as one, which avoids dividing by zero; 2 busy cores of 8
// give 0.25.
double share(double busy, std::int64_t cores) {
  return busy / static_cast<double>(std::max<std::int64_t>(cores, 1));
}

}  // namespace

MenuBarReading MenuBarSnapshot::reading(MenuBarItem item) const {
  if (const auto it = readings.find(item); it != readings.end()) return it->second;
  return {kNoValue, std::string(menu_bar::title(item)) + " " + kNoValue, std::nullopt,
          Level::Normal, {}};
}

namespace menu_bar {

std::string compact(double bytes) {
  // NaN must be caught first: it fails the comparison below and would otherwise come out as "0B".
  // Negative sizes do become zero.
  if (std::isnan(bytes)) return kNoValue;
  double v = bytes > 0 ? bytes : 0;
  if (!std::isfinite(v)) return kNoValue;
  static constexpr std::array<const char*, 5> kUnits{"B", "K", "M", "G", "T"};
  std::size_t unit = 0;
  // The limit is 999.5 because anything from there up would round to four digits. 1000 bytes
  // therefore become 0.98 and print as "1.0K". Scaling stops at the last unit, so T values may
  // grow past three digits.
  while (v >= 999.5 && unit + 1 < kUnits.size()) {
    v /= 1024;
    ++unit;
  }
  // From 9.95 on, one decimal would round up to "10.0", so the whole-number form takes over. Plain
  // bytes have no decimals.
  if (v < 9.95 && unit > 0) return fmt::format("{:.1f}{}", v, kUnits[unit]);
  return fmt::format("{:.0f}{}", v, kUnits[unit]);
}

std::string compact_rate(double bytes_per_sec) {
  std::string text = compact(bytes_per_sec);
  return text + (text.ends_with('B') ? "/s" : "B/s");
}

std::string row_text(MenuBarItem item, const MenuBarSnapshot& snapshot) {
  // An absent or non-finite rate yields nothing, which sends the caller back to the item's strip
  // text.
  const auto full = [](const std::optional<double>& rate) -> std::optional<std::string> {
    if (!rate || !std::isfinite(*rate)) return std::nullopt;
    return format::rate(*rate);
  };
  std::optional<std::string> text;
  if (item == MenuBarItem::Io) text = full(snapshot.io_rate);
  if (item == MenuBarItem::Net) text = full(snapshot.net_in);
  return text ? *text : snapshot.reading(item).text;
}

Level disk_level(std::uint64_t free, std::uint64_t total) {
  // Compared in floating point, so multiplying a large byte count by 100 cannot overflow. With a
  // total of zero neither share test can hold, and the absolute limits alone decide.
  const auto below_share = [&](double percent) {
    return static_cast<double>(free) * 100 < static_cast<double>(total) * percent;
  };
  // Either limit is enough, and the stricter level is tested first. 40 GB free of 1 TB is 4%,
  // hence critical despite the amount; 15 GB free of 100 GB is 15%, yet a warning because it is
  // under 20 GB.
  if (free < 10'000'000'000ULL || below_share(5)) return Level::Critical;
  if (below_share(10) || free < 20'000'000'000ULL) return Level::Warning;
  return Level::Normal;
}

}  // namespace menu_bar

MenuBarSnapshot MenuBarHistory::sample(const MenuBarInputs& in) {
  using I = MenuBarItem;
  MenuBarSnapshot snap;
  // Taken even when the inputs are not current; an absent network health raises no warning.
  snap.net_warning = in.network && !in.network->is_ok();
  snap.current = in.current;
  snap.no_battery = in.current && in.no_battery && !in.battery;
  // Clearing these when the inputs are not current lets the later blocks test only for presence.
  // The load pointer below points into this local copy, so the copy must outlive it.
  const auto system = in.current ? in.system : std::nullopt;
  // Pointed to, not copied: GCC's -O2 takes the copied optional's fields for uninitialized.
  const BatteryState* battery = in.current && in.battery ? &*in.battery : nullptr;
  const auto breakdown = in.current ? in.breakdown : std::nullopt;
  const MachineLoad* load = system && system->cpu ? &*system->cpu : nullptr;

  if (load) {
    snap.busy_cores = load->busy_cores;
  } else if (breakdown) {
    snap.busy_cores = breakdown->busy_cores;
  }
  if (load && !load->core_loads.empty()) {
    snap.core_loads = load->core_loads;
  } else if (breakdown) {
    // Without per-core figures a single averaged value stands in, such as {0.25} for 2 busy cores
    // of 8.
    const double s = share(breakdown->busy_cores, breakdown->cores);
    snap.core_loads = {std::isfinite(s) ? std::clamp(s, 0.0, 1.0) : 0.0};
  }
  // Both directions are required, so that each stored pair is complete.
  const bool net_sampled = system && system->net_in_per_sec && system->net_out_per_sec;
  if (net_sampled) {
    snap.net_in = system->net_in_per_sec;
    snap.net_out = system->net_out_per_sec;
    network_.push_back({*system->net_in_per_sec, *system->net_out_per_sec});
    keep_last(network_);
  }

  // The value is appended before the series is copied, so the reading's history ends with the
  // current figure. A missing value adds nothing but still attaches an existing series, and the
  // lookup by find() creates no empty entry that payload() would then export.
  const auto put = [&](I item, MenuBarReading reading, std::optional<double> history_value) {
    if (history_value && std::isfinite(*history_value)) append(series_[item], *history_value);
    if (const auto it = series_.find(item); it != series_.end()) reading.history = it->second;
    snap.readings[item] = std::move(reading);
  };

  // The condition gauge, always.
  {
    MenuBarReading r;
    if (in.busy_pct) {
      r.text = percent_text(*in.busy_pct);
      r.alert = "CPU " + percent_text(*in.busy_pct) + (std::isfinite(*in.busy_pct) ? " busy" : "");
      r.fraction = std::isfinite(*in.busy_pct) ? std::clamp(*in.busy_pct / 100, 0.0, 1.0) : 0.0;
    } else {
      r.text = kNoValue;
      r.alert = std::string("CPU ") + kNoValue;
      r.fraction = 0.0;
    }
    r.level = in.current ? in.worst : Level::Normal;
    // The gauge shows the CPU's figure: never in a calmer colour than the CPU item gives that
    // figure beside it, while the settled conditions have yet to catch up with it.
    if (in.current && in.busy_pct && std::isfinite(*in.busy_pct)) {
      // Taking the maximum relies on Level's values rising with severity.
      r.level = std::max(r.level, level_of(*in.busy_pct, 80, 95));
    }
    // A busy figure that is not current may still be shown, but it is kept out of the series.
    put(I::Load, std::move(r),
        in.current && in.busy_pct ? in.busy_pct : std::optional<double>());
  }
  if (load || breakdown) {
    const double pct = load ? share(load->busy_cores, load->cores) * 100
                            : share(breakdown->busy_cores, breakdown->cores) * 100;
    put(I::Cpu, percentage("CPU", pct, level_of(pct, 80, 95)), pct);
  }
  if (system && system->total_ram != 0) {
    const double pct = (1 - static_cast<double>(system->available_ram) /
                                static_cast<double>(system->total_ram)) * 100;
    const auto pressure = system->memory_pressure_level;
    // The level follows the reported pressure, not the percentage: memory can be nearly full and
    // still normal.
    const Level level = pressure == 4   ? Level::Critical
                        : pressure == 2 ? Level::Warning
                                        : Level::Normal;
    put(I::Mem, percentage("Memory", pct, level), pct);
  }
  if (system && system->disk_free && system->disk_total) {
    const auto free = *system->disk_free;
    const auto total = *system->disk_total;
    MenuBarReading r;
    r.text = menu_bar::compact(static_cast<double>(free));
    r.alert = "Disk " + format::bytes(free) + " free";
    // The fill is the used share while the text gives the free space: 25 free of 100 fills 0.75.
    // The minimum of 1 avoids dividing by zero.
    r.fraction = 1 - static_cast<double>(free) / static_cast<double>(std::max<std::uint64_t>(total, 1));
    r.level = menu_bar::disk_level(free, total);
    put(I::Disk, std::move(r), std::nullopt);
  }
  // This rate does not come from the system state, so it needs its own check for being current.
  if (in.current && in.io_rate) {
    const double rate = *in.io_rate;
    MenuBarReading r;
    r.text = menu_bar::compact(rate) + "/s";
    r.alert = "Disk " + (std::isfinite(rate) ? format::rate(rate) : std::string(kNoValue));
    r.level = level_of(rate / kMiB, 100, 400);
    put(I::Io, std::move(r), rate);
    snap.io_rate = rate;
  }
  if (net_sampled) {
    const double in_rate = *snap.net_in;
    // Text and history follow the incoming rate, whereas the sentence and level follow the larger
    // direction. With 1 MiB/s in and 30 MiB/s out the strip reads "1.0MB/s", but the level is
    // judged on 30.
    const double larger = std::max(in_rate, *snap.net_out);
    MenuBarReading r;
    r.text = menu_bar::compact_rate(in_rate);
    r.alert = "Network " + (std::isfinite(larger) ? format::rate(larger) : std::string(kNoValue));
    r.level = level_of(larger / kMiB, 25, 100);
    put(I::Net, std::move(r), in_rate);
  }
  if (system && system->gpu_utilization) {
    const double pct = *system->gpu_utilization * 100;
    put(I::Gpu, percentage("GPU", pct, level_of(pct, 80, 95)), pct);
  }
  if (system && system->cpu_temp_celsius) {
    const double t = *system->cpu_temp_celsius;
    MenuBarReading r;
    r.text = whole(t) + "\u00b0";
    r.alert = "CPU " + whole(t) + " \u00b0C";
    r.level = level_of(t, 90, 100);  // the unrounded value
    put(I::Temp, std::move(r), t);
  }
  if (battery) {
    const double pct = battery->max_capacity == 0
                           ? 0.0
                           : static_cast<double>(battery->current_capacity) /
                                 static_cast<double>(battery->max_capacity) * 100;
    const bool external = battery->external_connected;
    MenuBarReading r;
    // "Full" needs external power as well as 99%; on battery, 99.5% reads "99%".
    r.text = external && pct >= 99 ? std::string("Full") : truncated(pct) + "%";
    r.alert = "Battery " + truncated(pct) + "%";  // capacities are whole numbers: always finite
    r.fraction = pct / 100;
    // External power suppresses the low levels, so 5% while plugged in is normal.
    r.level = external ? Level::Normal : pct < 10 ? Level::Critical
                                       : pct < 20 ? Level::Warning
                                                  : Level::Normal;
    put(I::Bat, std::move(r), std::nullopt);
    snap.battery_percent = pct;
    snap.battery_charging = battery->is_charging;
    snap.battery_external_connected = external;
  }
  snap.network_history = network_;
  return snap;
}

void MenuBarHistory::adopt(const std::map<std::string, std::vector<double>>& history,
                           MenuBarSnapshot& snapshot) {
  const auto cleaned = [&](const std::string& key) {
    std::vector<double> values;
    if (const auto it = history.find(key); it != history.end()) {
      for (double v : it->second) {
        if (std::isfinite(v)) values.push_back(v);
      }
    }
    return values;
  };
  for (auto item : menu_bar::kItems) {
    auto values = cleaned(std::string(menu_bar::raw(item)));
    // An item with nothing usable keeps its present series and reading.
    if (values.empty()) continue;
    keep_last(values);
    series_[item] = values;
    // An item without a reading starts from the placeholder, so it enters the snapshot with a dash
    // and its adopted history.
    auto reading = snapshot.reading(item);
    reading.history = std::move(values);
    snapshot.readings[item] = std::move(reading);
  }
  const auto down = cleaned("net.down");
  const auto up = cleaned("net.up");
  // Lengths are compared after non-finite values are dropped; one NaN in a single direction makes
  // them differ and leaves the network history as it was.
  if (!down.empty() && down.size() == up.size()) {
    std::vector<NetworkTrafficSample> samples;
    for (std::size_t i = 0; i < down.size(); ++i) samples.push_back({down[i], up[i]});
    keep_last(samples);
    network_ = samples;
    snapshot.network_history = network_;
  }
}

std::map<std::string, std::vector<double>> MenuBarHistory::payload() const {
  std::map<std::string, std::vector<double>> out;
  for (const auto& [item, values] : series_) out[std::string(menu_bar::raw(item))] = values;
  // Indexing creates both keys even when there are no samples, and the loop keeps them equally
  // long, as adopt() requires.
  auto& down = out["net.down"];
  auto& up = out["net.up"];
  for (const auto& s : network_) {
    down.push_back(s.down);
    up.push_back(s.up);
  }
  return out;
}

}  // namespace ondara::model
