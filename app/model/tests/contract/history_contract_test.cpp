// The daemon's own writers of history answers, watch rows, recording costs, build thresholds and
// geo rows against the app's readers: default and filled values decode and keep their values.
#include <gtest/gtest.h>

#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"
#include "lib/system.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/tool_records.hpp"
#include "rpc/geo_rows.hpp"
#include "storage/build_warning.hpp"
#include "storage/watches.hpp"

namespace ondara::model {
namespace {

// Serializes records of the daemon's own types to JSON and reads the text with the app's decoders,
// so a field renamed or retyped on one side only shows up as a failure. The two helpers do this
// round trip for one record and for an array; on a decode error they report the text and return an
// empty value, so the calling test keeps running. The tests mix default-constructed records with
// filled ones, which covers absent values as well as real ones.
template <class T, class W>
T decoded(const W& written) {
  const std::string text = ondac::to_json_text(written);
  auto r = decode<T>(text);
  EXPECT_TRUE(r.ok()) << r.error().text << "\n" << text;
  return r.ok() ? *r : T{};
}

// A failed decode gives an empty vector, so callers assert the size before they index into it.
template <class T, class W>
std::vector<T> decoded_list(const std::vector<W>& written) {
  const std::string text = ondac::to_json_text(written);
  auto r = decode_list<T>(text);
  EXPECT_TRUE(r.ok()) << r.error().text << "\n" << text;
  return r.ok() ? *r : std::vector<T>{};
}

TEST(HistoryContract, WrittenHistoryAnswersDecode) {
  // Only the name is set; the expected by_name is the daemon's default grouping.
  ondac::ProcessHistory empty;
  empty.name = "cc";
  EXPECT_EQ(decoded<ProcessHistory>(empty), (ProcessHistory{"cc", "by_name", {}}));

  ondac::ProcessHistory h;
  h.name = "cc";
  h.grouping = ondac::HistoryGrouping::ByInstance;
  h.instance = ondac::ProcessInstance{"boot", 42, 7};
  ondac::HistoryPoint full;
  full.timestamp = 60;
  full.resolution_secs = 30;
  full.avg_score = 2.5;
  full.max_score = 9;
  full.cpu_ns = 1000;
  full.covered_secs = 30;
  full.cpu_ns_per_sec = 33.3;
  full.mem_resident = 4096;
  full.counters["pageins"] = ondac::CounterTotal{5, 0.5};
  full.gauges["phys_footprint"] = 123;
  // A gauge without a value is written too, so the reader has to accept an entry that holds
  // nothing.
  full.gauges["threads"] = std::nullopt;
  // The default point comes first, so index 0 checks missing values and index 1 the filled ones.
  h.points = {ondac::HistoryPoint{}, full};
  const auto read = decoded<ProcessHistory>(h);
  EXPECT_EQ(read.grouping, "by_instance");
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[0].mem_footprint(), std::nullopt);
  // The footprint is taken from the phys_footprint gauge (123), not from mem_resident (4096).
  // Without that gauge, as in point 0, it is nullopt rather than zero.
  EXPECT_EQ(read.points[1].mem_footprint(), 123.0);
  EXPECT_EQ(read.points[1].avg_score, 2.5);
  EXPECT_EQ(read.points[1].max_score, 9u);
  EXPECT_EQ(read.points[1].cpu_ns_per_sec, 33.3);
  EXPECT_EQ(read.points[1].mem_resident, 4096.0);

  const auto battery = decoded_list<BatteryHistoryPoint>(
      std::vector<ondac::BatteryHistoryPoint>{{}, {100, 80.5, -1200, true}});
  ASSERT_EQ(battery.size(), 2u);
  EXPECT_EQ(battery[1], (BatteryHistoryPoint{100, 80.5, -1200, true}));

  const auto series = decoded_list<TopConsumerSeries>(std::vector<ondac::TopConsumerSeries>{
      {}, {"cc", {{60, 4}, {90, 6}}, 1.5, 2e6}});
  ASSERT_EQ(series.size(), 2u);
  // The average is computed by the app from the samples: (4 + 6) / 2 = 5.
  EXPECT_EQ(series[1].average_score(), 5);
  EXPECT_EQ(series[1].cores, 1.5);

  const auto classes = decoded_list<ClassBreakdown>(
      std::vector<ondac::ClassBreakdown>{{}, {"Developer", 40, 3, 1.25}});
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[1], (ClassBreakdown{"Developer", 40, 3, 1.25}));

  // The rates are totals divided by the resolution: 6e11 ns over 300 s is 2e9 ns per second, or 2
  // cores, and 600 bytes over 300 s is 2 bytes per second.
  ondac::SystemResourcePoint point;
  point.timestamp = 300;
  point.resolution_secs = 300;
  point.total_cpu_ns = 6e11;
  point.total_net_io = 600;
  const auto points = decoded_list<SystemResourcePoint>(std::vector<ondac::SystemResourcePoint>{{}, point});
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].cpu_cores(), 2);
  EXPECT_EQ(points[1].net_bytes_per_sec(), 2);

  const auto top = decoded_list<TopAtEntry>(std::vector<ondac::TopAtEntry>{{"cc", 250}, {}});
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0], (TopAtEntry{"cc", 250}));
}

TEST(HistoryContract, WrittenWatchRowsCostsAndThresholdsDecode) {
  namespace s = ondac::storage;
  // One watch of each target kind. The full recording is the one on all processes, and it is put
  // last so that find() has to pass over the group and the instance.
  s::WatchSummary named{{1, s::WatchTarget::group("cc"), 10, 1000}, 4, 20, 40, std::nullopt};
  s::WatchSummary run{{2, s::WatchTarget::instance(42, 7, "boot"), 10, 2000}, 0, {}, {}, {}};
  s::WatchSummary all{{3, s::WatchTarget::all(), 10, 3000}, 3400, 20, 50, 5'000'000};
  const auto found = FullRecording::find(ondac::to_json_text(std::vector{named, run, all}));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (FullRecording{3, 3000, 3400, 5'000'000}));
  // Without a watch on all processes there is no full recording, even though other watches are
  // running.
  EXPECT_FALSE(FullRecording::find(ondac::to_json_text(std::vector{named, run})));

  EXPECT_EQ(decoded<RecordingCost>(s::RecordingCost{}), RecordingCost{});
  // The daemon's second value, 120, has no counterpart in the app's record, so the reader must
  // skip it without an error.
  EXPECT_EQ(decoded<RecordingCost>(s::RecordingCost{412, 120, 49440, 101.5, 5'000'000}),
            (RecordingCost{412, 49440, 101.5, 5'000'000}));

  // The expected values come from the daemon's own defaults instead of literals, so tuning a
  // default does not break this test. The casts bring both sides to the app's signed type.
  s::BuildWarningSettings thresholds;
  const auto read = decoded<BuildWarningSettings>(thresholds);
  EXPECT_EQ(read.min_builds, static_cast<std::int64_t>(thresholds.min_builds));
  EXPECT_EQ(read.min_minutes, static_cast<std::int64_t>(thresholds.min_minutes));
}

TEST(HistoryContract, WrittenGeoRowsDecode) {
  using Place = ondac::daemon::geo::Place;
  std::vector<ondac::Json> rows;
  for (const auto& place : {Place{}, Place{ondac::daemon::geo::Scope::Public, "NL", 64500, "Example", true}}) {
    ondac::Json row = ondac::Json::object();
    row["ip"] = "192.0.2.7";
    // put_place adds the place's fields to a row that already holds the ip, as one flat object.
    ondac::daemon::rpc::geo::put_place(row, place);
    rows.push_back(std::move(row));
  }
  const std::string text = ondac::write_json_value(ondac::Json(rows));
  const auto read = decode_list<GeoLookupRow>(text);
  ASSERT_TRUE(read.ok()) << read.error().text << "\n" << text;
  // A default Place on the daemon's side must read as a default GeoPlace, with no country or
  // network made up.
  EXPECT_EQ((*read)[0].place, GeoPlace{});
  EXPECT_EQ((*read)[1].place, (GeoPlace{GeoScope::Public, "NL", 64500, "Example", true}));
}

}  // namespace
}  // namespace ondara::model
