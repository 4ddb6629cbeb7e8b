// The migration runner, the ADD COLUMN rules, and the rule that recreates a database recording a
// migration this build does not know.

#include <fstream>
#include <string>
#include <vector>

#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"
#include "support.hpp"

namespace ondac::storage::migrations {
namespace {

using test::open_store;
using test::RawDb;
using test::TempDir;

// Opens the file with no migrations applied, so each test picks the list it runs through
// apply_list; open_store brings a database fully up to date instead. The check is EXPECT because
// GoogleTest's ASSERT macros only compile in functions returning void.
std::unique_ptr<Connection> connect(const std::filesystem::path& path) {
  auto c = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return std::move(c).value();
}

// The migrations of this build up to (not including) `name`.
std::span<const Migration> before(std::string_view name) {
  // The result is a view into the list all() returns, not a copy. A name that is not in the list
  // lets the loop run to the end and yields every migration, so a misspelt name would prepare a
  // fully migrated database.
  auto list = all();
  std::size_t n = 0;
  while (n < list.size() && list[n].name != name) ++n;
  return list.first(n);
}

TEST(Migrations, FreshOpenRecordsAllInOrderAndReopeningRunsNothing) {
  TempDir dir;
  {
    // The scope ends the store before the second open below, so that one is a real reopening. The
    // setting written here shows that the reopened database is the same one and was not rebuilt.
    auto store = open_store(dir.db());
    ASSERT_TRUE(store);
    test::ok(store->set_setting("kept", "yes"));
  }
  RawDb db(dir.db());
  // Written out by hand rather than taken from all(), so a renamed, reordered or added migration
  // fails here until this list follows. Ordering by rowid compares the order in which the records
  // were inserted.
  const std::vector<std::string> names{"v1",          "v2_cpu_minutes",     "v3_watch_all",
                                       "v4_sessions", "v5_session_starter", "v6_history_totals",
                                       "v7_name_usage_indexes", "v8_action_log_attempts"};
  EXPECT_EQ(db.rows("SELECT name FROM schema_migrations ORDER BY rowid"), names);
  const auto applied = db.rows("SELECT applied_at FROM schema_migrations ORDER BY rowid");
  EXPECT_EQ(db.one("SELECT typeof(applied_at) FROM schema_migrations LIMIT 1"), "integer");

  {
    auto store = open_store(dir.db());
    ASSERT_TRUE(store);
    EXPECT_EQ(test::ok(store->setting("kept")), "yes");
  }
  EXPECT_EQ(db.rows("SELECT name FROM schema_migrations ORDER BY rowid"), names);
  EXPECT_EQ(db.rows("SELECT applied_at FROM schema_migrations ORDER BY rowid"), applied);

  // A recorded migration is never run again, whatever its text now says.
  auto c = connect(dir.db());
  // The name alone decides whether a migration runs: "v1" is already recorded, so this text never
  // reaches SQLite, which would reject it.
  const Migration changed[] = {{"v1", "this is not SQL"}};
  EXPECT_TRUE(apply_list(*c, changed));
}

TEST(Migrations, AFailedMigrationLeavesNoTraceAndKeepsTheOnesBefore) {
  TempDir dir;
  auto c = connect(dir.db());
  // The second migration creates b before its INSERT fails, so b can only be missing afterwards if
  // the whole migration is rolled back, not just the failing statement.
  const Migration list[] = {
      {"first", "CREATE TABLE a (x INTEGER);"},
      {"second", "CREATE TABLE b (x INTEGER); INSERT INTO nowhere VALUES (1);"},
      {"third", "CREATE TABLE d (x INTEGER);"},
  };
  auto r = apply_list(*c, list);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no such table: nowhere"), std::string::npos);
  RawDb db(dir.db());
  EXPECT_EQ(db.rows("SELECT name FROM schema_migrations"), std::vector<std::string>{"first"});
  // Table a stays from the finished migration, b is undone with its own, and d is absent because
  // the list stops at the first failure.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'd') ORDER BY 1"),
            std::vector<std::string>{"a"});
}

TEST(Migrations, StatementsSplitOnlyAtCompleteStatements) {
  struct Case {
    const char* sql;
    std::vector<std::string> statements;
  };
  // Each statement keeps its semicolon and any leading space or comment. Semicolons inside
  // strings, comments and trigger bodies do not split, a tail of mere whitespace is dropped, and a
  // last statement without a semicolon is still returned.
  const Case cases[] = {
      {"CREATE TABLE a (x);CREATE TABLE b (y);", {"CREATE TABLE a (x);", "CREATE TABLE b (y);"}},
      {"INSERT INTO t VALUES ('a;b'); SELECT 1;", {"INSERT INTO t VALUES ('a;b');", " SELECT 1;"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN DELETE FROM b; DELETE FROM c; END; SELECT 2;",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN DELETE FROM b; DELETE FROM c; END;",
        " SELECT 2;"}},
      {"SELECT 1; SELECT 2", {"SELECT 1;", " SELECT 2"}},
      {"SELECT 1;\n  \n", {"SELECT 1;"}},
      {"-- a comment; with a semicolon\nSELECT 1;", {"-- a comment; with a semicolon\nSELECT 1;"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_statements(c.sql), c.statements) << c.sql;
}

TEST(Migrations, UnquoteRemovesOnlyMatchingQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Quotes go only when the first and last characters form a pair. A lone quote stays, since one
  // character cannot both open and close, while an empty quoted name becomes the empty string.
  const Case cases[] = {{"\"a b\"", "a b"}, {"[x]", "x"},   {"`y`", "y"},   {"plain", "plain"},
                        {"\"", "\""},       {"[x\"", "[x\""}, {"\"x]", "\"x]"}, {"``", ""}};
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.out) << c.in;
}

// A database migrated to just before v4_sessions, with `session` already in process_snapshots.
void prepare_half_v4(const std::filesystem::path& path, const char* session_type) {
  // Leaves v4_sessions unrecorded although one of its columns exists, so the next open runs that
  // migration and meets the column.
  auto c = connect(path);
  ASSERT_TRUE(apply_list(*c, before("v4_sessions")));
  RawDb db(path);
  db.exec(std::string("ALTER TABLE process_snapshots ADD COLUMN session ") + session_type);
}

TEST(Migrations, AddColumnOfAnExistingColumnWithTheSameTypeIsSkipped) {
  TempDir dir;
  prepare_half_v4(dir.db(), "text NOT NULL DEFAULT ''");  // same type, other letter case
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  RawDb db(dir.db());
  // SQLite refuses to add a column twice, so the open succeeds only if session is skipped while
  // the other columns are still added.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM pragma_table_info('process_snapshots') "
                   "WHERE name IN ('session', 'project', 'agent', 'started_by')"),
            "4");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM schema_migrations"), std::to_string(all().size()));
}

TEST(Migrations, AddColumnOfAnExistingColumnWithAnotherTypeFailsTheOpen) {
  TempDir dir;
  prepare_half_v4(dir.db(), "INTEGER");
  // Called directly instead of through open_store, because the test needs the error itself.
  auto opened = Storage::open(dir.db());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StorageError::Kind::Sqlite);
  EXPECT_EQ(opened.error().sqlite_code(), SQLITE_MISMATCH);
  EXPECT_EQ(opened.error().message(),
            "sqlite error: process_snapshots.session exists as INTEGER, the migration declares "
            "TEXT");
  RawDb db(dir.db());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM schema_migrations WHERE name = 'v4_sessions'"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM pragma_table_info('process_snapshots') "
                   "WHERE name = 'project'"),
            "0");
}

TEST(Migrations, AddColumnRecognitionFollowsTheWords) {
  TempDir dir;
  auto c = connect(dir.db());
  const Migration base[] = {{"base", "CREATE TABLE t (a INTEGER, \"b c\" TEXT);"}};
  ASSERT_TRUE(apply_list(*c, base));
  struct Case {
    const char* sql;
    bool succeeds;  // false: the statement ran and hit the existing column
  };
  const Case cases[] = {
      {"-- adds a\nALTER TABLE t ADD COLUMN a INTEGER;", true},
      {"/* adds a */ alter table t add column a integer;", true},
      {"ALTER TABLE \"t\" ADD COLUMN [a] INTEGER;", true},
      {"ALTER TABLE t ADD a INTEGER;", false},  // without COLUMN: always run
      {"ALTER TABLE t ADD COLUMN a;", false},    // the column word keeps its ';'
  };
  int n = 0;
  for (const auto& k : cases) {
    // Each case needs its own name: a successful one is recorded, and a second migration under the
    // same name would be skipped and pass without its SQL being looked at.
    const std::string name = "case" + std::to_string(n++);
    const Migration m[] = {{name, k.sql}};
    EXPECT_EQ(static_cast<bool>(apply_list(*c, m)), k.succeeds) << k.sql;
  }
  auto found = column_type(*c, "t", "b c");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "TEXT");
  // A missing column is a successful result holding no type, not an error.
  EXPECT_EQ(*column_type(*c, "t", "missing"), std::nullopt);
}

TEST(Migrations, WatchAllCopyKeepsEveryWatchWithItsId) {
  TempDir dir;
  {
    auto c = connect(dir.db());
    ASSERT_TRUE(apply_list(*c, before("v3_watch_all")));
  }
  {
    RawDb db(dir.db());
    // One watch by name and one by process, with gaps in the ids: a copy that numbered its rows
    // afresh would give 1 and 2 instead of 4 and 9.
    db.exec(
        "INSERT INTO watches (id, name, pid, start_time, boot_session, created_at, expires_at) "
        "VALUES (4, 'cc1plus', NULL, NULL, NULL, 10, 20), (9, NULL, 42, 7, 'boot', 11, 21)");
  }
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  RawDb db(dir.db());
  EXPECT_EQ(db.rows("SELECT id, name, pid, start_time, boot_session, created_at, expires_at, "
                    "all_processes FROM watches ORDER BY id"),
            (std::vector<std::string>{"4|cc1plus|NULL|NULL|NULL|10|20|0",
                                      "9|NULL|42|7|boot|11|21|0"}));
}

// ---- the unknown-migration rule -----------------------------------------------------------------

bool present(const std::filesystem::path& p) { return std::filesystem::exists(p); }

TEST(RecreateIfUnknown, DeletesTheDatabaseAndItsCompanionsThenOpenBuildsANewOne) {
  TempDir dir;
  {
    auto store = open_store(dir.db());
    ASSERT_TRUE(store);
    test::ok(store->set_setting("old", "value"));
  }
  {
    RawDb db(dir.db());
    // The whole name is compared, not its number: this build knows a v6 migration, yet this v6
    // name counts as unknown.
    db.exec("INSERT INTO schema_migrations VALUES ('v6_from_the_future', 0)");
  }
  // SQLite may remove its companion files when the last connection closes, so both are put in
  // place to give the deletion something to remove.
  std::ofstream(dir.db().string() + "-wal") << "";
  std::ofstream(dir.db().string() + "-shm") << "";

  testing::internal::CaptureStderr();
  auto r = recreate_if_unknown(dir.db());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_NE(log.find("WARN ondacd::storage::migrations: Database records the unknown migration "
                     "v6_from_the_future: deleting " +
                     dir.db().string() + " and creating it again"),
            std::string::npos)
      << log;
  // The call only deletes. The new database appears when open_store runs below, so these checks
  // must come before it.
  EXPECT_FALSE(present(dir.db()));
  EXPECT_FALSE(present(dir.db().string() + "-wal"));
  EXPECT_FALSE(present(dir.db().string() + "-shm"));

  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  EXPECT_EQ(test::ok(store->setting("old")), std::nullopt);
  RawDb db(dir.db());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM schema_migrations"), std::to_string(all().size()));
}

TEST(RecreateIfUnknown, LeavesAloneWhatItCannotRead) {
  TempDir dir;
  // No file at all.
  EXPECT_TRUE(recreate_if_unknown(dir.db()));
  EXPECT_FALSE(present(dir.db()));

  // A file that is not a database: kept, and the open then fails.
  std::ofstream(dir.db()) << "not a database, just text that is long enough to have a header....";
  // Success here means only that nothing was deleted; the unreadable file is reported by the open
  // that follows.
  EXPECT_TRUE(recreate_if_unknown(dir.db()));
  EXPECT_TRUE(present(dir.db()));
  auto opened = Storage::open(dir.db());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StorageError::Kind::Sqlite);

  // A database without schema_migrations: kept.
  std::filesystem::remove(dir.db());
  {
    RawDb db(dir.db());
    db.exec("CREATE TABLE other (x)");
  }
  EXPECT_TRUE(recreate_if_unknown(dir.db()));
  EXPECT_TRUE(present(dir.db()));

  // A database whose migrations are all known: kept.
  std::filesystem::remove(dir.db());
  { ASSERT_TRUE(open_store(dir.db())); }
  EXPECT_TRUE(recreate_if_unknown(dir.db()));
  RawDb db(dir.db());
  // A deleted database would have no schema_migrations table to count, so the full count shows
  // that the file was kept.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM schema_migrations"), std::to_string(all().size()));
}

TEST(RecreateIfUnknown, AFailedDeletionIsAnIoError) {
  TempDir dir;
  { ASSERT_TRUE(open_store(dir.db())); }
  {
    RawDb db(dir.db());
    // In WAL mode SQLite would need the -shm path for itself, and the directory created below
    // would block it. The unknown migration could then not be read. The store above is closed
    // first because leaving WAL mode needs the only connection.
    db.exec("PRAGMA journal_mode = DELETE");  // so that reading it needs no companion file
    db.exec("INSERT INTO schema_migrations VALUES ('unknown', 0)");
  }
  // A companion that cannot be unlinked (a directory), even by root.
  const std::filesystem::path shm = dir.db().string() + "-shm";
  std::filesystem::create_directory(shm);
  // The file inside matters too: std::filesystem::remove deletes an empty directory, so only a
  // filled one resists that call as well as a plain unlink.
  std::ofstream(shm / "keep") << "x";

  auto r = recreate_if_unknown(dir.db());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageError::Kind::Io);
  EXPECT_EQ(r.error().message(), "io error: cannot delete " + shm.string() + ": Is a directory");
  // The deletion is not all or nothing: an error can be returned when the database itself is
  // already gone.
  EXPECT_FALSE(present(dir.db()));  // deleted in order: the file first
}

}  // namespace
}  // namespace ondac::storage::migrations
