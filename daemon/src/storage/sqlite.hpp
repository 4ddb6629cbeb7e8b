#pragma once
// Small owning types over SQLite's C API, used only on the database thread (and by the short-lived
// connection of the unknown-migration check). Failures are thrown as `SqliteError` inside the
// store's synchronous functions and turned back into results at their edge with `guarded`, so a
// transaction guard rolls back on every failure path without hand-written unwinding.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/result.hpp"
#include "storage/mod.hpp"

namespace ondac::storage {

template <class T>
using SqlResult = Result<T, SqliteError>;

// The connection's current error (extended result code and message).
SqliteError last_error(sqlite3* db);
[[noreturn]] void throw_error(sqlite3* db);
[[noreturn]] void throw_error(int code, std::string message);

// A prepared statement. Owned statements are finalized when dropped; statements borrowed from the
// connection's cache are only reset, so that a half-read cursor never keeps a read transaction
// open.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt, bool owned) noexcept : stmt_(stmt), owned_(owned) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  Statement& bind_int(int index, std::int64_t value);
  // SQLite integers are signed 64-bit: a larger value is refused, never wrapped.
  Statement& bind_uint(int index, std::uint64_t value);
  Statement& bind_real(int index, double value);
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_null(int index);
  template <class T>
  Statement& bind_opt_int(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    if constexpr (std::is_signed_v<T>) {
      return bind_int(index, static_cast<std::int64_t>(*value));
    } else {
      return bind_uint(index, static_cast<std::uint64_t>(*value));
    }
  }
  Statement& bind_opt_text(int index, const std::optional<std::string>& value);
  // For counters and times that the store compares but never needs beyond SQLite's range: a value
  // above the largest signed 64-bit integer is stored as that integer, so one saturated counter
  // cannot make a whole write fail.
  Statement& bind_uint_clamped(int index, std::uint64_t value);

  // Named parameters (":name"); a name the statement does not have is an error, not a no-op.
  int parameter(const char* name) const;

  // True while a row is ready; false once the statement has finished.
  bool step();
  // Steps to the end, for statements that return no rows (or whose rows do not matter).
  void run();
  // Ready to run again: back to the start, every parameter NULL.
  void reset();

  bool is_null(int column) const;
  // Integers must be stored as integers and fit the asked type.
  template <class I>
  I integer(int column) const {
    const std::int64_t v = int64(column);
    if (!std::in_range<I>(v)) out_of_range(column, v);
    return static_cast<I>(v);
  }
  template <class I>
  std::optional<I> opt_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer<I>(column);
  }
  bool boolean(int column) const { return int64(column) != 0; }
  double real(int column) const;  // a stored integer reads as its value
  std::optional<double> opt_real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> opt_text(int column) const;
  // A sum or maximum read as an unsigned count: integers below 0 and reals below 0 (or NaN) give
  // 0, reals beyond the unsigned range the largest value, other reals are truncated. None for NULL.
  std::optional<std::uint64_t> opt_truncated(int column) const;

 private:
  std::int64_t int64(int column) const;
  [[noreturn]] void wrong_type(int column, std::string_view wanted) const;
  [[noreturn]] void out_of_range(int column, std::int64_t value) const;
  sqlite3* db() const { return sqlite3_db_handle(stmt_); }
  sqlite3_stmt* stmt_;
  bool owned_;
};

class Connection {
 public:
  // Opens `path` with the given sqlite3_open_v2 flags; extended result codes are switched on.
  static SqlResult<std::unique_ptr<Connection>> open(const std::string& path, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const noexcept { return db_; }

  // Runs every statement of `sql` (no parameters).
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);
  // A statement prepared once per connection and kept for the connection's life; for the
  // statements that run on every call of frequent operations.
  Statement cached(std::string_view sql);

  std::int64_t changes() const noexcept { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& connection_;
  bool committed_ = false;
};

// Runs `body` and returns its value, or the SQLite error it threw.
template <class T, class F>
SqlResult<T> guarded(F&& body) {
  try {
    return SqlResult<T>(body());
  } catch (SqliteError& e) {
    return Failure{std::move(e)};
  }
}

// A closure's SQLite result as the store's result.
template <class T>
Result<T, StorageError> lift(Result<T, SqliteError> r) {
  if (r) return std::move(r).value();
  return Failure{StorageError::sqlite(std::move(r).error())};
}

}  // namespace ondac::storage
