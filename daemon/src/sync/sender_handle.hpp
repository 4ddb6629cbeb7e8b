#pragma once
// The sending side's hold on a channel's shared state: copies count as senders, moves do not, and
// the last sender to go wakes every waiter so that receivers see the channel closed. The state
// needs a `WakeList waiters` whose mutex guards a `std::size_t senders`.

#include <memory>
#include <mutex>
#include <utility>

namespace ondac::sync {

template <class State>
class SenderHandle {
 public:
  // Takes over a state whose `senders` already counts this handle.
  explicit SenderHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  SenderHandle(const SenderHandle& o) : state_(o.state_) { add(); }
  SenderHandle& operator=(const SenderHandle& o) {
    if (this != &o) {
      release();
      state_ = o.state_;
      add();
    }
    return *this;
  }
  SenderHandle(SenderHandle&& o) noexcept : state_(std::move(o.state_)) {}
  SenderHandle& operator=(SenderHandle&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~SenderHandle() { release(); }

  State* operator->() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  void add() {
    std::lock_guard lock(state_->waiters.mutex());
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->waiters.mutex());
      last = --state_->senders == 0;
    }
    if (last) state_->waiters.wake_all();
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

}  // namespace ondac::sync
