#pragma once
// A virtual clock for the monitor's timers: sleeping tasks park until the test's driver moves
// time to the earliest deadline, so hours of schedule run in microseconds and never depend on
// how fast the machine is. Work that blocks the loop moves time by itself with `advance_by`.

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "monitor/clock.hpp"

namespace ondac::daemon::monitor::testing {

class VirtualClock final : public MonitorClock {
 public:
  static constexpr Instant kStart = Instant(std::chrono::hours(1000));

  Instant now() override { return now_; }

  asio::awaitable<void> sleep_until(Instant deadline) override {
    if (deadline <= now_) co_return;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    timer->expires_at(asio::steady_timer::time_point::max());
    sleepers_.push_back({deadline, timer});
    (void)co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

  // Work that keeps the loop busy: time passes without anyone else running.
  void advance_by(Duration d) { now_ += d; }

  // Moves time to the earliest deadline of a parked sleeper and wakes every sleeper due then.
  // False when nobody sleeps.
  bool advance() {
    std::erase_if(sleepers_, [](const Sleeper& s) { return s.timer.expired(); });
    if (sleepers_.empty()) return false;
    const auto earliest = std::min_element(sleepers_.begin(), sleepers_.end(),
                                           [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    now_ = std::max(now_, earliest->deadline);
    for (auto& s : sleepers_) {
      if (s.deadline <= now_) {
        if (auto t = s.timer.lock()) t->cancel();
      }
    }
    std::erase_if(sleepers_, [this](const Sleeper& s) { return s.deadline <= now_; });
    return true;
  }

  double secs_since_start() const { return std::chrono::duration<double>(now_ - kStart).count(); }

 private:
  struct Sleeper {
    Instant deadline;
    std::weak_ptr<asio::steady_timer> timer;
  };
  Instant now_ = kStart;
  std::vector<Sleeper> sleepers_;
};

// Runs `task` on `ctx`, moving virtual time whenever nothing else can run, until the task ends or
// time passes `limit` (a test that would run forever fails instead of hanging). Rethrows the
// task's exception. Returns whether the task ended.
inline bool run_virtual(asio::io_context& ctx, VirtualClock& clock, asio::awaitable<void> task, Instant limit) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  while (!done) {
    if (ctx.stopped()) ctx.restart();
    ctx.poll();
    if (done) break;
    if (clock.now() > limit || !clock.advance()) break;
  }
  if (failure) std::rethrow_exception(failure);
  return done;
}

}  // namespace ondac::daemon::monitor::testing
