/*
 * Brings a SQLite database to the schema of this build by running named SQL scripts in a fixed
 * order and noting each name in `schema_migrations`. `apply_list` skips the noted names; for the
 * others it opens a transaction, splits the script into statements, runs them one by one and
 * records the name before committing, so that a script and its record appear together.
 * `recreate_if_unknown` checks the opposite direction: it looks for a noted name that the list
 * lacks and, on finding one, deletes the database files. It works on a path and unlinks files, so
 * it belongs before the database is opened for use, with `apply` following on the opened
 * connection.
 */
#include "storage/migrations.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "lib/log.hpp"
#include "storage/sqlite.hpp"
#include "storage/totals.hpp"

namespace ondac::storage::migrations {
namespace {

constexpr std::string_view kTarget = "ondacd::storage::migrations";

// The base tables. A database that has recorded "v1" does not run this text again, so a later
// change to a table needs a new entry in the list rather than an edit here. The checks on
// `watches` demand exactly one of name and pid, and a pid must come with its start time and boot
// session. The unique index on `process_snapshots_5m` allows one row per bucket and name until v4
// and v5 widen its key.
constexpr std::string_view kV1 = R"sql(
CREATE TABLE process_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL,
    pid INTEGER NOT NULL,
    name TEXT NOT NULL,
    class INTEGER NOT NULL,
    energy_score INTEGER NOT NULL,
    cpu_time_delta INTEGER,
    disk_io_delta INTEGER,
    net_io_delta INTEGER,
    mem_resident INTEGER,
    thread_count INTEGER,
    virtual_mem INTEGER,
    disk_read_delta INTEGER,
    disk_write_delta INTEGER,
    ppid INTEGER,
    command TEXT,
    phys_footprint INTEGER,
    peak_footprint INTEGER,
    instructions INTEGER,
    cycles INTEGER,
    energy_nj INTEGER,
    interval_secs REAL,
    gpu_time_delta INTEGER,
    wakeups_interrupt INTEGER,
    wakeups_pkg_idle INTEGER,
    pageins_delta INTEGER,
    logical_writes_delta INTEGER,
    child_user_time_ns INTEGER,
    child_system_time_ns INTEGER,
    child_pageins INTEGER,
    child_interrupt_wkups INTEGER,
    child_pkg_idle_wkups INTEGER,
    child_elapsed_ns INTEGER,
    qos_default_ns INTEGER,
    qos_maintenance_ns INTEGER,
    qos_background_ns INTEGER,
    qos_utility_ns INTEGER,
    qos_legacy_ns INTEGER,
    qos_user_initiated_ns INTEGER,
    qos_user_interactive_ns INTEGER,
    task_context_switches INTEGER,
    task_faults INTEGER,
    task_cow_faults INTEGER,
    task_syscalls_mach INTEGER,
    task_syscalls_unix INTEGER,
    task_messages_sent INTEGER,
    task_messages_received INTEGER,
    cores_performance_ns INTEGER,
    cores_efficiency_ns INTEGER,
    interval_peak_footprint INTEGER,
    running_threads INTEGER,
    priority INTEGER,
    start_time INTEGER,
    boot_session TEXT
);
CREATE INDEX idx_snapshots_time ON process_snapshots (timestamp);
CREATE INDEX idx_snapshots_name_time ON process_snapshots (name, timestamp);
CREATE INDEX idx_snapshots_class_time ON process_snapshots (class, timestamp);
CREATE INDEX idx_snapshots_instance
    ON process_snapshots (name, boot_session, pid, start_time, timestamp);

CREATE TABLE process_snapshots_5m (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bucket INTEGER NOT NULL,
    name TEXT NOT NULL,
    class INTEGER NOT NULL,
    avg_score REAL NOT NULL,
    max_score INTEGER NOT NULL,
    sum_cpu_delta REAL,
    sum_disk_read_delta REAL,
    sum_disk_write_delta REAL,
    sum_net_io_delta REAL,
    avg_mem_resident REAL,
    sample_count INTEGER NOT NULL DEFAULT 1,
    sum_gpu_time_delta REAL,
    sum_wakeups_interrupt REAL,
    sum_wakeups_pkg_idle REAL,
    sum_pageins_delta REAL,
    sum_logical_writes_delta REAL,
    sum_child_user_time_ns REAL,
    sum_child_system_time_ns REAL,
    sum_child_pageins REAL,
    sum_child_interrupt_wkups REAL,
    sum_child_pkg_idle_wkups REAL,
    sum_child_elapsed_ns REAL,
    sum_qos_default_ns REAL,
    sum_qos_maintenance_ns REAL,
    sum_qos_background_ns REAL,
    sum_qos_utility_ns REAL,
    sum_qos_legacy_ns REAL,
    sum_qos_user_initiated_ns REAL,
    sum_qos_user_interactive_ns REAL,
    sum_task_context_switches REAL,
    sum_task_faults REAL,
    sum_task_cow_faults REAL,
    sum_task_syscalls_mach REAL,
    sum_task_syscalls_unix REAL,
    sum_task_messages_sent REAL,
    sum_task_messages_received REAL,
    sum_cores_performance_ns REAL,
    sum_cores_efficiency_ns REAL,
    max_interval_peak_footprint INTEGER,
    max_running_threads INTEGER,
    max_priority INTEGER,
    sum_instructions INTEGER,
    sum_cycles INTEGER,
    sum_energy_nj INTEGER,
    max_mem_resident INTEGER,
    max_phys_footprint INTEGER,
    max_peak_footprint INTEGER,
    max_virtual_mem INTEGER,
    max_thread_count INTEGER,
    covered_secs REAL
);
CREATE UNIQUE INDEX idx_snap5m_bucket_name ON process_snapshots_5m (bucket, name);
CREATE INDEX idx_snap5m_name_bucket ON process_snapshots_5m (name, bucket);

CREATE TABLE battery_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL,
    current_capacity INTEGER,
    max_capacity INTEGER,
    voltage INTEGER,
    amperage INTEGER,
    is_charging INTEGER,
    temperature REAL
);
CREATE INDEX idx_battery_time ON battery_events (timestamp);

CREATE TABLE system_state (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL,
    total_ram INTEGER NOT NULL,
    available_ram INTEGER NOT NULL,
    swap_used INTEGER NOT NULL,
    swap_total INTEGER NOT NULL,
    load_avg_1 REAL NOT NULL,
    load_avg_5 REAL NOT NULL,
    load_avg_15 REAL NOT NULL,
    thermal_state INTEGER NOT NULL,
    active_ram INTEGER,
    wired_ram INTEGER,
    compressed_ram INTEGER,
    purgeable_ram INTEGER,
    cpu_temp REAL,
    gpu_utilization REAL
);
CREATE INDEX idx_system_state_time ON system_state (timestamp);

CREATE TABLE watches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    pid INTEGER,
    start_time INTEGER,
    boot_session TEXT,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    CHECK ((name IS NOT NULL) <> (pid IS NOT NULL)),
    CHECK ((pid IS NULL) OR (start_time IS NOT NULL AND boot_session IS NOT NULL))
);

CREATE TABLE action_settings (
    kind TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL,
    cli INTEGER NOT NULL
);

CREATE TABLE action_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at INTEGER NOT NULL,
    action TEXT NOT NULL,
    pid INTEGER,
    start_time INTEGER,
    name TEXT,
    caller_uid INTEGER NOT NULL,
    caller TEXT NOT NULL,
    outcome TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE INDEX idx_action_log_at ON action_log (at);

CREATE TABLE host_traffic_5m (
    bucket INTEGER NOT NULL,
    process TEXT NOT NULL,
    remote_ip TEXT NOT NULL,
    bytes_in INTEGER NOT NULL,
    bytes_out INTEGER NOT NULL,
    PRIMARY KEY (bucket, process, remote_ip)
) WITHOUT ROWID;

CREATE TABLE daemon_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// The app table is stored in the order of its key, minute and then app, so the rows of one minute
// lie together and need no further index.
constexpr std::string_view kV2CpuMinutes = R"sql(
CREATE TABLE cpu_minute (
    minute INTEGER PRIMARY KEY,
    cores INTEGER NOT NULL,
    covered_secs REAL NOT NULL,
    busy_core_secs REAL NOT NULL,
    peak_busy_cores REAL NOT NULL,
    other_core_secs REAL NOT NULL,
    no_row_core_secs REAL NOT NULL
);
CREATE TABLE cpu_minute_apps (
    minute INTEGER NOT NULL,
    app TEXT NOT NULL,
    core_secs REAL NOT NULL,
    peak_cores REAL NOT NULL,
    PRIMARY KEY (minute, app)
) WITHOUT ROWID;
)sql";

// SQLite cannot change a CHECK in place, so the table is rebuilt: create, copy, drop, rename, in
// that order. The copy keeps the ids and leaves out `all_processes`, which then takes its default
// 0. The new checks accept those rows because v1 already demanded exactly one of name and pid; a
// row with neither must now have `all_processes` set to 1.
constexpr std::string_view kV3WatchAll = R"sql(
CREATE TABLE watches_v3 (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    pid INTEGER,
    start_time INTEGER,
    boot_session TEXT,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    all_processes INTEGER NOT NULL DEFAULT 0,
    CHECK (all_processes IN (0, 1)),
    CHECK ((all_processes = 1) = (name IS NULL AND pid IS NULL)),
    CHECK ((all_processes = 1) OR ((name IS NOT NULL) <> (pid IS NOT NULL))),
    CHECK ((pid IS NULL) OR (start_time IS NOT NULL AND boot_session IS NOT NULL))
);
INSERT INTO watches_v3 (id, name, pid, start_time, boot_session, created_at, expires_at)
    SELECT id, name, pid, start_time, boot_session, created_at, expires_at FROM watches;
DROP TABLE watches;
ALTER TABLE watches_v3 RENAME TO watches;
)sql";

// SQLite requires a non-NULL default for a NOT NULL column added to an existing table, because the
// stored rows take that value; `mem_per_tick` has none and is NULL in them. The key of an index
// cannot be altered, so the unique one is dropped and built again, and one name can then have
// several rows in a bucket. The last two indexes are partial: SQLite uses them only for queries
// whose own conditions imply the WHERE.
constexpr std::string_view kV4Sessions = R"sql(
ALTER TABLE process_snapshots ADD COLUMN session TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots ADD COLUMN project TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots ADD COLUMN agent TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots_5m ADD COLUMN session TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots_5m ADD COLUMN project TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots_5m ADD COLUMN agent TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots_5m ADD COLUMN ticks INTEGER NOT NULL DEFAULT 0;
ALTER TABLE process_snapshots_5m ADD COLUMN mem_per_tick REAL;
DROP INDEX idx_snap5m_bucket_name;
CREATE UNIQUE INDEX idx_snap5m_bucket_name
    ON process_snapshots_5m (bucket, name, session, project, agent);
CREATE INDEX idx_snapshots_session_time ON process_snapshots (session, timestamp)
    WHERE session <> '';
CREATE INDEX idx_snap5m_session_bucket ON process_snapshots_5m (session, bucket)
    WHERE session <> '';
)sql";

// Widens the same unique key by one more column. It has to follow v4, whose columns the new index
// names.
constexpr std::string_view kV5SessionStarter = R"sql(
ALTER TABLE process_snapshots ADD COLUMN started_by TEXT NOT NULL DEFAULT '';
ALTER TABLE process_snapshots_5m ADD COLUMN started_by TEXT NOT NULL DEFAULT '';
DROP INDEX idx_snap5m_bucket_name;
CREATE UNIQUE INDEX idx_snap5m_bucket_name
    ON process_snapshots_5m (bucket, name, session, project, agent, started_by);
)sql";

// The score, CPU and memory of a name's rows straight from an index, for the per-name series and
// usage of the top consumers.
constexpr std::string_view kV7NameUsageIndexes = R"sql(
CREATE INDEX idx_snapshots_name_usage
    ON process_snapshots (name, timestamp, energy_score, cpu_time_delta, mem_resident);
CREATE INDEX idx_snap5m_name_usage
    ON process_snapshots_5m (name, bucket, avg_score, sample_count, ticks, sum_cpu_delta,
                             mem_per_tick);
)sql";

// How many attempts a row of the action log stands for: a burst of the same refusal is one row.
constexpr std::string_view kV8ActionLogAttempts = R"sql(
ALTER TABLE action_log ADD COLUMN attempts INTEGER NOT NULL DEFAULT 1;
)sql";

// v6: running totals per name and session for the long-range queries, filled from the rows
// already stored (see totals.hpp).
std::span<const Migration> migration_list() {
  // The order matters: v4 and v5 replace an index made earlier, and v7 indexes `ticks` and
  // `mem_per_tick`, which v4 adds. The names are the identity of the entries. Renaming one would
  // run its script again where the old name is recorded, and would make `first_unknown` report the
  // old name, which gets the database deleted. New entries go at the end.
  static const Migration list[] = {
      {"v1", kV1},
      {"v2_cpu_minutes", kV2CpuMinutes},
      {"v3_watch_all", kV3WatchAll},
      {"v4_sessions", kV4Sessions},
      {"v5_session_starter", kV5SessionStarter},
      {"v6_history_totals", totals::schema_sql()},
      {"v7_name_usage_indexes", kV7NameUsageIndexes},
      {"v8_action_log_attempts", kV8ActionLogAttempts},
  };
  // The array is static, so the span stays valid after the return.
  return list;
}

// Space and the codes from tab to carriage return. Unlike `std::isspace` it ignores the locale and
// takes negative char values.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_blank(std::string_view s) {
  for (char c : s) {
    if (!is_space(c)) return false;
  }
  return true;
}

// The length test comes first, which keeps `b[i]` in range. Only A to Z are folded; other bytes
// must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The statement without the white space and comments in front of it.
std::string_view skip_leading_comments(std::string_view s) {
  // Loops because blanks and comments can alternate: a line comment, a block comment and then
  // ALTER take two rounds before the third returns. A comment that is never closed leaves an empty
  // text, which the next round returns.
  for (;;) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (s.starts_with("--")) {
      const auto nl = s.find('\n');
      s = nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1);
    } else if (s.starts_with("/*")) {
      const auto close = s.find("*/", 2);
      s = close == std::string_view::npos ? std::string_view{} : s.substr(close + 2);
    } else {
      return s;
    }
  }
}

// Splits at white space only, so punctuation stays attached, as in "INTEGER;". The result can be
// shorter than `at_most`, so callers check its size before indexing, and its views point into the
// text passed in.
std::vector<std::string_view> words(std::string_view s, std::size_t at_most) {
  std::vector<std::string_view> out;
  while (out.size() < at_most) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (s.empty()) break;
    std::size_t n = 0;
    while (n < s.size() && !is_space(s[n])) ++n;
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

// Runs one statement of a migration, applying the ADD COLUMN rule: a column that already exists
// with the declared type is not added again (a database can hold columns that an interrupted
// or hand-made upgrade left behind), one with another type stops the migration.
void run_statement(Connection& c, const std::string& statement) {
  // Seven words reach as far as the type. In "ALTER TABLE process_snapshots ADD COLUMN session
  // TEXT NOT NULL ..." word 2 is the table, word 5 the column and word 6 the type.
  const auto w = words(skip_leading_comments(statement), 7);
  // COLUMN is optional in SQLite but has to be written out in a migration for this rule to apply.
  const bool add_column = w.size() >= 6 && equals_ascii_nocase(w[0], "ALTER") &&
                          equals_ascii_nocase(w[1], "TABLE") && equals_ascii_nocase(w[3], "ADD") &&
                          equals_ascii_nocase(w[4], "COLUMN");
  if (add_column) {
    const std::string_view table = unquote(w[2]);
    const std::string_view column = unquote(w[5]);
    // When the type ends the statement it carries the semicolon, which must go before the
    // comparison with the stored type.
    std::string_view declared = w.size() >= 7 ? w[6] : std::string_view{};
    while (!declared.empty() && declared.back() == ';') declared.remove_suffix(1);
    auto found = column_type(c, table, column);
    if (!found) throw std::move(found).error();
    // There are two layers here: the Result has succeeded, and the optional inside it tells
    // whether the column exists. Returning without running the statement avoids SQLite's duplicate
    // column error, and the migration goes on with its next statement.
    if (found->has_value()) {
      if (equals_ascii_nocase(**found, declared)) return;
      throw_error(SQLITE_MISMATCH, fmt::format("{}.{} exists as {}, the migration declares {}",
                                               table, column, **found, declared));
    }
  }
  c.exec(statement);
}

bool is_recorded(Connection& c, std::string_view name) {
  try {
    // The count gives a row even when the name is absent, so the answer comes from the value, not
    // from whether a row was found.
    auto q = c.prepare("SELECT COUNT(*) > 0 FROM schema_migrations WHERE name = ?1");
    q.bind_text(1, name);
    return q.step() && q.boolean(0);
  } catch (const SqliteError&) {
    return false;  // counted as not applied; running it again fails loudly if it was
  }
}

// Makes a text from the database safe to put into a one-line log message.
std::string printable(std::string_view s) {
  // A newline comes out as the four characters \x0a. Going through unsigned char keeps bytes from
  // 0x80 up out of the control range, so UTF-8 text passes unchanged.
  std::string out;
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7f) {
      out += fmt::format("\\x{:02x}", ch);
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// Gives none both when all recorded names are known and when the database cannot be read, so the
// caller deletes only on a name actually read. The connection is local and gone by the time the
// caller unlinks the files.
std::optional<std::string> first_unknown(const std::filesystem::path& path, bool refuse_links) {
  // No SQLITE_OPEN_CREATE here: the check must not bring a database into being.
  auto opened = Connection::open(path.string(),
                                 SQLITE_OPEN_READWRITE | (refuse_links ? SQLITE_OPEN_NOFOLLOW : 0));
  if (!opened) return std::nullopt;
  Connection& c = **opened;
  sqlite3_stmt* raw = nullptr;
  // Goes to the C interface directly because a failure is an expected answer here: a database
  // without `schema_migrations` fails to prepare and counts as having nothing unknown.
  if (sqlite3_prepare_v2(c.handle(), "SELECT name FROM schema_migrations", -1, &raw, nullptr) !=
          SQLITE_OK ||
      !raw) {
    sqlite3_finalize(raw);
    return std::nullopt;
  }
  Statement q(raw, true);
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW) break;  // done, or an error that ends the reading
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    if (!text) continue;  // a row that cannot be read as a name is skipped
    // The length is asked for after the text, since fetching the text may convert the value and
    // change its size.
    const std::string_view name(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    bool known = false;
    for (const auto& m : migration_list()) known = known || m.name == name;
    // Copied, because SQLite's text pointer does not outlive the statement.
    if (!known) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

std::span<const Migration> all() { return migration_list(); }

std::string_view unquote(std::string_view identifier) {
  // A lone quote character is both first and last; without the size test it would pass as a pair
  // and the length below would wrap around.
  if (identifier.size() > 1) {
    const char open = identifier.front();
    const char close = identifier.back();
    if ((open == '"' && close == '"') || (open == '[' && close == ']') ||
        (open == '`' && close == '`')) {
      return identifier.substr(1, identifier.size() - 2);
    }
  }
  return identifier;
}

// Cuts at each semicolon but lets `sqlite3_complete` judge whether the text gathered so far is a
// whole statement. With "INSERT INTO t VALUES ('x;y');" the first cut ends inside the literal and
// is incomplete, so the rest is appended and one statement comes out. Trigger bodies hold together
// the same way.
std::vector<std::string> split_statements(std::string_view sql) {
  std::vector<std::string> out;
  std::string buffer;
  while (!sql.empty()) {
    const auto semi = sql.find(';');
    // The semicolon is taken along, as `sqlite3_complete` does not accept a statement without it.
    const std::size_t take = semi == std::string_view::npos ? sql.size() : semi + 1;
    buffer.append(sql.substr(0, take));
    sql.remove_prefix(take);
    if (semi == std::string_view::npos) break;
    if (sqlite3_complete(buffer.c_str())) out.push_back(std::exchange(buffer, {}));
  }
  // A last statement may lack its semicolon; the white space that ends each script is dropped.
  if (!is_blank(buffer)) out.push_back(std::move(buffer));
  return out;
}

Result<std::optional<std::string>, SqliteError> column_type(Connection& c, std::string_view table,
                                                            std::string_view column) {
  // The return type is spelled out because the two returns, `std::nullopt` and a text, would not
  // deduce to one type.
  return guarded<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto q = c.prepare("SELECT type FROM pragma_table_info(?1) WHERE name = ?2");
    q.bind_text(1, table).bind_text(2, column);
    if (!q.step()) return std::nullopt;
    return q.text(0);
  });
}

Result<std::monostate, SqliteError> apply_list(Connection& c, std::span<const Migration> list) {
  return guarded<std::monostate>([&] {
    // Has to exist before the loop, which reads it for each entry. It stands outside the
    // per-migration transactions and stays even if the first migration fails.
    c.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        "name TEXT PRIMARY KEY, applied_at INTEGER NOT NULL)");
    for (const auto& m : list) {
      if (is_recorded(c, m.name)) continue;
      // One transaction per entry: a failure undoes that entry alone, the ones before it stay
      // committed, and a later run resumes at the one that failed.
      Transaction tx(c);
      for (const auto& statement : split_statements(m.sql)) run_statement(c, statement);
      // Written in the same transaction as the schema change, so neither can be stored without the
      // other. `strftime` returns text, which the INTEGER column converts to a number.
      auto record = c.prepare(
          "INSERT INTO schema_migrations (name, applied_at) VALUES (?1, strftime('%s', 'now'))");
      record.bind_text(1, m.name).run();
      tx.commit();
    }
    return std::monostate{};
  });
}

Result<std::monostate, SqliteError> apply(Connection& c) { return apply_list(c, migration_list()); }

Result<std::monostate, StorageError> recreate_if_unknown(const std::filesystem::path& path,
                                                         bool refuse_links) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Without a file there is nothing to check, and a path whose status cannot be read is left for
  // the later open to report.
  if (ec || !std::filesystem::exists(status)) return std::monostate{};
  // Anything but a database file is for the open to refuse: reading a FIFO would block.
  if (!std::filesystem::is_regular_file(status)) return std::monostate{};
  const auto unknown = first_unknown(path, refuse_links);
  if (!unknown) return std::monostate{};

  // Logged before the deletion, so the reason is on record even if an unlink fails. Both texts are
  // escaped because the name comes from the database.
  log::warn(kTarget, fmt::format("Database records the unknown migration {}: deleting {} and "
                                 "creating it again",
                                 printable(*unknown), printable(path.string())));
  // SQLite finds the write-ahead log and its shared memory by name, so both go with the main file;
  // otherwise they would lie beside the new database. For "x.db" that means "x.db", "x.db-wal" and
  // "x.db-shm".
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    if (::unlink(file.c_str()) != 0) {
      // Saved at once, since the formatting calls below may overwrite `errno`.
      const int err = errno;
      if (err == ENOENT) continue;  // a file that is not there counts as deleted
      return Failure{StorageError::io(fmt::format("cannot delete {}: {}", file, std::strerror(err)))};
    }
  }
  return std::monostate{};
}

}  // namespace ondac::storage::migrations
