#pragma once
// The store's error type (part of the store's module; kept in its own header so that the record
// modules can name it without the whole store).

#include <cstdint>
#include <string>
#include <utility>

namespace ondac::storage {

// An error reported by SQLite: its extended result code and its message.
struct SqliteError {
  int code = 0;
  std::string message;
  bool operator==(const SqliteError&) const = default;
};

// The error of every store operation.
class StorageError {
 public:
  enum class Kind : std::uint8_t {
    Sqlite,    // a database-thread call failed: the closure's SQLite error, or the thread is gone
    Database,  // the SQLite library reported an error directly, outside the database thread
    Io,        // the operating system refused a file operation
  };

  static StorageError sqlite(SqliteError error);
  static StorageError connection_closed();
  static StorageError database(SqliteError error);
  // `what` says what failed and why, e.g. "cannot delete /x/daemon.db: Permission denied".
  static StorageError io(std::string what);

  Kind kind() const noexcept { return kind_; }
  bool is_connection_closed() const noexcept { return closed_; }
  // The SQLite extended result code; 0 when the error did not come from SQLite.
  int sqlite_code() const noexcept { return code_; }
  // The wrapped error's own text.
  const std::string& detail() const noexcept { return detail_; }

  // Display text: "sqlite error: …", "database error: …" or "io error: …".
  std::string message() const;
  // The variant name around the wrapped error, for logs written by developers.
  std::string debug() const;

 private:
  StorageError(Kind kind, bool closed, int code, std::string detail)
      : kind_(kind), closed_(closed), code_(code), detail_(std::move(detail)) {}
  Kind kind_;
  bool closed_;
  int code_;
  std::string detail_;
};

}  // namespace ondac::storage
