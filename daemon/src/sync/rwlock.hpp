#pragma once
// A fair asynchronous read-write lock for tasks of the event loop: many readers at once or one
// writer, granted in arrival order, so a waiting writer is not starved by a stream of readers.
// Holders keep it only for copies and assignments; nobody holds it across an unrelated wait.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "sync/wake_list.hpp"

namespace ondac::sync {

class RwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release(false);
    }

   private:
    friend class RwLock;
    explicit ReadGuard(RwLock* lock) : lock_(lock) {}
    RwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release(true);
    }

   private:
    friend class RwLock;
    explicit WriteGuard(RwLock* lock) : lock_(lock) {}
    RwLock* lock_;
  };

  asio::awaitable<ReadGuard> read() {
    co_await acquire(false);
    co_return ReadGuard(this);
  }

  asio::awaitable<WriteGuard> write() {
    co_await acquire(true);
    co_return WriteGuard(this);
  }

 private:
  struct Waiter {
    bool write = false;
    std::atomic<bool> granted{false};  // read by the parked waiter without the lock's mutex
    WakeList wake;
  };

  asio::awaitable<void> acquire(bool write) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && !writer_ && (!write || readers_ == 0)) {
        take(write);
        co_return;
      }
      waiter = std::make_shared<Waiter>();
      waiter->write = write;
      queue_.push_back(waiter);
    }
    co_await waiter->wake.park_unless([&] { return waiter->granted.load(); });
    std::lock_guard lock(mutex_);
    if (!waiter->granted) {
      // The wait was cancelled from outside: leave the queue so nobody is blocked behind it.
      std::erase(queue_, waiter);
      grant_locked();
      throw asio::system_error(asio::error::operation_aborted);
    }
  }

  void take(bool write) {
    if (write) {
      writer_ = true;
    } else {
      ++readers_;
    }
  }

  void release(bool write) {
    std::lock_guard lock(mutex_);
    if (write) {
      writer_ = false;
    } else {
      --readers_;
    }
    grant_locked();
  }

  // Grants waiters from the head of the queue: one writer once the lock is free, or every reader
  // up to the next writer while no writer holds it.
  void grant_locked() {
    while (!queue_.empty()) {
      auto& head = queue_.front();
      if (writer_ || (head->write && readers_ > 0)) return;
      take(head->write);
      head->granted = true;
      head->wake.wake_all();
      const bool was_write = head->write;
      queue_.pop_front();
      if (was_write) return;
    }
  }

  std::mutex mutex_;
  std::deque<std::shared_ptr<Waiter>> queue_;
  int readers_ = 0;
  bool writer_ = false;
};

}  // namespace ondac::sync
