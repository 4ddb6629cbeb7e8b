#pragma once
// Per-pid state kept by the provider from pass to pass, ascending by pid. A pass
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
  std::size_t size() const { return pids_.size(); }

  // The entry of `pid`, or null.
  const T* find(std::int32_t pid) const {
    const std::size_t at = lower(pid);
    if (at == pids_.size() || pids_[at] != pid) return nullptr;
    hint_ = at + 1;
    return &values_[at];
  }
  T* find(std::int32_t pid) { return const_cast<T*>(std::as_const(*this).find(pid)); }

  // The entry of `pid`, added (value-initialised) when absent.
  T& operator[](std::int32_t pid) {
    const std::size_t at = lower(pid);
    if (at == pids_.size() || pids_[at] != pid) {
      pids_.insert(pids_.begin() + static_cast<std::ptrdiff_t>(at), pid);
      values_.emplace(values_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    hint_ = at + 1;
    return values_[at];
  }

  // Keeps the pids of `ascending` only.
  void retain_sorted(const std::vector<std::int32_t>& ascending) {
    auto live = ascending.begin();
    erase_if([&](std::int32_t pid) {
      live = std::lower_bound(live, ascending.end(), pid);
      return live == ascending.end() || *live != pid;
    });
  }

  // Erases the entries whose pid `pred` holds for, keeping the others' order. The pids alone are
  // read: an entry is touched only when it moves.
  template <class Pred>
  void erase_if(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      if (pred(pids_[i])) continue;
      if (kept != i) {
        pids_[kept] = pids_[i];
        values_[kept] = std::move(values_[i]);
      }
      ++kept;
    }
    pids_.resize(kept);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(kept), values_.end());
    hint_ = 0;
  }

 private:
  // The position of the first entry not below `pid`.
  std::size_t lower(std::int32_t pid) const {
    const std::size_t n = pids_.size();
    if (hint_ <= n && (hint_ == n || pids_[hint_] >= pid) && (hint_ == 0 || pids_[hint_ - 1] < pid)) {
      return hint_;
    }
    return static_cast<std::size_t>(std::lower_bound(pids_.begin(), pids_.end(), pid) - pids_.begin());
  }

  // Side by side, one entry at the same position in each: the searches and the pruning walk read
  // a few cache lines of pids rather than one line per entry.
  std::vector<std::int32_t> pids_;
  std::vector<T> values_;
  mutable std::size_t hint_ = 0;  // the position after the entry found or added last
};

}  // namespace ondac::platform
