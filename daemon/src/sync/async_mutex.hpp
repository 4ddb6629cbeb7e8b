#pragma once
// An asynchronous mutex for tasks of the event loop: one holder at a time, granted in arrival
// order. It serialises whole request handlers that write the store and then the state (their
// store round trip is awaited while it is held), which the state's own lock must never be.

#include <asio/awaitable.hpp>

#include "sync/rwlock.hpp"

namespace ondac::sync {

class AsyncMutex {
 public:
  using Guard = RwLock::WriteGuard;
  asio::awaitable<Guard> lock() { return lock_.write(); }

 private:
  RwLock lock_;  // used only as writer: fair, one at a time
};

}  // namespace ondac::sync
