// The history answers: what decodes, what fails, and what the charts derive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/history_records.hpp"

namespace ondara::model {
namespace {

// The three points carry the three ways a gauge can stand: with a number, as null, and with no
// gauges object at all. mem_footprint() folds the last two into nullopt, so a caller of it cannot
// tell them apart.
TEST(HistoryRecords, ProcessHistoryWithGauges) {
  const auto h = decode<ProcessHistory>(
      R"({"name":"cc","grouping":"by_name","instance":null,"points":[)"
      R"({"timestamp":60,"avg_score":1.5,"max_score":3,"resolution_secs":30,"cpu_ns":9,)"
      R"("gauges":{"phys_footprint":123,"threads":null}},)"
      R"({"timestamp":90,"avg_score":0,"max_score":0,"resolution_secs":30,"gauges":{"phys_footprint":null}},)"
      R"({"timestamp":120,"avg_score":0,"max_score":0,"resolution_secs":30,"cpu_ns_per_sec":5e8}]})");
  ASSERT_TRUE(h.ok()) << h.error().text;
  ASSERT_EQ(h->points.size(), 3u);
  EXPECT_EQ(h->points[0].mem_footprint(), 123.0);
  // A null gauge stays in the map as a key without a value, so contains() alone does not prove
  // that there is a number to read.
  EXPECT_TRUE(h->points[0].gauges->contains("threads"));
  EXPECT_EQ(h->points[0].gauges->at("threads"), std::nullopt);
  EXPECT_EQ(h->points[1].mem_footprint(), std::nullopt);
  EXPECT_EQ(h->points[2].mem_footprint(), std::nullopt);
  EXPECT_EQ(h->points[2].cpu_ns_per_sec, 5e8);
}

TEST(HistoryRecords, BadAnswersNameTheirKey) {
  // An error text is the path to the offending key, a colon and the reason. Nested keys are joined
  // by dots and list positions stand in brackets, so points[0].gauges.rss leads straight to the
  // bad value.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"name":"cc","points":[]})", "grouping: required key is missing"},
      {R"({"name":"cc","grouping":"by_name","points":[{"timestamp":1,"avg_score":1,"max_score":-1,"resolution_secs":30}]})",
       "points[0].max_score: -1 does not fit UInt64"},
      {R"({"name":"cc","grouping":"by_name","points":[{"timestamp":1,"avg_score":1,"max_score":1,"resolution_secs":30,"gauges":{"rss":"7"}}]})",
       "points[0].gauges.rss: expected an integer, got a string"},
  };
  for (const auto& [json, error] : cases) {
    const auto h = decode<ProcessHistory>(json);
    ASSERT_FALSE(h.ok()) << json;
    EXPECT_EQ(h.error().text, error);
  }
  // A top-level list has no key of its own, so its paths begin with the index. One bad element
  // fails the whole list: the good System row is not returned.
  const auto classes = decode_list<ClassBreakdown>(
      R"([{"class":"System","total_score":4,"process_count":2},{"class":"Developer","total_score":1,"process_count":-1}])");
  ASSERT_FALSE(classes.ok());
  EXPECT_EQ(classes.error().text, "[1].process_count: -1 does not fit UInt64");
  const auto one = decode_list<ClassBreakdown>(R"([{"class":"System","total_score":4,"process_count":2}])");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)[0].energy_watts, std::nullopt);
}

TEST(HistoryRecords, AverageScoreAndResourceRates) {
  const auto series = decode_list<TopConsumerSeries>(
      R"([{"name":"a","points":[[1,4],[2,6],[]],"cores":0.5,"memory_bytes":1e6},)"
      R"({"name":"b","points":[],"cores":0,"memory_bytes":0}])");
  ASSERT_TRUE(series.ok()) << series.error().text;
  // The empty third point adds nothing to the sum but still counts in the divisor: (4 + 6 + 0) /
  // 3, not 10 / 2.
  EXPECT_DOUBLE_EQ((*series)[0].average_score(), 10.0 / 3);
  // A series without points averages to 0 rather than dividing by zero.
  EXPECT_EQ((*series)[1].average_score(), 0);

  SystemResourcePoint p;
  // CPU time is in nanoseconds: 600e9 ns over a 300 s bucket is 2e9 ns per second, which is 2
  // cores. The byte totals are divided by the same 300 s.
  p.total_cpu_ns = 600'000'000'000;
  p.total_disk_read = 3000;
  p.total_net_io = 600;
  p.resolution_secs = 300;
  EXPECT_DOUBLE_EQ(p.cpu_cores(), 2);
  EXPECT_DOUBLE_EQ(p.disk_read_bytes_per_sec(), 10);
  EXPECT_DOUBLE_EQ(p.net_bytes_per_sec(), 2);
  // A bucket of one second or less, zero and negative included, is treated as one second, so the
  // total of 3000 comes back unchanged as the rate. This keeps the division from blowing up or
  // turning negative.
  for (const double short_bucket : {0.0, 0.5, 1.0, -3.0}) {
    p.resolution_secs = short_bucket;
    EXPECT_DOUBLE_EQ(p.disk_read_bytes_per_sec(), 3000);
    EXPECT_DOUBLE_EQ(p.disk_write_bytes_per_sec(), 0);
  }
  const auto battery = decode_list<BatteryHistoryPoint>(
      R"([{"timestamp":5,"capacity_pct":80.5,"amperage":-1200,"is_charging":false}])");
  ASSERT_TRUE(battery.ok());
  EXPECT_EQ((*battery)[0], (BatteryHistoryPoint{5, 80.5, -1200, false}));
}

TEST(HistoryRecords, TopAtTitlesAndValues) {
  struct Case {
    std::string metric, title;
    double value;
    std::string text;
  };
  // A cpu value is a percentage of one core, so 250 reads as 2.5 cores. A negative memory value is
  // shown as 0 bytes. A metric outside the known names serves as its own title and gets one
  // decimal and no unit.
  const std::vector<Case> cases{
      {"cpu", "CPU", 250, format::cores(2.5)},
      {"disk", "Disk", 2048, format::rate(2048)},
      {"network", "Network", 10, format::rate(10)},
      {"energy", "Energy", 1.234, "1.23 W"},
      {"memory", "Memory", 1048576, format::bytes(1048576)},
      {"memory", "Memory", -4, format::bytes(0)},
      {"gpu", "gpu", 3.14159, "3.1"},
  };
  for (const auto& c : cases) {
    const TopAtResult r{0, c.metric, {}};
    EXPECT_EQ(r.title(), c.title);
    EXPECT_EQ(r.format(c.value), c.text) << c.metric;
  }
  const auto entries = decode_list<TopAtEntry>(R"([{"name":"a","value":2},{"name":"b","value":1}])");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ((ProcessHistoryScope{"cc", TimeWindow::LastHour}),
            (ProcessHistoryScope{"cc", TimeWindow::LastHour}));
  // The window is part of a scope's identity: the same process name over another window is a
  // different scope.
  EXPECT_NE((ProcessHistoryScope{"cc", TimeWindow::LastHour}),
            (ProcessHistoryScope{"cc", TimeWindow::Last7Days}));
}

}  // namespace
}  // namespace ondara::model
