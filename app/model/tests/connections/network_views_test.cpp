// The network views' pure rules: overview texts, bar widths, alert windows, the public-address
// help text, tunnels and the primary interface.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ondara/model/connections/network_views.hpp"

namespace ondara::model::network_views_test {
namespace {

// Calls the network views' free functions with literal inputs and compares the exact text, number
// or optional they return, so no daemon, socket or clock takes part. Several rules are tables of
// cases walked by one loop, which streams the failing input into the message. The tests share no
// state and can run in any order. The expected texts are complete, so a change of wording in a
// view has to be repeated here.
TEST(OverviewTexts, SharesUseOneDecimalOnlyBelowATenth) {
  const struct {
    double share;
    // The tenth is tested on the share before rounding: 0.0999 is below it, keeps one decimal and
    // rounds up to 10.0%, while exactly 0.1 takes the whole-number form.
    const char* text;
  } cases[] = {{0.05, "5.0%"}, {0.0999, "10.0%"}, {0.1, "10%"}, {0.123, "12%"}, {0, "0.0%"}, {1, "100%"}};
  for (const auto& c : cases) EXPECT_EQ(share_text(c.share), c.text) << c.share;
  // A total of zero bytes counts as a share of zero, not as a division by zero.
  EXPECT_EQ(tail_share_text(0, 0), "0.0%");
  EXPECT_EQ(tail_share_text(5, 100), "5.0%");
  EXPECT_EQ(tail_share_text(30, 100), "30%");
}

TEST(OverviewTexts, TailHostsAndCounts) {
  EXPECT_EQ(long_tail_text(7), "Long tail: 7 organizations, each under 1.0%");
  EXPECT_EQ(long_tail_text(1), "Long tail: 1 organization, each under 1.0%");
  EXPECT_EQ(hosts_subtitle(1), "1 host");
  EXPECT_EQ(hosts_subtitle(0), "0 hosts");
  // Up to 100 hosts there is nothing to announce. Beyond that the text counts the excess: 101 -
  // 100 = 1 and 110 - 100 = 10.
  EXPECT_EQ(more_hosts_text(100), std::nullopt);
  EXPECT_EQ(more_hosts_text(101), "+ 1 more");
  EXPECT_EQ(more_hosts_text(110), "+ 10 more");
  // A zero count is printed as a bare 0 without a unit, and 2048 bytes become 2 KB because units
  // step by 1024.
  EXPECT_EQ(app_traffic_subtitle(2048, 0), "↓ 2 KB · ↑ 0");
  EXPECT_EQ(host_app_title("curl", 10, 5), "curl  ↓10 B ↑5 B");
}

TEST(OverviewTexts, CreditLineSaysWhatLeavesTheComputer) {
  EXPECT_EQ(overview_credit_line(true),
            "Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. Host names "
            "are asked from your DNS resolver.");
  EXPECT_EQ(overview_credit_line(false),
            "Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. No address "
            "leaves this computer.");
}

TEST(OverviewTexts, FilterLabelsComeFromTheFirstRowWithThatKey) {
  // The country is stored in lower case while the filter key below is DE, so the lookup must not
  // depend on the case of the stored code.
  const GeoPlace de{GeoScope::Public, "de", 64500, "Example Net", false};
  const GeoPlace local{GeoScope::Local, std::nullopt, std::nullopt, std::nullopt, false};
  const std::vector<HostTraffic> rows = {{"curl", "192.0.2.1", 1, 1, de}, {"ssh", "10.0.0.2", 1, 1, local}};
  EXPECT_EQ(filter_value_label(rows, "DE", GroupDimension::Country, "en_US"), "🇩🇪 Germany");
  EXPECT_EQ(filter_value_label(rows, "AS64500", GroupDimension::Organization, "en_US"), "Example Net AS64500");
  EXPECT_EQ(filter_value_label(rows, "local", GroupDimension::Country, "en_US"), "🏠 Local Network");
  EXPECT_EQ(filter_value_label(rows, "JP", GroupDimension::Country, "en_US"), "JP");  // gone: the raw value
}

// The bar is the row's sum relative to the largest row, scaled to the full width, and the received
// part is the incoming share of that bar. For 3 in, 1 out and largest 4 at width 200, the bar is
// 4/4 * 200 = 200 and received is 3/4 * 200 = 150. With 1 byte against a billion the bar would
// nearly vanish, so it is raised to the stub of 2, all of it received.
TEST(TrafficBar, WidthsFollowTheLargestRowWithAStub) {
  const struct {
    std::uint64_t in, out, largest;
    double bar, received;
  } cases[] = {
      {3, 1, 4, 200, 150},  // three quarters received
      {1, 1, 4, 100, 50},
      {0, 0, 4, 2, 0},  // no bytes in a list with traffic: the stub
      {0, 0, 0, 0, 0},  // nothing anywhere: no bar
      {1, 0, 1'000'000'000, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(traffic_bar_widths(c.in, c.out, c.largest, 200), (TrafficBarWidths{c.bar, c.received}))
        << c.in << "/" << c.out << "/" << c.largest;
  }
  // Counters near the top of 64 bits do not wrap in the sum.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The sum is twice the largest row, so the bar is twice the width of 100: it is not clamped. A
  // sum wrapped at 64 bits would give about 100 instead.
  const auto huge = traffic_bar_widths(kMax, kMax, kMax, 100);
  EXPECT_DOUBLE_EQ(huge.bar, 200);
  EXPECT_DOUBLE_EQ(huge.received, 100);
}

TEST(Alerts, IdAndNetwork) {
  const NewNetworkAlert named{1700000000, "curl", 64500, "Example Net"};
  const NewNetworkAlert bare{1700000000, "curl", 64500, std::nullopt};
  // The id joins time, process name and AS number; the network's name is not part of it.
  EXPECT_EQ(alert_id(named), "1700000000-curl-64500");
  EXPECT_EQ(alert_network(named), "Example Net (AS64500)");
  EXPECT_EQ(alert_network(bare), "AS64500");
}

TEST(Alerts, WindowReachesBackToTheAlertWithAMargin) {
  const double now = 2'000'000'000;
  // The subtraction is done in double, so a negative age gives an alert time later than now.
  auto at = [&](double age) { return NewNetworkAlert{static_cast<std::uint64_t>(now - age), "p", 1, {}}; };
  using enum TimeWindow;
  // The current window stays when it already spans the age, even at exactly 3600 s. Only when it
  // is too short is a wider one chosen, and then 300 s are added: 5 h 56 min is 21360 s, plus 300
  // is 21660, more than the 21600 of six hours, so the day is taken. An age of 8 days fits no
  // window here and gets Last7Days.
  const struct {
    double age;
    TimeWindow current, want;
  } cases[] = {
      {1800, LastHour, LastHour},
      {7200, LastHour, Last6Hours},
      {5 * 3600 + 56 * 60, LastHour, Last24Hours},  // within 300 s of six hours
      {8 * 86400, LastHour, Last7Days},
      {7200, Last24Hours, Last24Hours},
      {-600, LastHour, LastHour},  // in the future
      {3600, LastHour, LastHour},  // exactly the span
  };
  for (const auto& c : cases) EXPECT_EQ(alert_window(at(c.age), c.current, now), c.want) << c.age;
}

TEST(Alerts, ContextHoldsExactNamesByPid) {
  auto live = [](std::int32_t pid, std::string name) {
    ScoredProcess p;
    p.sample.pid = pid;
    p.sample.name = std::move(name);
    return p;
  };
  const NewNetworkAlert alert{1, "worker", 1, {}};
  // The pids are passed in descending order to show that the result is sorted. Names must be
  // equal, not just share a prefix, so worker-agent is left out.
  const auto context = alert_processes(alert, {live(900, "worker"), live(400, "worker"), live(5, "worker-agent")});
  ASSERT_EQ(context.size(), 2u);
  EXPECT_EQ(context[0].sample.pid, 400);
  EXPECT_EQ(context[1].sample.pid, 900);
}

TEST(PublicAddressHelp, JoinsItsPiecesInOrder) {
  // The network name Swiss is given but does not appear in the expected text; only the country
  // code does.
  const PublicAddress known{"203.0.113.7", GeoPlace{GeoScope::Public, "CH", 3303, "Swiss", false}, "stub-dns"};
  const PublicAddress bare{"2001:db8::1", std::nullopt, std::nullopt};
  EXPECT_EQ(public_address_help(IPFamily::v4, known, false, false),
            "Public IPv4 address: from stub-dns. Country CH: from the offline ip-location-db data. Click to copy.");
  EXPECT_EQ(public_address_help(IPFamily::v6, bare, true, true),
            "Public IPv6 address: source not known. This computer leaves through IPv6 for sites that have both "
            "families. Country: not known. Traffic leaves through a VPN: this is the VPN's exit, which can be in "
            "another place than this computer. Click to copy.");
}

TEST(Tunnels, ByNameOrByLinkKind) {
  // Either sign is enough: a known name prefix, or a known link kind under an ordinary name such
  // as corp or enp3s0. Prefixes are case-sensitive, so WG0 without a kind is no tunnel.
  const struct {
    const char* name;
    std::optional<std::string> kind;
    bool tunnel;
  } cases[] = {
      {"utun4", {}, true},        {"ipsec0", {}, true},      {"wg0", {}, true},
      {"tun0", {}, true},         {"eth0", {}, false},       {"corp", "wireguard", true},
      {"vpn1", "tun", true},      {"veth0", "veth", false},  {"WG0", {}, false},
      {"enp3s0", "xfrm", true},   {"", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tunnel_interface(c.name, c.kind), c.tunnel) << c.name;
}

TEST(PrimaryInterface, LowestMetricDefaultRouteOfTheMainTable) {
  using R = DefaultRouteCandidate;
  EXPECT_EQ(primary_interface({}), std::nullopt);
  EXPECT_EQ(primary_interface({R{"eth0", 24, 0, kMainRouteTable}}), std::nullopt);  // no default route
  // The lower metric wins although it is listed second; on equal metrics, as in the next check,
  // the first candidate is kept.
  EXPECT_EQ(primary_interface({R{"wlan0", 0, 600, kMainRouteTable}, R{"eth0", 0, 100, kMainRouteTable}}), "eth0");
  EXPECT_EQ(primary_interface({R{"a", 0, 100, kMainRouteTable}, R{"b", 0, 100, kMainRouteTable}}), "a");
  // Metric 0 would beat 100, but wg0's route is in another table and is ignored before metrics are
  // compared.
  EXPECT_EQ(primary_interface({R{"wg0", 0, 0, 51820}, R{"eth0", 0, 100, kMainRouteTable}}), "eth0");
}

}  // namespace
}  // namespace ondara::model::network_views_test
