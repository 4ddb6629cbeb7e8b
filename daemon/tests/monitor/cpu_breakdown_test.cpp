#include "monitor/cpu_breakdown.hpp"

#include <cmath>
#include <compare>
#include <limits>

#include <gtest/gtest.h>

#include "monitor/agents.hpp"

namespace ondac::daemon::monitor::breakdown_tests {
namespace {

ProcessSample cpu_user(std::string name, std::string command, std::uint64_t cpu_ns, double span = 0,
                       std::int32_t pid = 0) {
  ProcessSample s;
  s.pid = pid;
  s.name = std::move(name);
  s.command = std::move(command);
  s.cpu_time_delta = cpu_ns;
  s.read_span_secs = span;
  return s;
}

TEST(CpuBreakdown, GroupsByApplicationAndAccountsForTheMachineLoad) {
  auto child = cpu_user("cc1", "/usr/bin/cc1", 2'000'000'000, 5);
  child.exited_child_cpu_delta = 500'000'000;
  const std::vector<ProcessSample> samples{
      child,                                                                         // 0.5 cores
      cpu_user("Mail", "/Applications/Mail.app/Contents/MacOS/Mail", 2'500'000'000),  // 1.0 at 2.5 s
      cpu_user("helper", "/Applications/Mail.app/Contents/XPCServices/x.xpc/helper", 1'250'000'000),
      cpu_user("node", "/usr/bin/node", 250'000'000),
      cpu_user("node", "/usr/local/bin/node", 250'000'000),
  };
  const auto b = breakdown(samples, 8, 1000, 3.0, 2.5, kBreakdownLimit);
  ASSERT_EQ(b.apps.size(), 3U);
  EXPECT_EQ(b.apps[0], (cpu::AppCpu{"Mail", 1.5, 2}));
  EXPECT_EQ(b.apps[1], (cpu::AppCpu{"cc1", 0.5, 1}));
  EXPECT_EQ(b.apps[2], (cpu::AppCpu{"node", 0.2, 2}));
  EXPECT_DOUBLE_EQ(b.no_row_cores, 3.0 - 2.2);
  EXPECT_EQ(b.other_apps, 0U);
  EXPECT_EQ(b.observed_at, 1000U);
  EXPECT_EQ(b.cores, 8U);
  EXPECT_EQ(b.interval_secs, 2.5);

  const auto empty = breakdown({}, 8, 1000, 3.0, 2.5, kBreakdownLimit);
  EXPECT_TRUE(empty.apps.empty());
  EXPECT_EQ(empty.other_cores, 0.0);
  EXPECT_EQ(empty.no_row_cores, 3.0);
}

TEST(CpuBreakdown, KeepsTheBusiestAndFoldsTheRestInTotalOrder) {
  std::vector<ProcessSample> samples;
  for (int i = 0; i < 14; ++i) {
    samples.push_back(cpu_user("app" + std::to_string(100 + i), "", static_cast<std::uint64_t>(i + 1) * 100'000'000, 1));
  }
  samples.push_back(cpu_user("Notes", "", 50'000'000, 1));
  samples.push_back(cpu_user("Mail", "", 50'000'000, 1));
  const auto b = breakdown(samples, 8, 0, 10.0, 1.0, 12);
  ASSERT_EQ(b.apps.size(), 12U);
  EXPECT_EQ(b.apps.front().name, "app113");
  EXPECT_EQ(b.other_apps, 4U);
  EXPECT_NEAR(b.other_cores, 0.2 + 0.1 + 0.05 + 0.05, 1e-12);
  double listed = 0;
  for (const auto& a : b.apps) listed += a.cores;
  EXPECT_NEAR(listed + b.other_cores + b.no_row_cores, b.busy_cores, 1e-12);

  const auto tie = breakdown({cpu_user("Notes", "", 1, 1), cpu_user("Mail", "", 1, 1)}, 1, 0, 1, 1, 12);
  EXPECT_EQ(tie.apps[0].name, "Mail");
  EXPECT_EQ(tie.apps[1].name, "Notes");

  // A zero span gives infinite or undefined cores; the sort still has one order for them.
  auto nan_sample = cpu_user("nan", "", 0, 0);
  auto inf_sample = cpu_user("inf", "", 5, 0);
  const auto odd = breakdown({nan_sample, inf_sample, cpu_user("one", "", 1'000'000'000, 1)}, 1, 0, 1, 0.0, 12);
  ASSERT_EQ(odd.apps.size(), 3U);
  for (std::size_t i = 1; i < odd.apps.size(); ++i) {
    EXPECT_TRUE(std::strong_order(odd.apps[i - 1].cores, odd.apps[i].cores) >= 0) << i;
  }
  // The sign of the NaN decides its end: +NaN above +inf, -NaN below everything.
  const auto nan_at = odd.apps[0].name == "nan" ? 0U : 2U;
  EXPECT_EQ(odd.apps[nan_at].name, "nan");
  EXPECT_EQ(std::signbit(odd.apps[nan_at].cores), nan_at == 2U);
  EXPECT_EQ(odd.apps[nan_at == 0U ? 1U : 0U].name, "inf");
}

// A parent takes its exited children's time when it reaps them, which may be passes after they
// ran (a script that waited late for a shell whose commands had run): the charges share what the
// machine was busy with beyond the runs' own time, and the lines never add up to more than the
// machine. The runs' own time is never cut: counters that add up to more than the machine show.
TEST(CpuBreakdown, ExitedChildrenShareWhatTheMachineWasBusyWithBeyondTheRunsOwnTime) {
  auto reaper = [](std::uint64_t own_ns, std::uint64_t children_ns) {
    auto s = cpu_user("python3", "/usr/bin/python3", own_ns, 5);
    s.exited_child_cpu_delta = children_ns;
    return s;
  };
  auto make = [](std::uint64_t own_ns, std::uint64_t children_ns) {
    auto s = cpu_user("make", "/usr/bin/make", own_ns, 5);
    s.exited_child_cpu_delta = children_ns;
    return s;
  };
  struct Case {
    const char* what;
    std::vector<ProcessSample> samples;
    double busy;
    double python3;
    double make;
    double no_row;
  };
  const Case cases[] = {
      {"charges within the machine stand",
       {reaper(500'000'000, 2'000'000'000), make(0, 5'000'000'000), cpu_user("cc1", "", 5'000'000'000, 5)},
       3.0, 0.5, 1.0, 0.5},
      // 11.85 s of a shell's commands that ran a pass earlier, taken at once: the 0.59 cores the
      // machine was busy with beyond the runs' own 1.51 shared by the 2.37 and 0.4 charged.
      {"a late charge shares the room with the rest",
       {reaper(50'000'000, 11'850'000'000), make(0, 2'000'000'000), cpu_user("cc1", "", 7'500'000'000, 5)},
       2.1, 0.01 + 2.37 * 0.59 / 2.77, 0.4 * 0.59 / 2.77, 0.0},
      {"own time beyond the machine leaves no room and shows",
       {reaper(0, 1'000'000'000), make(5'000'000'000, 1'000'000'000), cpu_user("cc1", "", 7'500'000'000, 5)},
       2.2, 0.0, 1.0, -0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto b = breakdown(c.samples, 8, 0, c.busy, 5, kBreakdownLimit);
    double lines = b.other_cores;
    for (const auto& app : b.apps) {
      lines += app.cores;
      if (app.name == "python3") {
        EXPECT_NEAR(app.cores, c.python3, 1e-9);
      } else if (app.name == "make") {
        EXPECT_NEAR(app.cores, c.make, 1e-9);
      }
    }
    EXPECT_NEAR(b.no_row_cores, c.no_row, 1e-9);
    EXPECT_NEAR(lines + b.no_row_cores, c.busy, 1e-9);
  }
}

TEST(CpuBreakdown, AScopeNamesTheApplication) {
  AppScopes scopes;
  scopes.emplace(RunKey{7, 0}, "Firefox");
  const auto b = breakdown({cpu_user("Web Content", "/usr/lib/firefox/firefox", 1'000'000'000, 1, 7),
                            cpu_user("firefox", "/usr/lib/firefox/firefox", 1'000'000'000, 1, 8)},
                           8, 0, 2, 1, 12, scopes);
  ASSERT_EQ(b.apps.size(), 2U);
  EXPECT_EQ(b.apps[0].name, "Firefox");
  EXPECT_EQ(b.apps[1].name, "firefox");
}

// The monitor recognises each sample's coding agent once a pass and hands the list in: the
// groups are those the breakdown finds by itself, a scope still outranking an agent.
TEST(CpuBreakdown, AgentsRecognisedBeforehandGroupAsRecognisedHere) {
  AppScopes scopes;
  scopes.emplace(RunKey{3, 0}, "Terminal");
  const std::vector<ProcessSample> samples{
      cpu_user("claude", "/tmp/x/claude", 1'000'000'000, 1, 1),
      cpu_user("codex", "/usr/local/bin/codex", 500'000'000, 1, 2),
      cpu_user("claude", "/tmp/y/claude", 250'000'000, 1, 3),
      cpu_user("yes", "/usr/bin/yes", 2'000'000'000, 1, 4),
  };
  std::vector<const agents::Agent*> recognised;
  for (const auto& s : samples) recognised.push_back(agents::agent_of(s));
  ASSERT_NE(recognised[0], nullptr);  // the fixture holds agents
  const auto own = breakdown(samples, 8, 0, 4, 1, 12, scopes);
  EXPECT_EQ(breakdown(samples, 8, 0, 4, 1, 12, scopes, recognised), own);
  EXPECT_EQ(breakdown(samples, 8, 0, 4, 1, 12, scopes, {}), own);  // a list of another length is not used
  ASSERT_EQ(own.apps.size(), 4U);
  EXPECT_EQ(own.apps[1].name, "Claude Code");
  EXPECT_EQ(own.apps[3].name, "Terminal");
}

}  // namespace
}  // namespace ondac::daemon::monitor::breakdown_tests
