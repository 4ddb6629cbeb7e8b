// Private addresses, well-known ranges and host-name checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ondara/model/network/host_name_rules.hpp"

namespace ondara::model::host_name_rules_test {
namespace {

TEST(HostNameRules, PrivateAddresses) {
  struct Case {
    const char* ip;
    bool is_private;
  };
  const Case cases[] = {
      {"192.168.1.20", true}, {"10.1.2.3", true},       {"172.31.0.1", true},
      {"127.0.0.1", true},    {"169.254.3.4", true},    {"100.100.100.100", true},
      {"172.32.0.1", false},  {"203.0.113.8", false},   {"104.16.5.5", false},
      {"::1", true},          {"FE80::1", true},        {"fd12::5", true},
      {"febf::1", true},      {"fec0::1", false},       {"::ffff:10.0.0.1", true},
      {"::FFFF:10.0.0.1", true}, {"2001:db8::1", false}, {"::ffff:203.0.113.8", false},
      {"", false},            {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostNameRules::is_private(c.ip), c.is_private) << c.ip;
}

TEST(HostNameRules, RangeLabels) {
  struct Case {
    const char* ip;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"104.16.5.5", "Cloudflare"},
      {"131.0.75.255", "Cloudflare"},
      {"131.0.76.0", std::nullopt},
      {"100.64.0.1", "Tailscale / carrier NAT"},
      {"100.128.0.1", std::nullopt},
      {"127.8.8.8", "localhost"},
      {"::1", "localhost"},
      {"172.16.0.1", "local network"},
      {"169.254.3.4", "link-local"},
      {"::ffff:10.0.0.1", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"203.0.113.8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HostNameRules::range_label(c.ip), c.label) << c.ip;
}

TEST(HostNameRules, Ipv4PiecesAreCountedAfterDroppingEmptyAndNonNumericOnes) {
  // The first piece lands in the highest byte, so comparing the numbers follows address order.
  EXPECT_EQ(HostNameRules::ipv4("1.2.3.4"), 0x01020304u);
  EXPECT_EQ(HostNameRules::ipv4("1..2.3.4"), 0x01020304u);
  EXPECT_EQ(HostNameRules::ipv4("255.255.255.255"), 0xffffffffu);
  // Dropping "x" leaves exactly four numbers, so this still reads as an address.
  EXPECT_EQ(HostNameRules::ipv4("1.2.x.3.4"), 0x01020304u);
  EXPECT_EQ(HostNameRules::ipv4("1.2.3"), std::nullopt);
  EXPECT_EQ(HostNameRules::ipv4("1.2.3.256"), std::nullopt);
  EXPECT_EQ(HostNameRules::ipv4("1.2.3.4.5"), std::nullopt);
  EXPECT_EQ(HostNameRules::ipv4("99999999999.1.2.3"), std::nullopt);
  EXPECT_EQ(HostNameRules::ipv4(""), std::nullopt);
}

TEST(HostNameRules, SanitizeKeepsOnlyPlausibleHostNames) {
  EXPECT_EQ(HostNameRules::sanitize("host.example."), "host.example");
  EXPECT_EQ(HostNameRules::sanitize("a_b-c.example"), "a_b-c.example");
  EXPECT_EQ(HostNameRules::sanitize(std::string(253, 'a')), std::string(253, 'a'));
  // The limit of 253 applies after the trailing dot is removed, so these 254 characters pass.
  EXPECT_EQ(HostNameRules::sanitize(std::string(253, 'a') + "."), std::string(253, 'a'));
  EXPECT_EQ(HostNameRules::sanitize(std::string(254, 'a')), std::nullopt);
  // A bad character rejects the whole name; it is not stripped out. "x.." is the exception in this
  // list and is checked by its own result.
  for (const char* bad : {"", ".", "host example", "h\xc3\xb6st.example", "<b>x</b>", "a\nb", "x.."}) {
    if (std::string(bad) == "x..") {
      EXPECT_EQ(HostNameRules::sanitize(bad), "x.");  // only one trailing dot goes
      continue;
    }
    EXPECT_EQ(HostNameRules::sanitize(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ondara::model::host_name_rules_test
