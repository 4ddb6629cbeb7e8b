/*
 * Turns an exception from a long-lived task into a shutdown request instead of rethrowing it, so
 * the caller's joint wait is not broken off.
 */
#include "guarded_task.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "lib/log.hpp"

namespace ondac::daemon {

asio::awaitable<void> run_guarded(std::string task, asio::awaitable<void> body, sync::CancellationToken token) {
  std::string fault;
  try {
    co_await std::move(body);
    // A normal return leaves the token alone.
    co_return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  log::error("ondacd", fmt::format("{} task failed: {}", task, fault));
  token.cancel();
}

}  // namespace ondac::daemon
