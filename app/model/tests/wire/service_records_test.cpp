// Remedy settings, scan correlation and work sessions as the daemon sends them; the live trend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/monitor/live_trend.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/service_records.hpp"

namespace ondara::model {
namespace {

// Going through each array proves that every listed value converts to its wire name and back. The
// literal lists below also pin the spelling and the order. There are fewer kinds than actions
// because an action and its reverse share one kind.
TEST(RemedyNames, WireNamesRoundTripAndKindsPair) {
  std::vector<std::string> actions, kinds;
  for (const auto a : kRemedyActions) {
    actions.emplace_back(raw_value(a));
    EXPECT_EQ(remedy_action_from_raw(raw_value(a)), a);
  }
  for (const auto k : kRemedyKinds) {
    kinds.emplace_back(raw_value(k));
    EXPECT_EQ(remedy_kind_from_raw(raw_value(k)), k);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"background", "foreground", "terminate", "pause",
                                               "resume", "stop_backup", "purge"}));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"background", "terminate", "pause", "stop_backup", "purge"}));
  // Names are matched exactly, so camel case and capitals are refused. "resume" is a valid action
  // but not a kind, since kind() maps it to Pause.
  EXPECT_EQ(remedy_action_from_raw("stopBackup"), std::nullopt);
  EXPECT_EQ(remedy_kind_from_raw("Pause"), std::nullopt);
  EXPECT_EQ(remedy_kind_from_raw("resume"), std::nullopt);
  EXPECT_EQ(kind(RemedyAction::Foreground), RemedyKind::Background);
  EXPECT_EQ(kind(RemedyAction::Resume), RemedyKind::Pause);
  EXPECT_EQ(kind(RemedyAction::StopBackup), RemedyKind::StopBackup);
}

TEST(RemedySettings, DecodesTheActionSettingsReply) {
  // A kind this code does not know and an extra top-level key must not fail the decode, so a reply
  // that carries more than expected stays readable.
  const auto s = decode<RemedySettings>(
      R"({"settings":{"background":{"enabled":true,"cli":false},"pause":{"enabled":false,"cli":true},)"
      R"("future_kind":{"enabled":true,"cli":true}},"caller":"app","extra":1})");
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_TRUE(s->may_act());
  EXPECT_TRUE(s->enabled(RemedyKind::Background));
  // Being listed is not enough: the entry's own enabled flag decides. A kind with no entry counts
  // as off, so absence never permits an action.
  EXPECT_FALSE(s->enabled(RemedyKind::Pause));      // present, off
  EXPECT_FALSE(s->enabled(RemedyKind::Terminate));  // missing
  EXPECT_EQ(s->settings.at("pause"), (RemedySetting{false, true}));

  struct Bad {
    std::string json;
    std::string error;
  };
  // Unknown keys are tolerated, but missing or mistyped known ones are not. Both flags of a
  // setting are required, and the number 1 is not accepted as true.
  const std::vector<Bad> bad{
      {R"({"settings":{}})", "caller: required key is missing"},
      {R"({"caller":"app"})", "settings: required key is missing"},
      {R"({"settings":{"pause":{"enabled":true}},"caller":"app"})",
       "settings.pause.cli: required key is missing"},
      {R"({"settings":{"pause":{"enabled":1,"cli":true}},"caller":"app"})",
       "settings.pause.enabled: expected true or false, got a number"},
      {R"({"settings":[],"caller":"app"})", "settings: expected an object, got an array"},
  };
  for (const auto& b : bad) {
    const auto r = decode<RemedySettings>(b.json);
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_EQ(r.error().text, b.error);
  }
  // Permission to act needs the caller to be exactly "app"; another case or an empty caller is
  // refused.
  for (const auto caller : {"cli", "other", "App", ""}) {
    RemedySettings r;
    r.caller = caller;
    EXPECT_FALSE(r.may_act()) << caller;
  }
}

TEST(ScanCorrelation, DecodesAndFindsThePeak) {
  // The rows of scanner_cpu may have any length and still decode. Only rows of two numbers, a time
  // and a CPU value, count towards the peak, so the [180,1,99] row cannot raise it to 99.
  const auto c = decode<ScanCorrelation>(
      R"({"bucket_secs":60,"scanners":["wdavdaemon"],"scanner_cpu":[[0,12.5],[60],[120,80.25],[180,1,99]],)"
      R"("suspects":[{"name":"mds","correlation":0.9,"mean_disk_bytes_per_sec":1024}],"note":"n"})");
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_EQ(c->no_answer, std::nullopt);
  EXPECT_EQ(c->suspects[0].mean_disk_bytes_per_sec, 1024);
  EXPECT_DOUBLE_EQ(c->peak_cpu(), 80.25);  // pairs only

  ScanCorrelation empty;
  EXPECT_EQ(empty.peak_cpu(), 0);
  // With no usable pair among the rows the peak is 0, the same as for an empty list.
  empty.scanner_cpu = {{1}, {1, 2, 3}};
  EXPECT_EQ(empty.peak_cpu(), 0);
  // The peak is the largest value among the pairs and is not floored at 0: of -2 and -1 it is -1.
  // Starting the search from 0 would break this.
  empty.scanner_cpu = {{0, -2}, {1, -1}};
  EXPECT_EQ(empty.peak_cpu(), -1);

  // no_answer may be absent, but note is required even when there are no suspects.
  const auto answered = decode<ScanCorrelation>(
      R"({"bucket_secs":60,"scanners":[],"scanner_cpu":[],"suspects":[],"note":"n","no_answer":"why"})");
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered->no_answer, "why");
  EXPECT_EQ(decode<ScanCorrelation>(
                R"({"bucket_secs":60,"scanners":[],"scanner_cpu":[],"suspects":[]})")
                .error().text,
            "note: required key is missing");
  EXPECT_EQ(decode<ScanCorrelation>(
                R"({"bucket_secs":60,"scanners":[],"scanner_cpu":[],"note":"n","suspects":[{"name":"a","correlation":1}]})")
                .error().text,
            "suspects[0].mean_disk_bytes_per_sec: required key is missing");
  // bucket_secs is a whole number; 1.5 is refused rather than rounded.
  EXPECT_FALSE(decode<ScanCorrelation>(
                   R"({"bucket_secs":1.5,"scanners":[],"scanner_cpu":[],"suspects":[],"note":"n"})")
                   .ok());
}

TEST(SessionUsage, DecodesTheReply) {
  // A null agent becomes nullopt, whereas an empty project or started_by is a valid string. The
  // key itself must be there: leaving out started_by fails the reply, as checked below.
  const auto r = decode<SessionUsageReply>(
      R"({"since":100,"until":200,"covered_secs":100,"sessions":[)"
      R"({"session":"s1","project":"/home/a/src/app","agent":"claude","started_by":"Terminal",)"
      R"("cores":1.5,"memory_bytes":1e9,"energy_watts":0,"processes":[)"
      R"({"name":"node","cores":1.0,"memory_bytes":5e8,"energy_watts":0}]},)"
      R"({"session":"s2","project":"","agent":null,"started_by":"","cores":0,"memory_bytes":0,)"
      R"("energy_watts":0,"processes":[]}]})");
  ASSERT_TRUE(r.ok()) << r.error().text;
  ASSERT_EQ(r->sessions.size(), 2u);
  EXPECT_EQ(r->sessions[0].agent, "claude");
  EXPECT_EQ(r->sessions[0].processes[0].name, "node");
  EXPECT_EQ(r->sessions[1].agent, std::nullopt);

  EXPECT_EQ(decode<SessionUsageReply>(R"({"since":100,"sessions":[]})").error().text,
            "until: required key is missing");
  EXPECT_EQ(decode<SessionUsageReply>(
                R"({"since":1,"until":2,"sessions":[{"session":"s","project":"","cores":0,)"
                R"("memory_bytes":0,"energy_watts":0,"processes":[]}]})")
                .error().text,
            "sessions[0].started_by: required key is missing");
  // Times are unsigned, so a negative one is an error instead of wrapping to a huge value.
  EXPECT_EQ(decode<SessionUsageReply>(R"({"since":-1,"until":2,"sessions":[]})").error().text,
            "since: -1 does not fit UInt64");
}

TEST(LiveTrend, RecordsWhatIsPresentAndKeepsFiveMinutes) {
  CpuBreakdown b;
  b.busy_cores = 2.5;
  b.no_row_cores = 0.5;
  SystemState s;
  s.swap_used = 4096;
  ProcessView::Sums sums{10, 20, 3};

  LiveTrend t;
  // A point is stored even when sums and state are both missing; its CPU figures come from the
  // breakdown and the rest stays nullopt. Missing data is thus kept apart from a measured zero.
  t.record(std::nullopt, std::nullopt, b, 0);  // no state, no view
  t.record(sums, s, b, 100);                   // a state without load averages
  s.load_avg = {1.25, 2, 3};
  t.record(sums, s, b, 200);
  ASSERT_EQ(t.points.size(), 3u);
  EXPECT_EQ(t.points[0].swap_bytes, std::nullopt);
  EXPECT_EQ(t.points[0].watts, std::nullopt);
  EXPECT_EQ(t.points[0].cpu_cores, 2.5);
  EXPECT_EQ(t.points[1].load, std::nullopt);
  EXPECT_EQ(t.points[1].swap_bytes, 4096);
  EXPECT_EQ(t.points[1].net_bytes_per_sec, 20);
  // series() leaves out points whose value is nullopt, so three points give one load here. Its
  // result can be shorter than points, and positions in the two do not line up. The load is the
  // first of the three averages.
  EXPECT_EQ(t.series([](const LiveTrend::Point& p) { return p.load; }),
            (std::vector<double>{1.25}));
  // The callback has to return an optional, so a field that is always set is wrapped in one.
  // Nothing is skipped then.
  EXPECT_EQ(t.series([](const LiveTrend::Point& p) { return std::optional(p.no_row_cores); }),
            (std::vector<double>{0.5, 0.5, 0.5}));

  // 300 s old stays; older goes; a point stamped later than the new one stays.
  t.record(std::nullopt, std::nullopt, b, 300);
  EXPECT_EQ(t.points.front().at, 0);
  // At 301 the point from 0 is 301 s old and is removed. Recording 250 afterwards leaves 300 and
  // 301 in place and goes to the end: points keep the order of arrival and are not sorted by time.
  t.record(std::nullopt, std::nullopt, b, 301);
  t.record(std::nullopt, std::nullopt, b, 250);
  std::vector<double> ats;
  for (const auto& p : t.points) ats.push_back(p.at);
  EXPECT_EQ(ats, (std::vector<double>{100, 200, 300, 301, 250}));
  EXPECT_TRUE(LiveTrend{}.series([](const LiveTrend::Point& p) { return p.load; }).empty());
}

}  // namespace
}  // namespace ondara::model
