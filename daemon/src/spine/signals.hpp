#pragma once
// Shutdown on SIGTERM, SIGINT and SIGHUP. The handlers are installed once and stay installed for the life
// of the ShutdownSignals object (the whole daemon run), so a second Ctrl-C during the orderly stop
// is absorbed instead of killing the process with its socket and PID file left behind.

#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "lib/result.hpp"
#include "sync/cancellation.hpp"

namespace ondac::daemon {

class ShutdownSignals {
 public:
  ~ShutdownSignals();

  // The next of the three signals to arrive: "SIGTERM", "SIGINT" or "SIGHUP".
  asio::awaitable<std::string_view> next();

  struct Impl;
  explicit ShutdownSignals(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Registers for SIGTERM, SIGINT and SIGHUP at once (a registration error is returned) and gives the
// signals for the signal task.
Result<std::shared_ptr<ShutdownSignals>, std::string> shutdown_requested(asio::any_io_executor executor);

// The signal task: waits for the first signal, logs "Received shutdown signal" with the field
// `signal`, cancels the shutdown token and ends. The caller keeps its own reference to `signals`
// until the daemon has stopped.
asio::awaitable<void> run_signal_task(std::shared_ptr<ShutdownSignals> signals, sync::CancellationToken token);

}  // namespace ondac::daemon
