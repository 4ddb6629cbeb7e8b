/*
 * Checks the one-line notes of the monitor: raised warning thresholds, network health and
 * processes left behind by agents. The first two give no text when there is nothing to report. All
 * three put outside strings into the line, so control and direction characters must come out as
 * U+FFFD while markup stays as typed.
 */
#include <gtest/gtest.h>

#include "ondara/model/monitor/monitor_notes.hpp"

namespace ondara::model {
namespace {

TEST(RaisedThresholdsNote, OnlyRaisedFactorsSortedByKeyWithTheirLabels) {
  struct Case {
    std::map<std::string, double> factors;
    std::optional<std::string> text;
  };
  const std::string lead = "Warning thresholds raised (many busy processes): ";
  // 1.0004 does not count as raised, but 1.0006 does, although one decimal prints it as 1.0. Order
  // follows the key, not the label, and a key without a label is shown as it is. 2.25 is exact in
  // binary, so its tie rounds to the even digit, 2.2.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"cpu", 1.0}, {"memory", 1.0004}}, std::nullopt},
      {{{"memory", 2.0}, {"cpu", 1.3}}, lead + "CPU \u00d71.3, Memory \u00d72.0"},
      {{{"wakeups", 1.5}, {"gpu", 3.0}}, lead + "gpu \u00d73.0, Wake-ups \u00d71.5"},
      {{{"network", 1.0006}}, lead + "Network \u00d71.0"},
      // Values that are not numbers say nothing; a key with markup stays text.
      {{{"cpu", std::nan("")}, {"disk", -2}, {"energy", INFINITY}}, std::nullopt},
      {{{"<b>x</b>\n", 2.25}}, lead + "<b>x</b>\ufffd \u00d72.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(RaisedThresholdsNote::text(c.factors), c.text);
}

TEST(NetworkHealthNote, NoneWhenHealthyElseTheStateAndTheReason) {
  struct Case {
    std::optional<NetworkHealth> health;
    std::optional<std::string> text;
  };
  // The colon appears only with a reason, and an unknown state is named in the sentence.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {NetworkHealth{"ok", "ignored", 1}, std::nullopt},
      {NetworkHealth{"broken", "sock_diag refused", {}}, "Network traffic reads as zero: sock_diag refused"},
      {NetworkHealth{"broken", {}, {}}, "Network traffic reads as zero"},
      {NetworkHealth{"unavailable", {}, {}}, "Network traffic is not measured"},
      {NetworkHealth{"starting", {}, {}}, "Network traffic status is starting"},
      {NetworkHealth{"odd", "a\u202eb", {}}, "Network traffic status is odd: a\ufffdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkHealthNote::text(c.health), c.text);
}

TEST(LeftBehindNote, SummaryCountsAndRowsReadAsOneLine) {
  LeftBehindProcess p;
  p.pid = 812;
  p.name = "node";
  p.agent = "claude";
  p.agent_pid = 640;
  p.cpu_pct_of_core = 50;
  p.footprint_bytes = 120ull << 20;
  EXPECT_EQ(LeftBehindNote::row(p), "node (pid 812) \u00b7 from claude (pid 640) \u00b7 CPU 0.50 cores \u00b7 120 MB");
  p.name = "<u>x</u>\x1b";
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(LeftBehindNote::row(p).rfind("<u>x</u>\ufffd (pid 812)", 0), 0u);
  EXPECT_EQ(LeftBehindNote::summary({p}), "1 process left behind by an AI agent");
  EXPECT_EQ(LeftBehindNote::summary({p, p}), "2 processes left behind by AI agents");
  EXPECT_EQ(LeftBehindNote::summary({}), "0 processes left behind by AI agents");
}

}  // namespace
}  // namespace ondara::model
