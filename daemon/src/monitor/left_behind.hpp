#pragma once
// Processes an AI coding agent started and left running after its own run ended.

#include <vector>

#include "lib/process.hpp"

namespace ondac::daemon::monitor {

struct LeftBehind {
  std::int32_t pid = 0;
};

class LeftBehindTracker {
 public:
  // Notes the origins of the runs of one pass; called under the state's write lock.
  void observe(const std::vector<ScoredProcess>& processes);
  // The runs of the list the rule selects, in list order.
  std::vector<LeftBehind> left_behind(const std::vector<ScoredProcess>& processes) const;
};

}  // namespace ondac::daemon::monitor
