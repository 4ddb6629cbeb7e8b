#pragma once
// Processes as the kernel shows them: the pid list, one process's counters through kept handles,
// its threads, executable, working directory and arguments. Errors are errno values, normalised:
// ESRCH means the process (that run) is gone, EPERM that it may not be read.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys {

namespace bpf {
class TaskIterators;
}

template <class T>
using SysResult = Result<T, int>;  // the error is an errno value

// Identifies the executable file a process runs: device and inode. Zero when unreadable.
using ExecutableId = std::array<std::uint64_t, 2>;
// Compared word by word: std::array's own == is a call to memcmp, paid per process per pass.
inline bool same_executable(const ExecutableId& a, const ExecutableId& b) { return a[0] == b[0] && a[1] == b[1]; }

// One reading of one process's own counters.
struct ProcessUsage {
  std::string comm;  // the kernel's short name, at most 15 bytes
  char state = '?';
  std::int32_t ppid = 0;
  std::int32_t priority = 0;
  bool kernel_thread = false;
  bool idle_policy = false;  // scheduled only when nothing else wants the processor
  std::uint64_t start_ticks = 0;  // clock ticks since boot
  std::uint32_t threads = 0;

  // CPU time from the process CPU clock (nanoseconds, exact), split between user and system by
  // the kernel's tick counts; from the tick counts alone when the clock is refused.
  std::uint64_t user_ns = 0;
  std::uint64_t system_ns = 0;
  bool cpu_moved = true;  // since the previous reading of this run (true on the first)

  std::uint64_t minor_faults = 0;
  std::uint64_t major_faults = 0;
  std::uint64_t child_major_faults = 0;
  std::uint64_t child_user_ns = 0;
  std::uint64_t child_system_ns = 0;

  // From the status file (exact sums), held like the rest of it; from the stat line when the
  // status file is refused.
  std::uint64_t resident_bytes = 0;
  std::uint64_t virtual_bytes = 0;

  // From the status file; absent values when it was refused.
  bool status_available = false;
  std::uint64_t anon_bytes = 0;
  std::uint64_t swap_bytes = 0;
  std::optional<std::uint32_t> effective_uid;

  // From the I/O accounting file; refused for processes this one may not trace.
  bool io_available = false;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t written_chars = 0;  // logical writes
  // The part of `read_bytes` and `write_bytes` that reaped children left the process: the kernel
  // adds a child's whole I/O to its parent's when the parent waits for it. Known only to the
  // kernel reader (the process files show the sums alone); rounded down to 512-byte blocks per
  // child, as the kernel counts them.
  bool reaped_io_known = false;
  std::uint64_t reaped_read_bytes = 0;
  std::uint64_t reaped_write_bytes = 0;

  // Summed over the process's threads, kept from never going back within one run.
  bool switches_available = false;
  std::uint64_t voluntary_switches = 0;
  std::uint64_t involuntary_switches = 0;

  std::uint32_t running_threads = 0;  // counted only when the CPU clock moved
  ExecutableId executable_id{};       // refreshed when the CPU clock moved
  // The desktop application the process belongs to (its systemd scope), read once per run.
  std::optional<std::string> app_scope;
  // The executable file's own name as the kernel reader sees it, where `comm` fills its 15 bytes
  // (a name the executable's link need not be readable for); empty otherwise, and from the files.
  std::string executable_name;
};

// Clock of the table: monotonic nanoseconds, injectable for tests.
using MonotonicClock = std::function<std::int64_t()>;

// The kept handles of live processes and what must be remembered per run between readings. Not
// thread-safe: its owner serialises calls.
class ProcessTable {
 public:
  struct Options {
    Roots roots;
    MonotonicClock clock;  // empty: the system's monotonic clock
    // Processes whose files are kept open; above it a process's files are opened per read. The
    // threads' files kept over all processes count half a descriptor per kept process.
    std::size_t kept_budget = 4096;
    // A process whose CPU clock did not move is read again (stat and status files; its I/O
    // counters move only while it runs, so a clock in nanoseconds keeps them as read) once its
    // last full reading is older than this; in between its last full reading stands (see
    // `ProcessTable::usage`). The monitor sets it to the configured process period.
    std::int64_t idle_refresh_ns = 5'000'000'000;
    // Trust an unchanged CPU clock without reading the stat line, when a pidfd opened before the
    // run's first full reading shows that the run still holds the pid. Needs `cpu_clock`.
    bool idle_shortcut = true;
    // Read CPU time from the process CPU clock; off for fixture trees, whose pids are not real.
    bool cpu_clock = true;
    // Ask the kernel's per-task statistics for context switches (answered with CAP_NET_ADMIN).
    bool task_statistics = true;
    // Give the last listing again, less the runs that have ended, while the kernel's count of
    // tasks ever created has not moved since just before that listing: no process can have
    // appeared, and no pid can have been handed to a new run. Needs the idle shortcut (the runs'
    // pidfds tell which ended).
    bool reuse_listing = true;
    // The kernel's count of tasks ever created; empty: the "processes" line of the proc folder's
    // stat file. Tests give their own.
    std::function<std::optional<std::uint64_t>()> tasks_created;
    // Whether the machine has a swap area, asked once per listing; empty: the proc folder's swaps
    // list (unknown, when it cannot be read, counts as yes). Without one no process has swapped
    // pages, and the memory of an idle process is re-read from its short statm line rather than
    // its status file (its user and switch counts change only while it runs). Tests give their own.
    std::function<std::optional<bool>()> swap_in_use;

    // Where the readings come from. `proc`: the process files, as above. `kernel_iterator`: one
    // snapshot of every task per listing from the kernel task iterator (BPF), when this build has
    // it, this process may load it and the kernel runs it; else the process files, with the reason
    // in `reader_note`. Never on fixture trees or without `cpu_clock`.
    enum class Reader { proc, kernel_iterator };
    Reader reader = Reader::proc;
    // Tests: an object loaded in place of the built one (a refused object falls back to /proc).
    std::optional<std::string> kernel_object;
    // Load the kernel task iterator on a thread of its own rather than in the constructor: a load
    // takes seconds on a busy machine. The process files are read until it has loaded; the first
    // listing after that reads through it (see `take_kernel_load_end`).
    bool load_in_background = false;
    // Tests: stands in for loading the iterator (for example to hold the load back).
    std::function<Result<std::unique_ptr<bpf::TaskIterators>, std::string>()> kernel_loader;
    // Tests: asked before each read of the iterator; an errno makes that read fail with it, 0
    // lets it read.
    std::function<int()> kernel_read_error;
    // After listings failed for want of descriptors, how long the process files are read before
    // the kernel task iterator is tried again (and again, while it fails).
    std::int64_t kernel_retry_ns = 60'000'000'000;
    // While the kernel task iterator reads: the proc folder is searched for processes its
    // snapshots lack only when the kernel's count of threads says some are missing, and after a
    // first search at most once per this period.
    std::int64_t unseen_search_period_ns = 60'000'000'000;
    // A process those snapshots lack is read from its stat line each pass; its status file (its
    // owner, its anonymous and swapped sizes) once per this period.
    std::int64_t unseen_status_period_ns = 10'000'000'000;
    // Tests: processes the kernel task iterator's snapshots leave out, as a kernel that keeps a
    // process from BPF programs does.
    std::function<bool(std::int32_t pid)> kernel_hides;
    // Tests: the kernel's count of threads (empty: the proc folder's load file), given with a last
    // pid that never moves.
    std::function<std::optional<std::uint64_t>()> kernel_thread_count;
    // Tests: told of every file read: a process's "stat", "status", "statm" and "io" files,
    // "task" for its task folder and its threads' files, "exe" for its executable's stat, and
    // "folder" (pid 0) for a listing of the proc folder.
    std::function<void(std::int32_t pid, const char* file)> on_read;
  };

  explicit ProcessTable(Options options);
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // Numeric entries of the proc folder, kernel threads left out; forgets the processes not listed.
  // While no task was created since the last listing (see `Options::reuse_listing`), that listing
  // less the runs that have since been reaped, without reading the folder.
  // Then checks every listed run that may be idle at once: its CPU clock, then one poll over the
  // pidfds of those whose clock stood still; `usage` gives such a run its last full reading without
  // a check of its own, until the next listing or `still_held` (the end of the pass).
  SysResult<std::vector<std::int32_t>> list_pids();
  // The same entries without touching the table; kernel threads known to the table left out.
  SysResult<std::vector<std::int32_t>> scan_pids() const;
  // The same entries for another reader than the pass: new pids are learnt as `list_pids` learns
  // them, so kernel threads are left out, but no run is forgotten and no idle check is made (the
  // pass's own checks stand).
  SysResult<std::vector<std::int32_t>> peek_pids();

  // One reading. A zombie reads as ESRCH. A kept file that fails with ESRCH means the run is gone:
  // the process folder is opened once more and the run now holding the pid is read.
  //
  // Most processes sleep: when the run's CPU clock has not moved since its last reading (one
  // clock read, no text) and its pidfd, opened before its first full reading, shows after that
  // read that the run still holds the pid, the last full reading is given again with
  // `cpu_moved` false and no running thread. Fields that change only while a process runs stay
  // exact; those that can change while it sleeps may be up to one `idle_refresh_ns` stale: the
  // parent (re-parenting), priority and idle policy (renice, chrt), the resident, virtual,
  // anonymous and swapped sizes (reclaim, swap-out, page merging) and so the footprint and its
  // peak, the state (stopped or not) and the thread count.
  SysResult<ProcessUsage> usage(std::int32_t pid);
  // The same reading written into `out`, whose strings keep their storage, so that reading every
  // process every pass allocates nothing; gives 0 or the errno (`out` is then unspecified).
  int usage_into(std::int32_t pid, ProcessUsage& out);

  // How old the last full reading of an idle process may get (see `Options::idle_refresh_ns`).
  void set_idle_refresh_ns(std::int64_t ns);

  // The pids whose runs, as last read, still hold them, told by one poll over the runs' pidfds;
  // runs without a pidfd (first readings, files not kept) are left out. False when no run has a
  // pidfd (the shortcut is off or the kernel has no pidfds): the caller must list the folder.
  bool still_held(std::vector<std::int32_t>& out);

  // Whether context switches come from the kernel's per-task statistics (exited threads
  // included) rather than from the live threads' counters.
  bool task_statistics_active() const;

  // Whether the kernel task iterator reads the processes (see `Options::reader`). While it does,
  // `list_pids` reads one snapshot of every task and `usage_into` answers from it without a
  // system call; a second reading of a process, or one of a process the snapshot lacks, reads a
  // new snapshot first. `still_held` reads no new snapshot: while the kernel's count of threads
  // and its last pid stand where they stood before the snapshot, the snapshot still tells;
  // otherwise one short pass over the live processes does. A read that fails is tried once more; a listing whose read fails twice
  // reads the process files, and after three such listings in a row the process files are read
  // for good (see `take_reader_warning`). When the three failed for want of descriptors (the
  // table was full), the iterator stays loaded instead and a listing tries it again once
  // `Options::kernel_retry_ns` has passed, until it reads (see `take_reader_notice`).
  bool kernel_reader_active() const;
  // Why the process files are read (empty while the kernel task iterator reads).
  const std::string& reader_note() const;
  // While the kernel task iterator reads: why its snapshots go task by task rather than in one
  // walk over every process (empty while they walk).
  std::string kernel_walk_note() const;
  // Once, after a listing took up the iterator loaded on a thread of its own: whether it now reads
  // the processes (if not, `reader_note` says why).
  std::optional<bool> take_kernel_load_end();
  // Waits for a load on a thread of its own to end and takes it up (tests and tools).
  void wait_for_kernel_load();
  // The warning of a switch to the process files (for good, or until descriptors are free), given
  // once.
  std::optional<std::string> take_reader_warning();
  // The news that the kernel task iterator reads again after descriptors ran out, given once.
  std::optional<std::string> take_reader_notice();

  // Number of processes with kept files, for tests and the benchmark.
  std::size_t kept_count() const;
  // Re-readings of an idle run's memory from its statm line (no swap area) instead of its status.
  std::uint64_t statm_readings() const;
  // Readings that read the stat line (not given again from an idle run's last reading).
  std::uint64_t full_readings() const;
  // Listings that read the proc folder (not given again by `Options::reuse_listing`).
  std::uint64_t folder_listings() const;
  // Snapshots of every task read from the kernel task iterator.
  std::uint64_t kernel_snapshots() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the environment keeps the daemon to the process files (ONDACD_PROCESS_READER=proc):
// no kernel task iterator is loaded.
bool process_files_forced();

// Raises the soft limit of open descriptors to the hard limit; gives the soft limit now in force.
std::uint64_t raise_descriptor_limit();

// The kept-process budget for a descriptor limit: five descriptors per process and half a one for
// the threads' files (see `ProcessTable::Options::kept_budget`), 256 left free.
std::size_t kept_budget_for(std::uint64_t descriptor_limit);

// One thread of a process.
struct ThreadStat {
  std::int64_t tid = 0;
  std::string comm;
  char state = '?';
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::int32_t priority = 0;
  std::uint64_t start_ticks = 0;
};

// The threads of a process in the kernel's order; a thread that ends while it is read is left out.
SysResult<std::vector<ThreadStat>> read_threads(const Roots& roots, std::int32_t pid);

// Text of a link of the process folder ("exe", "cwd"); " (deleted)" is kept.
SysResult<std::string> read_process_link(const Roots& roots, std::int32_t pid, const char* name);

// The argument area, at most max_bytes; EOVERFLOW when it is longer.
SysResult<std::string> read_cmdline(const Roots& roots, std::int32_t pid, std::size_t max_bytes);

// The whole status file (also readable for a zombie).
SysResult<std::string> read_status_text(const Roots& roots, std::int32_t pid);

// The kernel's short name of the process (the stat line's name field).
SysResult<std::string> read_short_name(const Roots& roots, std::int32_t pid);

// The effective uid ("Uid:" of the status file, readable for a zombie too).
SysResult<std::uint32_t> read_effective_uid(const Roots& roots, std::int32_t pid);

// The whole stat file.
SysResult<std::string> read_stat_text(const Roots& roots, std::int32_t pid);

// The cgroup file.
SysResult<std::string> read_cgroup_text(const Roots& roots, std::int32_t pid);

// 0 when a signal could be sent to the process, else the errno (EPERM: it exists, not ours).
int probe_process(std::int32_t pid);

}  // namespace ondac::sys
