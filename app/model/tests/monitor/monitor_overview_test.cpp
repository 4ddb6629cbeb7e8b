// The Monitor tab's overview without widgets: the attention banner, its mute, the metric tiles and
// the sparkline's points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "ondara/model/monitor/monitor_overview.hpp"

namespace ondara::model {
namespace {

// Builds a process with just the fields the banner reads. Without a level the severity stays
// unset, which differs from Level::Normal, and a dominant reading passed along is then dropped.
// With both, the dominant resource and its entry in the readings are set together, so a lookup by
// resource finds the value.
ScoredProcess row(std::string name, std::optional<Level> level, std::uint8_t score = 0,
                  std::optional<ResourceReading> dominant = std::nullopt) {
  ScoredProcess p;
  p.sample.name = std::move(name);
  p.score.total = score;
  if (level) {
    ProcessSeverity s;
    s.level = *level;
    if (dominant) {
      s.dominant = dominant->resource;
      s.readings.push_back(*dominant);
    }
    p.severity = s;
  }
  return p;
}

// The level here belongs to the reading alone; row() does not compare it with the process level,
// so a critical row has to pass Level::Critical itself.
ResourceReading reading(std::string resource, double value, Level level = Level::Warning) {
  return {std::move(resource), value, level};
}

// Reduces rows to their names so that one comparison checks both the selection and the order.
std::vector<std::string> names(const std::vector<ScoredProcess>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.sample.name);
  return out;
}

// ---- banner ----

TEST(AttentionBanner, VisibleOnlyAboveNormalAndAfterTheMute) {
  // A realistic epoch time. With a small value, the offsets below would be less telling about lost
  // precision or mixed units.
  const double t = 1'700'000'000;
  struct Case {
    Level worst;
    double now;
    double muted_until;
    bool shown;
  };
  // The mute still hides the banner at t + 3600 and no longer at t + 3601, so its last second is
  // included. A normal state shows nothing, whether or not a mute has run out.
  const Case cases[] = {
      {Level::Normal, t, 0, false},
      {Level::Warning, t, 0, true},
      {Level::Critical, t, 0, true},
      {Level::Critical, t, AttentionBanner::mute_from(t), false},
      {Level::Critical, t + 3600, AttentionBanner::mute_from(t), false},
      {Level::Critical, t + 3601, AttentionBanner::mute_from(t), true},
      {Level::Normal, t + 3601, AttentionBanner::mute_from(t), false},
      {Level::Warning, t, t - 1, true},  // a mute in the past has no effect
  };
  for (const auto& c : cases) {
    // The message prints times relative to t, because the raw epoch values would hide which offset
    // failed.
    EXPECT_EQ(AttentionBanner::visible(c.worst, c.now, c.muted_until), c.shown)
        << static_cast<int>(c.worst) << " at " << c.now - t << " muted " << c.muted_until - t;
  }
}

TEST(AttentionBanner, AShownBannerHoldsForItsLeastTimeOnly) {
  const double nan = std::nan("");
  // The banner holds while its age is at least 0 and below 10 seconds: 990.5 is 9.5 seconds old
  // and holds, 990.0 is exactly 10 and does not. A start of 1005 gives a negative age.
  const std::pair<std::optional<double>, bool> cases[] = {
      {std::nullopt, false}, {1000.0, true}, {995.0, true}, {990.5, true}, {990.0, false},
      {500.0, false},        {1005.0, false},  // a clock stepped back does not hold it for ever
      {nan, false},
  };
  for (const auto& [since, held] : cases) {
    EXPECT_EQ(AttentionBanner::holds(since, 1000), held) << (since ? std::to_string(*since) : "none");
  }
  // The current time can be NaN as well, and that must not hold the banner either.
  EXPECT_FALSE(AttentionBanner::holds(1000.0, nan));
}

TEST(AttentionBanner, TheQuietLineSaysWhetherAMuteHidesSomething) {
  const double now = 1000;
  // With a normal state the mute hides nothing, so the line does not mention it even while it
  // runs.
  EXPECT_EQ(AttentionBanner::quiet_line(Level::Normal, now, 0), "Nothing needs attention now");
  EXPECT_EQ(AttentionBanner::quiet_line(Level::Normal, now, now + 600), "Nothing needs attention now");
  // Remaining time is rounded up to whole minutes: 2520 s is exactly 42, while 5 s still reads as
  // 1, so a running mute never shows 0.
  EXPECT_EQ(AttentionBanner::quiet_line(Level::Critical, now, now + 2520), "Attention ignored for 42 more min");
  EXPECT_EQ(AttentionBanner::quiet_line(Level::Warning, now, now + 5), "Attention ignored for 1 more min");
  EXPECT_EQ(AttentionBanner::quiet_line(Level::Warning, now, now + 3600), "Attention ignored for 60 more min");
  // A mute that cannot hold hides nothing.
  EXPECT_EQ(AttentionBanner::quiet_line(Level::Critical, now, now + 10 * 3600), "Nothing needs attention now");
}

TEST(StaleReadings, TheNoteSaysWhenTheLastReadingsCame) {
  // The clock text is passed in ready-made, which keeps the test independent of the time zone.
  // Only the age is computed: 125 s gives 2 min and 7300 s gives 2 h, both rounded down. A
  // negative age reads as under a minute.
  const std::tuple<std::optional<double>, double, const char*> cases[] = {
      {1000.0, 1010, "Daemon offline \u00b7 last update at 14:03:12, under a minute ago"},
      {1000.0, 1125, "Daemon offline \u00b7 last update at 14:03:12, 2 min ago"},
      {1000.0, 1000 + 7300, "Daemon offline \u00b7 last update at 14:03:12, 2 h ago"},
      {1000.0, 900, "Daemon offline \u00b7 last update at 14:03:12, under a minute ago"},  // clock stepped back
      {std::nullopt, 1000, "Daemon offline \u00b7 no readings yet"},
  };
  for (const auto& [last, now, want] : cases) EXPECT_EQ(StaleReadings::note(last, now, "14:03:12"), want) << want;
}

TEST(AttentionBanner, AMuteBeyondOneHourOrNotFiniteIsCleared) {
  const double t = 1'700'000'000;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double stored;
    double effective;
    bool clear;
  };
  // A stored mute is kept from 0 up to one hour ahead of now, both ends included. Outside that
  // range, or when it is not finite, it counts as 0 and is to be cleared. A mute that has simply
  // run out, such as t - 10, is kept and needs no clearing.
  const Case cases[] = {
      {0, 0, false},
      {t + 3600, t + 3600, false},
      {t + 3601, 0, true},  // a clock stepped back, or an edited file
      {4e12, 0, true},      // far future
      {inf, 0, true},
      {-inf, 0, true},
      {nan, 0, true},
      {-5, 0, true},
      {t - 10, t - 10, false},
  };
  // Both functions are checked on the same input because they have to agree: a value that must be
  // cleared may not take effect in the meantime.
  for (const auto& c : cases) {
    EXPECT_EQ(AttentionBanner::effective_muted_until(c.stored, t), c.effective) << c.stored;
    EXPECT_EQ(AttentionBanner::must_clear(c.stored, t), c.clear) << c.stored;
  }
  // The far-future mute never hides a critical banner.
  EXPECT_TRUE(AttentionBanner::visible(Level::Critical, t, 4e12));
  // NaN fails every ordered comparison, so a bare check of now against the mute could go either
  // way; the banner has to show.
  EXPECT_TRUE(AttentionBanner::visible(Level::Critical, t, nan));
}

TEST(AttentionBanner, StoredMuteReadsAsANumberOrZero) {
  // The whole text must be one number, apart from spaces around it. "12abc" therefore gives 0
  // instead of 12, and words that parse as nan or inf give 0 as well, as does a negative number.
  const std::pair<std::string_view, double> cases[] = {
      {"1700003600", 1700003600}, {"1700003600.5", 1700003600.5}, {" 12 ", 12},
      {"", 0}, {"soon", 0}, {"12abc", 0}, {"nan", 0}, {"inf", 0}, {"-3", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(AttentionBanner::read_muted_until(text), value) << text;
  }
}

TEST(AttentionBanner, DetailShowsOutsideNamesSafely) {
  // The name holds a line break and the UTF-8 bytes of U+202E, which reverses text direction. Each
  // becomes one U+FFFD.
  const auto p = row("a\nb\xE2\x80\xAE", Level::Warning, 1, reading("cpu", 100));
  const auto text = AttentionBanner::detail({}, {p}, std::nullopt);
  // The literal is split before "b" because b is a hex digit and would otherwise be read as part
  // of the \xBD escape.
  EXPECT_TRUE(text.starts_with("a\xEF\xBF\xBD" "b\xEF\xBF\xBD: cpu ")) << text;
}

TEST(AttentionBanner, FlaggedByLevelThenScoreStable) {
  // Level outranks score: crit with 5 comes before warnHigh with 40. The two rows with 99 are left
  // out, being normal or unrated. warnLow and warnLow2 tie on 10 and keep their input order.
  const std::vector<ScoredProcess> rows = {
      row("calm", Level::Normal, 99), row("unrated", std::nullopt, 99),
      row("warnLow", Level::Warning, 10), row("crit", Level::Critical, 5),
      row("warnHigh", Level::Warning, 40), row("warnLow2", Level::Warning, 10)};
  EXPECT_EQ(names(AttentionBanner::flagged(rows)),
            (std::vector<std::string>{"crit", "warnHigh", "warnLow", "warnLow2"}));
}

TEST(AttentionBanner, Headlines) {
  const auto crit = row("c", Level::Critical);
  const auto warn = row("w", Level::Warning);
  struct Case {
    std::vector<std::string> causes;
    Level worst;
    std::vector<ScoredProcess> flagged;
    std::string headline;
  };
  // Only causes starting with "system:" are named, without that prefix, and the worst level is
  // said once after the last name. The flagged processes are counted by their own level. When
  // neither part has anything to say, as with a process cause and no flagged row, the fixed text
  // stands in.
  const Case cases[] = {
      {{"system:Swap"}, Level::Warning, {}, "Swap warning"},
      {{}, Level::Critical, {crit, warn, warn}, "1 process critical \u00b7 2 in warning"},
      {{"system:CPU"}, Level::Critical, {crit, crit}, "CPU critical \u00b7 2 processes critical"},
      {{"system:Memory pressure", "system:Swap"}, Level::Critical, {},
       "Memory pressure, Swap critical"},
      {{"process:burner"}, Level::Critical, {}, "Attention needed"},
      {{"process:burner", "system:CPU"}, Level::Warning, {warn}, "CPU warning \u00b7 1 in warning"},
      {{}, Level::Critical, {crit}, "1 process critical"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttentionBanner::headline(c.causes, c.worst, c.flagged), c.headline);
  }
}

TEST(AttentionBanner, DetailNamesBusiestAppsAndAtMostTwoProcesses) {
  CpuBreakdown live;
  // Builder is large enough to be named as busiest; Tiny with 0.2 cores must not appear.
  live.apps = {{"Builder", 2.0, 3}, {"Tiny", 0.2, 1}};
  const auto a = row("alpha", Level::Critical, 50, reading("cpu", 250, Level::Critical));
  const auto b = row("beta", Level::Warning, 40, reading("wakeups", 1200));
  const auto c = row("gamma", Level::Warning, 30, reading("memory", 2.0 * 1024 * 1024 * 1024));
  // It is flagged but has no reading to show, so it takes up one of the two places without adding
  // text.
  const auto bare = row("bare", Level::Warning, 45);  // no dominant reading

  // gamma is the third flagged process and falls outside the limit of two. The checks look for
  // fragments, so they do not fix how each reading is formatted.
  const auto with_cpu = AttentionBanner::detail({"system:CPU"}, {a, b, c}, live);
  EXPECT_TRUE(with_cpu.starts_with("Busiest: Builder")) << with_cpu;
  EXPECT_NE(with_cpu.find(" \u00b7 alpha: cpu "), std::string::npos) << with_cpu;
  EXPECT_NE(with_cpu.find("; beta: wake-ups "), std::string::npos) << with_cpu;
  EXPECT_EQ(with_cpu.find("gamma"), std::string::npos) << with_cpu;
  EXPECT_EQ(with_cpu.find("Tiny"), std::string::npos) << with_cpu;

  // Without a CPU cause, or without a fresh breakdown, there is no busiest part.
  EXPECT_FALSE(AttentionBanner::detail({"system:Swap"}, {a}, live).starts_with("Busiest"));
  EXPECT_EQ(AttentionBanner::detail({"system:CPU"}, {}, std::nullopt), "");
  // "Busiest: " is nine characters long. Cutting them off and putting them back checks the prefix
  // and, at the same time, that the bare process adds neither text nor a dangling separator.
  EXPECT_EQ(AttentionBanner::detail({"system:CPU"}, {}, live), "Busiest: " +
            AttentionBanner::detail({"system:CPU"}, {bare}, live).substr(9));
  // The second flagged process gives nothing, and the third is never reached.
  EXPECT_EQ(AttentionBanner::detail({}, {bare, bare, c}, std::nullopt), "");
  // The empty second place is not passed on to gamma, so no semicolon appears.
  const auto one = AttentionBanner::detail({}, {a, bare, c}, std::nullopt);
  EXPECT_TRUE(one.starts_with("alpha: cpu ")) << one;
  EXPECT_EQ(one.find(';'), std::string::npos) << one;
}

// Each name once: a flagged process the busiest part names, or a second flagged process of the
// same name, adds only the reading not yet given, to the entry that names it.
TEST(AttentionBanner, DetailNamesEachProcessOnce) {
  CpuBreakdown live;
  // The smaller app is listed first on purpose: the expected texts begin with cc1plus, so the
  // busiest part has to sort by cores.
  live.apps = {{"X", 1.0, 1}, {"cc1plus", 5.1, 7}};
  // 100 % of a core is the same fact as the 1.0 cores in the breakdown, so the reading must not be
  // repeated.
  const auto x_cpu = row("X", Level::Critical, 50, reading("cpu", 100, Level::Critical));
  const auto x_disk = row("X", Level::Critical, 50, reading("disk", 42.8 * 1024 * 1024, Level::Critical));
  const auto ninja_disk = row("ninja", Level::Warning, 40, reading("disk", 42.8 * 1024 * 1024));
  const auto ninja_memory = row("ninja", Level::Warning, 30, reading("memory", 2.0 * 1024 * 1024 * 1024));
  // Its CPU reading of 80 differs from the 2.0 cores in the breakdown below. The CPU still counts
  // as already given, since the match is by name and resource, not by value.
  const auto ctrl = row("a\nb", Level::Warning, 30, reading("cpu", 80));
  CpuBreakdown outside;
  outside.apps = {{"a\nb", 2.0, 1}};
  struct Case {
    const char* what;
    std::vector<ScoredProcess> flagged;
    std::optional<CpuBreakdown> live;
    std::string want;
  };
  // A reading that is new joins the existing entry after a comma, while separate entries are
  // parted by a semicolon. The process count appears for cc1plus with 7 processes and is left out
  // for X with one. Every case passes a CPU cause, so an absent breakdown alone removes the
  // busiest part.
  const std::vector<Case> cases = {
      {"busiest says its CPU", {x_cpu, ninja_disk}, live,
       "Busiest: cc1plus: 5.1 cores over 7 processes; X: 1.0 cores \u00b7 ninja: disk 42.8 MB/s"},
      {"busiest takes the other reading", {x_disk}, live,
       "Busiest: cc1plus: 5.1 cores over 7 processes; X: 1.0 cores, disk 42.8 MB/s"},
      {"two processes of one name", {ninja_disk, ninja_memory}, std::nullopt,
       "ninja: disk 42.8 MB/s, memory 2.0 GB"},
      {"the same reading twice is said once", {ninja_disk, ninja_disk}, std::nullopt, "ninja: disk 42.8 MB/s"},
      {"outside names safe in both parts", {ctrl}, outside, "Busiest: a\xEF\xBF\xBD" "b: 2.0 cores"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttentionBanner::detail({"system:CPU"}, c.flagged, c.live), c.want) << c.what;
  }
}

// ---- metric strip ----

LiveTrend trend_of(std::vector<LiveTrend::Point> points) {
  LiveTrend t;
  t.points = std::move(points);
  return t;
}

TEST(MetricStrip, NoConnectionYetShowsPlaceholders) {
  // Default inputs have no trend and no system state. Six tiles must come back all the same, so
  // the strip keeps its layout before the first data arrives.
  const auto tiles = MetricStrip::tiles({});
  ASSERT_EQ(tiles.size(), 6u);
  const std::pair<std::string, std::string> expected[] = {
      {"\u2014", "load average"}, {"\u2014", "waiting for data"}, {"\u2014", "swap: measuring"},
      {"\u2014", "read + write"}, {"\u2014", "in + out"},       {"\u2014", "sum of process counters"}};
  // This order is fixed; the other tests pick tiles by these positions, for example 2 for Memory
  // and 5 for Energy.
  const std::string titles[] = {"Load", "CPU", "Memory", "Disk", "Network", "Energy"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(tiles[i].title, titles[i]);
    EXPECT_EQ(tiles[i].value, expected[i].first) << titles[i];
    EXPECT_EQ(tiles[i].detail, expected[i].second) << titles[i];
    EXPECT_TRUE(tiles[i].series.empty()) << titles[i];
    EXPECT_EQ(tiles[i].level, Level::Normal) << titles[i];
  }
}

TEST(MetricStrip, ClicksSortDescendingByTheTilesKey) {
  const auto tiles = MetricStrip::tiles({});
  // Load has no sort key of its own and shares the CPU's.
  const SortKey keys[] = {SortKey::Cpu, SortKey::Cpu, SortKey::Memory,
                          SortKey::Disk, SortKey::Net, SortKey::Energy};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(MetricStrip::click(tiles[i]), (ProcessSort{keys[i], true})) << tiles[i].title;
  }
  // A second click leaves the sort as it was.
  EXPECT_EQ(MetricStrip::click(tiles[4]), MetricStrip::click(tiles[4]));
}

TEST(MetricStrip, SwapTextAndMemoryLevel) {
  const std::int64_t mib = 1024 * 1024;
  // Changes smaller than 64 MiB read as flat: one byte less is flat, while -64 MiB is shown. 80
  // MiB is 0.078 GB and prints as 0.1. The smallest int64 has no positive counterpart, so negating
  // it as an integer would overflow; 2^63 / 2^30 gives the 8589934592 expected here.
  const std::pair<std::optional<std::int64_t>, std::string> texts[] = {
      {std::nullopt, "swap: measuring"},
      {80 * mib, "swap +0.1 GB/5 min"},
      {-30 * mib, "swap flat"},
      {64 * mib - 1, "swap flat"},
      {-64 * mib, "swap -0.1 GB/5 min"},
      {300 * mib, "swap +0.3 GB/5 min"},
      {std::numeric_limits<std::int64_t>::min(), "swap -8589934592.0 GB/5 min"},
  };
  for (const auto& [growth, text] : texts) EXPECT_EQ(MetricStrip::swap_text(growth), text);

  SystemState calm;
  calm.memory_pressure_level = 1;
  // Swap growth alone can raise the level while the kernel reports 1, and kernel level 4 alone is
  // critical with no growth. With neither known, the level stays normal.
  EXPECT_EQ(MetricStrip::memory_level(calm, 300 * mib), Level::Warning);
  EXPECT_EQ(MetricStrip::memory_level(calm, 1024 * mib), Level::Critical);
  SystemState pressed;
  pressed.memory_pressure_level = 4;
  EXPECT_EQ(MetricStrip::memory_level(pressed, 0), Level::Critical);
  EXPECT_EQ(MetricStrip::memory_level(std::nullopt, std::nullopt), Level::Normal);

  // The kernel's levels are 1, 2 and 4. A 3 is not rounded to a neighbour but shown as unknown.
  const std::pair<std::optional<std::int64_t>, std::string> words[] = {
      {1, "Normal"}, {2, "Warning"}, {4, "Critical"}, {3, "\u2014"}, {std::nullopt, "\u2014"}};
  for (const auto& [kernel, word] : words) {
    SystemState s;
    s.memory_pressure_level = kernel;
    EXPECT_EQ(MetricStrip::memory_value(s), word);
  }
}

TEST(MetricStrip, LiveValuesFromTheLastPoint) {
  LiveTrend::Point older;
  older.load = 1.0;
  older.cpu_cores = 1.5;
  older.disk_bytes_per_sec = 2048;
  older.watts = 10;
  // The newest point deliberately lacks load and disk. This separates values, which must not fall
  // back to an older point, from the lines, which skip the gap.
  LiveTrend::Point newest;
  newest.cpu_cores = 2.5;
  newest.net_bytes_per_sec = 1024;
  newest.watts = 12.34;
  const auto trend = trend_of({older, newest});
  SystemState s;
  s.memory_pressure_level = 4;
  s.load_avg = {2.44};
  s.logical_cores = 8;

  MetricStrip::Inputs in;
  // The inputs hold a pointer, so the trend has to outlive them; here it is a local that lasts to
  // the end of the test.
  in.trend = &trend;
  in.system = s;
  in.swap_growth = 0;
  in.cpu_level = Level::Warning;
  in.process_energy = true;
  const auto tiles = MetricStrip::tiles(in);
  // This is the system's load average of 2.44, not the 1.0 of the older point.
  EXPECT_EQ(tiles[0].value, "2.4");
  EXPECT_EQ(tiles[0].series, (std::vector<double>{1.0}));  // gaps close up
  EXPECT_EQ(tiles[1].level, Level::Warning);
  EXPECT_EQ(tiles[1].series, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(tiles[2].value, "Critical");
  EXPECT_EQ(tiles[2].detail, "swap flat");
  EXPECT_EQ(tiles[2].level, Level::Critical);
  EXPECT_EQ(tiles[3].value, "\u2014");  // the newest point lacks it
  EXPECT_EQ(tiles[4].value, "1 KB/s");
  EXPECT_EQ(tiles[5].value, "12.3 W");
  // Rounding touches only the text; the line keeps 12.34.
  EXPECT_EQ(tiles[5].series, (std::vector<double>{10, 12.34}));

  // Where per-process energy is not measured, the Energy tile has no value and no line.
  in.process_energy = false;
  // The trend still holds 10 and 12.34 watts. The flag alone has to suppress both the number and
  // the line.
  const auto linux_tiles = MetricStrip::tiles(in);
  EXPECT_EQ(linux_tiles[5].value, "\u2014");
  EXPECT_TRUE(linux_tiles[5].series.empty());
  EXPECT_EQ(linux_tiles[5].help,
            "Per-process energy is not measured on Linux. Click to sort the process list by energy.");
}

TEST(MetricStrip, AccessibleNames) {
  const auto tiles = MetricStrip::tiles({});
  EXPECT_EQ(MetricStrip::accessible_name(tiles[0]), "Load: \u2014, load average");
  // A detail of just a space counts as empty, so the name ends after the value with no trailing
  // comma.
  MetricStrip::Tile bare{"Disk", "1 KB/s", " ", {}, Level::Normal, SortKey::Disk, ""};
  EXPECT_EQ(MetricStrip::accessible_name(bare), "Disk: 1 KB/s");
}

TEST(MetricStrip, HelpTexts) {
  EXPECT_EQ(MetricStrip::help("Load", false), "Sort the process list by load");
  EXPECT_EQ(MetricStrip::help("Network", false), "Sort the process list by network");
  EXPECT_TRUE(MetricStrip::help("CPU", false).starts_with("Busy cores, from the kernel"));
}

// ---- sparkline ----

TEST(Sparkline, Points) {
  // A line needs two points, and a single one would make the step width / (n - 1) divide by zero.
  EXPECT_TRUE(Sparkline::points({}, 100, 18).empty());
  EXPECT_TRUE(Sparkline::points({5}, 100, 18).empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One bad value empties the whole line instead of leaving a gap.
  EXPECT_TRUE(Sparkline::points({1, nan, 2}, 100, 18).empty());
  EXPECT_TRUE(Sparkline::points({1, inf}, 100, 18).empty());
  EXPECT_TRUE(Sparkline::points({-1e308, 1e308}, 100, 18).empty());  // the span overflows

  // A flat series lies along the bottom edge, first and last on the side edges.
  const auto flat = Sparkline::points({3, 3, 3}, 100, 18);
  // y grows downwards, so 18 is the bottom edge. x is spread evenly: the middle of three points
  // lies at 100 / 2.
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[0], (std::pair<double, double>{0, 18}));
  EXPECT_EQ(flat[1], (std::pair<double, double>{50, 18}));
  EXPECT_EQ(flat[2], (std::pair<double, double>{100, 18}));
  const auto zeros = Sparkline::points({0, 0}, 10, 18);
  EXPECT_EQ(zeros[1], (std::pair<double, double>{10, 18}));

  // The lowest value lies on the bottom edge, and the full span of 10 reaches the top: 5 gives 10
  // * (1 - 5 / 10) = 5.
  const auto rising = Sparkline::points({0, 5, 10}, 20, 10);
  EXPECT_EQ(rising[0], (std::pair<double, double>{0, 10}));
  EXPECT_EQ(rising[1], (std::pair<double, double>{10, 5}));
  EXPECT_EQ(rising[2], (std::pair<double, double>{20, 0}));

  // A nearly flat series spans at least 5 % of its top: 100 to 101 rises only a fifth of the way.
  const auto nearly = Sparkline::points({100, 101}, 10, 10);
  // 5 % of 101 is 5.05, more than the real range of 1, so y is 10 * (1 - 1 / 5.05), about 8.02.
  EXPECT_NEAR(nearly[1].second, 10 * (1 - 1.0 / 5.05), 1e-9);
  // The tiny minimum keeps an all-zero series from dividing by zero.
  EXPECT_DOUBLE_EQ(Sparkline::span(0, 0), 1e-9);
  // With a negative top the real range of 1 is used.
  EXPECT_DOUBLE_EQ(Sparkline::span(-10, -9), 1);
}

}  // namespace
}  // namespace ondara::model
