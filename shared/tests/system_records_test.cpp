/*
 * Pins the exact JSON text of the system, battery and history records, and checks the time window
 * names, lengths and starts. Record tests build a value, often from a fixture, and pass it to
 * expect_forms_agree, which checks that the declaration-order text and the reply value agree and
 * returns that text for comparison with a golden line. Member order, null against left out, and
 * number formatting are therefore all part of what is tested. The time window tests call the name,
 * span, bucket and start functions directly with fixed times, so no clock is read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "lib/system.hpp"
#include "record_check.hpp"

namespace ondac {
namespace {

using testing::expect_forms_agree;

// Every optional reading is set here, so a test can blank or spoil one member and leave the rest
// known. Sizes such as 17179869184 (2^34) do not fit in 32 bits, so a narrowed field would change
// the golden line.
SystemState system_fixture() {
  SystemState s;
  s.total_ram = 17179869184;
  s.available_ram = 8589934592;
  s.swap_used = 1048576;
  s.swap_total = 2147483648;
  s.load_avg = {1.5, 0.75, 0.5};
  s.thermal_state = ThermalState::Fair;
  s.timestamp = 1700000000;
  s.active_ram = 4294967296;
  s.wired_ram = 2147483648;
  s.compressed_ram = 536870912;
  s.purgeable_ram = 65536;
  s.cpu_temp_celsius = 61.25;
  // The float nearest to 0.1 is not the double nearest to 0.1: widened to double it is written as
  // 0.10000000149011612.
  s.gpu_utilization = 0.1f;
  s.memory_pressure_level = 2;
  s.cpu = cpu::MachineLoad{1.0, 2, 0.5, {0.25, 0.25}};
  // Filled by position: logical_cores, boot_time, disk_free, disk_total, net_in_per_sec,
  // net_out_per_sec. Reordering the struct's fields would move these values to other names.
  s.host = {8, 1699990000, 100000000000, 500000000000, 1234.5, 99.0};
  return s;
}

TEST(SystemStateRecord, GoldenLineWithHostMembersFlattened) {
  EXPECT_EQ(expect_forms_agree(system_fixture()),
            R"({"total_ram":17179869184,"available_ram":8589934592,"swap_used":1048576,)"
            R"("swap_total":2147483648,"load_avg":[1.5,0.75,0.5],"thermal_state":"Fair",)"
            R"("timestamp":1700000000,"active_ram":4294967296,"wired_ram":2147483648,)"
            R"("compressed_ram":536870912,"purgeable_ram":65536,"cpu_temp_celsius":61.25,)"
            R"("gpu_utilization":0.10000000149011612,"memory_pressure_level":2,)"
            R"("cpu":{"interval_secs":1.0,"cores":2,"busy_cores":0.5,"core_loads":[0.25,0.25]},)"
            R"("logical_cores":8,"boot_time":1699990000,"disk_free":100000000000,)"
            R"("disk_total":500000000000,"net_in_per_sec":1234.5,"net_out_per_sec":99.0})");
}

// Absent readings keep their keys with null, while plain numbers are written as 0. The unset host
// still contributes its six keys, so a reader finds the same members before and after the first
// reading.
TEST(SystemStateRecord, UnknownReadingsAreNullAndHostStaysFlat) {
  // The state before the first reading: every optional reading absent.
  EXPECT_EQ(expect_forms_agree(SystemState{}),
            R"({"total_ram":0,"available_ram":0,"swap_used":0,"swap_total":0,)"
            R"("load_avg":[0.0,0.0,0.0],"thermal_state":"Nominal","timestamp":0,"active_ram":0,)"
            R"("wired_ram":0,"compressed_ram":0,"purgeable_ram":0,"cpu_temp_celsius":null,)"
            R"("gpu_utilization":null,"memory_pressure_level":null,"cpu":null,)"
            R"("logical_cores":null,"boot_time":null,"disk_free":null,"disk_total":null,)"
            R"("net_in_per_sec":null,"net_out_per_sec":null})");

  // Replies sort the host members in among the others, still at the top level.
  const Json reply = to_json_value(system_fixture());
  // 15 members of the state itself, counting cpu as one, plus the six host members. A nested host
  // object would give 16.
  EXPECT_EQ(reply.size(), 21u);
  EXPECT_EQ(reply.at("logical_cores"), 8);
  EXPECT_FALSE(reply.contains("host"));
}

// JSON has no NaN or infinity, so each is written as null. The reply value must hold null in the
// same places, or the comparison inside expect_forms_agree fails.
TEST(SystemStateRecord, NonFiniteReadingsAreNull) {
  SystemState s = system_fixture();
  s.load_avg = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                2.0};
  s.gpu_utilization = std::numeric_limits<float>::infinity();
  s.host.net_in_per_sec = std::numeric_limits<double>::quiet_NaN();
  const std::string line = expect_forms_agree(s);
  // A bad element becomes null in its own place and the array keeps its length, so 2.0 is still
  // the third load average.
  EXPECT_NE(line.find(R"("load_avg":[null,null,2.0],)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("gpu_utilization":null,)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("net_in_per_sec":null,)"), std::string::npos) << line;
}

TEST(BatteryRecords, GoldenLines) {
  BatteryState b{4200, 5000, 12450, -1830, false, false, 31.5, 212, 1700000000};
  EXPECT_EQ(expect_forms_agree(b),
            R"({"current_capacity":4200,"max_capacity":5000,"voltage":12450,"amperage":-1830,)"
            R"("is_charging":false,"external_connected":false,"temperature":31.5,)"
            R"("cycle_count":212,"timestamp":1700000000})");
  // An unknown temperature stays in the line as null; the key is not dropped.
  b.temperature.reset();
  b.amperage = 900;
  b.is_charging = true;
  b.external_connected = true;
  EXPECT_EQ(expect_forms_agree(b),
            R"({"current_capacity":4200,"max_capacity":5000,"voltage":12450,"amperage":900,)"
            R"("is_charging":true,"external_connected":true,"temperature":null,)"
            R"("cycle_count":212,"timestamp":1700000000})");

  // Amperage is a floating-point number in this record, hence -1250.0, whereas BatteryState writes
  // a whole number such as -1830.
  EXPECT_EQ(
      expect_forms_agree(BatteryHistoryPoint{1700000000, 87.5, -1250.0, false}),
      R"({"timestamp":1700000000,"capacity_pct":87.5,"amperage":-1250.0,"is_charging":false})");
}

// The figures fit together: 3000000000 ns of CPU over 300 covered seconds is 10000000 per second,
// and 600 wakeups over the same time is 2.0 per second. The I/O rate is left unknown although its
// total is known, which shows that the two are written independently.
HistoryPoint point_fixture() {
  HistoryPoint p;
  p.timestamp = 1699999800;
  p.resolution_secs = 300;
  p.avg_score = 12.5;
  p.max_score = 40;
  p.cpu_ns = 3000000000;
  p.io_bytes = 8192;
  p.covered_secs = 300.0;
  p.cpu_ns_per_sec = 10000000.0;
  p.io_bytes_per_sec = std::nullopt;
  p.mem_resident = 1048576.0;
  // Inserted out of order: the maps are written by name.
  p.counters.emplace("wakeups", CounterTotal{600, 2.0});
  // A default counter has neither total nor rate; its name is still written, with both members
  // null.
  p.counters.emplace("disk_read", CounterTotal{});
  p.gauges.emplace("threads", 12);
  p.gauges.emplace("fds", std::nullopt);
  return p;
}

TEST(HistoryRecords, PointWritesItsMapsByName) {
  EXPECT_EQ(expect_forms_agree(point_fixture()),
            R"({"timestamp":1699999800,"resolution_secs":300,"avg_score":12.5,"max_score":40,)"
            R"("cpu_ns":3000000000,"io_bytes":8192,"covered_secs":300.0,)"
            R"("cpu_ns_per_sec":10000000.0,"io_bytes_per_sec":null,"mem_resident":1048576.0,)"
            R"("counters":{"disk_read":{"total":null,"per_sec":null},)"
            R"("wakeups":{"total":600,"per_sec":2.0}},"gauges":{"fds":null,"threads":12}})");
}

// The two records treat a missing instance differently: ProcessHistory drops the key,
// ProcessInstanceSummary writes it as null.
TEST(HistoryRecords, InstanceIsLeftOutOfNameHistoriesButNullInSummaries) {
  ProcessHistory by_name{"clangd", HistoryGrouping::ByName, std::nullopt, {}};
  EXPECT_EQ(expect_forms_agree(by_name), R"({"name":"clangd","grouping":"by_name","points":[]})");

  ProcessHistory by_instance{
      "clangd",
      HistoryGrouping::ByInstance,
      ProcessInstance{"5d9c0e2a-77e1-4f0b-9a51-0c1d2e3f4a5b", 812, 123456789},
      {HistoryPoint{}}};
  // The single default point shows the empty form: plain numbers 0, optional ones null, and both
  // maps written as {} instead of being left out.
  EXPECT_EQ(expect_forms_agree(by_instance),
            R"({"name":"clangd","grouping":"by_instance",)"
            R"("instance":{"boot_session":"5d9c0e2a-77e1-4f0b-9a51-0c1d2e3f4a5b","pid":812,)"
            R"("start_time":123456789},"points":[{"timestamp":0,"resolution_secs":0,)"
            R"("avg_score":0.0,"max_score":0,"cpu_ns":null,"io_bytes":null,"covered_secs":null,)"
            R"("cpu_ns_per_sec":null,"io_bytes_per_sec":null,"mem_resident":null,)"
            R"("counters":{},"gauges":{}}]})");

  ProcessInstanceSummary summary{std::nullopt, 77, "make", 1700000000, 1700000300, 11};
  EXPECT_EQ(expect_forms_agree(summary),
            R"({"instance":null,"pid":77,"name":"make","first_seen":1700000000,)"
            R"("last_seen":1700000300,"samples":11})");

  // A run recorded without a boot session keeps the instance, with a null session.
  summary.instance = ProcessInstance{std::nullopt, 77, 5};
  EXPECT_EQ(expect_forms_agree(summary),
            R"({"instance":{"boot_session":null,"pid":77,"start_time":5},"pid":77,"name":"make",)"
            R"("first_seen":1700000000,"last_seen":1700000300,"samples":11})");
}

TEST(HistoryRecords, RankingAndTotalsGoldenLines) {
  EXPECT_EQ(expect_forms_agree(TopAtEntry{"cc1plus", 87.5}), R"({"name":"cc1plus","value":87.5})");

  // Each point is written as a two-element array of time and value, not as an object with named
  // members.
  TopConsumerSeries series{"cc1plus", {{1700000000, 2.5}, {1700000030, 0.0}}, 1.25, 524288.0};
  EXPECT_EQ(expect_forms_agree(series),
            R"({"name":"cc1plus","points":[[1700000000,2.5],[1700000030,0.0]],"cores":1.25,)"
            R"("memory_bytes":524288.0})");

  // The first field is written under the key "class", a C++ keyword that cannot be a field's own
  // name.
  EXPECT_EQ(expect_forms_agree(ClassBreakdown{"Developer", 120.5, 14, 3.25}),
            R"({"class":"Developer","total_score":120.5,"process_count":14,"energy_watts":3.25})");

  SystemResourcePoint totals{1700000000, 30,     60000000000.0, 4096.0,
                             8192.5,     1500.0, 734003200.0,   7.75};
  EXPECT_EQ(expect_forms_agree(totals),
            R"({"timestamp":1700000000,"resolution_secs":30,"total_cpu_ns":60000000000.0,)"
            R"("total_disk_read":4096.0,"total_disk_write":8192.5,"total_net_io":1500.0,)"
            R"("monitored_mem_avg":734003200.0,"monitored_score_avg":7.75})");
}

// One window with its expected name, and its length and bucket width in seconds. The spans divide
// evenly into buckets: 3600 / 30 gives 120, 604800 / 1800 gives 336.
struct WindowCase {
  TimeWindow window;
  const char* name;
  std::uint64_t span;
  std::uint64_t bucket;
};

TEST(TimeWindows, NamesSpansAndBuckets) {
  const WindowCase cases[] = {
      {TimeWindow::LastHour, "LastHour", 3600, 30},
      {TimeWindow::Last6Hours, "Last6Hours", 21600, 120},
      {TimeWindow::Last24Hours, "Last24Hours", 86400, 300},
      {TimeWindow::Last7Days, "Last7Days", 604800, 1800},
  };
  for (const auto& c : cases) {
    // Name to value here and value to quoted name on the next line, so both directions must use
    // the same spelling.
    EXPECT_EQ(enum_from_name<TimeWindow>(c.name), c.window) << c.name;
    EXPECT_EQ(to_json_text(c.window), '"' + std::string(c.name) + '"');
    EXPECT_EQ(span_secs(c.window), c.span) << c.name;
    EXPECT_EQ(bucket_secs(c.window), c.bucket) << c.name;
  }
  // Value initialisation gives an enum the value zero, so LastHour has to stay the enumerator with
  // that value.
  EXPECT_EQ(TimeWindow{}, TimeWindow::LastHour);
}

// No case folding, trimming or prefix matching: a near miss or an empty name yields no value, not
// a default window.
TEST(TimeWindows, NamesAreExactAndCaseSensitive) {
  for (const char* name : {"lasthour", "LASTHOUR", "Last24hours", "last7Days", " LastHour",
                           "LastHour ", "Last1Hour", ""}) {
    EXPECT_FALSE(enum_from_name<TimeWindow>(name).has_value()) << '"' << name << '"';
  }
}

// The start is now minus the span, but not below 0. At 50000 a day's window would begin 36400
// seconds before the epoch, so it gives 0; 604801 - 604800 gives 1, just past the floor.
TEST(TimeWindows, StartIsFlooredAtTheEpoch) {
  EXPECT_EQ(window_start(TimeWindow::Last24Hours, 50000), 0u);
  EXPECT_EQ(window_start(TimeWindow::Last24Hours, 86400), 0u);
  EXPECT_EQ(window_start(TimeWindow::Last7Days, 604801), 1u);
  EXPECT_EQ(window_start(TimeWindow::LastHour, 0), 0u);
  EXPECT_EQ(window_start(TimeWindow::LastHour, 1700000000), 1699996400u);
}

}  // namespace
}  // namespace ondac
