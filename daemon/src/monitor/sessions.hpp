#pragma once
// Work sessions: which session, project, agent and starter each process run belongs to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"
#include "monitor/app_key.hpp"
#include "monitor/run_key.hpp"
#include "storage/tick.hpp"

namespace ondac::daemon::monitor {

namespace sessions {

// The name a process gives its session: its executable's name, or for a versioned install
// (".../versions/1.0.5") the folder the versions live in.
std::string session_name(const ProcessSample& sample);

// Per listed process, the index of its parent in the list: among the processes with its ppid
// (itself excluded) the latest started no later than it; on equal start times the later in the
// list.
std::vector<std::optional<std::size_t>> parents(const std::vector<ScoredProcess>& processes);

// Whether an executable name is a shell (a leading "-" of a login shell ignored).
bool is_shell(std::string_view executable_name);
// Whether an executable name is a script runtime (node, python3.12, ...).
bool is_script_runtime(std::string_view executable_name);

// The script or package a runtime runs, from its argument list (program first); none when the
// arguments name none.
std::optional<std::string> script_name(std::string_view runtime,
                                       const std::vector<std::string>& args);

}  // namespace sessions

class SessionTracker {
 public:
  using CwdReader = std::function<std::optional<std::string>(std::int32_t pid)>;
  using ArgsReader = std::function<std::optional<std::vector<std::string>>(std::int32_t pid)>;

  // Reads this machine's processes.
  SessionTracker();
  // Other readers; an empty one reads this machine's processes.
  SessionTracker(CwdReader cwd, ArgsReader args);

  // The labels of the runs of one store tick's scored list, keyed by (pid, start time).
  // `wanted`, when given (one flag per process): only those runs are labelled, and only their
  // sessions' roots have their facts read.
  storage::SessionLabels label(const std::vector<ScoredProcess>& processes,
                               const AppScopes& scopes = no_app_scopes(),
                               const std::vector<bool>* wanted = nullptr);

  // What is known of a session root, read once per root run.
  struct RootFacts {
    std::string project;  // working directory; empty when unreadable
    std::string session;
    std::optional<std::string> script_agent;
  };
  std::size_t cached_roots() const { return facts_.size(); }

 private:
  const RootFacts& facts_of(const ProcessSample& root);

  CwdReader cwd_;
  ArgsReader args_;
  std::unordered_map<RunKey, RootFacts, RunKeyHash> facts_;
};

}  // namespace ondac::daemon::monitor
