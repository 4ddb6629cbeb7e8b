#pragma once
// Which AI coding agent a process belongs to, from its name, its command path and its parents.

#include <string_view>

#include "lib/process.hpp"

namespace ondac::daemon::monitor::agents {

// One known coding agent. The display name comes first.
struct Agent {
  std::string_view name;
};

// The agent a process is, by its name and command path; none for any other process.
const Agent* agent_of(const ProcessSample& sample);

}  // namespace ondac::daemon::monitor::agents
