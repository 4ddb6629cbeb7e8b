#pragma once
// The process tree's reply text: the latest processes grouped under their parent pid, written once
// for each published list and shared by every reply that reads that list. A busy machine's tree is
// megabytes of text, so it is written on the worker pool, never on the event loop, and a connection
// that waits for its reader holds the one shared text rather than a copy or a tree of values.
// Defined in processes.cpp, beside the handler that answers with it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/process.hpp"

namespace ondac::daemon::rpc {

// The groups of `processes` by parent pid, ascending, as compact JSON text whose objects list their
// members in ascending byte order: {`children`: the processes with that ppid as `ScoredProcess`
// records in list order, `parent_name`: the name of the process with that pid (the later of two
// entries of one pid) or null, `parent_pid`}. `room`: the bytes to make room for at once.
std::string write_process_tree(const std::vector<ScoredProcess>& processes, std::size_t room = 0);

class ProcessTreeTexts : public std::enable_shared_from_this<ProcessTreeTexts> {
 public:
  using List = std::vector<ScoredProcess>;
  using Text = std::shared_ptr<const std::string>;
  // Runs work on the worker pool; none runs it in place.
  using Worker = std::function<void(std::function<void()>)>;

  // Calls `done` with the tree text of `list` (not null), at once on this thread or later on the
  // worker's: the last text written when it is this list's and a holder still keeps it, else one
  // written by `worker`, one writing for all the calls that come while it runs. `done` gets null
  // when the text could not be written, and is dropped uncalled when the worker drops the work.
  void text(std::shared_ptr<const List> list, const Worker& worker, std::function<void(Text)> done);

  // Texts written so far.
  std::uint64_t written() const { return written_.load(); }

 private:
  struct Written;
  struct Writing;
  void write(const std::shared_ptr<Writing>& writing);

  std::mutex mutex_;
  // The last text written, and its list. The list is kept here so that no one can write into it
  // in place (a list is changed in place only by its sole holder) and an equal pointer is an equal
  // list; it is let go of once the text has gone. The texts do not keep their lists: a reply
  // waiting for its reader holds its text alone.
  std::weak_ptr<const Written> last_;
  std::shared_ptr<const List> last_list_;
  // The writings under way; an entry expires when its work ran or was dropped.
  std::vector<std::weak_ptr<Writing>> writing_;
  std::atomic<std::uint64_t> written_{0};
  // The last text's bytes per process, to make room for the next one at once.
  std::atomic<std::size_t> per_process_{0};
};

}  // namespace ondac::daemon::rpc
