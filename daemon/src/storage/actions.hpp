#pragma once
// Action settings (which kinds of process action are switched on, and which the command-line
// client may use) and the action log (every attempt, allowed or refused).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "storage/action_kind.hpp"
#include "storage/error.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::storage {
class Connection;
}

namespace ondac::storage::actions {

using ondac::actions::ActionKind;

struct Setting {
  bool enabled = false;  // the kind may be used at all
  bool cli = false;      // the command-line client may use it too
  bool operator==(const Setting&) const = default;
};
void write_json(JsonSink& s, const Setting& v);

// What every kind has while it has no row.
std::map<ActionKind, Setting> defaults();

// Each kind trims its own side of the log to this many entries.
inline constexpr std::int64_t kLogKeep = 10000;
// The outcome that marks an attempt that was not allowed.
inline constexpr std::string_view kRefused = "refused";

struct LogEntry {
  std::uint64_t at = 0;  // seconds since the epoch
  std::string action;
  std::optional<std::int32_t> pid;
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> name;
  std::uint32_t caller_uid = 0;
  std::string caller;   // "app", "cli" or "other"
  std::string outcome;  // "refused" for an attempt that was not allowed
  std::string detail;
  // The attempts the row stands for: more than one for a burst of the same refusal.
  std::uint64_t attempts = 1;
  bool operator==(const LogEntry&) const = default;
};
void write_json(JsonSink& s, const LogEntry& v);

// A refusal that repeats one logged less than this many seconds before (the same action, target,
// caller and reason) is counted into that row rather than written as a row of its own: a peer
// that asks again and again, as fast as it is answered, would otherwise write and trim a row at
// each answer.
inline constexpr std::uint64_t kBurstSecs = 10;
// The refusals counted at once; past it the one opened longest ago is written out and closed.
inline constexpr std::size_t kBurstsOpen = 16;

// The bursts of refusals being counted, each with the row it adds to, oldest first. Held for the
// database thread, which alone uses it.
struct RefusalBursts {
  struct Burst {
    LogEntry first;          // as written; its `at` dates the burst
    std::int64_t row = 0;    // the row it adds to
    std::uint64_t more = 0;  // attempts counted and not yet added to the row
  };
  std::vector<Burst> open;
};

// The synchronous work of the store's action operations, over the database thread's connection.
Result<std::map<ActionKind, Setting>, SqliteError> read_settings(Connection& c);
Result<std::monostate, SqliteError> write_setting(Connection& c, ActionKind kind, bool enabled,
                                                  bool cli);
// Inserts, then trims the refused and the other entries, each statement committed on its own. A
// refusal that repeats an open burst of `bursts` is only counted there.
Result<std::monostate, SqliteError> append_log(Connection& c, const LogEntry& entry,
                                               RefusalBursts& bursts);
Result<std::monostate, SqliteError> append_log(Connection& c, const LogEntry& entry);
// Writes the attempts the bursts counted into their rows; the bursts stay open.
Result<std::monostate, SqliteError> write_bursts(Connection& c, RefusalBursts& bursts);
// The newest `limit` entries, newest first.
Result<std::vector<LogEntry>, SqliteError> read_log(Connection& c, std::uint32_t limit);

}  // namespace ondac::storage::actions
