#pragma once
// Work that would hold up the event loop (blocking system reads, long writes) runs on a worker
// pool while the awaiting coroutine is suspended, then resumes it with the value.

#include <functional>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>

#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"

namespace ondac::daemon::rpc {

// Runs `work` on `blocking` and waits for its value; none when the pool dropped it.
template <class T>
asio::awaitable<std::optional<T>> off_loop(asio::any_io_executor blocking, std::function<T()> work) {
  auto [tx, rx] = sync::oneshot<T>();
  auto sender = std::make_shared<sync::OneShotSender<T>>(std::move(tx));
  asio::post(blocking, [sender, work = std::move(work)] { sender->send(work()); });
  co_return co_await sync::await_reply(std::move(rx));
}

// Runs `work` through `worker` (in place when there is none) and waits for its value; none when
// the worker dropped it.
template <class T>
asio::awaitable<std::optional<T>> off_loop(const std::function<void(std::function<void()>)>& worker,
                                           std::function<T()> work) {
  if (!worker) co_return work();
  auto [tx, rx] = sync::oneshot<T>();
  auto sender = std::make_shared<sync::OneShotSender<T>>(std::move(tx));
  worker([sender, work = std::move(work)] { sender->send(work()); });
  co_return co_await sync::await_reply(std::move(rx));
}

}  // namespace ondac::daemon::rpc
