#pragma once
// The ProcessView lines of the last process snapshots: connections that hold the same view of the
// same snapshot send the same bytes, so the projection and its line are made once for all of them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/push.hpp"
#include "rpc/view_spec.hpp"

namespace ondac::daemon::rpc {

class ViewLines {
 public:
  // The ProcessView line of `list` (not null) through `spec`, newline included: made by the first
  // connection that asks, then handed as the same buffer to every other one with an equal spec.
  SharedLine line(const ProcessSnapshotList& list, const process_view::ViewSpec& spec);

  // Lets go of every line kept for later callers and of the storage kept for the next ones: for
  // when the last subscriber leaves. Lines handed out stay as they are; a later caller has its
  // line made again.
  void release_all();

  // How many lines have been made (not handed out again); for tests.
  std::size_t made() const;

 private:
  struct Built {
    process_view::ViewSpec spec;
    std::shared_ptr<std::string> line;  // handed out read-only; never changed while anyone holds it
  };
  // The lines made from one list. Two lists are kept, so that a subscriber a pass behind does not
  // push out the current one.
  struct ForList {
    std::weak_ptr<const std::vector<ScoredProcess>> list;
    std::vector<Built> lines;
  };
  // Keeps the storage of `dropped`'s lines that no one holds any more (under the lock).
  void release(ForList dropped);

  mutable std::mutex mutex_;
  ForList lists_[2];  // the most recently used first
  // The storage of lines no one holds any more, written into again by the next lines made.
  std::vector<std::string> spare_;
  std::size_t made_ = 0;
};

}  // namespace ondac::daemon::rpc
