// The geo-IP pack: reader over hand-made and hostile bytes, the writer's round trip and its
// refusals, the address parser, the scope rule and the combined lookup.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

#include "../core/temp_dir.hpp"
#include <fmt/format.h>

#include "fixture_pack.hpp"
#include "lib/log.hpp"

namespace ondac::daemon::geo::test {
namespace {

// Packs come from two sources here: CSV text run through the shared writer, and byte layouts put
// together by hand. The bytes go to the in-memory reader or into a temporary file opened through
// PackedGeo, and tables of addresses, mostly range edges, are compared with the expected answers.
// Later tests change the file beneath an open PackedGeo and count log messages, so a Capture must
// exist before the calls it watches. An address that does not parse records a failure here and
// becomes a default one, so a bad test case never dereferences an empty optional.
IpAddress ip(std::string_view text) {
  auto a = IpAddress::parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress{});
}

// A pack assembled byte by byte, for the contents the writer never produces.
struct RawPack {
  // Two letters stand side by side for each entry, with no separator: {'A','U','U','S'} is entry 0
  // "AU" and entry 1 "US".
  std::vector<std::uint8_t> countries;  // 2 bytes each
  // A pair is the first address of a range and its value. Value 0 means no data and any other is
  // the entry index plus one, so 2 picks "US" from AU, US. No end is stored: a range runs up to
  // the next key, and the last one up to the top of the address space.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> country_v4;
  // The same scheme with a 32-bit value, counting records from one.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asn_v4;
  struct Rec {
    // Offset and length are in bytes within strings, and nothing here checks them, so a test can
    // point a record outside that area.
    std::uint32_t asn, offset, length;
  };
  std::vector<Rec> records;
  std::string strings;

  // Lowest byte first, whatever the host's own order: 0x01000100 is written as 00 01 00 01.
  static void u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // The header is the magic and seven 32-bit counts, then the sections follow in a fixed order
  // with no padding. A section's place follows only from the counts before it, so the order of the
  // calls below is the format itself.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(kPackMagic.begin(), kPackMagic.end());
    // The count is of entries, not bytes: six bytes of letters are three countries.
    u32(out, static_cast<std::uint32_t>(countries.size() / 2));
    u32(out, static_cast<std::uint32_t>(country_v4.size()));
    // This count and the one two lines below are for the IPv6 tables. They stay zero, so those
    // sections take no bytes and the IPv4 ones follow directly.
    u32(out, 0);
    u32(out, static_cast<std::uint32_t>(asn_v4.size()));
    u32(out, 0);
    u32(out, static_cast<std::uint32_t>(records.size()));
    u32(out, static_cast<std::uint32_t>(strings.size()));
    out.insert(out.end(), countries.begin(), countries.end());
    // A table is stored as columns, all keys first and then all values. One merged loop would
    // interleave them, and the length would still be right while the search read values as keys.
    for (auto& [k, v] : country_v4) u32(out, k);
    for (auto& [k, v] : country_v4) out.push_back(v);
    for (auto& [k, v] : asn_v4) u32(out, k);
    for (auto& [k, v] : asn_v4) u32(out, v);
    for (auto& r : records) {
      u32(out, r.asn);
      u32(out, r.offset);
      u32(out, r.length);
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
  }
};

// A header with every count zero is a valid pack of 36 bytes that knows nothing, the smallest one
// the reader accepts.
std::vector<std::uint8_t> empty_pack() {
  std::vector<std::uint8_t> out(kPackMagic.begin(), kPackMagic.end());
  out.resize(kPackHeaderBytes, 0);
  return out;
}

// The counts fix the exact length of a pack, so one byte more is refused just as one byte less is.
TEST(PackParse, LengthAndMagicDecideAcceptance) {
  auto exact = empty_pack();
  auto longer = exact;
  longer.push_back(0);
  auto shorter = exact;
  shorter.pop_back();
  auto magic = exact;
  // Only the eighth and last byte of the magic changes, so a comparison of fewer bytes would let
  // this through.
  magic[7] = '2';
  // Counts whose sizes pass 2^32: 0xFFFFFFFF IPv6 ranges are 73 GB; the 36 bytes must not pass.
  auto huge = exact;
  // Bytes 16 to 19 are the third count, that of the IPv6 country ranges: 8 bytes of magic, then
  // two counts of 4 bytes before it.
  for (int i = 0; i < 4; ++i) huge[16 + i] = 0xFF;
  auto all_max = exact;
  // The counts start right after the 8 bytes of magic, so this sets all seven and leaves the magic
  // valid.
  for (std::size_t i = 8; i < kPackHeaderBytes; ++i) all_max[i] = 0xFF;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  const std::vector<Case> cases{{"exact", exact, true},    {"one more", longer, false},
                                {"one less", shorter, false}, {"wrong magic", magic, false},
                                {"empty", {}, false},          {"huge count", huge, false},
                                {"every count max", all_max, false}};
  for (const auto& c : cases) {
    auto reader = fixture_reader(c.bytes);
    EXPECT_EQ(reader.has_value(), c.accepted) << c.name;
    // An accepted pack with no ranges must also survive a search, one in each family, where there
    // is not even a first key to compare with.
    if (reader) {
      EXPECT_FALSE(reader->country(ip("1.2.3.4")));
      EXPECT_FALSE(reader->asn(ip("2001:4860::1")));
    }
  }
}

TEST(PackParse, RangeSearchAndHostileContents) {
  RawPack raw;
  raw.countries = {'A', 'U', 'U', 'S', 0xC3, 0x28};  // entry 2 is not UTF-8
  // 1.0.0.0 -> entry 1 (US); 1.0.1.0 -> no data; 2.0.0.0 -> bad code; 3.0.0.0 -> past the table.
  raw.country_v4 = {{0x01000000, 2}, {0x01000100, 0}, {0x02000000, 3}, {0x03000000, 9}};
  // Six bytes in all. The second record covers bytes 4 and 5, which are not UTF-8, and the fourth
  // would end at byte 7. The third would end at byte 1 if the sum were taken in 32 bits, and so
  // look valid.
  raw.strings = std::string("Good") + "\xff\xfe";
  raw.records = {{100, 0, 4},            // fine
                 {200, 4, 2},            // name not UTF-8
                 {300, 0xFFFFFFFF, 2},   // offset + length past 2^32: must not wrap
                 {400, 2, 5}};           // runs past the string area
  raw.asn_v4 = {{0x0A000000, 1}, {0x0B000000, 2}, {0x0C000000, 3}, {0x0D000000, 4},
                {0x0E000000, 5},            // past the records
                {0x0F000000, 0xFFFFFFFF},   // index 0xFFFFFFFE: x12 must not wrap
                {0x10000000, 1}, {0x10000000, 0}};  // equal keys: the last counts
  auto reader = fixture_reader(raw.bytes());
  ASSERT_TRUE(reader);

  struct Case {
    const char* address;
    std::optional<std::string_view> country;
    std::optional<std::uint32_t> asn;
  };
  const std::vector<Case> cases{
      {"1.0.0.0", "US", {}},          {"1.0.0.255", "US", {}},   {"1.0.1.0", {}, {}},
      {"0.255.255.255", {}, {}},      {"255.255.255.255", {}, {}}, {"2.0.0.1", {}, {}},
      {"3.0.0.1", {}, {}},            {"10.0.0.1", {}, 100},     {"11.0.0.1", {}, {}},
      {"12.0.0.1", {}, {}},           {"13.0.0.1", {}, {}},      {"14.0.0.1", {}, {}},
      {"15.0.0.1", {}, {}},           {"16.0.0.1", {}, {}},
      // An IPv6 address is never answered from the IPv4 tables.
      {"::100:1", {}, {}},            {"::ffff:1.0.0.1", {}, {}},
  };
  for (const auto& c : cases) {
    const auto a = ip(c.address);
    EXPECT_EQ(reader->country(a), c.country) << c.address;
    const auto as = reader->asn(a);
    EXPECT_EQ(as ? std::optional<std::uint32_t>(as->first) : std::nullopt, c.asn) << c.address;
  }
  // The loop above compares only the number, so the name is checked here once.
  EXPECT_EQ(reader->asn(ip("10.0.0.1"))->second, "Good");

  // Unsorted keys give some answer or none, never a read outside the bytes.
  RawPack unsorted;
  unsorted.countries = {'D', 'E'};
  unsorted.country_v4 = {{0x30000000, 1}, {0x10000000, 1}, {0x20000000, 0}};
  auto shuffled = fixture_reader(unsorted.bytes());
  ASSERT_TRUE(shuffled);
  for (std::uint32_t v = 0; v < 0x40000000; v += 0x08000000) (void)shuffled->country(IpAddress::v4(v));
}

TEST(PackWriterRoundTrip, LookupsMatchTheCsvAtEveryEdge) {
  FixtureCsv csv;
  // The rows mix a header, lower case, adjacent ranges and gaps, so the key count below can be
  // traced by hand.
  csv.country_v4 =
      "network_start,network_end,country\n"  // a header
      "1.0.0.0,1.0.0.255,au\n"
      "1.0.1.0,1.0.1.255,AU\n"  // adjacent, equal: merged
      "1.0.2.0,1.0.2.255,CN\n"  // adjacent, different
      "1.0.8.0,1.0.8.255,CN\n"  // after a gap
      "255.255.255.0,255.255.255.255,US\n";  // up to the last address
  csv.asn_v4 =
      "1.0.0.0,1.0.0.255,13335,\"Cloudflare, \"\"Inc.\"\"\"\n"
      "1.0.1.0,1.0.1.255,0,Not routed\n"  // a gap
      "1.0.2.0,1.0.2.255,4134,\n"         // empty name
      "1.0.4.0,1.0.4.255,13335,Cloudflare again\n";  // the same AS: one record
  csv.country_v6 = "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n";
  csv.asn_v6 = "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,2500,WIDE\n";
  PackWriter writer;
  ASSERT_TRUE(writer.add_csv(PackWriter::Kind::Country, "c4", csv.country_v4).ok());
  ASSERT_TRUE(writer.add_csv(PackWriter::Kind::Country, "c6", csv.country_v6).ok());
  ASSERT_TRUE(writer.add_csv(PackWriter::Kind::Asn, "a4", csv.asn_v4).ok());
  ASSERT_TRUE(writer.add_csv(PackWriter::Kind::Asn, "a6", csv.asn_v6).ok());
  PackSummary summary;
  auto bytes = writer.build(&summary);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // The AS 0 row is counted but gives no record, and its addresses answer as a gap does.
  EXPECT_EQ(summary.as0_rows, 1u);
  // 13335, 4134 and 2500. The IPv4 and IPv6 files share one set of records, and the second row of
  // 13335 adds none.
  EXPECT_EQ(summary.asns, 3u);
  // AU, CN, US and JP, counted over both families and after "au" has been turned to upper case.
  EXPECT_EQ(summary.countries, 4u);
  // AU (two rows merged), CN, gap, CN, gap, US; no gap after the last address.
  EXPECT_EQ(summary.country_v4_keys, 6u);
  auto reader = fixture_reader(std::move(bytes).value());
  ASSERT_TRUE(reader);

  struct Case {
    const char* address;
    std::optional<std::string_view> country;
    std::optional<std::uint32_t> asn;
    std::string_view org;
  };
  const std::vector<Case> cases{
      {"0.255.255.255", {}, {}, ""},
      {"1.0.0.0", "AU", 13335, "Cloudflare, \"Inc.\""},
      {"1.0.0.255", "AU", 13335, "Cloudflare, \"Inc.\""},
      {"1.0.1.0", "AU", {}, ""},
      {"1.0.1.255", "AU", {}, ""},
      {"1.0.2.0", "CN", 4134, ""},
      {"1.0.2.255", "CN", 4134, ""},
      {"1.0.3.0", {}, {}, ""},
      {"1.0.4.0", {}, 13335, "Cloudflare, \"Inc.\""},
      {"1.0.5.0", {}, {}, ""},
      {"1.0.8.0", "CN", {}, ""},
      {"1.0.8.255", "CN", {}, ""},
      {"1.0.9.0", {}, {}, ""},
      {"255.255.254.255", {}, {}, ""},
      {"255.255.255.0", "US", {}, ""},
      {"255.255.255.255", "US", {}, ""},
      {"2001:200::", "JP", 2500, "WIDE"},
      {"2001:200:ffff:ffff:ffff:ffff:ffff:ffff", "JP", 2500, "WIDE"},
      {"2001:201::", {}, {}, ""},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", {}, {}, ""},
  };
  for (const auto& c : cases) {
    const auto a = ip(c.address);
    EXPECT_EQ(reader->country(a), c.country) << c.address;
    const auto as = reader->asn(a);
    EXPECT_EQ(as ? std::optional<std::uint32_t>(as->first) : std::nullopt, c.asn) << c.address;
    if (as) {
      EXPECT_EQ(as->second, c.org) << c.address;
    }
  }
}

TEST(PackWriterRefusals, NameTheFileAndLine) {
  std::string many;
  for (int i = 0; i < 256; ++i) {
    many += fmt::format("10.0.{}.0,10.0.{}.255,{}{}\n", i, i, static_cast<char>('A' + i / 26),
                        static_cast<char>('A' + i % 26));
  }
  struct Case {
    const char* name;
    PackWriter::Kind kind;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases{
      {"unparsable", PackWriter::Kind::Country, "1.0.0.0,1.0.0.255,AU\nnonsense\n", "f.csv:2: not a range line"},
      {"header not first", PackWriter::Kind::Country, "1.0.0.0,1.0.0.255,AU\nstart,end,country\n",
       "f.csv:2: not a range line"},
      {"end before start", PackWriter::Kind::Country, "1.0.0.9,1.0.0.1,AU\n", "f.csv:1: range ends before it starts"},
      {"wrong family", PackWriter::Kind::Country, "1.0.0.0,1.0.0.255,AU\n::1,::2,AU\n",
       "f.csv:2: wrong address family for this file"},
      {"mixed ends", PackWriter::Kind::Asn, "1.0.0.0,::2,5,x\n", "f.csv:1: start and end are of different address families"},
      {"leading zero", PackWriter::Kind::Country, "1.0.0.0,1.0.0.255,AU\n01.0.0.0,1.0.0.255,AU\n",
       "f.csv:2: not a range line"},
      {"bad code", PackWriter::Kind::Country, "1.0.0.0,1.0.0.255,A1\n", "f.csv:1: country code must be two letters"},
      {"bad asn", PackWriter::Kind::Asn, "1.0.0.0,1.0.0.255,4294967296,x\n",
       "f.csv:1: AS number must be a decimal number below 2^32"},
      {"not utf-8", PackWriter::Kind::Asn, "1.0.0.0,1.0.0.255,5,\"a\xff\"\n", "f.csv:1: organisation is not UTF-8"},
      {"too many countries", PackWriter::Kind::Country, many, "f.csv:256: more than 255 countries"},
      {"unterminated quote", PackWriter::Kind::Asn, "1.0.0.0,1.0.0.255,5,\"abc\n", "f.csv:1: not a range line"},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case, so rows taken before a refusal cannot affect the next one.
    PackWriter writer;
    auto added = writer.add_csv(c.kind, "f.csv", c.text);
    ASSERT_FALSE(added.ok()) << c.name;
    EXPECT_EQ(added.error(), c.error) << c.name;
  }

}

TEST(PackWriterRoundTrip, TheLaterStartingRangeHoldsWhereRangesOverlap) {
  PackWriter writer;
  ASSERT_TRUE(writer.add_csv(PackWriter::Kind::Country, "a.csv",
                             "1.0.0.0,1.0.0.255,AU\n2.0.0.0,2.0.0.255,DE\n2.0.0.16,2.0.0.31,FR\n"
                             "3.0.0.0,3.0.0.9,IT\n3.0.0.0,3.0.0.9,ES\n")
                  .ok());
  ASSERT_TRUE(writer.add_csv(PackWriter::Kind::Country, "b.csv", "1.0.0.255,1.0.1.0,US\n").ok());
  PackSummary summary;
  auto bytes = writer.build(&summary);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // US over AU, FR over DE and ES over IT. An overlap is counted and resolved, not refused.
  EXPECT_EQ(summary.overlaps, 3u);
  auto reader = fixture_reader(std::move(bytes).value());
  ASSERT_TRUE(reader);
  const std::vector<std::pair<const char*, std::optional<std::string_view>>> cases{
      {"1.0.0.254", "AU"}, {"1.0.0.255", "US"}, {"1.0.1.0", "US"},  {"1.0.1.1", {}},
      {"2.0.0.15", "DE"},  {"2.0.0.16", "FR"},  {"2.0.0.31", "FR"}, {"2.0.0.32", "DE"},
      {"2.0.0.255", "DE"}, {"2.0.1.0", {}},     {"3.0.0.5", "ES"},  {"3.0.0.10", {}},
  };
  for (const auto& [address, country] : cases) EXPECT_EQ(reader->country(ip(address)), country) << address;
}

TEST(IpAddressParse, OneStrictReadingOfTheWholeText) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"8.8.8.8", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"2001:db8::1", true},
      {"::FFFF:10.0.0.1", true},
      {"2001:0db8:0000::0001", true},  // IPv6 groups may keep leading zeros
      {"::", true},
      {std::string("8.8.8.8\0x", 9), false},
      {"01.2.3.4", false},
      {"1.2.3.04", false},
      {"::ffff:01.2.3.4", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"fe80::1%eth0", false},
      {" 8.8.8.8", false},
      {"8.8.8.8 ", false},
      {":: 1", false},
      {"", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"::1.2.3.4:5", false},
      {"x", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(IpAddress::parse(text).has_value(), ok) << text;
  // Parsing keeps a mapped address as IPv6; only unmapped() turns it into the IPv4 address it
  // carries, after which the two compare equal.
  EXPECT_EQ(ip("::ffff:10.1.2.3").unmapped(), ip("10.1.2.3"));
}

TEST(GeoScope, LocalAndPublicRanges) {
  const std::vector<std::pair<const char*, Scope>> cases{
      {"100.64.0.1", Scope::Local},       {"100.127.255.255", Scope::Local},
      {"100.63.255.255", Scope::Public},  {"100.128.0.0", Scope::Public},
      {"172.15.255.255", Scope::Public},  {"172.32.0.0", Scope::Public},
      {"172.16.0.0", Scope::Local},       {"172.31.255.255", Scope::Local},
      {"192.0.0.1", Scope::Local},        {"192.0.2.1", Scope::Local},
      {"192.0.1.1", Scope::Public},       {"192.88.99.1", Scope::Public},
      {"198.18.0.1", Scope::Local},       {"198.19.255.255", Scope::Local},
      {"198.20.0.1", Scope::Public},      {"255.255.255.255", Scope::Local},
      {"240.0.0.1", Scope::Local},        {"223.255.255.255", Scope::Public},
      {"10.0.0.1", Scope::Local},         {"127.0.0.1", Scope::Local},
      {"169.254.1.1", Scope::Local},      {"192.168.1.1", Scope::Local},
      {"198.51.100.7", Scope::Local},     {"203.0.113.7", Scope::Local},
      {"224.0.0.1", Scope::Local},        {"0.1.2.3", Scope::Local},
      {"8.8.8.8", Scope::Public},         {"::ffff:10.1.2.3", Scope::Local},
      {"::ffff:8.8.8.8", Scope::Public},  {"fe80::1", Scope::Local},
      {"febf::1", Scope::Local},          {"fc00::1", Scope::Local},
      {"fdff::1", Scope::Local},          {"ff02::1", Scope::Local},
      {"2001:db8:1::1", Scope::Local},    {"fec0::1", Scope::Public},
      {"2001:db9::1", Scope::Public},     {"::2", Scope::Public},
      {"::", Scope::Local},               {"::1", Scope::Local},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(scope(ip(text)), want) << text;
}

TEST(GeoLookupTest, CombinesCountryAndSystem) {
  const auto geo = fixture_geo(standard_fixture());
  struct Case {
    const char* address;
    Place place;
  };
  // A country without an AS, or an AS without a name, still fills the fields that are known. A
  // mapped address is answered from the IPv4 tables here, while the reader alone gives nothing for
  // one.
  const std::vector<Case> cases{
      {"8.8.8.8", {Scope::Public, "US", 15169, "Google LLC", true}},
      {"::ffff:8.8.8.8", {Scope::Public, "US", 15169, "Google LLC", true}},
      {"1.1.1.1", {Scope::Public, "AU", 13335, "Cloudflare, Inc.", true}},
      {"9.9.9.9", {Scope::Public, "CH", 19281, std::nullopt, false}},  // empty name: org null
      {"5.5.5.5", {Scope::Public, "DE", std::nullopt, std::nullopt, false}},  // country only
      {"4.4.4.4", {Scope::Public, std::nullopt, std::nullopt, std::nullopt, false}},  // neither
      {"fec0::2", {Scope::Public, "ZZ", 64512, "Sealed Test Net", false}},
      {"10.0.0.1", {Scope::Local, std::nullopt, std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_of(ip(c.address), *geo), c.place) << c.address;
  // With no address there is no scope to work out either, so the result is the default Place.
  EXPECT_EQ(place_of(std::nullopt, *geo), Place{});
  // When neither table knows the address the lookup is empty, not a match with empty fields.
  EXPECT_FALSE(geo->lookup(ip("4.4.4.4")));
  EXPECT_FALSE(geo->lookup(ip("10.0.0.1")));  // local: never looked up

  // Scope comes from the address alone, so it is still filled in when there is no pack or the
  // handle is empty.
  const PackedGeo none;
  EXPECT_EQ(place_of(ip("8.8.8.8"), none), (Place{Scope::Public, {}, {}, {}, false}));
  EXPECT_EQ(place_of(ip("8.8.8.8"), resolve(GeoHandle{})), (Place{Scope::Public, {}, {}, {}, false}));
}

TEST(PackedGeoOpen, MapsAFileAndSurvivesBadOnes) {
  ondac::daemon::testing::TempDir dir;
  const auto good = dir.path() / "good.pack";
  const auto bytes = fixture_bytes(standard_fixture());
  {
    // The stream lives in its own block, so it is flushed and closed before the file is opened for
    // reading.
    std::ofstream out(good, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto short_one = dir.path() / "short.pack";
  {
    std::ofstream out(short_one, std::ios::binary);
    // One byte is missing at the end, so the header is whole and only the length check can tell.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 1));
  }
  const auto empty = dir.path() / "empty.pack";
  { std::ofstream out(empty, std::ios::binary); }

  const auto opened = PackedGeo::open(good);
  ASSERT_TRUE(opened.has_reader());
  EXPECT_EQ(opened.lookup(ip("8.8.8.8"))->asn, 15169u);
  EXPECT_FALSE(PackedGeo::open(short_one).has_reader());
  EXPECT_FALSE(PackedGeo::open(empty).has_reader());
  EXPECT_FALSE(PackedGeo::open(dir.path() / "missing.pack").has_reader());
  EXPECT_FALSE(PackedGeo::open(dir.path()).has_reader());  // a directory

  ::setenv("ONDACD_GEOIP_PACK", "geoip.pack", 1);
  // A relative path is refused with a reason and is not resolved against the working directory.
  auto relative = pack_location();
  EXPECT_EQ(relative.refusal, "not an absolute path");
  ::setenv("ONDACD_GEOIP_PACK", good.c_str(), 1);
  // The variable is read at each call, so a change made by the lines above takes effect at once.
  EXPECT_EQ(pack_location().path, good);
  EXPECT_FALSE(pack_location().refusal);
  ::unsetenv("ONDACD_GEOIP_PACK");
  // Without the variable there is still a location, and it is absolute too.
  EXPECT_TRUE(pack_location().path.is_absolute());
}

// A file above the bound is refused by its size alone, whatever it holds.
TEST(PackedGeoOpen, AFileAboveTheBoundIsRefusedUnread) {
  ondac::daemon::testing::TempDir dir;
  const auto pack = dir.path() / "geoip.pack";
  const auto bytes = fixture_bytes(standard_fixture());
  {
    std::ofstream out(pack, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  log::Capture capture;
  // The bound is inclusive. This call must also log no refusal, as the counts below allow for just
  // one.
  EXPECT_TRUE(PackedGeo::open(pack, bytes.size()).has_reader()) << "a pack of exactly the bound";
  // The content is a valid pack and only the limit is one byte too low, so nothing but the size
  // can cause the refusal.
  EXPECT_FALSE(PackedGeo::open(pack, bytes.size() - 1).has_reader());
  EXPECT_EQ(capture.count("GeoIP file cannot be mapped, lookup disabled"), 1u);
  EXPECT_EQ(capture.count(fmt::format("error={} bytes, more than the {} a pack may have", bytes.size(),
                                      bytes.size() - 1)),
            1u);
  // 256 shifted by 20 is 268435456 bytes, or 256 MiB. Lowering the default bound below that fails
  // here.
  EXPECT_GE(kMaxPackBytes, std::uint64_t{256} << 20) << "room for the installed pack";
}

// The daemon has a worker read the pack: until the read has ended a lookup answers nothing at
// once, and never reads the pack itself on the caller's thread.
TEST(PackLoaderTest, ReadsOnTheRunnerAndAnswersNothingUntilThen) {
  const auto reader = fixture_reader(fixture_bytes(standard_fixture()));
  ASSERT_TRUE(reader.has_value());
  int opened = 0;
  // Counts how often a pack is really read, for both loaders together, and copies a ready reader
  // so that no file is involved.
  auto open = [&] {
    ++opened;
    return PackedGeo(*reader);
  };

  PackLoader started(open);
  std::vector<std::function<void()>> queued;
  // The runner only stores the job, which lets the test stand between "handed over" and "done"
  // without a thread or a wait.
  started.start([&](std::function<void()> job) { queued.push_back(std::move(job)); });
  started.start([&](std::function<void()> job) { queued.push_back(std::move(job)); });
  ASSERT_EQ(queued.size(), 1u) << "read once";
  EXPECT_FALSE(started.get().has_reader());
  EXPECT_FALSE(started.get().lookup(ip("8.8.8.8")));
  EXPECT_EQ(opened, 0) << "the caller does not read the pack while a worker is to";
  // Runs the stored job by hand in place of a worker; from here on get() has the pack.
  queued.front()();
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(started.get().has_reader());
  EXPECT_EQ(started.get().lookup(ip("8.8.8.8"))->asn, 15169u);

  // Without a worker (tools, tests) the first use reads it, once.
  PackLoader unstarted(open);
  EXPECT_TRUE(unstarted.get().has_reader());
  EXPECT_TRUE(unstarted.get().has_reader());
  // One read for each loader: the second get() reuses the result of the first.
  EXPECT_EQ(opened, 2);
  unstarted.start([&](std::function<void()> job) { queued.push_back(std::move(job)); });
  // The queue still holds the job of the first loader, so a size of 1 means that this start()
  // added none.
  EXPECT_EQ(queued.size(), 1u) << "nothing left to read";
}

// Truncates and rewrites an existing file in place, so a reader that has it open sees its content
// change. The stream is closed on return.
void write_pack(const std::filesystem::path& path, const std::vector<std::uint8_t>& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// The top byte comes first: 0x01000100 gives 1.0.1.0.
std::string v4_text(std::uint32_t v) {
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// Takes the upper 64 bits of an address and leaves the lower ones zero: 0x2001000000010000 gives
// 2001:0:1:0::. A range written with this ends at the first address of its last /64.
std::string v6_text(std::uint64_t hi) {
  return fmt::format("{:x}:{:x}:{:x}:{:x}::", hi >> 48, (hi >> 32) & 0xffff, (hi >> 16) & 0xffff, hi & 0xffff);
}

// A pack of some thousands of ranges in each table (many blocks of the file reader's index),
// with gaps, adjacent ranges and names of every length, and the addresses that probe it: each
// range's first and last address and their neighbours, and random ones.
struct GeneratedPack {
  std::vector<std::uint8_t> bytes;
  std::vector<IpAddress> probes;
};

GeneratedPack generated_pack() {
  // The fixed seed gives the same pack and probes in each run, so a failure can be repeated. An
  // added or moved rng() call changes everything after it.
  std::mt19937_64 rng(7);
  FixtureCsv csv;
  GeneratedPack out;
  const char* codes[] = {"US", "DE", "FR", "JP", "BR", "AU", "ZA", "IN"};
  std::uint32_t v4 = 0x01000000;
  std::uint64_t v6 = 0x2001000000000000;
  for (int i = 0; i < 6000; ++i) {
    const std::uint32_t first = v4 + static_cast<std::uint32_t>(rng() % 3) * 256;  // a gap, or none
    const std::uint32_t last = first + static_cast<std::uint32_t>(rng() % 4096);
    v4 = last + 1;
    const std::uint64_t first6 = v6 + (rng() % 2) * 0x10000;
    const std::uint64_t last6 = first6 + rng() % 0x100000;
    v6 = last6 + 1;
    const char* code = codes[rng() % 8];
    // 700 numbers for 6000 rows, so many ranges share an AS record.
    const std::uint32_t asn = 1000 + static_cast<std::uint32_t>(rng() % 700);
    // Zero to 39 times one letter: empty names occur, and no name holds a comma or quote that
    // would need quoting in the CSV.
    const std::string org = std::string(rng() % 40, 'a' + static_cast<char>(asn % 26));
    csv.country_v4 += fmt::format("{},{},{}\n", v4_text(first), v4_text(last), code);
    csv.asn_v4 += fmt::format("{},{},{},{}\n", v4_text(first), v4_text(last), asn, org);
    csv.country_v6 += fmt::format("{},{},{}\n", v6_text(first6), v6_text(last6) , code);
    // The number is one higher than in the IPv4 row, so an answer taken from the wrong family's
    // table shows.
    csv.asn_v6 += fmt::format("{},{},{},{}\n", v6_text(first6), v6_text(last6), asn + 1, org);
    for (const std::uint32_t edge : {first - 1, first, last, last + 1}) out.probes.push_back(IpAddress::v4(edge));
    for (const std::uint64_t edge : {first6 - 1, first6, last6, last6 + 1}) out.probes.push_back(ip(v6_text(edge)));
  }
  for (int i = 0; i < 4000; ++i) {
    out.probes.push_back(IpAddress::v4(static_cast<std::uint32_t>(rng())));
    // Drawn from the stretch the generated ranges cover and a little beyond. Over all 64 bits
    // hardly a probe would hit a range.
    out.probes.push_back(ip(v6_text(0x2001000000000000 + rng() % (v6 - 0x2001000000000000 + 0x1000000))));
  }
  // One address below the first key and one above the last, where the search has no neighbour on
  // one side.
  out.probes.push_back(ip("0.0.0.1"));
  out.probes.push_back(ip("255.255.255.255"));
  out.bytes = fixture_bytes(csv);
  return out;
}

// The pack read from its file answers every address as the reader over the whole pack in memory
// does: generated packs of many blocks, and the hostile hand-made one.
TEST(PackedGeoOpen, ReadingTheFileAnswersAsTheWholePackInMemory) {
  ondac::daemon::testing::TempDir dir;
  const auto pack = dir.path() / "geoip.pack";
  auto generated = generated_pack();
  // The fixture helper returns no bytes when the writer refuses, and the comparison would then
  // have nothing to compare.
  ASSERT_FALSE(generated.bytes.empty());

  RawPack hostile;
  hostile.countries = {'A', 'U', 'U', 'S', 0xC3, 0x28};
  hostile.country_v4 = {{0x01000000, 2}, {0x01000100, 0}, {0x02000000, 3}, {0x03000000, 9}};
  hostile.strings = std::string("Good") + "\xff\xfe";
  hostile.records = {{100, 0, 4}, {200, 4, 2}, {300, 0xFFFFFFFF, 2}, {400, 2, 5}};
  hostile.asn_v4 = {{0x0A000000, 1}, {0x0B000000, 2}, {0x0C000000, 3}, {0x0D000000, 4},
                    {0x0E000000, 5}, {0x0F000000, 0xFFFFFFFF}, {0x10000000, 1}, {0x10000000, 0}};
  // The generated pack's probes, and those of the hand-made packs' ranges.
  auto probes = generated.probes;
  for (const char* text : {"1.0.0.0", "1.0.0.255", "1.0.1.0", "2.0.0.1", "3.0.0.1", "11.0.0.1", "12.0.0.1",
                           "13.0.0.1", "14.0.0.1", "15.0.0.1", "16.0.0.1", "8.8.8.8", "1.1.1.1", "9.9.9.9",
                           "5.5.5.5", "fec0::1", "feff::1"}) {
    probes.push_back(ip(text));
  }

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {{"generated", generated.bytes},
                        {"hostile", hostile.bytes()},
                        {"standard", fixture_bytes(standard_fixture())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_pack(pack, c.bytes);
    const auto from_file = PackedGeo::open(pack);
    ASSERT_TRUE(from_file.has_reader());
    auto reader = fixture_reader(c.bytes);
    ASSERT_TRUE(reader);
    const PackedGeo in_memory(*reader);
    std::size_t answered = 0;
    for (const auto& a : probes) {
      const auto got = from_file.lookup(a);
      // A fatal check stops at the first difference; with over 56000 probes a broken index would
      // otherwise flood the output. For IPv6 the message shows only the upper 64 bits.
      ASSERT_EQ(got, in_memory.lookup(a)) << (a.is_v4() ? v4_text(static_cast<std::uint32_t>(a.number().lo))
                                                         : v6_text(a.number().hi));
      answered += got.has_value();
    }
    // Two readers that both answer nothing would agree everywhere, so at least one probe has to
    // find something.
    EXPECT_GT(answered, 0u);
  }
}

// Lookups while the file is rewritten in place, truncated, swapped by rename and removed under
// them: each answers from the pack it loaded or nothing, never half of one and half of another,
// and a lookup that finds the file changed reads the path again, so the one after it answers
// from the new pack.
TEST(PackedGeoOpen, APackChangedUnderItsReaderIsReadAgain) {
  ondac::daemon::testing::TempDir dir;
  const auto pack = dir.path() / "geoip.pack";
  const auto first = fixture_bytes(standard_fixture());
  FixtureCsv other_csv;
  other_csv.country_v4 = "8.8.8.0,8.8.8.255,FR\n";
  other_csv.asn_v4 = "8.8.0.0,8.8.255.255,3215,Orange\n";
  const auto other = fixture_bytes(other_csv);
  // With different sizes, a change is visible even if both files were written within one tick of
  // the file clock.
  ASSERT_NE(first.size(), other.size());
  const GeoMatch google{"US", "Google LLC", 15169, true};
  const GeoMatch orange{"FR", "Orange", 3215, false};

  write_pack(pack, first);
  log::Capture capture;
  const auto geo = PackedGeo::open(pack);
  ASSERT_TRUE(geo.has_reader());
  EXPECT_EQ(geo.lookup(ip("8.8.8.8")), google);

  // The first lookup after a change answers nothing; the next one answers from the file now there.
  const auto next_answer = [&] {
    (void)geo.lookup(ip("8.8.8.8"));
    return geo.lookup(ip("8.8.8.8"));
  };
  write_pack(pack, other);  // `cp new old`
  // The file is still the same one, only with new content, so the index loaded before no longer
  // fits it. Giving nothing is better than using old offsets on new bytes.
  EXPECT_EQ(geo.lookup(ip("8.8.8.8")), std::nullopt) << "a lookup of the pack rewritten under it";
  EXPECT_EQ(geo.lookup(ip("8.8.8.8")), orange);
  EXPECT_EQ(geo.data_date().has_value(), true);

  { std::ofstream truncate(pack, std::ios::binary | std::ios::trunc); }  // `: > pack`
  EXPECT_EQ(next_answer(), std::nullopt);
  EXPECT_FALSE(geo.has_reader());
  // The empty file is now known to be bad. Asking again must neither bring back old data nor log a
  // second time, which the next count checks.
  EXPECT_EQ(next_answer(), std::nullopt);
  EXPECT_EQ(capture.count("GeoIP file is not a valid packed file, lookup disabled"), 1u) << "said once";

  const auto swap = dir.path() / "geoip.pack.new";
  write_pack(swap, first);
  // The path now names a different file, while the old one lives on for whoever has it open. The
  // lookup therefore has to notice a change of the path, and do so even though it has had no
  // reader since the truncation.
  std::filesystem::rename(swap, pack);  // the installer's way
  EXPECT_EQ(next_answer(), google);
  EXPECT_TRUE(geo.has_reader());

  write_pack(swap, other);
  std::filesystem::rename(swap, pack);
  EXPECT_EQ(next_answer(), orange);

  std::filesystem::remove(pack);
  EXPECT_EQ(next_answer(), std::nullopt);
  EXPECT_EQ(capture.count("GeoIP file unavailable, lookup disabled"), 1u);
  write_pack(pack, first);
  EXPECT_EQ(next_answer(), google);
  // Four changes brought a good pack: the rewrite, the two renames and the write after the
  // removal.
  EXPECT_EQ(capture.count("GeoIP pack ready"), 4u);

  // Readers on other threads while the file keeps changing: an answer is one pack's or none.
  // Every version written has a size of its own (filler ranges elsewhere), and is written by one
  // call, so that no two versions can pass for one another within one tick of the file's clock;
  // a pack cut short is shorter than any.
  std::vector<std::vector<std::uint8_t>> versions;
  std::set<std::size_t> sizes;
  for (int round = 0; round < 60; ++round) {
    FixtureCsv csv = round % 2 ? standard_fixture() : other_csv;
    for (int filler = 0;; ++filler) {
      csv.country_v4 += fmt::format("50.{}.0.0,50.{}.0.255,NL\n", filler, filler);
      auto bytes = fixture_bytes(csv);
      if (sizes.insert(bytes.size()).second) {
        versions.push_back(std::move(bytes));
        break;
      }
    }
  }
  const auto write_at_once = [](const std::filesystem::path& path, const std::uint8_t* data, std::size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A fatal check leaves only this lambda, not the test, so the reader threads below are still
    // joined.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data, n), static_cast<ssize_t>(n));
    ::close(fd);
  };
  std::atomic<bool> done{false};
  // Threads only count, and the one check comes after the join.
  std::atomic<std::size_t> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // An empty answer is allowed, since a lookup may meet the file just truncated or half
      // replaced. Only a match that belongs to neither pack is wrong.
      while (!done.load()) {
        const auto got = geo.lookup(ip("8.8.8.8"));
        if (got && *got != google && *got != orange) ++wrong;
      }
    });
  }
  for (std::size_t round = 0; round < versions.size(); ++round) {
    const auto& content = versions[round];
    switch (round % 3) {
      case 0:
        write_at_once(pack, content.data(), content.size());
        break;
      case 1:
        // A whole header and one byte more: the counts read well, but the length does not fit
        // them, so the pack must be refused.
        write_at_once(pack, content.data(), kPackHeaderBytes + 1);
        break;
      default:
        write_at_once(swap, content.data(), content.size());
        std::filesystem::rename(swap, pack);
    }
    // The writing thread looks up too, so each version is met by a lookup even if the readers get
    // no time to run.
    for (int i = 0; i < 20; ++i) {
      const auto got = geo.lookup(ip("8.8.8.8"));
      if (got && *got != google && *got != orange) ++wrong;
    }
  }
  // The last change puts a complete, known pack in place before the readers stop, so the final
  // answer does not depend on how the threads were timed.
  write_pack(swap, other);
  std::filesystem::rename(swap, pack);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(next_answer(), orange);
}

// A path that names no regular file, or nothing, gives no reader and exactly one warning, at
// once: a FIFO must not block the opener waiting for a writer.
TEST(PackedGeoOpen, FifosDirectoriesAndVanishedFilesDegradeToNoGeoData) {
  ondac::daemon::testing::TempDir dir;
  const auto fifo = dir.path() / "fifo.pack";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    const char* warning;
  };
  const Case cases[] = {
      {fifo, "GeoIP file unavailable, lookup disabled"},
      {dir.path(), "GeoIP file unavailable, lookup disabled"},
      {dir.path() / "vanished.pack", "GeoIP file unavailable, lookup disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    log::Capture capture;
    // The open runs on another thread so that a blocked one can be noticed; on this thread it
    // would hang the whole test run.
    auto opening =
        std::async(std::launch::async, [&] { return PackedGeo::open(c.path).has_reader(); });
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Blocked in open(): a writer lets it go, so the failure is reported instead of hanging.
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ADD_FAILURE() << "opening the pack blocked";
      (void)opening.get();
      if (writer >= 0) ::close(writer);
      continue;
    }
    EXPECT_FALSE(opening.get());
    // The short text matches any message of this kind, so the two counts together say that the
    // expected warning came and no other one with it.
    EXPECT_EQ(capture.count("GeoIP"), 1u);
    EXPECT_EQ(capture.count(c.warning), 1u);
  }
}

}  // namespace
}  // namespace ondac::daemon::geo::test
