#pragma once
// Tasks of the event loop that wait for "something changed" (a token cancelled, an event
// broadcast). Each waiter parks on its own timer that never expires; waking cancels the timers.
// A parked wait is an ordinary Asio operation, so a waiter raced against other work (the `||`
// operator) is cancelled cleanly when the other side wins.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ondac::sync {

class WakeList {
 public:
  // Parks the calling task until `wake_all` (or until the wait is cancelled from outside).
  // `ready` is checked under the list's lock before parking, so a wake between the caller's own
  // check and the park is never lost.
  template <class Ready>
  asio::awaitable<void> park_unless(Ready&& ready) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    timer->expires_at(asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mutex_);
      if (ready()) co_return;
      std::erase_if(timers_, [](const auto& w) { return w.expired(); });
      timers_.push_back(timer);
    }
    (void)co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

  // Wakes every parked task. Safe from any thread: each timer is cancelled on its own executor.
  void wake_all() {
    std::vector<std::weak_ptr<asio::steady_timer>> timers;
    {
      std::lock_guard lock(mutex_);
      timers.swap(timers_);
    }
    for (auto& weak : timers) {
      if (auto t = weak.lock()) {
        asio::post(t->get_executor(), [weak] {
          if (auto t2 = weak.lock()) t2->cancel();
        });
      }
    }
  }

  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<asio::steady_timer>> timers_;
};

}  // namespace ondac::sync
