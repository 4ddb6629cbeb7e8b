#pragma once
// The country outlines of the world map, compiled into the app as one text table and parsed once
// into rings already projected into unit map coordinates: x from 0 at 180° west to 1 at 180°
// east, y from 0 at 85° north to 1 at 58° south (equirectangular, so the map is 360:143).
//
// The table: one line per country, "CODE;lon lat lon lat ...|lon lat ...", numbers in integer
// tenths of a degree, each ring closed (its first point repeated last). What cannot be read is
// skipped: parsing never fails.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondara::model {

class CountryShapes {
 public:
  struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
  };
  using Ring = std::vector<Point>;

  // The map's aspect ratio, 360:143.
  static constexpr double kAspect = 360.0 / 143.0;

  CountryShapes() = default;
  explicit CountryShapes(std::string_view table);

  // The outlines compiled into the app, parsed on first use.
  static const CountryShapes& world();
  // The compiled-in table's text.
  static std::string_view table();

  // A table point, in tenths of a degree, in unit map coordinates.
  static Point project(double lon_tenths, double lat_tenths);

  // Each code's rings in table order; a code whose every ring was dropped has an empty list.
  const std::map<std::string, std::vector<Ring>>& rings() const { return rings_; }
  // The codes, larger areas first (equal areas by code), so that an enclave painted after its
  // neighbour stays visible.
  const std::vector<std::string>& paint_order() const { return paint_order_; }

  // The country one of whose rings holds the unit point (even-odd rule, each ring on its own),
  // looked up smallest area first, so an enclave wins over the country around it.
  std::optional<std::string> country_at(Point unit) const;

  std::size_t ring_count() const;
  std::size_t point_count() const;

 private:
  struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
  };
  std::map<std::string, std::vector<Ring>> rings_;
  std::map<std::string, std::vector<Box>> boxes_;
  std::vector<std::string> paint_order_;
};

}  // namespace ondara::model
