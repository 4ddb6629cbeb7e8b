// ondacd: one event-loop thread for every task, the store's own thread, and a small worker pool
// for blocking reads.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "daemon.hpp"
#include "exit_status.hpp"
#include "lib/log.hpp"
#include "spine/command_line.hpp"
#include "spine/restart_exec.hpp"

namespace {

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // nobody to tell
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Descriptors 0, 1 and 2 that whoever started the daemon left closed are opened on /dev/null:
// otherwise the next file the daemon opens (the PID file, a netlink socket) would take one of
// their numbers, and a log line or a stray read would go to it. False when /dev/null cannot be
// opened, which leaves the daemon nothing safe to start with.
bool standard_descriptors_open() {
  for (;;) {
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return false;
    if (fd > 2) {
      ::close(fd);
      return true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!standard_descriptors_open()) return ondac::daemon::kExitError;
  // Answered before anything else: `ondacd --help` run as root must not create the system
  // daemon's directories or take its socket.
  {
    std::vector<std::string_view> args;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    if (const auto answer = ondac::daemon::answer_command_line(args)) {
      write_text(STDOUT_FILENO, answer->out);
      write_text(STDERR_FILENO, answer->err);
      return answer->status;
    }
  }
  // Taken before anything runs: a restart in place repeats exactly this start.
  const auto plan = ondac::daemon::RestartPlan::capture(argc, argv, environ);

  std::optional<asio::io_context> loop;
  std::optional<asio::thread_pool> workers;
  try {
    loop.emplace(1);
    workers.emplace(2);
  } catch (const std::exception&) {
    std::fputs("Failed building the Runtime\n", stderr);
    return ondac::daemon::kExitNoRuntime;
  }

  ondac::daemon::DaemonEnd end{ondac::daemon::kExitError};
  asio::co_spawn(*loop, ondac::daemon::run_daemon(workers->get_executor()),
                 [&](std::exception_ptr fault, ondac::daemon::DaemonEnd result) {
                   end = fault ? ondac::daemon::DaemonEnd{ondac::daemon::kExitError} : result;
                   // Both tasks have ended: idle connections and the signal wait must not keep
                   // the daemon alive.
                   loop->stop();
                 });
  loop->run();
  workers->stop();
  workers->join();

  if (end.restart && !plan.supervised()) {
    // Nothing would start the daemon again: it starts itself, in this process.
    workers.reset();
    loop.reset();
    ondac::log::info("ondacd",
                     "No service manager supervises the daemon: starting it again in place",
                     {{"program", plan.program}});
    const std::string why = ondac::daemon::run_again(plan);
    ondac::log::error("ondacd",
                      fmt::format("Daemon exited with error: cannot start again: {}", why));
    return ondac::daemon::kExitError;
  }
  return end.status;
}
