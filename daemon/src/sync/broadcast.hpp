#pragma once
// A broadcast channel of fixed capacity: every receiver gets every value sent after it
// subscribed; a receiver that falls more than `capacity` values behind loses the oldest and is
// told how many. Values are copied to each receiver, so large payloads travel as shared pointers.
// A value is let go as soon as every receiver that can still see it has taken it (or gone): the
// channel holds only what some receiver has yet to read, never `capacity` values for nobody.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <variant>

#include "sync/sender_handle.hpp"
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
  explicit BroadcastSender(std::size_t capacity) : state_(make_state(capacity)) {}

  // Returns how many receivers will see the value (0: nobody subscribed; it is dropped).
  std::size_t send(T value) {
    std::size_t receivers = 0;
    {
      std::lock_guard lock(state_->waiters.mutex());
      receivers = state_->receivers;
      if (receivers == 0) return 0;
      // Every receiver subscribed now sees this value: it is kept until each has taken it.
      state_->buffer.push_back(Slot{std::move(value), receivers});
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
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_.shared()); }

 private:
  friend class BroadcastReceiver<T>;
  struct Slot {
    T value;
    std::size_t pending = 0;  // receivers that may still take it
  };
  struct State {
    WakeList waiters;
    std::size_t capacity = 1;
    std::deque<Slot> buffer;     // values first_seq, first_seq + 1, ...
    std::uint64_t first_seq = 0;
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::uint64_t end_seq() const { return first_seq + buffer.size(); }
    // Lets go of the leading values nobody will take any more.
    void drop_taken() {
      while (!buffer.empty() && buffer.front().pending == 0) {
        buffer.pop_front();
        ++first_seq;
      }
    }
  };

  static std::shared_ptr<State> make_state(std::size_t capacity) {
    auto state = std::make_shared<State>();
    state->capacity = capacity == 0 ? 1 : capacity;
    state->senders = 1;
    return state;
  }

  SenderHandle<State> state_;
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
      auto& slot = state_->buffer[static_cast<std::size_t>(next_++ - state_->first_seq)];
      if (--slot.pending != 0) return Received<T>{slot.value};
      // The last receiver to take it: the value moves out instead of being copied.
      Received<T> last{std::move(slot.value)};
      state_->drop_taken();
      return last;
    }
    if (state_->senders == 0) return Received<T>{Closed{}};
    return std::nullopt;
  }

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->waiters.mutex());
    --state_->receivers;
    // Every value from next_ on was sent while this receiver was subscribed and counts it.
    for (std::uint64_t seq = std::max(next_, state_->first_seq); seq < state_->end_seq(); ++seq) {
      --state_->buffer[static_cast<std::size_t>(seq - state_->first_seq)].pending;
    }
    state_->drop_taken();
    state_.reset();
  }

  std::shared_ptr<State> state_;
  std::uint64_t next_ = 0;
};

}  // namespace ondac::sync
