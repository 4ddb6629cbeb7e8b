#pragma once
// Awaiting a one-shot reply from another thread (the database thread, the worker pool) inside a
// task of the event loop. The completion is posted to the awaiting task's executor, and the loop
// is kept alive while the reply is outstanding.

#include <memory>
#include <optional>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "sync/oneshot.hpp"

namespace ondac::sync {

// The value, or none when the sending side was dropped without answering.
template <class T>
asio::awaitable<std::optional<T>> await_reply(OneShotReceiver<T> receiver) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      [&receiver, executor](auto handler) {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto work = std::make_shared<asio::executor_work_guard<decltype(executor)>>(executor);
        std::move(receiver).on_ready([shared, work, executor](std::optional<T> value) {
          asio::post(executor, [shared, work, value = std::move(value)]() mutable {
            (*shared)(std::move(value));
            work->reset();
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace ondac::sync
