#include "rpc/view_lines.hpp"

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
  {
    std::lock_guard lock(mutex_);
    for (auto& kept : lists_) {
      if (!view_lines_same(kept.list, list)) continue;
      for (const auto& built : kept.lines) {
        if (built.spec == spec) return built.line;
      }
    }
  }
  // Made outside the lock: a projection of a large list takes a while.
  const auto& processes = *list;
  const auto view = process_view::project(processes, spec);
  SharedLine made = share_line(notification_line(kProcessViewMethod, [&](JsonSink& sink) {
    process_view::write_json(sink, view, processes);
  }));
  std::lock_guard lock(mutex_);
  ++made_;
  if (!view_lines_same(lists_[0].list, list)) {
    if (view_lines_same(lists_[1].list, list)) {
      std::swap(lists_[0], lists_[1]);
    } else {
      lists_[1] = std::move(lists_[0]);
      lists_[0] = ForList{list, {}};
    }
  }
  lists_[0].lines.push_back({spec, made});
  return made;
}

std::size_t ViewLines::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

}  // namespace ondac::daemon::rpc
