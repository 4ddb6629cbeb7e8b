#pragma once
// The latest scored processes as the shared state holds them: one list shared read-only by the
// state, the subscribers it is pushed to and the replies that read it, so that publishing a pass
// copies nothing. A list never changes while anyone else holds it: a change made through the
// state edits the list in place only when the state is its one holder, and otherwise copies it.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "lib/process.hpp"

namespace ondac::daemon {

class PublishedProcesses {
 public:
  using List = std::vector<ScoredProcess>;

  PublishedProcesses() : list_(std::make_shared<List>()) {}
  PublishedProcesses& operator=(List list) {
    list_ = std::make_shared<List>(std::move(list));
    return *this;
  }

  const List& list() const { return *list_; }
  operator const List&() const { return *list_; }  // NOLINT(google-explicit-constructor): read as its list
  // The list itself, for a holder that keeps it past the state's lock.
  std::shared_ptr<const List> shared() const { return list_; }

  // Puts `list` (not null) in the state's place and returns the list it replaces, which its
  // publisher may write into again once no one else holds it (see `sole_holder`).
  std::shared_ptr<List> publish(std::shared_ptr<List> list) { return std::exchange(list_, std::move(list)); }

  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  List::const_iterator begin() const { return list_->cbegin(); }
  List::const_iterator end() const { return list_->cend(); }
  const ScoredProcess& operator[](std::size_t i) const { return (*list_)[i]; }

  // The list to change: this one when no one else holds it, otherwise a copy put in its place.
  List& edit() {
    if (!sole_holder(list_)) list_ = std::make_shared<List>(*list_);
    return *list_;
  }
  ScoredProcess& operator[](std::size_t i) { return edit()[i]; }
  void push_back(ScoredProcess process) { edit().push_back(std::move(process)); }
  void clear() { edit().clear(); }

  // Whether `list`'s holder is its only one, and may write into it. Every other holder has let it
  // go (and what they read happened before the writes that follow); with no copy left anywhere,
  // no new holder can appear.
  static bool sole_holder(const std::shared_ptr<List>& list) {
    if (list.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

 private:
  std::shared_ptr<List> list_;  // never null
};

}  // namespace ondac::daemon
