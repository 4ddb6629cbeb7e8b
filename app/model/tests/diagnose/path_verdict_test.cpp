// The readings of a path run: hop counters, the ping series, hop states, places on the path and
// the one-sentence verdict; and the targets the diagnosis suggests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ondara/model/diagnose/path_verdict.hpp"
#include "ondara/model/diagnose/quick_target.hpp"

namespace ondara::model::path_verdict_test {
namespace {

using Ms = std::optional<double>;

// A hop that answered from `ip` with `replies` and missed `lost` probes.
HopStats hop(int ttl, std::optional<std::string> ip, std::vector<double> replies, int lost = 0) {
  HopStats h;
  h.hop = ttl;
  for (double ms : replies) h.add({ttl, ip, ms});
  // The losses come after the replies and carry no address, so the hop keeps `ip` from its
  // replies. With no replies at all the hop stays without an address.
  for (int i = 0; i < lost; ++i) h.add({ttl, std::nullopt, std::nullopt});
  return h;
}

RouteStats route(const std::vector<HopStats>& hops) {
  RouteStats r;
  // Hops are stored under their own number, so two with the same number would leave just the later
  // one.
  for (const auto& h : hops) r.hops[h.hop] = h;
  return r;
}

// `loss` per cent of 100 probes lost, the rest answered in `ms`.
HopStats lossy(int ttl, std::string ip, int loss, double ms = 10) {
  // `loss` must lie between 0 and 100. Above 100 the subtraction goes negative, and the cast turns
  // it into a huge element count.
  return hop(ttl, std::move(ip), std::vector<double>(static_cast<std::size_t>(100 - loss), ms), loss);
}

TEST(HopStatsTest, AProbeWithoutReplyCountsOnlyAsSent) {
  HopStats h;
  h.add({1, std::nullopt, std::nullopt});
  EXPECT_EQ(h.sent, 1);
  EXPECT_EQ(h.received, 0);
  EXPECT_FALSE(h.ip);
  EXPECT_FALSE(h.min);
  h.add({1, "10.0.0.1", 12.0});
  // A second address at the same hop replaces the first, while the counters and extremes go on
  // over both.
  h.add({1, "10.0.0.2", 4.0});
  h.add({1, std::nullopt, 8.0});  // an answer without an address keeps the last one
  EXPECT_EQ(h.sent, 4);
  EXPECT_EQ(h.received, 3);
  EXPECT_EQ(h.ip, "10.0.0.2");
  EXPECT_EQ(h.min, 4.0);
  EXPECT_EQ(h.max, 12.0);
  EXPECT_DOUBLE_EQ(h.total, 24.0);
  // Four sent and three received is a loss of 1 / 4 = 25%. The reply without an address counts as
  // received, and its 8 ms is part of the total 12 + 4 + 8 = 24.
  EXPECT_DOUBLE_EQ(h.loss(), 25.0);
}

TEST(RouteStatsTest, OrderedStopsAtTheDeepestAnswer) {
  RouteStats r;
  EXPECT_TRUE(r.ordered().empty());
  // Nine silent hops are added from the far end backwards. As long as none has answered there is
  // no deepest answer, and the ordered list is empty in spite of the probes sent.
  for (int ttl = 9; ttl >= 1; --ttl) r.add({ttl, std::nullopt, std::nullopt});
  EXPECT_FALSE(r.deepest_answer());
  EXPECT_TRUE(r.ordered().empty());
  // Now hops 1 to 4 answer. Hops 5 to 9 stay silent and are cut from the ordered list, which also
  // comes out ascending although the hops were first added in descending order.
  for (int ttl = 1; ttl <= 4; ++ttl) r.add({ttl, "10.0.0." + std::to_string(ttl), 1.0});
  EXPECT_EQ(r.deepest_answer(), 4);
  const auto ordered = r.ordered();
  ASSERT_EQ(ordered.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ordered[static_cast<std::size_t>(i)].hop, i + 1);
  // The silent probe of the first round still counts beside the answered one.
  EXPECT_EQ(ordered[0].sent, 2);
}

TEST(PingSeriesTest, SamplesReplaceKeepAndRoll) {
  PingSeries p;
  p.add(1, 10.0);
  p.add(2, std::nullopt);
  p.add(2, 30.0);          // a late reply fills the lost sample
  p.add(1, std::nullopt);  // a repeated loss keeps the reply
  p.add(3, 20.0);
  ASSERT_EQ(p.samples.size(), 3u);
  EXPECT_EQ(p.replies(), (std::vector<double>{10, 30, 20}));
  // Jitter is the mean step between neighbouring replies: 10 to 30 is 20, 30 to 20 is 10, and (20
  // + 10) / 2 = 15. It therefore depends on the order of the samples, which a replacement must not
  // disturb.
  EXPECT_DOUBLE_EQ(*p.jitter(), 15.0);
  EXPECT_DOUBLE_EQ(*p.average(), 20.0);

  PingSeries one;
  EXPECT_FALSE(one.average());
  one.add(1, 5.0);
  one.add(2, std::nullopt);
  // One reply has no neighbour to differ from, so there is no jitter, though an average would
  // exist.
  EXPECT_FALSE(one.jitter());
  EXPECT_EQ(ping_loss(one), 50.0);
  // An empty series has no loss figure at all, which keeps "nothing sent yet" apart from 0%.
  EXPECT_FALSE(ping_loss(PingSeries{}));

  PingSeries full;
  // The series keeps the newest 120 samples, so the 121st pushes out number 1.
  for (int seq = 1; seq <= 121; ++seq) full.add(seq, 1.0);
  ASSERT_EQ(full.samples.size(), 120u);
  EXPECT_EQ(full.samples.front().seq, 2);
  EXPECT_EQ(full.samples.back().seq, 121);
}

// One call of PathVerdict::state: the hop judged, the delay it adds, the hops after it in `later`,
// and the state expected.
struct StateCase {
  const char* name;
  HopStats stats;
  std::optional<double> added;
  std::vector<HopStats> later;
  HopState expected;
};

TEST(PathVerdictTest, HopStates) {
  // Loss counts against a hop when the hops after it lose packets too. After 40%, a later 20%,
  // exactly half, still means rate limiting, while 35% means real loss. A rise counts from 30 ms
  // if at least half of it persists: 40 ms with 30 added started from 10, so a later 25 keeps 15
  // and the hop is slow, but 24.9 keeps 14.9 and it is good. Silent later hops do not disprove a
  // rise, and without an added delay there is none to judge.
  const std::vector<StateCase> cases{
      {"5% then 1%", lossy(1, "a", 5), 10.0, {lossy(2, "b", 1)}, HopState::RateLimited},
      {"5% then only 3%", lossy(1, "a", 5), 10.0, {lossy(2, "b", 3), lossy(3, "c", 3)}, HopState::Losing},
      {"40% worst later 20%", lossy(1, "a", 40), 10.0, {lossy(2, "b", 20)}, HopState::RateLimited},
      {"40% worst later 35%", lossy(1, "a", 40), 10.0, {lossy(2, "b", 35)}, HopState::Losing},
      {"last hop 5%", lossy(1, "a", 5), 10.0, {}, HopState::Losing},
      {"last hop 1.9% is clean", lossy(1, "a", 1), 10.0, {}, HopState::Good},
      {"silent with later answers", hop(1, std::nullopt, {}, 3), std::nullopt, {hop(2, "b", {5})},
       HopState::RateLimited},
      {"added 30, later exactly half kept", hop(1, "a", {40}), 30.0, {hop(2, "b", {25})}, HopState::Slow},
      {"added 30, later below half", hop(1, "a", {40}), 30.0, {hop(2, "b", {24.9})}, HopState::Good},
      {"added 29.9", hop(1, "a", {40}), 29.9, {hop(2, "b", {40})}, HopState::Good},
      {"last hop added 30", hop(1, "a", {30}), 30.0, {}, HopState::Slow},
      {"later hops silent keep the rise", hop(1, "a", {45}), 45.0, {hop(2, std::nullopt, {}, 3)}, HopState::Slow},
      {"no added", hop(1, "a", {45}), std::nullopt, {}, HopState::Good},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathVerdict::state(c.stats, c.added, c.later), c.expected) << c.name;
  }
}

// Network number, owner and scope vary between the cases; the other members are fixed.
GeoPlace place(std::optional<std::uint32_t> asn, std::optional<std::string> org,
               GeoScope scope = GeoScope::Public) {
  return {scope, "DE", asn, std::move(org), false};
}

TEST(PathVerdictTest, SegmentsAlongThePath) {
  // Each hop is 1 ms slower than the one before, so no hop stands out by delay and the test is
  // about where each one lies.
  const auto r = route({hop(1, "127.0.0.1", {1}), hop(2, "192.168.1.1", {2}), hop(3, "81.0.0.1", {3}),
                        hop(4, "81.0.0.2", {4}), hop(5, "93.0.0.1", {5}), hop(6, "94.0.0.1", {6}),
                        hop(7, "10.0.0.7", {7})});
  // Hops 1, 2 and 6 have no entry and are placed without network details. The first public
  // network, AS64500, is taken as the provider's, so both its hops carry that phrase, and AS64501
  // after it is remote.
  const PathVerdict::Places places{{"81.0.0.1", place(64500, "Home Net")},
                                   {"81.0.0.2", place(64500, "Home Net")},
                                   {"93.0.0.1", place(64501, "Far Net")},
                                   {"10.0.0.7", place(std::nullopt, std::nullopt, GeoScope::Local)}};
  // Hop 7 has a private address but equals the target address, so it is "at the server". Hop 1 is
  // a loopback address and gets the phrase for this computer, even though a tunnel name is given.
  const auto readings = PathVerdict::readings(r, places, "10.0.0.7", "wg0");
  ASSERT_EQ(readings.size(), 7u);
  std::vector<std::string> phrases;
  for (const auto& reading : readings) phrases.push_back(reading.segment.phrase());
  EXPECT_EQ(phrases, (std::vector<std::string>{
                         "at a VPN client or filter on this computer",
                         "in your provider's network",
                         "in your provider's network (Home Net · AS64500)",
                         "in your provider's network (Home Net · AS64500)",
                         "in a remote network (Far Net · AS64501)",
                         "in a remote network",
                         "at the server (Local Network)",
                     }));
  // The first hop is measured from zero, so its whole 1 ms counts as added; hop 4 adds 4 - 3 = 1.
  EXPECT_EQ(readings[0].added, 1.0);
  EXPECT_EQ(readings[3].added, 1.0);

  const auto first = route({hop(1, "192.168.1.1", {1}), hop(2, "8.8.8.8", {2})});
  // The two calls differ in the tunnel name alone: with it, the same private first hop is inside
  // the VPN and no longer on the home network.
  EXPECT_EQ(PathVerdict::readings(first, {}, std::nullopt, std::nullopt)[0].segment.phrase(), "on your Wi-Fi or router");
  EXPECT_EQ(PathVerdict::readings(first, {}, std::nullopt, "tun0")[0].segment.phrase(), "inside the VPN tunnel (tun0)");
}

// One whole run. `kind` without a value means that no verdict may be given, and `hop` and
// `sentence` are then not compared.
struct VerdictCase {
  const char* name;
  std::vector<HopStats> hops;
  std::optional<std::string> target_ip;
  std::optional<PathVerdict::Kind> kind;
  std::optional<int> hop;
  std::string sentence;
};

TEST(PathVerdictTest, Verdicts) {
  const std::vector<double> three{10, 10, 10};
  // Two probes are too few for a verdict, three are enough. After silent hops the delay is 60 - 10
  // = 50, taken from hop 2, the last that answered, to hop 5; the blame falls on hop 3, the first
  // silent one. When loss and delay start at different hops the earlier one is named, and when
  // both start at one hop the sentence joins them. A 50% loss followed by a clean hop leaves the
  // route healthy, and a target that never replied outranks loss.
  const std::vector<VerdictCase> cases{
      {"nothing yet", {}, std::nullopt, std::nullopt, std::nullopt, ""},
      {"two probes at the end", {hop(1, "192.168.1.1", {1, 1})}, std::nullopt, std::nullopt, std::nullopt, ""},
      {"clean",
       {hop(1, "192.168.1.1", {1, 1, 1}), hop(2, "8.8.8.8", {12, 12, 12})},
       "8.8.8.8",
       PathVerdict::Kind::Healthy,
       std::nullopt,
       "No problem found: 2 hops, 12 ms to example.org, no packet loss."},
      {"clean, one hop",
       {hop(1, "8.8.8.8", {12, 12, 12})},
       "8.8.8.8",
       PathVerdict::Kind::Healthy,
       std::nullopt,
       "No problem found: 1 hop, 12 ms to example.org, no packet loss."},
      {"slow first hop",
       {hop(1, "192.168.1.1", {42, 42, 42}), hop(2, "8.8.8.8", {45, 45, 45})},
       std::nullopt,
       PathVerdict::Kind::Delay,
       1,
       "The delay starts at hop 1, on your Wi-Fi or router: +42 ms on that link."},
      {"slow hop after silent hops",
       {hop(1, "192.168.1.1", three), hop(2, "10.1.1.1", three), hop(3, std::nullopt, {}, 3),
        hop(4, std::nullopt, {}, 3), hop(5, "8.8.8.8", {60, 60, 60})},
       std::nullopt,
       PathVerdict::Kind::Delay,
       3,
       "The delay starts at hop 3, in a remote network: +50 ms by hop 5."},
      {"losing before slow",
       {hop(1, "192.168.1.1", three), lossy(2, "10.1.1.1", 10), lossy(3, "8.8.8.8", 10, 80)},
       std::nullopt,
       PathVerdict::Kind::Loss,
       2,
       "Packet loss starts at hop 2, in your provider's network: 10% of the packets to the end are lost."},
      {"losing with a rise",
       {hop(1, "192.168.1.1", three), lossy(2, "8.8.8.8", 10, 50)},
       std::nullopt,
       PathVerdict::Kind::Loss,
       2,
       "Packet loss and delay start at hop 2, in a remote network: 10% of the packets to the end are lost."},
      {"slow before losing",
       {hop(1, "192.168.1.1", three), hop(2, "10.1.1.1", {50, 50, 50}), lossy(3, "8.8.8.8", 10, 50)},
       std::nullopt,
       PathVerdict::Kind::Delay,
       2,
       "The delay starts at hop 2, in your provider's network: +40 ms on that link."},
      {"rate limiting alone is healthy",
       {hop(1, "192.168.1.1", three), lossy(2, "10.1.1.1", 50), hop(3, "8.8.8.8", three)},
       "8.8.8.8",
       PathVerdict::Kind::Healthy,
       std::nullopt,
       "No problem found: 3 hops, 10 ms to example.org, no packet loss."},
      {"unreachable wins over loss",
       {hop(1, "192.168.1.1", three), lossy(2, "10.1.1.1", 10)},
       "8.8.8.8",
       PathVerdict::Kind::Unreachable,
       2,
       "example.org does not answer: the last reply comes from hop 2, in your provider's network."},
  };
  for (const auto& c : cases) {
    // No places are given, so the phrases rest on the addresses and their position alone. The
    // target address goes to both calls: the first can mark the server's hop with it, the second
    // can tell whether the target was reached.
    const auto readings = PathVerdict::readings(route(c.hops), {}, c.target_ip, std::nullopt);
    const auto verdict = PathVerdict::make(readings, "example.org", c.target_ip);
    // Presence is compared first and ends the test on a mismatch, so `*c.kind` below is read only
    // when it holds a value.
    ASSERT_EQ(verdict.has_value(), c.kind.has_value()) << c.name;
    if (!verdict) continue;
    EXPECT_EQ(verdict->kind, *c.kind) << c.name;
    // Both sides are optional: a healthy verdict must name no hop at all.
    EXPECT_EQ(verdict->hop, c.hop) << c.name;
    EXPECT_EQ(verdict->sentence, c.sentence) << c.name;
  }
}

TEST(PathVerdictTest, TheCardCombinesPingAndRoute) {
  const auto readings =
      PathVerdict::readings(route({hop(1, "127.0.0.1", {0.04, 0.05, 0.03})}), {}, "127.0.0.1", std::nullopt);
  PingSeries ping;
  for (int seq = 1; seq <= 50; ++seq) ping.add(seq, 0.05);
  // Mid-trace: no route verdict, whatever the readings say.
  EXPECT_FALSE(diagnose_verdict(readings, PingSeries{}, "127.0.0.1", "127.0.0.1", "127.0.0.1", false));
  // The last argument tells that the trace has finished. The route verdict then comes first and
  // the ping figure follows it in the same sentence text.
  const auto clean = diagnose_verdict(readings, ping, "127.0.0.1", "127.0.0.1", "127.0.0.1", true);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->sentence,
            "Traceroute: No problem found: 1 hop, 0 ms to 127.0.0.1, no packet loss. Ping to 127.0.0.1: 0.0% packet "
            "loss.");
  PingSeries lossy_ping;
  for (int seq = 1; seq <= 49; ++seq) lossy_ping.add(seq, 1.0);
  lossy_ping.add(50, std::nullopt);
  const auto lost = diagnose_verdict(readings, lossy_ping, "10.0.0.1", "127.0.0.1", "127.0.0.1", false);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->kind, PathVerdict::Kind::Loss);
  EXPECT_EQ(lost->sentence, "Ping to 10.0.0.1: 2.0% packet loss.");
}

TEST(QuickTargetTest, ValidTargets) {
  // Blanks and the line break around the name go first, then the dot that ends a fully qualified
  // name.
  EXPECT_EQ(valid_target("  example.org. \n"), "example.org");
  EXPECT_EQ(valid_target("10.0.0.1"), "10.0.0.1");
  // Refused are a leading hyphen or dot, an empty text, a blank inside, a semicolon, a port after
  // the address, and 254 characters, one more than a DNS name may have in text form.
  for (const std::string& bad : std::vector<std::string>{"-x", ".x", "", "a b", std::string(254, 'a'), "a;rm", "1.2.3.4:80"}) {
    EXPECT_FALSE(valid_target(bad)) << bad;
  }
}

TEST(QuickTargetTest, Router) {
  // A service lists its interface, the machine's own addresses on it, its router and the link
  // kind, if one is known.
  const std::vector<NetworkService> home{{"eth0", {"192.168.1.20"}, "192.168.1.1", std::nullopt}};
  EXPECT_EQ(quick_router({"eth0", "192.168.1.1"}, home), "192.168.1.1");
  // With no services to consult, the router of the primary interface is enough.
  EXPECT_EQ(quick_router({"wlp2s0", "192.168.1.1"}, {}), "192.168.1.1");
  // Each bad address is both the primary router and the service's router, so falling back to the
  // services cannot rescue it. The last one is the machine's own address on eth0.
  for (const std::string bad : {"127.0.0.1", "0.0.0.0", "fe80::1", "192.168.1.20"}) {
    EXPECT_FALSE(quick_router({"eth0", bad}, {{"eth0", {"192.168.1.20"}, bad, std::nullopt}})) << bad;
  }
  // A tunnel or loopback as the primary interface is skipped; the services are tried.
  const std::vector<NetworkService> vpn{{"tun0", {"10.8.0.2"}, "10.8.0.1", "tun"},
                                        {"eth0", {"192.168.1.20"}, "192.168.1.1", std::nullopt},
                                        {"lo", {"127.0.0.1"}, "127.0.0.2", std::nullopt}};
  // tun0 and lo are passed over among the services as well, which leaves the router of eth0 as the
  // single candidate.
  EXPECT_EQ(quick_router({"tun0", "10.8.0.1"}, vpn), "192.168.1.1");
  EXPECT_EQ(quick_router({"lo", "10.9.9.1"}, vpn), "192.168.1.1");
  // A tunnel known only by its link kind.
  EXPECT_FALSE(quick_router({"corp", "10.8.0.1"}, {{"corp", {"10.8.0.2"}, "10.8.0.1", "wireguard"}}));
  // Two services with different routers: no guess.
  EXPECT_FALSE(quick_router({}, {{"eth0", {"192.168.1.20"}, "192.168.1.1", std::nullopt},
                                 {"wlan0", {"192.168.2.20"}, "192.168.2.1", std::nullopt}}));
  // The router also serves as a resolver here and is listed once in each role: equal addresses are
  // not merged across labels.
  EXPECT_EQ(system_targets({"eth0", "192.168.1.1"}, home, {"192.168.1.1", "9.9.9.9"}),
            (std::vector<QuickTarget>{{"Router", "192.168.1.1", std::nullopt},
                                      {"DNS", "192.168.1.1", std::nullopt},
                                      {"DNS", "9.9.9.9", std::nullopt}}));
}

TEST(QuickTargetTest, Connections) {
  const std::vector<HostTraffic> rows{
      {"curl", "93.184.216.34", 10, 0, {}},   {"firefox", "93.184.216.34", 500, 0, {}},
      {"ssh", "192.168.1.5", 9000, 0, {}},    {"firefox", "2001:db8::1", 9000, 0, {}},
      {"git", "140.82.112.3", 100, 100, {}},  {"apt", "151.101.2.132", 50, 0, {}},
      {"mail", "17.0.0.1", 1, 0, {}},
  };
  // curl and firefox share an address and become one target, named after firefox with its 500
  // against 10. The rest follow by traffic, git before apt, and the limit of 3 cuts off mail.
  EXPECT_EQ(connection_targets(rows, 3),
            (std::vector<QuickTarget>{{"From Connections", "93.184.216.34", "firefox"},
                                      {"From Connections", "140.82.112.3", "git"},
                                      {"From Connections", "151.101.2.132", "apt"}}));
  // A limit of zero gives an empty list, not an unlimited one.
  EXPECT_TRUE(connection_targets(rows, 0).empty());
}

}  // namespace
}  // namespace ondara::model::path_verdict_test
