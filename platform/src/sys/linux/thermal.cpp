// Thermal zones' trip points and the processors' throttle counters.

#include "sys/thermal.hpp"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/linux/fileio.hpp"
#include "sys/sensors.hpp"

namespace ondac::sys {
namespace thermal_detail {

using fileio::KeptFile;

std::optional<std::int64_t> integer_of(std::string_view text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return v;
}

std::string_view word_of(std::string_view w) {
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.remove_suffix(1);
  return w;
}

ThermalPressure pressure_of_trip(std::string_view type) {
  if (type == "critical" || type == "hot") return ThermalPressure::Critical;
  if (type == "passive") return ThermalPressure::Serious;
  if (type == "active") return ThermalPressure::Fair;
  return ThermalPressure::Nominal;
}

// A trip point's type is the driver's for as long as its zone lives: it is read when the zone is
// listed, and only the temperature, which drivers may move, is kept open and read every pass.
struct Trip {
  ThermalPressure type = ThermalPressure::Nominal;
  KeptFile temp;
};

struct Zone {
  std::string path;
  KeptFile temp;
  std::vector<Trip> trips;  // trip_point_0 on, as far as the listing found them
};

// The worst trip crossed by one zone; absent when the zone has no readable temperature or no trips.
// A listing (`probe`) looks for the trips past the known ones until one is missing, and clears
// `complete` when it could not tell where they end; the trips it found are kept with their types.
std::optional<ThermalPressure> zone_pressure(Zone& zone, bool sidecars, bool probe, bool& complete) {
  auto temp_text = zone.temp.read(4096);
  const auto temp = temp_text ? integer_of(*temp_text) : std::nullopt;
  if (!temp) {
    complete = complete && !probe;
    return std::nullopt;
  }
  std::optional<ThermalPressure> worst;
  for (std::size_t i = 0;; ++i) {
    if (i == zone.trips.size()) {
      if (!probe) break;
      const std::string trip = zone.path + "/trip_point_" + std::to_string(i);
      auto type_text = fileio::read_file(trip + "_type", sidecars, 4096);
      if (!type_text) {
        if (type_text.error() != ENOENT) complete = false;
        break;
      }
      zone.trips.push_back({pressure_of_trip(word_of(*type_text)), KeptFile(trip + "_temp", sidecars)});
    }
    Trip& trip = zone.trips[i];
    const auto type = trip.type;
    auto limit_text = trip.temp.read(4096);
    const auto limit = limit_text ? integer_of(*limit_text) : std::nullopt;
    // Drivers mark unused trips with a temperature at or below 0.
    if (!limit || *limit <= 0) continue;
    if (!worst) worst = ThermalPressure::Nominal;
    if (*temp >= *limit && type > *worst) worst = type;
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

struct ThermalReader::Kept {
  explicit Kept(const Roots& roots) : seqnum(roots) {}
  DeviceEventCount seqnum;
  std::optional<std::string> listed_at;  // the event count of the last complete listing
  std::vector<thermal_detail::Zone> zones;
  std::vector<fileio::KeptFile> counters;  // the counter files present at the first reading
  std::uint64_t listings = 0;
};

ThermalReader::ThermalReader(Roots roots) : roots_(std::move(roots)), kept_(std::make_unique<Kept>(roots_)) {}
ThermalReader::~ThermalReader() = default;
ThermalReader::ThermalReader(ThermalReader&&) noexcept = default;
ThermalReader& ThermalReader::operator=(ThermalReader&&) noexcept = default;

std::uint64_t ThermalReader::zone_listings() const { return kept_->listings; }

ThermalReading read_thermal(const Roots& roots) { return ThermalReader(roots).read(); }

ThermalReading ThermalReader::read() {
  ThermalReading r;
  const auto take = [&](std::optional<ThermalPressure> p) {
    if (p && (r.trips == ThermalPressure::Unknown || *p > r.trips)) r.trips = *p;
  };
  Kept& kept = *kept_;
  // The count is read before the listing: an event after it moves the count the next reading sees.
  std::optional<std::string> seqnum = kept.seqnum.read();
  bool complete = true;
  if (seqnum && kept.listed_at && *seqnum == *kept.listed_at) {
    for (auto& zone : kept.zones) take(thermal_detail::zone_pressure(zone, roots_.errno_sidecars, false, complete));
  } else {
    ++kept.listings;
    kept.zones.clear();
    thermal_detail::each_entry(roots_.sys + "/class/thermal", "thermal_zone", [&](const std::string& path) {
      auto& zone = kept.zones.emplace_back(
          thermal_detail::Zone{path, fileio::KeptFile(path + "/temp", roots_.errno_sidecars), {}});
      take(thermal_detail::zone_pressure(zone, roots_.errno_sidecars, true, complete));
    });
    kept.listed_at.reset();
    if (complete) kept.listed_at = std::move(seqnum);
  }
  const auto add = [&](fileio::KeptFile& file) {
    auto text = file.read(4096);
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
    for (auto& file : kept.counters) add(file);
    return r;
  }
  counters_found_ = true;
  thermal_detail::each_entry(roots_.sys + "/devices/system/cpu", "cpu", [&](const std::string& cpu) {
    for (const char* name : {"/thermal_throttle/core_throttle_count", "/thermal_throttle/package_throttle_count"}) {
      fileio::KeptFile file(cpu + name, roots_.errno_sidecars);
      if (add(file)) kept.counters.push_back(std::move(file));
    }
  });
  return r;
}

}  // namespace ondac::sys
