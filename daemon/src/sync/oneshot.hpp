#pragma once
// A one-shot reply: one side sends exactly one value, the other receives it once, from any thread.
// Used where work runs on another thread (the store's database thread, the worker pool) and the
// answer goes back to whoever asked. Event-loop code awaits the receiver through an adapter that
// posts the completion to the loop; plain code may block in `wait`.
//
// A sender dropped without sending closes the channel: the receiver then gets no value.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ondac::sync {

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready_cv;
  bool done = false;
  std::optional<T> value;
  std::function<void(std::optional<T>)> callback;

  // Completes the channel with a value, or closes it with none. Only the first call counts.
  void complete(std::optional<T> v) {
    std::function<void(std::optional<T>)> cb;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      if (callback) {
        cb = std::move(callback);
      } else {
        value = std::move(v);
      }
    }
    if (cb) {
      cb(std::move(v));
    } else {
      ready_cv.notify_all();
    }
  }
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  void send(T value) {
    if (auto s = std::exchange(state_, nullptr)) s->complete(std::move(value));
  }

 private:
  void close() {
    if (auto s = std::exchange(state_, nullptr)) s->complete(std::nullopt);
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;

  // Blocks until the value arrives; none when the sender was dropped without sending.
  std::optional<T> wait() && {
    auto s = std::exchange(state_, nullptr);
    std::unique_lock lock(s->mutex);
    s->ready_cv.wait(lock, [&] { return s->done; });
    return std::move(s->value);
  }

  // Calls `cb` exactly once with the value (or none when closed): at once on this thread when it
  // is already there, else on the sending thread.
  void on_ready(std::function<void(std::optional<T>)> cb) && {
    auto s = std::exchange(state_, nullptr);
    std::optional<T> ready;
    {
      std::lock_guard lock(s->mutex);
      if (!s->done) {
        s->callback = std::move(cb);
        return;
      }
      ready = std::move(s->value);
    }
    cb(std::move(ready));
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace ondac::sync
