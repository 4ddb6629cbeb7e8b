// The pure rules: the route for an address, tunnels and their mode, the default interface, the
// DNS checks and how one query's outcome reads, the host-name rule and the stored settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path/dns.hpp"
#include "path/routes.hpp"
#include "path/settings.hpp"

namespace ondac::daemon::path::test {
namespace {

using diagnose::NetInterface;
using diagnose::Route;

// The text must be a valid IPv4 literal, because the parse result is dereferenced without a check.
Ipv4Addr ip(const char* text) { return *Ipv4Addr::parse(text); }

// The prefix comes third here but last in Route, so that the scoped flag and the gateway can be
// left off by the many rows that need neither.
Route route(const char* interface, const char* destination, std::uint8_t prefix, bool scoped = false,
            std::optional<Ipv4Addr> gateway = std::nullopt) {
  return Route{interface, ip(destination), gateway, scoped, prefix};
}

TEST(RouteForTest, LongestPrefixFirstInTableOrderAndScopes) {
  const std::vector<Route> table = {
      route("eth0", "0.0.0.0", 0, false, ip("192.168.1.1")),
      route("wlan0", "0.0.0.0", 0),
      route("eth0", "10.0.0.0", 8),
      route("tun0", "10.8.0.0", 24),
      route("tun1", "10.8.0.0", 24),
      route("vpn", "10.8.0.0", 25, true),  // scoped: only asked by name
      route("eth0", "10.8.0.5", 32),
  };
  // No interface asks the unscoped routes of the whole table; a name narrows the search to that
  // interface's routes and lets its scoped ones in.
  struct Case {
    const char* address;
    std::optional<std::string_view> interface;
    const char* want;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {"8.8.8.8", std::nullopt, "eth0"},     // the first of two defaults
      {"10.1.2.3", std::nullopt, "eth0"},    // /8 beats /0
      {"10.8.0.9", std::nullopt, "tun0"},    // first of equal /24s; the scoped /25 is not a candidate
      {"10.8.0.5", std::nullopt, "eth0"},    // /32 to the host itself
      {"10.8.0.9", "vpn", "vpn"},            // by name: scoped routes count
      {"10.8.0.200", "vpn", nullptr},        // outside the scoped /25
      {"10.8.0.9", "wlan0", "wlan0"},        // the interface's own default
  };
  for (const auto& c : cases) {
    const auto* got = routes::route_for(table, ip(c.address), c.interface);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.address;
    } else {
      // ASSERT leaves the test on a null result, so the next line never dereferences it.
      ASSERT_NE(got, nullptr) << c.address;
      EXPECT_EQ(got->interface, c.want) << c.address;
    }
  }
  // An empty table yields null rather than some default.
  EXPECT_EQ(routes::route_for({}, ip("1.2.3.4")), nullptr);
}

TEST(TunnelTest, NamesAndKinds) {
  // Without an interface list the name alone decides.
  for (const char* name : {"wg0", "ppp0", "ipsec0", "utun4", "tun7", "tap1"}) EXPECT_TRUE(routes::is_tunnel(name)) << name;
  // The near misses fix the rule's edges: "ipse" is one letter short of a tunnel prefix, "UTUN1"
  // shows that case counts, and "vpnx" says nothing by name though its kind makes it a tunnel
  // below.
  for (const char* name : {"ipse", "en0", "bridge0", "UTUN1", "eth0", "vpnx"}) EXPECT_FALSE(routes::is_tunnel(name)) << name;
  // The last member is the interface's kind, which may be absent. The names vpnx, corp and v1 do
  // not look like tunnels, so the kind has to decide for them.
  const std::vector<NetInterface> interfaces = {
      {"vpnx", {}, std::nullopt, "tun"},     {"corp", {}, std::nullopt, "wireguard"},
      {"ipsec-x", {}, std::nullopt, "xfrm"}, {"v1", {}, std::nullopt, "vti"},
      {"veth0", {}, std::nullopt, "veth"},   {"eth0", {}, std::nullopt, std::nullopt},
  };
  for (const char* name : {"vpnx", "corp", "ipsec-x", "v1"}) EXPECT_TRUE(routes::is_tunnel(name, interfaces)) << name;
  // A veth kind is no tunnel, and an absent kind adds nothing to the name. "missing" has no entry
  // in the list, which must read as no tunnel and not as an error.
  for (const char* name : {"veth0", "eth0", "missing"}) EXPECT_FALSE(routes::is_tunnel(name, interfaces)) << name;
}

TEST(TunnelTest, ModeAndNetworks) {
  const NetInterface utun3{"utun3", {ip("10.8.0.2")}, std::nullopt, std::nullopt};
  // The two halves make a full tunnel though the real default leaves by en0; neither is listed.
  std::vector<Route> table = {route("en0", "0.0.0.0", 0), route("utun3", "0.0.0.0", 1),
                              route("utun3", "128.0.0.0", 1), route("utun3", "10.8.0.2", 32),
                              route("utun3", "10.8.0.1", 32), route("utun3", "224.0.0.0", 4),
                              route("utun3", "255.255.255.255", 32), route("utun3", "10.9.0.0", 16, true),
                              route("utun3", "10.8.0.1", 32)};
  auto t = routes::tunnel(table, utun3);
  EXPECT_EQ(t.mode, "full");
  EXPECT_EQ(t.networks, std::vector<std::string>{"10.8.0.1/32"});  // no multicast, broadcast, own or scoped
  EXPECT_EQ(t.addresses, utun3.addresses);

  // One half only: split. Twenty networks: the first sixteen.
  table = {route("utun3", "0.0.0.0", 1)};
  for (int i = 0; i < 20; ++i) table.push_back(route("utun3", ("10." + std::to_string(i) + ".0.0").c_str(), 16));
  t = routes::tunnel(table, utun3);
  EXPECT_EQ(t.mode, "split");
  ASSERT_EQ(t.networks.size(), 16u);
  EXPECT_EQ(t.networks.front(), "10.0.0.0/16");
  EXPECT_EQ(t.networks.back(), "10.15.0.0/16");
  // A default route of its own: full.
  EXPECT_EQ(routes::tunnel({route("utun3", "0.0.0.0", 0)}, utun3).mode, "full");
}

TEST(NetPathsTest, TunnelsDefaultInterfaceAndTarget) {
  // The kinds work against the names here: vpnx is a tunnel by its kind alone, and eth0 stays an
  // ordinary interface although it has a kind.
  const std::vector<NetInterface> interfaces = {{"lo", {ip("127.0.0.1")}, std::nullopt, std::nullopt},
                                                {"vpnx", {ip("10.8.0.2")}, std::nullopt, "tun"},
                                                {"eth0", {ip("192.168.1.2")}, std::nullopt, "veth"}};
  const std::vector<Route> table = {route("eth0", "0.0.0.0", 0, true),  // scoped default: not the default
                                    route("vpnx", "10.8.0.0", 24),
                                    route("lo", "127.0.0.0", 8)};
  // The target is a pair of the host as it was asked for and its address.
  auto paths = routes::paths(table, interfaces, std::make_pair(std::string("10.8.0.5"), ip("10.8.0.5")));
  ASSERT_EQ(paths.tunnels.size(), 1u);
  EXPECT_EQ(paths.tunnels[0].interface, "vpnx");
  EXPECT_EQ(paths.tunnels[0].mode, "split");
  EXPECT_EQ(paths.tunnels[0].networks, std::vector<std::string>{"10.8.0.0/24"});
  EXPECT_FALSE(paths.default_interface);
  ASSERT_TRUE(paths.target);
  EXPECT_EQ(*paths.target, (diagnose::TargetRoute{"10.8.0.5", ip("10.8.0.5"), "vpnx", std::nullopt, true}));

  // Two unscoped defaults: the first; a target without a route has no interface and no tunnel.
  const std::vector<Route> two = {route("wlan0", "0.0.0.0", 0, false, ip("192.168.1.1")), route("eth0", "0.0.0.0", 0)};
  paths = routes::paths(two, interfaces, std::nullopt);
  // wlan0 is not in the interface list, so the default interface is taken from the routes alone.
  EXPECT_EQ(paths.default_interface, "wlan0");
  EXPECT_FALSE(paths.target);
  paths = routes::paths({}, {}, std::make_pair(std::string("h"), ip("1.2.3.4")));
  // The target is still reported when there is no route, so the reader can tell "no route" from
  // "no target asked", where the whole member is empty.
  EXPECT_EQ(*paths.target, (diagnose::TargetRoute{"h", ip("1.2.3.4"), std::nullopt, std::nullopt, false}));
}

TEST(DnsChecksTest, SystemResolversThenThePublicOnes) {
  const DnsSettings settings;
  // One resolver for each role: the flag at the end gives "default", a domain list without the
  // flag gives "supplemental", and neither of them gives "unused".
  const std::vector<diagnose::Resolver> resolvers = {
      {{}, std::nullopt, std::nullopt, ip("192.168.1.1"), true},
      {{"corp.example"}, std::string("Work VPN"), std::string("utun3"), ip("10.8.0.1"), false},
      {{}, std::nullopt, std::nullopt, ip("10.0.0.53"), false},
  };
  const auto checks = dns::checks(resolvers, settings.publics());
  // Three system resolvers and the four default public ones. The order is fixed, system first, and
  // the indexes below rely on it.
  ASSERT_EQ(checks.size(), 7u);
  // A resolver without a name of its own is labelled "System"; the second one keeps its name as
  // the label.
  EXPECT_EQ(checks[0], (dns::Check{"System", {}, std::nullopt, "default", ip("192.168.1.1")}));
  EXPECT_EQ(checks[1], (dns::Check{"Work VPN", {"corp.example"}, "utun3", "supplemental", ip("10.8.0.1")}));
  EXPECT_EQ(checks[2], (dns::Check{"System", {}, std::nullopt, "unused", ip("10.0.0.53")}));
  EXPECT_EQ(checks[3], (dns::Check{"Google", {}, std::nullopt, "public", ip("8.8.8.8")}));
  EXPECT_EQ(checks[6], (dns::Check{"OpenDNS", {}, std::nullopt, "public", ip("208.67.222.222")}));
  // Without system resolvers the public checks remain.
  EXPECT_EQ(dns::checks({}, settings.publics()).size(), 4u);
}

TEST(DnsResultTest, OutcomeDetailAndRoute) {
  const std::vector<Route> table = {route("en0", "0.0.0.0", 0, false, ip("192.168.1.1")),
                                    route("utun3", "10.8.0.0", 24), route("vpnx", "10.9.0.0", 24)};
  const std::vector<NetInterface> interfaces = {{"vpnx", {}, std::nullopt, "tun"}};
  const dns::Check via_tunnel{"Work", {}, std::nullopt, "default", ip("10.8.0.1")};
  const dns::Check via_kind{"Work", {}, std::nullopt, "default", ip("10.9.0.1")};
  const dns::Check via_en0{"System", {}, std::nullopt, "default", ip("1.1.1.1")};
  // The same values as via_en0: what makes it routeless is the empty table its cases pass.
  const dns::Check no_route{"System", {}, std::nullopt, "default", ip("1.1.1.1")};
  const dns::Check scoped{"Work", {}, std::string("utun9"), "supplemental", ip("10.7.0.1")};
  // The check and the routes are held by reference, so whatever a case names has to be a variable
  // that outlives the loop. That is why the empty table below has a name.
  struct Case {
    const char* what;
    const dns::Check& check;
    // Either a finished probe or the text of the error that kept the query from being made; such a
    // text becomes the detail unchanged.
    dns::QueryOutcome outcome;
    const std::vector<Route>& routes;
    std::string outcome_text;
    std::optional<double> ms;
    std::optional<std::string> detail;
    std::optional<std::string> interface;
    bool tunnel;
  };
  const std::vector<Route> none;
  const std::vector<Case> cases = {
      {"answer", via_en0, diagnose::DnsProbe{diagnose::DnsReply{0, 12.5}}, table, "answered", 12.5, std::nullopt, "en0", false},
      {"nxdomain", via_en0, diagnose::DnsProbe{diagnose::DnsReply{3, 4.0}}, table, "answered", 4.0, "response code 3", "en0", false},
      {"timeout in a tunnel", via_tunnel, diagnose::DnsProbe{diagnose::DnsTimeout{}}, table, "blocked", std::nullopt, "no answer through utun3", "utun3", true},
      {"refused in a tunnel by kind", via_kind, diagnose::DnsProbe{diagnose::DnsRefused{}}, table, "blocked", std::nullopt, "refused through vpnx", "vpnx", true},
      {"timeout on en0", via_en0, diagnose::DnsProbe{diagnose::DnsTimeout{}}, table, "no_answer", std::nullopt, "no answer through en0", "en0", false},
      {"no route", no_route, diagnose::DnsProbe{diagnose::DnsTimeout{}}, none, "no_answer", std::nullopt, "no answer with no route to it", std::nullopt, false},
      {"refused without a route", no_route, diagnose::DnsProbe{diagnose::DnsRefused{}}, none, "no_answer", std::nullopt, "refused with no route to it", std::nullopt, false},
      {"the check's own interface without a route", scoped, diagnose::DnsProbe{diagnose::DnsRefused{}}, table, "blocked", std::nullopt, "refused through utun9", "utun9", true},
      {"a query not made", via_en0, std::string("system error: not a DNS name: a..b"), table, "no_answer", std::nullopt, "system error: not a DNS name: a..b", "en0", false},
  };
  for (const auto& c : cases) {
    const auto r = dns::result(c.check, c.outcome, c.routes, interfaces);
    EXPECT_EQ(r.outcome, c.outcome_text) << c.what;
    EXPECT_EQ(r.ms, c.ms) << c.what;
    EXPECT_EQ(r.detail, c.detail) << c.what;
    EXPECT_EQ(r.interface, c.interface) << c.what;
    EXPECT_EQ(r.tunnel, c.tunnel) << c.what;
    EXPECT_EQ(r.label, c.check.label) << c.what;
    EXPECT_EQ(r.address, c.check.address) << c.what;
  }
  // The gateway comes from the matched route, here en0's default.
  EXPECT_EQ(dns::result(via_en0, diagnose::DnsProbe{diagnose::DnsTimeout{}}, table, {}).gateway, ip("192.168.1.1"));
}

TEST(HostNameTest, TrimsAndChecks) {
  EXPECT_EQ(host_name("  gateway "), "gateway");
  // 253 characters is the longest name accepted; the 254 in the bad list is the first length
  // refused.
  const std::string long_ok(253, 'a');
  // "a..b" passes: this rule looks at characters, the start and the length, not at empty labels.
  for (const std::string& ok : {std::string("10.0.0.1"), std::string("a-b"), std::string("a..b"), long_ok}) {
    EXPECT_EQ(host_name(ok), ok) << ok;
  }
  // A colon is refused, which rules out IPv6 literals, and so are an underscore and bytes outside
  // ASCII. Blanks are trimmed at the ends but not allowed inside, and "  " trims down to an empty
  // name, refused like "".
  for (const std::string& bad : {std::string("-host"), std::string(".host"), std::string("fe80::1"), std::string("host_1"),
                                 std::string(""), std::string("  "), std::string("a b"), std::string("h\xc3\xa9"),
                                 std::string(254, 'a')}) {
    EXPECT_FALSE(host_name(bad)) << bad;
  }
}

TEST(DnsSettingsTest, StoredValuesAreCheckedWhole) {
  // The stored form is a JSON array of exactly four IPv4 strings, kept in order.
  const auto good = parse_public_resolvers(R"(["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5"])");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value()[3], ip("127.0.0.5"));
  // One wrong entry fails the whole value: three good addresses followed by a number or an IPv6
  // address are not kept in part. Empty text, an object and an unclosed array fail as well.
  for (const char* bad : {"", "[]", R"(["127.0.0.2","127.0.0.3","127.0.0.4"])", R"(["1.1.1.1","1.1.1.1","1.1.1.1",5])",
                          R"(["1.1.1.1","1.1.1.1","1.1.1.1","::1"])", R"({"a":1})", "[\"1.1.1.1\""}) {
    EXPECT_FALSE(parse_public_resolvers(bad).ok()) << bad;
  }
  // The default name is trimmed before it is returned, and an underscore is refused, as in a host
  // name.
  EXPECT_EQ(parse_default_name(" example.org ").value(), "example.org");
  EXPECT_FALSE(parse_default_name("bad_name").ok());
}

}  // namespace
}  // namespace ondac::daemon::path::test
