#pragma once
// Work sessions: which session, project, agent and starter each process run belongs to.

#include <vector>

#include "lib/process.hpp"
#include "storage/tick.hpp"

namespace ondac::daemon::monitor {

class SessionTracker {
 public:
  // The labels of the runs of one store tick's scored list, keyed by (pid, start time).
  storage::SessionLabels label(const std::vector<ScoredProcess>& processes);
};

}  // namespace ondac::daemon::monitor
