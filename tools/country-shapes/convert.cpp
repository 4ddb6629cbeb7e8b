#include "convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace country_shapes {
namespace {

using json = nlohmann::json;

struct Point {
  double lon = 0;
  double lat = 0;
};
using Ring = std::vector<Point>;

struct Tenths {
  std::int64_t lon = 0;
  std::int64_t lat = 0;
  bool operator==(const Tenths&) const = default;
};
using TenthsRing = std::vector<Tenths>;

// Antarctica: no outline on a map that ends at 58° south.
constexpr std::string_view kAntarctica = "010";

// Features the iso-codes numbering has no number for, by the name world-atlas gives them; their
// outlines join the country named here (Kosovo keeps its own user-assigned code).
std::optional<std::string> code_by_name(std::string_view name) {
  if (name == "Kosovo") return "XK";
  if (name == "N. Cyprus") return "CY";
  if (name == "Somaliland") return "SO";
  return std::nullopt;
}

std::string describe(const json& geometry) {
  std::string out;
  if (auto p = geometry.find("properties"); p != geometry.end() && p->is_object()) {
    if (auto n = p->find("name"); n != p->end() && n->is_string()) out = "\"" + n->get<std::string>() + "\"";
  }
  if (auto id = geometry.find("id"); id != geometry.end()) {
    if (!out.empty()) out += " ";
    out += "(id " + (id->is_string() ? id->get<std::string>() : id->dump()) + ")";
  }
  return out.empty() ? std::string("without id or name") : out;
}

[[noreturn]] void fail(const json& geometry, const std::string& what) {
  throw ConvertError("geometry " + describe(geometry) + ": " + what);
}

// The arcs with their deltas summed and the transform applied.
std::vector<Ring> decode_arcs(const json& topology) {
  const json& arcs = topology.at("arcs");
  double sx = 1, sy = 1, tx = 0, ty = 0;
  bool quantized = false;
  if (auto t = topology.find("transform"); t != topology.end()) {
    sx = t->at("scale").at(0).get<double>();
    sy = t->at("scale").at(1).get<double>();
    tx = t->at("translate").at(0).get<double>();
    ty = t->at("translate").at(1).get<double>();
    quantized = true;
  }
  std::vector<Ring> out;
  out.reserve(arcs.size());
  for (const auto& arc : arcs) {
    Ring ring;
    double x = 0, y = 0;
    for (const auto& position : arc) {
      const double px = position.at(0).get<double>();
      const double py = position.at(1).get<double>();
      if (quantized) {
        x += px;
        y += py;
        ring.push_back({x * sx + tx, y * sy + ty});
      } else {
        ring.push_back({px, py});
      }
    }
    out.push_back(std::move(ring));
  }
  return out;
}

// One ring joined from its arcs: ~i is arc i reversed, and every arc after the first drops its
// first point, which repeats the last point of the arc before.
Ring join(const json& geometry, const json& indices, const std::vector<Ring>& arcs) {
  Ring ring;
  bool first = true;
  for (const auto& value : indices) {
    if (!value.is_number_integer()) fail(geometry, "an arc index is not an integer");
    const auto index = value.get<std::int64_t>();
    const bool reversed = index < 0;
    const std::int64_t at = reversed ? ~index : index;
    if (at < 0 || static_cast<std::uint64_t>(at) >= arcs.size()) {
      fail(geometry, "arc index " + std::to_string(index) + " is out of range");
    }
    Ring arc = arcs[static_cast<std::size_t>(at)];
    if (reversed) std::reverse(arc.begin(), arc.end());
    auto from = arc.begin();
    if (!first && from != arc.end()) ++from;
    ring.insert(ring.end(), from, arc.end());
    first = false;
  }
  return ring;
}

// Keeps the part of a closed polygon on one side of the meridian `x` (Sutherland–Hodgman).
Ring clip(const Ring& ring, double x, bool keep_east) {
  Ring out;
  if (ring.empty()) return out;
  auto inside = [&](const Point& p) { return keep_east ? p.lon >= x : p.lon <= x; };
  auto cross = [&](const Point& a, const Point& b) {
    const double t = (x - a.lon) / (b.lon - a.lon);
    return Point{x, a.lat + t * (b.lat - a.lat)};
  };
  Point prev = ring.back();
  for (const Point& cur : ring) {
    if (inside(cur)) {
      if (!inside(prev)) out.push_back(cross(prev, cur));
      out.push_back(cur);
    } else if (inside(prev)) {
      out.push_back(cross(prev, cur));
    }
    prev = cur;
  }
  return out;
}

// A ring that steps over 180° of longitude crosses the antimeridian: its longitudes are made
// continuous, and it is cut into one ring per side, each closed along the meridian.
std::vector<Ring> split_at_antimeridian(const json& geometry, Ring ring) {
  bool crosses = false;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    if (std::abs(ring[i].lon - ring[i - 1].lon) > 180) crosses = true;
  }
  if (!crosses) return {std::move(ring)};
  for (std::size_t i = 1; i < ring.size(); ++i) {
    while (ring[i].lon - ring[i - 1].lon > 180) ring[i].lon -= 360;
    while (ring[i].lon - ring[i - 1].lon < -180) ring[i].lon += 360;
  }
  if (std::abs(ring.back().lon - ring.front().lon) > 180) fail(geometry, "a ring circles a pole");
  double west = ring.front().lon, east = ring.front().lon;
  for (const auto& p : ring) {
    west = std::min(west, p.lon);
    east = std::max(east, p.lon);
  }
  std::vector<Ring> out;
  for (int k = -1; k <= 1; ++k) {
    const double lo = -180.0 + 360.0 * k, hi = 180.0 + 360.0 * k;
    if (!(east > lo && west < hi)) continue;
    Ring part = clip(clip(ring, lo, true), hi, false);
    for (auto& p : part) p.lon -= 360.0 * k;
    if (!part.empty()) out.push_back(std::move(part));
  }
  return out;
}

std::int64_t twice_area(const TenthsRing& ring) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    sum += ring[i].lon * ring[i + 1].lat - ring[i + 1].lon * ring[i].lat;
  }
  return sum;
}

// Tenths of a degree, rounded half away from zero; repeated points dropped; closed; at least four
// points; all wound clockwise in longitude and latitude.
std::optional<TenthsRing> to_tenths(const json& geometry, const Ring& ring) {
  TenthsRing out;
  for (const auto& p : ring) {
    const Tenths t{static_cast<std::int64_t>(std::llround(p.lon * 10)),
                   static_cast<std::int64_t>(std::llround(p.lat * 10))};
    if (t.lon < -1800 || t.lon > 1800 || t.lat < -580 || t.lat > 850) {
      fail(geometry, "the point (" + std::to_string(p.lon) + ", " + std::to_string(p.lat) +
                         ") lies outside longitude ±180 and latitude 85 to -58");
    }
    if (out.empty() || !(out.back() == t)) out.push_back(t);
  }
  if (out.size() > 1 && out.front() == out.back()) out.pop_back();
  if (out.empty()) return std::nullopt;
  out.push_back(out.front());
  if (out.size() < 4) return std::nullopt;
  if (twice_area(out) > 0) std::reverse(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> alpha2_by_number(std::string_view iso3166) {
  json iso;
  try {
    iso = json::parse(iso3166);
  } catch (const json::exception& e) {
    throw ConvertError(std::string("the iso-codes file is not JSON: ") + e.what());
  }
  std::map<std::string, std::string> out;
  const auto list = iso.find("3166-1");
  if (list == iso.end() || !list->is_array()) throw ConvertError("the iso-codes file has no \"3166-1\" list");
  for (const auto& entry : *list) {
    const auto number = entry.find("numeric");
    const auto alpha = entry.find("alpha_2");
    if (number != entry.end() && alpha != entry.end() && number->is_string() && alpha->is_string()) {
      out.emplace(number->get<std::string>(), alpha->get<std::string>());
    }
  }
  return out;
}

}  // namespace

std::string convert(std::string_view topology_text, std::string_view iso3166) {
  const auto alpha2 = alpha2_by_number(iso3166);
  json topology;
  try {
    topology = json::parse(topology_text);
  } catch (const json::exception& e) {
    throw ConvertError(std::string("the outlines are not JSON: ") + e.what());
  }
  std::map<std::string, std::vector<TenthsRing>> countries;
  try {
    const auto arcs = decode_arcs(topology);
    const json& geometries = topology.at("objects").at("countries").at("geometries");
    for (const auto& geometry : geometries) {
      std::string code;
      if (auto id = geometry.find("id"); id != geometry.end() && !id->is_null()) {
        const std::string number = id->is_string() ? id->get<std::string>() : id->dump();
        if (number == kAntarctica) continue;
        const auto found = alpha2.find(number);
        if (found == alpha2.end()) fail(geometry, "its id is no ISO 3166-1 number");
        code = found->second;
      } else {
        std::string name;
        if (auto p = geometry.find("properties"); p != geometry.end() && p->contains("name") &&
                                                  (*p)["name"].is_string()) {
          name = (*p)["name"].get<std::string>();
        }
        const auto by_name = code_by_name(name);
        if (!by_name) fail(geometry, "it has no id and no known name");
        code = *by_name;
      }
      const std::string type = geometry.value("type", std::string());
      std::vector<json> polygons;
      if (type == "Polygon") {
        polygons.push_back(geometry.at("arcs"));
      } else if (type == "MultiPolygon") {
        for (const auto& polygon : geometry.at("arcs")) polygons.push_back(polygon);
      } else {
        fail(geometry, "its type \"" + type + "\" is not a polygon");
      }
      auto& rings = countries[code];
      for (const auto& polygon : polygons) {
        if (!polygon.is_array() || polygon.empty()) continue;
        // The first ring is the outline; the others are holes, which the table has none of.
        for (auto& part : split_at_antimeridian(geometry, join(geometry, polygon.at(0), arcs))) {
          if (auto ring = to_tenths(geometry, part)) rings.push_back(std::move(*ring));
        }
      }
    }
  } catch (const json::exception& e) {
    throw ConvertError(std::string("the outlines are not TopoJSON as expected: ") + e.what());
  }
  std::string out;
  for (const auto& [code, rings] : countries) {
    if (rings.empty()) continue;
    if (!out.empty()) out += '\n';
    out += code;
    out += ';';
    for (std::size_t r = 0; r < rings.size(); ++r) {
      if (r > 0) out += '|';
      for (std::size_t i = 0; i < rings[r].size(); ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(rings[r][i].lon);
        out += ' ';
        out += std::to_string(rings[r][i].lat);
      }
    }
  }
  return out;
}

std::string as_source(std::string_view table) {
  std::string out =
      "// Generated by tools/country-shapes from world-atlas 2.0.2 (Natural Earth, public domain).\n"
      "// Do not edit: the build writes it again.\n"
      "#include <string_view>\n\n"
      "namespace ondara::model {\n"
      "extern const std::string_view kCountryOutlines;\n"
      "const std::string_view kCountryOutlines =\n";
  std::size_t from = 0;
  if (table.empty()) out += "    \"\"";
  while (from < table.size()) {
    std::size_t to = table.find('\n', from);
    const bool last = to == std::string_view::npos;
    if (last) to = table.size();
    out += "    \"";
    out += table.substr(from, to - from);
    out += last ? "\"" : "\\n\"\n";
    from = last ? to : to + 1;
  }
  out += ";\n}  // namespace ondara::model\n";
  return out;
}

}  // namespace country_shapes
