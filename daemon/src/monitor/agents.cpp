/*
 * Matches processes against a fixed table of agent names, team IDs and path markers, and groups
 * them with their descendants into sessions. `sessions` indexes the samples by pid, gives each
 * process an owner by climbing its parents, then sums CPU, memory and power per owner;
 * `session_roots` stops after the owners. The pid index holds pointers into the caller's list, so
 * that list must stay unchanged while the index is in use. Script names are matched on their own,
 * against a second table.
 */
#include "monitor/agents.hpp"

#include <algorithm>
#include <compare>
#include <unordered_set>

#include "lib/saturating.hpp"
#include "monitor/app_key.hpp"

namespace ondac::daemon::monitor::agents {

namespace {

// clang-format off
constexpr Agent kAgentTable[] = {
    {"Claude Code", {"claude"}, {"Q6L2SF6YDW"}, {}},
    {"Codex", {"codex", "ChatGPT"}, {"2DC432GLL2"}, {}},
    {"Cursor Agent", {"cursor-agent"}, {}, {}},
    {"Ollama", {"ollama", "Ollama"}, {"3MU9H2V9Y9"}, {}},
    {"Antigravity", {"antigravity", "agy", "Antigravity"}, {"EQHXZ8M8AV"}, {}},
    {"AtomCode", {"atomcode"}, {}, {}},
    {"jcode", {"jcode"}, {}, {}},
    {"VT Code", {"vtcode"}, {}, {}},
    {"ZeroClaw", {"zeroclaw"}, {}, {}},
    {"MiMo Code", {"mimo-code"}, {}, {}},
    {"IronClaw", {"ironclaw"}, {}, {}},
    {"OpenCrabs", {"opencrabs"}, {}, {}},
    {"PicoClaw", {"picoclaw"}, {}, {}},
    {"NullClaw", {"nullclaw"}, {}, {}},
    {"fx-agent", {"fx-agent"}, {}, {}},
    {"GPTScript", {"gptscript"}, {}, {}},
    {"MCPHost", {"mcphost"}, {}, {}},
    {"Muse Code", {"muse-aarch64-macos"}, {}, {}},
    {"5ire", {"5ire"}, {}, {}},
    {"Cherry Studio", {"Cherry Studio"}, {}, {}},
    {"DeepChat", {"DeepChat"}, {}, {}},
    {"ChatWise", {"ChatWise"}, {}, {}},
    {"macai", {"macai"}, {}, {}},
    {"Witsy", {"Witsy"}, {}, {}},
    {"Perplexity", {"Perplexity"}, {"7S8W4W365S"}, {}},
    {"Manus", {"Manus Studio"}, {}, {}},
    {"AionUi", {"AionUi"}, {}, {}},
    {"Agent TARS", {"Agent TARS"}, {}, {}},
    {"UI-TARS", {"UI TARS"}, {}, {}},
    {"Cursor", {"Cursor"}, {"VDXQ22DGB9"}, {"Cursor.app"}},
    {"Devin Desktop", {"Devin"}, {"83Z2LHX6XW"}, {}},
    {"Microsoft 365 Copilot", {"Microsoft 365 Copilot"}, {"UBF8T346G9"}, {}},
    {"Claude Desktop", {"Claude"}, {"Q6L2SF6YDW"}, {}},
    {"ChatGPT", {"ChatGPT Classic"}, {"2DC432GLL2"}, {}},
    {"Ollamac", {"Ollamac"}, {"84ZM7K56B5"}, {}},
    {"Aider", {"aider"}, {}, {}},
    {"Gemini CLI", {"gemini"}, {}, {"gemini-cli", "@google/gemini"}},
    {"Jules", {"jules"}, {}, {"@google/jules"}},
    {"OpenCode", {"opencode"}, {}, {}},
    {"Qwen Code", {"qwen"}, {}, {"qwen-code"}},
    {"GitHub Copilot CLI", {"copilot"}, {}, {"@github/copilot"}},
    {"Kiro CLI", {"kiro-cli"}, {}, {}},
    {"Amazon Q CLI", {"q", "qchat"}, {}, {"amazon-q", ".amazon-q", "/Amazon Q"}},
    {"Cline", {"cline"}, {}, {}},
    {"Roo Code", {"roo"}, {}, {"roo-code", "roocode"}},
    {"Kilo Code", {"kilo", "kilocode"}, {}, {"kilocode", "kilo-code"}},
    {"Continue", {"cn"}, {}, {"@continuedev", "continue-cli"}},
    {"Goose", {"goose"}, {}, {"block/goose", "/.local/share/goose", "/.local/bin/goose", "goose-cli", "Goose.app"}},
    {"Crush", {"crush"}, {}, {"charmbracelet", "/.crush", "crush-cli"}},
    {"Amp", {"amp", "Amp"}, {}, {"@sourcegraph/amp", "/.amp/", "ampcode", "/Amp.app/"}},
    {"Pi", {"pi"}, {}, {"pi-coding-agent", "@mariozechner", "/.pi/"}},
    {"Factory Droid", {"droid"}, {}, {".factory", "factory.ai"}},
    {"Junie", {"junie"}, {}, {}},
    {"Augment Auggie", {"auggie"}, {}, {}},
    {"Codebuff", {"codebuff"}, {}, {}},
    {"Cody", {"cody"}, {}, {"@sourcegraph/cody"}},
    {"OpenHands", {"openhands"}, {}, {}},
    {"SWE-agent", {"sweagent", "sweagent-run"}, {}, {}},
    {"Mentat", {"mentat"}, {}, {}},
    {"Plandex", {"plandex", "plandex-cli"}, {}, {}},
    {"GPT Engineer", {"gpte", "gpt-engineer"}, {}, {}},
    {"Claude Flow", {"claude-flow"}, {}, {}},
    {"Claude Squad", {"claude-squad"}, {}, {}},
    {"OpenClaw", {"openclaw", "OpenClaw"}, {"FWJYW4S8P8"}, {}},
    {"Hermes Agent", {"hermes"}, {}, {"hermes-agent", "/.hermes"}},
    {"Nanobot", {"nanobot"}, {}, {}},
    {"Forge", {"forge"}, {}, {"forgecode", "antinomyhq"}},
    {"Trae Agent", {"trae-agent", "trae-cli"}, {}, {}},
    {"Open Interpreter", {"interpreter"}, {}, {"open-interpreter"}},
    {"Devin", {"devin"}, {}, {"cognition"}},
    {"Letta", {"letta", "letta-code"}, {}, {}},
    {"gptme", {"gptme"}, {}, {}},
    {"Shell GPT", {"sgpt"}, {}, {}},
    {"AIChat", {"aichat"}, {}, {}},
    {"Fabric", {"fabric"}, {}, {"danielmiessler"}},
    {"Charm Mods", {"mods"}, {}, {"charmbracelet"}},
    {"Mistral Vibe", {"vibe"}, {}, {"mistral-vibe", "mistralai"}},
    {"Rovo Dev", {"rovodev"}, {}, {}},
    {"Kimi CLI", {"kimi", "kimi-code"}, {}, {"kimi-cli", "kimi-code"}},
    {"Grok CLI", {"grok", ".grok"}, {"5Y6N3AJ54S"}, {"grok-cli"}},
    {"Blackbox CLI", {"blackbox"}, {}, {}},
    {"Qodo", {"qodo"}, {}, {}},
    {"Tabnine", {"tabnine"}, {}, {}},
    {"CodeRabbit CLI", {"coderabbit"}, {}, {}},
    {"Ra.Aid", {"ra-aid"}, {}, {}},
    {"Browser Use", {"browser-use"}, {}, {}},
    {"Skyvern", {"skyvern"}, {}, {}},
    {"AutoGPT", {"autogpt"}, {}, {}},
    {"BabyAGI", {"babyagi"}, {}, {}},
    {"MetaGPT", {"metagpt"}, {}, {}},
    {"CrewAI", {"crewai"}, {}, {}},
    {"LangGraph", {"langgraph"}, {}, {}},
    {"AutoGen", {"autogen", "autogenstudio"}, {}, {}},
    {"Agno", {"agno"}, {}, {}},
    {"Pydantic AI", {"pydantic-ai"}, {}, {}},
    {"smolagents", {"smolagent"}, {}, {}},
    {"Sweep", {"sweep"}, {}, {"sweepai"}},
    {"Tabby", {"tabby"}, {}, {"tabbyml"}},
    {"Eigent", {"eigent"}, {}, {}},
    {"Agent Zero", {"agent-zero"}, {}, {}},
    {"AnythingLLM", {"anythingllm"}, {}, {}},
    {"Open WebUI", {"open-webui"}, {}, {}},
    {"LM Studio", {"lms"}, {}, {".lmstudio", "/LM Studio"}},
    {"llama.cpp", {"llama-server", "llama-cli", "llama-run"}, {}, {}},
    {"llamafile", {"llamafile"}, {}, {}},
    {"vLLM", {"vllm"}, {}, {}},
    {"LocalAI", {"local-ai"}, {}, {}},
    {"KoboldCpp", {"koboldcpp"}, {}, {}},
    {"Text Generation WebUI", {"text-generation-webui"}, {}, {}},
    {"MLX LM", {"mlx_lm.server", "mlx_lm.generate"}, {}, {}},
    {"Msty", {"msty", "MstyStudio"}, {}, {}},
    {"Aide", {"aide"}, {}, {"codestoryai"}},
    {"Dyad", {"dyad"}, {}, {}},
    {"Claude Code Router", {"ccr"}, {}, {"claude-code-router"}},
    {"Vibe Kanban", {"vibe-kanban"}, {}, {}},
    {"Conductor", {"conductor"}, {}, {"conductor.build"}},
};

// `pattern` is a whole script name or the part of it before a dot; `agent` is the name reported
// for it.
struct AgentsScriptEntry {
  std::string_view pattern;
  std::string_view agent;
};

// Searched from the top, first match wins. Every agent named here is also spelled the same in
// `kAgentTable`; nothing checks this at compile time, so a rename must be made in both.
constexpr AgentsScriptEntry kAgentScripts[] = {
    {"@google/gemini-cli", "Gemini CLI"},
    {"@earendil-works/pi-coding-agent", "Pi"},
    {"@mariozechner/pi-coding-agent", "Pi"},
    {"@xai-official/grok", "Grok CLI"},
    {"hermes_cli", "Hermes Agent"},
    {"browser-use", "Browser Use"},
    {"@anthropic-ai/claude-code", "Claude Code"},
    {"@openai/codex", "Codex"},
    {"@github/copilot", "GitHub Copilot CLI"},
    {"@qwen-code/qwen-code", "Qwen Code"},
    {"opencode-ai", "OpenCode"},
    {"@sourcegraph/amp", "Amp"},
    {"@continuedev/cli", "Continue"},
    {"aider", "Aider"},
};
// clang-format on

template <std::size_t N>
bool agents_list_has(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view item : list) {
    // Unused slots of the fixed-size lists are empty strings. Without the check, an empty value,
    // such as the path component before a leading "/", would match them.
    if (!item.empty() && item == value) return true;
  }
  return false;
}

template <std::size_t N>
bool agents_list_empty(const std::array<std::string_view, N>& list) {
  // Looks at the first slot only, so table entries must fill their lists from the front.
  return list[0].empty();
}

bool agents_path_has_marker(const Agent& agent, std::string_view path) {
  for (std::string_view marker : agent.markers) {
    // An empty marker would be found in every path, so unused slots must be skipped here too.
    if (!marker.empty() && path.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Whether any "/"-separated component of the path is one of the agent's executable names.
bool agents_path_has_executable(const Agent& agent, std::string_view path) {
  std::size_t pos = 0;
  // "/opt/codex/run" is compared as "", "opt", "codex" and "run". After the last component `pos`
  // becomes size + 1, which ends the loop.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (agents_list_has(agent.executables, path.substr(pos, end - pos))) return true;
    pos = end + 1;
  }
  return false;
}

// Percent of one core, so several busy threads can pass 100: 3e9 ns of CPU over 2 seconds gives
// 150. The time of exited children counts too. The caller must make sure that `interval_secs` is
// above 0.
double agents_cpu_pct(const ProcessSample& p) {
  const std::uint64_t cpu = saturating_add(p.cpu_time_delta, p.exited_child_cpu_delta);
  return static_cast<double>(cpu) / p.interval_secs / 1e9 * 100.0;
}

// Table positions by executable name, in table order: without a team ID only a name can match.
const std::unordered_map<std::string_view, std::vector<std::size_t>>& agents_by_executable() {
  // Built once, on the first call. The keys are views of string literals, so they stay valid for
  // the whole run, and positions are pushed in ascending order, so the earlier table entry wins
  // among agents that share a name.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::vector<std::size_t>> map;
    for (std::size_t i = 0; i < std::size(kAgentTable); ++i) {
      for (std::string_view name : kAgentTable[i].executables) {
        if (!name.empty()) map[name].push_back(i);
      }
    }
    return map;
  }();
  return index;
}

}  // namespace

std::span<const Agent> table() { return kAgentTable; }

// Returns a pointer into `kAgentTable`, or null if nothing matches. The last component of the
// executable's path is the main evidence; a team ID, when the sample has one, can rule an entry
// out or stand in for its markers. Comparison is case-sensitive, which is what separates "claude"
// from "Claude" under the same team.
const Agent* agent_of(const ProcessSample& sample) {
  const std::string_view path = executable_path(sample);
  const std::string_view name = last_component(path);
  const std::string* team = nullptr;
  if (sample.identity && sample.identity->team_id) team = &*sample.identity->team_id;

  if (team == nullptr) {
    // Every entry allows the process and none is matched by team: the name decides, then markers.
    const auto& index = agents_by_executable();
    const auto candidates = index.find(name);
    if (candidates == index.end()) return nullptr;
    for (std::size_t i : candidates->second) {
      const Agent& agent = kAgentTable[i];
      // Short or common names need more proof: "q" counts as Amazon Q CLI only if its path also
      // holds a marker such as "amazon-q". An entry without markers is taken on its name alone.
      if (agents_list_empty(agent.markers) || agents_path_has_marker(agent, path)) return &agent;
    }
    return nullptr;
  }
  for (const Agent& agent : kAgentTable) {
    bool allowed = true;
    bool team_matched = false;
    // An entry that lists team IDs refuses processes of another team, while one that lists none
    // stays open to any team.
    if (team != nullptr && !agents_list_empty(agent.team_ids)) {
      allowed = team_matched = agents_list_has(agent.team_ids, *team);
    }
    if (agents_list_has(agent.executables, name)) {
      // A matching team ID is proof enough, so the path need not hold a marker as well.
      const bool needs_marker = !agents_list_empty(agent.markers) && !team_matched;
      if (allowed && (!needs_marker || agents_path_has_marker(agent, path))) return &agent;
      continue;
    }
    // Catches executables that are not named after the agent but lie in a directory that is: with
    // the right team, ".../claude/versions/1.2.3" is Claude Code, though its last component is
    // "1.2.3".
    if (team_matched && agents_path_has_executable(agent, path)) return &agent;
  }
  return nullptr;
}

std::optional<std::string_view> agent_of_script(std::string_view name) {
  for (const AgentsScriptEntry& script : kAgentScripts) {
    if (name == script.pattern) return script.agent;
    // The pattern must be followed by a dot: "aider.main" is Aider, "aiderx" is not. The size test
    // comes first so that the index below stays in range.
    if (name.size() > script.pattern.size() && name.starts_with(script.pattern) &&
        name[script.pattern.size()] == '.') {
      return script.agent;
    }
  }
  return std::nullopt;
}

// The pointers refer to elements of `processes` and dangle once that vector is changed or
// destroyed. If a pid occurs twice, the later sample holds.
PidMap pid_map(const std::vector<ScoredProcess>& processes) {
  PidMap by_pid;
  by_pid.reserve(processes.size());
  for (const ScoredProcess& p : processes) by_pid[p.sample.pid] = &p.sample;
  return by_pid;
}

// Climbs from each process to the first ancestor whose owner is known, or to the end of its chain,
// then comes back down and settles an owner for every process passed. Later walks stop at those
// results, so shared ancestors are not climbed again.
OwnerMap session_owners(const PidMap& by_pid, const std::vector<ScoredProcess>& processes) {
  OwnerMap owners;
  owners.reserve(processes.size());
  // Recognition is the costly part; each pid is recognised once.
  std::unordered_map<std::int32_t, const Agent*> recognised;
  auto agent_by_pid = [&](std::int32_t pid, const ProcessSample& sample) {
    // A null result is kept as well, so a process that is no agent is not looked up a second time.
    auto [it, fresh] = recognised.try_emplace(pid, nullptr);
    if (fresh) it->second = agent_of(sample);
    return it->second;
  };

  std::vector<const ProcessSample*> walk;
  std::unordered_set<std::int32_t> on_walk;
  for (const ScoredProcess& start : processes) {
    if (owners.contains(start.sample.pid)) continue;
    walk.clear();
    on_walk.clear();
    Owner state;
    const ProcessSample* current = &start.sample;
    while (true) {
      // A settled ancestor already carries whatever it inherited from above, even if that is no
      // owner, so there is no need to climb further.
      if (auto known = owners.find(current->pid); known != owners.end()) {
        state = known->second;
        break;
      }
      // A pid met twice on one walk means that the parent links form a loop; without this the
      // climb would not end.
      if (!on_walk.insert(current->pid).second) break;
      walk.push_back(current);
      const auto parent = by_pid.find(current->ppid);
      if (parent == by_pid.end()) break;
      const ProcessSample* up = parent->second;
      // A parent that started after its child cannot have launched it: its pid was reused.
      // Stopping here keeps the child out of a stranger's session.
      if (up->pid == current->pid || up->start_time > current->start_time) break;
      current = up;
    }
    // Goes from the topmost ancestor down to the starting process, so a parent's owner is settled
    // in `state` before its child needs it.
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      const ProcessSample& p = **it;
      if (const Agent* agent = agent_by_pid(p.pid, p)) {
        // An agent opens its own session unless it already runs under the same agent. With claude
        // 100, its shell 110, a nested claude 120 and under that codex 130, the first three belong
        // to 100 and 130 owns itself.
        bool take = !state.owned;
        if (!take) {
          const auto owner = by_pid.find(state.pid);
          take = owner == by_pid.end() || agent_by_pid(state.pid, *owner->second) != agent;
        }
        if (take) state = Owner{true, p.pid};
      }
      // Processes that are no agents inherit `state` unchanged. Those without an owner are
      // recorded too, so that later walks can stop at them.
      owners.emplace(p.pid, state);
    }
  }
  return owners;
}

OwnerMap session_roots(const std::vector<ScoredProcess>& processes) {
  return session_owners(pid_map(processes), processes);
}

std::vector<AgentSession> sessions(const std::vector<ScoredProcess>& processes) {
  const PidMap by_pid = pid_map(processes);
  const OwnerMap owners = session_owners(by_pid, processes);
  std::vector<AgentSession> result;
  std::unordered_map<std::int32_t, std::size_t> index_of;
  for (const ScoredProcess& scored : processes) {
    const ProcessSample& p = scored.sample;
    const auto owner = owners.find(p.pid);
    if (owner == owners.end() || !owner->second.owned) continue;
    const std::int32_t owner_pid = owner->second.pid;
    // `result.size()` is read before the push below, so a new slot already holds the position its
    // session will get.
    auto [slot, fresh] = index_of.try_emplace(owner_pid, result.size());
    if (fresh) {
      AgentSession session;
      session.pid = owner_pid;
      if (const auto root = by_pid.find(owner_pid); root != by_pid.end()) {
        session.start_time = root->second->start_time;
        if (const Agent* agent = agent_of(*root->second)) session.agent = agent->name;
      }
      result.push_back(std::move(session));
    }
    // Taken only after the push, which may move the vector's elements.
    AgentSession& session = result[slot->second];
    session.members.push_back(p.pid);
    // A footprint of 0 is treated as not measured, and the resident size is used instead.
    session.memory_bytes = saturating_add(
        session.memory_bytes, p.phys_footprint != 0 ? p.phys_footprint : p.mem_resident);
    // Guards the divisions. A sample without an interval still counts as a member and adds its
    // memory. Energy is in nanojoules: 3e9 over 2 seconds is 1.5 watts.
    if (p.interval_secs > 0) {
      session.cpu_pct_of_core += agents_cpu_pct(p);
      session.power_watts += static_cast<double>(p.energy_nj) / p.interval_secs / 1e9;
    }
  }
  for (AgentSession& session : result) {
    std::sort(session.members.begin(), session.members.end(),
              [own = session.pid](std::int32_t a, std::int32_t b) {
                // The owner comes first, then the rest by ascending pid: owner 50 with members 7,
                // 20 and 50 gives 50, 7, 20.
                if ((a == own) != (b == own)) return a == own;
                return a < b;
              });
  }
  std::stable_sort(result.begin(), result.end(), [](const AgentSession& a, const AgentSession& b) {
    // Busiest session first, the lower pid first on a tie. `strong_order` ranks every double, NaN
    // included, whereas a plain `<` on NaN would break the ordering that the sort requires.
    if (const auto c = std::strong_order(b.cpu_pct_of_core, a.cpu_pct_of_core); c != 0)
      return c < 0;
    return a.pid < b.pid;
  });
  return result;
}

}  // namespace ondac::daemon::monitor::agents
