#pragma once
// Processes an AI coding agent started and left running after its own run ended.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"
#include "monitor/run_key.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::daemon::monitor {

namespace agents {
struct Agent;
}  // namespace agents

struct LeftBehind {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string name;
  std::string command;
  std::string agent;  // display name of the agent whose session the process was in
  std::int32_t agent_pid = 0;
  double cpu_pct_of_core = 0;
  std::uint64_t footprint_bytes = 0;
  bool operator==(const LeftBehind&) const = default;
};

void write_json(JsonSink& s, const LeftBehind& v);

class LeftBehindTracker {
 public:
  // Where a run came from: the agent process at the root of the session it was seen in.
  struct Origin {
    std::string agent;  // empty when the root is no known agent
    std::int32_t agent_pid = 0;
    std::uint64_t agent_start_time = 0;
    bool operator==(const Origin&) const = default;
  };

  // Notes the origins of the runs of one pass; called under the state's write lock.
  void observe(const std::vector<ScoredProcess>& processes);
  // The same with each process's coding agent recognised already (`agents[i]` for
  // `processes[i]`).
  void observe(const std::vector<ScoredProcess>& processes, const std::vector<const agents::Agent*>& agents);
  // The runs of the list whose agent has gone, that are in no live agent session and that still
  // use at least 1 % of a core or 50 MiB; busiest first, equal CPU by pid.
  std::vector<LeftBehind> left_behind(const std::vector<ScoredProcess>& processes) const;

  const std::unordered_map<RunKey, Origin, RunKeyHash>& origins() const { return origins_; }

 private:
  void note_origins(const std::vector<ScoredProcess>& processes);

  std::unordered_map<RunKey, Origin, RunKeyHash> origins_;
};

}  // namespace ondac::daemon::monitor
