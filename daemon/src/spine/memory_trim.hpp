#pragma once
// Gives the memory a burst of clients left behind back to the system. The C library keeps what
// is freed in its heaps (one per thread that allocated) for reuse, and returns little of it: after
// a hundred stalled clients left, resident memory stayed tens of MB above its idle level. A check
// every few seconds trims the heaps (malloc_trim, which also releases free pages inside them) once
// the free memory they hold has grown by more than a bound since the last trim.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "sync/cancellation.hpp"

namespace ondac::daemon {

inline constexpr std::size_t kTrimGrowthBytes = std::size_t{4} << 20;
inline constexpr std::chrono::seconds kTrimPeriod{15};

// The allocator as the trim sees it: the free bytes its heaps hold, and the trim itself.
struct AllocatorCalls {
  std::function<std::size_t()> free_bytes;
  std::function<void()> trim;
};
// The C library's (mallinfo2 and malloc_trim).
AllocatorCalls system_allocator();

class MemoryTrim {
 public:
  explicit MemoryTrim(AllocatorCalls calls, std::size_t growth = kTrimGrowthBytes);
  // One check: trims when the free bytes held exceed those after the last trim (or the lowest
  // level seen since, or the first check's) by more than the growth bound. Free pages stay counted
  // as free after a trim, so the same memory is not trimmed again and again. True when it trimmed.
  bool check();

 private:
  std::mutex mutex_;  // checks may run on any worker
  AllocatorCalls calls_;
  std::size_t growth_;
  std::optional<std::size_t> after_last_;  // none before the first check
};

// The daemon's trim task: a check every `period` on `blocking` until `token` is cancelled.
asio::awaitable<void> run_memory_trim(asio::any_io_executor blocking, sync::CancellationToken token,
                                      std::chrono::steady_clock::duration period = kTrimPeriod);

}  // namespace ondac::daemon
