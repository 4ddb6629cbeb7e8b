/*
 * Groups host-traffic rows into one destination for each remote address, places the map rectangle
 * in its area and turns a point there into a country code. The pointer path runs from
 * MapRect::fitted through contains to map_country_at, which asks the outlines for a code and then
 * the traffic for an entry. Byte sums saturate instead of wrapping, so a huge total still sorts
 * first. Nothing here keeps state between calls.
 */
#include "ondara/model/map/world_map.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "ondara/model/kit/format.hpp"

namespace ondara::model {

// The groups hold pointers into `rows`, which is not changed while they are in use. Rows with the
// same address need not be adjacent.
std::vector<Destination> Destination::merge(const std::vector<HostTraffic>& rows) {
  struct Group {
    Destination destination;
    std::vector<const HostTraffic*> rows;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& row : rows) {
    // groups.size() is the index the new group is about to get; for an address already seen,
    // try_emplace ignores it and returns the stored index.
    auto [at, added] = index.try_emplace(row.remote_ip, groups.size());
    if (added) {
      Group group;
      group.destination.ip = row.remote_ip;
      group.destination.place = row.place;
      groups.push_back(std::move(group));
    }
    groups[at->second].rows.push_back(&row);
  }
  auto saturating = [](std::uint64_t a, std::uint64_t b) {
    // Comparing with max - b tests for overflow without performing it.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  auto row_total = [&](const HostTraffic* row) { return saturating(row->bytes_in, row->bytes_out); };
  std::vector<Destination> out;
  out.reserve(groups.size());
  for (auto& group : groups) {
    for (const auto* row : group.rows) group.destination.total = saturating(group.destination.total, row_total(row));
    std::stable_sort(group.rows.begin(), group.rows.end(),
                     [&](const HostTraffic* a, const HostTraffic* b) { return row_total(a) > row_total(b); });
    for (const auto* row : group.rows) group.destination.apps.push_back(row->process);
    out.push_back(std::move(group.destination));
  }
  std::stable_sort(out.begin(), out.end(), [](const Destination& a, const Destination& b) { return a.total > b.total; });
  return out;
}

MapRect MapRect::fitted(double area_width, double area_height) {
  MapRect r;
  // The smaller bound wins: an area of 1000 by 200 gives 200 * 360 / 143, about 503.5 wide, so x
  // is about 248.3 and y is 0. A negative area gives a map of size 0.
  r.width = std::max(0.0, std::min(area_height * CountryShapes::kAspect, area_width));
  r.height = r.width / CountryShapes::kAspect;
  r.x = (area_width - r.width) / 2;
  r.y = (area_height - r.height) / 2;
  return r;
}

bool MapRect::contains(double px, double py) const {
  return px >= x && px < x + width && py >= y && py < y + height;
}

std::optional<std::string> map_country_at(double px, double py, const MapRect& rect, const CountryShapes& shapes,
                                          const CountryTraffic& countries) {
  if (rect.width <= 0 || rect.height <= 0 || !rect.contains(px, py)) return std::nullopt;
  auto code = shapes.country_at({(px - rect.x) / rect.width, (py - rect.y) / rect.height});
  if (!code || !countries.countries.contains(*code)) return std::nullopt;
  return code;
}

std::optional<std::string> map_more_text(std::size_t count) {
  // This return also keeps the unsigned subtraction below from wrapping.
  if (count <= kMapListRows) return std::nullopt;
  return "+ " + std::to_string(count - kMapListRows) + " more";
}

std::string map_traffic_line(std::uint64_t bytes_in, std::uint64_t bytes_out) {
  return "↓ " + format::bytes(bytes_in) + " · ↑ " + format::bytes(bytes_out);
}

std::string map_credit_line() {
  return "Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. "
         "Outlines: Natural Earth, public domain. Bundled; location lookups stay on this computer.";
}

}  // namespace ondara::model
