#pragma once
// The kernel task iterators (BPF) loaded into the kernel: every task's counters, and every
// process's socket descriptors, each in one pass of a few reads. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "sys/linux/bpf/task_record.h"

namespace ondac::sys::bpf {

// Whether this build carries the iterators.
bool built();

// Why this process may not load them, or nothing when it may: it needs root, or CAP_BPF with
// CAP_PERFMON, and a kernel that publishes its types (/sys/kernel/btf/vmlinux). `error`, when
// given, takes EMFILE or ENFILE where its rights could not be read for want of descriptors (a
// later call may find them), else 0.
std::optional<std::string> cannot_load(int* error = nullptr);

// Whether the environment keeps the daemon to the process files (ONDACD_PROCESS_READER=proc).
bool process_files_forced();

// Whether this process's pid namespace is the machine's first, where the kernel's passes name
// processes as this process's proc folder does; unknown when it cannot be told.
std::optional<bool> in_first_pid_namespace();

// The most bytes one task snapshot may take: room for 1,048,576 tasks.
inline constexpr std::size_t kMaxTasks = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSnapshotBytes = kMaxTasks * sizeof(ondara_task_record);

// The built iterators' object (empty in a build without them). Given back to `TaskIterators::load`
// (tests), it is read task by task, as a kernel without the walk is.
std::string_view built_object();

// The program that loads the built object on the daemon's behalf (ondara-task-loader), or null
// in a build without it.
const char* loader_path();

// Processes the walk over every process has room for: one record each (its threads summed), so
// that a machine with more reads through the per-task iterator. 8,192 records take 3.1 MB of
// kernel memory.
inline constexpr std::uint32_t kWalkRoom = 8192;

// The major number of DRM devices (GPUs).
inline constexpr std::uint32_t kDrmMajor = 226;

// The loader program's work: loads the built object (with the walk over every process and room
// for `walk_room` of them when that is not 0, and the DRM descriptors' iterator listing devices of
// `drm_major`) and sends the iterators' link descriptors (or why not) over `channel`. Gives the
// program's exit status.
int serve_load(int channel, std::uint32_t walk_room, std::uint32_t drm_major = kDrmMajor);

class TaskIterators {
 public:
  // Loads the built object, or `object` instead when given (tests), and with `walk` the walk over
  // every process too where the kernel allows it, with room for `walk_room` processes (tests; 0:
  // kWalkRoom). The error says why not. `drm_major`: the devices whose descriptors read_drm lists
  // (tests list another device's).
  static Result<std::unique_ptr<TaskIterators>, std::string> load(
      std::optional<std::string_view> object = {}, bool walk = false, std::uint32_t walk_room = 0,
      std::uint32_t drm_major = kDrmMajor);
  ~TaskIterators();
  TaskIterators(const TaskIterators&) = delete;
  TaskIterators& operator=(const TaskIterators&) = delete;

  // Every task into `buffer` (grown as needed, never beyond kMaxSnapshotBytes); gives the number
  // of records, or the errno of a failed read (E2BIG when the tasks do not fit the cap). Where
  // the walk runs, one record per process with its live threads summed in it
  // (ONDARA_TASK_THREADS_SUMMED); otherwise, and whenever a walk fails, one record per task.
  Result<std::size_t, int> read_tasks(std::vector<ondara_task_record>& buffer);
  // The same records without copying a walk's: where the walk ran they are read where it wrote
  // them, valid until the next read of tasks through this object or its end; otherwise in
  // `buffer`.
  Result<std::span<const ondara_task_record>, int> read_tasks_in_place(std::vector<ondara_task_record>& buffer);
  // Every task, one record each, through the per-task iterator.
  Result<std::size_t, int> read_each_task(std::vector<ondara_task_record>& buffer);
  // The walk reads every process of the machine, so it may run only where the reader sees every
  // process: the machine's first pid namespace. Off until allowed.
  void allow_walk(bool allowed);
  // Whether read_tasks walks; why not, when it does not.
  bool walks() const;
  std::string walk_note() const;
  // Every live process (leader, kernel threads left out), one short record each, in the same way.
  Result<std::size_t, int> read_leaders(std::vector<ondara_leader_record>& buffer);
  // Every socket descriptor of every process, one record each.
  Result<std::size_t, int> read_sockets(std::vector<ondara_socket_record>& buffer);
  // Every descriptor of every process open on a DRM device (a character device of the DRM
  // major), one record each; ENOSYS where the iterator was not loaded (an older loader).
  Result<std::size_t, int> read_drm(std::vector<ondara_drm_record>& buffer);

 private:
  struct Impl;
  explicit TaskIterators(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondac::sys::bpf
