/*
 * Checks how process samples and scores are written as JSON, and how rates and counter differences
 * are computed. Two fixtures feed most tests: one fills a sample, the other wraps it with a score
 * and a severity, and a test then changes just the fields it is about. Records have two written
 * forms: the notification line has a fixed member order, while a reply is built as a tree, comes
 * out with sorted keys and adds rates.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "lib/process.hpp"
#include "record_check.hpp"

namespace ondac {
namespace {

using testing::expect_forms_agree;

ProcessSample sample_fixture() {
  ProcessSample s;
  s.pid = 4242;
  s.name = "cc1plus";
  s.process_class = ProcessClass::Developer;
  s.cpu_time_delta = 2000000000;
  s.disk_read_delta = 4096;
  s.disk_write_delta = 8192;
  s.net_io_delta = 1000;
  s.mem_resident = 1 << 20;
  s.start_time = 987654321;
  s.virtual_mem = 1ull << 32;
  s.thread_count = 3;
  s.ppid = 1;
  s.command = "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus";
  s.phys_footprint = 900000;
  s.peak_footprint = 1000000;
  s.instructions = 0;
  s.cycles = 0;
  s.energy_nj = 0;
  s.gpu_time_delta = 400;
  // The values here and in child all differ, so two swapped fields would show in the golden line.
  s.qos = {1, 2, 3, 4, 5, 6, 7};
  s.cores = std::nullopt;
  s.wakeups = {20, 0};
  s.child = {1, 2, 3, 4, 5, 6};
  s.exited_child_cpu_delta = 8;
  s.pageins_delta = 12;
  s.logical_writes_delta = 16;
  s.interval_max_phys_footprint = 900000;
  s.task = {40, 8, 0, 0, 0, 0, 0};
  s.running_threads = 1;
  s.priority = 20;
  s.slowed = false;
  s.paused = true;
  // In order: task, gpu, network, cores. The two Unsupported ones remove GPU rates and go with the
  // unset cores above.
  s.status = {MetricStatus::Measured, MetricStatus::Unsupported, MetricStatus::Measured,
              MetricStatus::Unsupported};
  s.observed_at = 1700000000;
  // The interval and the read span differ on purpose of the rate tests: 2000000000 ns of CPU time
  // over 5 s and over 4 s give different rates, so the result tells which one was the divisor.
  s.interval_secs = 5.0;
  s.read_span_secs = 4.0;
  s.identity = CodeIdentity{1000, std::nullopt, std::nullopt};
  return s;
}

ScoredProcess scored_fixture() {
  ScoredProcess p;
  p.sample = sample_fixture();
  // In order: total, cpu, gpu, io, net, mem, energy. 0.1f has no exact binary form and is written
  // as 0.10000000149011612, while 0.25f and 1.5f are exact and stay short.
  p.score = {37, 0.1f, 0.0f, 0.25f, 1.5f, 2.0f, 0.0f};
  p.severity = {Level::Warning,
                Resource::Cpu,
                {{Resource::Cpu, 50.0, Level::Warning}, {Resource::Memory, 1048576.0, Level::Normal}}};
  return p;
}

TEST(ProcessRecords, GoldenNotificationLine) {
  const std::string line = expect_forms_agree(scored_fixture());
  // Members keep this order and are not sorted. An unset cores is written as null, but the unset
  // signing and team_id are left out of identity. Class and level names are capitalised, while
  // resources and statuses are in lower case.
  EXPECT_EQ(
      line,
      R"({"sample":{"pid":4242,"name":"cc1plus","class":"Developer","cpu_time_delta":2000000000,)"
      R"("disk_read_delta":4096,"disk_write_delta":8192,"net_io_delta":1000,"mem_resident":1048576,)"
      R"("start_time":987654321,"virtual_mem":4294967296,"thread_count":3,"ppid":1,)"
      R"("command":"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus","phys_footprint":900000,)"
      R"("peak_footprint":1000000,"instructions":0,"cycles":0,"energy_nj":0,"gpu_time_delta":400,)"
      R"("qos":{"default_ns":1,"maintenance_ns":2,"background_ns":3,"utility_ns":4,"legacy_ns":5,)"
      R"("user_initiated_ns":6,"user_interactive_ns":7},"cores":null,)"
      R"("wakeups":{"interrupt":20,"pkg_idle":0},)"
      R"("child":{"user_time_ns":1,"system_time_ns":2,"pageins":3,"interrupt_wkups":4,)"
      R"("pkg_idle_wkups":5,"elapsed_ns":6},"exited_child_cpu_delta":8,"pageins_delta":12,)"
      R"("logical_writes_delta":16,"interval_max_phys_footprint":900000,)"
      R"("task":{"context_switches":40,"faults":8,"cow_faults":0,"syscalls_mach":0,)"
      R"("syscalls_unix":0,"messages_sent":0,"messages_received":0},"running_threads":1,)"
      R"("priority":20,"slowed":false,"paused":true,)"
      R"("status":{"task":"measured","gpu":"unsupported","network":"measured","cores":"unsupported"},)"
      R"("observed_at":1700000000,"interval_secs":5.0,"read_span_secs":4.0,"identity":{"uid":1000}},)"
      R"("score":{"total":37,"cpu_component":0.10000000149011612,"gpu_component":0.0,)"
      R"("io_component":0.25,"net_component":1.5,"mem_component":2.0,"energy_component":0.0},)"
      R"("severity":{"level":"Warning","dominant":"cpu","readings":[)"
      R"({"resource":"cpu","value":50.0,"level":"Warning"},)"
      R"({"resource":"memory","value":1048576.0,"level":"Normal"}]}})");
}

TEST(ProcessRecords, RepliesSortMembersAndAddRates) {
  const ScoredProcess p = scored_fixture();
  TreeBuilder b;
  write_json_with_rates(b, p);
  const std::string reply = write_json_value(std::move(b).take());
  // Sorting puts rates ahead of sample, score and severity. The first rate is 40 context switches
  // over the read span of 4 s, 10.0.
  EXPECT_EQ(reply.rfind(R"({"rates":{"context_switches_per_sec":10.0,"cow_faults_per_sec":0.0,)", 0),
            0u)
      << reply.substr(0, 120);
  // Each pattern includes the first key inside the object, so it checks sorting there as well:
  // child, cpu_component and dominant come first in their objects.
  const auto sample_at = reply.find(R"(,"sample":{"child":{"elapsed_ns":6,)");
  const auto score_at = reply.find(R"(,"score":{"cpu_component":0.10000000149011612,)");
  const auto severity_at = reply.find(R"(,"severity":{"dominant":"cpu","level":"Warning",)");
  ASSERT_NE(sample_at, std::string::npos) << reply;
  ASSERT_NE(score_at, std::string::npos) << reply;
  ASSERT_NE(severity_at, std::string::npos) << reply;
  EXPECT_LT(sample_at, score_at);
  EXPECT_LT(score_at, severity_at);

  // The notification form never carries rates.
  EXPECT_EQ(to_json_text(p).find("rates"), std::string::npos);
}

TEST(ProcessRecords, AbsentValues) {
  ScoredProcess p = scored_fixture();
  // An unset identity drops its member, whereas an empty severity still writes all three of its
  // own: level Normal, dominant null and an empty list of readings.
  p.sample.identity.reset();
  p.sample.cores = CoreSplit{5, 6};
  p.severity = {};
  const std::string line = expect_forms_agree(p);
  EXPECT_EQ(line.find("identity"), std::string::npos);
  EXPECT_NE(line.find(R"("cores":{"performance_ns":5,"efficiency_ns":6})"), std::string::npos);
  EXPECT_NE(line.find(R"("severity":{"level":"Normal","dominant":null,"readings":[]})"),
            std::string::npos);

  // The uid is optional too: unset it leaves an empty object, while 0 is a real uid and is
  // written.
  EXPECT_EQ(to_json_text(CodeIdentity{}), "{}");
  EXPECT_EQ(to_json_text(CodeIdentity{501, std::nullopt, std::nullopt}), R"({"uid":501})");
  EXPECT_EQ(to_json_text(CodeIdentity{0, Signing::AdHoc, "TEAM1"}),
            R"({"uid":0,"signing":"ad_hoc","team_id":"TEAM1"})");

  // A sample whose rates are unknown is written with "rates":null in replies.
  p.sample.interval_secs = 0;
  TreeBuilder b;
  write_json_with_rates(b, p);
  EXPECT_TRUE(std::move(b).take().at("rates").is_null());
}

TEST(ProcessRecords, NonFiniteScoreComponentsAreNull) {
  ScoredProcess p = scored_fixture();
  // One float and one double are tried, as JSON has no text for either value. The tree form must
  // give null just as the direct text does.
  p.score.cpu_component = std::numeric_limits<float>::infinity();
  p.severity.readings[0].value = std::numeric_limits<double>::quiet_NaN();
  const std::string line = to_json_text(p);
  EXPECT_NE(line.find(R"("cpu_component":null)"), std::string::npos);
  EXPECT_NE(line.find(R"({"resource":"cpu","value":null,)"), std::string::npos);
  EXPECT_NE(write_json_value(to_json_value(p)).find(R"("cpu_component":null)"), std::string::npos);
}

TEST(ProcessRates, NoneWithoutAnInterval) {
  ProcessSample s = sample_fixture();
  // NaN is in the list because interval <= 0 is false for it, so a guard of that form alone would
  // let it through.
  for (double interval : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    s.interval_secs = interval;
    EXPECT_FALSE(ProcessSample::rates(s).has_value()) << interval;
  }
}

TEST(ProcessRates, CountersUseTheReadSpanGpuAndNetworkTheInterval) {
  ProcessSample s = sample_fixture();
  s.status = {MetricStatus::Measured, MetricStatus::Measured, MetricStatus::Measured,
              MetricStatus::Measured};
  auto r = ProcessSample::rates(s);
  ASSERT_TRUE(r);
  // The 20 are 8 that exist whatever the statuses say, 10 from the task counters, and one each for
  // GPU and network. A measured cores status adds none here.
  EXPECT_EQ(r->size(), 20u);
  // Over the read span of 4 s: 2000000000 / 4 = 500000000, 40 / 4 = 10 and 8192 / 4 = 2048. Over
  // the interval of 5 s: network 1000 / 5 = 200 and GPU 400 / 5 = 80.
  EXPECT_DOUBLE_EQ(r->at("cpu_time_ns_per_sec"), 500000000.0);
  EXPECT_DOUBLE_EQ(r->at("net_io_bytes_per_sec"), 200.0);
  EXPECT_DOUBLE_EQ(r->at("gpu_time_ns_per_sec"), 80.0);
  EXPECT_DOUBLE_EQ(r->at("context_switches_per_sec"), 10.0);
  EXPECT_DOUBLE_EQ(r->at("disk_write_bytes_per_sec"), 2048.0);

  s.read_span_secs = 0;
  r = ProcessSample::rates(s);
  ASSERT_TRUE(r);
  // Without a read span the counters fall back to the interval: 2000000000 / 5 = 400000000 and 40
  // / 5 = 8. The network rate used the interval already and stays the same.
  EXPECT_DOUBLE_EQ(r->at("cpu_time_ns_per_sec"), 400000000.0);
  EXPECT_DOUBLE_EQ(r->at("context_switches_per_sec"), 8.0);
  EXPECT_DOUBLE_EQ(r->at("net_io_bytes_per_sec"), 200.0);
}

TEST(ProcessRates, StatusesDecideWhichRatesExist) {
  ProcessSample s = sample_fixture();
  // Baseline, Unavailable and Unsupported have the same effect on rates: those of the group are
  // left out and not given as 0, so a reader can tell unknown from idle.
  s.status = {MetricStatus::Baseline, MetricStatus::Unavailable, MetricStatus::Unsupported,
              MetricStatus::Measured};
  auto r = ProcessSample::rates(s);
  ASSERT_TRUE(r);
  const char* always[] = {"cpu_time_ns_per_sec",        "exited_child_cpu_ns_per_sec",
                          "disk_read_bytes_per_sec",    "disk_write_bytes_per_sec",
                          "logical_write_bytes_per_sec", "instructions_per_sec",
                          "cycles_per_sec",             "energy_nj_per_sec"};
  EXPECT_EQ(r->size(), 8u);
  for (const char* name : always) EXPECT_TRUE(r->count(name)) << name;

  // The task group brings 10 rates, 8 + 10 = 18, while GPU and network stay out.
  s.status.task = MetricStatus::Measured;
  r = ProcessSample::rates(s);
  EXPECT_EQ(r->size(), 18u);
  EXPECT_FALSE(r->count("gpu_time_ns_per_sec"));
  EXPECT_FALSE(r->count("net_io_bytes_per_sec"));
}

TEST(CounterArithmetic, TaskCountersWrapAt32Bits) {
  // 4294967290 is 6 below 2^32, so the counter took 6 steps to reach 0 and 5 more to reach 5: a
  // delta of 11. The faults did not wrap and give 15 - 10 = 5.
  TaskCounters older{4294967290, 10, 0, 0, 0, 0, 0};
  TaskCounters newer{5, 15, 0, 0, 0, 0, 0};
  auto d = TaskCounters::delta_from(newer, older);
  EXPECT_EQ(d.context_switches, 11u);
  EXPECT_EQ(d.faults, 5u);
  // A counter that did not move stays 0, and sums saturate.
  EXPECT_EQ(TaskCounters::delta_from(older, older), TaskCounters{});
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Only the difference wraps at 32 bits. Sums use the full 64 bits and stop at the top, so max -
  // 1 plus 5 stays max.
  EXPECT_EQ(TaskCounters::plus({max - 1, 1, 0, 0, 0, 0, 0}, {5, 2, 0, 0, 0, 0, 0}),
            (TaskCounters{max, 3, 0, 0, 0, 0, 0}));
}

TEST(CounterArithmetic, OtherGroupsFloorAtZeroAndSaturate) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The newer reading comes first. These groups do not wrap: a counter that went from 2 down to 1
  // gives 0, while 10 - 4 gives 6.
  EXPECT_EQ(QosCpuTimes::delta_from({1, 10, 0, 0, 0, 0, 7}, {2, 4, 0, 0, 0, 0, 7}),
            (QosCpuTimes{0, 6, 0, 0, 0, 0, 0}));
  EXPECT_EQ(QosCpuTimes::plus({max, 1, 0, 0, 0, 0, 0}, {max, 2, 0, 0, 0, 0, 0}),
            (QosCpuTimes{max, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Wakeups::delta_from({3, 9}, {5, 4}), (Wakeups{0, 5}));
  EXPECT_EQ(Wakeups::plus({max, 1}, {1, 1}), (Wakeups{max, 2}));
  EXPECT_EQ(CoreSplit::delta_from({10, 0}, {4, 1}), (CoreSplit{6, 0}));
  // max - 3 plus 4 passes the top by just one, the smallest overflow there is, and must already
  // saturate.
  EXPECT_EQ(CoreSplit::plus({max - 3, 0}, {4, 0}), (CoreSplit{max, 0}));
  // Each field is floored by itself: 5 - 6 gives 0 while its neighbour 5 - 1 gives 4, so one
  // counter that went back does not spoil the others.
  EXPECT_EQ(ChildUsage::delta_from({5, 5, 5, 5, 5, 5}, {6, 1, 5, 0, 9, 2}),
            (ChildUsage{0, 4, 0, 5, 0, 3}));
  EXPECT_EQ(ChildUsage::plus({max, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, max}),
            (ChildUsage{max, 0, 0, 0, 0, max}));
}

}  // namespace
}  // namespace ondac
