// Batteries from the power-supply class.

#include "sys/battery.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sys/linux/fileio.hpp"

namespace ondac::sys {
namespace battery_detail {

std::optional<std::string> read_word(const std::string& path, bool sidecars) {
  auto text = fileio::read_file(path, sidecars, 4096);
  if (!text) return std::nullopt;
  std::string w = std::move(*text);
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
  return w;
}

// A value in the class's micro units (µV, µWh, µAh, µW, µA); absent when missing or unreadable.
std::optional<std::int64_t> read_micro(const std::string& path, bool sidecars) {
  const auto w = read_word(path, sidecars);
  if (!w) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(w->data(), w->data() + w->size(), v);
  if (ec != std::errc() || ptr != w->data() + w->size()) return std::nullopt;
  return v;
}

ChargeState state_of(std::string_view status, std::string_view capacity_level, std::optional<std::int64_t> capacity) {
  if (capacity_level == "Critical" && capacity == 0) return ChargeState::Empty;
  if (status == "Charging") return ChargeState::Charging;
  if (status == "Discharging") return ChargeState::Discharging;
  if (status == "Full") return ChargeState::Full;
  return ChargeState::Unknown;  // "Not charging" holds the charge on the adapter; "Unknown"
}

}  // namespace battery_detail

Result<std::vector<std::string>, std::string> list_batteries(const Roots& roots) {
  const std::string folder = roots.sys + "/class/power_supply";
  std::vector<std::string> entries;
  if (const int error = fileio::list_names(folder, entries); error != 0) {
    if (error == ENOENT) return std::vector<std::string>{};
    return Failure{"list " + folder + " failed: " + std::strerror(error)};
  }
  std::vector<std::string> names;
  for (auto& entry : entries) {
    if (entry.starts_with('.')) continue;
    const std::string base = folder + "/" + entry;
    if (battery_detail::read_word(base + "/type", roots.errno_sidecars) != "Battery") continue;
    // Mice, keyboards and headsets report their batteries with the scope Device.
    if (battery_detail::read_word(base + "/scope", roots.errno_sidecars) == "Device") continue;
    names.push_back(std::move(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<BatteryFacts, std::string> read_battery(const Roots& roots, const std::string& name) {
  using battery_detail::read_micro;
  const std::string base = roots.sys + "/class/power_supply/" + name;
  const bool s = roots.errno_sidecars;
  const auto status = battery_detail::read_word(base + "/status", s);
  if (!status) return Failure{"read " + base + "/status failed"};
  BatteryFacts f;
  f.voltage = static_cast<double>(read_micro(base + "/voltage_now", s).value_or(0)) / 1e6;
  double charge_volts = f.voltage;
  if (const auto e = read_micro(base + "/energy_now", s)) {
    // µWh to joules.
    f.energy = static_cast<double>(*e) * 3.6e-3;
    f.energy_full = static_cast<double>(read_micro(base + "/energy_full", s).value_or(0)) * 3.6e-3;
  } else if (const auto c = read_micro(base + "/charge_now", s)) {
    // µAh times volts to joules. Without a voltage the capacity formulas divide by 1 V; charge
    // times 1 V keeps them in mAh rather than turning an unknown voltage into no charge at all.
    charge_volts = f.voltage > 0.1 ? f.voltage : 1.0;
    f.energy = static_cast<double>(*c) * 3.6e-3 * charge_volts;
    f.energy_full = static_cast<double>(read_micro(base + "/charge_full", s).value_or(0)) * 3.6e-3 * charge_volts;
  } else {
    return Failure{"read " + base + " failed: neither energy_now nor charge_now"};
  }
  if (const auto p = read_micro(base + "/power_now", s)) {
    f.energy_rate = std::fabs(static_cast<double>(*p)) / 1e6;
  } else if (const auto i = read_micro(base + "/current_now", s)) {
    f.energy_rate = std::fabs(static_cast<double>(*i)) / 1e6 * (f.voltage > 0.1 ? f.voltage : charge_volts);
  }
  const auto level = battery_detail::read_word(base + "/capacity_level", s).value_or("");
  f.state = battery_detail::state_of(*status, level, read_micro(base + "/capacity", s));
  if (const auto t = read_micro(base + "/temp", s)) f.temperature_celsius = static_cast<double>(*t) / 10.0;
  if (const auto n = read_micro(base + "/cycle_count", s); n && *n >= 0 && *n <= UINT32_MAX) {
    f.cycle_count = static_cast<std::uint32_t>(*n);
  }
  return f;
}

}  // namespace ondac::sys
