#include "monitor/agents.hpp"

#include <gtest/gtest.h>

#include "process_tree.hpp"

namespace ondac::daemon::monitor::agents {
namespace {

using tree::busy;
using tree::proc;
using tree::with_footprint;
using tree::with_team;

std::string_view agents_test_name_of(const ScoredProcess& p) {
  const Agent* agent = agent_of(p.sample);
  return agent == nullptr ? std::string_view("-") : agent->name;
}

TEST(AgentOf, NamesTeamsAndPathMarkers) {
  struct Case {
    ScoredProcess process;
    std::string_view agent;  // "-": none
  };
  const Case cases[] = {
      {proc(1, 0, "/home/u/.local/bin/claude"), "Claude Code"},
      {with_team(proc(1, 0, "/usr/local/bin/claude"), "Q6L2SF6YDW"), "Claude Code"},
      // Named like the agent but signed by someone else: not that agent, nor any later one.
      {with_team(proc(1, 0, "/usr/local/bin/claude"), "AAAAAAAAAA"), "-"},
      // Exact names only.
      {proc(1, 0, "/usr/bin/claude-code"), "-"},
      // An entry without team IDs takes any signer.
      {with_team(proc(1, 0, "/usr/bin/aider"), "AAAAAAAAAA"), "Aider"},
      {with_team(proc(1, 0, "/opt/Cursor.app/Contents/MacOS/Cursor"), "AAAAAAAAAA"), "-"},
      {proc(1, 0, "/usr/bin/Claude"), "Claude Desktop"},
      // A signed Cursor needs no marker; an unsigned one only inside Cursor.app.
      {with_team(proc(1, 0, "/opt/editor/Cursor"), "VDXQ22DGB9"), "Cursor"},
      {proc(1, 0, "/opt/editor/Cursor"), "-"},
      {proc(1, 0, "/opt/Cursor.app/Contents/MacOS/Cursor"), "Cursor"},
      {proc(1, 0, "/usr/bin/q"), "-"},
      {proc(1, 0, "/home/u/.amazon-q/bin/q"), "Amazon Q CLI"},
      {proc(1, 0, "/opt/amazon-q/q"), "Amazon Q CLI"},
      // A signed helper inside the vendor's folder: its team and a folder of the agent's name.
      {with_team(proc(1, 0, "/opt/ChatGPT/helpers/renderer"), "2DC432GLL2"), "Codex"},
      {with_team(proc(1, 0, "/opt/Other/helpers/renderer"), "2DC432GLL2"), "-"},
      // The first entry that matches decides: "ChatGPT" is Codex's name before ChatGPT's entry.
      {proc(1, 0, "/opt/bin/ChatGPT"), "Codex"},
      {proc(1, 0, "/usr/bin/llama-server"), "llama.cpp"},
      {proc(1, 0, "/usr/bin/bash"), "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agents_test_name_of(c.process), c.agent) << c.process.sample.command;
  }

  // Without a command the name stands for the path.
  ScoredProcess nameless = proc(1, 0, "");
  nameless.sample.name = "aider";
  EXPECT_EQ(agents_test_name_of(nameless), "Aider");
}

TEST(AgentOf, TableHoldsEveryAgentOnceAndReturnsItsOwnEntry) {
  ASSERT_EQ(table().size(), 116u);
  EXPECT_EQ(table().front().name, "Claude Code");
  EXPECT_EQ(table().back().name, "Conductor");
  const ScoredProcess ollama = proc(1, 0, "/usr/local/bin/ollama");
  EXPECT_EQ(agent_of(ollama.sample), &table()[3]);
}

TEST(AgentOfScript, PackageOrModuleInsideIt) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> agent;
  };
  const Case cases[] = {
      {"aider", "Aider"},
      {"aider.main", "Aider"},
      {"aider-chat", std::nullopt},
      {"aider.", "Aider"},
      {"@anthropic-ai/claude-code", "Claude Code"},
      {"@openai/codex", "Codex"},
      {"@openai/codex-beta", std::nullopt},
      {"hermes_cli.main", "Hermes Agent"},
      {"@google/gemini-cli", "Gemini CLI"},
      {"", std::nullopt},
      {"web.app", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_of_script(c.name), c.agent) << c.name;
}

TEST(SessionOwners, EachAgentOwnsItsOwnSubtree) {
  // Listed children first, so the memo is filled from below as well as from above.
  const std::vector<ScoredProcess> list = {
      proc(103, 102, "/usr/bin/node", 40),
      proc(101, 100, "/bin/zsh", 20),
      proc(102, 101, "/opt/bin/codex", 30),
      proc(100, 50, "/home/u/.local/bin/claude", 10),
      proc(50, 1, "/bin/bash", 5),
      // An agent started by the same agent stays in the first one's session.
      proc(201, 200, "/home/u/.local/bin/claude", 60),
      proc(200, 50, "/home/u/.local/bin/claude", 55),
      // A parent that started after its child is a reused pid: no session.
      proc(301, 300, "/usr/bin/python3", 70),
      proc(300, 50, "/home/u/.local/bin/claude", 80),
      // A parent that is not listed.
      proc(401, 999, "/usr/bin/cat", 90),
  };
  const OwnerMap owners = session_roots(list);
  const std::vector<std::pair<std::int32_t, Owner>> expected = {
      {103, {true, 102}}, {101, {true, 100}}, {102, {true, 102}}, {100, {true, 100}},
      {50, {false, 0}},   {201, {true, 200}}, {200, {true, 200}}, {301, {false, 0}},
      {300, {true, 300}}, {401, {false, 0}},
  };
  EXPECT_EQ(owners.size(), expected.size());
  for (const auto& [pid, owner] : expected) {
    ASSERT_TRUE(owners.contains(pid)) << pid;
    EXPECT_EQ(owners.at(pid).owned, owner.owned) << pid;
    if (owner.owned) {
      EXPECT_EQ(owners.at(pid).pid, owner.pid) << pid;
    }
  }
}

TEST(SessionOwners, ParentLoopEndsTheWalk) {
  const std::vector<ScoredProcess> list = {
      proc(5, 6, "/usr/bin/a", 10),
      proc(6, 5, "/usr/bin/b", 10),
      proc(7, 7, "/home/u/.local/bin/claude", 10),
  };
  const OwnerMap owners = session_roots(list);
  EXPECT_FALSE(owners.at(5).owned);
  EXPECT_FALSE(owners.at(6).owned);
  EXPECT_EQ(owners.at(7), (Owner{true, 7}));
}

TEST(AgentSessions, MembersUseAndOrder) {
  ScoredProcess idle_member = with_footprint(proc(13, 10, "/usr/bin/node", 30), 1000);
  idle_member.sample.interval_secs = 0;  // no interval: memory counts, CPU and power do not
  idle_member.sample.cpu_time_delta = 5'000'000'000;
  idle_member.sample.energy_nj = 5'000'000'000;
  ScoredProcess server = with_footprint(busy(proc(12, 11, "/usr/bin/node", 25), 30), 0);
  server.sample.mem_resident = 300;  // no footprint: resident memory stands in
  server.sample.energy_nj = 2'000'000'000;
  server.sample.exited_child_cpu_delta = 100'000'000;  // 10 % more from reaped children

  const std::vector<ScoredProcess> list = {
      proc(1, 0, "/sbin/init", 1),
      idle_member,
      server,
      with_footprint(busy(proc(11, 10, "/bin/zsh", 20), 5), 50),
      with_footprint(busy(proc(10, 1, "/home/u/.local/bin/claude", 10), 15), 4000),
      with_footprint(busy(proc(30, 1, "/usr/local/bin/ollama", 10), 55), 10),
      busy(proc(40, 1, "/opt/bin/gemini", 10), 0),  // no marker: no agent
  };
  const std::vector<AgentSession> found = sessions(list);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pid, 10);
  EXPECT_EQ(found[0].agent, "Claude Code");
  EXPECT_EQ(found[0].start_time, 10u);
  EXPECT_EQ(found[0].members, (std::vector<std::int32_t>{10, 11, 12, 13}));
  EXPECT_DOUBLE_EQ(found[0].cpu_pct_of_core, 15 + 5 + 30 + 10);
  EXPECT_EQ(found[0].memory_bytes, 4000u + 50u + 300u + 1000u);
  EXPECT_DOUBLE_EQ(found[0].power_watts, 2.0);
  EXPECT_EQ(found[1].pid, 30);
  EXPECT_EQ(found[1].agent, "Ollama");
  EXPECT_EQ(found[1].members, (std::vector<std::int32_t>{30}));

  // Equal CPU: the lower agent pid first.
  const std::vector<ScoredProcess> tied = {busy(proc(70, 1, "/usr/bin/aider"), 5),
                                           busy(proc(60, 1, "/usr/bin/goose", 1), 0),
                                           busy(proc(65, 1, "/usr/bin/vibe-kanban"), 5)};
  const std::vector<AgentSession> ordered = sessions(tied);
  ASSERT_EQ(ordered.size(), 2u);  // goose needs a marker
  EXPECT_EQ(ordered[0].pid, 65);
  EXPECT_EQ(ordered[1].pid, 70);
}

}  // namespace
}  // namespace ondac::daemon::monitor::agents
