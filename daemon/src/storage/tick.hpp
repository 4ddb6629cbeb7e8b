#pragma once
// The rows of one store tick: a selection of the scored processes, one battery row and one system
// row, written together or not at all.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/process.hpp"
#include "lib/result.hpp"
#include "lib/system.hpp"
#include "storage/error.hpp"
#include "storage/watches.hpp"

namespace ondac::storage {

class Connection;

// The work-session labels of one process run; empty texts when unlabelled.
struct SessionLabel {
  std::string session;
  std::string project;
  std::string agent;
  std::string started_by;
  bool operator==(const SessionLabel&) const = default;
};
// Keyed by the run: (pid, start time).
using SessionLabels = std::map<std::pair<std::int32_t, std::uint64_t>, SessionLabel>;

// One scored process of the tick with its application key, which the monitor's application-key
// function gives (the application scope, else the application of the command, else the coding
// agent's display name, else the process name). The store compares it with the significant set
// and never derives it itself, so every caller that asks "which application is this" agrees.
struct TickProcess {
  ScoredProcess process;
  std::string app_key;
  // Seconds this run's accumulated deltas cover: the row's `interval_secs`. 0 (only first
  // observations, which hold no deltas) stands for the tick's measured window.
  double covered_secs = 0;
  // A process pass of the tick scored the run above 0: the live list showed it, so the history
  // keeps it, though a short burst may score 0 over the tick's longer span.
  bool scored_live = false;
};

// Everything one store tick writes.
struct StoreTick {
  std::vector<TickProcess> processes;  // stored in this order
  std::uint64_t now = 0;               // the tick time, seconds since the epoch
  double covered_secs = 0;             // the measured store window, for rows without their own figure
  BatteryState battery;
  SystemState system;
  std::optional<std::string> boot_session;  // the daemon's boot session; none when unknown
  std::set<std::string, std::less<>> significant_apps;
  SessionLabels labels;
  // The active watches the rows are chosen by, as read before the tick was labelled (so that
  // every run stored has its labels); none: read when the tick is written.
  std::optional<std::vector<Watch>> watches;
};

// One future `process_snapshots` row. Refers to the tick's process, which outlives it.
struct SnapshotRow {
  const ScoredProcess* process = nullptr;
  SessionLabel labels;
  const std::optional<std::string>* boot_session = nullptr;
  std::uint64_t timestamp = 0;
  double interval_secs = 0;

  static SnapshotRow from(const ScoredProcess& process, std::uint64_t timestamp,
                          const std::optional<std::string>& boot_session, double covered_secs);
  // The seconds a row of `p` covers: its own figure, else the tick's window.
  static double covered(const TickProcess& p, const StoreTick& tick);
  // The row with the labels of its run, or unchanged when the run has none.
  static SnapshotRow in_session(SnapshotRow row, const SessionLabels& labels);
};

namespace tick {

// Whether an active watch asks for this process's rows. Names compare exactly; an instance watch
// never matches while the daemon's boot session is unknown.
bool watched(const ProcessSample& sample, const std::vector<Watch>& watches,
             const std::optional<std::string>& boot_session);

// Whether the tick stores this process: a score above 0 (over the tick, or in one of its passes),
// a significant application, or a watch.
bool selected(const TickProcess& p, const std::set<std::string, std::less<>>& significant_apps,
              const std::vector<Watch>& watches, const std::optional<std::string>& boot_session);
// The same, from the parts of a process before they are made a `TickProcess`.
bool selected(const ScoredProcess& process, std::string_view app_key, bool scored_live,
              const std::set<std::string, std::less<>>& significant_apps, const std::vector<Watch>& watches,
              const std::optional<std::string>& boot_session);

// Inserts the rows in order; runs inside the caller's transaction. Throws `SqliteError`.
void insert_snapshots(Connection& c, const std::vector<SnapshotRow>& rows);

// The whole tick: the active watches (the tick's own, else read now), the selection, then one
// transaction.
Result<std::monostate, SqliteError> store(Connection& c, const StoreTick& tick);

}  // namespace tick
}  // namespace ondac::storage
