#include "monitor/left_behind.hpp"

namespace ondac::daemon::monitor {

void LeftBehindTracker::observe(const std::vector<ScoredProcess>&) {}

std::vector<LeftBehind> LeftBehindTracker::left_behind(const std::vector<ScoredProcess>&) const {
  return {};
}

}  // namespace ondac::daemon::monitor
