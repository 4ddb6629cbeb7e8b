#pragma once
// Action settings (which kinds of process action are switched on, and which the command-line
// client may use) and the action log (every attempt, allowed or refused).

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
  bool operator==(const LogEntry&) const = default;
};
void write_json(JsonSink& s, const LogEntry& v);

// The synchronous work of the store's action operations, over the database thread's connection.
Result<std::map<ActionKind, Setting>, SqliteError> read_settings(Connection& c);
Result<std::monostate, SqliteError> write_setting(Connection& c, ActionKind kind, bool enabled,
                                                  bool cli);
// Inserts, then trims the refused and the other entries, each statement committed on its own.
Result<std::monostate, SqliteError> append_log(Connection& c, const LogEntry& entry);
// The newest `limit` entries, newest first.
Result<std::vector<LogEntry>, SqliteError> read_log(Connection& c, std::uint32_t limit);

}  // namespace ondac::storage::actions
