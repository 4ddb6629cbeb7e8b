/*
 * Implements the monitor's clock on steady time, which wall-clock changes do not move.
 */
#include "monitor/clock.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ondac::daemon::monitor {

Instant SteadyMonitorClock::now() { return std::chrono::steady_clock::now(); }

// A cancelled wait returns normally, like an expired one: as_tuple delivers the error as a value.
asio::awaitable<void> SteadyMonitorClock::sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace ondac::daemon::monitor
