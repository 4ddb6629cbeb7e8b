/*
 * Checks convert and as_source on small hand-made inputs whose results can be worked out on paper.
 * The first three tests paste geometry text into topology(), convert it with the short code table
 * kIso and compare the whole returned table, so point order, ring order and separators are all
 * pinned. A test that needs other coordinates replaces kArcs and with it the transform, so its
 * points are plain degrees instead of summed deltas. The refusal test expects a ConvertError and
 * looks for part of its message.
 */
#include "convert.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace country_shapes {
namespace {

using ::testing::HasSubstr;

// Kosovo has no entry here, so the XK in the expected table can only come from its name. Number
// 999 has none either, which is what makes Atlantis fail.
const std::string kIso = R"({"3166-1": [
  {"alpha_2": "FR", "numeric": "250", "name": "France"},
  {"alpha_2": "CY", "numeric": "196", "name": "Cyprus"},
  {"alpha_2": "FJ", "numeric": "242", "name": "Fiji"},
  {"alpha_2": "KP", "numeric": "408", "name": "North Korea"},
  {"alpha_2": "AQ", "numeric": "010", "name": "Antarctica"}]})";

// Arc 0 and arc 1 make a square from (10, 20) to (12, 22) once the deltas are summed and the
// transform applied; arc 2 is a hole inside it; arc 3 has no length.
const std::string kArcs = R"("arcs": [
    [[0, 0], [4, 0], [0, 4]],
    [[4, 4], [-4, 0], [0, -4]],
    [[1, 1], [1, 0], [0, 1], [-1, 0], [0, -1]],
    [[6, 6], [0, 0]]],
  "transform": {"scale": [0.5, 0.5], "translate": [10, 20]})";

// Both texts go in as they are: several geometries come as one comma-separated text, and `arcs`
// must be whole JSON members.
std::string topology(const std::string& geometries, const std::string& arcs = kArcs) {
  return R"({"type": "Topology", "objects": {"countries": {"type": "GeometryCollection", "geometries": [)" +
         geometries + "]}}, " + arcs + "}";
}

// The square, wound as every ring of the table.
constexpr const char* kSquare = "100 200 100 220 120 220 120 200 100 200";

// A negative arc index is the bitwise complement of an arc walked backwards: -2 is arc 1, -1 is
// arc 0. Arc 0 sums to (0,0), (4,0), (4,4), which the transform makes (10,20), (12,20), (12,22).
// France and Cyprus therefore go round the square in opposite directions, yet both must come out
// as kSquare.
TEST(CountryShapesConvert, JoinsDecodedArcsDropsHolesAndNamesByNumberOrName) {
  const std::string geometries =
      R"({"type": "Polygon", "id": "250", "arcs": [[0, 1], [2]], "properties": {"name": "France"}},
         {"type": "Polygon", "id": "196", "arcs": [[-2, -1]], "properties": {"name": "Cyprus"}},
         {"type": "MultiPolygon", "arcs": [[[0, 1]]], "properties": {"name": "N. Cyprus"}},
         {"type": "Polygon", "arcs": [[0, 1]], "properties": {"name": "Kosovo"}},
         {"type": "Polygon", "id": "010", "arcs": [[0, 1]], "properties": {"name": "Antarctica"}},
         {"type": "MultiPolygon", "id": "408", "arcs": [[[3, 3, 3]]], "properties": {"name": "N. Korea"}})";
  const std::string table = convert(topology(geometries), kIso);
  // Lines by code; Cyprus's own ring (arcs reversed) then the one appended by name; the hole,
  // Antarctica and the ring of one zero-length arc are gone (KP has no line left).
  EXPECT_EQ(table, std::string("CY;") + kSquare + "|" + kSquare + "\nFR;" + kSquare + "\nXK;" + kSquare);
  EXPECT_EQ(convert(topology(geometries), kIso), table);
}

TEST(CountryShapesConvert, CutsARingOverTheAntimeridianIntoOneRingPerSide) {
  // Fiji-like: from 179° east over the meridian to 179° west and back, untransformed.
  const std::string arcs = R"("arcs": [[[179, -16], [-179, -16], [-179, -18], [179, -18], [179, -16]]])";
  const std::string table =
      convert(topology(R"({"type": "Polygon", "id": "242", "arcs": [[0]]})", arcs), kIso);
  // The step from 179 to -179 counts as 2 degrees over the meridian, not 358 back. Each side gains
  // two points at 1800 or -1800 and is closed on its own first point.
  EXPECT_EQ(table, "FJ;1790 -160 1800 -160 1800 -180 1790 -180 1790 -160|"
                   "-1800 -160 -1790 -160 -1790 -180 -1800 -180 -1800 -160");
}

TEST(CountryShapesConvert, RoundsTenthsHalfAwayFromZeroAndDropsRepeatedPoints) {
  const std::string arcs =
      R"("arcs": [[[0.25, 0.25], [0.26, 0.25], [1, 0], [1, 1], [-0.25, 1], [-0.25, 0.75], [0.25, 0.25]]])";
  const std::string table =
      convert(topology(R"({"type": "Polygon", "id": "250", "arcs": [[0]]})", arcs), kIso);
  // 0.25 becomes 2.5 tenths and so 3, -0.25 becomes -3 and 0.75 becomes 8. 0.26 also gives 3, so
  // the second point repeats the first and is dropped.
  EXPECT_EQ(table, "FR;3 3 -3 8 -3 10 10 10 10 0 3 3");
}

TEST(CountryShapesConvert, RefusesInputItCannotConvertNamingTheGeometry) {
  struct Case {
    std::string input;
    std::string says;
  };
  // Index -10 stands for arc 9 reversed, and kArcs ends at arc 3, so both directions are tested
  // for range.
  const Case cases[] = {
      {"{ not json", "not JSON"},
      {topology(R"({"type": "Polygon", "id": "250", "arcs": [[0, 9]], "properties": {"name": "France"}})"),
       "\"France\" (id 250): arc index 9 is out of range"},
      {topology(R"({"type": "Polygon", "id": "250", "arcs": [[0, -10]], "properties": {"name": "France"}})"),
       "arc index -10 is out of range"},
      {topology(R"({"type": "Polygon", "id": "999", "arcs": [[0, 1]], "properties": {"name": "Atlantis"}})"),
       "\"Atlantis\" (id 999): its id is no ISO 3166-1 number"},
      {topology(R"({"type": "Polygon", "arcs": [[0, 1]], "properties": {"name": "Lemuria"}})"),
       "\"Lemuria\": it has no id and no known name"},
      {topology(R"({"type": "Polygon", "id": "250", "arcs": [[0]]})",
                R"("arcs": [[[0, -60], [1, -60], [1, -59], [0, -60]]])"),
       "outside longitude"},
      {topology(R"({"type": "Point", "id": "250", "coordinates": [0, 0]})"), "is not a polygon"},
  };
  for (const auto& c : cases) {
    try {
      convert(c.input, kIso);
      ADD_FAILURE() << "converted: " << c.input;
    } catch (const ConvertError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.input;
    }
  }
}

TEST(CountryShapesConvert, WritesTheTableAsOneStringPiecePerLine) {
  // The text before the declaration is skipped by finding its offset in the source of an empty
  // table, which works only while that text does not depend on the table.
  EXPECT_EQ(as_source("AB;1 2\nCD;3 4").substr(as_source("").find("const std::string_view kCountryOutlines =")),
            "const std::string_view kCountryOutlines =\n    \"AB;1 2\\n\"\n    \"CD;3 4\";\n"
            "}  // namespace ondara::model\n");
}

}  // namespace
}  // namespace country_shapes
