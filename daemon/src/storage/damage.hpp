#pragma once
// A damaged database file is never used and never deleted: at start-up the store is checked
// (SQLite's quick_check) before anything writes to it; a damaged one is renamed aside, with its
// "-wal", "-shm" and "-journal" companions, to "daemon.db.damaged-<UTC time>", and a new store is
// started in its place. A daemon that kept writing into a malformed file would lose more of it;
// one that refused to start would leave the machine unmonitored at every start.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "storage/error.hpp"

struct sqlite3;

namespace ondac::storage {

class Storage;

// What start-up found and did: why the file was taken for damaged, where its bytes are kept, and
// when (seconds since the epoch).
struct DamagedStore {
  std::string reason;
  std::filesystem::path kept_as;
  std::uint64_t at = 0;
  bool operator==(const DamagedStore&) const = default;
};

// Why the database at `path` is damaged, or none when it is sound or cannot be judged (no file,
// not a regular file, a lock or an I/O error: those are the open's to report). An empty file
// counts as damaged: the store never leaves one behind (it is created and given its schema in one
// start), so an empty file is a store that lost its contents; a first start has no file at all.
// The check's own connection does not checkpoint on close, so the file keeps the bytes it had.
// `stop`, asked between steps of the check, ends it early (with no verdict) once it says true: a
// stop asked for during the check of a large store need not wait for it.
using StopAsked = std::function<bool()>;

// A stop of the check asked for from another thread. SQLite checks a tree in one step, which can
// take seconds on a slow disk, and it does not ask `StopAsked` meanwhile: `ask` interrupts it.
class CheckStop {
 public:
  // From any thread: the check ends at once, or does not begin.
  void ask();
  bool asked() const;
  // The connection that `ask` interrupts while the check runs; none after it.
  void running(sqlite3* db);

 private:
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  bool asked_ = false;
};

std::optional<std::string> damage_of(const std::filesystem::path& path, bool refuse_links = false,
                                     const StopAsked& stop = {}, CheckStop* interrupt = nullptr);

// Renames `path` and its companions to "<path>.damaged-<UTC time of at>" (with "-2", "-3", ...
// when that name is taken) and the same suffixes; a companion that does not exist is skipped.
// Returns the new name of the database file, or an I/O error naming both paths.
Result<std::filesystem::path, StorageError> move_aside(const std::filesystem::path& path,
                                                       std::uint64_t at);

struct CheckedStore {
  std::shared_ptr<Storage> store;       // none when a stop was asked for during the check
  std::optional<DamagedStore> damaged;  // set when the old file was moved aside
  bool stopped = false;                 // a stop ended the check: nothing was moved or opened
};

// The start-up open: the damage check (moving a damaged file aside and logging it as an error),
// the unknown-migration rule, then `Storage::open`. When the open itself finds the file malformed
// or not a database (damage the quick check does not see), that file is moved aside too and a new
// store is opened, once. `now` is the wall-clock time in seconds since the epoch. A stop asked for
// during the check ends it and returns `stopped`, the file as it was.
Result<CheckedStore, StorageError> open_checked(const std::filesystem::path& path,
                                                bool refuse_links, std::uint64_t now,
                                                const StopAsked& stop = {}, CheckStop* interrupt = nullptr);

}  // namespace ondac::storage
