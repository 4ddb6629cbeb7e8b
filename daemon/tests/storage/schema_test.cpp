// The schema that a fresh open produces, checked column by column and index by index, and the
// open sequence's pragmas as the store's own connection sees them.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"
#include "support.hpp"

namespace ondac::storage {
namespace {

using test::open_store;
using test::RawDb;
using test::TempDir;

// "name TYPE", then " NN" for NOT NULL, " =x" for a default, " PK" for a primary-key column.
std::vector<std::string> columns(RawDb& db, const std::string& table) {
  return db.rows(
      "SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NN' ELSE '' END || "
      "COALESCE(' =' || dflt_value, '') || CASE WHEN pk > 0 THEN ' PK' ELSE '' END "
      "FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// For runs of columns that share a type and may be NULL: the result has no NN, default or PK mark,
// so a column with one of those has to be written out in full.
std::vector<std::string> with_type(std::initializer_list<const char*> names, const char* type) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(std::string(n) + " " + type);
  return out;
}

// Joins the parts in the order given, which must be the table's column order because the lists are
// compared element by element.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Schema, FreshOpenCreatesEveryTableColumnByColumn) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  RawDb db(dir.db());

  // The measured values carry no NN, since a metric that could not be read is stored as NULL and
  // not as 0. The session columns do the reverse: they are NOT NULL with an empty default, so a
  // row outside a session holds '' and can be grouped and compared without special handling of
  // NULL.
  const auto snapshots = concat({
      {"id INTEGER PK", "timestamp INTEGER NN", "pid INTEGER NN", "name TEXT NN",
       "class INTEGER NN", "energy_score INTEGER NN"},
      with_type({"cpu_time_delta", "disk_io_delta", "net_io_delta", "mem_resident", "thread_count",
                 "virtual_mem", "disk_read_delta", "disk_write_delta", "ppid"},
                "INTEGER"),
      {"command TEXT"},
      with_type({"phys_footprint", "peak_footprint", "instructions", "cycles", "energy_nj"},
                "INTEGER"),
      {"interval_secs REAL"},
      with_type({"gpu_time_delta", "wakeups_interrupt", "wakeups_pkg_idle", "pageins_delta",
                 "logical_writes_delta", "child_user_time_ns", "child_system_time_ns",
                 "child_pageins", "child_interrupt_wkups", "child_pkg_idle_wkups",
                 "child_elapsed_ns", "qos_default_ns", "qos_maintenance_ns", "qos_background_ns",
                 "qos_utility_ns", "qos_legacy_ns", "qos_user_initiated_ns",
                 "qos_user_interactive_ns", "task_context_switches", "task_faults",
                 "task_cow_faults", "task_syscalls_mach", "task_syscalls_unix",
                 "task_messages_sent", "task_messages_received", "cores_performance_ns",
                 "cores_efficiency_ns", "interval_peak_footprint", "running_threads", "priority",
                 "start_time"},
                "INTEGER"),
      {"boot_session TEXT", "session TEXT NN =''", "project TEXT NN =''", "agent TEXT NN =''",
       "started_by TEXT NN =''"},
  });
  EXPECT_EQ(columns(db, "process_snapshots"), snapshots);

  // The REAL sums keep a fractional form even for whole totals, which is why the retention test
  // reads 100.0 and not 100. sum_instructions, sum_cycles and sum_energy_nj are declared INTEGER,
  // yet SQLite column types are affinities: a total too large for 64 bits is still stored there as
  // a floating-point value.
  const auto five_minutes = concat({
      {"id INTEGER PK", "bucket INTEGER NN", "name TEXT NN", "class INTEGER NN",
       "avg_score REAL NN", "max_score INTEGER NN"},
      with_type({"sum_cpu_delta", "sum_disk_read_delta", "sum_disk_write_delta",
                 "sum_net_io_delta", "avg_mem_resident"},
                "REAL"),
      {"sample_count INTEGER NN =1"},
      with_type({"sum_gpu_time_delta", "sum_wakeups_interrupt", "sum_wakeups_pkg_idle",
                 "sum_pageins_delta", "sum_logical_writes_delta", "sum_child_user_time_ns",
                 "sum_child_system_time_ns", "sum_child_pageins", "sum_child_interrupt_wkups",
                 "sum_child_pkg_idle_wkups", "sum_child_elapsed_ns", "sum_qos_default_ns",
                 "sum_qos_maintenance_ns", "sum_qos_background_ns", "sum_qos_utility_ns",
                 "sum_qos_legacy_ns", "sum_qos_user_initiated_ns", "sum_qos_user_interactive_ns",
                 "sum_task_context_switches", "sum_task_faults", "sum_task_cow_faults",
                 "sum_task_syscalls_mach", "sum_task_syscalls_unix", "sum_task_messages_sent",
                 "sum_task_messages_received", "sum_cores_performance_ns",
                 "sum_cores_efficiency_ns"},
                "REAL"),
      with_type({"max_interval_peak_footprint", "max_running_threads", "max_priority",
                 "sum_instructions", "sum_cycles", "sum_energy_nj", "max_mem_resident",
                 "max_phys_footprint", "max_peak_footprint", "max_virtual_mem",
                 "max_thread_count"},
                "INTEGER"),
      {"covered_secs REAL", "session TEXT NN =''", "project TEXT NN =''", "agent TEXT NN =''",
       "ticks INTEGER NN =0", "mem_per_tick REAL", "started_by TEXT NN =''"},
  });
  // These sizes check the expected lists above, not the database. Adding a column to a table
  // therefore means changing both its list and its number here.
  EXPECT_EQ(snapshots.size(), 58u);
  EXPECT_EQ(five_minutes.size(), 57u);
  EXPECT_EQ(columns(db, "process_snapshots_5m"), five_minutes);

  EXPECT_EQ(columns(db, "battery_events"),
            (std::vector<std::string>{"id INTEGER PK", "timestamp INTEGER NN",
                                      "current_capacity INTEGER", "max_capacity INTEGER",
                                      "voltage INTEGER", "amperage INTEGER",
                                      "is_charging INTEGER", "temperature REAL"}));
  EXPECT_EQ(columns(db, "system_state"),
            (std::vector<std::string>{
                "id INTEGER PK", "timestamp INTEGER NN", "total_ram INTEGER NN",
                "available_ram INTEGER NN", "swap_used INTEGER NN", "swap_total INTEGER NN",
                "load_avg_1 REAL NN", "load_avg_5 REAL NN", "load_avg_15 REAL NN",
                "thermal_state INTEGER NN", "active_ram INTEGER", "wired_ram INTEGER",
                "compressed_ram INTEGER", "purgeable_ram INTEGER", "cpu_temp REAL",
                "gpu_utilization REAL"}));
  // name, pid, start_time and boot_session may each be NULL because a watch fills only those that
  // fit its kind. Which combinations are allowed is decided by the table's checks, tested further
  // down.
  EXPECT_EQ(columns(db, "watches"),
            (std::vector<std::string>{"id INTEGER PK", "name TEXT", "pid INTEGER",
                                      "start_time INTEGER", "boot_session TEXT",
                                      "created_at INTEGER NN", "expires_at INTEGER NN",
                                      "all_processes INTEGER NN =0"}));
  // The key shows no NN because in an ordinary SQLite table a primary key that is not INTEGER does
  // not imply NOT NULL; only a declared NOT NULL would appear here.
  EXPECT_EQ(columns(db, "action_settings"),
            (std::vector<std::string>{"kind TEXT PK", "enabled INTEGER NN", "cli INTEGER NN"}));
  EXPECT_EQ(columns(db, "action_log"),
            (std::vector<std::string>{"id INTEGER PK", "at INTEGER NN", "action TEXT NN",
                                      "pid INTEGER", "start_time INTEGER", "name TEXT",
                                      "caller_uid INTEGER NN", "caller TEXT NN",
                                      "outcome TEXT NN", "detail TEXT NN",
                                      "attempts INTEGER NN =1"}));
  // The three key columns together allow one row per bucket, process and remote address. They are
  // NN because a table without a rowid does not accept NULL in its primary key; the other
  // composite-key tables below follow the same pattern.
  EXPECT_EQ(columns(db, "host_traffic_5m"),
            (std::vector<std::string>{"bucket INTEGER NN PK", "process TEXT NN PK",
                                      "remote_ip TEXT NN PK", "bytes_in INTEGER NN",
                                      "bytes_out INTEGER NN"}));
  EXPECT_EQ(columns(db, "daemon_settings"),
            (std::vector<std::string>{"key TEXT PK", "value TEXT NN"}));
  // A single INTEGER PRIMARY KEY is SQLite's rowid under another name, so the minute itself is the
  // row's address and a minute can occur only once.
  EXPECT_EQ(columns(db, "cpu_minute"),
            (std::vector<std::string>{"minute INTEGER PK", "cores INTEGER NN",
                                      "covered_secs REAL NN", "busy_core_secs REAL NN",
                                      "peak_busy_cores REAL NN", "other_core_secs REAL NN",
                                      "no_row_core_secs REAL NN"}));
  EXPECT_EQ(columns(db, "cpu_minute_apps"),
            (std::vector<std::string>{"minute INTEGER NN PK", "app TEXT NN PK",
                                      "core_secs REAL NN", "peak_cores REAL NN"}));
  EXPECT_EQ(columns(db, "schema_migrations"),
            (std::vector<std::string>{"name TEXT PK", "applied_at INTEGER NN"}));
  EXPECT_EQ(columns(db, "name_score_totals"),
            (std::vector<std::string>{"name TEXT NN PK", "tier INTEGER NN PK",
                                      "period INTEGER NN PK", "score REAL NN"}));
  // mem and mem_ticks may be NULL here, unlike cpu and energy, so a total without any memory
  // reading can be told apart from a total of zero.
  EXPECT_EQ(columns(db, "session_name_totals"),
            (std::vector<std::string>{"session TEXT NN PK", "project TEXT NN PK",
                                      "agent TEXT NN PK", "started_by TEXT NN PK",
                                      "name TEXT NN PK", "tier INTEGER NN PK",
                                      "period INTEGER NN PK", "cpu REAL NN", "energy REAL NN",
                                      "mem REAL", "mem_ticks REAL"}));
  EXPECT_EQ(columns(db, "raw_totals_state"),
            (std::vector<std::string>{"id INTEGER PK", "complete_before INTEGER NN"}));
  // This has the key of session_name_totals without the name, so it holds one row per session,
  // tier and period however many process names took part. Its mem and ticks must both be present.
  EXPECT_EQ(columns(db, "session_tick_totals"),
            (std::vector<std::string>{"session TEXT NN PK", "project TEXT NN PK",
                                      "agent TEXT NN PK", "started_by TEXT NN PK",
                                      "tier INTEGER NN PK", "period INTEGER NN PK",
                                      "mem REAL NN", "ticks REAL NN"}));

  // Exactly these tables (sqlite_sequence is SQLite's own, for AUTOINCREMENT).
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"action_log", "action_settings", "battery_events",
                                      "cpu_minute", "cpu_minute_apps", "daemon_settings",
                                      "host_traffic_5m", "name_score_totals", "process_snapshots",
                                      "process_snapshots_5m", "raw_totals_state",
                                      "schema_migrations", "session_name_totals",
                                      "session_tick_totals",
                                      "sqlite_sequence", "system_state", "watches"}));
  // SQLite keeps the text of each CREATE TABLE statement in sqlite_master, so the search finds the
  // tables declared without a rowid. Each of them has a composite key, and its rows are stored in
  // the key's own order with no separate index.
  EXPECT_EQ(db.rows("SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND "
                    "sql LIKE '%WITHOUT ROWID%' ORDER BY 1"),
            (std::vector<std::string>{"cpu_minute_apps", "host_traffic_5m", "name_score_totals",
                                      "session_name_totals", "session_tick_totals"}));
}

TEST(Schema, IndexesAndWatchChecksHoldAfterAllMigrations) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  RawDb db(dir.db());

  // name | table | unique | partial | columns
  EXPECT_EQ(
      db.rows("SELECT m.name || '|' || m.tbl_name || '|' || il.\"unique\" || '|' || il.partial || "
              "'|' || (SELECT group_concat(name, ',') FROM (SELECT name FROM "
              "pragma_index_info(m.name) ORDER BY seqno)) "
              "FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name "
              "WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_autoindex%' ORDER BY m.name"),
      (std::vector<std::string>{
          "idx_action_log_at|action_log|0|0|at",
          "idx_battery_time|battery_events|0|0|timestamp",
          "idx_snap5m_bucket_name|process_snapshots_5m|1|0|bucket,name,session,project,agent,"
          "started_by",
          "idx_snap5m_name_bucket|process_snapshots_5m|0|0|name,bucket",
          "idx_snap5m_name_usage|process_snapshots_5m|0|0|name,bucket,avg_score,sample_count,"
          "ticks,sum_cpu_delta,mem_per_tick",
          "idx_snap5m_session_bucket|process_snapshots_5m|0|1|session,bucket",
          "idx_snapshots_class_time|process_snapshots|0|0|class,timestamp",
          "idx_snapshots_instance|process_snapshots|0|0|name,boot_session,pid,start_time,"
          "timestamp",
          "idx_snapshots_name_time|process_snapshots|0|0|name,timestamp",
          "idx_snapshots_name_usage|process_snapshots|0|0|name,timestamp,energy_score,"
          "cpu_time_delta,mem_resident",
          "idx_snapshots_session_time|process_snapshots|0|1|session,timestamp",
          "idx_snapshots_time|process_snapshots|0|0|timestamp",
          "idx_system_state_time|system_state|0|0|timestamp",
      }));
  // The partial indexes leave out rows without a session.
  EXPECT_NE(db.one("SELECT sql FROM sqlite_master WHERE name = 'idx_snapshots_session_time'")
                .find("WHERE session <> ''"),
            std::string::npos);

  // A row is exactly one of: whole-system, name, or instance with start time and boot session.
  struct Case {
    // SQL text that is pasted unchanged into the VALUES list below, so the five parts must keep
    // this order and strings need their own quotes.
    const char* values;  // name, pid, start_time, boot_session, all_processes
    bool accepted;
  };
  // The rejected rows each break the rule in one way: no target at all, two kinds of target at
  // once, an instance without its start time or boot session, and a flag that is neither 0 nor 1.
  // A pid alone is not enough because the system reuses pids.
  const Case cases[] = {
      {"NULL, NULL, NULL, NULL, 1", true},   {"'x', NULL, NULL, NULL, 0", true},
      {"NULL, 5, 7, 'b', 0", true},          {"NULL, NULL, NULL, NULL, 0", false},
      {"'x', NULL, NULL, NULL, 1", false},   {"'x', 5, 7, 'b', 0", false},
      {"NULL, 5, NULL, 'b', 0", false},      {"NULL, 5, 7, NULL, 0", false},
      {"NULL, NULL, NULL, NULL, 2", false},
  };
  for (const auto& c : cases) {
    // The two times are fixed at 1 and 2 to satisfy their NOT NULL columns, so that the outcome
    // depends on the five values under test.
    const auto error = db.try_exec(
        std::string("INSERT INTO watches (name, pid, start_time, boot_session, all_processes, "
                    "created_at, expires_at) VALUES (") +
        c.values + ", 1, 2)");
    // try_exec returns the error text, or nothing on success, so a row counts as accepted exactly
    // when there is no error. The text is printed to show which rule refused a row that should
    // have passed.
    EXPECT_EQ(!error.has_value(), c.accepted) << c.values << ": " << error.value_or("");
  }
}

TEST(OpenSequence, PragmasHoldOnTheStoresOwnConnection) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  // synchronous and cache_size belong to a connection, not to the file, so a RawDb would report
  // its own values. The query therefore runs inside call, which hands the closure the store's own
  // connection on the database thread.
  auto pragmas = test::ok(store->call<std::string>([](Connection& c) {
    return lift(guarded<std::string>([&] {
      std::string out;
      for (const char* p : {"journal_mode", "auto_vacuum", "synchronous", "cache_size"}) {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(c.handle(), (std::string("PRAGMA ") + p).c_str(), -1, &q, nullptr);
        if (sqlite3_step(q) == SQLITE_ROW) {
          // The text belongs to the statement and is valid only until the next step or finalize,
          // so it is copied into out before the statement is released.
          out += std::string(p) + "=" + reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        }
        out += ";";
        sqlite3_finalize(q);
      }
      return out;
    }));
  }));
  // auto_vacuum 2 is incremental mode: freed pages stay on the free list until they are released
  // on request, which is what lets cleanup shrink the file. synchronous 1 is NORMAL, which in WAL
  // mode syncs at checkpoints and not at every commit. A negative cache_size is an amount in KiB,
  // not pages, so -2000 allows about 2 MB.
  EXPECT_EQ(pragmas, "journal_mode=wal;auto_vacuum=2;synchronous=1;cache_size=-2000;");
}

TEST(OpenSequence, NewDatabaseAndItsCompanionsArePrivate) {
  TempDir dir;
  // The store has to stay open until the loop is done, because SQLite normally deletes the -wal
  // and -shm files when the last connection closes.
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  test::ok(store->set_setting("k", "v"));  // a write, so that the WAL files exist
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    const std::string file = dir.db().string() + suffix;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file-type bits and keeps the permissions: 0600 is read and write for the
    // owner and nothing for group or others. The companions matter as much as the main file, since
    // recent writes sit in the WAL before they are copied over.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

}  // namespace
}  // namespace ondac::storage
