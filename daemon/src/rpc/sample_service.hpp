#pragma once
// The sample service: runs native diagnostic jobs, each on a thread of its own (a run holds its
// thread for up to its length plus two minutes, which the shared worker pool cannot spare), at
// most four at once. Runs see the daemon's shutdown: their helpers are killed and the reports
// published as failed. Also the two request handlers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "lib/jsonrpc.hpp"
#include "lib/result.hpp"
#include "rpc/sample.hpp"

namespace ondac::daemon::rpc {

struct ConnectionContext;

class SampleService : public std::enable_shared_from_this<SampleService> {
 public:
  explicit SampleService(sample::CollectSettings settings, std::size_t max_runs = sample::kMaxRuns);
  SampleService(const SampleService&) = delete;
  SampleService& operator=(const SampleService&) = delete;

  // The settings of an installed daemon: helpers from the build's helper directory, reports in
  // /tmp; `stopping` reads the shutdown token.
  static sample::CollectSettings installed_settings(std::function<bool()> stopping);

  // The daemon's own start time, for samples of the daemon itself.
  std::uint64_t daemon_start_time() const { return daemon_start_time_; }

  using Outcome = Result<Json, sample::CollectError>;
  enum class Started { Yes, Busy, NoThread };
  // Starts the job on a new thread (the service must be held by a shared_ptr) unless `max_runs` are going on; `done` is called on that
  // thread with the outcome. With NoThread, `error` holds why the thread could not start.
  Started start(sample::DiagnosticJob job, std::function<void(Outcome)> done, std::string& error);

  // Blocks until no run is going on or `timeout` has passed; true when none is left.
  bool wait_idle(std::chrono::milliseconds timeout);

  std::size_t running() const;

 private:
  sample::CollectSettings settings_;
  std::size_t max_runs_;
  std::uint64_t daemon_start_time_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

asio::awaitable<JsonRpcResponse> sample_process(ConnectionContext& context,
                                                const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> fs_usage(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
