#pragma once
// A cancellation token: clones share one flag; a child is cancelled with its parent (and may be
// cancelled alone). The daemon's shutdown token is one; each network diagnose run holds a child.

#include <memory>
#include <mutex>
#include <vector>

#include "sync/wake_list.hpp"

namespace ondac::sync {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // Idempotent. Wakes every task waiting in `cancelled()` and cancels every child.
  void cancel() const {
    std::vector<std::weak_ptr<State>> children;
    {
      std::lock_guard lock(state_->waiters.mutex());
      if (state_->cancelled) return;
      state_->cancelled = true;
      children.swap(state_->children);
    }
    state_->waiters.wake_all();
    for (auto& weak : children) {
      if (auto child = weak.lock()) CancellationToken(std::move(child)).cancel();
    }
  }

  bool is_cancelled() const {
    std::lock_guard lock(state_->waiters.mutex());
    return state_->cancelled;
  }

  // A new token cancelled when this one is; cancelling the child leaves this one alone.
  CancellationToken child() const {
    CancellationToken c;
    {
      std::lock_guard lock(state_->waiters.mutex());
      if (!state_->cancelled) {
        std::erase_if(state_->children, [](const auto& w) { return w.expired(); });
        state_->children.push_back(c.state_);
        return c;
      }
    }
    c.cancel();
    return c;
  }

  // Completes once the token is cancelled (at once if it already is), or when the wait itself is
  // cancelled from outside (the losing side of a race).
  asio::awaitable<void> cancelled() const {
    auto state = state_;
    co_await state->waiters.park_unless([&] { return state->cancelled; });
  }

 private:
  struct State {
    WakeList waiters;
    bool cancelled = false;  // guarded by waiters.mutex()
    std::vector<std::weak_ptr<State>> children;
  };
  explicit CancellationToken(std::shared_ptr<State> s) : state_(std::move(s)) {}

  std::shared_ptr<State> state_;
};

}  // namespace ondac::sync
