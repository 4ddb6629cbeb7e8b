#pragma once
// The end of each process, told by the kernel as it happens: a BPF program on the exit of a thread
// group's last thread writes the group's final counters (the record the walk over every process
// writes, read the same way) to a bounded ring buffer, which the process table drains at each
// listing. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sys/linux/bpf/task_record.h"

namespace ondac::sys::bpf {

class TaskExitEvents {
 public:
  // Loads the program where this process may (BPF rights, the kernel's type information, the
  // process files not forced), through the loader program where it is installed; null, with
  // `reason`, where not, and with `error` the errno of the step that failed where it is known (0
  // otherwise): EMFILE or ENFILE say that a later load may do.
  static std::unique_ptr<TaskExitEvents> load(std::string& reason, int& error);
  ~TaskExitEvents();
  TaskExitEvents(const TaskExitEvents&) = delete;
  TaskExitEvents& operator=(const TaskExitEvents&) = delete;

  // Appends the records of the runs that ended since the last call, oldest first. Ends that did
  // not fit the ring are counted, not told (see `lost`).
  void drain(std::vector<ondara_task_record>& out);
  // Ends the ring had no room for, since the program was loaded.
  std::uint64_t lost() const;

 private:
  struct Impl;
  explicit TaskExitEvents(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The loader program's work for argument "exits": loads the program and sends its link and its two
// maps' descriptors (or why not) over `channel`. Gives the program's exit status.
int serve_task_exits(int channel);

}  // namespace ondac::sys::bpf
