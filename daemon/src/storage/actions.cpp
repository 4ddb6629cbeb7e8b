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

Result<std::monostate, SqliteError> append_log(Connection& c, const LogEntry& e) {
  return guarded<std::monostate>([&] {
    // Three statements, each committed on its own: an entry stays logged even when a trim fails.
    c.cached(
         "INSERT INTO action_log (at, action, pid, start_time, name, caller_uid, caller, outcome, "
         "detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind_uint(1, e.at)
        .bind_text(2, e.action)
        .bind_opt_int(3, e.pid)
        .bind_opt_int(4, e.start_time)
        .bind_opt_text(5, e.name)
        .bind_uint(6, e.caller_uid)
        .bind_text(7, e.caller)
        .bind_text(8, e.outcome)
        .bind_text(9, e.detail)
        .run();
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
    return std::monostate{};
  });
}

Result<std::vector<LogEntry>, SqliteError> read_log(Connection& c, std::uint32_t limit) {
  return guarded<std::vector<LogEntry>>([&] {
    auto q = c.prepare(
        "SELECT at, action, pid, start_time, name, caller_uid, caller, outcome, detail "
        "FROM action_log ORDER BY id DESC LIMIT ?1");
    q.bind_int(1, limit);
    std::vector<LogEntry> out;
    while (q.step()) {
      out.push_back(LogEntry{q.integer<std::uint64_t>(0), q.text(1),
                             q.opt_integer<std::int32_t>(2), q.opt_integer<std::uint64_t>(3),
                             q.opt_text(4), q.integer<std::uint32_t>(5), q.text(6), q.text(7),
                             q.text(8)});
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
  return call<Done>(
      [entry = std::move(entry)](Connection& c) { return lift(actions::append_log(c, entry)); });
}

Reply<std::vector<actions::LogEntry>> Storage::action_log(std::uint32_t limit) {
  return call<std::vector<actions::LogEntry>>(
      [limit](Connection& c) { return lift(actions::read_log(c, limit)); });
}

}  // namespace ondac::storage
