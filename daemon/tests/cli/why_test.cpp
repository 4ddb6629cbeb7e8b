// `ondac why`: the digest's figures and null rules over synthetic histories, its text form, and the
// command against a scripted daemon (the five requests, a process that is gone or now another run,
// and the failures that end it).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fake_daemon.hpp"
#include "lib/json_value.hpp"
#include "lib/process.hpp"
#include "lib/system.hpp"
#include "ondac/digest.hpp"
#include "ondac/why.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;

// A point of `resolution` seconds with everything known; tests take values away.
HistoryPoint point(std::uint64_t at, double cpu_rate, double resident, std::uint64_t resolution = 30) {
  HistoryPoint p;
  p.timestamp = at;
  p.resolution_secs = resolution;
  p.max_score = 7;
  // The total is the rate times 30, matching covered_secs below and not the resolution, so a point
  // of 300 s still holds 30 s of measured time: a rate of 400 gives 12000 ns, and 12000 / 30 is
  // 400 again. Pass whole, non-negative rates: the cast drops a fraction before the
  // multiplication, so 1.5 would give 30 ns and not 45.
  p.cpu_ns = static_cast<std::uint64_t>(cpu_rate) * 30;
  p.io_bytes = 100;
  p.covered_secs = 30.0;
  p.cpu_ns_per_sec = cpu_rate;
  p.io_bytes_per_sec = 10.0;
  p.mem_resident = resident;
  // The same rate in each point means that wake-ups have no distinct peak until a test raises one.
  // The totals add up by 5 per point, which PeaksTakeTheEarliestOfATie relies on.
  p.counters["wakeups_interrupt"] = CounterTotal{5, 1.0};
  p.gauges["thread_count"] = 4;
  return p;
}

// Builds the smallest complete input for digest::build. The tests put their points near timestamp
// 1000, far before the window that now = 100000 gives (96400 to 100000), and they are still
// counted: the digest takes the points it is handed and does not filter them by time.
digest::DigestInputs inputs_with(std::vector<HistoryPoint> points,
                                 HistoryGrouping grouping = HistoryGrouping::ByName) {
  digest::DigestInputs in;
  in.now = 100'000;
  in.history.name = "worker";
  in.history.grouping = grouping;
  // The instance goes with ByInstance alone; a by-name history may span several runs, so it has no
  // single one to name.
  if (grouping == HistoryGrouping::ByInstance) in.history.instance = ProcessInstance{"boot-1", 42, 777};
  in.history.points = std::move(points);
  // Watched by default, so that the not-watched limitation stays out and a by-instance input with
  // good points yields just the two fixed limitations. The empty-history test turns it off.
  in.watched = true;
  return in;
}

// Keeps the order of the digest, because the tests index into the result: positions 0 and 1 are
// the two fixed limitations and what depends on the input starts at 2.
std::vector<std::string> limitation_list(const Json& d) {
  std::vector<std::string> out;
  for (const auto& l : d["limitations"]) out.push_back(l.get<std::string>());
  return out;
}

bool has_limitation(const Json& d, std::string_view prefix) {
  for (const auto& l : limitation_list(d)) {
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. Callers can then give the opening words without pinning the whole sentence.
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// With no points, a figure that would need a reading is null and not zero, while counts and the
// list of correlations keep their type: 0 and an empty array. Stale, unwatched and an unknown
// thermal state are set together so that one digest shows the order of their limitations.
TEST(WhyDigest, EmptyHistoryIsAllNullAndSaysWhy) {
  digest::DigestInputs in = inputs_with({});
  in.watched = false;
  in.stale = true;
  in.system.thermal_state = ThermalState::Unknown;
  in.system.available_ram = 1024;
  in.system.load_avg = {1.5, 1.0, 0.5};
  const Json d = digest::build(in);

  // The covered time is 0.0 here because a sum over no points is known to be zero. It turns null
  // only when a point exists whose coverage is unknown, as a case of the next test shows.
  EXPECT_EQ(write_json_value(d["coverage"]),
            R"({"covered_fraction":null,"covered_secs":0.0,"first_point_at":null,"last_point_at":null,)"
            R"("points":0,"points_with_unknown_coverage":0,"resolution_secs":null})");
  EXPECT_EQ(write_json_value(d["observed"]["cpu"]),
            R"({"mean_ns_per_sec":null,"peak_at":null,"peak_ns_per_sec":null,"total_ns":null})");
  EXPECT_EQ(write_json_value(d["observed"]["activity"]),
            R"({"pageins_total":null,"peak_running_threads":null,"peak_thread_count":null,)"
            R"("wakeups_interrupt_total":null,"wakeups_pkg_idle_total":null})");
  EXPECT_TRUE(d["observed"]["cpu_by_qos"].is_null());
  EXPECT_TRUE(d["observed"]["score"]["max"].is_null());
  EXPECT_TRUE(d["current"].is_null());
  EXPECT_TRUE(d["diagnosis"].is_null());
  EXPECT_EQ(d["correlations"], Json::array());
  // The default window is the last hour, so the start is 100000 - 3600 = 96400.
  EXPECT_EQ(write_json_value(d["window"]),
            R"({"duration_secs":3600,"end":100000,"name":"LastHour","start":96400})");
  // Of the three load averages set above, the digest carries the first one alone.
  EXPECT_EQ(write_json_value(d["system_now"]),
            R"({"available_ram":1024,"load_avg_1":1.5,"swap_used":0,"thermal_state":"Unknown"})");
  EXPECT_EQ(write_json_value(d["target"]),
            R"({"grouping":"by_name","instance":null,"name":"worker","running_now":false})");

  // Limitations 1, 2, 3, 4, 7, 8, 9 in this order; the text shows 0 points and a dash.
  EXPECT_EQ(commands::render_digest(d),
            "worker (by_name), window LastHour (0 points, resolution -s)\n"
            "cpu: peak - ns/s at -, mean - ns/s\n"
            "memory: mean resident - -> -, peak -; footprint peak - at -\n"
            "not available: power and thermal transitions (story 010)\n"
            "limit: No root cause is asserted: this lists observed values and their coverage, not a diagnosis.\n"
            "limit: The score is an estimate; a high score alone does not say why a process used resources.\n"
            "limit: No history is stored for this target in the window: it may not have run, may have scored "
            "zero (zero-score rows are not stored unless watched), or may have been out of reach.\n"
            "limit: The series covers every process that carried this name, so it may mix several runs; "
            "select one run with --pid and --start-time.\n"
            "limit: The target is not watched: an idle interval leaves no row, so silence in the history is "
            "not proof of inactivity. Add a watch to record it (ondac watch add).\n"
            "limit: The daemon reports its observations as stale: the live values may be out of date.\n"
            "limit: The thermal state could not be read; Unknown is not a cool machine.");

  // A window longer than the clock has run starts at 0.
  in.now = 5;
  // 5 - 3600 would fall below zero, so the start is clamped.
  EXPECT_EQ(digest::build(in)["window"]["start"], 0);
}

// Each case changes one thing about two 30 s points with rates 400 and 800. The figures follow
// from them: the total is 12000 + 24000 = 36000 ns, the covered time 60 s, the mean 36000 / 60 =
// 600 ns/s, and the covered fraction of the hour 60 / 3600 = 0.01666.
TEST(WhyDigest, CoverageTotalsAndMeans) {
  struct Case {
    const char* what;
    digest::DigestInputs in;
    std::string coverage;
    std::string cpu;
    std::vector<std::string> limits;  // beyond the first two
  };
  auto instance = inputs_with({point(1000, 400, 10), point(1030, 800, 30)}, HistoryGrouping::ByInstance);
  // Same points, other grouping: the sums stay, but the fraction is null, since several processes
  // can share a name and their covered seconds could overlap or add up to more than the window.
  auto by_name = inputs_with({point(1000, 400, 10), point(1030, 800, 30)});
  auto unknown = inputs_with({point(1000, 400, 10), point(1030, 800, 30)}, HistoryGrouping::ByInstance);
  // One unknown interval makes the covered time null as a whole, and with it the fraction and the
  // mean, which divide or are divided by it. A partial sum of 30 s would double the mean to 1200.
  // The total and the peak don't need the interval and stay.
  unknown.history.points[1].covered_secs.reset();
  auto no_cpu = inputs_with({point(1000, 400, 10), point(1030, 800, 30)}, HistoryGrouping::ByInstance);
  // The two resets hit different points on purpose. The missing cpu_ns makes the total, and so the
  // mean, unknown; the missing rate merely takes that point out of the search for the peak, which
  // moves from 800 at 1030 to 400 at 1000.
  no_cpu.history.points[0].cpu_ns.reset();
  no_cpu.history.points[1].cpu_ns_per_sec.reset();
  auto overflow = inputs_with({point(1000, 400, 10), point(1030, 800, 30)}, HistoryGrouping::ByInstance);
  // Adding the 24000 ns of the second point passes the 64-bit limit. The total must become null
  // and not wrap to a small, believable number; the mean goes with it, while the peak comes from
  // the rates and is untouched.
  overflow.history.points[0].cpu_ns = std::numeric_limits<std::uint64_t>::max();
  // One point of 300 s that covers 30 s: 30 / 3600 = 0.00833 of the hour. An hour is expected at
  // finer resolution, so this earns a limitation.
  auto coarse = inputs_with({point(1000, 400, 10, 300)}, HistoryGrouping::ByInstance);
  auto coarse_day = coarse;
  // The copy differs in the window alone, which shows that the limitation depends on window and
  // resolution together. The fraction now divides by a day: 30 / 86400 = 0.000347.
  coarse_day.window = WindowArg::Last24Hours;

  const std::vector<Case> cases{
      {"by instance, full coverage", instance,
       R"({"covered_fraction":0.016666666666666666,"covered_secs":60.0,"first_point_at":1000,"last_point_at":1030,)"
       R"("points":2,"points_with_unknown_coverage":0,"resolution_secs":30})",
       R"({"mean_ns_per_sec":600.0,"peak_at":1030,"peak_ns_per_sec":800.0,"total_ns":36000})",
       {}},
      {"by name: no fraction", by_name,
       R"({"covered_fraction":null,"covered_secs":60.0,"first_point_at":1000,"last_point_at":1030,)"
       R"("points":2,"points_with_unknown_coverage":0,"resolution_secs":30})",
       R"({"mean_ns_per_sec":600.0,"peak_at":1030,"peak_ns_per_sec":800.0,"total_ns":36000})",
       {"The series covers every process"}},
      {"one point of unknown coverage", unknown,
       R"({"covered_fraction":null,"covered_secs":null,"first_point_at":1000,"last_point_at":1030,)"
       R"("points":2,"points_with_unknown_coverage":1,"resolution_secs":30})",
       R"({"mean_ns_per_sec":null,"peak_at":1030,"peak_ns_per_sec":800.0,"total_ns":36000})",
       {"1 point(s) predate the daemon recording its sampling interval: their rates and the covered time "
        "are unknown, not zero."}},
      {"a missing cpu_ns and rate", no_cpu,
       R"({"covered_fraction":0.016666666666666666,"covered_secs":60.0,"first_point_at":1000,"last_point_at":1030,)"
       R"("points":2,"points_with_unknown_coverage":0,"resolution_secs":30})",
       R"({"mean_ns_per_sec":null,"peak_at":1000,"peak_ns_per_sec":400.0,"total_ns":null})",
       {}},
      {"a total past 64 bits", overflow,
       R"({"covered_fraction":0.016666666666666666,"covered_secs":60.0,"first_point_at":1000,"last_point_at":1030,)"
       R"("points":2,"points_with_unknown_coverage":0,"resolution_secs":30})",
       R"({"mean_ns_per_sec":null,"peak_at":1030,"peak_ns_per_sec":800.0,"total_ns":null})",
       {}},
      {"coarser than the hour asks", coarse,
       R"({"covered_fraction":0.008333333333333333,"covered_secs":30.0,"first_point_at":1000,"last_point_at":1000,)"
       R"("points":1,"points_with_unknown_coverage":0,"resolution_secs":300})",
       R"({"mean_ns_per_sec":400.0,"peak_at":1000,"peak_ns_per_sec":400.0,"total_ns":12000})",
       {"Part of the window is only kept at coarser resolution"}},
      {"300 s is what a day asks", coarse_day,
       R"({"covered_fraction":0.00034722222222222224,"covered_secs":30.0,"first_point_at":1000,"last_point_at":1000,)"
       R"("points":1,"points_with_unknown_coverage":0,"resolution_secs":300})",
       R"({"mean_ns_per_sec":400.0,"peak_at":1000,"peak_ns_per_sec":400.0,"total_ns":12000})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json d = digest::build(c.in);
    EXPECT_EQ(write_json_value(d["coverage"]), c.coverage);
    EXPECT_EQ(write_json_value(d["observed"]["cpu"]), c.cpu);
    const auto limits = limitation_list(d);
    // The exact count catches an unexpected extra limitation, and it has to be fatal because the
    // loop below indexes from 2 up to that size.
    ASSERT_EQ(limits.size(), 2 + c.limits.size());
    for (std::size_t i = 0; i < c.limits.size(); ++i) EXPECT_EQ(limits[2 + i].rfind(c.limits[i], 0), 0u) << limits[2 + i];
  }
}

// CPU and mean resident memory both reach their highest value at 1030 and again at 1060, so a
// comparison that accepts equal values would report 1060 and fail here.
TEST(WhyDigest, PeaksTakeTheEarliestOfATie) {
  auto in = inputs_with({point(1000, 500, 20), point(1030, 900, 50), point(1060, 900, 50), point(1090, 100, 5)});
  in.history.points[0].gauges["phys_footprint"] = 9;
  // The key is present but its value is null. The footprint peak has to pass over it and settle
  // between the readings of 9 at 1000 and 1060, taking the earlier.
  in.history.points[1].gauges["phys_footprint"] = std::nullopt;  // null: not a reading
  in.history.points[2].gauges["phys_footprint"] = 9;
  // Set on one point out of four: a gauge peak is taken over the readings there are, so it is 3
  // and not null.
  in.history.points[3].gauges["running_threads"] = 3;
  const Json d = digest::build(in);
  EXPECT_EQ(d["observed"]["cpu"]["peak_at"], 1030);
  // First and last are the values of the first and last point in order, 20 and 5, not the lowest
  // and highest.
  EXPECT_EQ(write_json_value(d["observed"]["memory"]),
            R"({"first_mean_resident":20.0,"last_mean_resident":5.0,"peak_mean_resident":50.0,)"
            R"("peak_mean_resident_at":1030,"peak_phys_footprint":9,"peak_phys_footprint_at":1000})");
  // Four points with 5 interrupt wake-ups each give 20. Counters and gauges that no point carries
  // stay null, so that absence can't be read as zero.
  EXPECT_EQ(write_json_value(d["observed"]["activity"]),
            R"({"pageins_total":null,"peak_running_threads":3,"peak_thread_count":4,)"
            R"("wakeups_interrupt_total":20,"wakeups_pkg_idle_total":null})");
  EXPECT_EQ(d["observed"]["score"]["max"], 7);
}

// A co-occurrence is reported when two series peak in the same bucket, but with fewer than three
// points or a flat series a shared peak says nothing. The cases break one condition at a time
// around a peak at 1030.
TEST(WhyDigest, CoOccurrencesNeedThreePointsAndDistinctPeaks) {
  const std::string memory = "the highest CPU rate and the highest mean resident memory fell in the same bucket";
  const std::string wakeups = "the highest CPU rate and the highest interrupt wake-up rate fell in the same bucket";
  auto both = inputs_with({point(1000, 100, 10), point(1030, 900, 90), point(1060, 200, 20)});
  // Lifts the wake-up rate above the 1.0 of its neighbours, giving that series a peak of its own
  // in the CPU's bucket. Without this line the input equals memory_only, where wake-ups are flat
  // and yield no statement.
  both.history.points[1].counters["wakeups_interrupt"].per_sec = 50.0;
  auto memory_only = inputs_with({point(1000, 100, 10), point(1030, 900, 90), point(1060, 200, 20)});
  auto two_points = inputs_with({point(1000, 100, 10), point(1030, 900, 90)});
  // The CPU rate is 900 in all three points. Picking the earliest of the tie would give a bucket,
  // but not a distinct peak, so nothing is reported although memory does peak at 1030.
  auto flat_cpu = inputs_with({point(1000, 900, 10), point(1030, 900, 90), point(1060, 900, 20)});
  // Both series have a clear peak, memory at 1000 and CPU at 1030, so the buckets differ.
  auto apart = inputs_with({point(1000, 100, 90), point(1030, 900, 10), point(1060, 200, 20)});
  auto zero_cpu = inputs_with({point(1000, 0, 10), point(1030, 0, 90), point(1060, 0, 20)});
  const std::vector<std::pair<digest::DigestInputs, std::vector<std::string>>> cases{
      {both, {memory, wakeups}}, {memory_only, {memory}}, {two_points, {}},
      {flat_cpu, {}},            {apart, {}},             {zero_cpu, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Json d = digest::build(cases[i].first);
    std::vector<std::string> statements;
    for (const auto& c : d["correlations"]) {
      statements.push_back(c["statement"].get<std::string>());
      EXPECT_EQ(c["kind"], "co_occurrence");
      EXPECT_EQ(c["causal"], false);
      EXPECT_EQ(c["bucket_start"], 1030);
      EXPECT_EQ(c["note"], "two observations in one bucket; neither is shown to cause the other");
    }
    // Compares order as well as content: the memory statement comes before the one on wake-ups.
    EXPECT_EQ(statements, cases[i].second);
  }
}

// The shares are each band's part of the sum over all bands and points. They are all or nothing: a
// band that is absent or unknown in a single point, a sum of zero or a sum past 64 bits makes the
// whole result null, since the remaining shares would be misleading.
TEST(WhyDigest, QosShares) {
  const std::string bands[] = {"qos_default_ns",    "qos_maintenance_ns",    "qos_background_ns",
                               "qos_utility_ns",    "qos_legacy_ns",         "qos_user_initiated_ns",
                               "qos_user_interactive_ns"};
  // Fills all seven bands with a known zero first, so that a test can spoil exactly one. The rate
  // is left unknown, which does not matter because shares come from totals.
  auto with_totals = [&](std::uint64_t first, std::uint64_t second) {
    HistoryPoint p;
    for (const auto& b : bands) p.counters[b] = CounterTotal{0, std::nullopt};
    p.counters["qos_default_ns"].total = first;
    p.counters["qos_utility_ns"].total = second;
    return p;
  };
  EXPECT_TRUE(digest::qos_shares({}).is_null());
  EXPECT_TRUE(digest::qos_shares({with_totals(0, 0), with_totals(0, 0)}).is_null());
  auto missing = with_totals(1, 1);
  missing.counters.erase("qos_legacy_ns");
  // The first point is complete, yet one band missing from the second is enough for null.
  EXPECT_TRUE(digest::qos_shares({with_totals(1, 1), missing}).is_null());
  auto unknown = with_totals(1, 1);
  unknown.counters["qos_background_ns"].total.reset();
  EXPECT_TRUE(digest::qos_shares({unknown}).is_null());
  const auto huge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(digest::qos_shares({with_totals(huge, 1)}).is_null());  // the sum overflows

  // Default sums to 2 + 1 = 3 and utility to 1 + 0 = 1, out of 4 in all: 0.75 and 0.25. The known
  // zeros appear as 0.0, and the keys lose their _ns ending because shares are no longer
  // nanoseconds.
  EXPECT_EQ(write_json_value(digest::qos_shares({with_totals(2, 1), with_totals(1, 0)})),
            R"({"qos_background":0.0,"qos_default":0.75,"qos_legacy":0.0,"qos_maintenance":0.0,)"
            R"("qos_user_initiated":0.0,"qos_user_interactive":0.0,"qos_utility":0.25})");
}

// render_digest reads plain JSON, so it must produce text for any value without throwing, even
// when the document is an array with none of the expected keys.
TEST(WhyDigest, TextToleratesAnyShape) {
  EXPECT_EQ(commands::render_digest(Json::parse("[]")),
            "? (?), window ? (null points, resolution -s)\n"
            "cpu: peak - ns/s at -, mean - ns/s\n"
            "memory: mean resident - -> -, peak -; footprint peak - at -\n"
            "not available: power and thermal transitions (story 010)");
  // Each value has a wrong type or an awkward form. The raw string hands the escapes to the JSON
  // parser, so the name really holds an escape character and a newline.
  const Json odd = Json::parse(
      R"({"target":{"name":"a\u001b\nb  ","grouping":3},"window":{"name":"LastHour"},"coverage":{"points":2,"resolution_secs":2.5},)"
      R"("observed":{"cpu":{"peak_ns_per_sec":1.5,"peak_at":"x","mean_ns_per_sec":[1]}},)"
      R"("correlations":[{"statement":4},{"statement":"s"}],"limitations":[1,"last   "]})");
  // Control characters are printed as visible escapes, so a process name can't break the line or
  // drive the terminal. Halves round to the even neighbour: 2.5 prints as 2 and 1.5 as 2 too. A
  // statement or limitation that isn't a string leaves its line empty, and spaces at the very end
  // of the text are dropped while those inside stay.
  EXPECT_EQ(commands::render_digest(odd),
            "a\\u{1b}\\u{a}b   (?), window LastHour (2 points, resolution 2s)\n"
            "cpu: peak 2 ns/s at x, mean [1] ns/s\n"
            "memory: mean resident - -> -, peak -; footprint peak - at -\n"
            "co-occurrence (not causal): \n"
            "co-occurrence (not causal): s\n"
            "not available: power and thermal transitions (story 010)\n"
            "limit: \n"
            "limit: last");
}

// ---- the command ------------------------------------------------------------------------------

ScoredProcess live_process(std::int32_t pid, std::uint64_t start_time) {
  ScoredProcess p;
  p.sample.pid = pid;
  p.sample.start_time = start_time;
  p.sample.name = "worker";
  p.sample.interval_secs = 2.0;
  // One second of CPU time over the 2 s interval above makes 500,000,000 ns/s, the live rate that
  // OneRunWithLiveDetail expects.
  p.sample.cpu_time_delta = 1'000'000'000;
  p.score.total = 12;
  return p;
}

// Serializes through to_json_value, so the scripted answer has the same form that the client's
// parser expects. Tests of a malformed history pass their own string to why_script instead.
std::string history_json(HistoryGrouping grouping, std::vector<HistoryPoint> points,
                         std::string name = "worker") {
  ProcessHistory h;
  h.name = std::move(name);
  h.grouping = grouping;
  // Boot session, pid and start time have to agree with the watch and the status in why_script, or
  // the run would no longer count as the watched one.
  if (grouping == HistoryGrouping::ByInstance) h.instance = ProcessInstance{"boot-1", 42, 777};
  h.points = std::move(points);
  return write_json_value(to_json_value(h));
}

// Answers all five methods with success by default. The detail and the history vary most and are
// parameters; the history is raw text so that a broken answer can be sent. A test that wants
// another answer to fail replaces its entry by assignment, since emplace would keep the existing
// one.
testing::MethodScript why_script(testing::Step detail, std::string history) {
  SystemState system;
  system.load_avg = {0.25, 0, 0};
  testing::MethodScript s;
  s.answers.emplace("GetProcessDetail", std::move(detail));
  s.answers.emplace("GetProcessHistory", testing::reply_result(history));
  s.answers.emplace("GetSystemState", testing::reply_result(write_json_value(to_json_value(system))));
  s.answers.emplace("GetStatus", testing::reply_result(R"({"boot_session":"boot-1","collector":{"stale":false}})"));
  // This watch is for one instance, not for a name, so a target with a different name stays
  // unwatched. The last part of the next-to-last test depends on that.
  s.answers.emplace("ListWatches",
                    testing::reply_result(R"([{"target":{"kind":"instance","boot_session":"boot-1","pid":42,"start_time":777}}])"));
  return s;
}

testing::Step detail_of(const ScoredProcess& p) {
  Json reply = Json::object();
  reply["process"] = to_json_value(p);
  return testing::reply_result(write_json_value(reply));
}

// Reduces a request line to method and parameters, so that comparisons don't depend on the other
// fields of the request.
std::string params_of(const std::string& line) {
  const Json request = Json::parse(line);
  return request["method"].get<std::string>() + " " + write_json_value(request["params"]);
}

TEST(WhyCommand, OneRunWithLiveDetail) {
  FakeDaemon daemon(testing::by_method,
                    why_script(detail_of(live_process(42, 777)),
                               history_json(HistoryGrouping::ByInstance,
                                            {point(1000, 100, 10), point(1030, 900, 90), point(1060, 200, 20)})));
  Client client = connected(daemon);
  // The start time goes out with the history request but not with the detail request. The command
  // has to compare it itself with the process it gets back; here both are 777, so the live values
  // are kept.
  auto out = commands::why(client, Selector{"worker", 42, 777}, WindowArg::LastHour);
  ASSERT_TRUE(out.ok()) << out.error().display();

  std::vector<std::string> sent;
  for (const auto& line : daemon.requests()) sent.push_back(params_of(line));
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(GetProcessDetail {"name":"worker","pid":42})",
                      R"(GetProcessHistory {"name":"worker","pid":42,"start_time":777,"window":"LastHour"})",
                      "GetSystemState {}", "GetStatus {}", "ListWatches {}"}));

  EXPECT_EQ(out->command, "why");
  // The mean is (3000 + 27000 + 6000) ns over 90 s, which is 400 ns/s. Only the two fixed
  // limitations appear, which also shows that the instance watch was matched to this run.
  EXPECT_EQ(out->text,
            "worker (by_instance), window LastHour (3 points, resolution 30s)\n"
            "cpu: peak 900 ns/s at 1030, mean 400 ns/s\n"
            "memory: mean resident 10 -> 20, peak 90; footprint peak - at -\n"
            "co-occurrence (not causal): the highest CPU rate and the highest mean resident memory fell in the "
            "same bucket\n"
            "not available: power and thermal transitions (story 010)\n"
            "limit: No root cause is asserted: this lists observed values and their coverage, not a diagnosis.\n"
            "limit: The score is an estimate; a high score alone does not say why a process used resources.");
  const Json& d = out->data;
  EXPECT_EQ(d["target"]["running_now"], true);
  EXPECT_EQ(write_json_value(d["target"]["instance"]), R"({"boot_session":"boot-1","pid":42,"start_time":777})");
  EXPECT_EQ(d["current"]["pid"], 42);
  EXPECT_EQ(d["current"]["score"], 12);
  EXPECT_EQ(d["current"]["rates"]["cpu_time_ns_per_sec"], 500'000'000.0);
  EXPECT_TRUE(d["current"]["status"].is_object());

  // --json: the digest is the document's data, its keys in ascending order.
  std::vector<std::string> keys;
  const Json document = out->document();
  for (const auto& [key, value] : document["data"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"correlations", "coverage", "current", "diagnosis", "events",
                                            "limitations", "observed", "system_now", "target", "window"}));
}

// A missing or different live process is not an error: the history is still worth showing. The
// command goes on, with current null and running_now false.
TEST(WhyCommand, AProcessGoneOrReplacedLeavesHistoryAlone) {
  struct Case {
    const char* what;
    testing::Step detail;
    Selector selector;
    std::string history_params;
  };
  // In the second case the pid was reused: start time 999 is not the 777 asked for, and showing
  // its live values would mix two runs. In the third the history request drops the pid, because a
  // pid alone may have belonged to several runs, and asks by name.
  const std::vector<Case> cases{
      {"not found", testing::reply_error(R"({"code":-32001,"message":"process not found"})"),
       Selector{"no-such-proc-xyz", std::nullopt, std::nullopt}, R"({"name":"no-such-proc-xyz","window":"LastHour"})"},
      {"the pid is now another run", detail_of(live_process(42, 999)), Selector{"worker", 42, 777},
       R"({"name":"worker","pid":42,"start_time":777,"window":"LastHour"})"},
      {"a pid without a start time is not a run", detail_of(live_process(42, 999)),
       Selector{"worker", 42, std::nullopt}, R"({"name":"worker","window":"LastHour"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDaemon daemon(testing::by_method, why_script(c.detail, history_json(HistoryGrouping::ByName, {})));
    Client client = connected(daemon);
    auto out = commands::why(client, c.selector, WindowArg::LastHour);
    ASSERT_TRUE(out.ok()) << out.error().display();
    // Fatal, because the next line reads the second request. The detail comes first and the
    // history second, even when the detail answer was an error.
    ASSERT_GE(daemon.requests().size(), 2u);
    EXPECT_EQ(params_of(daemon.requests()[1]), "GetProcessHistory " + c.history_params);
    const bool kept = c.selector.pid && !c.selector.start_time;  // no start time: no run check
    EXPECT_EQ(out->data["current"].is_null(), !kept);
    EXPECT_EQ(out->data["target"]["running_now"], kept);
  }

  // The same not-found answer once more, now with a history that carries the requested name, to
  // check the text a user sees for a process that was never recorded.
  FakeDaemon daemon(testing::by_method,
                    why_script(testing::reply_error(R"({"code":-32001,"message":"process not found"})"),
                               history_json(HistoryGrouping::ByName, {}, "no-such-proc-xyz")));
  Client client = connected(daemon);
  auto out = commands::why(client, Selector{"no-such-proc-xyz", std::nullopt, std::nullopt}, WindowArg::LastHour);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text.substr(0, out->text.find('\n')),
            "no-such-proc-xyz (by_name), window LastHour (0 points, resolution -s)");
  EXPECT_TRUE(has_limitation(out->data, "The target is not watched"));
}

// Unlike a process that is not found, these errors end the command, and no partial digest is
// returned. They are spread over all five requests, so a failure in the last one counts as much as
// in the first.
TEST(WhyCommand, FailuresThatEndIt) {
  struct Case {
    const char* what;
    testing::MethodScript script;
    CliErrorKind kind;
    std::string message_start;
  };
  const std::string empty_history = history_json(HistoryGrouping::ByName, {});
  // An ambiguous name is something the user can correct, hence InvalidInput and the daemon's
  // message without a prefix. The storage error below is Internal and has its code put in front.
  auto ambiguous = why_script(
      testing::reply_error(R"({"code":-32004,"message":"name matches 2 processes","data":{"candidates":[]}})"),
      empty_history);
  // The answer is valid JSON but the process lacks most of its fields, so it is the conversion
  // that fails and not the parsing.
  auto bad_detail = why_script(testing::reply_result(R"({"process":{"sample":{"pid":42}}})"), empty_history);
  auto bad_history = why_script(detail_of(live_process(42, 777)), R"({"name":"worker"})");
  auto bad_system = why_script(detail_of(live_process(42, 777)), empty_history);
  bad_system.answers["GetSystemState"] = testing::reply_result("[]");
  auto storage = why_script(detail_of(live_process(42, 777)), empty_history);
  storage.answers["ListWatches"] = testing::reply_error(R"({"code":-32008,"message":"storage error: disk"})");
  auto gone = why_script(detail_of(live_process(42, 777)), empty_history);
  // The connection ends after three requests were answered; what was already received does not
  // rescue the result.
  gone.answers["GetStatus"] = testing::close_connection();
  const std::vector<Case> cases{
      {"an ambiguous name", ambiguous, CliErrorKind::InvalidInput, "name matches 2 processes"},
      {"an unreadable live process", bad_detail, CliErrorKind::Internal,
       "the daemon's answer has an unexpected shape: "},
      {"an unreadable history", bad_history, CliErrorKind::Internal, "the daemon's answer has an unexpected shape: "},
      {"a system state that is no object", bad_system, CliErrorKind::Internal,
       "the daemon's answer has an unexpected shape: "},
      {"a storage error", storage, CliErrorKind::Internal, "daemon error -32008: storage error: disk"},
      {"the connection closes", gone, CliErrorKind::Transport, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDaemon daemon(testing::by_method, c.script);
    Client client = connected(daemon);
    auto out = commands::why(client, Selector{"worker", 42, std::nullopt}, WindowArg::LastHour);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, c.kind);
    // An empty message_start matches any text, so the closed connection is checked by its kind
    // alone and its wording stays free.
    EXPECT_EQ(out.error().message.rfind(c.message_start, 0), 0u) << out.error().message;
  }
}

}  // namespace
}  // namespace ondac::cli
