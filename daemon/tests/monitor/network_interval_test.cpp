/*
 * Checks how a network interval is parsed from stored text and from JSON, written back as text,
 * and turned into a count of monitor passes. The parsing and cadence tests each walk a table of
 * cases, so a new rule is normally covered by adding a row. Both parsers take the pass period in
 * seconds, because a fixed interval is accepted only as a multiple of it. The tests share nothing
 * but one expected error text.
 */
#include "monitor/network_interval.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ondac::daemon::monitor::interval_tests {
namespace {

// Full error text for a period of 5. The final number follows the period passed in, so other
// periods need their own string.
const char* const kRejected5 = "the network interval must be 'auto' or 5 to 60 seconds, a multiple of 5";

TEST(NetworkInterval, StoredTexts) {
  struct Case {
    std::string_view text;
    std::uint64_t period;
    std::optional<NetworkInterval> expected;  // none: rejected
  };
  // Digits may carry one plus sign or leading zeros, but no spaces, minus sign or unit. The
  // 20-digit row exceeds 64 bits and must be rejected, not wrapped. With period 7, 14 passes and
  // 15 fails; with period 0 no multiple exists, so "30" fails while "auto" still parses.
  const Case cases[] = {
      {"auto", 5, NetworkInterval::automatic()}, {"30", 5, NetworkInterval::fixed(30)},
      {"+30", 5, NetworkInterval::fixed(30)},    {"030", 5, NetworkInterval::fixed(30)},
      {"5", 5, NetworkInterval::fixed(5)},       {"60", 5, NetworkInterval::fixed(60)},
      {"4", 5, std::nullopt},                    {"65", 5, std::nullopt},
      {"12", 5, std::nullopt},                   {" 30", 5, std::nullopt},
      {"30s", 5, std::nullopt},                  {"-30", 5, std::nullopt},
      {"Auto", 5, std::nullopt},                 {"", 5, std::nullopt},
      {"+", 5, std::nullopt},                    {"++30", 5, std::nullopt},
      {"99999999999999999999", 5, std::nullopt}, {"14", 7, NetworkInterval::fixed(14)},
      {"15", 7, std::nullopt},                   {"30", 0, std::nullopt},
      {"auto", 0, NetworkInterval::automatic()},
  };
  for (const auto& c : cases) {
    const auto r = NetworkInterval::from_stored(c.text, c.period);
    if (c.expected) {
      // ASSERT ends the test here on failure, so the dereference below never touches an error
      // result.
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
    }
  }
  EXPECT_EQ(NetworkInterval::from_stored("4", 5).error(), kRejected5);
  EXPECT_EQ(NetworkInterval::from_stored("4", 7).error(),
            "the network interval must be 'auto' or 5 to 60 seconds, a multiple of 7");
}

TEST(NetworkInterval, JsonValues) {
  using nlohmann::json;
  struct Case {
    json value;
    std::optional<NetworkInterval> expected;
  };
  // Numbers must be JSON integers: 30.0 and 3e1 parse as floats and are rejected despite equalling
  // 30. The only string accepted is "auto", so "30" fails here though stored text allows it.
  const Case cases[] = {
      {json(30), NetworkInterval::fixed(30)}, {json(30U), NetworkInterval::fixed(30)},
      {json::parse("30.0"), std::nullopt},    {json(-30), std::nullopt},
      {json("30"), std::nullopt},             {json("auto"), NetworkInterval::automatic()},
      {json(nullptr), std::nullopt},          {json(true), std::nullopt},
      {json::array(), std::nullopt},          {json::parse("3e1"), std::nullopt},
      {json(12), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = NetworkInterval::from_json(c.value, 5);
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << c.value.dump();
      EXPECT_EQ(*r, *c.expected) << c.value.dump();
    } else {
      ASSERT_FALSE(r.ok()) << c.value.dump();
      EXPECT_EQ(r.error(), kRejected5);
    }
  }
}

TEST(NetworkInterval, TextFormsRoundTrip) {
  EXPECT_EQ(NetworkInterval::fixed(45).to_stored(), "45");
  EXPECT_EQ(NetworkInterval::automatic().to_stored(), "auto");
  EXPECT_EQ(NetworkInterval::fixed(45).debug_text(), "Fixed(45)");
  EXPECT_EQ(NetworkInterval::automatic().debug_text(), "Auto");
  for (const auto v : {NetworkInterval::fixed(45), NetworkInterval::automatic()}) {
    // The period of 5 matters, since 45 must be a multiple of it to parse back.
    EXPECT_EQ(*NetworkInterval::from_stored(v.to_stored(), 5), v);
  }
}

TEST(NetworkInterval, CadenceInPasses) {
  struct Case {
    NetworkInterval interval;
    std::uint64_t period;
    bool subscribed;
    std::uint32_t every;
  };
  // Fixed intervals divide by the period, rounding down but never below 1: 30 / 5 gives 6, 5 / 7
  // gives 1. Unsubscribed automatic rows fit 15 seconds: 15 / 2 gives 7, 15 / 20 gives 1.
  // Subscribed automatic runs on every pass. Period 0 counts as 1, avoiding a division by zero.
  const Case cases[] = {
      {NetworkInterval::fixed(30), 5, false, 6},  {NetworkInterval::fixed(5), 7, false, 1},
      {NetworkInterval::fixed(10), 5, false, 2},  {NetworkInterval::fixed(5), 10, false, 1},
      {NetworkInterval::automatic(), 5, false, 3}, {NetworkInterval::automatic(), 2, false, 7},
      {NetworkInterval::automatic(), 20, false, 1}, {NetworkInterval::automatic(), 1, true, 1},
      {NetworkInterval::automatic(), 5, true, 1},  {NetworkInterval::fixed(30), 0, false, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.interval.net_every(c.period, c.subscribed), c.every)
        << c.interval.debug_text() << " at " << c.period << " s";
  }
}

}  // namespace
}  // namespace ondac::daemon::monitor::interval_tests
