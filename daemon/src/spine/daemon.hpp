#pragma once
// The daemon from start-up to its exit status: 75 after every clean stop (the service manager
// starts it again), 1 after a start-up error.

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>

#include "config.hpp"
#include "lib/result.hpp"
#include "pid_file.hpp"
#include "platform_set.hpp"
#include "sync/cancellation.hpp"

namespace ondac::daemon {

// How the daemon ended: its exit status, and whether an accepted Restart stopped it.
struct DaemonEnd {
  int status = 0;
  bool restart = false;
};

// The start-up task: logging, configuration, directories, the command link (system mode), the PID
// file, the providers, the signal task, then the daemon body. When it returns the socket, the
// store and the PID file are released. `blocking` runs the work that must not stall the event loop.
asio::awaitable<DaemonEnd> run_daemon(asio::any_io_executor blocking);

// How the daemon body stopped cleanly.
enum class DaemonStop { Stopped, Restart };

// The daemon body: state, push channel, socket, store, stored settings, the RPC and monitor tasks,
// and the wait for both. An error before "ondacd ready" is returned; after it, only a clean stop.
asio::awaitable<Result<DaemonStop, std::string>> run_daemon_with(
    Config config, Platform platform, const PidFileGuard& guard, sync::CancellationToken token,
    asio::any_io_executor blocking);

}  // namespace ondac::daemon
