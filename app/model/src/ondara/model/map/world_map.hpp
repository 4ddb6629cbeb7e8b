#pragma once
// What the world map of the Connections tab derives from the host-traffic rows, apart from its
// drawing: the destinations (one per remote address), where the map sits in the space it is
// given, which country with traffic lies under a point, and its fixed texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/map/country_shapes.hpp"
#include "ondara/model/usage/usage.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// The traffic of all rows to one remote address.
struct Destination {
  std::string ip;
  std::uint64_t total = 0;        // bytes in and out of every row (saturating)
  GeoPlace place;                 // of the first row
  std::vector<std::string> apps;  // the rows' processes, largest row first (stable)
  bool operator==(const Destination&) const = default;

  // Grouped by address, largest total first; equal totals keep the order of first appearance.
  static std::vector<Destination> merge(const std::vector<HostTraffic>& rows);
};

// The map's rectangle inside an area: as wide as fits at 360:143, centred both ways.
struct MapRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const MapRect&) const = default;

  static MapRect fitted(double area_width, double area_height);
  // The origin edges belong to the rectangle, the far edges do not.
  bool contains(double px, double py) const;
};

// The country under a point of the area when it has an entry among `countries`; the sea, a
// country without traffic and a point outside the map give nothing.
std::optional<std::string> map_country_at(double px, double py, const MapRect& rect, const CountryShapes& shapes,
                                          const CountryTraffic& countries);

// The side panel shows this many destinations and apps; the rest are counted in one line.
inline constexpr std::size_t kMapListRows = 12;
// "+ 1 more" for 13 entries; nothing up to kMapListRows.
std::optional<std::string> map_more_text(std::size_t count);
// "↓ 1.0 KB · ↑ 20 B", the tooltip's and the app rows' traffic line.
std::string map_traffic_line(std::uint64_t bytes_in, std::uint64_t bytes_out);
// Where country, network and outlines come from, and that lookups stay on the computer.
std::string map_credit_line();

}  // namespace ondara::model
