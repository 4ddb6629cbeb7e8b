#pragma once
// When each process run was first and last seen, and its memory peaks: kept for 300 s after a run
// is last listed, so process queries can tell a run that ended from one that never existed.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"
#include "lib/system.hpp"
#include "monitor/run_key.hpp"
#include "monitor/run_table.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::daemon::monitor {

struct ProcessLifecycle {
  ProcessInstance instance;
  std::string name;              // the latest name
  std::uint64_t first_seen = 0;  // Unix seconds
  std::uint64_t last_seen = 0;   // Unix seconds
  std::uint64_t peak_rss = 0;
  std::uint64_t peak_phys_footprint = 0;
  bool alive = false;  // listed by the latest update
  bool operator==(const ProcessLifecycle&) const = default;
};

using Lifecycles = RunTable<ProcessLifecycle>;

// Keys "instance", "name", "first_seen", "last_seen", "peak_rss", "peak_phys_footprint", "alive".
void write_json(JsonSink& s, const ProcessLifecycle& v);

class LifecycleTracker {
 public:
  static constexpr std::uint64_t kKeepSecs = 300;

  explicit LifecycleTracker(std::optional<std::string> boot_session) : boot_session_(std::move(boot_session)) {}

  // One pass's list at the Unix second `now`: every listed run is alive and refreshed, the others
  // are marked not alive and dropped once 300 s have passed since they were last seen.
  void update(const std::vector<ScoredProcess>& processes, std::uint64_t now);
  // The same over a table kept elsewhere (the daemon's shared state holds the one it publishes),
  // so that it is updated in place rather than copied every pass.
  void update(Lifecycles& entries, const std::vector<ScoredProcess>& processes, std::uint64_t now) const;

  const Lifecycles& entries() const { return entries_; }

 private:
  std::optional<std::string> boot_session_;
  Lifecycles entries_;
};

}  // namespace ondac::daemon::monitor
