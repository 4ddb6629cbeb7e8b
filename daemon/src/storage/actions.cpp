#include "storage/actions.hpp"

#include "lib/json_sink.hpp"
#include "storage/mod.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage::actions {

void write_json(JsonSink& s, const Setting& v) {
  s.begin_object();
  member(s, "enabled", v.enabled);
  member(s, "cli", v.cli);
  s.end_object();
}

void write_json(JsonSink& s, const LogEntry& v) {
  s.begin_object();
  member(s, "at", v.at);
  member(s, "action", v.action);
  member(s, "pid", v.pid);
  member(s, "start_time", v.start_time);
  member(s, "name", v.name);
  member(s, "caller_uid", v.caller_uid);
  member(s, "caller", v.caller);
  member(s, "outcome", v.outcome);
  member(s, "detail", v.detail);
  member(s, "attempts", v.attempts);
  s.end_object();
}

std::map<ActionKind, Setting> defaults() {
  return {
      {ActionKind::Background, {true, true}}, {ActionKind::Terminate, {true, false}},
      {ActionKind::Pause, {false, false}},    {ActionKind::StopBackup, {true, true}},
      {ActionKind::Purge, {false, false}},
  };
}

Result<std::map<ActionKind, Setting>, SqliteError> read_settings(Connection& c) {
  return guarded<std::map<ActionKind, Setting>>([&] {
    auto settings = defaults();
    auto q = c.prepare("SELECT kind, enabled, cli FROM action_settings");
    while (q.step()) {
      // A kind this build does not know (or a row that is not text) is ignored, not reported.
      std::optional<ActionKind> kind;
      try {
        kind = ondac::actions::parse_kind(q.text(0));
      } catch (const SqliteError&) {
        kind = std::nullopt;
      }
      if (!kind) continue;
      settings[*kind] = Setting{q.boolean(1), q.boolean(2)};
    }
    return settings;
  });
}

Result<std::monostate, SqliteError> write_setting(Connection& c, ActionKind kind, bool enabled,
                                                  bool cli) {
  return guarded<std::monostate>([&] {
    c.prepare(
         "INSERT INTO action_settings (kind, enabled, cli) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (kind) DO UPDATE SET enabled = excluded.enabled, cli = excluded.cli")
        .bind_text(1, name_of(kind))
        .bind_int(2, enabled ? 1 : 0)
        .bind_int(3, cli ? 1 : 0)
        .run();
    return std::monostate{};
  });
}

namespace {

// The same refusal: all but the time and the count.
bool repeats(const LogEntry& a, const LogEntry& b) {
  return a.action == b.action && a.pid == b.pid && a.start_time == b.start_time && a.name == b.name &&
         a.caller_uid == b.caller_uid && a.caller == b.caller && a.outcome == b.outcome && a.detail == b.detail;
}

// A burst that began at `at` still takes a refusal made at `now`; one from before `at` (the clock
// went back) opens a burst of its own.
bool within(std::uint64_t at, std::uint64_t now) { return now >= at && now - at < kBurstSecs; }

// Inserts one row and trims both sides of the log; the row's id.
std::int64_t insert_row(Connection& c, const LogEntry& e) {
  c.cached(
       "INSERT INTO action_log (at, action, pid, start_time, name, caller_uid, caller, outcome, "
       "detail, attempts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
      .bind_uint(1, e.at)
      .bind_text(2, e.action)
      .bind_opt_int(3, e.pid)
      .bind_opt_int(4, e.start_time)
      .bind_opt_text(5, e.name)
      .bind_uint(6, e.caller_uid)
      .bind_text(7, e.caller)
      .bind_text(8, e.outcome)
      .bind_text(9, e.detail)
      .bind_uint(10, e.attempts)
      .run();
  const std::int64_t row = c.last_insert_rowid();
  c.cached(
       "DELETE FROM action_log WHERE outcome = ?1 AND id NOT IN "
       "(SELECT id FROM action_log WHERE outcome = ?1 ORDER BY id DESC LIMIT ?2)")
      .bind_text(1, kRefused)
      .bind_int(2, kLogKeep)
      .run();
  c.cached(
       "DELETE FROM action_log WHERE outcome <> ?1 AND id NOT IN "
       "(SELECT id FROM action_log WHERE outcome <> ?1 ORDER BY id DESC LIMIT ?2)")
      .bind_text(1, kRefused)
      .bind_int(2, kLogKeep)
      .run();
  return row;
}

// Adds the attempts a burst counted to its row. A row the trim or the weekly cleanup removed
// meanwhile is written again with them, so that no attempt goes uncounted.
void add_attempts(Connection& c, RefusalBursts::Burst& burst) {
  if (burst.more == 0) return;
  c.cached("UPDATE action_log SET attempts = attempts + ?2 WHERE id = ?1")
      .bind_int(1, burst.row)
      .bind_uint(2, burst.more)
      .run();
  if (c.changes() == 0) {
    LogEntry rest = burst.first;
    rest.attempts = burst.more;
    burst.row = insert_row(c, rest);
  }
  burst.more = 0;
}

}  // namespace

Result<std::monostate, SqliteError> append_log(Connection& c, const LogEntry& e, RefusalBursts& bursts) {
  return guarded<std::monostate>([&] {
    auto& open = bursts.open;
    const bool refused = e.outcome == kRefused;
    if (refused) {
      for (auto& burst : open) {
        if (repeats(burst.first, e) && within(burst.first.at, e.at)) {
          burst.more += e.attempts;
          return std::monostate{};
        }
      }
    }
    // Bursts over by now, and one like this refusal that it does not join, are written out.
    for (auto it = open.begin(); it != open.end();) {
      if (within(it->first.at, e.at) && !(refused && repeats(it->first, e))) {
        ++it;
        continue;
      }
      add_attempts(c, *it);
      it = open.erase(it);
    }
    // Three statements, each committed on its own: an entry stays logged even when a trim fails.
    const std::int64_t row = insert_row(c, e);
    if (refused) {
      if (open.size() >= kBurstsOpen) {
        add_attempts(c, open.front());
        open.erase(open.begin());
      }
      open.push_back({e, row, 0});
    }
    return std::monostate{};
  });
}

Result<std::monostate, SqliteError> append_log(Connection& c, const LogEntry& e) {
  RefusalBursts none;
  return append_log(c, e, none);
}

Result<std::monostate, SqliteError> write_bursts(Connection& c, RefusalBursts& bursts) {
  return guarded<std::monostate>([&] {
    for (auto& burst : bursts.open) add_attempts(c, burst);
    return std::monostate{};
  });
}

Result<std::vector<LogEntry>, SqliteError> read_log(Connection& c, std::uint32_t limit) {
  return guarded<std::vector<LogEntry>>([&] {
    auto q = c.prepare(
        "SELECT at, action, pid, start_time, name, caller_uid, caller, outcome, detail, attempts "
        "FROM action_log ORDER BY id DESC LIMIT ?1");
    q.bind_int(1, limit);
    std::vector<LogEntry> out;
    while (q.step()) {
      out.push_back(LogEntry{q.integer<std::uint64_t>(0), q.text(1),
                             q.opt_integer<std::int32_t>(2), q.opt_integer<std::uint64_t>(3),
                             q.opt_text(4), q.integer<std::uint32_t>(5), q.text(6), q.text(7),
                             q.text(8), q.integer<std::uint64_t>(9)});
    }
    return out;
  });
}

}  // namespace ondac::storage::actions

namespace ondac::storage {

Reply<std::map<actions::ActionKind, actions::Setting>> Storage::action_settings() {
  return call<std::map<actions::ActionKind, actions::Setting>>(
      [](Connection& c) { return lift(actions::read_settings(c)); });
}

Reply<Done> Storage::set_action_setting(actions::ActionKind kind, bool enabled, bool cli) {
  return call<Done>([kind, enabled, cli](Connection& c) {
    return lift(actions::write_setting(c, kind, enabled, cli));
  });
}

Reply<Done> Storage::log_action(actions::LogEntry entry) {
  return call<Done>([entry = std::move(entry), bursts = bursts_](Connection& c) {
    return lift(actions::append_log(c, entry, *bursts));
  });
}

Reply<Done> Storage::write_action_bursts() {
  return call<Done>([bursts = bursts_](Connection& c) { return lift(actions::write_bursts(c, *bursts)); });
}

Reply<std::vector<actions::LogEntry>> Storage::action_log(std::uint32_t limit) {
  return call<std::vector<actions::LogEntry>>([limit, bursts = bursts_](Connection& c) {
    // What the bursts counted is in the rows before they are read. A store that cannot be
    // written is still read; the counts stay with their bursts for the next write.
    (void)actions::write_bursts(c, *bursts);
    return lift(actions::read_log(c, limit));
  });
}

}  // namespace ondac::storage
