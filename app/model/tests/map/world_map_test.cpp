/*
 * Checks the world map's logic as plain values: traffic rows merged into one destination per
 * address, the rectangle the map fills, the country at a position, and the map's texts. The
 * country lookup needs three inputs together. The rectangle turns a position into map coordinates,
 * the shapes name the outline there, and the traffic table decides whether that country may
 * answer.
 */
#include "ondara/model/map/world_map.hpp"

#include <gtest/gtest.h>

namespace ondara::model {
namespace {

HostTraffic traffic(std::string process, std::string ip, std::uint64_t in, std::uint64_t out,
                    std::optional<std::string> country = std::nullopt) {
  HostTraffic row;
  row.process = std::move(process);
  row.remote_ip = std::move(ip);
  row.bytes_in = in;
  row.bytes_out = out;
  row.place.country = std::move(country);
  return row;
}

TEST(Destination, MergesRowsPerAddressLargestFirstKeepingEqualOrder) {
  // The "big" row alone already sums to max + 1, so the clamp has to hold inside one row as well
  // as across the rows of an address.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<HostTraffic> rows{
      traffic("curl", "1.1.1.1", 10, 0, "AU"), traffic("Safari", "9.9.9.9", 5, 5),
      traffic("mail", "1.1.1.1", 30, 0, "US"),  traffic("ssh", "1.1.1.1", 20, 10),
      traffic("git", "2.2.2.2", 6, 4),          traffic("big", "3.3.3.3", max, 1),
      traffic("big2", "3.3.3.3", 1, 1),
  };
  const auto merged = Destination::merge(rows);
  ASSERT_EQ(merged.size(), 4U);
  EXPECT_EQ(merged[0].ip, "3.3.3.3");
  EXPECT_EQ(merged[0].total, max);  // saturates instead of wrapping
  EXPECT_EQ(merged[1].ip, "1.1.1.1");
  // 10 + 30 + (20 + 10): both directions of the three rows count.
  EXPECT_EQ(merged[1].total, 70U);
  EXPECT_EQ(merged[1].place.country, "AU");  // the first row's place
  // mail (30) and ssh (30) tie and keep their input order, curl (10) last.
  EXPECT_EQ(merged[1].apps, (std::vector<std::string>{"mail", "ssh", "curl"}));
  // 9.9.9.9 and 2.2.2.2 tie at 10: first seen first.
  EXPECT_EQ(merged[2].ip, "9.9.9.9");
  EXPECT_EQ(merged[3].ip, "2.2.2.2");
  EXPECT_TRUE(Destination::merge({}).empty());
}

TEST(MapRect, FitsAt360By143CentredInTheArea) {
  struct Case {
    double w, h;
    MapRect expected;
  };
  // The tighter side decides. A height of 300 allows a width of 755.24, and the 244.76 left over
  // is split left and right; a width of 500 allows a height of 198.61. An empty area must give
  // zeros, since EXPECT_NEAR fails on NaN.
  const Case cases[] = {
      {1000, 300, {(1000 - 300 * 360.0 / 143) / 2, 0, 300 * 360.0 / 143, 300}},
      {500, 600, {0, (600 - 500 * 143.0 / 360) / 2, 500, 500 * 143.0 / 360}},
      {0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto r = MapRect::fitted(c.w, c.h);
    EXPECT_NEAR(r.x, c.expected.x, 1e-9) << c.w << "x" << c.h;
    EXPECT_NEAR(r.y, c.expected.y, 1e-9);
    EXPECT_NEAR(r.width, c.expected.width, 1e-9);
    EXPECT_NEAR(r.height, c.expected.height, 1e-9);
  }
  const auto r = MapRect::fitted(1000, 300);
  EXPECT_NEAR(r.width, 755.24, 0.01);
  EXPECT_NEAR(r.x, 122.38, 0.01);
  EXPECT_NEAR(MapRect::fitted(500, 600).y, 200.69, 0.01);
  // The left and top edges belong to the map, the right and bottom edges do not.
  EXPECT_TRUE(r.contains(r.x, r.y));
  EXPECT_FALSE(r.contains(r.x + r.width, r.y));
  EXPECT_FALSE(r.contains(r.x, r.y + r.height));
}

TEST(MapCountryAt, AnswersOnlyForCountriesWithTraffic) {
  const CountryShapes shapes("AA;0 0 0 100 100 100 100 0 0 0\nBB;200 0 200 100 300 100 300 0 200 0");
  // The lower-case code must still match the outline "AA".
  const CountryTraffic countries({traffic("curl", "1.1.1.1", 1, 1, "aa")});
  const MapRect rect{10, 20, 360, 143};  // one point per degree
  // (5°, 5°) lies at x 10 + 185, y 20 + 80.
  EXPECT_EQ(map_country_at(195, 100, rect, shapes, countries), "AA");
  // x 215 is 25° east, inside BB's outline from 20° to 30°.
  EXPECT_FALSE(map_country_at(215, 100, rect, shapes, countries));  // BB has no traffic
  EXPECT_FALSE(map_country_at(100, 100, rect, shapes, countries));  // the sea
  EXPECT_FALSE(map_country_at(5, 100, rect, shapes, countries));    // left of the map
  // A rectangle without an area finds no country, even at a position that gave AA above.
  EXPECT_FALSE(map_country_at(195, 100, MapRect{}, shapes, countries));
}

TEST(WorldMapTexts, CountMoreRowsAndCreditTheBundledData) {
  // Twelve rows need no extra text; the thirteenth is the first one counted as more.
  EXPECT_FALSE(map_more_text(12));
  EXPECT_EQ(map_more_text(13), "+ 1 more");
  EXPECT_EQ(map_traffic_line(2048, 20), "↓ 2 KB · ↑ 20 B");
  EXPECT_EQ(map_credit_line(),
            "Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. "
            "Outlines: Natural Earth, public domain. Bundled; location lookups stay on this computer.");
}

}  // namespace
}  // namespace ondara::model
