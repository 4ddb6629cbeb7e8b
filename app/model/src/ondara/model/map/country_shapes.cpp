/*
 * Parses a text table of country outlines and finds the country under a point of the map. The
 * constructor reads a line per country, projects its rings into unit coordinates, and derives a
 * bounding box per ring and a paint order from large to small. country_at walks that order
 * backwards, so the country painted last is found first. Rings and boxes are kept per code and
 * matched by index, so both must be filled together.
 */
#include "ondara/model/map/country_shapes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace ondara::model {

// Defined in the source the build converts from world-atlas.
extern const std::string_view kCountryOutlines;

namespace {

// The pieces of `text` between separators, leaving out empty ones.
template <typename F>
void each_piece(std::string_view text, char separator, F&& f) {
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find(separator, from);
    if (to == std::string_view::npos) to = text.size();
    if (to > from) f(text.substr(from, to - from));
    // Steps past the separator; after the last piece this exceeds the size and ends the loop.
    // "a||b" yields "a" and "b".
    from = to + 1;
  }
}

// A decimal number spelled in full; `from_chars` ignores the user's locale. Hexadecimal, "nan"
// and "inf" are not numbers here.
std::optional<double> outline_number(std::string_view token) {
  if (token.empty()) return std::nullopt;
  for (char c : token) {
    const bool plain = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E';
    if (!plain) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value,
                                            std::chars_format::general);
  // The whole token must be consumed: "12-3" passes the character test, but parsing stops after
  // "12", so it is refused.
  if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double ring_area(const CountryShapes::Ring& ring) {
  double sum = 0;
  // Shoelace sum, with j trailing i and starting at the last point, which closes the ring without
  // a repeated first point. The sign depends on the winding, hence the absolute value.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    sum += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
  }
  return std::abs(sum) / 2;
}

}  // namespace

CountryShapes::Point CountryShapes::project(double lon_tenths, double lat_tenths) {
  // Maps longitude -180 to 180 and latitude 85 down to -58 onto 0 to 1, with y growing southwards.
  // 13° east, 52° north (130, 520) gives about 0.536, 0.231.
  return {(180 + lon_tenths / 10) / 360, (85 - lat_tenths / 10) / 143};
}

CountryShapes::CountryShapes(std::string_view table) {
  each_piece(table, '\n', [this](std::string_view line) {
    const auto semicolon = line.find(';');
    if (semicolon == std::string_view::npos || semicolon == 0 || semicolon + 1 == line.size()) return;
    const std::string code(line.substr(0, semicolon));
    std::vector<Ring> rings;
    each_piece(line.substr(semicolon + 1), '|', [&rings](std::string_view ring_text) {
      std::vector<double> numbers;
      each_piece(ring_text, ' ', [&numbers](std::string_view token) {
        if (auto n = outline_number(token)) numbers.push_back(*n);
      });
      // A ring needs three points. One unreadable token leaves an odd count, which drops the ring
      // rather than pairing longitudes with the wrong latitudes.
      if (numbers.size() < 6 || numbers.size() % 2 != 0) return;
      Ring ring;
      ring.reserve(numbers.size() / 2);
      for (std::size_t i = 0; i < numbers.size(); i += 2) ring.push_back(project(numbers[i], numbers[i + 1]));
      rings.push_back(std::move(ring));
    });
    // A later line with the same code replaces the earlier one.
    rings_[code] = std::move(rings);
  });

  std::vector<std::pair<double, std::string>> areas;
  for (const auto& [code, rings] : rings_) {
    double area = 0;
    // Creates the entry even for a country without rings, so the at() lookup in country_at finds
    // one for every code.
    auto& boxes = boxes_[code];
    for (const auto& ring : rings) {
      area += ring_area(ring);
      Box box{ring.front().x, ring.front().y, ring.front().x, ring.front().y};
      for (const auto& p : ring) {
        box.left = std::min(box.left, p.x);
        box.right = std::max(box.right, p.x);
        box.top = std::min(box.top, p.y);
        box.bottom = std::max(box.bottom, p.y);
      }
      boxes.push_back(box);
    }
    areas.emplace_back(area, code);
  }
  std::stable_sort(areas.begin(), areas.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  paint_order_.reserve(areas.size());
  for (auto& [area, code] : areas) paint_order_.push_back(std::move(code));
}

std::string_view CountryShapes::table() { return kCountryOutlines; }

const CountryShapes& CountryShapes::world() {
  static const CountryShapes shapes(kCountryOutlines);
  return shapes;
}

std::optional<std::string> CountryShapes::country_at(Point unit) const {
  const double px = unit.x, py = unit.y;
  // Smallest area first, so a country enclosed by a larger one wins over it.
  for (auto code = paint_order_.rbegin(); code != paint_order_.rend(); ++code) {
    const auto& rings = rings_.at(*code);
    const auto& boxes = boxes_.at(*code);
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const Box& box = boxes[r];
      if (px < box.left || px > box.right || py < box.top || py > box.bottom) continue;
      const Ring& ring = rings[r];
      bool inside = false;
      for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Point& a = ring[i];
        const Point& b = ring[j];
        // Counts the edges crossed to the right of the point; an odd number means inside. The
        // first test also rules out level edges, so the division is never by zero. For an edge
        // from (0.2, 0.4) to (0.6, 0.8) and py 0.5 the crossing is at 0.3, so px 0.25 flips the
        // flag.
        if ((py < a.y) != (py < b.y) && px < a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
      }
      if (inside) return *code;
    }
  }
  return std::nullopt;
}

std::size_t CountryShapes::ring_count() const {
  std::size_t n = 0;
  for (const auto& [code, rings] : rings_) n += rings.size();
  return n;
}

std::size_t CountryShapes::point_count() const {
  std::size_t n = 0;
  for (const auto& [code, rings] : rings_) {
    for (const auto& ring : rings) n += ring.size();
  }
  return n;
}

}  // namespace ondara::model
