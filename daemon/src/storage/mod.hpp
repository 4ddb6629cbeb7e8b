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
#include "lib/system.hpp"
#include "storage/actions.hpp"
#include "storage/cpu_history.hpp"
#include "storage/error.hpp"
#include "storage/host_traffic.hpp"
#include "storage/ranking.hpp"
#include "storage/retention.hpp"
#include "storage/sampling.hpp"
#include "storage/session_usage.hpp"
#include "storage/tick.hpp"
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
  // first. With `refuse_links` a path that goes through a symbolic link anywhere is not opened
  // (the system-mode daemon: nobody may point its writes at another file).
  static Result<std::shared_ptr<Storage>, StorageError> open(const std::filesystem::path& path,
                                                             bool refuse_links = false);

  // Lets every queued closure run, then ends the thread and closes the connection.
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  // Ends the database thread after the closures already queued and the attempts the action log
  // still counts; every later operation answers the closed-connection error.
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
  // A refusal that repeats one logged within the span is counted into that row (see
  // `actions::kBurstSecs`); the count is written by the next write of the log after the span, by
  // `write_action_bursts`, before any read of the log and when the store closes.
  Reply<Done> log_action(actions::LogEntry entry);
  Reply<Done> write_action_bursts();
  Reply<std::vector<actions::LogEntry>> action_log(std::uint32_t limit);

  // ---- history writes ---------------------------------------------------------------------------
  // The watches active at the tick time are read first, then the selected process rows, one
  // battery row and one system row are written in one transaction: all of them or none.
  Reply<Done> store_tick_at(StoreTick tick);
  // The same, with the tick's process list handed back once written (its contents spent), so that
  // the next tick can be written into its storage; none when the write failed.
  Reply<std::vector<TickProcess>> store_tick_returning_list(StoreTick tick);
  // A failed batch is not stored at all; the caller keeps the minutes for the next attempt.
  Reply<Done> store_cpu_minutes(std::vector<CpuMinute> minutes);
  // Every row into the one five-minute bucket starting at `bucket`.
  Reply<Done> store_host_traffic(std::vector<HostTrafficRow> rows, std::uint64_t bucket);
  // Returns the number of five-minute rows added.
  Reply<std::uint64_t> downsample(std::uint64_t before);
  Reply<CleanupCounts> cleanup(CleanupCutoffs cutoffs);

  // ---- process history --------------------------------------------------------------------------
  // Points in buckets of `bucket` seconds (at least 1; 0 is taken as 1), ascending. Times are
  // seconds since the epoch; the tiers are chosen from `now`.
  Reply<std::vector<HistoryPoint>> history_points(std::string name,
                                                  std::optional<ProcessInstance> instance,
                                                  std::uint64_t since, std::uint64_t until,
                                                  std::uint64_t bucket, std::uint64_t now);
  Reply<ProcessHistory> get_process_history(std::string name, std::uint64_t since,
                                            std::uint64_t until, std::uint64_t bucket,
                                            std::uint64_t now);
  Reply<ProcessHistory> get_instance_history(std::string name, ProcessInstance instance,
                                             std::uint64_t since, std::uint64_t until,
                                             std::uint64_t bucket, std::uint64_t now);
  // The runs that left raw rows under the name in the range, the latest-ending first.
  Reply<std::vector<ProcessInstanceSummary>> get_process_instances(std::string name,
                                                                   std::uint64_t since,
                                                                   std::uint64_t until);

  // ---- machine history --------------------------------------------------------------------------
  // One element per bucket holding a row, ascending; a bucket of 0 is taken as 1.
  Reply<std::vector<BatteryHistoryPoint>> get_battery_history(std::uint64_t since,
                                                              std::uint64_t until,
                                                              std::uint64_t bucket);
  Reply<std::vector<SystemState>> get_system_state_history(std::uint64_t since,
                                                           std::uint64_t until,
                                                           std::uint64_t bucket);
  // Totals of the stored processes from both tiers; the tiers are chosen from `now`.
  Reply<std::vector<SystemResourcePoint>> get_system_resource_history(std::uint64_t since,
                                                                      std::uint64_t until,
                                                                      std::uint64_t bucket,
                                                                      std::uint64_t now);

  // ---- rankings and rates -----------------------------------------------------------------------
  // Names ranked by the metric's rate over [at - span/2, at + span/2], highest first; the order
  // of equal rates is not defined.
  Reply<std::vector<TopAtEntry>> get_top_at(std::uint64_t at, std::uint64_t span_secs,
                                            std::uint64_t now, std::uint32_t limit,
                                            TopMetric metric);
  Reply<RateByName> rate_by_name(std::optional<std::vector<std::string>> names,
                                 std::uint64_t start, std::uint64_t end, std::uint64_t bucket,
                                 std::uint64_t now, TopMetric metric);
  Reply<std::vector<TopConsumerSeries>> get_top_consumers_timeseries(std::uint64_t since,
                                                                    std::uint64_t until,
                                                                    std::uint64_t bucket,
                                                                    std::uint64_t limit,
                                                                    std::uint64_t now);
  Reply<std::vector<ClassBreakdown>> get_class_breakdown(std::uint64_t since, std::uint64_t until,
                                                         std::uint64_t now);

  // ---- usage ------------------------------------------------------------------------------------
  // Per (process, address) over the buckets overlapping [since, until]; largest total first.
  Reply<std::vector<HostTrafficTotal>> get_host_traffic(std::optional<std::string> process,
                                                        std::uint64_t since, std::uint64_t until,
                                                        std::uint64_t limit);
  Reply<std::vector<HostPair>> host_pairs(std::uint64_t since);
  // `since` is raised to a week before `now`; busiest sessions first, at most `limit`.
  Reply<sessions::SessionUsage> get_session_usage(std::uint64_t since, std::uint64_t until,
                                                  std::size_t limit, std::uint64_t now,
                                                  bool agent_only);
  // Means over the covered seconds with the `top_n` busiest applications listed; `since` is
  // raised to a week before `now`.
  Reply<cpu::CpuHistory> get_cpu_history(std::uint64_t since, std::uint64_t until,
                                         std::uint32_t top_n, std::uint64_t now);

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
  std::shared_ptr<actions::RefusalBursts> bursts_;
  std::thread thread_;
};

}  // namespace ondac::storage
