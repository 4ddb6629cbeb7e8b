/*
 * Keeps the total bytes of unfinished request lines within one limit across connections. Each
 * Share registers itself with the budget and reports its line's size through hold, which may take
 * the lines of other shares to make room. One mutex guards the list and the shares' fields, and
 * drop_locked does the accounting, the logging and the callback for each drop while that mutex is
 * held.
 */
#include "rpc/line_budget.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/log.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kLineBudgetTarget = "ondacd::rpc::server";

}  // namespace

std::size_t LineBudget::drop_idle() {
  std::lock_guard lock(mutex_);
  const TimePoint at = now();
  std::size_t dropped = 0;
  for (Share* share : shares_) {
    if (!idle_locked(*share, at)) continue;
    drop_locked(*share, LineDrop::Idle, at);
    ++dropped;
  }
  return dropped;
}

// The caller holds the mutex. The share stays in the list, with its bytes at zero, until its
// destructor runs, so callers can drop while looping over shares_ and nothing is subtracted twice.
void LineBudget::drop_locked(Share& share, LineDrop why, TimePoint at) {
  const std::size_t bytes = share.bytes_;
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(at - share.active_);
  held_.fetch_sub(bytes);
  share.bytes_ = 0;
  share.dropped_ = why;
  dropped_.fetch_add(1);
  // Said before the connection ends, so that the line is in the log by the time its peer sees the
  // end.
  say_drop(why, bytes, waited, at);
  if (share.on_dropped_) share.on_dropped_(why);
}

void LineBudget::say_drop(LineDrop why, std::size_t bytes, std::chrono::seconds waited, TimePoint at) {
  if (!drop_warning_.due(at)) return;
  const std::string text =
      why == LineDrop::Idle
          ? fmt::format("Unfinished RPC request line of {} bytes got no byte for {} s, dropping client", bytes,
                        waited.count())
          : fmt::format("Unfinished RPC request line of {} bytes had waited longest ({} s) when another "
                        "needed room, dropping client",
                        bytes, waited.count());
  drop_warning_.say(kLineBudgetTarget, text, at);
}

LineBudget::Share::Share(std::shared_ptr<LineBudget> budget, std::function<void(LineDrop)> on_dropped)
    : budget_(std::move(budget)), on_dropped_(std::move(on_dropped)) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  // The budget keeps this raw address, which is why a share can be neither copied nor moved.
  budget_->shares_.push_back(this);
}

LineBudget::Share::~Share() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->held_.fetch_sub(bytes_);
  auto& shares = budget_->shares_;
  shares.erase(std::find(shares.begin(), shares.end(), this));
}

bool LineBudget::Share::hold(std::size_t bytes) {
  if (!budget_) return true;
  LineBudget& budget = *budget_;
  std::lock_guard lock(budget.mutex_);
  // A drop is final: afterwards only a request to hold nothing succeeds.
  if (dropped_) return bytes == 0;
  const TimePoint at = budget.now();
  active_ = at;
  if (bytes <= bytes_) {
    budget.held_.fetch_sub(bytes_ - bytes);
    bytes_ = bytes;
    return true;
  }
  // A line the whole bound cannot hold is refused before any other is dropped for it.
  if (bytes > budget.limit_) return false;
  const std::size_t more = bytes - bytes_;
  auto fits = [&] {
    const std::size_t held = budget.held_.load();
    // Compares with the room left instead of adding, which could overflow. With a limit of 100 and
    // 90 held, 20 more is refused because only 10 remain.
    return held <= budget.limit_ && more <= budget.limit_ - held;
  };
  if (!fits()) {
    for (Share* share : budget.shares_) {
      if (share != this && budget.idle_locked(*share, at)) budget.drop_locked(*share, LineDrop::Idle, at);
    }
  }
  // Each pass empties one share, so the loop ends. With a limit of 100, A holding 60 for 5 s and B
  // holding 30 for 2 s, a new line of 50 drops A; 30 are then held, 50 fits, and B stays.
  while (!fits()) {
    Share* longest = nullptr;
    for (Share* share : budget.shares_) {
      if (share == this || share->bytes_ == 0) continue;
      if (longest == nullptr || share->active_ < longest->active_) longest = share;
    }
    if (longest == nullptr) return false;
    budget.drop_locked(*longest, LineDrop::Room, at);
  }
  budget.held_.fetch_add(more);
  bytes_ = bytes;
  return true;
}

std::size_t LineBudget::Share::bytes() const {
  if (!budget_) return bytes_;
  std::lock_guard lock(budget_->mutex_);
  return bytes_;
}

std::optional<LineDrop> LineBudget::Share::dropped() const {
  if (!budget_) return std::nullopt;
  std::lock_guard lock(budget_->mutex_);
  return dropped_;
}

std::optional<std::chrono::nanoseconds> LineBudget::Share::idle_left() const {
  if (!budget_) return std::nullopt;
  std::lock_guard lock(budget_->mutex_);
  if (bytes_ == 0) return std::nullopt;
  const auto waited = budget_->now() - active_;
  // Clamped at zero, so a line already past the limit is due at once rather than after a negative
  // wait.
  return std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), budget_->idle_limit_ - waited);
}

bool LineBudget::Share::drop_if_idle() {
  if (!budget_) return false;
  std::lock_guard lock(budget_->mutex_);
  const TimePoint at = budget_->now();
  // Judged afresh under the lock, so a line that got a byte since the caller last looked is kept.
  if (!budget_->idle_locked(*this, at)) return false;
  budget_->drop_locked(*this, LineDrop::Idle, at);
  return true;
}

}  // namespace ondac::daemon::rpc
