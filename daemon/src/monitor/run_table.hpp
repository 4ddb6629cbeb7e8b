#pragma once
// A map from process run to its state, laid out for the monitor's passes: the entries sit in one
// vector in the order they were added, and a small open-addressing index (4-byte tag and 4-byte
// position per slot) finds a key in one or two cache lines. A pass meets the runs in the same order
// as the previous one, so a lookup first tries the entry after the one found last and, in the
// steady state, reads nothing but the entries themselves, one after the other.
//
// Unlike a node map, adding an entry may move the others, and erasing shifts the later ones down
// (their order is kept): iterators and references are valid only until the next addition or
// erasure. Erasing is done in bulk (erase_if), once per pass.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "monitor/run_key.hpp"

namespace ondac::daemon::monitor {

template <class T>
class RunTable {
 public:
  using value_type = std::pair<RunKey, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void clear() {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), Slot{});
    hint_ = 0;
  }

  // Room for `n` entries; a table that keeps outgrowing its room grows by half each time.
  void reserve(std::size_t n) {
    if (n > entries_.capacity()) entries_.reserve(std::max(n, entries_.capacity() + entries_.capacity() / 2));
    if (slot_count_for(n) > slots_.size()) rehash(slot_count_for(n));
  }

  // Lookups never write, so that readers may share the table under a read lock; adding through
  // try_emplace (or operator[]) remembers where the key was found or added.
  iterator find(const RunKey& key) {
    const std::size_t at = locate(key);
    return at == kNone ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  const_iterator find(const RunKey& key) const {
    const std::size_t at = locate(key);
    return at == kNone ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  bool contains(const RunKey& key) const { return locate(key) != kNone; }

  T& at(const RunKey& key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("RunTable::at");
    return it->second;
  }
  const T& at(const RunKey& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("RunTable::at");
    return it->second;
  }

  // The entry of `key`, added at the end from `args` when absent; true when it was added.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const RunKey& key, Args&&... args) {
    if (hint_ < entries_.size() && entries_[hint_].first == key) {
      ++hint_;
      return {entries_.begin() + static_cast<std::ptrdiff_t>(hint_ - 1), false};
    }
    return try_emplace_searched(key, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> emplace(const RunKey& key, T value) { return try_emplace(key, std::move(value)); }
  T& operator[](const RunKey& key) { return try_emplace(key).first->second; }

  // Erases the entries `pred` holds for, keeping the others' order. `pred` sees every entry once,
  // in order, and may change the ones it keeps. Returns the number erased.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (pred(*it)) continue;
      if (out != it) *out = std::move(*it);
      ++out;
    }
    const auto erased = static_cast<std::size_t>(entries_.end() - out);
    if (erased == 0) return 0;
    entries_.erase(out, entries_.end());
    std::fill(slots_.begin(), slots_.end(), Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i) place(hash(entries_[i].first), i);
    hint_ = 0;
    return erased;
  }

 private:
  // try_emplace past its hint, out of line: the hint's path, taken by nearly every look-up of a
  // pass, stays small enough to inline and sets up no frame for the search and the insertion.
  template <class... Args>
  [[gnu::noinline]] std::pair<iterator, bool> try_emplace_searched(const RunKey& key, Args&&... args) {
    const std::uint64_t h = hash(key);
    const std::size_t at = probe(key, h);
    if (at != kNone) {
      hint_ = at + 1;
      return {entries_.begin() + static_cast<std::ptrdiff_t>(at), false};
    }
    if (slot_count_for(entries_.size() + 1) > slots_.size()) rehash(slot_count_for(entries_.size() + 1));
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    place(h, entries_.size() - 1);
    hint_ = entries_.size();
    return {entries_.end() - 1, true};
  }

  // One index slot: the high half of the key's hash and the entry's position plus one (0: empty).
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::uint64_t hash(const RunKey& key) {
    std::uint64_t h = key.second * 0x9E3779B97F4A7C15ULL ^
                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.first)) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
  }
  // At most half full, at least 16 slots.
  static std::size_t slot_count_for(std::size_t n) {
    std::size_t count = 16;
    while (count < 2 * n) count *= 2;
    return count;
  }

  std::size_t locate(const RunKey& key) const {
    if (hint_ < entries_.size() && entries_[hint_].first == key) return hint_;
    return probe(key, hash(key));
  }
  std::size_t probe(const RunKey& key, std::uint64_t h) const {
    if (entries_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return kNone;
      if (slot.tag == tag && entries_[slot.position - 1].first == key) return slot.position - 1;
    }
  }
  void place(std::uint64_t h, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(position + 1)};
  }
  void rehash(std::size_t count) {
    slots_.assign(count, Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i) place(hash(entries_[i].first), i);
  }

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;
  std::size_t hint_ = 0;  // the position after the entry found or added last
};

}  // namespace ondac::daemon::monitor
