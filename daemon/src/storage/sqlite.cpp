/*
 * Wraps SQLite's C calls so that failures surface as thrown SqliteError values, except in
 * Connection::open, which returns a Result. Connection hands out Statements, either owned ones
 * from prepare or ones borrowed from its cache; the caller binds, steps and then reads columns of
 * the current row. The typed readers check the stored type first, so text is not silently read as
 * a number or the reverse. A borrowed Statement and a Transaction must end before their
 * Connection, whose handles they use.
 */
#include "storage/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace ondac::storage {

SqliteError last_error(sqlite3* db) {
  return SqliteError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

void throw_error(sqlite3* db) { throw last_error(db); }

void throw_error(int code, std::string message) { throw SqliteError{code, std::move(message)}; }

// ---- Statement ------------------------------------------------------------------------------

Statement::~Statement() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // Resetting closes the cursor, and clearing drops the text copies made by bind_text, so the
    // next borrower starts with NULL parameters.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

namespace {
void check_bind(sqlite3_stmt* stmt, int rc) {
  if (rc != SQLITE_OK) throw_error(sqlite3_db_handle(stmt));
}
}  // namespace

Statement& Statement::bind_int(int index, std::int64_t value) {
  check_bind(stmt_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_uint(int index, std::uint64_t value) {
  if (!std::in_range<std::int64_t>(value)) {
    throw_error(SQLITE_RANGE,
                fmt::format("value {} of parameter {} is beyond SQLite's 64-bit integers", value,
                            index));
  }
  return bind_int(index, static_cast<std::int64_t>(value));
}

Statement& Statement::bind_real(int index, double value) {
  check_bind(stmt_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so value may view a temporary such as the
  // result of std::to_string.
  check_bind(stmt_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_null(int index) {
  check_bind(stmt_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Statement& Statement::bind_uint_clamped(int index, std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return bind_int(index, static_cast<std::int64_t>(std::min(value, kMax)));
}

int Statement::parameter(const char* name) const {
  const int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0) throw_error(SQLITE_RANGE, fmt::format("the statement has no parameter {}", name));
  return index;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_error(db());
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) wrong_type(column, "an integer");
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) wrong_type(column, "a number");
  return sqlite3_column_double(stmt_, column);
}

std::optional<double> Statement::opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

std::optional<std::uint64_t> Statement::opt_truncated(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(stmt_, column);
      return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt_, column);
      // Written as a negated test so that NaN, for which v > 0 is false, also gives 0.
      if (!(v > 0)) return 0;
      // The constant is 2^64, the first real too large for the type. Casting it would be undefined
      // behaviour, so this test must come before the cast.
      if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(v);
    }
    default:
      wrong_type(column, "a number");
  }
}

std::string Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) wrong_type(column, "text");
  // The pointer is fetched before the length, the order SQLite advises because fetching text may
  // convert the value. Using the length keeps embedded zero bytes, and the copy is needed because
  // the pointer dies at the next step or reset.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  if (!p) throw_error(db());  // out of memory while converting
  return std::string(p, static_cast<std::size_t>(n));
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

void Statement::wrong_type(int column, std::string_view wanted) const {
  static constexpr std::string_view kTypes[] = {"", "an integer", "a real", "text", "a blob",
                                                "NULL"};
  const int type = sqlite3_column_type(stmt_, column);
  const char* name = sqlite3_column_name(stmt_, column);
  throw_error(SQLITE_MISMATCH,
              fmt::format("column {} ({}) holds {}, expected {}", column, name ? name : "?",
                          type >= 1 && type <= 5 ? kTypes[type] : "an unknown type", wanted));
}

void Statement::out_of_range(int column, std::int64_t value) const {
  const char* name = sqlite3_column_name(stmt_, column);
  throw_error(SQLITE_MISMATCH, fmt::format("column {} ({}) holds {}, out of range", column,
                                           name ? name : "?", value));
}

// ---- Connection -----------------------------------------------------------------------------

SqlResult<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and the message lives in it, so the
  // error is copied out before the close. Closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    SqliteError e = db ? last_error(db) : SqliteError{rc, sqlite3_errstr(rc)};
    if (e.code == SQLITE_CANTOPEN_SYMLINK) {
      e.message = "the path goes through a symbolic link, which is refused here";
    }
    e.message = fmt::format("cannot open {}: {}", path, e.message);
    sqlite3_close(db);
    return Failure{std::move(e)};
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void Connection::exec(std::string_view sql) {
  // sqlite3_exec wants a terminated string; the copy is cheap next to running the statements.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw_error(db_);
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql need not be terminated. Only the first statement is compiled;
  // text without one, such as a lone comment, succeeds with a null stmt, which is tested below.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    throw_error(db_);
  }
  if (!stmt) throw_error(SQLITE_MISUSE, "empty statement");
  return Statement(stmt, true);
}

// Callers asking for the same text share one sqlite3_stmt, so a second Statement for it must not
// be taken while the first is alive: the end of either would reset the other. The exact text is
// the key, so SQL with values written into it would keep growing the cache.
Statement Connection::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      throw_error(db_);
    }
    if (!stmt) throw_error(SQLITE_MISUSE, "empty statement");
    it = cache_.emplace(std::string(sql), stmt).first;
  }
  return Statement(it->second, false);
}

// ---- Transaction ----------------------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // Deferred means no lock is taken until the first read or write. SQLite refuses a BEGIN inside
  // an open transaction, so two Transactions on one connection cannot overlap.
  connection_.exec("BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // A failed statement may already have ended the transaction (SQLite rolls back by itself on
  // some errors); only a transaction still open is rolled back.
  if (!committed_ && !sqlite3_get_autocommit(connection_.handle())) {
    // Calls SQLite directly and ignores the result, since exec could throw and this may run while
    // another exception unwinds.
    sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  connection_.exec("COMMIT");
  // Set only once COMMIT has succeeded; if it throws, say with SQLITE_BUSY, the destructor can
  // still roll back.
  committed_ = true;
}

}  // namespace ondac::storage
