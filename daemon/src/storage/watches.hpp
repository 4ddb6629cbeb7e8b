#pragma once
// Watches: requests to store every store-tick row of some processes for a while, whatever their
// impact (one named group, one process run, or the whole system), and the cost estimate of a
// full recording.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "storage/error.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::storage {

class Connection;
class Statement;

class WatchError;

// What a watch records.
struct WatchTarget {
  struct Group {
    std::string name;
    bool operator==(const Group&) const = default;
  };
  struct Instance {
    std::int32_t pid = 0;
    std::uint64_t start_time = 0;
    std::string boot_session;
    bool operator==(const Instance&) const = default;
  };
  struct All {
    bool operator==(const All&) const = default;
  };

  std::variant<Group, Instance, All> target;
  bool operator==(const WatchTarget&) const = default;

  static WatchTarget group(std::string name) { return {Group{std::move(name)}}; }
  static WatchTarget instance(std::int32_t pid, std::uint64_t start_time, std::string boot) {
    return {Instance{pid, start_time, std::move(boot)}};
  }
  static WatchTarget all() { return {All{}}; }

  static constexpr std::size_t kMaxNameBytes = 256;
  // Called by the add-watch handler before `Storage::add_watch`.
  Result<std::monostate, WatchError> validate() const;
};
void write_json(JsonSink& s, const WatchTarget& v);

struct Watch {
  std::int64_t id = 0;
  WatchTarget target;
  std::uint64_t created_at = 0;  // seconds since the epoch
  std::uint64_t expires_at = 0;
  bool operator==(const Watch&) const = default;
};
void write_json(JsonSink& s, const Watch& v);

// One item of the watch list.
struct WatchSummary {
  Watch watch;
  std::uint64_t samples = 0;  // stored rows the watch matched since it was created
  std::optional<std::uint64_t> first_sample_at;
  std::optional<std::uint64_t> last_sample_at;
  std::optional<std::uint64_t> bytes;  // whole-system watches only, when the row size is known
  bool operator==(const WatchSummary&) const = default;
};
void write_json(JsonSink& s, const WatchSummary& v);

class WatchError {
 public:
  enum class Kind : std::uint8_t { Storage, Invalid, TooMany };
  WatchError(StorageError error) : kind_(Kind::Storage), storage_(std::move(error)) {}  // NOLINT
  static WatchError invalid(std::string message) { return WatchError(Kind::Invalid, message); }
  static WatchError too_many() { return WatchError(Kind::TooMany, {}); }

  Kind kind() const noexcept { return kind_; }
  const std::optional<StorageError>& storage() const noexcept { return storage_; }
  std::string message() const;

 private:
  WatchError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::optional<StorageError> storage_;
  std::string message_;
};

// The reply of the recording-cost request.
struct RecordingCost {
  std::uint64_t processes = 0;
  std::uint64_t ticks_per_hour = 0;
  std::uint64_t rows_per_hour = 0;
  std::optional<double> bytes_per_row;
  std::optional<std::uint64_t> bytes_per_hour;
  bool operator==(const RecordingCost&) const = default;
};
// Keys in sorted order: bytes_per_hour, bytes_per_row, processes, rows_per_hour, ticks_per_hour.
void write_json(JsonSink& s, const RecordingCost& v);

namespace watches {

inline constexpr std::size_t kMaxActive = 16;
inline constexpr std::uint64_t kTicksPerHour = 120;  // one store tick every 30 s
inline constexpr std::chrono::seconds kRowSizeMaxAge{300};

// The last measured bytes per stored process row, shared by every holder of the store. Locked
// only inside database-thread calls.
struct RowSizeCache {
  std::mutex mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, double>> measured;
};

RecordingCost recording_cost(std::uint64_t processes, std::optional<double> bytes_per_row);

// The synchronous work of the store's watch operations, over the database thread's connection.
Result<std::vector<Watch>, SqliteError> active_watches(Connection& c, std::uint64_t now);
// Reads one row of the active-watch query (columns id, name, pid, start_time, boot_session,
// created_at, expires_at, all_processes); throws the row's read error as `SqliteError`.
Watch row_to_watch(const Statement& row);
Result<Watch, WatchError> add(Connection& c, const WatchTarget& target, std::uint64_t now,
                              std::uint64_t expires_at);
Result<bool, SqliteError> remove(Connection& c, std::int64_t id);
Result<std::vector<WatchSummary>, SqliteError> list(Connection& c, std::uint64_t now,
                                                    RowSizeCache& cache,
                                                    std::chrono::steady_clock::time_point instant);
// Bytes of `process_snapshots` and its indexes per row; none when the table is empty or the
// measurement fails.
std::optional<double> measured_row_bytes(Connection& c);
// The cached measurement while it is younger than 300 s at `instant`, else a new one.
std::optional<double> cached_row_bytes(Connection& c, RowSizeCache& cache,
                                       std::chrono::steady_clock::time_point instant);

}  // namespace watches
}  // namespace ondac::storage
