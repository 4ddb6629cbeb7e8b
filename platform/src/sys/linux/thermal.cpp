// Thermal zones' trip points and the processors' throttle counters.

#include "sys/thermal.hpp"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "sys/linux/fileio.hpp"

namespace ondac::sys {
namespace thermal_detail {

std::optional<std::int64_t> read_integer(const std::string& path, bool sidecars) {
  auto text = fileio::read_file(path, sidecars, 4096);
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, v);
  if (ec != std::errc() || ptr == text->data()) return std::nullopt;
  return v;
}

std::optional<std::string> read_word(const std::string& path, bool sidecars) {
  auto text = fileio::read_file(path, sidecars, 4096);
  if (!text) return std::nullopt;
  std::string w = std::move(*text);
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
  return w;
}

ThermalPressure pressure_of_trip(const std::string& type) {
  if (type == "critical" || type == "hot") return ThermalPressure::Critical;
  if (type == "passive") return ThermalPressure::Serious;
  if (type == "active") return ThermalPressure::Fair;
  return ThermalPressure::Nominal;
}

// The worst trip crossed by one zone; absent when the zone has no readable temperature or no trips.
std::optional<ThermalPressure> zone_pressure(const std::string& zone, bool sidecars) {
  const auto temp = read_integer(zone + "/temp", sidecars);
  if (!temp) return std::nullopt;
  std::optional<ThermalPressure> worst;
  for (int i = 0;; ++i) {
    const std::string trip = zone + "/trip_point_" + std::to_string(i);
    const auto type = read_word(trip + "_type", sidecars);
    if (!type) break;
    const auto limit = read_integer(trip + "_temp", sidecars);
    // Drivers mark unused trips with a temperature at or below 0.
    if (!limit || *limit <= 0) continue;
    if (!worst) worst = ThermalPressure::Nominal;
    if (*temp >= *limit && pressure_of_trip(*type) > *worst) worst = pressure_of_trip(*type);
  }
  return worst;
}

template <class F>
void each_entry(const std::string& folder, const char* prefix, F&& f) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0) f(folder + "/" + e->d_name);
  }
  ::closedir(dir);
}

}  // namespace thermal_detail

ThermalReading read_thermal(const Roots& roots) { return ThermalReader(roots).read(); }

ThermalReading ThermalReader::read() {
  ThermalReading r;
  thermal_detail::each_entry(roots_.sys + "/class/thermal", "thermal_zone", [&](const std::string& zone) {
    const auto p = thermal_detail::zone_pressure(zone, roots_.errno_sidecars);
    if (!p) return;
    if (r.trips == ThermalPressure::Unknown || *p > r.trips) r.trips = *p;
  });
  const auto add = [&](const std::string& path) {
    auto text = fileio::read_file(path, roots_.errno_sidecars, 4096);
    if (!text) return text.error() != ENOENT;  // kept when present, even if unreadable this time
    std::int64_t n = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, n);
    if (ec == std::errc() && ptr != text->data() && n >= 0) {
      r.throttle_count = r.throttle_count.value_or(0) + static_cast<std::uint64_t>(n);
    }
    return true;
  };
  if (counters_found_) {
    for (const auto& path : counters_) add(path);
    return r;
  }
  counters_found_ = true;
  thermal_detail::each_entry(roots_.sys + "/devices/system/cpu", "cpu", [&](const std::string& cpu) {
    for (const char* name : {"/thermal_throttle/core_throttle_count", "/thermal_throttle/package_throttle_count"}) {
      if (add(cpu + name)) counters_.push_back(cpu + name);
    }
  });
  return r;
}

}  // namespace ondac::sys
