#pragma once
// The connections being served, and one descriptor held in reserve, so that a full descriptor
// table does not lock everyone out: when accept fails for want of descriptors, the server ends
// the connection that has been idle longest (never a subscriber, which is sent a line every pass,
// nor one whose request is being answered) and gives up the reserve, and the peer waiting to be
// accepted (an administrator's command-line client, say) gets in and has room for its admission.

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

class ConnectionTable {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The steady clock unless tests give another.
  using Clock = std::function<TimePoint()>;

  explicit ConnectionTable(Clock clock = {}) : clock_(std::move(clock)) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  std::size_t size() const;
  // Connections ended by `shed_longest_idle` so far.
  std::uint64_t shed() const;

  // Ends the connection idle longest that is neither subscribed nor answering a request; true
  // when there was one (its socket is closed when this returns).
  bool shed_longest_idle();

  // One served connection's place in the table, for as long as it lives. It stays where it was
  // made.
  class Entry {
   public:
    // `shed` closes the connection's socket and makes it end; it is called with the table locked
    // and must not call into the table.
    Entry(std::shared_ptr<ConnectionTable> table, std::function<void()> shed);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();

    // The peer sent bytes, or a line went out to it.
    void active();
    void set_subscribed(bool subscribed);
    void set_answering(bool answering);

   private:
    friend class ConnectionTable;
    std::shared_ptr<ConnectionTable> table_;
    std::function<void()> shed_;
    TimePoint active_{};
    bool subscribed_ = false;
    bool answering_ = false;
  };

 private:
  const Clock clock_;
  mutable std::mutex mutex_;
  std::vector<Entry*> entries_;
  std::uint64_t shed_count_ = 0;
  // Shedding is said at most once in a span, with the number left unsaid.
  SpacedWarning shed_warning_{std::chrono::seconds(10)};
};

// One descriptor kept open for the moment the table is full (see ConnectionTable).
class DescriptorReserve {
 public:
  DescriptorReserve() = default;
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;
  ~DescriptorReserve() { release(); }

  // Takes the descriptor unless it is held; false when none can be had now.
  bool take();
  // Gives it back to the table; false when it was not held.
  bool release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace ondac::daemon::rpc
