#pragma once
// Work tied to a key that a view recomputes at every refresh: a new key ends what runs for the old
// one and starts it for the new one; the same key leaves it running; no key ends it. What `start`
// returns is held while its key stands (an open-view handle, or nothing for a one-off fetch).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ondara::ui {

class KeyedTask {
 public:
  using Start = std::function<std::shared_ptr<void>(const std::string& key)>;

  explicit KeyedTask(Start start) : start_(std::move(start)) {}
  KeyedTask(const KeyedTask&) = delete;
  KeyedTask& operator=(const KeyedTask&) = delete;

  void setKey(const std::optional<std::string>& key) {
    if (key == key_) return;
    // The key is taken before the work starts, so a refresh that the start itself causes sees
    // it as current and starts nothing twice.
    key_ = key;
    running_.reset();
    if (key_) {
      const std::string now = *key_;
      auto held = start_(now);
      if (key_ == now) running_ = std::move(held);
    }
  }
  const std::optional<std::string>& key() const { return key_; }

 private:
  Start start_;
  std::optional<std::string> key_;
  std::shared_ptr<void> running_;
};

}  // namespace ondara::ui
