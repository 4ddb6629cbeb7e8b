// The panels of one process: live detail readings, facts and score parts; the inspect record's
// texts and open-file lists; the history series; the stored traffic entries; the inspector's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/inspector/process_panels.hpp"

namespace ondara::model {
namespace {

ScoredProcess scored(Level level) {
  ScoredProcess p;
  p.sample.pid = 42;
  p.sample.name = "yes";
  p.sample.process_class = "Other";
  p.sample.ppid = 1;
  p.sample.command = "/usr/bin/yes";
  p.sample.mem_resident = 2 * 1048576;
  p.sample.thread_count = 3;
  p.sample.interval_secs = 5;
  p.sample.cpu_time_delta = 5'000'000'000;
  ProcessSeverity sev;
  sev.level = level;
  // The CPU reading takes the level asked for while memory stays normal, so a flagged process has
  // one line of each sort.
  sev.readings = {{"cpu", 100, level}, {"memory", 2 * 1048576, Level::Normal}};
  p.severity = sev;
  return p;
}

TEST(LiveDetail, ReadingsTitleFollowsTheLevelAndNormalLinesAreFaded) {
  auto p = scored(Level::Warning);
  EXPECT_EQ(LiveDetail::readings_title(p), "Why it is flagged");
  // The title depends on the overall level, not on the single readings: the CPU reading still says
  // Warning here, yet the title goes back to "Resources".
  p.severity->level = Level::Normal;
  EXPECT_EQ(LiveDetail::readings_title(p), "Resources");
  EXPECT_EQ(LiveDetail::readings_note(p), "One-minute averages.");

  p = scored(Level::Critical);
  const auto lines = LiveDetail::reading_lines(p);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].label, "CPU");
  EXPECT_EQ(lines[0].level, Level::Critical);
  EXPECT_EQ(lines[0].dot_opacity, 1.0);
  EXPECT_FALSE(lines[0].secondary_value);
  EXPECT_EQ(lines[1].dot_opacity, 0.3);
  EXPECT_TRUE(lines[1].secondary_value);

  // No severity at all is different from a normal one: the title is the same, but there are no
  // lines and the note says why.
  p.severity.reset();
  EXPECT_EQ(LiveDetail::readings_title(p), "Resources");
  EXPECT_TRUE(LiveDetail::reading_lines(p).empty());
  EXPECT_EQ(LiveDetail::readings_note(p), "The daemon does not report severity.");
}

// A row that joins two values fills each half by itself, so a missing peak or descriptor count
// shows a dash without hiding the half that is known.
TEST(LiveDetail, FactsFallBackPerHalf) {
  auto p = scored(Level::Normal);
  const auto all = ReadingCapabilities::all();
  auto rows = LiveDetail::facts(p.sample, std::nullopt, std::nullopt, all);
  ASSERT_EQ(rows.size(), 7u);
  // The peak is the footprint's: it stands beside the footprint, not beside the resident size.
  EXPECT_EQ(rows[0].label, "Footprint \u00b7 Peak");
  EXPECT_EQ(rows[0].value, "2.0 MB \u00b7 \u2014");
  EXPECT_EQ(rows[1].label, "Resident");
  EXPECT_EQ(rows[1].value, "2.0 MB");
  EXPECT_EQ(rows[2].value, "1.0 core");
  EXPECT_EQ(rows[3].value, "\u2014");  // no page-in count
  EXPECT_EQ(rows[4].value, "3 \u00b7 \u2014");
  EXPECT_EQ(rows[5].value, "\u2014");
  EXPECT_EQ(rows[6].value, "1");

  p.sample.peak_footprint = 3 * 1048576;
  // A count over the interval, shown as a rate: 10 page-ins in 5 seconds give "2/s" below.
  p.sample.pageins_delta = 10;
  // Instructions divided by cycles give the IPC row: 3000 / 2000 is "1.50".
  p.sample.instructions = 3000;
  p.sample.cycles = 2000;
  ProcessInspect inspect;
  inspect.usage.open_fds = 17;
  rows = LiveDetail::facts(p.sample, inspect, ProcessFamily::Totals{1, 50, 1048576, 2048}, all);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].value, "2.0 MB \u00b7 3.0 MB");
  EXPECT_EQ(rows[3].value, "2/s");
  EXPECT_EQ(rows[4].value, "3 \u00b7 17");
  EXPECT_EQ(rows[5].value, "1.50");
  EXPECT_EQ(rows[7].label, "With 1 child process");
  EXPECT_EQ(rows[7].value, "0.50 cores");
  EXPECT_EQ(rows[8].value, "1.0 MB \u00b7 2 KB/s");
  EXPECT_EQ(LiveDetail::family_label(3), "With 3 child processes");

  // A zero cycle count would make the ratio a division by zero, so it is treated as no reading and
  // the row keeps its place with a dash.
  p.sample.cycles = 0;  // not measured here
  EXPECT_EQ(LiveDetail::facts(p.sample, inspect, std::nullopt, all)[5].value, "\u2014");

  // A platform that counts no instructions has no IPC row at all, and the family rows follow.
  ReadingCapabilities linux_like = all;
  linux_like.instructions = false;
  rows = LiveDetail::facts(p.sample, inspect, ProcessFamily::Totals{1, 50, 1048576, 2048}, linux_like);
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) EXPECT_NE(row.label, "IPC");
  EXPECT_EQ(rows[5].label, "PPID");
  EXPECT_EQ(rows[6].label, "With 1 child process");
}

TEST(LiveDetail, AReadingThePlatformCannotTakeIsLeftOut) {
  auto p = scored(Level::Warning);
  // The daemon may still send an energy reading of 0 on a platform that cannot measure it. The
  // capabilities decide whether the line appears, not the presence of the reading.
  p.severity->readings.push_back({"energy", 0, Level::Normal});
  ReadingCapabilities no_energy = ReadingCapabilities::all();
  no_energy.process_energy = false;
  const auto lines = LiveDetail::reading_lines(p, no_energy);
  ASSERT_EQ(lines.size(), 2u) << "no \"Energy 0.0 W\" where the table shows \u2014";
  EXPECT_EQ(LiveDetail::reading_lines(p, ReadingCapabilities::all()).back().value, "0.0 W");
}

TEST(LiveDetail, ChipsAndCommand) {
  auto p = scored(Level::Normal);
  EXPECT_EQ(LiveDetail::chips(p.sample), (std::vector<std::string>{"Other", "PID 42"}));
  EXPECT_EQ(LiveDetail::command_line(p.sample), "/usr/bin/yes");
  // An empty command counts as no command, so no blank line is shown.
  p.sample.command = "";
  EXPECT_FALSE(LiveDetail::command_line(p.sample));
  // Both rows start as copies of the sample, whose parent pid is 1. Only the second row gets that
  // pid, so the name must be found by pid and not by position.
  std::vector<ScoredProcess> rows(2, p);
  rows[0].sample.pid = 9;
  rows[1].sample.pid = 1;
  rows[1].sample.name = "init";
  EXPECT_EQ(LiveDetail::parent_name(p.sample, rows), "init");
  p.sample.ppid.reset();
  EXPECT_FALSE(LiveDetail::parent_name(p.sample, rows));
}

// A component is a fraction of its part's maximum, and the six maxima add up to 100. CPU at 1.2 of
// 40 gives 48 points and I/O at 0.5 of 20 gives 10. At a width of 200 for 40 points, each point is
// 5 wide, so the CPU bar would be 240 and is cut to 200.
TEST(LiveDetail, ComponentsBarsAndPoints) {
  EnergyScore score;
  score.total = 0;
  score.cpu_component = 1.2f;
  score.io_component = 0.5f;
  score.mem_component = 0;
  const auto parts = LiveDetail::components(score, ReadingCapabilities::all());
  ASSERT_EQ(parts.size(), 6u);
  const std::vector<std::string> labels{"CPU", "I/O", "Energy", "GPU", "Memory", "Network"};
  const std::vector<float> maxima{40, 20, 15, 10, 10, 5};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].label, labels[i]);
    EXPECT_EQ(parts[i].max, maxima[i]);
  }
  EXPECT_EQ(LiveDetail::points_text(parts[0]), "48/40");        // the real points, out of the maximum
  EXPECT_EQ(LiveDetail::bar_width(parts[0], 200), 200);         // but a full bar, no more
  // One scale for every bar: 10 points of I/O are a quarter of the 40-point width, and the
  // track shows the part's whole range on that scale.
  EXPECT_EQ(LiveDetail::bar_width(parts[1], 200), 50);
  // Tracks use the same 5 per point: 20 points for I/O make 100, and 5 points for Network make 25.
  EXPECT_EQ(LiveDetail::track_width(parts[1], 200), 100);
  EXPECT_EQ(LiveDetail::track_width(parts[5], 200), 25);
  EXPECT_EQ(parts[2].points, 0);                                // no energy reading
  EXPECT_EQ(LiveDetail::bar_width(parts[2], 200), 1);           // at least 1 pt
  EXPECT_EQ(LiveDetail::points_text(parts[4]), "0/10");
  // Where the platform measures no energy, its part says so instead of a 0.
  const auto linux_parts = LiveDetail::components(score, ReadingCapabilities{.process_energy = false});
  EXPECT_FALSE(linux_parts[2].measured);
  EXPECT_EQ(LiveDetail::points_text(linux_parts[2]), "\u2014");
  // An unmeasured part gets neither a bar nor a track; the minimum width of 1 is kept for parts
  // that were measured as zero.
  EXPECT_EQ(LiveDetail::bar_width(linux_parts[2], 200), 0);
  EXPECT_EQ(LiveDetail::track_width(linux_parts[2], 200), 0);
  EXPECT_EQ(LiveDetail::impact_title(score), "Impact score 0/100");
  score.total = 130;
  // The total is printed as it comes and is not cut to 100.
  EXPECT_EQ(LiveDetail::impact_title(score), "Impact score 130/100");
  score.energy_component = 1.0f;
  EXPECT_EQ(LiveDetail::components(score, ReadingCapabilities::all())[2].points, 15);
}

// The value is rounded to whole seconds before minutes are split off, so 119.6 s becomes 120 s and
// then "2 min 0 s". Below a minute one decimal is kept, which is why 59.96 s reads "60.0 s". From
// an hour on, leftover seconds are dropped: 7199 s is 1 h 59 min 59 s and shows as "1 h 59 min".
TEST(InspectTexts, DurationRoundsBeforeSplitting) {
  const struct {
    std::uint64_t ns;
    const char* text;
  } cases[] = {
      {999'000'000, "999 ms"},
      {0, "0 ms"},
      {59'960'000'000, "60.0 s"},
      {61'000'000'000, "1 min 1 s"},
      {119'600'000'000, "2 min 0 s"},     // not "1 min 60 s"
      {3'599'700'000'000, "1 h 0 min"},   // not "59 min 60 s"
      {3'725'000'000'000, "1 h 2 min"},
      {7'199'000'000'000, "1 h 59 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(InspectTexts::duration(c.ns), c.text) << c.ns;
}

// The unit is picked from the raw count and the rounding comes after, so 999'999 is still in
// thousands and reads "1000 k". Counts below 10'000 stay exact, thousands have no decimal, and G
// is the largest unit, even for the highest 64-bit value.
TEST(InspectTexts, Counts) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {{9999, "9999"},           {10'000, "10 k"},         {999'999, "1000 k"},
               {1'000'000, "1.0 M"},     {1'500'000'000, "1.5 G"}, {999'999'999, "1000.0 M"},
               {UINT64_MAX, "18446744073.7 G"}};
  for (const auto& c : cases) EXPECT_EQ(InspectTexts::count(c.n), c.text) << c.n;
}

TEST(InspectTexts, UptimeAndRows) {
  EXPECT_EQ(InspectTexts::uptime(std::nullopt, 1000), "\u2014");
  // A start time of 0 means unknown, the same as no value; otherwise the uptime would be counted
  // from the epoch.
  EXPECT_EQ(InspectTexts::uptime(0, 1000), "\u2014");
  // The start lies 10 seconds after the current time, and the uptime stops at zero instead of
  // going below it.
  EXPECT_EQ(InspectTexts::uptime(1010, 1000), "0m");  // a start slightly in the future
  EXPECT_EQ(InspectTexts::uptime(1000, 1000 + 3 * 3600 + 12 * 60), "3h 12m");

  ProcessInspect in;
  in.started_at = 1000;
  in.usage.user_time_ns = 61'000'000'000;
  in.usage.system_time_ns = 500'000'000;
  in.usage.lifetime_max_phys_footprint = 1048576;
  in.usage.thread_count = 4;
  in.usage.running_threads = 1;
  in.usage.ppid = 1;
  in.usage.task.faults = 12'000;
  in.usage.pageins = 3;
  // The second argument is the current time in seconds, here 42 minutes after the start.
  const auto top = InspectTexts::since_started_rows(in, 1000 + 42 * 60, ReadingCapabilities::all());
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].value, "42m");
  EXPECT_EQ(top[1].value, "1 min 1 s user \u00b7 500 ms system");
  EXPECT_EQ(top[2].label, "Memory peak");
  EXPECT_EQ(top[2].value, "1.0 MB");
  // Where the kernel keeps no lifetime peak (Linux) the daemon sends the highest footprint it saw,
  // which need not be the peak since the start: the row is left out, not labelled as one.
  const auto seen_only = InspectTexts::since_started_rows(
      in, 1000 + 42 * 60, ReadingCapabilities{.lifetime_peak_footprint = false});
  std::vector<std::string> seen_labels;
  for (const auto& r : seen_only) seen_labels.push_back(r.label);
  EXPECT_EQ(seen_labels, (std::vector<std::string>{"Uptime", "CPU time", "Virtual"}));
  const auto counters = InspectTexts::counter_rows(in, std::string("systemd"));
  std::vector<std::string> labels;
  for (const auto& r : counters) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Threads", "Context switches", "Faults \u00b7 CoW", "Page-ins",
                                              "Parent"}));
  EXPECT_EQ(counters[0].value, "4, 1 running");
  // Faults are known and the copy-on-write count is not, so each half is again filled by itself.
  EXPECT_EQ(counters[2].value, "12 k \u00b7 \u2014");
  EXPECT_EQ(counters[4].value, "systemd (1)");
  EXPECT_EQ(InspectTexts::counter_rows(in, std::nullopt)[4].value, "1");
  // When the task read failed, the whole block is left out, including the thread count and parent
  // that were set above, so zeros are not shown as if they had been counted.
  in.usage.task_read_failed = true;
  EXPECT_TRUE(InspectTexts::counter_rows(in, std::nullopt).empty());
}

// Entries with the same text become one line with a count, and the limit applies to these lines,
// not to the files: 56 files make 47 groups, 40 are shown and 7 remain.
TEST(InspectTexts, ListLinesGroupCountAndSumUpTheRest) {
  using File = ProcessInspect::OpenFile;
  std::vector<File> files;
  for (int i = 0; i < 10; ++i) files.push_back({i, File::Kind::File, "/var/log/app.log"});
  for (int i = 0; i < 45; ++i) files.push_back({100 + i, File::Kind::File, "/data/" + std::to_string(i)});
  // A file without a path is named by its descriptor, so it forms a group of its own.
  files.push_back({200, File::Kind::File, ""});
  const auto out = InspectTexts::list_lines(files, 40);
  ASSERT_EQ(out.lines.size(), 40u);
  EXPECT_EQ(out.lines[0].text, "/var/log/app.log (10)");
  EXPECT_EQ(out.lines[0].label, "/var/log/app.log");
  EXPECT_EQ(out.lines[1].text, "/data/0");
  EXPECT_EQ(out.more, "and 7 more");  // 47 groups: 45 paths, the log and "fd 200"

  EXPECT_TRUE(InspectTexts::list_lines({}, 40).lines.empty());
  EXPECT_FALSE(InspectTexts::list_lines({}, 40).more);
  // The plus sign says that the list was cut off, so 12 is a lower bound.
  EXPECT_EQ(InspectTexts::list_title("Sockets", 12, true), "Sockets (12+)");
  EXPECT_EQ(InspectTexts::list_title("Open files", 0, false), "Open files (0)");
}

TEST(HistorySeries, TheScopeSaysTheChartsSumTheName) {
  EXPECT_EQ(HistorySeries::scope("python3"), "All processes named python3, summed");
}

// Each series takes only the points that have its value. The second point has scores but no CPU,
// disk or memory reading, so it appears in the score series alone and is not drawn as a zero
// elsewhere.
TEST(HistorySeries, ScalesAndLeavesOutOnlyTheMissingSeries) {
  HistoryPoint a;
  a.timestamp = 100;
  a.avg_score = 12.5;
  a.max_score = 40;
  a.cpu_ns_per_sec = 2'500'000'000;
  a.io_bytes_per_sec = 3'145'728;
  a.gauges = std::map<std::string, std::optional<std::uint64_t>>{{"phys_footprint", 524'288'000}};
  HistoryPoint b;
  b.timestamp = 130;
  b.avg_score = 5;
  b.max_score = 9;
  // The gauge's key is present here but has no value, which counts as missing just like an absent
  // key.
  b.gauges = std::map<std::string, std::optional<std::uint64_t>>{{"phys_footprint", std::nullopt}};
  const auto s = HistorySeries::of({a, b});
  ASSERT_EQ(s.cpu.size(), 1u);
  // 2'500'000'000 ns of CPU per second are 2.5 cores. The disk and memory values are divided by
  // 1048576: 3'145'728 gives 3 and 524'288'000 gives 500.
  EXPECT_DOUBLE_EQ(s.cpu[0].value, 2.5);
  ASSERT_EQ(s.disk.size(), 1u);
  EXPECT_DOUBLE_EQ(s.disk[0].value, 3);
  ASSERT_EQ(s.memory.size(), 1u);
  EXPECT_DOUBLE_EQ(s.memory[0].value, 500);
  ASSERT_EQ(s.score.size(), 2u);
  EXPECT_EQ(s.score[1].id, 130u);
  EXPECT_DOUBLE_EQ(s.score[1].date, 130);
  EXPECT_DOUBLE_EQ(s.max_score[0].value, 40);

  // The axis ends 15 percent above the highest value, so 2.0 gives 2.3. It never ends below 1: a
  // peak of 0.5 would give 0.575 and is raised, and an empty series gets 1 as well.
  EXPECT_DOUBLE_EQ(HistorySeries::y_domain({{1, 1, 2.0}}).upper, 2.3);
  EXPECT_DOUBLE_EQ(HistorySeries::y_domain({{1, 1, 0.5}}).upper, 1);
  EXPECT_DOUBLE_EQ(HistorySeries::y_domain({}).upper, 1);
}

TEST(TrafficCard, EntriesOnlyForTheScopeAndAtMostFifteen) {
  std::vector<HostTraffic> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({"curl", "10.0.0." + std::to_string(i), 1, 2, {}});
  // A row of another process sits among the first ones. It must be skipped, so the fourth entry is
  // still 10.0.0.3.
  rows.insert(rows.begin() + 3, HostTraffic{"other", "10.9.9.9", 1, 1, {}});
  const ProcessHistoryScope scope{"curl", TimeWindow::LastHour};
  const auto e = TrafficCard::entries("curl", TimeWindow::LastHour, scope, rows);
  ASSERT_EQ(e.size(), 15u);
  EXPECT_EQ(e[3].remote_ip, "10.0.0.3");
  rows.resize(15);
  // Of the 15 rows left, one belongs to the other process, which leaves 14.
  EXPECT_EQ(TrafficCard::entries("curl", TimeWindow::LastHour, scope, rows).size(), 14u);
  // Rows are shown only if the scope they were loaded for has the same name and window as the one
  // asked for; otherwise old rows would appear under a new heading.
  EXPECT_TRUE(TrafficCard::entries("curl", TimeWindow::Last6Hours, scope, rows).empty());
  EXPECT_TRUE(TrafficCard::entries("wget", TimeWindow::LastHour, scope, rows).empty());
  EXPECT_TRUE(TrafficCard::entries("curl", TimeWindow::LastHour, std::nullopt, rows).empty());

  EXPECT_EQ(TrafficCard::header(TimeWindow::Last7Days), "Stored traffic \u00b7 7d");
  // The text is chosen in this order: an error is named, a matching scope without rows means there
  // is no stored traffic, and a scope for another window means the load is still under way.
  EXPECT_EQ(TrafficCard::placeholder("curl", TimeWindow::LastHour, std::nullopt, std::string("down")),
            "Traffic unavailable: down");
  EXPECT_EQ(TrafficCard::placeholder("curl", TimeWindow::LastHour, scope, std::nullopt),
            "No stored host traffic in this window.");
  EXPECT_EQ(TrafficCard::placeholder("curl", TimeWindow::Last24Hours, scope, std::nullopt),
            "Loading host traffic\u2026");
  // The last name is only a fallback: it gives way to either of the first two.
  EXPECT_EQ(TrafficCard::host_name(std::nullopt, std::string("Private"), std::string("AS1")), "Private");
  EXPECT_EQ(TrafficCard::host_name(std::string("a.example"), std::nullopt, std::string("AS1")), "a.example");
  EXPECT_FALSE(TrafficCard::host_name(std::nullopt, std::nullopt, std::nullopt));
}

TEST(Inspector, ModesKeysAndMatching) {
  using Inspector::Mode;
  // When the first argument is false, the choice of Now gives way to History, as there is nothing
  // live to show.
  EXPECT_EQ(Inspector::shown_mode(false, Mode::Now), Mode::History);
  EXPECT_EQ(Inspector::shown_mode(true, Mode::Now), Mode::Now);
  EXPECT_EQ(Inspector::history_segment(TimeWindow::Last24Hours), "History \u00b7 24h");
  // The key changes with the name, the window and the flag, so a change in one of them gives a
  // different key.
  EXPECT_EQ(Inspector::fetch_key("yes", TimeWindow::LastHour, true), "yes|LastHour|true");
  EXPECT_EQ(Inspector::fetch_key("yes", TimeWindow::Last7Days, false), "yes|Last7Days|false");

  ProcessInspect in;
  in.pid = 5;
  in.start_time = 77;
  EXPECT_TRUE(Inspector::matching_inspect(in, {5, 77}));
  EXPECT_FALSE(Inspector::matching_inspect(in, {5, 78}));  // an earlier process with the same pid
  EXPECT_FALSE(Inspector::matching_inspect(in, {6, 77}));
  EXPECT_FALSE(Inspector::matching_inspect(std::nullopt, {5, 77}));

  // History is matched by name and window, without pid or start time, because the charts sum up
  // every process of that name.
  EXPECT_TRUE(Inspector::history_matches(ProcessHistoryScope{"yes", TimeWindow::LastHour}, "yes",
                                         TimeWindow::LastHour));
  EXPECT_FALSE(Inspector::history_matches(ProcessHistoryScope{"yes", TimeWindow::LastHour}, "yes",
                                          TimeWindow::Last6Hours));
}

}  // namespace
}  // namespace ondara::model
