// Why the machine is slow: causes from system states and process readings, their order and cut,
// the worded summaries, the consumers with their agent sessions, and the limitations.

#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "rpc/diagnosis.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::rpc::test {
namespace {

// Builds a process with exactly one severity reading and gives the same level to the process and
// to the reading. The unit of value follows from the resource: percent of one core for Cpu, bytes
// for Memory. The parent is pid 1 unless a test needs an ancestor.
ScoredProcess reading_process(std::int32_t pid, std::string name, Resource resource, double value, Level level,
                              std::int32_t ppid = 1) {
  ScoredProcess p = make_process(pid, std::move(name), level, 0, ppid);
  p.severity.readings.push_back({resource, value, level});
  return p;
}

// A machine that has been read, cool and idle.
DaemonState cool_machine() {
  // The baseline that must give no cause at all: nominal thermal state, pressure level 1, GPU at
  // 10 % and a single reading at Normal. Tests change one part of their own copy, so whatever
  // cause appears comes from that change.
  DaemonState state;
  state.system.timestamp = 1'700'000'000;
  state.system.thermal_state = ThermalState::Nominal;
  state.system.memory_pressure_level = 1;
  state.system.gpu_utilization = 0.1f;
  state.processes = {reading_process(2, "idle", Resource::Cpu, 1.0, Level::Normal)};
  return state;
}

// Reduces a diagnosis to the kinds of its causes, in reply order, so that order and cut can be
// compared in one step.
std::vector<std::string> kinds(const Json& diagnosis) {
  std::vector<std::string> out;
  for (const auto& cause : diagnosis["causes"]) out.push_back(cause["kind"]);
  return out;
}

const std::string kEvidenceLine =
    "A cause is a reading past its threshold: evidence, not proof of why the machine is slow.";
const std::string kSmoothedLine = "Process readings are smoothed over about a minute.";
const std::string kLimitedLine =
    "Limited mode: other users' processes have no disk, network or wake-up readings, so those never make them "
    "a cause.";

// The limitations are compared as whole arrays, so their order counts: the general lines first,
// then those that depend on the state.
TEST(Diagnosis, CoolMachineAndMissingReadings) {
  DaemonState cool = cool_machine();
  Json d = diagnosis::diagnosis(cool);
  EXPECT_EQ(d["observed_at"], 1'700'000'000u);
  EXPECT_TRUE(d["causes"].empty());
  EXPECT_EQ(d["limitations"], Json({kEvidenceLine, kSmoothedLine, kLimitedLine}));
  // The flag changes only the list of limitations here: the limited-mode line goes, the other two
  // stay.
  cool.privileged = true;
  EXPECT_EQ(diagnosis::diagnosis(cool)["limitations"], Json({kEvidenceLine, kSmoothedLine}));

  // Before the first system reading: process causes still count.
  DaemonState fresh;
  // Privileged, so that the limited-mode line stays out and the extra lines below come from the
  // missing readings alone.
  fresh.privileged = true;
  fresh.system.thermal_state = ThermalState::Unknown;
  fresh.processes = {reading_process(9, "yes", Resource::Cpu, 99.0, Level::Warning)};
  d = diagnosis::diagnosis(fresh);
  EXPECT_EQ(d["observed_at"], 0);
  EXPECT_EQ(kinds(d), std::vector<std::string>{"cpu"});
  // Each missing reading adds its own line, on top of the general one that there is no system
  // reading yet.
  EXPECT_EQ(d["limitations"],
            Json({kEvidenceLine, kSmoothedLine, "No system reading yet: memory, thermal and GPU are unknown.",
                  "The thermal state could not be read.", "The kernel memory pressure level could not be read.",
                  "System GPU utilization is unavailable."}));
}

// Covers a cause that has no consumers (thermal) beside one with more processes than the reply
// lists.
TEST(Diagnosis, ThermalAndThresholdCauses) {
  DaemonState state = cool_machine();
  state.system.thermal_state = ThermalState::Critical;
  state.system.cpu_temp_celsius = 97.5;
  state.processes.clear();
  // Pids 10 to 16 give seven processes with values 110 to 116, stored in rising order, so the
  // reply has to sort them to put burn16 first.
  for (std::int32_t pid = 10; pid < 17; ++pid) {
    state.processes.push_back(reading_process(pid, "burn" + std::to_string(pid), Resource::Cpu,
                                              100.0 + pid, Level::Critical));
  }
  const Json d = diagnosis::diagnosis(state);
  // Both causes are Critical, so the order of the kinds decides, and thermal comes before cpu.
  EXPECT_EQ(kinds(d), (std::vector<std::string>{"thermal", "cpu"}));
  const Json& thermal = d["causes"][0];
  EXPECT_EQ(thermal["level"], "Critical");
  EXPECT_EQ(thermal["summary"], "thermal state Critical: Linux slows the CPU down");
  EXPECT_EQ(thermal["unit"], "");
  EXPECT_TRUE(thermal["consumers"].empty());
  EXPECT_EQ(thermal["evidence"], Json({{"thermal_state", "Critical"}, {"cpu_temp_celsius", 97.5}}));
  const Json& cpu = d["causes"][1];
  EXPECT_EQ(cpu["summary"], "7 processes past the CPU threshold; highest: burn16 at 116 % of one core");
  // The count is taken before the cut: all seven are counted, while the consumers stop at three,
  // pids 16, 15 and 14.
  EXPECT_EQ(cpu["evidence"], Json({{"processes_past_threshold", 7}}));
  ASSERT_EQ(cpu["consumers"].size(), 3u);
  // The start time is sent with the pid because a pid can be reused. The group is null as no agent
  // is among the process's ancestors.
  EXPECT_EQ(cpu["consumers"][0],
            Json({{"pid", 16}, {"start_time", 1016}, {"name", "burn16"}, {"value", 116.0}, {"level", "Critical"},
                  {"group", nullptr}}));
  EXPECT_EQ(cpu["consumers"][2]["pid"], 14);
}

// 187.5 and 186.5 are both exact in binary, so they are true halves: they go to the even
// neighbours 188 and 186, where rounding half up would give 187 for the second. The 0.4 case shows
// that the level, not the value, makes the cause, since a Warning at "0 %" is still reported.
TEST(Diagnosis, SummariesRoundHalvesToEvenAndCountOneProcess) {
  struct Case {
    double value;
    const char* shown;
  };
  for (const Case c : {Case{187.6, "188"}, Case{187.5, "188"}, Case{186.5, "186"}, Case{0.4, "0"}}) {
    DaemonState state = cool_machine();
    state.processes = {reading_process(3, "yes", Resource::Cpu, c.value, Level::Warning)};
    EXPECT_EQ(diagnosis::diagnosis(state)["causes"][0]["summary"],
              std::string("1 process past the CPU threshold; highest: yes at ") + c.shown + " % of one core");
  }
}

// Walks one state through pressure alone, pressure with consumers, and consumers alone, because
// the summary is put together from whichever parts are present.
TEST(Diagnosis, MemoryPressureAndConsumers) {
  DaemonState state = cool_machine();
  state.system.memory_pressure_level = 2;
  state.system.swap_used = 5;
  state.system.compressed_ram = 6;
  Json memory = diagnosis::diagnosis(state)["causes"][0];
  EXPECT_EQ(memory["kind"], "memory");
  EXPECT_EQ(memory["level"], "Warning");
  // With no process past the threshold the second clause is left out of the summary, yet the
  // evidence still carries the count 0.
  EXPECT_EQ(memory["summary"], "kernel memory pressure warning");
  EXPECT_TRUE(memory["consumers"].empty());
  EXPECT_EQ(memory["evidence"], Json({{"memory_pressure_level", 2},
                                      {"swap_used_bytes", 5},
                                      {"compressed_bytes", 6},
                                      {"processes_past_threshold", 0}}));

  state.system.memory_pressure_level = 4;
  // Stored with pid 8 first, so the tie-break has to swap the two; keeping the input order would
  // fail.
  state.processes = {reading_process(8, "b", Resource::Memory, 2e9, Level::Warning),
                     reading_process(7, "a", Resource::Memory, 2e9, Level::Warning)};
  memory = diagnosis::diagnosis(state)["causes"][0];
  EXPECT_EQ(memory["level"], "Critical");
  EXPECT_EQ(memory["summary"], "kernel memory pressure critical; 2 processes past the memory threshold");
  // Equal level and value: the lower pid first.
  EXPECT_EQ(memory["consumers"][0]["pid"], 7);
  EXPECT_EQ(memory["consumers"][1]["pid"], 8);

  // Without a pressure reading, the consumers alone make the cause.
  state.system.memory_pressure_level.reset();
  memory = diagnosis::diagnosis(state)["causes"][0];
  EXPECT_EQ(memory["summary"], "2 processes past the memory threshold");
  // The key stays in the evidence with a null value when the level could not be read, so a client
  // can rely on its presence.
  EXPECT_EQ(memory["evidence"]["memory_pressure_level"], nullptr);
}

TEST(Diagnosis, GpuThresholdAndConsumers) {
  DaemonState state = cool_machine();
  ScoredProcess render = make_process(4, "render");
  render.sample.interval_secs = 2.0;
  // The delta is in nanoseconds: 1,000,000,000 ns over an interval of 2 s is half the time, thus
  // 50.
  render.sample.gpu_time_delta = 1'000'000'000;  // 50 %
  ScoredProcess unmeasured = make_process(5, "other");
  unmeasured.sample.interval_secs = 2.0;
  // Would come to 100 % and lead the list if it were counted; the Unavailable status set next must
  // keep it out whatever the number says.
  unmeasured.sample.gpu_time_delta = 2'000'000'000;
  unmeasured.sample.status.gpu = MetricStatus::Unavailable;
  state.processes = {render, unmeasured};

  state.system.gpu_utilization = 0.89f;
  EXPECT_TRUE(diagnosis::diagnosis(state)["causes"].empty());
  // The threshold is inclusive. As a float, 0.9f lies slightly below the double 0.9, so a
  // comparison against a double constant would miss this case.
  state.system.gpu_utilization = 0.9f;
  const Json gpu = diagnosis::diagnosis(state)["causes"][0];
  EXPECT_EQ(gpu["kind"], "gpu");
  EXPECT_EQ(gpu["level"], "Warning");
  EXPECT_EQ(gpu["summary"], "GPU 90% busy");
  EXPECT_EQ(gpu["unit"], "% GPU time");
  ASSERT_EQ(gpu["consumers"].size(), 1u);
  EXPECT_EQ(gpu["consumers"][0]["value"], 50.0);
  EXPECT_EQ(gpu["consumers"][0]["level"], "Warning");
}

// Seven causes qualify at first, three from the system and four from processes, and five are kept.
// The processes are stored in another order than the expected kinds, so input order cannot pass
// for the sorting; network and wake-ups fall off the end.
TEST(Diagnosis, FiveCausesByLevelThenKind) {
  DaemonState state = cool_machine();
  state.system.thermal_state = ThermalState::Serious;
  state.system.memory_pressure_level = 2;
  state.system.gpu_utilization = 0.95f;
  state.processes = {reading_process(20, "net", Resource::Network, 1e6, Level::Warning),
                     reading_process(21, "disk", Resource::Disk, 1e6, Level::Warning),
                     reading_process(22, "cpu", Resource::Cpu, 150, Level::Warning),
                     reading_process(23, "wake", Resource::Wakeups, 500, Level::Warning)};
  EXPECT_EQ(kinds(diagnosis::diagnosis(state)),
            (std::vector<std::string>{"thermal", "memory", "cpu", "gpu", "disk"}));
  // A Critical cause goes first whatever its kind.
  state.processes.push_back(reading_process(24, "watts", Resource::Energy, 30, Level::Critical));
  // The new energy cause takes the first place and pushes disk out, which shows that the sorting
  // happens before the cut. Serious thermal ranks below Critical, or thermal would still lead.
  EXPECT_EQ(kinds(diagnosis::diagnosis(state)),
            (std::vector<std::string>{"energy", "thermal", "memory", "cpu", "gpu"}));
}

// Pid 11 is a child of the agent and takes its session name; pid 12 hangs below pid 1 and gets
// null. The agent itself has no reading past a threshold, so it is not a consumer and the size
// stays 2.
TEST(Diagnosis, ConsumersCarryTheirAgentSession) {
  DaemonState state = cool_machine();
  ScoredProcess agent = make_process(10, "claude");
  agent.sample.command = "/home/u/.local/bin/claude";
  state.processes = {agent, reading_process(11, "yes", Resource::Cpu, 100, Level::Warning, 10),
                     reading_process(12, "yes", Resource::Cpu, 90, Level::Warning, 1)};
  const Json consumers = diagnosis::diagnosis(state)["causes"][0]["consumers"];
  ASSERT_EQ(consumers.size(), 2u);
  EXPECT_EQ(consumers[0]["group"], "Claude Code");
  EXPECT_EQ(consumers[1]["group"], nullptr);
}

using DiagnosisMethod = HandlerTest;

// Goes through the request path instead of calling diagnosis directly, to show that the method
// reads the state the fixture shares with the handlers.
TEST_F(DiagnosisMethod, AnswersFromTheSharedState) {
  state() = cool_machine();
  const Json d = result(request("GetDiagnosis"));
  EXPECT_EQ(d["observed_at"], 1'700'000'000u);
  EXPECT_TRUE(d["causes"].empty());
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
