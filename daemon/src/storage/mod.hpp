#pragma once
// The daemon's store: one SQLite database file, one database thread that owns the only connection.
// Every operation is a closure over that connection, queued to the thread and answered through a
// one-shot reply, so the event loop never blocks on SQL and no lock exists around it. Closures run
// one at a time in the order they were submitted.
//
// Replies are `Reply<T>`: event-loop code awaits them through its adapter; plain code (tools,
// tests) calls `Storage::wait`. A reply that arrives empty (the thread had ended, or the closure
// was dropped) is the closed-connection error; `Storage::settle` makes that conversion.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "storage/actions.hpp"
#include "storage/error.hpp"
#include "storage/sampling.hpp"
#include "storage/watches.hpp"
#include "sync/oneshot.hpp"

namespace ondac::storage {

template <class T, class E = StorageError>
using Reply = sync::OneShotReceiver<Result<T, E>>;

// What "no value" looks like in a reply.
using Done = std::monostate;

class Connection;

namespace detail {
struct Task {
  virtual ~Task() = default;
  virtual void run(Connection& connection) = 0;
};
struct Queue;
}  // namespace detail

// The two sampling periods as stored; a period that is absent or not accepted is none.
struct StoredSampling {
  std::optional<std::uint64_t> process_secs;
  std::optional<std::uint64_t> system_secs;
  bool operator==(const StoredSampling&) const = default;
};

class Storage {
 public:
  // Starts the database thread on a connection to `path` (created when missing, mode 0600) and
  // runs the open sequence there: incremental auto-vacuum, the migrations, WAL, synchronous
  // NORMAL and a 2000 KiB page cache. Blocks until the sequence has finished: it runs once, at
  // start-up, before anything else could use the loop. Call `migrations::recreate_if_unknown`
  // first.
  static Result<std::shared_ptr<Storage>, StorageError> open(const std::filesystem::path& path);

  // Lets every queued closure run, then ends the thread and closes the connection.
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  // Ends the database thread after the closures already queued; every later operation answers
  // the closed-connection error.
  void close();

  // An empty reply becomes the closed-connection error.
  template <class T, class E>
  static Result<T, E> settle(std::optional<Result<T, E>> reply) {
    if (reply) return std::move(*reply);
    return Failure{E(StorageError::connection_closed())};
  }
  // Blocks for the reply; for tools, tests and start-up code that runs before the loop.
  template <class T, class E>
  static Result<T, E> wait(Reply<T, E>&& reply) {
    return settle<T, E>(std::move(reply).wait());
  }

  // ---- settings -------------------------------------------------------------------------------
  Reply<std::optional<std::string>> setting(std::string key);
  Reply<Done> set_setting(std::string key, std::string value);
  // `now` in seconds since the epoch; restarts network learning only when detail was "off".
  Reply<Done> set_network_detail(bool on, std::uint64_t now);
  Reply<std::optional<std::string>> network_learning_since(std::uint64_t now);
  Reply<Done> set_sampling(std::uint64_t process_secs, std::uint64_t system_secs);
  Reply<bool> network_detail();
  Reply<StoredSampling> sampling();

  // ---- watches --------------------------------------------------------------------------------
  Reply<Watch, WatchError> add_watch(WatchTarget target, std::uint64_t now,
                                     std::uint64_t expires_at);
  Reply<bool> remove_watch(std::int64_t id);
  Reply<std::vector<Watch>> active_watches(std::uint64_t now);
  Reply<std::vector<WatchSummary>> list_watches(std::uint64_t now);
  // Measured afresh on every call (the recording-cost request wants the current figure).
  Reply<std::optional<double>> bytes_per_snapshot_row();

  // ---- actions --------------------------------------------------------------------------------
  Reply<std::map<actions::ActionKind, actions::Setting>> action_settings();
  Reply<Done> set_action_setting(actions::ActionKind kind, bool enabled, bool cli);
  Reply<Done> log_action(actions::LogEntry entry);
  Reply<std::vector<actions::LogEntry>> action_log(std::uint32_t limit);

  // Runs `body(Connection&) -> Result<T, E>` on the database thread. The building block of every
  // operation above and of the other storage modules.
  template <class T, class E = StorageError, class F>
  Reply<T, E> call(F body) {
    auto [tx, rx] = sync::oneshot<Result<T, E>>();
    struct Job final : detail::Task {
      Job(F b, sync::OneShotSender<Result<T, E>> s) : body(std::move(b)), reply(std::move(s)) {}
      void run(Connection& connection) override { reply.send(body(connection)); }
      F body;
      sync::OneShotSender<Result<T, E>> reply;
    };
    submit(std::make_unique<Job>(std::move(body), std::move(tx)));
    return std::move(rx);
  }

 private:
  explicit Storage(std::filesystem::path path);
  void submit(std::unique_ptr<detail::Task> task);

  std::filesystem::path path_;
  std::shared_ptr<detail::Queue> queue_;
  std::shared_ptr<watches::RowSizeCache> row_size_;
  std::thread thread_;
};

}  // namespace ondac::storage
