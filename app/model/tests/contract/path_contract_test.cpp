// The daemon's own writers of network paths and resolver answers against the app's readers.
#include <gtest/gtest.h>

#include "diagnose/diagnose.hpp"
#include "lib/json_sink.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::model {
namespace {

namespace d = ondac::diagnose;

// Writes the daemon's network paths and resolver comparison to JSON and decodes them as the app
// does. It runs twice: once with the optional parts left out and once with a tunnel, a target
// route and a tunnel resolver added. The records are built anew in each pass, so nothing carries
// over.
TEST(PathContract, WrittenPathsAndResolverAnswersDecodeWithTheirValues) {
  for (const bool filled : {false, true}) {
    d::NetPaths paths;
    d::DnsComparison dns;
    dns.name = "example.test";
    if (filled) {
      // The daemon holds addresses as four bytes and the app reads them as text: {10, 8, 0, 2}
      // becomes 10.8.0.2.
      paths.tunnels.push_back({"wg0", "VPN", {ondac::Ipv4Addr{{10, 8, 0, 2}}}, "split", {"10.8.0.0/24"}});
      paths.default_interface = "eth0";
      paths.target = d::TargetRoute{"example.test", ondac::Ipv4Addr{{10, 8, 0, 9}}, "wg0",
                                    ondac::Ipv4Addr{{10, 8, 0, 1}}, true};
      dns.results.push_back({ondac::Ipv4Addr{{10, 0, 0, 53}}, "Office", "supplemental", {"corp"},
                             "wg0", ondac::Ipv4Addr{{10, 8, 0, 1}}, true, "answered", 12.5, "NOERROR"});
    }
    // Added last in both passes, so back() finds it whether there are one or two results.
    dns.results.push_back({ondac::Ipv4Addr{{192, 0, 2, 53}}, "Public", "public", {}, std::nullopt,
                           std::nullopt, false, "no_answer", std::nullopt, std::nullopt});

    const auto p = decode<NetPaths>(ondac::to_json_text(paths));
    ASSERT_TRUE(p.ok()) << p.error().text << "\n" << ondac::to_json_text(paths);
    ASSERT_EQ(p->tunnels.size(), paths.tunnels.size());
    // In the first pass this compares two empty optionals.
    EXPECT_EQ(p->default_interface, paths.default_interface);
    if (filled) {
      EXPECT_EQ(p->tunnels[0].addresses, (std::vector<std::string>{"10.8.0.2"}));
      EXPECT_EQ(p->tunnels[0].service, "VPN");
      EXPECT_EQ(p->target->gateway, "10.8.0.1");
      EXPECT_TRUE(p->target->tunnel);
    }
    const auto c = decode<DnsComparison>(ondac::to_json_text(dns));
    ASSERT_TRUE(c.ok()) << c.error().text << "\n" << ondac::to_json_text(dns);
    ASSERT_EQ(c->results.size(), dns.results.size());
    EXPECT_EQ(c->results.back().address, "192.0.2.53");
    EXPECT_EQ(c->results.back().outcome, "no_answer");
    // A resolver that did not answer has no time at all; reading it as 0 ms would look like a very
    // fast answer.
    EXPECT_EQ(c->results.back().ms, std::nullopt);
    if (filled) {
      EXPECT_EQ(c->results[0].ms, 12.5);
      EXPECT_EQ(c->results[0].domains, (std::vector<std::string>{"corp"}));
      EXPECT_EQ(c->results[0].detail, "NOERROR");
    }
  }
}

}  // namespace
}  // namespace ondara::model
