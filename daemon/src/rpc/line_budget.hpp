#pragma once
// The bytes that request lines still being read may hold, over all connections together. A line
// may be a mebibyte long, so without a bound a few hundred peers that never finish theirs would
// hold hundreds of megabytes of the daemon's memory.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace ondac::daemon::rpc {

// The daemon's bound: 32 lines of the longest kind at once.
inline constexpr std::size_t kPartialLineBudget = 32u * 1048576u;

class LineBudget {
 public:
  explicit LineBudget(std::size_t limit) : limit_(limit) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t held() const { return held_.load(); }

  // One connection's part of the budget, given back when it ends.
  class Share {
   public:
    explicit Share(std::shared_ptr<LineBudget> budget) : budget_(std::move(budget)) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { (void)hold(0); }

    // Makes this share `bytes`; false, with the share unchanged, when growing it would take the
    // total past the limit. Shrinking always succeeds.
    bool hold(std::size_t bytes) {
      if (!budget_ || bytes == bytes_) return true;
      if (bytes < bytes_) {
        budget_->held_.fetch_sub(bytes_ - bytes);
        bytes_ = bytes;
        return true;
      }
      const std::size_t more = bytes - bytes_;
      std::size_t held = budget_->held_.load();
      do {
        if (held > budget_->limit_ || more > budget_->limit_ - held) return false;
      } while (!budget_->held_.compare_exchange_weak(held, held + more));
      bytes_ = bytes;
      return true;
    }
    std::size_t bytes() const { return bytes_; }

   private:
    std::shared_ptr<LineBudget> budget_;  // none: no bound
    std::size_t bytes_ = 0;
  };

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace ondac::daemon::rpc
