#include "monitor/parallel_builds.hpp"

namespace ondac::daemon::monitor {

void ParallelBuilds::observe(const std::vector<ScoredProcess>&, Instant, std::uint64_t) {}

}  // namespace ondac::daemon::monitor
