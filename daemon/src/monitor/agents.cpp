#include "monitor/agents.hpp"

namespace ondac::daemon::monitor::agents {

const Agent* agent_of(const ProcessSample&) { return nullptr; }

}  // namespace ondac::daemon::monitor::agents
