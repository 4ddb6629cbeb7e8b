#include "ondara/model/map/country_shapes.hpp"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace ondara::model {
namespace {

using Point = CountryShapes::Point;

// Unit coordinates of a place in degrees.
Point at(double lon, double lat) { return CountryShapes::project(lon * 10, lat * 10); }

TEST(CountryShapes, ProjectsTenthsOfADegreeOntoTheUnitMap) {
  EXPECT_EQ(CountryShapes::project(-1800, 850), (Point{0, 0}));
  EXPECT_EQ(CountryShapes::project(1800, -580), (Point{1, 1}));
  const CountryShapes shapes("AB;0 0 10 0 10 10 0 0");
  ASSERT_EQ(shapes.rings().count("AB"), 1U);
  const CountryShapes::Ring expected{{0.5, 85.0 / 143}, {181.0 / 360, 85.0 / 143}, {181.0 / 360, 84.0 / 143},
                                     {0.5, 85.0 / 143}};
  ASSERT_EQ(shapes.rings().at("AB").size(), 1U);
  EXPECT_EQ(shapes.rings().at("AB")[0], expected);
}

TEST(CountryShapes, SkipsWhatItCannotRead) {
  struct Case {
    const char* table;
    const char* code;
    int rings;  // -1: no entry
    int points_of_first;
  };
  const Case cases[] = {
      {"AB", "AB", -1, 0},
      {"AB;", "AB", -1, 0},
      {";0 0 10 0 10 10 0 0", "", -1, 0},
      // A ring of two points and one of seven numbers leave the code with no rings.
      {"AB;0 0 10 0|0 0 10 0 10 10 0", "AB", 0, 0},
      // One token that is not a number among six numbers: three points.
      {"AB;0 0 x 10 0 10 10", "AB", 1, 3},
      // nan, inf and hex are not numbers; neither is a half-read token.
      {"AB;0 0 10 0 nan 10 10 inf 0x10 0 0 1.5.5 12a", "AB", 1, 4},
      // A blank line, a trailing line break and doubled separators add nothing.
      {"\nAB;0 0  10 0 10 10 0 0||\n\n", "AB", 1, 4},
      // The first ";" splits; the rest is the ring list, where ";1" is no number.
      {"AB;0 0 10 0 10 10;1 0 0 0", "AB", 1, 4},
      // Two lines for one code: the second wins.
      {"AB;0 0 10 0 10 10 0 0\nAB;0 0 5 0 5 5", "AB", 1, 3},
  };
  for (const auto& c : cases) {
    const CountryShapes shapes(c.table);
    const auto found = shapes.rings().find(c.code);
    if (c.rings < 0) {
      EXPECT_TRUE(shapes.rings().empty()) << c.table;
      continue;
    }
    ASSERT_NE(found, shapes.rings().end()) << c.table;
    ASSERT_EQ(found->second.size(), static_cast<std::size_t>(c.rings)) << c.table;
    if (c.rings > 0) {
      EXPECT_EQ(found->second[0].size(), static_cast<std::size_t>(c.points_of_first)) << c.table;
    } else {
      EXPECT_FALSE(shapes.country_at(at(0.2, 0.1))) << "a code without rings is never found: " << c.table;
    }
  }
  EXPECT_TRUE(CountryShapes("").rings().empty());
}

TEST(CountryShapes, ReadsNumbersTheSameUnderAnyLocale) {
  // Qt sets the C library's locale from the environment; a decimal comma must not change a point.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const CountryShapes shapes("AB;0 0 10.5 0 10 10 0 0");
  std::setlocale(LC_ALL, before.c_str());
  if (!german) GTEST_SKIP() << "no German locale installed";
  ASSERT_EQ(shapes.rings().at("AB").size(), 1U);
  EXPECT_DOUBLE_EQ(shapes.rings().at("AB")[0][1].x, (180 + 1.05) / 360);
}

TEST(CountryShapes, FindsThePointUnderAnEnclaveBeforeTheCountryAroundIt) {
  // Outer square, an enclave inside it, and a country of two parts.
  const CountryShapes shapes(
      "ZZ;0 0 0 100 100 100 100 0 0 0\n"
      "AA;40 40 40 60 60 60 60 40 40 40\n"
      "BB;200 0 200 10 210 10 210 0 200 0|300 0 300 10 310 10 310 0 300 0");
  EXPECT_EQ(shapes.paint_order(), (std::vector<std::string>{"ZZ", "AA", "BB"}));
  EXPECT_EQ(shapes.country_at(at(5, 5)), "AA");
  EXPECT_EQ(shapes.country_at(at(1, 1)), "ZZ");
  EXPECT_EQ(shapes.country_at(at(30.5, 0.5)), "BB");
  EXPECT_FALSE(shapes.country_at(at(25, 0.5)));
  EXPECT_FALSE(shapes.country_at(Point{-0.5, 0.5}));
  EXPECT_FALSE(shapes.country_at(Point{1.5, 2}));
}

TEST(CountryShapes, TheCompiledTableCoversTheWorldWithoutABandAcrossIt) {
  const auto& world = CountryShapes::world();
  EXPECT_EQ(world.rings().size(), 174U);
  EXPECT_EQ(world.ring_count(), 279U);
  EXPECT_EQ(world.point_count(), 9904U);
  EXPECT_EQ(CountryShapes::table().substr(0, 30), "AE;516 242 518 243 518 240 526");
  EXPECT_NE(CountryShapes::table().back(), '\n');
  struct Case {
    double lon, lat;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {2.35, 48.85, "FR"},    {13.4, 52.5, "DE"},     {-47.9, -15.8, "BR"},  {28.2, -29.6, "LS"},
      {25.0, -29.0, "ZA"},    {178.0, -17.8, "FJ"},   {179.0, 0, std::nullopt},
      {-30, 0, std::nullopt}, {0, -16.3, std::nullopt}, {0, -80, std::nullopt}, {-150, 10, std::nullopt},
      {21.0, 42.6, "XK"},     {33.6, 35.2, "CY"},     {45.0, 9.5, "SO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(world.country_at(at(c.lon, c.lat)), c.code) << c.lon << ", " << c.lat;
  }
  // Nothing at the far ends of the map's height along the sea.
  for (double lon = -179.5; lon < 180; lon += 0.5) {
    ASSERT_FALSE(world.country_at(at(lon, -57.9))) << lon;
  }
}

}  // namespace
}  // namespace ondara::model
