#include "memory_trim.hpp"

#include <malloc.h>

#include <memory>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ondac::daemon {

AllocatorCalls system_allocator() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator has heaps of its own, which the C library's calls do not know (and
  // mallinfo2 faults under it): nothing to trim.
  return AllocatorCalls{.free_bytes = [] { return std::size_t{0}; }, .trim = [] {}};
#else
  return AllocatorCalls{
      .free_bytes = [] { return static_cast<std::size_t>(::mallinfo2().fordblks); },
      .trim = [] { (void)::malloc_trim(0); },
  };
#endif
}

MemoryTrim::MemoryTrim(AllocatorCalls calls, std::size_t growth) : calls_(std::move(calls)), growth_(growth) {}

bool MemoryTrim::check() {
  std::lock_guard lock(mutex_);
  const std::size_t held = calls_.free_bytes();
  if (!after_last_ || held < *after_last_) {
    after_last_ = held;  // the first level seen, or reused since: growth counts from here
    return false;
  }
  if (held - *after_last_ <= growth_) return false;
  calls_.trim();
  after_last_ = calls_.free_bytes();
  return true;
}

asio::awaitable<void> run_memory_trim(asio::any_io_executor blocking, sync::CancellationToken token,
                                      std::chrono::steady_clock::duration period) {
  using namespace asio::experimental::awaitable_operators;
  auto trim = std::make_shared<MemoryTrim>(system_allocator());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!token.is_cancelled()) {
    timer.expires_after(period);
    (void)co_await (token.cancelled() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (token.is_cancelled()) break;
    // The walk over the heaps is not the event loop's business.
    asio::post(blocking, [trim] { (void)trim->check(); });
  }
}

}  // namespace ondac::daemon
