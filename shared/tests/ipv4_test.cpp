/*
 * Checks how IPv4 addresses are parsed, ordered, converted to 32 bits and written as JSON. A table
 * covers accepted and refused texts, and each accepted one must also print back unchanged. The
 * remaining tests build addresses straight from octets, so they do not depend on the parser.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/ipv4.hpp"
#include "record_check.hpp"

namespace ondac {
namespace {

struct ParseCase {
  const char* text;
  // Empty when the text must be refused.
  std::optional<std::array<std::uint8_t, 4>> octets;
};

TEST(Ipv4Addr, ParsesOnlyPlainDottedQuads) {
  using Octets = std::array<std::uint8_t, 4>;
  const ParseCase cases[] = {
      {"192.168.1.1", Octets{192, 168, 1, 1}},
      {"0.0.0.0", Octets{0, 0, 0, 0}},
      {"255.255.255.255", Octets{255, 255, 255, 255}},
      {"10.0.0.1", Octets{10, 0, 0, 1}},
      {"100.64.0.10", Octets{100, 64, 0, 10}},
      // Leading zeros are ambiguous (octal to some readers), so refused.
      {"010.0.0.1", std::nullopt},
      {"00.1.2.3", std::nullopt},
      {"1.2.3.04", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"1234.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.4\n", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"1.-2.3.4", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = Ipv4Addr::parse(c.text);
    // ASSERT stops the test on a mismatch, so below this line both sides hold a value or neither
    // does. The quotes make stray spaces visible.
    ASSERT_EQ(parsed.has_value(), c.octets.has_value()) << '"' << c.text << '"';
    if (!parsed) continue;
    EXPECT_EQ(parsed->octets, *c.octets) << c.text;
    // The accepted forms are exactly the canonical text, so they round-trip.
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(Ipv4Addr, OrdersNumericallyAndConvertsToBits) {
  const Ipv4Addr nine{{9, 255, 255, 255}};
  const Ipv4Addr ten{{10, 0, 0, 2}};
  const Ipv4Addr ten_later{{10, 0, 1, 1}};
  EXPECT_LT(nine, ten);  // "9..." sorts after "10..." as text
  EXPECT_LT(ten, ten_later);
  EXPECT_EQ(ten, (Ipv4Addr{{10, 0, 0, 2}}));

  // The first octet is the highest byte: C0 is 192, A8 is 168, then 00 and 01.
  EXPECT_EQ(Ipv4Addr::from_bits(0xC0A80001u), (Ipv4Addr{{192, 168, 0, 1}}));
  EXPECT_EQ((Ipv4Addr{{192, 168, 0, 1}}).bits(), 0xC0A80001u);
  // 0x09FFFFFF is below 0x0A000002, so both orders must agree.
  EXPECT_EQ(nine.bits() < ten.bits(), nine < ten);
}

TEST(Ipv4Addr, WrittenAsDottedQuadString) {
  const Ipv4Addr addr{{172, 16, 254, 3}};
  EXPECT_EQ(testing::expect_forms_agree(addr), R"("172.16.254.3")");
  EXPECT_EQ(to_json_text(std::optional<Ipv4Addr>{}), "null");
}

}  // namespace
}  // namespace ondac
