#pragma once
// The daemon state behind its fair asynchronous read-write lock, shared by reference count
// between the start-up task, the monitor task and the RPC handlers.

#include <memory>

#include "state.hpp"
#include "sync/rwlock.hpp"

namespace ondac::daemon {

struct SharedState {
  explicit SharedState(DaemonState initial) : state(std::move(initial)) {}
  sync::RwLock lock;
  DaemonState state;  // only under `lock`
};

inline std::shared_ptr<SharedState> share_state(DaemonState initial) {
  return std::make_shared<SharedState>(std::move(initial));
}

}  // namespace ondac::daemon
