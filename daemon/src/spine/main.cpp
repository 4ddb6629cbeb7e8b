// ondacd: one event-loop thread for every task, the store's own thread, and a small worker pool
// for blocking reads.

#include <cstdio>
#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "daemon.hpp"
#include "exit_status.hpp"

int main() {
  std::optional<asio::io_context> loop;
  std::optional<asio::thread_pool> workers;
  try {
    loop.emplace(1);
    workers.emplace(2);
  } catch (const std::exception&) {
    std::fputs("Failed building the Runtime\n", stderr);
    return ondac::daemon::kExitNoRuntime;
  }

  int status = ondac::daemon::kExitError;
  asio::co_spawn(*loop, ondac::daemon::run_daemon(workers->get_executor()),
                 [&](std::exception_ptr fault, int result) {
                   status = fault ? ondac::daemon::kExitError : result;
                   // Both tasks have ended: idle connections and the signal wait must not keep
                   // the daemon alive.
                   loop->stop();
                 });
  loop->run();
  workers->stop();
  workers->join();
  return status;
}
