#include "monitor/left_behind.hpp"

#include <gtest/gtest.h>

#include "lib/json_sink.hpp"
#include "monitor/agents.hpp"
#include "process_tree.hpp"

namespace ondac::daemon::monitor {
namespace {

using tree::busy;
using tree::proc;
using tree::with_footprint;

constexpr std::uint64_t kLeftBehindMiB = 1024 * 1024;

// A shell not under any agent runs an agent (a copy of bash named claude), which starts a busy
// `yes` and an idle `sleep`.
std::vector<ScoredProcess> left_behind_agent_running() {
  return {
      proc(1, 0, "/usr/lib/systemd/systemd", 1), proc(40, 1, "/usr/bin/bash", 100),
      proc(50, 40, "/tmp/x/claude", 200),        busy(proc(51, 50, "/usr/bin/yes", 210), 100),
      proc(52, 50, "/usr/bin/sleep", 220),
  };
}

// The agent has exited; its children were adopted by the first process.
std::vector<ScoredProcess> left_behind_agent_gone() {
  return {
      proc(1, 0, "/usr/lib/systemd/systemd", 1),
      proc(40, 1, "/usr/bin/bash", 100),
      busy(proc(51, 1, "/usr/bin/yes", 210), 100),
      proc(52, 1, "/usr/bin/sleep", 220),
  };
}

TEST(LeftBehind, BusyChildOutlivingItsAgentIsListedAndIdleOneIsNot) {
  LeftBehindTracker tracker;
  tracker.observe(left_behind_agent_running());
  EXPECT_TRUE(tracker.left_behind(left_behind_agent_running()).empty());
  EXPECT_EQ(tracker.origins().size(), 2u);  // yes and sleep; the agent is its own root

  const std::vector<ScoredProcess> after = left_behind_agent_gone();
  tracker.observe(after);
  const std::vector<LeftBehind> listed = tracker.left_behind(after);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (LeftBehind{51, 210, "yes", "/usr/bin/yes", "Claude Code", 50, 100.0, 0}));
  EXPECT_EQ(to_json_text(listed[0]),
            R"({"pid":51,"start_time":210,"name":"yes","command":"/usr/bin/yes",)"
            R"("agent":"Claude Code","agent_pid":50,"cpu_pct_of_core":100.0,"footprint_bytes":0})");

  // Once the process is gone it is forgotten, and nothing is listed any more.
  std::vector<ScoredProcess> later = left_behind_agent_gone();
  later.erase(later.begin() + 2);
  tracker.observe(later);
  EXPECT_EQ(tracker.origins().size(), 1u);
  EXPECT_TRUE(tracker.left_behind(later).empty());
}

// The monitor recognises each process's agent once a pass and hands the list in: the tracker
// learns and lists what it does when it recognises them itself.
TEST(LeftBehind, AgentsRecognisedBeforehandTeachWhatTheTrackerLearnsItself) {
  auto recognised = [](const std::vector<ScoredProcess>& processes) {
    std::vector<const agents::Agent*> out;
    for (const auto& p : processes) out.push_back(agents::agent_of(p.sample));
    return out;
  };
  LeftBehindTracker own;
  LeftBehindTracker handed;
  LeftBehindTracker other_length;
  for (const auto& pass : {left_behind_agent_gone(), left_behind_agent_running(), left_behind_agent_gone()}) {
    own.observe(pass);
    handed.observe(pass, recognised(pass));
    other_length.observe(pass, {});
    EXPECT_EQ(handed.origins(), own.origins());
    EXPECT_EQ(other_length.origins(), own.origins());
    EXPECT_EQ(handed.left_behind(pass), own.left_behind(pass));
  }
  EXPECT_EQ(own.left_behind(left_behind_agent_gone()).size(), 1u);  // the fixture leaves one behind
}

TEST(LeftBehind, NothingIsLearnedWithoutAnAgent) {
  LeftBehindTracker tracker;
  std::vector<ScoredProcess> list = left_behind_agent_gone();
  tracker.observe(list);
  EXPECT_TRUE(tracker.origins().empty());
  EXPECT_TRUE(tracker.left_behind(list).empty());
}

TEST(LeftBehind, StillUsingTheMachineMeansOnePercentOrFiftyMiB) {
  struct Case {
    const char* what;
    double pct;
    std::uint64_t footprint;
    std::uint64_t resident;
    double interval;
    bool listed;
  };
  const Case cases[] = {
      {"footprint at the limit", 0, 50 * kLeftBehindMiB, 0, 1, true},
      {"footprint one byte under", 0, 50 * kLeftBehindMiB - 1, 0, 1, false},
      {"CPU at the limit", 1.0, 0, 0, 1, true},
      {"CPU under", 0.99, 50 * kLeftBehindMiB - 1, 0, 1, false},
      {"no footprint: resident memory", 0, 0, 50 * kLeftBehindMiB, 1, true},
      {"footprint wins over resident", 0, 1, 80 * kLeftBehindMiB, 1, false},
      {"no interval: no CPU", 500, 0, 0, 0, false},
      {"no interval, large", 500, 60 * kLeftBehindMiB, 0, 0, true},
  };
  for (const Case& c : cases) {
    ScoredProcess child =
        with_footprint(busy(proc(51, 50, "/usr/bin/node", 210), c.pct), c.footprint);
    child.sample.mem_resident = c.resident;
    child.sample.interval_secs = c.interval;
    LeftBehindTracker tracker;
    tracker.observe({proc(50, 1, "/usr/bin/claude", 200), child});
    child.sample.ppid = 1;
    const std::vector<LeftBehind> listed = tracker.left_behind({child});
    EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(LeftBehind, AgentIsARunNotAPid) {
  LeftBehindTracker tracker;
  tracker.observe(left_behind_agent_running());
  std::vector<ScoredProcess> reused = left_behind_agent_gone();
  // An unrelated process now has the agent's pid.
  reused.push_back(proc(50, 1, "/usr/bin/cron", 900));
  tracker.observe(reused);
  const std::vector<LeftBehind> listed = tracker.left_behind(reused);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].pid, 51);
  EXPECT_EQ(listed[0].agent_pid, 50);

  // While the agent itself still runs, even after reparenting, nothing is listed.
  std::vector<ScoredProcess> alive = left_behind_agent_gone();
  alive.push_back(proc(50, 40, "/tmp/x/claude", 200));
  EXPECT_TRUE(tracker.left_behind(alive).empty());
}

TEST(LeftBehind, AdoptedIntoANewAgentSessionDropsOut) {
  LeftBehindTracker tracker;
  tracker.observe(left_behind_agent_running());
  std::vector<ScoredProcess> adopted = left_behind_agent_gone();
  adopted.push_back(proc(60, 1, "/usr/local/bin/codex", 100));
  adopted[2].sample.ppid = 60;  // yes, now under a live Codex
  tracker.observe(adopted);
  EXPECT_TRUE(tracker.left_behind(adopted).empty());
  // The origin follows the latest root.
  EXPECT_EQ(tracker.origins().at(RunKey{51, 210}), (LeftBehindTracker::Origin{"Codex", 60, 100}));
}

TEST(LeftBehind, BusiestFirstThenByPid) {
  LeftBehindTracker tracker;
  const std::vector<ScoredProcess> running = {
      proc(50, 1, "/usr/bin/claude", 200),       busy(proc(64, 50, "/usr/bin/a", 210), 3),
      busy(proc(61, 50, "/usr/bin/b", 210), 20), busy(proc(63, 50, "/usr/bin/c", 210), 3),
      busy(proc(62, 64, "/usr/bin/d", 215), 7),
  };
  tracker.observe(running);
  std::vector<ScoredProcess> gone(running.begin() + 1, running.end());
  const std::vector<LeftBehind> listed = tracker.left_behind(gone);
  std::vector<std::int32_t> pids;
  for (const LeftBehind& l : listed) pids.push_back(l.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{61, 62, 63, 64}));
}

}  // namespace
}  // namespace ondac::daemon::monitor
