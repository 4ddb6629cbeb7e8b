#pragma once
// Which AI coding agent a process belongs to, from its name, its command path and its parents.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"

namespace ondac::daemon::monitor::agents {

// One known coding agent. The display name comes first. The lists are padded with empty texts.
struct Agent {
  std::string_view name;
  std::array<std::string_view, 3> executables;
  std::array<std::string_view, 1> team_ids;
  std::array<std::string_view, 5> markers;
};

// The whole table, in the order that decides between entries that could both match.
std::span<const Agent> table();

// The agent a process is, by its name, command path and team; none for any other process.
const Agent* agent_of(const ProcessSample& sample);

// The agent a script or package name belongs to (the package itself or a module inside it).
std::optional<std::string_view> agent_of_script(std::string_view name);

// Who owns a process: the topmost process of the unbroken run of one agent above it.
struct Owner {
  bool owned = false;
  std::int32_t pid = 0;
  bool operator==(const Owner&) const = default;
};
using PidMap = std::unordered_map<std::int32_t, const ProcessSample*>;
using OwnerMap = std::unordered_map<std::int32_t, Owner>;

// The pid map of a list: a later process with the same pid replaces an earlier one.
PidMap pid_map(const std::vector<ScoredProcess>& processes);

// One entry per listed pid.
OwnerMap session_owners(const PidMap& by_pid, const std::vector<ScoredProcess>& processes);
// The same over the list's own pid map.
OwnerMap session_roots(const std::vector<ScoredProcess>& processes);

// The processes one agent process owns, with their summed use.
struct AgentSession {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string_view agent;             // empty when the owner is no known agent
  std::vector<std::int32_t> members;  // the agent's own pid first, then the others ascending
  double cpu_pct_of_core = 0;
  std::uint64_t memory_bytes = 0;
  double power_watts = 0;
  bool operator==(const AgentSession&) const = default;
};

// Busiest first; equal CPU by the agent's pid.
std::vector<AgentSession> sessions(const std::vector<ScoredProcess>& processes);

}  // namespace ondac::daemon::monitor::agents
