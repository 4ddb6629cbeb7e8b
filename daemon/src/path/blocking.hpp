#pragma once
// Blocking prober work on the probe pool, awaited by a task of the event loop. The answer comes
// back through the loop, so the waiting task is only ever woken there. The wait can be cancelled
// from outside (a run's stop): the job then finishes on its worker and its answer is dropped.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "lib/result.hpp"
#include "path/plan.hpp"
#include "sync/wake_list.hpp"

namespace ondac::daemon::path {

namespace detail {

template <class T>
struct BlockingSlot {
  sync::WakeList waiters;
  std::optional<Result<T, std::string>> value;  // only touched on the awaiting task's executor

  void settle(Result<T, std::string> v) {
    {
      std::lock_guard lock(waiters.mutex());
      if (value) return;
      value.emplace(std::move(v));
    }
    waiters.wake_all();
  }
};

// Shared by the copies of one job. The answer is handed to the awaiting task's executor, which is
// kept alive until it arrives; a job the pool destroys without running it still answers.
template <class T>
struct BlockingJob {
  std::shared_ptr<BlockingSlot<T>> slot;
  asio::any_io_executor executor;
  std::optional<asio::executor_work_guard<asio::any_io_executor>> work;
  bool answered = false;

  void answer(Result<T, std::string> v) {
    if (answered) return;
    answered = true;
    auto handler = [slot = slot, v = std::move(v), work = std::move(work)]() mutable {
      slot->settle(std::move(v));
      work.reset();
    };
    asio::post(executor, std::move(handler));
  }
  ~BlockingJob() { answer(Failure{std::string("the worker pool dropped the job")}); }
};

}  // namespace detail

// A job on its way: its answer, once the pool has run it.
template <class T>
using Pending = std::shared_ptr<detail::BlockingSlot<T>>;

// Hands the work to the pool at once (runs it in place without one); its answer reaches
// `executor`, the awaiting task's.
template <class T>
Pending<T> post_blocking(const Pool& pool, const asio::any_io_executor& executor, std::function<T()> work) {
  auto slot = std::make_shared<detail::BlockingSlot<T>>();
  auto shared = std::make_shared<detail::BlockingJob<T>>();
  shared->slot = slot;
  shared->executor = executor;
  shared->work.emplace(executor);
  std::function<void()> job = [shared, work = std::move(work)]() {
    try {
      shared->answer(work());
    } catch (const std::exception& e) {
      shared->answer(Failure{std::string(e.what())});
    } catch (...) {
      shared->answer(Failure{std::string("unknown error")});
    }
  };
  shared.reset();
  if (pool) {
    pool(std::move(job));
  } else {
    job();
  }
  return slot;
}

// The job's value; the error is the job's failure (it threw, or the pool dropped it), or
// "cancelled" when the wait was cancelled from outside.
template <class T>
asio::awaitable<Result<T, std::string>> await_blocking(Pending<T> slot) {
  auto ready = [&slot] { return slot->value.has_value(); };
  co_await slot->waiters.park_unless(ready);
  std::lock_guard lock(slot->waiters.mutex());
  if (!slot->value) co_return Failure{std::string("cancelled")};
  co_return std::move(*slot->value);
}

// Posts the work and waits for it.
template <class T>
asio::awaitable<Result<T, std::string>> blocking(const Pool& pool, std::function<T()> work) {
  auto executor = co_await asio::this_coro::executor;
  Pending<T> slot = post_blocking<T>(pool, executor, std::move(work));
  auto answer = co_await await_blocking<T>(std::move(slot));
  co_return answer;
}

}  // namespace ondac::daemon::path
