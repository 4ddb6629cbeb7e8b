#pragma once
// The bytes that replies still waiting to be written may hold, over all connections together. A
// peer that asks and never reads keeps its reply in the daemon's memory for as long as it stays
// connected, so without a bound a few hundred such peers asking for a large reply (the process
// tree of a busy machine is megabytes) would hold gigabytes.
//
// Peers that never read must not lock the others out, though: when a reply needs room the bound
// does not have, the connection whose reply has waited longest for its reader to take a byte is
// ended, and so on until there is room. A text that several replies share (see
// `JsonRpcResponse::result_shared_text`) is one text in memory and counts once, for as long as any
// of them holds it. A reply that alone is larger than the bound still goes out, once every other
// waiting reply has made room for it: the daemon never holds more than the bound or that one reply.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rpc/spaced_warning.hpp"

namespace ondac::daemon::rpc {

// The daemon's bound: room for a few process trees of a machine with ten thousand processes.
inline constexpr std::size_t kReplyBudget = 64u * 1048576u;
inline constexpr std::string_view kReplyBudgetTarget = "ondacd::rpc::server";

class ReplyBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The steady clock unless tests give another; it only dates the warnings.
  using Clock = std::function<TimePoint()>;
  using Text = std::shared_ptr<const std::string>;

  explicit ReplyBudget(std::size_t limit, Clock clock = {}) : limit_(limit), clock_(std::move(clock)) {}
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  std::size_t limit() const { return limit_; }
  // The bytes held now: each text once, however many replies hold it.
  std::size_t held() const { return held_.load(); }
  // Replies held now, whether or not they share their text.
  std::size_t waiting() const { return waiting_.load(); }
  // Connections ended so far to make room.
  std::uint64_t ended() const { return ended_.load(); }

  // One connection's reply while it waits to be written. It stays where it was made.
  class Share {
   public:
    // `on_ended` is called when the budget ends this share's connection to make room, on the
    // thread whose call made it do so and with the budget locked: it ends the connection and must
    // not call into the budget.
    explicit Share(std::shared_ptr<ReplyBudget> budget, std::function<void()> on_ended = {});
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

    // Holds `text` (not null) and `own` bytes more that only this reply holds, in place of what
    // the share held before, until `release`. Makes room first by ending the connections whose
    // replies waited longest, this one never among them. Nothing once the connection was ended.
    void hold(Text text, std::size_t own = 0);
    // The socket's buffer is full: `bytes` more (what the kernel keeps for a peer that does not
    // read, though no part of the reply) are counted with the reply held, room made as for `hold`.
    void kernel_full(std::size_t bytes);
    // The peer took bytes of the reply: its wait starts again.
    void progress();
    // The reply has been written, or will never be: its bytes go back.
    void release();
    // Whether the budget ended this share's connection.
    bool ended() const;

   private:
    friend class ReplyBudget;
    std::shared_ptr<ReplyBudget> budget_;  // none: no bound
    std::function<void()> on_ended_;
    Text text_;
    std::size_t own_ = 0;
    std::size_t kernel_ = 0;
    std::uint64_t turn_ = 0;  // when it last waited anew; the smallest has waited longest
    TimePoint since_{};
    bool ended_ = false;
  };

 private:
  TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  // Gives back what `share` holds.
  void take_locked(Share& share);
  void end_locked(Share& share, TimePoint at);
  // Ends the connections whose replies waited longest, never `self`'s, until `more` bytes fit.
  void make_room_locked(const Share& self, std::size_t more, TimePoint at);

  const std::size_t limit_;
  const Clock clock_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::uint64_t> ended_{0};
  // The shares, every share's fields and the holders of each text.
  mutable std::mutex mutex_;
  std::vector<Share*> shares_;
  std::unordered_map<const std::string*, std::size_t> holders_;
  std::uint64_t turns_ = 0;
  // The ends are said at most once in this span, with the number left unsaid.
  SpacedWarning end_warning_{std::chrono::seconds(10)};
};

// ---- the rules -----------------------------------------------------------------------------------

inline void ReplyBudget::take_locked(Share& share) {
  if (share.text_) {
    const auto found = holders_.find(share.text_.get());
    if (--found->second == 0) {
      holders_.erase(found);
      held_.fetch_sub(share.text_->size());
    }
    share.text_.reset();
    waiting_.fetch_sub(1);
  }
  held_.fetch_sub(share.own_ + share.kernel_);
  share.own_ = 0;
  share.kernel_ = 0;
}

inline void ReplyBudget::end_locked(Share& share, TimePoint at) {
  const std::size_t bytes = share.own_ + share.text_->size();
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(at - share.since_);
  take_locked(share);
  share.ended_ = true;
  ended_.fetch_add(1);
  // Said before the connection ends, so that the line is in the log by the time its peer sees the
  // end.
  if (end_warning_.due(at)) {
    end_warning_.say(kReplyBudgetTarget,
                     fmt::format("RPC reply of {} bytes had waited longest for its reader ({} s) when "
                                 "another needed room, dropping client",
                                 bytes, waited.count()),
                     at);
  }
  if (share.on_ended_) share.on_ended_();
}

inline ReplyBudget::Share::Share(std::shared_ptr<ReplyBudget> budget, std::function<void()> on_ended)
    : budget_(std::move(budget)), on_ended_(std::move(on_ended)) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->shares_.push_back(this);
}

inline ReplyBudget::Share::~Share() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->take_locked(*this);
  auto& shares = budget_->shares_;
  shares.erase(std::find(shares.begin(), shares.end(), this));
}

inline void ReplyBudget::make_room_locked(const Share& self, std::size_t more, TimePoint at) {
  auto fits = [&] {
    const std::size_t held = held_.load();
    return held <= limit_ && more <= limit_ - held;
  };
  while (!fits()) {
    Share* longest = nullptr;
    for (Share* share : shares_) {
      if (share == &self || !share->text_) continue;
      if (longest == nullptr || share->turn_ < longest->turn_) longest = share;
    }
    if (longest == nullptr) break;  // alone more than the bound: it goes out all the same
    end_locked(*longest, at);
  }
}

inline void ReplyBudget::Share::kernel_full(std::size_t bytes) {
  if (!budget_) return;
  ReplyBudget& budget = *budget_;
  std::lock_guard lock(budget.mutex_);
  if (ended_ || !text_ || bytes <= kernel_) return;
  budget.make_room_locked(*this, bytes - kernel_, budget.now());
  budget.held_.fetch_add(bytes - kernel_);
  kernel_ = bytes;
}

inline void ReplyBudget::Share::hold(Text text, std::size_t own) {
  if (!budget_) return;
  ReplyBudget& budget = *budget_;
  std::lock_guard lock(budget.mutex_);
  if (ended_) return;
  budget.take_locked(*this);
  const TimePoint at = budget.now();
  // A text some reply already holds is in memory already: only this reply's own bytes are more.
  const std::size_t more = own + (budget.holders_.contains(text.get()) ? 0 : text->size());
  budget.make_room_locked(*this, more, at);
  if (budget.holders_[text.get()]++ == 0) budget.held_.fetch_add(text->size());
  budget.held_.fetch_add(own);
  budget.waiting_.fetch_add(1);
  text_ = std::move(text);
  own_ = own;
  turn_ = ++budget.turns_;
  since_ = at;
}

inline void ReplyBudget::Share::progress() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  if (!text_) return;
  turn_ = ++budget_->turns_;
  since_ = budget_->now();
}

inline void ReplyBudget::Share::release() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->take_locked(*this);
}

inline bool ReplyBudget::Share::ended() const {
  if (!budget_) return false;
  std::lock_guard lock(budget_->mutex_);
  return ended_;
}

}  // namespace ondac::daemon::rpc
