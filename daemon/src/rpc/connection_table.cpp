/*
 * Connections register themselves here when their entry is constructed and leave when it is
 * destroyed; the table holds plain pointers and owns none of them. Time stamps and flags are
 * written under the table's mutex, so the search for the connection idle longest sees one
 * consistent state. The descriptor reserve is separate and takes no lock.
 */
#include "rpc/connection_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/log.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kConnectionTableTarget = "ondacd::rpc::server";

}  // namespace

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t ConnectionTable::shed() const {
  std::lock_guard lock(mutex_);
  return shed_count_;
}

bool ConnectionTable::shed_longest_idle() {
  std::lock_guard lock(mutex_);
  Entry* longest = nullptr;
  for (Entry* entry : entries_) {
    if (entry->subscribed_ || entry->answering_) continue;
    // The comparison is strict: with stamps 5, 3 and 3 the second entry is chosen, the earlier of
    // the equals.
    if (longest == nullptr || entry->active_ < longest->active_) longest = entry;
  }
  if (longest == nullptr) return false;
  const TimePoint at = now();
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(at - longest->active_);
  // Out of the table first: a connection is shed once.
  entries_.erase(std::find(entries_.begin(), entries_.end(), longest));
  // With no table, the entry's later calls and its destructor return at once.
  longest->table_.reset();
  ++shed_count_;
  if (shed_warning_.due(at)) {
    shed_warning_.say(kConnectionTableTarget,
                      fmt::format("No descriptor left for a new RPC client: ended the connection "
                                  "idle longest ({} s)",
                                  idle.count()),
                      at);
  }
  if (longest->shed_) longest->shed_();
  return true;
}

ConnectionTable::Entry::Entry(std::shared_ptr<ConnectionTable> table, std::function<void()> shed)
    : table_(std::move(table)), shed_(std::move(shed)) {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  // Left at its default, the stamp could make a brand new connection look idle longest.
  active_ = table_->now();
  table_->entries_.push_back(this);
}

ConnectionTable::Entry::~Entry() {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  auto& entries = table_->entries_;
  if (auto it = std::find(entries.begin(), entries.end(), this); it != entries.end()) entries.erase(it);
}

void ConnectionTable::Entry::active() {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  active_ = table_->now();
}

void ConnectionTable::Entry::set_subscribed(bool subscribed) {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  subscribed_ = subscribed;
}

void ConnectionTable::Entry::set_answering(bool answering) {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  answering_ = answering;
  // Stamped at both ends of a request: taken at 100 s, answered at 130 s, shed at 140 s counts as
  // 10 s idle.
  active_ = table_->now();
}

bool DescriptorReserve::take() {
  if (fd_ >= 0) return true;
  fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool DescriptorReserve::release() {
  if (fd_ < 0) return false;
  ::close(fd_);
  // Otherwise a second release would close a number that may by then belong to another file.
  fd_ = -1;
  return true;
}

}  // namespace ondac::daemon::rpc
