#pragma once
// The bytes that request lines still being read may hold, over all connections together. A line
// may be a mebibyte long, so without a bound a few hundred peers that never finish theirs would
// hold hundreds of megabytes of the daemon's memory.
//
// Peers that sit on unfinished lines must not lock the others out, though: when a connection's
// line needs room the bound does not have, the line that has waited longest for its next byte is
// dropped (its connection ends), and so on until there is room. A line that gets no byte for the
// idle limit is dropped whatever the bound. Only a line that alone could not fit is refused.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rpc/spaced_warning.hpp"

namespace ondac::daemon::rpc {

// The daemon's bound: 32 lines of the longest kind at once.
inline constexpr std::size_t kPartialLineBudget = 32u * 1048576u;
// How long an unfinished line may wait for its next byte.
inline constexpr std::chrono::milliseconds kPartialLineIdleLimit{30'000};

// Why a share's line was taken from it.
enum class LineDrop : std::uint8_t {
  Idle,  // no byte within the idle limit
  Room,  // it had waited longest when another line needed room
};

class LineBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The steady clock unless tests give another.
  using Clock = std::function<TimePoint()>;

  explicit LineBudget(std::size_t limit, std::chrono::milliseconds idle_limit = kPartialLineIdleLimit,
                      Clock clock = {})
      : limit_(limit), idle_limit_(idle_limit), clock_(std::move(clock)) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t held() const { return held_.load(); }
  TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  // Lines dropped so far, for either reason.
  std::uint64_t dropped() const { return dropped_.load(); }

  // Drops every line that got no byte within the idle limit; gives how many.
  std::size_t drop_idle();

  // One connection's part of the budget, given back when it ends. It stays where it was made.
  class Share {
   public:
    // `on_dropped` is called when the budget takes this share's line away (see LineDrop), on the
    // thread whose call made it do so and with the budget locked: it ends the connection and must
    // not call into the budget.
    explicit Share(std::shared_ptr<LineBudget> budget, std::function<void(LineDrop)> on_dropped = {});
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

    // Makes this share `bytes` and counts the connection active now. Growing past the limit first
    // drops the lines idle past the idle limit, then the other lines in order of their wait for
    // their next byte, longest first, until there is room; false, with the share unchanged and
    // nothing dropped, when `bytes` alone is more than the limit. Shrinking always succeeds. A
    // dropped share holds nothing more.
    bool hold(std::size_t bytes);
    std::size_t bytes() const;
    std::optional<LineDrop> dropped() const;
    // How long this share's line may still wait for a byte; none while it holds nothing.
    std::optional<std::chrono::nanoseconds> idle_left() const;
    // Drops the line when it has waited the idle limit; true when it did.
    bool drop_if_idle();

   private:
    friend class LineBudget;
    std::shared_ptr<LineBudget> budget_;  // none: no bound
    std::function<void(LineDrop)> on_dropped_;
    std::size_t bytes_ = 0;
    TimePoint active_{};
    std::optional<LineDrop> dropped_;
  };

 private:
  bool idle_locked(const Share& share, TimePoint now) const {
    return share.bytes_ > 0 && now - share.active_ >= idle_limit_;
  }
  void drop_locked(Share& share, LineDrop why, TimePoint now);
  void say_drop(LineDrop why, std::size_t bytes, std::chrono::seconds waited, TimePoint now);

  const std::size_t limit_;
  const std::chrono::milliseconds idle_limit_;
  const Clock clock_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::uint64_t> dropped_{0};
  // The shares and every share's fields; held while a drop's callback runs.
  mutable std::mutex mutex_;
  std::vector<Share*> shares_;
  // The drops are said at most once in this span, with the number left unsaid.
  SpacedWarning drop_warning_{std::chrono::seconds(10)};
};

}  // namespace ondac::daemon::rpc
