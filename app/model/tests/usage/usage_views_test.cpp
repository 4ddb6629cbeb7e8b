// The Usage tab's figures and the energy-by-class rows: whole bytes, dashes for what is not a
// number, capitalised class names, the order by power and the clamped shares.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ondara/model/usage/usage_views.hpp"

namespace ondara::model::usage_views {
namespace {

ClassBreakdown klass(const std::string& label, std::optional<double> watts, std::uint64_t count = 1) {
  ClassBreakdown c;
  c.class_label = label;
  c.energy_watts = watts;
  c.process_count = count;
  return c;
}

TEST(UsageFigures, BytesAndNumbers) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(whole_bytes(nan), std::nullopt);
  EXPECT_EQ(whole_bytes(-inf), std::nullopt);
  EXPECT_EQ(whole_bytes(-3.5), 0u);
  EXPECT_EQ(whole_bytes(1023.9), 1023u);
  EXPECT_EQ(whole_bytes(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(whole_bytes(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(memory_text(-1), "0");
  EXPECT_EQ(memory_text(nan), "—");
  EXPECT_EQ(memory_text(2048), "2 KB");
  EXPECT_EQ(fixed(0.456, 2), "0.46");
  EXPECT_EQ(fixed(inf, 2), "—");
  EXPECT_EQ(session_watts(3.14159, true), "3.1 W");
  EXPECT_EQ(session_watts(3.14159, false), "—");
  EXPECT_EQ(session_watts(nan, true), "—");
}

TEST(UsageFigures, ClassLabelsAreCapitalisedWordByWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"foreground", "Foreground"}, {"BACKGROUND task", "Background Task"}, {"", ""},
      {"app-helper x11", "App-Helper X11"}, {"éclair", "éclair"}, {"2nd tier", "2nd Tier"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalized_words(in), out) << in;
}

TEST(ClassRows, SortedByPowerWithSharesOfTheTotal) {
  const auto rows = class_rows({klass("idle", std::nullopt), klass("b", 1.0), klass("a", 3.0, 4)}, true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (ClassRow{"A", "3.00 W", "75%", 0.75, "4 apps"}));
  EXPECT_EQ(rows[1].label, "B");
  EXPECT_DOUBLE_EQ(rows[1].share, 0.25);
  EXPECT_EQ(rows[2], (ClassRow{"Idle", "0.00 W", "0%", 0, "1 apps"}));
}

TEST(ClassRows, EqualPowerKeepsTheReplyOrderAndBadFiguresGiveNoShare) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // All zero: every share 0, the reply's order.
  auto rows = class_rows({klass("z", 0.0), klass("y", std::nullopt), klass("x", 0.0)}, true);
  EXPECT_EQ(rows[0].label, "Z");
  EXPECT_EQ(rows[1].label, "Y");
  EXPECT_EQ(rows[2].label, "X");
  for (const auto& r : rows) EXPECT_EQ(r.share_text, "0%");
  // A non-finite power counts 0 and reads "—"; a negative one never makes a share above 1.
  rows = class_rows({klass("nan", nan), klass("inf", inf), klass("neg", -1.0), klass("pos", 2.0)}, true);
  EXPECT_EQ(rows[0].label, "Pos");
  EXPECT_DOUBLE_EQ(rows[0].share, 1.0);
  for (const auto& r : rows) {
    EXPECT_GE(r.share, 0.0);
    EXPECT_LE(r.share, 1.0);
  }
  const auto nan_row = std::find_if(rows.begin(), rows.end(), [](const ClassRow& r) { return r.label == "Nan"; });
  EXPECT_EQ(nan_row->watts, "—");
  // Not measured: dashes, no share.
  rows = class_rows({klass("a", 3.0), klass("b", 1.0)}, false);
  for (const auto& r : rows) {
    EXPECT_EQ(r.watts, "—");
    EXPECT_EQ(r.share_text, "—");
    EXPECT_EQ(r.share, 0.0);
  }
}

}  // namespace
}  // namespace ondara::model::usage_views

namespace ondara::model::usage_views {
namespace {

TopConsumerSeries consumer(const std::string& name, double cores, double memory, double score) {
  TopConsumerSeries s;
  s.name = name;
  s.cores = cores;
  s.memory_bytes = memory;
  s.points = {{0, score}};
  return s;
}

// Each list in the order of the figure it shows: the daemon's order (by its own ranking) put a
// process at 0.07 cores first in both, above ones at 1.00 core with longer score bars.
TEST(UsageOrder, EachListFollowsTheFigureItShows) {
  const double nan = std::nan("");
  const std::vector<TopConsumerSeries> reply = {
      consumer("hostile", 0.07, 43e6, 4), consumer("yes", 1.0, 2e6, 30), consumer("cc1plus", 1.0, 90e6, 28),
      consumer("odd", nan, nan, nan),     consumer("idle", 0.0, 1e6, 4),
  };
  EXPECT_EQ(apps_order(reply), (std::vector<std::size_t>{2, 1, 0, 4, 3}));
  EXPECT_EQ(score_order(reply), (std::vector<std::size_t>{1, 2, 0, 4, 3}));
  EXPECT_TRUE(apps_order({}).empty());

  // Sessions and a session's processes show the same two figures, and follow them the same way.
  SessionRow refactor, scratch, build;
  refactor.cores = 2.31;
  scratch.cores = 0.12;
  build.cores = 3.05;
  EXPECT_EQ(sessions_order({refactor, scratch, build}), (std::vector<std::size_t>{2, 0, 1}));
  const std::vector<SessionProcess> processes = {{"sh", 0.01, 4e6, 0}, {"cc1plus", 1.2, 9e7, 0}, {"ld", 1.2, 2e8, 0}};
  EXPECT_EQ(session_processes_order(processes), (std::vector<std::size_t>{2, 1, 0}));
}

}  // namespace
}  // namespace ondara::model::usage_views
