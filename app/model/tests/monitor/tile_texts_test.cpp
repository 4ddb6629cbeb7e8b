// The CPU tile's split and the load and CPU tiles' texts.
#include <gtest/gtest.h>

#include <cmath>

#include "ondara/model/monitor/tile_texts.hpp"

namespace ondara::model {
namespace {

CpuBreakdown breakdown_of(std::vector<double> cores, double other = 0.3, double no_row = 0.2) {
  CpuBreakdown b;
  b.cores = 10;
  b.busy_cores = 3.7;
  b.other_cores = other;
  b.no_row_cores = no_row;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    b.apps.push_back({"app" + std::to_string(i), cores[i], 1});
  }
  return b;
}

TEST(CpuTileParts, TopIsStableLargestFirstAndTheRestGoesToOther) {
  const CpuTileParts parts(breakdown_of({0.5, 2.0, 1.0, 2.0, 0.1}));
  ASSERT_EQ(parts.top.size(), 3u);
  EXPECT_EQ(parts.top[0], (CpuTileParts::Part{"app1", 2.0}));
  EXPECT_EQ(parts.top[1], (CpuTileParts::Part{"app3", 2.0}));
  EXPECT_EQ(parts.top[2], (CpuTileParts::Part{"app2", 1.0}));
  EXPECT_DOUBLE_EQ(parts.other_cores, 0.5 + 0.1 + 0.3);
  EXPECT_DOUBLE_EQ(parts.sum(), 5.0 + 0.9 + 0.2);
  EXPECT_DOUBLE_EQ(parts.busy_cores, 3.7);
}

TEST(CpuTileParts, TopCountZeroOrMoreThanTheApps) {
  const CpuTileParts none(breakdown_of({0.5, 2.0}), 0);
  EXPECT_TRUE(none.top.empty());
  EXPECT_DOUBLE_EQ(none.other_cores, 2.8);
  const CpuTileParts all(breakdown_of({0.5, 2.0}), 5);
  EXPECT_EQ(all.top.size(), 2u);
  EXPECT_DOUBLE_EQ(all.other_cores, 0.3);
}

TEST(CpuTileParts, LinesWriteTinyValuesAsZero) {
  const CpuTileParts parts(breakdown_of({0.004, 1.234}, -0.001, 0.005));
  const std::vector<std::pair<std::string, std::string>> want{
      {"app1", "1.23 cores"}, {"app0", "0.00 cores"}, {"other", "0.00 cores"}, {"unexplained", "0.01 cores"}};
  EXPECT_EQ(parts.lines(), want);
}

// The apps' sum may run over the machine's busy cores by a little: the rest no row explains is
// then nothing, never a negative share.
TEST(CpuTileParts, TheUnexplainedRestIsNeverBelowZero) {
  const std::pair<double, std::string> cases[] = {
      {-0.02, "0.00 cores"}, {-3.0, "0.00 cores"}, {std::nan(""), "0.00 cores"}, {0.25, "0.25 cores"}};
  for (const auto& [no_row, want] : cases) {
    const CpuTileParts parts(breakdown_of({1.0}, 0.3, no_row));
    EXPECT_EQ(parts.lines().back(), (std::pair<std::string, std::string>{"unexplained", want})) << no_row;
    EXPECT_GE(parts.no_row_cores, 0.0) << no_row;
  }
}

// A card's figure is the sum of its lines, or it says by how much it is not: apps measured above
// the machine's busy time (2,000 processes started in one pass) show as they came, never cut down.
TEST(TileTexts, TheCardSaysWhenItsLinesDoNotAddUpToItsFigure) {
  const struct {
    const char* what;
    double busy;
    std::vector<double> apps;
    double other;
    double no_row;
    std::optional<std::string> note;
  } cases[] = {
      {"lines sum to the figure", 3.7, {2.0, 1.0}, 0.3, 0.4, std::nullopt},
      {"a rounding crumb", 3.7, {2.0, 1.0}, 0.3, 0.403, std::nullopt},
      {"apps above the busy total", 8.0, {6.0, 2.5, 1.15, 0.5}, 0.5, -2.65,
       "lines add up to 10.65 cores, 2.65 over the total"},
      {"idle, apps above", 1.9, {1.5, 0.9, 0.31}, 0.0, -0.81, "lines add up to 2.71 cores, 0.81 over the total"},
      {"a rest the daemon could not give", 3.7, {2.0, 1.0}, 0.3, std::nan(""),
       "lines add up to 3.30 cores, 0.40 under the total"},
  };
  for (const auto& c : cases) {
    auto b = breakdown_of(c.apps, c.other, c.no_row);
    b.busy_cores = c.busy;
    const CpuTileParts parts(b);
    EXPECT_EQ(TileTexts::cpu_lines_note(parts), c.note) << c.what;
    // Every app is on a line of its own or in "other": none is dropped to make the sum fit.
    double apps = 0;
    for (double a : c.apps) apps += a;
    double shown = parts.other_cores - c.other;
    for (const auto& p : parts.top) shown += p.cores;
    EXPECT_NEAR(shown, apps, 1e-9) << c.what;
  }
}

TEST(TileTexts, ValuesAndDetails) {
  SystemState s;
  EXPECT_EQ(TileTexts::load_value(std::nullopt), "\u2014");
  EXPECT_EQ(TileTexts::load_value(s), "0.0");
  s.load_avg = {2.46, 1.0, 0.5};
  EXPECT_EQ(TileTexts::load_value(s), "2.5");
  EXPECT_EQ(TileTexts::load_detail(std::nullopt), "load average");
  EXPECT_EQ(TileTexts::load_detail(s), "load average");
  s.logical_cores = 10;
  EXPECT_EQ(TileTexts::load_detail(s), "load average, 10 cores");

  EXPECT_EQ(TileTexts::cpu_value(std::nullopt), "\u2014");
  EXPECT_EQ(TileTexts::cpu_detail(std::nullopt), "waiting for data");
  EXPECT_EQ(TileTexts::cpu_detail(std::nullopt, std::nullopt, true), "daemon offline");
  auto b = breakdown_of({});
  EXPECT_EQ(TileTexts::cpu_detail(b), "37% of 10 cores");
  EXPECT_EQ(TileTexts::cpu_value(b), "3.7 cores");
  b.cores = 0;
  b.busy_cores = 0.5;
  EXPECT_EQ(TileTexts::cpu_detail(b), "50% of 0 cores");
  EXPECT_EQ(TileTexts::process_cores(150), "1.50");

  // The machine's load is the tray row's figure (6.24 of 8 cores: 78%): the tile says the same
  // number on the same basis, not the breakdown's 84% beside it.
  auto busy = breakdown_of({});
  busy.cores = 8;
  busy.busy_cores = 6.72;
  const MachineLoad machine{1, 8, 6.24, {}};
  EXPECT_EQ(TileTexts::cpu_detail(busy, machine), "78% of 8 cores");
  EXPECT_EQ(TileTexts::cpu_value(busy, machine), "6.2 cores");
  EXPECT_EQ(TileTexts::cpu_detail(std::nullopt, machine), "78% of 8 cores");
  EXPECT_EQ(TileTexts::cpu_detail(busy, MachineLoad{}), "84% of 8 cores");  // no machine reading
}

}  // namespace
}  // namespace ondara::model
