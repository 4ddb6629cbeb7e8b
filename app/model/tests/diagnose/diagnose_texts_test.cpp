// The diagnosis's figure tiles, hop-row texts, VPN and DNS lines, and the ping chart's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ondara/model/diagnose/diagnose_texts.hpp"

namespace ondara::model::diagnose_texts_test {
namespace {

// Turns a list of round trips into a series, where nullopt is a lost ping.
PingSeries series(const std::vector<std::optional<double>>& ms) {
  PingSeries p;
  std::int64_t seq = 0;
  // The numbers run 1, 2, 3 and so on without repeats, because a second sample with the same
  // number would replace the first instead of adding one.
  for (const auto& v : ms) p.add(++seq, v);
  return p;
}

// Reduces the tiles to their texts in display order, with a dash for a missing value, so that a
// whole row compares as one list.
std::vector<std::string> values(const std::vector<DiagnoseTile>& tiles) {
  std::vector<std::string> out;
  for (const auto& t : tiles) out.push_back(t.value.value_or("—"));
  return out;
}

TEST(DiagnoseTexts, Tiles) {
  // With no samples four tiles have no value, but the count is a real "0".
  EXPECT_EQ(values(diagnose_tiles({})), (std::vector<std::string>{"—", "—", "—", "—", "0"}));
  // One reply is enough for the first two tiles, while the third stays a dash until there are two
  // replies.
  EXPECT_EQ(values(diagnose_tiles(series({12.4}))), (std::vector<std::string>{"12 ms", "12 ms", "—", "0.0%", "1"}));
  // 49 replies and one loss give 1 / 50 = 2.0%. The lost ping comes last, yet the first tile still
  // shows 10 ms, so a loss does not blank it.
  std::vector<std::optional<double>> fifty(49, 10.0);
  fifty.push_back(std::nullopt);
  const auto tiles = diagnose_tiles(series(fifty));
  EXPECT_EQ(values(tiles), (std::vector<std::string>{"10 ms", "10 ms", "0.0 ms", "2.0%", "50"}));
  // Index 3 is the loss tile: it is in alert at 2.0% and not at 0%.
  EXPECT_TRUE(tiles[3].alert);
  EXPECT_FALSE(diagnose_tiles(series({1.0, 2.0})).at(3).alert);
}

// The last member stays empty, since none of the texts expected below draws on it.
HopReading reading(HopStats stats, HopState state, std::optional<double> added) {
  return {std::move(stats), state, added, {}};
}

TEST(DiagnoseTexts, HopRows) {
  HopStats silent;
  silent.hop = 4;
  // Neither address nor time is given, so all three probes count as lost. Total silence changes
  // the wording to "No reply" although the state is RateLimited, and the hint to click stays empty
  // because there is no address to ping.
  for (int i = 0; i < 3; ++i) silent.add({4, std::nullopt, std::nullopt});
  const auto none = hop_texts(reading(silent, HopState::RateLimited, std::nullopt));
  EXPECT_EQ(none, (HopTexts{"4", "100%", "—", "No reply", "minus.circle", "no reply", ""}));

  HopStats answered;
  answered.hop = 2;
  answered.add({2, "10.0.0.1", 1.0});
  answered.add({2, "10.0.0.1", 3.0});
  // Three probes with two replies lose 1 / 3, shown as 33%, and the average covers the replies
  // alone: (1 + 3) / 2 = 2.0. The lost probe does not erase the address.
  answered.add({2, std::nullopt, std::nullopt});
  EXPECT_EQ(hop_texts(reading(answered, HopState::RateLimited, -3.4)),
            (HopTexts{"2", "33%", "-3 ms", "Rate limited", "minus.circle", "min 1.0 · avg 2.0 · max 3.0 ms",
                      "Click to ping 10.0.0.1"}));
  EXPECT_EQ(hop_texts(reading(answered, HopState::Slow, 12.6)).added, "+13 ms");
  EXPECT_EQ(hop_texts(reading(answered, HopState::Losing, 0.0)).state, "Losing packets");
  // A rise of zero still carries its plus sign.
  EXPECT_EQ(hop_texts(reading(answered, HopState::Good, 0.0)).added, "+0 ms");

  EXPECT_EQ(route_subtitle({}), "waiting for the first hops");
  // The scale does not go below 60 here: an empty route and one with a 20 ms hop both give 60.
  EXPECT_EQ(route_scale({}), 60.0);
  HopStats fast;
  fast.add({1, "10.0.0.1", 20.0});
  EXPECT_EQ(route_scale({reading(fast, HopState::Good, 20.0)}), 60.0);
  EXPECT_EQ(route_subtitle({reading(fast, HopState::Good, 20.0)}), "1 hop");
  EXPECT_EQ(route_subtitle({reading(fast, HopState::Good, 20.0), reading(answered, HopState::Good, 0.0)}), "2 hops");
  // The note on loss at one hop speaks of the hops after it: not under a route of one hop.
  const std::string loss_note =
      "Loss on one hop only, with clean hops after it, is a router that limits its replies, not a fault. "
      "Click a hop to ping it.";
  EXPECT_EQ(route_note({reading(fast, HopState::Good, 20.0)}), "Click a hop to ping it.");
  EXPECT_EQ(route_note({reading(fast, HopState::Good, 20.0), reading(answered, HopState::Good, 0.0)}), loss_note);
  // An empty route gets the long note too; the short one belongs to a route of exactly one hop.
  EXPECT_EQ(route_note({}), loss_note);
}

TEST(DiagnoseTexts, RoutesTunnelsAndResolvers) {
  // Without an interface the text says "no route"; with one it names the interface and then the
  // gateway.
  EXPECT_EQ(target_route_text({"example.org", "192.0.2.1", std::nullopt, std::nullopt, false}),
            "example.org leaves on no route, outside any VPN");
  EXPECT_EQ(target_route_text({"example.org", "192.0.2.1", "wg0", "10.8.0.1", true}),
            "example.org leaves on wg0 via 10.8.0.1, through the VPN");
  EXPECT_EQ(tunnel_mode_text({"wg0", {}, {}, "full", {}}), "Full tunnel: all traffic");
  EXPECT_EQ(tunnel_mode_text({"wg0", {}, {}, "split", {}}), "Split tunnel");

  // One result is changed step by step, so fields set earlier remain. The 11.6 ms is still there
  // when the outcome turns to "blocked" and "no_answer", which shows that those outcomes take
  // precedence over the time.
  DnsComparison::Result r;
  r.scope = "supplemental";
  r.domains = {"corp.example", "lab.example"};
  EXPECT_EQ(dns_scope_text(r), "for corp.example, lab.example");
  r.scope = "default";
  EXPECT_EQ(dns_scope_text(r), "in use");
  r.scope = "unused";
  EXPECT_EQ(dns_scope_text(r), "configured, not in use");
  r.scope = "public";
  EXPECT_EQ(dns_scope_text(r), "public");
  r.outcome = "answered";
  EXPECT_EQ(dns_result_text(r), "answered");
  r.ms = 11.6;
  EXPECT_EQ(dns_result_text(r), "12 ms");
  r.outcome = "blocked";
  EXPECT_EQ(dns_result_text(r), "Blocked — no answer through the VPN");
  r.outcome = "no_answer";
  // With an empty detail the dash and the space after it remain in the text.
  EXPECT_EQ(dns_result_text(r), "No answer — ");
  r.detail = "timed out";
  EXPECT_EQ(dns_result_text(r), "No answer — timed out");
  EXPECT_EQ(dns_route_text(r), "—");
  r.interface = "wg0";
  r.tunnel = true;
  EXPECT_EQ(dns_route_text(r), "wg0 (VPN)");

  const auto defaults = public_resolver_targets({});
  ASSERT_EQ(defaults.size(), 4u);
  EXPECT_EQ(defaults[0], (QuickTarget{"Google", "8.8.8.8", std::nullopt}));
  EXPECT_EQ(defaults[3], (QuickTarget{"OpenDNS", "208.67.222.222", std::nullopt}));
  const auto mine = public_resolver_targets({"127.0.0.2", "not an address", "127.0.0.4"});
  EXPECT_EQ(mine[0].address, "127.0.0.2");
  EXPECT_EQ(mine[1].address, "1.1.1.1");
  EXPECT_EQ(mine[2].address, "127.0.0.4");
  EXPECT_EQ(mine[3].address, "208.67.222.222");

  // Elapsed seconds are cut, not rounded: 12.9 shows as 12. An end before the start shows 0
  // instead of a negative time.
  EXPECT_EQ(running_text(100.0, 112.9, std::nullopt), "running · 12 s");
  EXPECT_EQ(running_text(100.0, 99.0, "eth0"), "running · 0 s · via eth0");
}

TEST(PingChartMath, AxisTopAndGrid) {
  struct Case {
    std::vector<std::optional<double>> ms;
    double top;
    std::vector<std::int64_t> grid;
  };
  // These tops fit the largest reply plus 40 with a floor of 120: 130 gives 170, 180 gives 220,
  // and 35 stays at 120. The grid steps by 50 up to a top of 170 and by 100 at 220.
  const std::vector<Case> cases{
      {{}, 120, {0, 50, 100}},
      {{35.0, std::nullopt}, 120, {0, 50, 100}},
      {{180.0}, 220, {0, 100, 200}},
      {{130.0}, 170, {0, 50, 100, 150}},
      {{std::nullopt}, 120, {0, 50, 100}},
  };
  for (const auto& c : cases) {
    const double top = ping_axis_top(series(c.ms));
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(ping_grid(top), c.grid);
  }
}

TEST(PingChartMath, SlotsAndHover) {
  const PingChartGeometry g{163, 100};  // plot 44 … 159: step 115 / 119
  const double step = 115.0 / 119.0;
  // Ten samples sit in the ten rightmost slots; the newest at the right edge.
  EXPECT_DOUBLE_EQ(g.x(9, 10), 159.0);
  // The oldest of ten samples sits 9 slots left of the last one: slot 119 - 9 = 110.
  EXPECT_DOUBLE_EQ(g.x(0, 10), 44.0 + step * 110);
  struct Hover {
    double x;
    std::size_t n;
    std::optional<std::size_t> index;
  };
  const std::vector<Hover> hovers{
      {44, 10, 0},                 // far left of the samples: the oldest
      {44 + step * 110, 10, 0},    // exactly on the oldest
      {44 + step * 110.6, 10, 1},  // nearer the next slot
      {159, 10, 9},
      {400, 10, 9},  // beyond the right edge: the newest
      {100, 0, std::nullopt},
  };
  // The nearest slot wins: position 110.6 rounds to slot 111, which is sample 111 - 110 = 1.
  // Positions outside the samples go to the nearest end, and an empty series has no index.
  for (const auto& h : hovers) EXPECT_EQ(g.hover_index(h.x, h.n), h.index) << h.x;
  // No plot to draw on: nothing is placed or hovered.
  for (const PingChartGeometry flat : {PingChartGeometry{40, 100}, PingChartGeometry{48, 100},
                                       PingChartGeometry{200, 10}}) {
    // Width 40 ends before the plot's left edge at 44, width 48 leaves 48 - 4 - 44 = 0 for it, and
    // a height of 10 is too low.
    EXPECT_FALSE(flat.drawable());
    EXPECT_FALSE(flat.hover_index(60, 5));
  }
  // An infinite position is refused, unlike the finite 400 above, which goes to the newest sample.
  EXPECT_FALSE(g.hover_index(std::numeric_limits<double>::infinity(), 5));
  // Odd round trips stay on the plot.
  EXPECT_DOUBLE_EQ(g.y(-5, 120), g.plot_bottom());
  EXPECT_DOUBLE_EQ(g.y(1e9, 120), g.plot_top());
  // Not-a-number takes the same place as a value above the axis, so the line never gets a
  // coordinate that is not finite.
  EXPECT_DOUBLE_EQ(g.y(std::nan(""), 120), g.plot_top());
}

}  // namespace
}  // namespace ondara::model::diagnose_texts_test
