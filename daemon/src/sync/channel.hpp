#pragma once
// A bounded channel from many senders to one receiver. A sender waits while the channel is full,
// so a producer never runs ahead of its reader by more than the capacity; once the receiver is
// gone, sends are dropped at once. The receiver sees every value in the order it was sent and is
// told when every sender has gone.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "sync/sender_handle.hpp"
#include "sync/wake_list.hpp"

namespace ondac::sync {

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
 public:
  // Queues the value, waiting while the channel is full. False when the receiver is gone (the
  // value is dropped) or when the wait was cancelled from outside.
  asio::awaitable<bool> send(T value) {
    for (;;) {
      {
        std::unique_lock lock(state_->waiters.mutex());
        if (!state_->receiver) co_return false;
        if (state_->buffer.size() < state_->capacity) {
          state_->buffer.push_back(std::move(value));
          lock.unlock();
          state_->waiters.wake_all();
          co_return true;
        }
      }
      co_await state_->waiters.park_unless(
          [&] { return !state_->receiver || state_->buffer.size() < state_->capacity; });
      std::lock_guard lock(state_->waiters.mutex());
      // Woken while still full: the wait was cancelled from outside.
      if (state_->receiver && state_->buffer.size() >= state_->capacity) co_return false;
    }
  }

  // Queues the value only when there is room and a receiver; never waits.
  bool try_send(T value) {
    {
      std::lock_guard lock(state_->waiters.mutex());
      if (!state_->receiver || state_->buffer.size() >= state_->capacity) return false;
      state_->buffer.push_back(std::move(value));
    }
    state_->waiters.wake_all();
    return true;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> bounded_channel(std::size_t capacity);
  friend class ChannelReceiver<T>;

  struct State {
    sync::WakeList waiters;  // its mutex guards the members below
    std::size_t capacity = 1;
    std::deque<T> buffer;
    std::size_t senders = 1;
    bool receiver = true;
  };

  explicit ChannelSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

  SenderHandle<State> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& o) noexcept : state_(std::move(o.state_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { release(); }

  // The oldest queued value without waiting; none when nothing is queued.
  std::optional<T> try_recv() {
    std::optional<T> value;
    {
      std::lock_guard lock(state_->waiters.mutex());
      if (state_->buffer.empty()) return std::nullopt;
      value.emplace(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
    }
    state_->waiters.wake_all();  // a sender may be waiting for room
    return value;
  }

  // The oldest queued value, waiting for one; none once every sender is gone and the queue is
  // empty, or when the wait was cancelled from outside.
  asio::awaitable<std::optional<T>> recv() {
    if (auto v = try_recv()) co_return v;
    co_await state_->waiters.park_unless(
        [&] { return !state_->buffer.empty() || state_->senders == 0; });
    co_return try_recv();
  }

  // True once every sender is gone (what is still queued can be taken).
  bool closed() const {
    std::lock_guard lock(state_->waiters.mutex());
    return state_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> bounded_channel(std::size_t capacity);
  using State = typename ChannelSender<T>::State;

  explicit ChannelReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->waiters.mutex());
      state_->receiver = false;
      state_->buffer.clear();
    }
    state_->waiters.wake_all();  // waiting senders give up
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

// A channel of `capacity` values (at least 1).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<typename ChannelSender<T>::State>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace ondac::sync
