#pragma once
// Fixture packs for tests: CSV texts through the shared writer, read back over an owned buffer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geo/geo.hpp"
#include "geo/pack_writer.hpp"
#include "geo/packed.hpp"

namespace ondac::daemon::geo::test {

struct FixtureCsv {
  std::string country_v4;
  std::string country_v6;
  std::string asn_v4;
  std::string asn_v6;
};

inline std::vector<std::uint8_t> fixture_bytes(const FixtureCsv& csv) {
  PackWriter writer;
  const auto add = [&](PackWriter::Kind kind, std::string_view name, const std::string& text) {
    if (text.empty()) return;
    auto added = writer.add_csv(kind, name, text);
    EXPECT_TRUE(added.ok()) << added.error();
  };
  add(PackWriter::Kind::Country, "country-v4.csv", csv.country_v4);
  add(PackWriter::Kind::Country, "country-v6.csv", csv.country_v6);
  add(PackWriter::Kind::Asn, "asn-v4.csv", csv.asn_v4);
  add(PackWriter::Kind::Asn, "asn-v6.csv", csv.asn_v6);
  auto built = writer.build();
  EXPECT_TRUE(built.ok()) << built.error();
  return built.ok() ? std::move(built).value() : std::vector<std::uint8_t>{};
}

// A reader over its own copy of the bytes.
inline std::optional<Packed> fixture_reader(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  return Packed::parse(PackBytes{std::span<const std::uint8_t>(owned->data(), owned->size()), owned});
}

inline std::shared_ptr<PackedGeo> fixture_geo(const FixtureCsv& csv) {
  auto reader = fixture_reader(fixture_bytes(csv));
  EXPECT_TRUE(reader.has_value());
  return reader ? std::make_shared<PackedGeo>(std::move(*reader)) : std::make_shared<PackedGeo>();
}

// The small world most tests use: Google's and Cloudflare's space, a documentation-free public
// block with a country but no AS, an AS with an empty name, and fec0::/10 as AS 64512.
inline FixtureCsv standard_fixture() {
  FixtureCsv csv;
  csv.country_v4 =
      "8.8.8.0,8.8.8.255,us\n"
      "1.1.1.0,1.1.1.255,AU\n"
      "5.5.0.0,5.5.255.255,DE\n"
      "9.9.9.0,9.9.9.255,CH\n";
  csv.asn_v4 =
      "8.8.8.0,8.8.8.255,15169,Google LLC\n"
      "1.1.1.0,1.1.1.255,13335,\"Cloudflare, Inc.\"\n"
      "9.9.9.0,9.9.9.255,19281,\n";
  csv.country_v6 = "fec0::,feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,ZZ\n";
  csv.asn_v6 = "fec0::,feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,64512,Sealed Test Net\n";
  return csv;
}

}  // namespace ondac::daemon::geo::test
