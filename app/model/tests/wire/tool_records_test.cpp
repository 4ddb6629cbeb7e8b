// Addresses, paths and resolvers, full recordings, build warnings and the inspected process.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::model {
namespace {

TEST(PathRecords, GeoRowsPathsAndResolvers) {
  // Only the ip is needed for a row; without the other keys its place equals a default GeoPlace. A
  // null cdn reads as false.
  const auto rows = decode_list<GeoLookupRow>(
      R"([{"ip":"10.0.0.1"},{"ip":"192.0.2.7","scope":"public","country":"NL","asn":64500,"org":"Example","cdn":null}])");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ((*rows)[0].place, GeoPlace{});
  EXPECT_EQ((*rows)[1].place.asn, 64500u);
  EXPECT_FALSE((*rows)[1].place.cdn);
  // The scope is a closed set of words, so an unknown one fails the list instead of falling back
  // to a default.
  EXPECT_FALSE(decode_list<GeoLookupRow>(R"([{"ip":"1.1.1.1","scope":"planet"}])").ok());

  // An empty tunnel list is a complete answer: the default interface and the target may both be
  // absent.
  const auto empty = decode<NetPaths>(R"({"tunnels":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, NetPaths{});
  const auto paths = decode<NetPaths>(
      R"({"tunnels":[{"interface":"wg0","service":null,"addresses":["10.8.0.2"],"mode":"split",)"
      R"("networks":["10.8.0.0/24"]}],"default_interface":"eth0",)"
      R"("target":{"target":"example.test","ip":"10.8.0.9","interface":"wg0","tunnel":true}})");
  ASSERT_TRUE(paths.ok()) << paths.error().text;
  // A null service and an absent gateway end up the same, as nullopt.
  EXPECT_EQ(paths->tunnels[0].service, std::nullopt);
  EXPECT_TRUE(paths->target->tunnel);
  EXPECT_EQ(paths->target->gateway, std::nullopt);
  // The target as a whole is optional, but once it is present its tunnel flag is required. The
  // same holds for networks in each tunnel: a missing list is an error, not an empty one.
  EXPECT_EQ(decode<NetPaths>(R"({"tunnels":[],"target":{"target":"a","ip":"b"}})").error().text,
            "target.tunnel: required key is missing");
  EXPECT_EQ(decode<NetPaths>(R"({"tunnels":[{"interface":"wg0","addresses":[],"mode":"full"}]})")
                .error().text,
            "tunnels[0].networks: required key is missing");

  const auto dns = decode<DnsComparison>(
      R"({"name":"example.test","results":[)"
      R"({"address":"10.0.0.1","label":"System","scope":"default","domains":[],"tunnel":false,"outcome":"answered","ms":12},)"
      R"({"address":"10.0.0.1","label":"System","scope":"default","domains":["corp"],"tunnel":true,"outcome":"blocked","ms":null}]})");
  ASSERT_TRUE(dns.ok()) << dns.error().text;
  EXPECT_EQ(dns->results[0].ms, 12.0);
  EXPECT_EQ(dns->results[1].ms, std::nullopt);
  // The id is the label, a dash and the address. Domains, tunnel and outcome play no part in it,
  // so these two rows share one id and it cannot serve as a unique key for them.
  EXPECT_EQ(dns->results[0].id(), "System-10.0.0.1");
  EXPECT_EQ(dns->results[0].id(), dns->results[1].id());
  EXPECT_EQ(dns->results[1].outcome, "blocked");
  EXPECT_FALSE(decode<DnsComparison>(
                   R"({"name":"x","results":[{"address":"a","label":"b","scope":"c","domains":[],"tunnel":false}]})")
                   .ok());
}

// Builds the JSON of one watch. The extra text is inserted verbatim before the closing brace, so
// it must begin with a comma; passing an empty string leaves out the samples key.
std::string watch(std::string_view kind, int id, std::string_view extra = R"(,"samples":10)") {
  return R"({"id":)" + std::to_string(id) + R"(,"target":{"kind":")" + std::string(kind) +
         R"("},"created_at":1,"expires_at":1000)" + std::string(extra) + "}";
}

TEST(FullRecording, FindTakesTheFirstAllWatchOfAFullyReadableList) {
  struct Case {
    std::string reply;
    std::optional<std::int64_t> id;
  };
  // The whole list is decoded before the search begins, so one unreadable watch hides a good "all"
  // watch next to it. Of several "all" watches the first in the list wins. A reply that is not a
  // list, or not JSON, gives nullopt rather than an error.
  const std::vector<Case> cases{
      {"[" + watch("name", 1) + "," + watch("all", 2) + "]", 2},
      {"[" + watch("all", 3) + "," + watch("all", 4) + "]", 3},
      {"[" + watch("name", 1) + "]", std::nullopt},
      {"[" + watch("name", 1, "") + "," + watch("all", 2) + "]", std::nullopt},  // no samples
      {R"([{"id":1,"expires_at":1,"samples":1}])", std::nullopt},                 // no target
      {R"([{"id":1,"target":{},"expires_at":1,"samples":1}])", std::nullopt},     // no kind
      {"[]", std::nullopt},
      {R"({"watches":[]})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = FullRecording::find(c.reply);
    EXPECT_EQ(r ? std::optional<std::int64_t>(r->id) : std::nullopt, c.id) << c.reply;
  }
  const auto r = FullRecording::find("[" + watch("all", 5, R"(,"samples":3400,"bytes":5000000)") + "]");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (FullRecording{5, 1000, 3400, 5'000'000}));
  // Past the expiry time the remainder is 0, never negative.
  EXPECT_EQ(r->remaining_secs(1001), 0);
  // Fractions of a second are cut off, not rounded: 90.7 s left counts as 90.
  EXPECT_EQ(r->remaining_secs(1000 - 90.7), 90);
  EXPECT_EQ(r->remaining_secs(1000 - 725), 725);
  // 725 s is 12 * 60 + 5, and the seconds are padded to two digits. Without a byte count, as in
  // the next check, the size part is left out entirely.
  EXPECT_EQ(recording_text::running(*r, 1000 - 725), "12 min 05 s left, 3400 rows, about 5 MB");
  EXPECT_EQ(recording_text::running(FullRecording{5, 1000, 1, std::nullopt}, 2000), "0 s left, 1 rows");
}

TEST(FullRecording, TextsOfSizesAndTimesLeft) {
  // Units step by 1000, with no decimals for KB, at most one for MB and two from GB up, and
  // trailing zeros are dropped. The unit is chosen with rounding in mind: 999'999 would read 1000
  // KB, so it becomes 1 MB, and 999'950'000 becomes 1 GB. The largest input shows 9.22 EB, the
  // signed 64-bit maximum, because bigger values are capped there.
  const std::vector<std::pair<std::uint64_t, std::string>> sizes{
      {0, "0 bytes"},        {1, "1 byte"},          {999, "999 bytes"},
      {1000, "1 KB"},        {1499, "1 KB"},         {1500, "2 KB"},
      {999'499, "999 KB"},   {999'999, "1 MB"},      {1'250'000, "1.2 MB"},
      {48'000'000, "48 MB"}, {999'950'000, "1 GB"},  {2'346'000'000, "2.35 GB"},
      {2'000'000'000, "2 GB"}, {1'500'000'000'000, "1.5 TB"},
      {UINT64_MAX, "9.22 EB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(recording_text::size(bytes), text) << bytes;

  // Below a minute only seconds are shown, below an hour minutes and seconds, and from an hour on
  // hours and minutes. Hours do not roll over into days: 25 * 3600 + 61 s is 25 h 01 min, with the
  // last second dropped.
  const std::vector<std::pair<std::int64_t, std::string>> left{
      {0, "0 s left"},          {59, "59 s left"},           {60, "1 min 00 s left"},
      {3599, "59 min 59 s left"}, {3600, "1 h 00 min left"}, {25 * 3600 + 61, "25 h 01 min left"},
  };
  for (const auto& [secs, text] : left) EXPECT_EQ(recording_text::remaining(secs), text);
}

TEST(FullRecording, CostAndLengths) {
  RecordingCost cost{412, 49440, std::nullopt, std::nullopt};
  EXPECT_EQ(cost.bytes_for_secs(3600), std::nullopt);
  // Two unknowns have separate texts: no cost at all, and a cost that has no bytes_per_hour
  // because nothing is stored to measure.
  EXPECT_EQ(recording_text::cost(std::nullopt, RecordingLength::Hour), "Cost not known yet");
  EXPECT_EQ(recording_text::cost(cost, RecordingLength::Hour),
            "Cost not known yet: no history row is stored to measure");
  cost.bytes_per_hour = 1000;
  // The hourly figure is scaled by the share of an hour: 1000 * 900 / 3600 = 250.
  EXPECT_EQ(cost.bytes_for_secs(900), 250u);
  cost.bytes_per_hour = 1002;
  EXPECT_EQ(cost.bytes_for_secs(900), 251u);  // 250.5, half away from zero
  cost.bytes_per_hour = 3600;
  EXPECT_EQ(cost.bytes_for_secs(1), 1u);
  cost.bytes_per_hour = 48'000'000;
  // The figures agree with each other: 49440 rows an hour over 412 processes is 120 rows each, one
  // every 30 s.
  EXPECT_EQ(recording_text::cost(cost, RecordingLength::Hour),
            "About 48 MB for 1 h (412 processes every 30 s)");

  const auto decoded = decode<RecordingCost>(
      R"({"processes":412,"rows_per_hour":49440,"ticks_per_hour":120,"bytes_per_row":null})");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->bytes_per_hour, std::nullopt);

  // Only the exact seconds of a length convert. 1800 lies between two lengths and gives nullopt
  // instead of the nearest one.
  EXPECT_EQ(recording_length_from_secs(900), RecordingLength::QuarterHour);
  EXPECT_EQ(recording_length_from_secs(86400), RecordingLength::Day);
  EXPECT_EQ(recording_length_from_secs(1800), std::nullopt);
  EXPECT_EQ(label(RecordingLength::FourHours), "4 h");
}

TEST(BuildWarningSettings, StepperLabelsCountTheirUnit) {
  // Only a count of 1 takes the singular, and the two labels choose it independently of each
  // other.
  const std::tuple<std::int64_t, const char*, const char*> cases[] = {
      {1, "Warn at 1 build", "that each run for 1 minute"},
      {2, "Warn at 2 builds", "that each run for 2 minutes"},
      {240, "Warn at 240 builds", "that each run for 240 minutes"},
  };
  for (const auto& [n, builds, minutes] : cases) {
    EXPECT_EQ(BuildWarningSettings::builds_label(n), builds);
    EXPECT_EQ(BuildWarningSettings::minutes_label(n), minutes);
  }
}

TEST(ParallelBuilds, AnnouncedOncePerSinceWhenDeliverable) {
  ParallelBuildsWarning w{100, {{42, "make", "/home/ann/src/a", 8, 700}, {43, "ninja", std::nullopt, 4, 650},
                                {44, "cmake", "/home/anna/b", 2, 600}}};
  ParallelBuildsNotice notice;
  // An update that cannot be delivered returns nothing and does not mark the warning as announced,
  // so the next deliverable call still returns it.
  EXPECT_EQ(notice.update(w, false), std::nullopt);
  EXPECT_EQ(notice.update(w), w);
  EXPECT_EQ(notice.update(w), std::nullopt);
  // A gap without a warning does not clear what was announced. The same since stays silent when it
  // comes back; only a new since is announced again.
  EXPECT_EQ(notice.update(std::nullopt), std::nullopt);
  EXPECT_EQ(notice.update(w), std::nullopt);
  ParallelBuildsWarning again = w;
  again.since = 500;
  EXPECT_EQ(notice.update(again), again);

  EXPECT_EQ(ParallelBuildsNotice::title(w), "3 builds compile in parallel");
  // The home directory is shortened to ~ only where a path component ends, so /home/anna/b is left
  // alone although it begins with the same letters as /home/ann. A build without a directory is
  // named by its pid.
  EXPECT_EQ(ParallelBuildsNotice::body(w, "/home/ann"),
            "make in ~/src/a, ninja in pid 43, cmake in /home/anna/b. Together they can hold every core.");
  EXPECT_EQ(ParallelBuildsNotice::body(ParallelBuildsWarning{}, "/home/ann"),
            ". Together they can hold every core.");

  const auto settings = decode<BuildWarningSettings>(R"({"min_builds":1,"min_minutes":500,"warning":null})");
  ASSERT_TRUE(settings.ok());  // the ranges are the settings view's, not the reader's
  // A null warning decodes to no warning, which is why the result equals settings built from the
  // two numbers alone.
  EXPECT_EQ(*settings, (BuildWarningSettings{1, 500}));
  EXPECT_FALSE(decode<BuildWarningSettings>(R"({"min_builds":3})").ok());
}

// Builds a full inspect answer around the given descriptors. files is placed verbatim inside the
// list, and extra goes before the closing brace, so a test can drop files_truncated or add further
// keys.
std::string inspect_answer(std::string_view files, std::string_view extra = R"(,"files_truncated":false)") {
  return R"({"pid":7,"start_time":99,"usage":{"user_time_ns":1,"system_time_ns":2,"phys_footprint":3,)"
         R"("lifetime_max_phys_footprint":4,"mem_resident_bytes":5,"virtual_mem_bytes":6,"thread_count":7,)"
         R"("running_threads":1,"open_fds":900,"ppid":1,"pageins":0,"priority":31,"task":{"context_switches":1,)"
         R"("faults":2,"cow_faults":3,"syscalls_mach":4,"syscalls_unix":5,"messages_sent":6,)"
         R"("messages_received":7},"task_read_failed":false},"files":[)" +
         std::string(files) + "]" + std::string(extra) + "}";
}

TEST(ProcessInspect, DecodesSplitsAndGroupsDescriptors) {
  const auto p = decode<ProcessInspect>(inspect_answer(
      R"({"fd":3,"kind":"file","description":"/tmp/a"},{"fd":4,"kind":"socket","description":""},)"
      R"({"fd":5,"kind":"file","description":"/tmp/a"},{"fd":6,"kind":"pipe","description":""})"));
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(p->started_at, std::nullopt);
  EXPECT_EQ(p->usage.open_fds, 900u);
  EXPECT_EQ(p->usage.task.messages_received, 7u);
  // A target is the pid together with the start time. Systems reuse pids, so the same pid with
  // another start time must not pass for the same process.
  EXPECT_EQ(p->target(), (ProcessInspect::Target{7, 99}));
  EXPECT_NE(p->target(), (ProcessInspect::Target{7, 98}));
  // paths() and sockets() pick out descriptors in the order of the answer; the pipe lands in
  // neither. The same path open twice stays as two entries here and is merged only by grouped().
  ASSERT_EQ(p->paths().size(), 2u);
  EXPECT_EQ(p->paths()[1].fd, 5);
  ASSERT_EQ(p->sockets().size(), 1u);
  // With an empty description the label falls back to the descriptor number.
  EXPECT_EQ(p->sockets()[0].label(), "fd 4");
  EXPECT_EQ(ProcessInspect::grouped(p->paths()),
            (std::vector<ProcessInspect::FileGroup>{{"/tmp/a", 2}}));

  EXPECT_EQ(decode<ProcessInspect>(inspect_answer(R"({"fd":3,"kind":"kqueue","description":""})")).error().text,
            R"(files[0].kind: "kqueue" is not one of the known words)");
  EXPECT_EQ(decode<ProcessInspect>(inspect_answer("", "")).error().text,
            "files_truncated: required key is missing");
  EXPECT_TRUE(decode<ProcessInspect>(inspect_answer("", R"(,"files_truncated":true,"started_at":null)")).ok());
}

// Groups are ordered by falling count, and equal counts keep the order in which their labels first
// appeared, not the alphabetical one: B and A with one file each stay B, A.
TEST(ProcessInspect, GroupsByCountThenFirstMet) {
  const auto files = [](std::vector<std::string> labels) {
    std::vector<ProcessInspect::OpenFile> out;
    std::int32_t fd = 0;
    // Each file gets the next descriptor number from 0, which is what the fallback labels below
    // rely on.
    for (auto& l : labels) out.push_back({fd++, OpenFileKind::File, std::move(l)});
    return out;
  };
  using G = std::vector<ProcessInspect::FileGroup>;
  EXPECT_EQ(ProcessInspect::grouped(files({"A", "B", "A", "C", "B", "A"})), (G{{"A", 3}, {"B", 2}, {"C", 1}}));
  EXPECT_EQ(ProcessInspect::grouped(files({"B", "A"})), (G{{"B", 1}, {"A", 1}}));
  // Labels are compared by exact case, so "a" and "A" are separate groups.
  EXPECT_EQ(ProcessInspect::grouped(files({"C", "a", "A", "a"})), (G{{"a", 2}, {"C", 1}, {"A", 1}}));
  // Grouping uses the label rather than the raw description. Two files without a description
  // therefore stay apart as fd 0 and fd 1 instead of merging into one nameless group of 2.
  EXPECT_EQ(ProcessInspect::grouped(files({"", ""})), (G{{"fd 0", 1}, {"fd 1", 1}}));
  EXPECT_TRUE(ProcessInspect::grouped({}).empty());
}

}  // namespace
}  // namespace ondara::model
