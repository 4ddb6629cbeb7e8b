#include "monitor/sessions.hpp"

namespace ondac::daemon::monitor {

storage::SessionLabels SessionTracker::label(const std::vector<ScoredProcess>&) { return {}; }

}  // namespace ondac::daemon::monitor
