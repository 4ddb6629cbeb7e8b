#pragma once
// The schema of the store, as an ordered list of named migrations, the runner that applies the
// missing ones, and the rule that deletes a database recording a migration this build does not
// know (a newer build's file cannot be trusted to have the columns this one writes).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "storage/error.hpp"

namespace ondac::storage {
class Connection;
}

namespace ondac::storage::migrations {

struct Migration {
  std::string_view name;
  std::string_view sql;  // several statements separated by semicolons
};

// The migrations of this build, in order.
std::span<const Migration> all();

// Deletes the database file and its "-wal" and "-shm" companions when the database records a
// migration that is not in `all()`. Anything that keeps the check from reading the database leaves
// it alone; only a failed deletion is an error (kind Io). With `refuse_links` a path through a
// symbolic link is not read (as `Storage::open` with it).
Result<std::monostate, StorageError> recreate_if_unknown(const std::filesystem::path& path,
                                                         bool refuse_links = false);

// Applies `all()`.
Result<std::monostate, SqliteError> apply(Connection& c);
// Applies the entries of `list` that `schema_migrations` does not record, each in one deferred
// transaction; stops at the first failure, which is rolled back.
Result<std::monostate, SqliteError> apply_list(Connection& c, std::span<const Migration> list);

// The declared type of `table`.`column`, or none when the table has no such column.
Result<std::optional<std::string>, SqliteError> column_type(Connection& c, std::string_view table,
                                                            std::string_view column);
// One identifier word without its SQL quotes ("x", [x] or `x`).
std::string_view unquote(std::string_view identifier);

// The statements of `sql`, split at semicolons that end a complete statement.
std::vector<std::string> split_statements(std::string_view sql);

}  // namespace ondac::storage::migrations
