// What the views derive from a process row: rates, CPU shares, memory, owner, bundle, marks, sort
// keys and the texts of readings and signing classes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/wire/decode.hpp"

namespace ondara::model {
namespace {

// With an interval of 2 the figures divide evenly: 2'000'000'000 ns of CPU time is 100 % of a
// core, 300 + 100 disk bytes are 200 per second, and 30 + 10 wakeups are 20 per second. Status,
// physical footprint and exited-child time are left unset, so a test that needs them sets them
// itself.
ProcessSample sample_with(double interval) {
  ProcessSample s;
  s.pid = 7;
  s.name = "worker";
  s.interval_secs = interval;
  s.cpu_time_delta = 2'000'000'000;
  s.disk_read_delta = 300;
  s.disk_write_delta = 100;
  s.net_io_delta = 1000;
  s.mem_resident = 5000;
  s.wakeups = WakeupCounts{30, 10};
  s.pageins_delta = 8;
  s.energy_nj = 4'000'000'000;
  return s;
}

TEST(ProcessRates, NoIntervalAboveZeroMeansNoRates) {
  ProcessSample s = sample_with(2);
  // A missing, a zero and a negative interval are treated alike: the rates come back empty, never
  // infinite or negative.
  for (const std::optional<double> interval :
       std::vector<std::optional<double>>{std::nullopt, 0.0, -1.0}) {
    s.interval_secs = interval;
    EXPECT_FALSE(cpu_pct_of_core(s));
    EXPECT_FALSE(cpu_label(s));
    EXPECT_FALSE(disk_bytes_per_sec(s));
    EXPECT_FALSE(net_bytes_per_sec(s));
    EXPECT_FALSE(wakeups_per_sec(s));
    EXPECT_FALSE(pageins_per_sec(s));
    EXPECT_FALSE(energy_watts(s));
    // The sort key is a plain number, so a row without a rate gets 0 and can still be ordered.
    EXPECT_EQ(cpu_sort_key(ScoredProcess{s, {}, {}}), 0);
  }
}

TEST(ProcessRates, DivideByTheIntervalAndCountExitedChildren) {
  ProcessSample s = sample_with(2);
  EXPECT_DOUBLE_EQ(*cpu_pct_of_core(s), 100);
  EXPECT_FALSE(exited_child_pct_of_core(s));
  EXPECT_EQ(*cpu_label(s), format::cores(1.0));
  // A child delta of zero reads the same as a missing one: no share, and no mention in the label.
  s.exited_child_cpu_delta = 0;
  EXPECT_FALSE(exited_child_pct_of_core(s));
  EXPECT_EQ(*cpu_label(s), format::cores(1.0));

  // 600'000'000 ns over 2 s is 30 % of a core, added to the process's own 100 %. The label and the
  // sort key both use the sum, and the label then names the children's part.
  s.exited_child_cpu_delta = 600'000'000;
  EXPECT_DOUBLE_EQ(*cpu_pct_of_core(s), 130);
  EXPECT_DOUBLE_EQ(*exited_child_pct_of_core(s), 30);
  EXPECT_EQ(*cpu_label(s), format::cores(1.3) + ", incl. exited children 0.3 cores");
  EXPECT_DOUBLE_EQ(cpu_sort_key(ScoredProcess{s, {}, {}}), 130);

  EXPECT_DOUBLE_EQ(*disk_bytes_per_sec(s), 200);
  EXPECT_DOUBLE_EQ(*net_bytes_per_sec(s), 500);
  EXPECT_DOUBLE_EQ(*wakeups_per_sec(s), 20);
  EXPECT_DOUBLE_EQ(*pageins_per_sec(s), 4);
  // 4'000'000'000 nJ are 4 J, and over 2 s that makes 2 W.
  EXPECT_DOUBLE_EQ(*energy_watts(s, ReadingCapabilities::all()), 2);
  // Where the platform measures no energy the daemon's figure (0 there) is no reading at all.
  EXPECT_FALSE(energy_watts(s, ReadingCapabilities{.process_energy = false}));

  // Sums of counters near the top of 64 bits do not wrap.
  s.disk_read_delta = s.disk_write_delta = 18'000'000'000'000'000'000u;
  // The two deltas add up to 3.6e19, beyond the 64-bit limit of about 1.8e19, so they have to be
  // summed as doubles. Halved by the interval that is 18e18.
  EXPECT_DOUBLE_EQ(*disk_bytes_per_sec(s), 18e18);
}

TEST(ProcessRates, OnlyMeasuredCountersGiveRates) {
  struct Case {
    std::optional<SampleStatus> status;
    bool net, task;
  };
  // The first status field governs wakeups and pageins, the second the network rate. An absent
  // status or field counts as measured. Any other text must be exactly "measured", so "Measured"
  // with a capital withholds the rate. Disk rates do not depend on the status.
  const std::vector<Case> cases{
      {std::nullopt, true, true},
      {SampleStatus{}, true, true},
      {SampleStatus{std::nullopt, "unavailable"}, false, true},
      {SampleStatus{"estimated", std::nullopt}, true, false},
      {SampleStatus{"Measured", "measured"}, true, false},
      {SampleStatus{"measured", "baseline"}, false, true},
  };
  for (const auto& c : cases) {
    ProcessSample s = sample_with(1);
    s.status = c.status;
    EXPECT_EQ(net_bytes_per_sec(s).has_value(), c.net);
    EXPECT_EQ(wakeups_per_sec(s).has_value(), c.task);
    EXPECT_EQ(pageins_per_sec(s).has_value(), c.task);
    EXPECT_TRUE(disk_bytes_per_sec(s).has_value());
  }
  // Here the interval is valid and the counters themselves are missing: that gives no reading, not
  // a rate of zero.
  ProcessSample s = sample_with(1);
  s.wakeups.reset();
  s.pageins_delta.reset();
  s.energy_nj.reset();
  EXPECT_FALSE(wakeups_per_sec(s));
  EXPECT_FALSE(pageins_per_sec(s));
  EXPECT_FALSE(energy_watts(s));
}

TEST(ProcessSampleTexts, FootprintMarkAndSortKeys) {
  ProcessSample s = sample_with(1);
  // The resident size stands in while the physical footprint is missing or zero. Once it is above
  // zero the footprint wins, here 9000 over 5000.
  EXPECT_EQ(footprint(s), 5000u);
  s.phys_footprint = 0;
  EXPECT_EQ(footprint(s), 5000u);
  s.phys_footprint = 9000;
  EXPECT_EQ(footprint_sort_key(ScoredProcess{s, {}, {}}), 9000u);

  // Unset and false both mean no mark. When a process is both slowed and paused, the pause mark is
  // the one shown.
  EXPECT_FALSE(hold_mark(s));
  s.paused = false;
  s.slowed = false;
  EXPECT_FALSE(hold_mark(s));
  s.slowed = true;
  EXPECT_EQ(hold_mark(s)->symbol, "tortoise.fill");
  s.paused = true;
  EXPECT_EQ(hold_mark(s)->symbol, "pause.circle.fill");
  EXPECT_EQ(hold_mark(s)->help, "Paused: stopped by a signal, it runs no code until resumed");

  // An unrated row shows as Normal but sorts at -1, below a row that was rated Normal at 0.
  // Critical sorts at 2.
  ScoredProcess row{s, {}, std::nullopt};
  EXPECT_EQ(level(row), Level::Normal);
  EXPECT_EQ(level_sort_key(row), -1);
  row.severity = ProcessSeverity{Level::Normal, {}, {}};
  EXPECT_EQ(level_sort_key(row), 0);
  row.severity->level = Level::Critical;
  EXPECT_EQ(level(row), Level::Critical);
  EXPECT_EQ(level_sort_key(row), 2);
}

// The severity is an explicit null, while the command and identity keys are left out altogether.
// Both forms must decode to empty values and not to an error.
TEST(ProcessSampleTexts, NullSeverityDecodesAsUnrated) {
  const std::string row =
      R"({"sample":{"pid":1,"name":"a","class":"System","cpu_time_delta":0,"disk_read_delta":0,)"
      R"("disk_write_delta":0,"net_io_delta":0,"mem_resident":0,"start_time":0,"virtual_mem":0,)"
      R"("thread_count":1},"score":{"total":0,"cpu_component":0,"gpu_component":0,)"
      R"("io_component":0,"net_component":0,"mem_component":0},"severity":null})";
  const auto p = decode<ScoredProcess>(row);
  // Stops the test here on a failed decode, since the lines below dereference the result.
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(level_sort_key(*p), -1);
  EXPECT_FALSE(app_bundle_path(p->sample));
  EXPECT_FALSE(owner(p->sample));
}

TEST(ProcessSampleTexts, AppBundleOnlyWhereAppsAreInstalled) {
  // A bundle counts directly in an Applications folder or one folder below it, so
  // Utilities/Terminal.app is found and A/B/Tool.app is not. Of nested bundles the outermost is
  // returned. Relative paths and other places, such as Downloads, give nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/Applications/Safari.app/Contents/MacOS/Safari", "/Applications/Safari.app"},
      {"/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app/Contents/MacOS/Simulator",
       "/Applications/Xcode.app"},
      {"/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal",
       "/Applications/Utilities/Terminal.app"},
      {"/Applications/A/B/Tool.app/Contents/MacOS/Tool", std::nullopt},
      {"/Users/ann/Applications/Games/Foo.app/Contents/MacOS/Foo",
       "/Users/ann/Applications/Games/Foo.app"},
      {"/Users/ann/Downloads/Foo.app/Contents/MacOS/Foo", std::nullopt},
      {"/System/Library/CoreServices/Finder.app", "/System/Library/CoreServices/Finder.app"},
      {"Foo.app/Contents/MacOS/Foo", std::nullopt},
      {"/usr/bin/python3", std::nullopt},
      {".app", std::nullopt},
  };
  for (const auto& [command, bundle] : cases) {
    ProcessSample s;
    s.command = command;
    EXPECT_EQ(app_bundle_path(s), bundle) << command;
  }
  ProcessSample s;
  s.command = cases[1].first;
  // The name comes from the outer bundle, without its .app ending, although the program running is
  // the Simulator inside it.
  EXPECT_EQ(app_name(s), "Xcode");
  s.command.reset();
  EXPECT_FALSE(app_bundle_path(s));
  EXPECT_FALSE(app_name(s));
}

TEST(ResourceReadingTexts, LabelsAndValuesByResource) {
  struct Case {
    std::string resource;
    double value;
    std::string label, formatted;
  };
  // Memory readings are clamped to what 64 bits can hold: -5 becomes 0 and 1e30 the maximum. 1.25
  // and 12.5 are exact ties and round to the even digit, "1.2" and "12". Resource names match in
  // lower case only; an unknown one, "CPU" included, is its own label with one decimal.
  const std::vector<Case> cases{
      {"cpu", 150, "CPU", format::cores(1.5)},
      {"memory", 1048576, "Memory", format::bytes(1048576)},
      {"memory", -5, "Memory", format::bytes(0)},
      {"memory", 1e30, "Memory", format::bytes(UINT64_MAX)},
      {"disk", 2048, "Disk", format::rate(2048)},
      {"network", 10, "Network", format::rate(10)},
      {"energy", 1.25, "Energy", "1.2 W"},
      {"wakeups", 12.5, "Wake-ups", "12/s"},
      {"gpu", 3.14159, "gpu", "3.1"},
      {"CPU", 1, "CPU", "1.0"},
  };
  for (const auto& c : cases) {
    const ResourceReading r{c.resource, c.value, Level::Normal};
    EXPECT_EQ(label(r), c.label) << c.resource;
    EXPECT_EQ(formatted(r), c.formatted) << c.resource << " " << c.value;
  }
}

TEST(SigningTexts, EveryClassHasItsTexts) {
  EXPECT_EQ(label(Signing::Apple), "Apple (part of macOS)");
  EXPECT_EQ(short_label(Signing::Signed), "Signed, no team");
  EXPECT_EQ(label(Signing::AdHoc), "Ad hoc: signed without an identity");
  EXPECT_EQ(short_label(Signing::Unsigned), "Not valid");
  EXPECT_EQ(symbol(Signing::Developer), "checkmark.seal");
  EXPECT_EQ(symbol(Signing::Unsigned), "exclamationmark.triangle");
  // No class may be both signed by someone and anonymous. With two of each among the five classes,
  // one is neither.
  int signers = 0, anonymous = 0;
  for (const Signing s :
       {Signing::Apple, Signing::Developer, Signing::Signed, Signing::AdHoc, Signing::Unsigned}) {
    EXPECT_FALSE(label(s).empty());
    EXPECT_FALSE(short_label(s).empty());
    EXPECT_FALSE(symbol(s).empty());
    EXPECT_FALSE(has_signer(s) && is_anonymous(s));
    signers += has_signer(s);
    anonymous += is_anonymous(s);
  }
  EXPECT_EQ(signers, 2);
  EXPECT_EQ(anonymous, 2);
}

TEST(Owners, NamesKnownUsersAndFallsBackToTheId) {
  EXPECT_EQ(owners::name(0), "root");
  // An id no password entry names: its decimal text, the same again from the cache.
  EXPECT_EQ(owners::name(3'999'999'999u), "3999999999");
  EXPECT_EQ(owners::name(3'999'999'999u), "3999999999");
  ProcessSample s;
  // An owner needs both an identity and a user id in it; taking the id away leaves no owner, not
  // user 0.
  s.identity = CodeIdentity{0, Signing::Apple, std::nullopt};
  EXPECT_EQ(owner(s), "root");
  s.identity->uid.reset();
  EXPECT_FALSE(owner(s));
}

}  // namespace
}  // namespace ondara::model
