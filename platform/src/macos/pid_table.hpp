#pragma once
// Per-pid state kept by the provider from pass to pass, in one vector ascending by pid. A pass
// reads the processes in (about) the same order every time, so a lookup first tries the entry
// after the one found last and reads the entries one after the other; pruning against the pass's
// sorted pid list is one walk over both. Not thread-safe, lookups included (they move the hint).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ondac::platform {

template <class T>
class PidTable {
 public:
  std::size_t size() const { return entries_.size(); }

  // The entry of `pid`, or null.
  const T* find(std::int32_t pid) const {
    const std::size_t at = lower(pid);
    if (at == entries_.size() || entries_[at].first != pid) return nullptr;
    hint_ = at + 1;
    return &entries_[at].second;
  }
  T* find(std::int32_t pid) { return const_cast<T*>(std::as_const(*this).find(pid)); }

  // The entry of `pid`, added (value-initialised) when absent.
  T& operator[](std::int32_t pid) {
    const std::size_t at = lower(pid);
    if (at == entries_.size() || entries_[at].first != pid) {
      entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(at), pid, T{});
    }
    hint_ = at + 1;
    return entries_[at].second;
  }

  // Keeps the pids of `ascending` only.
  void retain_sorted(const std::vector<std::int32_t>& ascending) {
    auto live = ascending.begin();
    erase_if([&](std::int32_t pid) {
      live = std::lower_bound(live, ascending.end(), pid);
      return live == ascending.end() || *live != pid;
    });
  }

  // Erases the entries whose pid `pred` holds for, keeping the others' order.
  template <class Pred>
  void erase_if(Pred pred) {
    std::erase_if(entries_, [&](const auto& entry) { return pred(entry.first); });
    hint_ = 0;
  }

 private:
  // The position of the first entry not below `pid`.
  std::size_t lower(std::int32_t pid) const {
    const std::size_t n = entries_.size();
    if (hint_ <= n && (hint_ == n || entries_[hint_].first >= pid) && (hint_ == 0 || entries_[hint_ - 1].first < pid)) {
      return hint_;
    }
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), pid,
                                     [](const auto& entry, std::int32_t p) { return entry.first < p; });
    return static_cast<std::size_t>(it - entries_.begin());
  }

  std::vector<std::pair<std::int32_t, T>> entries_;
  mutable std::size_t hint_ = 0;  // the position after the entry found or added last
};

}  // namespace ondac::platform
