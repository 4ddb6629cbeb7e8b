#include "rpc/view_lines.hpp"

#include <atomic>
#include <utility>

#include "lib/json_sink.hpp"
#include "rpc/process_view.hpp"

namespace ondac::daemon::rpc {
namespace {

bool view_lines_same(const std::weak_ptr<const std::vector<ScoredProcess>>& kept, const ProcessSnapshotList& list) {
  return !kept.expired() && !kept.owner_before(list) && !list.owner_before(kept);
}

}  // namespace

SharedLine ViewLines::line(const ProcessSnapshotList& list, const process_view::ViewSpec& spec) {
  std::string storage;
  {
    std::lock_guard lock(mutex_);
    for (auto& kept : lists_) {
      if (!view_lines_same(kept.list, list)) continue;
      for (const auto& built : kept.lines) {
        if (built.spec == spec) return built.line;
      }
    }
    if (!spare_.empty()) {
      storage = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // Made outside the lock: a projection of a large list takes a while.
  const auto& processes = *list;
  const auto view = process_view::project(processes, spec);
  auto made = std::make_shared<std::string>(process_view_line(
      std::move(storage), [&](JsonSink& sink) { process_view::write_json(sink, view, processes); }));
  std::lock_guard lock(mutex_);
  ++made_;
  if (!view_lines_same(lists_[0].list, list)) {
    if (view_lines_same(lists_[1].list, list)) {
      std::swap(lists_[0], lists_[1]);
    } else {
      release(std::move(lists_[1]));
      lists_[1] = std::move(lists_[0]);
      lists_[0] = ForList{list, {}};
    }
  }
  lists_[0].lines.push_back({spec, made});
  return made;
}

void ViewLines::release(ForList dropped) {
  // Out of the cache, nothing can take a new hold of a line: held here alone, its storage is free.
  constexpr std::size_t kSpares = 8;
  for (auto& built : dropped.lines) {
    if (spare_.size() >= kSpares || built.line.use_count() != 1) continue;
    std::atomic_thread_fence(std::memory_order_acquire);  // after every other holder's last read
    spare_.push_back(std::move(*built.line));
  }
}

void ViewLines::release_all() {
  ForList dropped[2];
  std::vector<std::string> spare;
  {
    std::lock_guard lock(mutex_);
    std::swap(dropped, lists_);
    spare.swap(spare_);
  }
  // Freed here, outside the lock.
}

std::size_t ViewLines::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

}  // namespace ondac::daemon::rpc
