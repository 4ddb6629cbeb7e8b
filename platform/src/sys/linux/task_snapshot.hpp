#pragma once
// One snapshot of every task from the kernel task iterator, grouped into processes: the live
// threads' counters added to what the group's ended threads left behind, as the process CPU clock
// and the process files add them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sys/linux/bpf/task_record.h"
#include "sys/proc.hpp"

namespace ondac::sys::snapshot {

// One process (thread group) of a snapshot.
struct Group {
  std::int32_t tgid = 0;
  const ondara_task_record* leader = nullptr;
  // Sums over the group's live threads, the leader included.
  std::uint64_t runtime_ns = 0;
  std::uint64_t utime_ns = 0;
  std::uint64_t stime_ns = 0;
  std::uint64_t nvcsw = 0;
  std::uint64_t nivcsw = 0;
  std::uint64_t min_flt = 0;
  std::uint64_t maj_flt = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t wchar = 0;
  std::uint32_t running = 0;  // threads on a processor or ready to run
  bool answered = false;      // given to a reader since the snapshot was taken

  // The whole group's CPU time: its ended threads' and its live threads'.
  std::uint64_t cpu_ns() const;
};

// Groups the records (in any order) by thread group into `out`, ascending by tgid. A task whose
// leader is not among the records (it ended while the tasks were read) is left out with its group.
void group_tasks(std::span<const ondara_task_record> records, std::vector<Group>& out);

// The group of `tgid` in grouped `groups`, or null.
Group* find(std::vector<Group>& groups, std::int32_t tgid);
// The same, looking first just after the group found last (`hint`, updated): groups asked for in
// ascending order are found without a search.
Group* find(std::vector<Group>& groups, std::int32_t tgid, std::size_t& hint);

// The state letter the process files show for a task's state bits ('R', 'S', 'D', 'T', 't', 'X',
// 'Z', 'P', 'I').
char state_letter(std::uint32_t state, std::uint32_t exit_state);

// The user-space device number of a kernel-internal one (major in the high 12 bits, minor in the
// low 20), as stat() gives it.
std::uint64_t user_device(std::uint64_t kernel_device);

// Clock ticks since boot of a start time in nanoseconds since boot, as the stat line counts them.
std::uint64_t start_ticks(std::uint64_t boot_ns, std::uint64_t ticks_per_second);

// Writes the group's reading into `out` as the /proc reader would give it, but for `cpu_moved`,
// `running_threads` and `app_scope`, which the caller keeps per run. Strings keep their storage.
void fill_usage(const Group& group, std::uint64_t page_size, std::uint64_t ticks_per_second, ProcessUsage& out);

}  // namespace ondac::sys::snapshot
