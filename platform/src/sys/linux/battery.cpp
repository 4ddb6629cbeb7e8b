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
std::optional<std::int64_t> micro_of(const std::optional<std::string>& w) {
  if (!w) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(w->data(), w->data() + w->size(), v);
  if (ec != std::errc() || ptr != w->data() + w->size()) return std::nullopt;
  return v;
}

// A battery's properties, each the text its attribute file holds. The supply's `uevent` file
// lists them all ("POWER_SUPPLY_VOLTAGE_NOW=12000000"), each written by the attribute's own show
// function and left out when the driver has no value for it, so one read stands for a file per
// property. Where it cannot be read whole (the kernel refuses the listing when any property fails
// otherwise than for want of a value), each property is read from its own file.
class Properties {
 public:
  Properties(std::string base, bool sidecars) : base_(std::move(base)), sidecars_(sidecars) {
    auto text = fileio::read_file(base_ + "/uevent", sidecars_, 1 << 16);
    if (!text) return;
    listing_ = std::move(*text);
    listed_ = true;
  }

  // The property's text without its trailing newline or spaces; absent when missing or unreadable.
  std::optional<std::string> word(std::string_view attribute) const {
    if (!listed_) return read_word(base_ + "/" + std::string(attribute), sidecars_);
    std::string key = "POWER_SUPPLY_";
    for (const char c : attribute) key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    key += '=';
    std::string_view rest = listing_;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.starts_with(key)) continue;
      line.remove_prefix(key.size());
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      return std::string(line);
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> micro(std::string_view attribute) const { return micro_of(word(attribute)); }

 private:
  std::string base_;
  bool sidecars_;
  bool listed_ = false;
  std::string listing_;
};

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
  const std::string base = roots.sys + "/class/power_supply/" + name;
  const battery_detail::Properties props(base, roots.errno_sidecars);
  const auto status = props.word("status");
  if (!status) return Failure{"read " + base + "/status failed"};
  BatteryFacts f;
  f.voltage = static_cast<double>(props.micro("voltage_now").value_or(0)) / 1e6;
  double charge_volts = f.voltage;
  if (const auto e = props.micro("energy_now")) {
    // µWh to joules.
    f.energy = static_cast<double>(*e) * 3.6e-3;
    f.energy_full = static_cast<double>(props.micro("energy_full").value_or(0)) * 3.6e-3;
  } else if (const auto c = props.micro("charge_now")) {
    // µAh times volts to joules. Without a voltage the capacity formulas divide by 1 V; charge
    // times 1 V keeps them in mAh rather than turning an unknown voltage into no charge at all.
    charge_volts = f.voltage > 0.1 ? f.voltage : 1.0;
    f.energy = static_cast<double>(*c) * 3.6e-3 * charge_volts;
    f.energy_full = static_cast<double>(props.micro("charge_full").value_or(0)) * 3.6e-3 * charge_volts;
  } else {
    return Failure{"read " + base + " failed: neither energy_now nor charge_now"};
  }
  if (const auto p = props.micro("power_now")) {
    f.energy_rate = std::fabs(static_cast<double>(*p)) / 1e6;
  } else if (const auto i = props.micro("current_now")) {
    f.energy_rate = std::fabs(static_cast<double>(*i)) / 1e6 * (f.voltage > 0.1 ? f.voltage : charge_volts);
  }
  const auto level = props.word("capacity_level").value_or("");
  f.state = battery_detail::state_of(*status, level, props.micro("capacity"));
  if (const auto t = props.micro("temp")) f.temperature_celsius = static_cast<double>(*t) / 10.0;
  if (const auto n = props.micro("cycle_count"); n && *n >= 0 && *n <= UINT32_MAX) {
    f.cycle_count = static_cast<std::uint32_t>(*n);
  }
  return f;
}

}  // namespace ondac::sys
