#pragma once
// Traffic summed per remote host with the apps behind it, per organisation of a work session, per
// country for the world map, and the shade of a country on that map. Byte sums saturate at the
// largest 64-bit value instead of wrapping.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"

namespace ondara::model {

struct TrafficBytes {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::int64_t rows = 0;  // traffic rows added in
  bool operator==(const TrafficBytes&) const = default;

  std::uint64_t total() const;
  void add(const HostTraffic& row);
};

// Traffic by upper-case country code; rows of the local network and rows without a country apart.
struct CountryTraffic {
  std::map<std::string, TrafficBytes> countries;
  TrafficBytes local;
  TrafficBytes unknown;
  bool operator==(const CountryTraffic&) const = default;

  CountryTraffic() = default;
  explicit CountryTraffic(const std::vector<HostTraffic>& rows);
  std::uint64_t total() const;
  // The largest total among the countries (local and unknown traffic do not count); 0 without any.
  std::uint64_t largest() const;
};

struct HostUsage {
  struct App {
    std::string process;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    bool operator==(const App&) const = default;

    std::uint64_t total() const;
  };
  std::string remote_ip;
  GeoPlace place;  // of the address's first row
  std::vector<App> apps;
  bool operator==(const HostUsage&) const = default;

  std::uint64_t bytes_in() const;
  std::uint64_t bytes_out() const;
  std::uint64_t total() const;

  // One host per remote address, its apps and the hosts largest first; equal totals by process
  // name or address, in code-point order.
  static std::vector<HostUsage> group(const std::vector<HostTraffic>& rows);
};

namespace TrafficShade {
inline constexpr double kFloor = 0.2;
// From 0 (no traffic) through `kFloor` (the least traffic) to 1 (the largest), growing with the
// logarithm of the bytes.
double level(std::uint64_t bytes, std::uint64_t largest);
}  // namespace TrafficShade

}  // namespace ondara::model
