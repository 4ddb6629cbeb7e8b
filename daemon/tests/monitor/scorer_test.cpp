#include "monitor/scorer.hpp"

#include <gtest/gtest.h>

#include "lib/json_sink.hpp"
#include "monitor/severity.hpp"

namespace ondac::daemon::monitor::scorer_tests {
namespace {

constexpr std::uint64_t kMiB = 1024ULL * 1024;

ProcessSample sample_named(std::string name, std::string command = {}) {
  ProcessSample s;
  s.name = std::move(name);
  s.command = std::move(command);
  return s;
}

TEST(Scorer, ComponentsCapsAndTotals) {
  Scorer scorer;  // 8 cores, 16 GiB
  struct Case {
    const char* what;
    ProcessSample sample;
    double interval;
    float cpu, io, net, mem, energy;
    std::uint8_t total;
  };
  ProcessSample one_core;
  one_core.cpu_time_delta = 5'000'000'000;
  ProcessSample disk;
  disk.disk_write_delta = 200 * kMiB * 5;
  ProcessSample net;
  net.net_io_delta = 25 * kMiB * 5;
  ProcessSample mem;
  mem.mem_resident = 8ULL * 1024 * kMiB;
  ProcessSample watts;
  watts.energy_nj = 5 * 5'000'000'000ULL;  // 5 W
  ProcessSample child;
  child.exited_child_cpu_delta = 5'000'000'000;
  ProcessSample zero_interval;
  zero_interval.cpu_time_delta = 1;
  const Case cases[] = {
      {"one core of eight", one_core, 5, 0.125F, 0, 0, 0, 0, 5},
      {"200 MiB/s of disk", disk, 5, 0, 1.0F, 0, 0, 0, 20},
      {"25 MiB/s of network", net, 5, 0, 0, 0.5F, 0, 0, 3},  // 2.5 rounds away from zero
      {"half the RAM", mem, 5, 0, 0, 0, 0.5F, 0, 5},
      {"5 W", watts, 5, 0, 0, 0, 0, 0.5F, 8},  // 7.5 rounds up
      {"reaped children count as CPU", child, 5, 0.125F, 0, 0, 0, 0, 5},
      {"nothing", ProcessSample{}, 5, 0, 0, 0, 0, 0, 0},
      {"an interval of 0 saturates", zero_interval, 0, 1.0F, 0, 0, 0, 0, 40},
  };
  for (const auto& c : cases) {
    const auto scored = scorer.score({c.sample}, c.interval);
    ASSERT_EQ(scored.size(), 1U);
    const auto& s = scored[0].score;
    EXPECT_FLOAT_EQ(s.cpu_component, c.cpu) << c.what;
    EXPECT_FLOAT_EQ(s.io_component, c.io) << c.what;
    EXPECT_FLOAT_EQ(s.net_component, c.net) << c.what;
    EXPECT_FLOAT_EQ(s.mem_component, c.mem) << c.what;
    EXPECT_FLOAT_EQ(s.energy_component, c.energy) << c.what;
    EXPECT_EQ(s.total, c.total) << c.what;
    EXPECT_EQ(scored[0].severity.level, Level::Normal) << c.what;
  }

  Scorer no_cores;
  no_cores.cores = 0;  // scored as one core
  EXPECT_FLOAT_EQ(no_cores.score({one_core}, 5)[0].score.cpu_component, 1.0F);

  // Everything at once stays within 100; order is the samples' order.
  ProcessSample all = one_core;
  all.cpu_time_delta = 100'000'000'000;
  all.gpu_time_delta = 10'000'000'000;
  all.disk_read_delta = disk.disk_write_delta;
  all.net_io_delta = 100 * kMiB * 5;
  all.mem_resident = 64ULL * 1024 * kMiB;
  all.energy_nj = 100 * 5'000'000'000ULL;
  all.pid = 2;
  one_core.pid = 1;
  const auto both = scorer.score({one_core, all}, 5);
  EXPECT_EQ(both[0].sample.pid, 1);
  EXPECT_EQ(both[1].score.total, 100);
}

TEST(Scorer, ImpactRoundsHalvesAwayFromZero) {
  EXPECT_EQ(impact_points(0.004999), 0);
  EXPECT_EQ(impact_points(0.005), 1);
  EXPECT_EQ(impact_points(1.5), 100);
  EXPECT_EQ(impact_points(-0.3), 0);
}

TEST(Scorer, SignificantAppsSumTheirProcesses) {
  Scorer scorer;
  auto with_mem = [&](ProcessSample s, double share) {
    s.mem_resident = static_cast<std::uint64_t>(share * static_cast<double>(scorer.memory_reference));
    return s;
  };
  // Each worker is 0.002 of impact (0.02 of RAM x 0.1): alone 0 points, three together 1.
  std::vector<ProcessSample> samples{
      with_mem(sample_named("worker"), 0.02), with_mem(sample_named("worker"), 0.02),
      with_mem(sample_named("worker"), 0.02), with_mem(sample_named("loner"), 0.02),
      with_mem(sample_named("Code Helper", "/Applications/Editor.app/Contents/MacOS/Code Helper"), 0.03),
      with_mem(sample_named("Editor", "/Applications/Editor.app/Contents/MacOS/Editor"), 0.03)};
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].pid = static_cast<std::int32_t>(i + 1);
  const auto scored = scorer.score(samples, 5);
  for (const auto& p : scored) EXPECT_EQ(p.score.total, 0);
  const auto apps = scorer.significant_apps(scored);
  EXPECT_EQ(apps, (std::set<std::string, std::less<>>{"Editor", "worker"}));

  // An application scope names the process's application (the loner is started as "worker").
  AppScopes scopes;
  scopes.emplace(run_key(scored[3].sample), "worker");
  EXPECT_TRUE(scorer.significant_apps({scored[3]}, scopes).empty());
  EXPECT_EQ(scorer.significant_apps({scored[0], scored[1], scored[3]}, scopes),
            (std::set<std::string, std::less<>>{"worker"}));
}

// The daemon scores each pass into the list it published one pass earlier and rates it in place.
// Nothing of the rows it writes over may show through: each pass's list, read as the wire reads
// it, equals a list scored and rated afresh, whether it is shorter or longer than the one before.
TEST(Scorer, ScoringIntoAKeptListGivesWhatAFreshListGives) {
  auto row = [](std::int32_t pid, std::string name, std::uint64_t cpu_ns, std::uint64_t resident) {
    ProcessSample s = sample_named(std::move(name), "/opt/some/rather/long/path/to/the/executable");
    s.pid = pid;
    s.start_time = 100 + static_cast<std::uint64_t>(pid);
    s.cpu_time_delta = cpu_ns;
    s.mem_resident = resident;
    s.interval_secs = 1.0;
    return s;
  };
  ProcessSample signed_one = row(3, "signed-with-a-team-name", 2'500'000'000, 9'000 * kMiB);
  signed_one.identity = CodeIdentity{501, Signing::Developer, std::string("A-TEAM-IDENTIFIER")};
  const std::vector<std::vector<ProcessSample>> passes{
      // Busy and large rows, rated Warning and Critical with dominant resources and an identity.
      {row(1, "first-process-name", 1'500'000'000, 3'000 * kMiB), row(2, "b", 0, 1), signed_one,
       row(4, "fourth", 100, 10 * kMiB)},
      // Fewer, quieter rows in other places.
      {row(2, "b", 0, 1), row(5, "x", 0, 0)},
      // More rows than ever before, over rows that held nothing.
      {row(5, "x", 10, 2), row(6, "sixth-row-with-a-long-name", 3'000'000'000, 1), row(7, "", 0, 0),
       row(8, "eighth", 0, 5'000 * kMiB), row(9, "ninth", 1, 1)},
  };

  const Scorer scorer;
  const std::vector<Resource> resources(kAllResources.begin(), kAllResources.end());
  SeverityTracker fresh_severity(16ULL * 1024 * kMiB, resources);
  SeverityTracker kept_severity(16ULL * 1024 * kMiB, resources);
  std::vector<ScoredProcess> kept;
  // The same passes scored by exchange: the list takes the samples, and they are given the texts
  // and identities of its earlier samples in their place (empty ones past its end).
  SeverityTracker exchanged_severity(16ULL * 1024 * kMiB, resources);
  std::vector<ScoredProcess> exchanged;
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    auto fresh = scorer.score(passes[pass], 1.0);
    fresh_severity.assess(fresh);
    scorer.score_into(passes[pass], 1.0, kept);
    kept_severity.assess(kept);
    ASSERT_EQ(kept.size(), fresh.size()) << "pass " << pass;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(to_json_text(kept[i]), to_json_text(fresh[i])) << "pass " << pass << ", row " << i;
    }
    struct Texts {
      std::string name;
      std::string command;
      std::optional<CodeIdentity> identity;
    };
    std::vector<Texts> earlier;
    for (const auto& p : exchanged) earlier.push_back(Texts{p.sample.name, p.sample.command, p.sample.identity});
    auto given = passes[pass];
    scorer.score_exchanging(given, 1.0, exchanged);
    exchanged_severity.assess(exchanged);
    ASSERT_EQ(exchanged.size(), fresh.size()) << "pass " << pass;
    ASSERT_EQ(given.size(), fresh.size()) << "pass " << pass;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(to_json_text(exchanged[i]), to_json_text(fresh[i])) << "pass " << pass << ", row " << i;
      const auto was = i < earlier.size() ? earlier[i] : Texts{};
      EXPECT_EQ(given[i].name, was.name) << "pass " << pass << ", row " << i;
      EXPECT_EQ(given[i].command, was.command) << "pass " << pass << ", row " << i;
      EXPECT_EQ(given[i].identity, was.identity) << "pass " << pass << ", row " << i;
    }
    if (pass == 0) {
      ASSERT_EQ(kept[2].severity.level, Level::Critical);  // the fixture rates as meant
      ASSERT_TRUE(kept[2].sample.identity);
    }
  }
}

// The store tick moves its samples into a list kept from tick to tick, each with its own window
// (one missing counts as 0). Each tick's list equals the one `score` makes of copies, whatever
// the list held before.
TEST(Scorer, ScoringMovedSamplesIntoAKeptListGivesWhatScoreGives) {
  auto row = [](std::int32_t pid, std::string name, std::uint64_t cpu_ns, std::uint64_t resident) {
    ProcessSample s = sample_named(std::move(name), "/usr/libexec/a/command/long/enough/to/be/on/the/heap");
    s.pid = pid;
    s.start_time = 7;
    s.cpu_time_delta = cpu_ns;
    s.disk_write_delta = 50'000'000;
    s.mem_resident = resident;
    return s;
  };
  struct Tick {
    std::vector<ProcessSample> samples;
    std::vector<double> windows;
  };
  const std::vector<Tick> ticks{
      {{row(1, "first-process-name", 30'000'000'000, 3'000 * kMiB), row(2, "b", 0, 1), row(3, "c", 5, 5)},
       {30.0, 12.5, 1e-300}},
      {{row(4, "fewer", 1'000'000'000, 1)}, {2.0}},
      {{row(5, "x", 10, 2), row(6, "sixth-row-with-a-long-name", 3'000'000'000, 1), row(7, "", 0, 0),
        row(8, "eighth", 0, 5'000 * kMiB)},
       {30.0, 30.0}},
  };
  const Scorer scorer;
  std::vector<ScoredProcess> kept;
  for (std::size_t t = 0; t < ticks.size(); ++t) {
    const auto fresh = scorer.score(ticks[t].samples, ticks[t].windows);
    // A severity left on a row by an earlier use of the list must not show through.
    for (auto& p : kept) p.severity.readings.push_back(ResourceReading{Resource::Cpu, 1.0, Level::Critical});
    auto moved = ticks[t].samples;
    scorer.score_into(std::move(moved), ticks[t].windows, kept);
    ASSERT_EQ(kept.size(), fresh.size()) << "tick " << t;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(to_json_text(kept[i]), to_json_text(fresh[i])) << "tick " << t << ", row " << i;
    }
    if (t == 0) {
      ASSERT_GT(kept[0].score.total, 0);  // the fixture scores as meant
    }
  }
}

}  // namespace
}  // namespace ondac::daemon::monitor::scorer_tests
