#pragma once
// A broadcast channel of fixed capacity: every receiver gets every value sent after it
// subscribed; a receiver that falls more than `capacity` values behind loses the oldest and is
// told how many. Values are copied to each receiver, so large payloads travel as shared pointers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <variant>

#include "sync/wake_list.hpp"

namespace ondac::sync {

struct Lagged {
  std::uint64_t skipped = 0;
};
struct Closed {};

template <class T>
using Received = std::variant<T, Lagged, Closed>;

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<State>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
    state_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& o) : state_(o.state_) { add_sender(); }
  BroadcastSender& operator=(const BroadcastSender& o) {
    if (this != &o) {
      release();
      state_ = o.state_;
      add_sender();
    }
    return *this;
  }
  BroadcastSender(BroadcastSender&& o) noexcept : state_(std::move(o.state_)) {}
  BroadcastSender& operator=(BroadcastSender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Returns how many receivers will see the value (0: nobody subscribed; it is dropped).
  std::size_t send(T value) {
    std::size_t receivers = 0;
    {
      std::lock_guard lock(state_->waiters.mutex());
      receivers = state_->receivers;
      if (receivers == 0) return 0;
      state_->buffer.push_back(std::move(value));
      if (state_->buffer.size() > state_->capacity) {
        state_->buffer.pop_front();
        ++state_->first_seq;
      }
    }
    state_->waiters.wake_all();
    return receivers;
  }

  // How many receivers are subscribed now (work that only matters to subscribers checks this).
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->waiters.mutex());
    return state_->receivers;
  }

  // A receiver that sees only values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

 private:
  friend class BroadcastReceiver<T>;
  struct State {
    WakeList waiters;
    std::size_t capacity = 1;
    std::deque<T> buffer;        // values first_seq, first_seq + 1, ...
    std::uint64_t first_seq = 0;
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::uint64_t end_seq() const { return first_seq + buffer.size(); }
  };

  void add_sender() {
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

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : state_(std::move(o.state_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value without waiting: empty when none is ready (and the channel is open).
  std::optional<Received<T>> try_recv() {
    std::lock_guard lock(state_->waiters.mutex());
    return take_locked();
  }

  // The next value; Lagged when older values were lost; Closed when every sender is gone and
  // everything sent has been received.
  asio::awaitable<Received<T>> recv() {
    for (;;) {
      if (auto r = try_recv()) co_return std::move(*r);
      co_await state_->waiters.park_unless([&] { return ready_locked(); });
      if (auto r = try_recv()) co_return std::move(*r);
      // Woken with nothing to take: the wait was cancelled from outside.
      co_return Closed{};
    }
  }

 private:
  friend class BroadcastSender<T>;
  using State = typename BroadcastSender<T>::State;

  explicit BroadcastReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->waiters.mutex());
    ++state_->receivers;
    next_ = state_->end_seq();
  }

  bool ready_locked() const { return next_ < state_->end_seq() || state_->senders == 0; }

  std::optional<Received<T>> take_locked() {
    if (next_ < state_->first_seq) {
      const std::uint64_t skipped = state_->first_seq - next_;
      next_ = state_->first_seq;
      return Received<T>{Lagged{skipped}};
    }
    if (next_ < state_->end_seq()) {
      return Received<T>{state_->buffer[static_cast<std::size_t>(next_++ - state_->first_seq)]};
    }
    if (state_->senders == 0) return Received<T>{Closed{}};
    return std::nullopt;
  }

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->waiters.mutex());
    --state_->receivers;
    if (state_->receivers == 0) {
      // Nobody can read what is buffered any more.
      state_->first_seq = state_->end_seq();
      state_->buffer.clear();
    }
    state_.reset();
  }

  std::shared_ptr<State> state_;
  std::uint64_t next_ = 0;
};

}  // namespace ondac::sync
