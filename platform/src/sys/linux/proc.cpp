// Process readings through kept handles: per live process the /proc/PID folder (O_PATH) and its
// stat, status and io files stay open and are re-read with pread, which costs far less than
// opening them on every pass and cannot read a newer process through an old handle: a kept file of
// a process that has gone fails with ESRCH.

#include "sys/proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "sys/clock.hpp"
#include "sys/mul_div.hpp"
#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/cpu_stat.hpp"
#include "sys/linux/parse/fd_link.hpp"
#include "sys/linux/process_run.hpp"
#include "sys/linux/parse/proc_stat.hpp"
#include "sys/linux/parse/proc_status.hpp"
#include "sys/linux/taskstats.hpp"
#include "sys/linux/task_snapshot.hpp"
#include "sys/linux/bpf/task_iter.hpp"

namespace ondac::sys {

using fileio::Fd;

namespace {

constexpr std::size_t kStatBuffer = 2048;  // 52 fields of up to 20 digits and a 64-byte name
constexpr std::size_t kStatusBuffer = 4096;
constexpr std::size_t kIoBuffer = 512;
constexpr std::size_t kStatmBuffer = 192;

std::optional<std::int32_t> pid_of_name(const char* name) {
  std::int32_t pid = 0;
  const auto len = std::strlen(name);
  auto [ptr, ec] = std::from_chars(name, name + len, pid);
  if (ec != std::errc() || ptr != name + len || pid <= 0) return std::nullopt;
  return pid;
}

// Calls on_entry(name) for each entry of a folder given by path. Gives an errno on failure.
template <class F>
int for_each_entry(const std::string& path, F&& on_entry) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fileio::normalise(errno);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    on_entry(e->d_name);
  }
  const int e = errno;
  ::closedir(dir);
  return e == 0 ? 0 : fileio::normalise(e);
}

std::uint64_t ticks_to_ns(std::uint64_t ticks) {
  return mul_div(ticks, 1'000'000'000u, ticks_per_second());
}

std::uint64_t page_size() {
  static const std::uint64_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::uint64_t>(s) : 4096u;
  }();
  return size;
}

}  // namespace

struct ProcessTable::Impl {
  // A thread's stat file (and its status file once asked for), kept while the thread lives.
  struct ThreadFiles {
    std::int32_t tid = 0;
    Fd stat;
    Fd status;
    std::size_t held() const { return (stat.valid() ? 1 : 0) + (status.valid() ? 1 : 0); }
  };

  struct Entry {
    Fd dir;
    Fd stat;
    Fd status;
    Fd statm;
    Fd io;
    bool kept = false;
    bool kernel_thread = false;
    std::uint64_t start_ticks = 0;
    bool have_reading = false;  // a reading of this run was taken
    std::uint64_t last_cpu_ns = 0;
    std::int64_t last_detail_ns = 0;
    // The idle shortcut: a pidfd opened before this run's first full reading (so it names this
    // run or one that has already ended), and the last full reading, given again while idle.
    Fd pidfd;
    std::int64_t last_full_ns = 0;
    ProcessUsage last;
    // Held between readings of status and io.
    bool status_available = false;
    std::optional<std::uint64_t> resident_bytes;
    std::optional<std::uint64_t> virtual_bytes;
    std::uint64_t anon_bytes = 0;
    std::uint64_t swap_bytes = 0;
    std::optional<std::uint32_t> effective_uid;
    bool io_available = false;
    bool io_read = false;  // the io file was read in this run
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
    std::uint64_t written_chars = 0;
    bool switches_available = false;
    std::uint64_t voluntary_switches = 0;
    std::uint64_t involuntary_switches = 0;
    // The main thread's switch counts from the status file read in this reading, if it had them.
    std::optional<parse::TaskSwitches> leader_switches;
    ExecutableId executable_id{};
    // A process the snapshots lack: its executable was looked at for this run, with this name.
    bool executable_read = false;
    std::string executable_comm;
    bool scope_read = false;
    std::optional<std::string> app_scope;
    bool listed = true;
    // The task folder and its threads' files, kept while the run lives (see read_threads_kept).
    Fd task;
    std::vector<ThreadFiles> threads;
    // Whether the pidfd is in the table's set of watched pidfds (see `ended_runs`), and the check
    // that last found this run ended.
    bool watched = false;
    std::uint64_t ended_at_check = 0;
    // The listing whose batch proof found this run idle (see prove_idle); 0 for none.
    std::uint64_t proven_idle = 0;
    // The listing whose batch proof read this run's clock and could not prove it idle (the clock
    // had moved or the pidfd could not vouch): its reading in that listing is a full one.
    std::uint64_t not_idle = 0;

    void close_files() {
      dir.reset();
      stat.reset();
      status.reset();
      statm.reset();
      io.reset();
      kept = false;
    }
    void new_run(std::uint64_t start) {
      start_ticks = start;
      have_reading = false;
      status_available = io_available = switches_available = io_read = false;
      voluntary_switches = involuntary_switches = 0;
      effective_uid.reset();
      executable_id = {};
      executable_read = false;
      scope_read = false;
      app_scope.reset();
    }
  };

  Options options;
  std::vector<pollfd> polled;  // reused by ended_runs
  std::vector<Entry*> candidates;     // reused by still_held and prove_idle
  // Every kept pidfd is also watched by one epoll set, which hands out only the pidfds of runs
  // that have ended: a pass learns which of its hundreds of runs ended from the few that did,
  // in one call, instead of polling every pidfd. Without the set (it could not be made, or a
  // pidfd could not join it) the pidfds are polled.
  Fd watch_set;
  bool watch_set_failed = false;
  std::vector<epoll_event> ready;
  std::uint64_t ended_checks = 0;
  std::uint64_t listing = 1;          // counts listings; a batch proof holds until the next one
  std::unique_ptr<TaskstatsClient> taskstats;
  std::unordered_map<std::int32_t, Entry> entries;
  std::size_t kept = 0;
  std::uint64_t full_readings = 0;
  std::uint64_t statm_readings = 0;
  // Whether the machine had no swap area at the last listing (see `Options::swap_in_use`).
  bool swapless = false;
  Fd swaps;
  // The listing given again while no task was created (see `Options::reuse_listing`): the count
  // read just before the last folder listing, whether the count was ever seen to move (a count
  // that never moves is no count), and what that listing gave, updated as runs end.
  Fd kernel_stat;
  std::string kernel_stat_text;
  std::optional<std::uint64_t> created_before_listing;
  bool created_moved = false;
  std::vector<std::int32_t> listed_pids;
  std::vector<Entry*> listed_entries;  // reused by reuse_listing
  std::uint64_t folder_listings = 0;
  // Descriptors held for threads (task folders, thread files), within `thread_budget()`.
  std::size_t kept_thread_files = 0;
  std::vector<std::int32_t> tids;           // reused by read_threads_kept
  std::vector<ThreadFiles> threads_next;    // reused by read_threads_kept
  std::vector<char> task_listing;           // reused by read_threads_kept

  // The kernel task iterator, while it reads the processes, and what it read last.
  struct KernelRun {
    std::uint64_t start_ticks = 0;
    std::uint64_t cpu_ns = 0;
    std::uint64_t user_ns = 0;
    std::uint64_t system_ns = 0;
    std::uint64_t minor_faults = 0;
    std::uint64_t major_faults = 0;
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
    std::uint64_t written_chars = 0;
    std::uint64_t voluntary_switches = 0;
    std::uint64_t involuntary_switches = 0;
    bool scope_read = false;
    bool known = false;  // read at least once: the fields above hold its last reading
    std::optional<std::string> app_scope;
    // The executable as the kernel names it (its file system's own device) and as stat() shows
    // it, where the two may differ (see executable_as_stat_shows).
    ExecutableId kernel_executable{};
    ExecutableId executable{};
  };
  std::unique_ptr<bpf::TaskIterators> kernel;
  // A load of the iterator on a thread of its own (`Options::load_in_background`), whether this
  // process was found in the machine's first pid namespace before it began, and its end, said once.
  std::future<Result<std::unique_ptr<bpf::TaskIterators>, std::string>> loading;
  std::optional<bool> loading_first_namespace;
  std::optional<bool> load_end;
  std::string reader_note;
  std::optional<std::string> reader_warning;
  std::optional<std::string> reader_notice;
  int failed_listings = 0;        // listings in a row whose snapshot could not be read
  int last_read_error = 0;        // the errno of the last snapshot that could not be read
  bool failed_for_descriptors = true;  // every one of those listings failed with EMFILE or ENFILE
  // The iterator stays loaded while the files are read because descriptors ran out; a listing
  // tries it again at `retry_at` (monotonic ns).
  bool resting = false;
  std::int64_t retry_at = 0;
  bool listing_from_files = false;  // this listing read the process files (the snapshot failed)
  std::vector<ondara_task_record> records;
  std::vector<snapshot::Group> groups;
  std::size_t find_hint = 0;  // where the group after the one read last may be
  // What was read last of each process, by pid (ascending): after a snapshot is read, one slot for
  // each of its groups, at the group's own index, carried over from the slots of the snapshot
  // before by a merge of the two in pid order (a pid no longer there is forgotten). Kept as it
  // was when a snapshot cannot be read.
  std::vector<std::int32_t> run_pids;
  std::vector<KernelRun> kernel_runs;
  std::vector<std::int32_t> run_pids_next;  // reused by link_runs
  std::vector<KernelRun> kernel_runs_next;
  // The kernel's task figures read just before the snapshot was taken: while they stand, no task
  // was created or reaped since, and the snapshot still tells which runs hold their pids.
  Fd load_file;
  bool own_namespace_only = false;  // this process's pid namespace is the machine's first one
  std::optional<parse::TaskFigures> snapshot_figures;
  std::vector<ondara_leader_record> leaders;  // reused by still_held
  std::uint64_t kernel_snapshots = 0;
  // Processes the proc folder lists that the kernel's passes never give (a kernel may keep a
  // process from BPF programs, as a sandbox does its own first process), ascending: read through
  // their files. Found by a search of the folder when the threads of the snapshot and of these
  // fall short of the kernel's count of threads while that count stood through the snapshot.
  struct Unseen {
    std::int32_t pid = 0;
    bool kernel_thread = false;
    std::uint32_t threads = 0;
  };
  std::vector<Unseen> unseen;
  bool folder_searched = false;  // the folder was searched for them since the iterator loaded
  std::int64_t last_search_ns = 0;

  std::int64_t now() const { return options.clock ? options.clock() : monotonic_ns(); }
  void told(std::int32_t pid, const char* file) const {
    if (options.on_read) options.on_read(pid, file);
  }
  bool sidecars() const { return options.roots.errno_sidecars; }

  bool kernel_active() const { return kernel && !listing_from_files && !resting; }

  // Loads the kernel task iterator when the options ask for it; else says why not.
  void choose_reader() {
    if (options.reader != Options::Reader::kernel_iterator) {
      reader_note = "the process files were asked for";
      return;
    }
    if (sidecars() || !options.cpu_clock) {
      reader_note = "fixture trees are read through their files";
      return;
    }
    if (auto why = bpf::cannot_load()) {
      reader_note = *why;
      return;
    }
    // The kernel's records name tasks by their ids in the machine's first pid namespace; in a
    // namespace of its own this process lists other ids.
    const std::optional<bool> first_namespace = bpf::in_first_pid_namespace();
    if (first_namespace == false) {
      reader_note = "the kernel task iterator names processes as the machine's first pid namespace does";
      return;
    }
    std::function<Result<std::unique_ptr<bpf::TaskIterators>, std::string>()> load = options.kernel_loader;
    if (!load) load = [object = options.kernel_object] { return bpf::TaskIterators::load(object, /*walk=*/true); };
    if (options.load_in_background) {
      loading = std::async(std::launch::async, std::move(load));
      loading_first_namespace = first_namespace;
      reader_note = "the kernel task iterator is still loading";
      return;
    }
    take_up(load(), first_namespace);
  }

  // Takes up a loaded iterator (or the reason it did not load) and reads its first snapshot.
  void take_up(Result<std::unique_ptr<bpf::TaskIterators>, std::string> loaded,
               std::optional<bool> first_namespace) {
    if (!loaded) {
      reader_note = std::move(loaded).error();
      return;
    }
    kernel = std::move(loaded).value();
    // The load file's last pid is this namespace's, its thread count the machine's: only in the
    // first namespace does every task created anywhere move the last pid.
    own_namespace_only = first_namespace.value_or(false);
    kernel->allow_walk(own_namespace_only);
    reader_note.clear();
    if (!take_snapshot()) {
      // Counted as a listing whose snapshot failed, and tried again as later ones are: a want of
      // descriptors at the moment of the load must not leave the process files in its place for
      // good.
      failed_listings = 1;
      failed_for_descriptors = last_read_error == EMFILE || last_read_error == ENFILE;
    }
  }

  // Ends a load on a thread of its own once it is done (or, with `wait`, waits for it).
  void join_loading(bool wait) {
    if (!loading.valid()) return;
    if (!wait && loading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    take_up(loading.get(), loading_first_namespace);
    // As when loaded at once: the iterator's snapshots have the context switches.
    if (kernel) taskstats.reset();
    load_end = kernel != nullptr;
  }

  // Reads a snapshot of every task, once more when the first read fails. False when both fail.
  bool take_snapshot() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (options.kernel_read_error) {
        if (const int error = options.kernel_read_error(); error != 0) {
          last_read_error = error;
          continue;
        }
      }
      if (own_namespace_only) snapshot_figures = task_figures();
      // The groups point into the records: where the walk ran, into its own mapped array, which
      // only the next read of tasks writes again.
      auto read = kernel->read_tasks_in_place(records);
      if (!read) {
        last_read_error = read.error();
        continue;
      }
      ++kernel_snapshots;
      snapshot::group_tasks(*read, groups);
      if (options.kernel_hides) {
        std::erase_if(groups, [&](const snapshot::Group& g) { return options.kernel_hides(g.tgid); });
      }
      find_hint = 0;
      link_runs();
      find_unseen();
      return true;
    }
    snapshot_figures.reset();
    groups.clear();
    return false;
  }

  // Keeps `unseen` up to the new snapshot where the count does not hold: each process there read
  // again from its stat line (one the snapshot now has, or that has gone, is let go), then the
  // folder searched for others where the kernel's count of threads, the same before and after the
  // snapshot, is more than the snapshot's and theirs together. A search that finds none rests for
  // a while (a process that the folder does not list either cannot be found).
  void find_unseen() {
    if (!snapshot_figures) return;
    std::uint64_t threads = 0;
    for (const auto& g : groups) threads += g.leader->nr_threads;
    std::erase_if(unseen, [&](const Unseen& u) { return snapshot::find(groups, u.pid) != nullptr; });
    // Their threads as their last readings counted them (each pass reads their stat lines, which
    // sum every thread of the process): no line is read again here while the count holds or
    // falls short.
    std::uint64_t with_unseen = threads;
    for (const auto& u : unseen) with_unseen += u.threads;
    if (with_unseen == snapshot_figures->threads) return;
    if (with_unseen > snapshot_figures->threads) {
      // More than the kernel counts: one of them may have ended, which their lines tell.
      with_unseen = threads;
      std::erase_if(unseen, [&](Unseen& u) {
        const auto fields = unseen_stat(u.pid);
        if (!fields) return true;
        u.kernel_thread = (fields->flags & parse::kPfKthread) != 0;
        u.threads = fields->num_threads;
        with_unseen += u.threads;
        return false;
      });
    }
    if (with_unseen >= snapshot_figures->threads) return;
    if (folder_searched) {
      // The counts fall short whenever tasks come and go between the figures and the snapshot,
      // and a process the folder does not list either cannot be found: one search a period.
      if (now() - last_search_ns < options.unseen_search_period_ns) return;
      // Tasks that came or went while the snapshot was read make the counts tell nothing.
      if (task_figures() != snapshot_figures) return;
    }
    folder_searched = true;
    last_search_ns = now();
    told(0, "folder");
    const std::size_t known = unseen.size();
    std::vector<std::int32_t> found;
    (void)for_each_entry(options.roots.proc, [&](const char* name) {
      const auto pid = pid_of_name(name);
      if (!pid || snapshot::find(groups, *pid)) return;
      if (std::any_of(unseen.begin(), unseen.begin() + static_cast<std::ptrdiff_t>(known),
                      [&](const Unseen& u) { return u.pid == *pid; })) {
        return;
      }
      found.push_back(*pid);
    });
    for (const auto pid : found) {
      const auto fields = unseen_stat(pid);
      if (fields) unseen.push_back({pid, (fields->flags & parse::kPfKthread) != 0, fields->num_threads});
    }
    std::sort(unseen.begin(), unseen.end(), [](const Unseen& a, const Unseen& b) { return a.pid < b.pid; });
  }

  // The stat line of a process the snapshot lacks, through its entry (kept, as the files reader
  // keeps them; let go with the entry when the process has gone).
  std::optional<parse::StatFields> unseen_stat(std::int32_t pid) {
    auto [it, inserted] = entries.try_emplace(pid);
    auto fields = read_stat(pid, it->second);
    if (!fields) {
      release(it->second);
      entries.erase(it);
      return std::nullopt;
    }
    return std::move(fields).value();
  }

  // Keeps the count of a process the snapshots lack as its reading gives it, and forgets one
  // that has ended.
  void note_unseen_reading(std::int32_t pid, int err, const ProcessUsage& u) {
    const auto it = std::lower_bound(unseen.begin(), unseen.end(), pid,
                                     [](const Unseen& x, std::int32_t p) { return x.pid < p; });
    if (it == unseen.end() || it->pid != pid) return;
    if (err == ESRCH) {
      unseen.erase(it);
    } else if (err == 0) {
      it->threads = u.threads;
    }
  }

  bool is_unseen(std::int32_t pid) const {
    const auto it = std::lower_bound(unseen.begin(), unseen.end(), pid,
                                     [](const Unseen& u, std::int32_t p) { return u.pid < p; });
    return it != unseen.end() && it->pid == pid;
  }

  // Gives the new snapshot's groups their runs' slots (see `kernel_runs`): where the processes are
  // the same as before (most passes), the slots stay where they are.
  void link_runs() {
    const bool same = run_pids.size() == groups.size() &&
                      std::equal(groups.begin(), groups.end(), run_pids.begin(),
                                 [](const snapshot::Group& g, std::int32_t pid) { return g.tgid == pid; });
    if (same) return;
    run_pids_next.resize(groups.size());
    kernel_runs_next.resize(groups.size());
    std::size_t old = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const std::int32_t pid = groups[i].tgid;
      while (old < run_pids.size() && run_pids[old] < pid) ++old;
      run_pids_next[i] = pid;
      if (old < run_pids.size() && run_pids[old] == pid) {
        kernel_runs_next[i] = std::move(kernel_runs[old]);
      } else {
        kernel_runs_next[i] = KernelRun{};
      }
    }
    run_pids.swap(run_pids_next);
    kernel_runs.swap(kernel_runs_next);
  }

  // The kernel's count of threads and last pid handed out, from the load file (kept open), or none.
  std::optional<parse::TaskFigures> task_figures() {
    if (options.kernel_thread_count) {
      const auto threads = options.kernel_thread_count();
      if (!threads) return std::nullopt;
      return parse::TaskFigures{*threads, 0};
    }
    if (!load_file.valid()) {
      const int fd = ::open((options.roots.proc + "/loadavg").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      load_file.reset(fd);
    }
    char text[256];
    const auto n = ::pread(load_file.get(), text, sizeof text, 0);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return std::nullopt;
    return parse::parse_load_tasks(std::string_view(text, static_cast<std::size_t>(n)));
  }

  // The runs read from the snapshots that still hold their pids, into `out`. While the kernel's
  // task figures stand where they stood before the last snapshot, no task ended and was reaped
  // since, and that snapshot tells; otherwise one short pass over the processes does. False when
  // that pass cannot be read.
  bool kernel_still_held(std::vector<std::int32_t>& out) {
    const auto figures = snapshot_figures && own_namespace_only ? task_figures() : std::nullopt;
    if (figures && figures == snapshot_figures) {
      // The figures were read just before that snapshot, which succeeded: its groups have their
      // runs' slots.
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const KernelRun& run = kernel_runs[i];
        const ondara_task_record* leader = groups[i].leader;
        if (!run.known || leader->exit_state != 0) continue;
        if (snapshot::start_ticks(leader->start_boottime_ns, ticks_per_second()) == run.start_ticks) {
          out.push_back(groups[i].tgid);
        }
      }
      unseen_still_held(out);
      return true;
    }
    Result<std::size_t, int> n = Failure{EIO};
    for (int attempt = 0; attempt < 2 && !n; ++attempt) {
      if (options.kernel_read_error && options.kernel_read_error() != 0) continue;
      n = kernel->read_leaders(leaders);
    }
    if (!n) return false;
    const auto begin = leaders.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(*n);
    auto by_tgid = [](const ondara_leader_record& a, const ondara_leader_record& b) { return a.tgid < b.tgid; };
    if (!std::is_sorted(begin, end, by_tgid)) std::sort(begin, end, by_tgid);
    auto it = begin;
    for (std::size_t i = 0; i < run_pids.size(); ++i) {
      const std::int32_t pid = run_pids[i];
      while (it != end && it->tgid < pid) ++it;
      if (!kernel_runs[i].known || it == end || it->tgid != pid || it->exit_state != 0) continue;
      if (snapshot::start_ticks(it->start_boottime_ns, ticks_per_second()) == kernel_runs[i].start_ticks) {
        out.push_back(pid);
      }
    }
    unseen_still_held(out);
    return true;
  }

  // Adds to `out` (ascending) the processes the snapshot lacks whose runs, as their files were
  // last read, still hold their pids: each one's stat line read again.
  void unseen_still_held(std::vector<std::int32_t>& out) {
    const auto before = static_cast<std::ptrdiff_t>(out.size());
    for (const auto& u : unseen) {
      auto it = entries.find(u.pid);
      if (u.kernel_thread || it == entries.end() || !it->second.have_reading) continue;
      // The pidfd, opened before the run's first reading, names that run or an earlier one that
      // has ended: while it shows no end, the run read holds the pid (a zombie shows its end).
      if (it->second.pidfd.valid()) {
        if (!pidrun::pidfd_ended(it->second.pidfd.get())) out.push_back(u.pid);
        continue;
      }
      const auto fields = read_stat(u.pid, it->second);
      if (fields && fields->starttime == it->second.start_ticks && fields->state != 'Z' && fields->state != 'X') {
        out.push_back(u.pid);
      }
    }
    std::inplace_merge(out.begin(), out.begin() + before, out.end());
  }

  // Whether the last snapshot still lists exactly the processes of now: the kernel's task figures
  // stand where they stood when it was taken (see kernel_still_held).
  bool snapshot_current() {
    if (!snapshot_figures || !own_namespace_only) return false;
    const auto figures = task_figures();
    return figures && figures == snapshot_figures;
  }

  // The processes of the snapshot and those it lacks (`unseen`), ascending, kernel threads left
  // out.
  std::vector<std::int32_t> snapshot_pids() const {
    std::vector<std::int32_t> pids;
    pids.reserve(groups.size() + unseen.size());
    auto u = unseen.begin();
    auto add_unseen_below = [&](std::int32_t pid) {
      for (; u != unseen.end() && u->pid < pid; ++u) {
        if (!u->kernel_thread) pids.push_back(u->pid);
      }
    };
    for (const auto& g : groups) {
      add_unseen_below(g.tgid);
      if ((g.leader->task_flags & parse::kPfKthread) == 0) pids.push_back(g.tgid);
    }
    add_unseen_below(std::numeric_limits<std::int32_t>::max());
    return pids;
  }

  // A listing from the kernel task iterator: the runs no longer there are forgotten, and so are
  // the process files of a listing that had to read them. False when the snapshot failed: this
  // listing reads the process files, and after three such listings in a row they are read for
  // good, or, when all three failed for want of descriptors, until a later try reads (at most one
  // try per `kernel_retry_ns`: the iterator is not worth a failed read on every pass).
  bool kernel_listing(std::vector<std::int32_t>& pids) {
    listing_from_files = false;
    if (resting) {
      if (now() < retry_at) return false;
      retry_at = now() + options.kernel_retry_ns;
    }
    if (take_snapshot()) {
      failed_listings = 0;
      failed_for_descriptors = true;
      if (resting) {
        resting = false;
        taskstats.reset();  // as when the iterator was loaded: its snapshots have the switches
        reader_note.clear();
        reader_notice = "processes read through the kernel task iterator (BPF) again: descriptors are free";
      }
      if (!entries.empty()) {
        // The files of a listing that had to read them; those of the processes the snapshot
        // lacks are still read.
        for (auto it = entries.begin(); it != entries.end();) {
          if (is_unseen(it->first)) {
            ++it;
            continue;
          }
          release(it->second);
          it = entries.erase(it);
        }
        listed_pids.clear();
        created_before_listing.reset();
      }
      pids = snapshot_pids();
      return true;
    }
    if (resting) return false;
    listing_from_files = true;
    if (last_read_error != EMFILE && last_read_error != ENFILE) failed_for_descriptors = false;
    if (++failed_listings >= 3) {
      groups.clear();
      run_pids.clear();
      kernel_runs.clear();
      listing_from_files = false;
      if (failed_for_descriptors) {
        // Tried again once descriptors may be free.
        failed_listings = 0;
        resting = true;
        retry_at = now() + options.kernel_retry_ns;
        snapshot_figures.reset();
        reader_note = "the task iterator failed three listings in a row for want of descriptors";
        reader_warning = "reading processes through their files until descriptors are free again: " + reader_note;
      } else {
        kernel.reset();
        reader_note = "the task iterator failed three listings in a row";
        reader_warning = "reading processes through their files from now on: " + reader_note;
      }
      start_task_statistics();
    }
    return false;
  }

  // The per-task statistics give the process files' readings their context switches.
  void start_task_statistics() {
    if (options.task_statistics && !taskstats) {
      taskstats = std::make_unique<TaskstatsClient>();
      if (!taskstats->available()) taskstats.reset();
    }
  }

  // A reading from the snapshot (a new one when this process was read from it already, or is not
  // in it). Gives 0, an errno, or -1 when no snapshot can be read (the caller reads the files).
  int kernel_usage(std::int32_t pid, ProcessUsage& out) {
    snapshot::Group* g = snapshot::find(groups, pid, find_hint);
    if (!g && is_unseen(pid)) return -1;
    if (!g || g->answered) {
      if (!take_snapshot()) return -1;
      g = snapshot::find(groups, pid, find_hint);
      if (!g) return ESRCH;
    }
    g->answered = true;
    const char state = snapshot::state_letter(g->leader->state, g->leader->exit_state);
    if (state == 'Z' || state == 'X') return ESRCH;
    snapshot::fill_usage(*g, page_size(), ticks_per_second(), out);
    KernelRun& run = kernel_runs[static_cast<std::size_t>(g - groups.data())];
    bool inserted = !run.known;
    if (!inserted && run.start_ticks != out.start_ticks) {
      run = KernelRun{};
      inserted = true;
    }
    run.known = true;
    run.start_ticks = out.start_ticks;
    // Threads that end while the tasks are read can be missed by both their own record and the
    // group's sums for one snapshot: within one run no counter goes back.
    const std::uint64_t cpu_ns = out.user_ns + out.system_ns;
    if (!inserted && cpu_ns < run.cpu_ns) {
      out.user_ns = run.user_ns;
      out.system_ns = run.system_ns;
    }
    auto keep = [](std::uint64_t& value, std::uint64_t& last) { value = last = std::max(value, last); };
    keep(out.minor_faults, run.minor_faults);
    keep(out.major_faults, run.major_faults);
    keep(out.read_bytes, run.read_bytes);
    keep(out.write_bytes, run.write_bytes);
    keep(out.written_chars, run.written_chars);
    keep(out.voluntary_switches, run.voluntary_switches);
    keep(out.involuntary_switches, run.involuntary_switches);
    const std::uint64_t now_cpu = out.user_ns + out.system_ns;
    out.cpu_moved = inserted || now_cpu != run.cpu_ns;
    out.running_threads = out.cpu_moved ? g->running : 0;
    run.cpu_ns = now_cpu;
    run.user_ns = out.user_ns;
    run.system_ns = out.system_ns;
    if (!run.scope_read) {
      run.scope_read = true;
      if (auto text = read_cgroup_text(options.roots, pid)) run.app_scope = parse::parse_app_scope(*text);
    }
    out.app_scope = run.app_scope;
    executable_as_stat_shows(pid, run, out.executable_id);
    return 0;
  }

  // The kernel names an executable by its file system's own device; stat() (and so the trust
  // check, the hashes and the process files) shows the device a file system reports for the
  // file, which a stacked or multi-volume one (overlay, btrfs) takes from the layer or subvolume
  // holding it. Those file systems sit on anonymous devices (major 0), as a file system on a block
  // device of its own does not: only there is the executable's link stat'ed, once per run and
  // program. A stat that names another inode (the pid went to a new run meanwhile) is not taken.
  void executable_as_stat_shows(std::int32_t pid, KernelRun& run, ExecutableId& id) {
    if ((id[0] == 0 && id[1] == 0) || major(static_cast<dev_t>(id[0])) != 0) return;
    if (!same_executable(id, run.kernel_executable)) {
      run.kernel_executable = id;
      run.executable = id;
      struct stat st {};
      const std::string link = options.roots.proc + "/" + std::to_string(pid) + "/exe";
      if (::stat(link.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_ino) == id[1]) {
        run.executable = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      }
    }
    id = run.executable;
  }

  // Opens the process folder and its files. Gives 0 or an errno (ESRCH: no such process).
  int open_entry(std::int32_t pid, Entry& e) {
    drop_threads(e);
    e.close_files();
    const std::string path = options.roots.proc + "/" + std::to_string(pid);
    const int dir = fileio::open_dir(path, sidecars(), true);
    if (dir < 0) return -dir;
    e.dir.reset(dir);
    const int stat = fileio::open_at(dir, "stat", sidecars());
    if (stat < 0) {
      e.dir.reset();
      return -stat == ENOENT ? ESRCH : -stat;
    }
    e.stat.reset(stat);
    // status, statm and io may be refused on their own; that is recorded when they are read.
    const int status = fileio::open_at(dir, "status", sidecars());
    if (status >= 0) e.status.reset(status);
    const int statm = fileio::open_at(dir, "statm", sidecars());
    if (statm >= 0) e.statm.reset(statm);
    const int io = fileio::open_at(dir, "io", sidecars());
    if (io >= 0) e.io.reset(io);
    e.kept = true;
    return 0;
  }

  // Thread descriptors kept over all processes: half a descriptor per kept process, so that the
  // processes' own files keep the room the budget gives them.
  std::size_t thread_budget() const { return options.kept_budget / 2; }

  void drop_threads(Entry& e) {
    for (const auto& t : e.threads) kept_thread_files -= t.held();
    e.threads.clear();
    if (e.task.valid()) --kept_thread_files;
    e.task.reset();
  }

  // Closes the entry's files and its pidfd (descriptors count against the kept budget).
  void release(Entry& e) {
    if (e.kept) --kept;
    drop_threads(e);
    e.close_files();
    drop_pidfd(e);
  }

  // The entry's pidfd, watched for the run's end.
  void keep_pidfd(std::int32_t pid, Entry& e, int fd) {
    drop_pidfd(e);
    e.pidfd.reset(fd);
    if (!watch_set.valid() && !watch_set_failed) {
      const int set = ::epoll_create1(EPOLL_CLOEXEC);
      if (set < 0) {
        watch_set_failed = true;
      } else {
        watch_set.reset(set);
      }
    }
    if (!watch_set.valid()) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = (std::uint64_t{static_cast<std::uint32_t>(pid)} << 32) | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(watch_set.get(), EPOLL_CTL_ADD, fd, &ev) == 0) {
      e.watched = true;
    }
  }

  // Closes the entry's pidfd, taken out of the watched set first: a copy of the descriptor in a
  // forked child would otherwise keep it there.
  void drop_pidfd(Entry& e) {
    if (e.watched) {
      (void)::epoll_ctl(watch_set.get(), EPOLL_CTL_DEL, e.pidfd.get(), nullptr);
      e.watched = false;
    }
    e.pidfd.reset();
  }

  // Which of the `candidates` (runs with pidfds) have ended, as of this call: marks each such run
  // with `ended_at_check == ended_checks` afterwards. False when it cannot tell (the caller then
  // trusts none of them).
  bool ended_runs() {
    ++ended_checks;
    if (candidates.empty()) return true;
    bool all_watched = watch_set.valid();
    for (const Entry* e : candidates) all_watched = all_watched && e->watched;
    if (all_watched) {
      // Room for every watched pidfd (one at most per entry): one call hands out every ended run.
      ready.resize(entries.size() + 1);
      int n = 0;
      do {
        n = ::epoll_wait(watch_set.get(), ready.data(), static_cast<int>(ready.size()), 0);
      } while (n < 0 && errno == EINTR);
      if (n >= 0) {
        for (int i = 0; i < n; ++i) {
          const auto pid = static_cast<std::int32_t>(ready[i].data.u64 >> 32);
          const auto fd = static_cast<int>(ready[i].data.u64 & 0xffffffffu);
          auto it = entries.find(pid);
          if (it != entries.end() && it->second.watched && it->second.pidfd.get() == fd) {
            it->second.ended_at_check = ended_checks;
          }
        }
        return true;
      }
    }
    polled.clear();
    for (const Entry* e : candidates) polled.push_back(pollfd{e->pidfd.get(), POLLIN, 0});
    int n = 0;
    do {
      n = ::poll(polled.data(), polled.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) candidates[i]->ended_at_check = ended_checks;
    }
    return true;
  }
  bool ended(const Entry& e) const { return e.ended_at_check == ended_checks; }

  // Reads the stat line through the entry's handles, reopening once when the kept run is gone.
  SysResult<parse::StatFields> read_stat(std::int32_t pid, Entry& e) {
    char buf[kStatBuffer];
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!e.kept) {
        const int err = open_entry(pid, e);
        if (err != 0) return Failure{err};
        ++kept;
      }
      told(pid, "stat");
      const auto n = fileio::read_whole(e.stat.get(), buf, sizeof buf - 1, sidecars(), e.dir.get(), "stat");
      if (n < 0) {
        const int err = static_cast<int>(-n);
        release(e);
        if (err == ESRCH && attempt == 0) continue;  // that run is gone: read the one holding the pid now
        return Failure{err};
      }
      auto fields = parse::parse_stat(std::string_view(buf, static_cast<std::size_t>(n)));
      if (!fields) {
        release(e);
        return Failure{EPROTO};
      }
      return *fields;
    }
    return Failure{ESRCH};
  }

  void read_status(std::int32_t pid, Entry& e) {
    char buf[kStatusBuffer];
    e.status_available = false;
    e.leader_switches.reset();
    if (!e.status.valid()) return;
    told(pid, "status");
    const auto n = fileio::read_whole(e.status.get(), buf, sizeof buf, sidecars(), e.dir.get(), "status");
    if (n < 0) return;
    const auto f = parse::parse_status(std::string_view(buf, static_cast<std::size_t>(n)));
    e.status_available = true;
    e.resident_bytes = f.vm_rss_bytes;
    e.virtual_bytes = f.vm_size_bytes;
    e.anon_bytes = f.rss_anon_bytes.value_or(0);
    e.swap_bytes = f.vm_swap_bytes.value_or(0);
    e.effective_uid = f.effective_uid;
    if (f.voluntary_switches && f.involuntary_switches) {
      e.leader_switches = parse::TaskSwitches{*f.voluntary_switches, *f.involuntary_switches};
    }
  }

  // An idle run's memory from its statm line, when the machine has no swap area (so no process
  // has swapped pages) and a status reading of this run holds its user and switch counts, which
  // change only while it runs. The kernel fills statm from the same counters as the status file's
  // VmSize, VmRSS and RssAnon (resident less file and shared memory), at a third of the cost.
  // False, with nothing changed, when the status file must be read instead.
  bool read_idle_memory(std::int32_t pid, Entry& e) {
    if (!swapless || !e.statm.valid() || !e.status_available) return false;
    char buf[kStatmBuffer];
    told(pid, "statm");
    const auto n = fileio::read_whole(e.statm.get(), buf, sizeof buf, sidecars(), e.dir.get(), "statm");
    if (n < 0) return false;
    const auto pages = parse::parse_statm(std::string_view(buf, static_cast<std::size_t>(n)));
    // A run without memory (exiting) has no VmRSS line in its status file: that file tells.
    if (!pages || pages->size == 0) return false;
    const std::uint64_t page = page_size();
    e.resident_bytes = pages->resident * page;
    e.virtual_bytes = pages->size * page;
    e.anon_bytes = (pages->resident - pages->shared) * page;
    e.swap_bytes = 0;
    ++statm_readings;
    return true;
  }

  // Asks whether the machine has a swap area now (see `Options::swap_in_use`).
  void check_swap() {
    std::optional<bool> in_use;
    if (options.swap_in_use) {
      in_use = options.swap_in_use();
    } else if (!sidecars()) {
      if (!swaps.valid()) {
        const int fd = ::open((options.roots.proc + "/swaps").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) swaps.reset(fd);
      }
      char buf[512];
      if (swaps.valid()) {
        const auto n = fileio::read_whole(swaps.get(), buf, sizeof buf, false, -1, "");
        // A list that fills the buffer names at least one area.
        if (n >= 0) in_use = parse::lists_swap_area(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    swapless = in_use && !*in_use;
  }

  void read_io(std::int32_t pid, Entry& e) {
    char buf[kIoBuffer];
    e.io_available = false;
    if (!e.io.valid()) return;
    told(pid, "io");
    const auto n = fileio::read_whole(e.io.get(), buf, sizeof buf, sidecars(), e.dir.get(), "io");
    if (n < 0) return;
    const auto f = parse::parse_io(std::string_view(buf, static_cast<std::size_t>(n)));
    e.io_available = f.read_bytes && f.write_bytes && f.wchar;
    e.read_bytes = f.read_bytes.value_or(0);
    e.write_bytes = f.write_bytes.value_or(0);
    e.written_chars = f.wchar.value_or(0);
  }

  void keep_switches(Entry& e, std::uint64_t voluntary, std::uint64_t involuntary) {
    // Exited threads take their counts with them; within one run the figures never go back.
    e.voluntary_switches = std::max(e.voluntary_switches, voluntary);
    e.involuntary_switches = std::max(e.involuntary_switches, involuntary);
    e.switches_available = true;
  }

  // Context switches summed over a process's threads' status files.
  struct SwitchSum {
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
    bool any = false;
    void add(std::string_view status) {
      const auto f = parse::parse_status(status);
      if (!f.voluntary_switches || !f.involuntary_switches) return;
      voluntary += *f.voluntary_switches;
      involuntary += *f.involuntary_switches;
      any = true;
    }
  };

  // Keeps the whole thread group's counts when the kernel gave them, else the threads' sum.
  void keep_summed(Entry& e, const std::optional<parse::TaskSwitches>& whole_group, const SwitchSum& sum) {
    if (whole_group) {
      keep_switches(e, whole_group->voluntary, whole_group->involuntary);
    } else if (sum.any) {
      keep_switches(e, sum.voluntary, sum.involuntary);
    }
  }

  // Context switches summed over the live threads, and the threads on a processor now. `f` is the
  // stat line of this reading.
  std::uint32_t read_threads_detail(std::int32_t pid, Entry& e, const parse::StatFields& f) {
    std::optional<parse::TaskSwitches> whole_group;
    if (taskstats && taskstats->available()) whole_group = taskstats->switches(pid);
    // A process of one thread is its main thread: the stat line just read holds that thread's
    // state and the status file its switch counts, so its task folder tells nothing new and
    // walking it would cost a dozen system calls on every pass the process runs.
    if (f.num_threads == 1 && (whole_group || e.leader_switches)) {
      const auto& counts = whole_group ? *whole_group : *e.leader_switches;
      keep_switches(e, counts.voluntary, counts.involuntary);
      return f.state == 'R' ? 1 : 0;
    }
    told(pid, "task");
    if (!sidecars() && kept_thread_files < thread_budget()) {
      return read_threads_kept(e, whole_group);
    }
    std::uint32_t running = 0;
    SwitchSum switches;
    // Live trees: the task folder is opened once for listing and as the base of the threads'
    // files, which are opened by their path below it. Fixture trees go folder by folder, so that
    // the sidecar of a thread's folder applies.
    const bool by_folder = sidecars();
    int task = -1;
    Fd task_guard;
    if (by_folder) {
      task = fileio::open_dir_at(e.dir.get(), "task", true, false);
      if (task < 0) return 0;
      task_guard.reset(task);
      task = ::openat(task, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      task = ::openat(e.dir.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (task < 0) return 0;
    DIR* dir = ::fdopendir(task);  // owns `task` from here
    if (!dir) {
      ::close(task);
      return 0;
    }
    if (by_folder) task = task_guard.get();
    char buf[kStatusBuffer];
    char path[64];
    while (const dirent* d = ::readdir(dir)) {
      if (!pid_of_name(d->d_name)) continue;
      int tdir = -1;
      Fd tguard;
      if (by_folder) {
        tdir = fileio::open_dir_at(task, d->d_name, true, true);
        if (tdir < 0) continue;
        tguard.reset(tdir);
      }
      // A thread's file, or -1 when it cannot be opened (the thread ended).
      auto open_thread_file = [&](const char* name) {
        if (by_folder) return fileio::open_at(tdir, name, true);
        const int len = std::snprintf(path, sizeof path, "%s/%s", d->d_name, name);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) return -1;
        return ::openat(task, path, O_RDONLY | O_CLOEXEC);
      };
      if (const int fd = open_thread_file("stat"); fd >= 0) {
        Fd g(fd);
        const auto n = fileio::read_whole(fd, buf, kStatBuffer - 1, by_folder, tdir, "stat");
        if (n > 0) {
          if (auto f = parse::parse_stat(std::string_view(buf, static_cast<std::size_t>(n))); f && f->state == 'R') {
            ++running;
          }
        }
      }
      if (whole_group) continue;
      if (const int fd = open_thread_file("status"); fd >= 0) {
        Fd g(fd);
        const auto n = fileio::read_whole(fd, buf, sizeof buf, by_folder, tdir, "status");
        if (n > 0) switches.add(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    ::closedir(dir);
    keep_summed(e, whole_group, switches);
    return running;
  }

  // Reads a kept thread file; a file of a thread that has ended (its tid perhaps taken by a new
  // thread since) is opened again by its path once. Gives the length read, or -1.
  ssize_t read_thread_file(Entry& e, ThreadFiles& t, Fd& file, const char* name, char* buf, std::size_t size) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!file.valid()) {
        char path[48];
        const int len = std::snprintf(path, sizeof path, "%d/%s", static_cast<int>(t.tid), name);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) return -1;
        const int fd = ::openat(e.task.get(), path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        file.reset(fd);
        ++kept_thread_files;
      }
      const auto n = fileio::read_whole(file.get(), buf, size, false, -1, name);
      if (n > 0) return n;
      file.reset();
      --kept_thread_files;
    }
    return -1;
  }

  // read_threads_detail for live trees, with the task folder and each thread's files kept from
  // reading to reading: the folder is listed again every time (threads come and go), a thread
  // listed before is read through its kept files, and the files of threads no longer listed are
  // closed. Past the thread budget the kept files stand but no new one is kept.
  std::uint32_t read_threads_kept(Entry& e, const std::optional<parse::TaskSwitches>& whole_group) {
    if (!e.task.valid()) {
      const int task = ::openat(e.dir.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (task < 0) return 0;
      e.task.reset(task);
      ++kept_thread_files;
    } else if (::lseek(e.task.get(), 0, SEEK_SET) != 0) {
      return 0;
    }
    tids.clear();
    if (task_listing.size() < 16384) task_listing.resize(16384);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, e.task.get(), task_listing.data(), task_listing.size());
      if (n < 0) return 0;
      if (n == 0) break;
      for (long at = 0; at < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(task_listing.data() + at);
        at += d->d_reclen;
        if (auto tid = pid_of_name(d->d_name)) tids.push_back(*tid);
      }
    }
    std::sort(tids.begin(), tids.end());
    // The kept files of the threads listed now, in tid order; the others are closed.
    threads_next.clear();
    std::size_t old = 0;
    for (const auto tid : tids) {
      while (old < e.threads.size() && e.threads[old].tid < tid) {
        kept_thread_files -= e.threads[old].held();
        ++old;
      }
      if (old < e.threads.size() && e.threads[old].tid == tid) {
        threads_next.push_back(std::move(e.threads[old++]));
      } else {
        threads_next.push_back(ThreadFiles{tid, Fd{}, Fd{}});
      }
    }
    for (; old < e.threads.size(); ++old) {
      kept_thread_files -= e.threads[old].held();
    }
    e.threads.swap(threads_next);
    threads_next.clear();

    std::uint32_t running = 0;
    SwitchSum switches;
    char buf[kStatusBuffer];
    for (auto& t : e.threads) {
      const auto n = read_thread_file(e, t, t.stat, "stat", buf, kStatBuffer - 1);
      if (n > 0) {
        if (auto f = parse::parse_stat(std::string_view(buf, static_cast<std::size_t>(n))); f && f->state == 'R') {
          ++running;
        }
      }
      if (!whole_group) {
        const auto m = read_thread_file(e, t, t.status, "status", buf, sizeof buf);
        if (m > 0) switches.add(std::string_view(buf, static_cast<std::size_t>(m)));
      }
      // Above the budget, a thread's files are read and closed again.
      if (kept_thread_files > thread_budget()) {
        kept_thread_files -= t.held();
        t.stat.reset();
        t.status.reset();
      }
    }
    keep_summed(e, whole_group, switches);
    return running;
  }

  void read_executable_id(std::int32_t pid, Entry& e) {
    told(pid, "exe");
    struct stat st{};
    if (::fstatat(e.dir.get(), "exe", &st, 0) == 0) {
      e.executable_id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    } else {
      e.executable_id = {};
    }
  }

  bool shortcut_on() const { return options.cpu_clock && options.idle_shortcut; }

  // Whether a run is worth an idle check: read before, its files and pidfd kept, and its last full
  // reading young enough.
  bool may_be_idle(const Entry& e, std::int64_t now_ns) const {
    return shortcut_on() && e.have_reading && e.kept && e.pidfd.valid() && now_ns - e.last_full_ns <= options.idle_refresh_ns;
  }

  // The idle check of every listed run at once: each run's CPU clock is read, then one look at
  // the pidfds of those whose clock has not moved shows which still hold their pids. This is the
  // per-run check of idle_reading with one look for all instead of one per run; its answer holds
  // until the next listing (the caller reads the runs right after listing them).
  void prove_idle() {
    ++listing;
    candidates.clear();
    if (!shortcut_on()) return;
    const std::int64_t now_ns = now();
    for (auto& [pid, e] : entries) {
      if (!may_be_idle(e, now_ns)) continue;
      timespec ts{};
      if (::clock_gettime(pidrun::process_cpu_clock(pid), &ts) != 0) continue;
      const std::uint64_t cpu_ns =
          static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
      if (cpu_ns != e.last_cpu_ns) {
        e.not_idle = listing;
        continue;
      }
      candidates.push_back(&e);
    }
    if (candidates.empty() || !ended_runs()) return;
    for (Entry* e : candidates) {
      if (ended(*e)) {
        e->not_idle = listing;
      } else {
        e->proven_idle = listing;
      }
    }
    candidates.clear();
  }

  // The kernel's count of tasks ever created, or none when it cannot be read (fixture trees).
  std::optional<std::uint64_t> tasks_created() {
    if (options.tasks_created) return options.tasks_created();
    if (sidecars() || !shortcut_on()) return std::nullopt;
    if (!kernel_stat.valid()) {
      const int fd = ::open((options.roots.proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      kernel_stat.reset(fd);
    }
    // The file grows with the processors and interrupts: read it whole, however long.
    if (kernel_stat_text.size() < 4096) kernel_stat_text.resize(4096);
    for (;;) {
      const auto n = fileio::read_whole(kernel_stat.get(), kernel_stat_text.data(), kernel_stat_text.size(), false, -1, "");
      if (n < 0) return std::nullopt;
      if (static_cast<std::size_t>(n) < kernel_stat_text.size()) {
        return parse::parse_tasks_created(std::string_view(kernel_stat_text.data(), static_cast<std::size_t>(n)));
      }
      if (kernel_stat_text.size() >= (16u << 20)) return std::nullopt;
      kernel_stat_text.resize(kernel_stat_text.size() * 2);
    }
  }

  // The last listing again, when no task was created since just before it (`created`, read
  // before this call): the runs listed then are the only ones that can hold a pid now. Each one's
  // clock is read and one look at their pidfds shows which have ended, which proves the others
  // idle as `prove_idle` does; an ended run is left out once reaped (a zombie is still listed).
  // False, with nothing changed, when a listed run has no pidfd to tell: the folder is listed.
  bool reuse_listing(std::optional<std::uint64_t> created, std::vector<std::int32_t>& pids) {
    if (!options.reuse_listing || !shortcut_on() || !created || !created_moved || !created_before_listing ||
        *created != *created_before_listing) {
      return false;
    }
    listed_entries.clear();
    for (const auto pid : listed_pids) {
      auto it = entries.find(pid);
      // Read and failed since (the run ended or its files were refused), or never read with a
      // pidfd: only a listing tells.
      if (it == entries.end() || !it->second.pidfd.valid() || !it->second.have_reading || !it->second.kept) {
        return false;
      }
      listed_entries.push_back(&it->second);
    }
    ++listing;
    const std::int64_t now_ns = now();
    for (std::size_t i = 0; i < listed_entries.size(); ++i) {
      Entry* e = listed_entries[i];
      e->proven_idle = 0;
      if (may_be_idle(*e, now_ns)) {
        timespec ts{};
        if (::clock_gettime(pidrun::process_cpu_clock(listed_pids[i]), &ts) == 0 &&
            static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) ==
                e->last_cpu_ns) {
          e->proven_idle = listing;  // until the look below says otherwise
        } else {
          e->not_idle = listing;
        }
      }
    }
    candidates.assign(listed_entries.begin(), listed_entries.end());
    const bool told = ended_runs();
    candidates.clear();
    if (!told) {
      for (Entry* e : listed_entries) e->proven_idle = 0;
      return false;
    }
    pids.clear();
    for (std::size_t i = 0; i < listed_entries.size(); ++i) {
      const auto pid = listed_pids[i];
      Entry& e = *listed_entries[i];
      if (ended(e)) {
        // Ended: a zombie is listed until it is reaped, and its files read until then.
        e.proven_idle = 0;
        e.not_idle = listing;
        char probe[1];
        if (::pread(e.stat.get(), probe, sizeof probe, 0) < 0 && errno == ESRCH) {
          release(e);
          entries.erase(pid);
          continue;
        }
      }
      pids.push_back(pid);
    }
    listed_pids.assign(pids.begin(), pids.end());
    listed_entries.clear();
    return true;
  }

  // The last full reading again, when the run is idle and provably still holds the pid. A clock
  // read and found moved is left in `moved_cpu_ns`, for the full reading that follows at once (the
  // clock of a process of many threads sums them all: read once, not twice).
  bool idle_reading(std::int32_t pid, Entry& e, ProcessUsage& out, std::optional<std::uint64_t>& moved_cpu_ns) {
    if (e.proven_idle == listing && e.have_reading && e.kept && e.pidfd.valid()) {
      e.proven_idle = 0;
      out = e.last;
      out.cpu_moved = false;
      out.running_threads = 0;
      return true;
    }
    if (!shortcut_on() || !e.have_reading || !e.kept || !e.pidfd.valid()) return false;
    // The listing's proof already saw this run's clock move (a clock never goes back) or its
    // pidfd fail to vouch: a second look could only say the same.
    if (e.not_idle == listing) return false;
    const std::int64_t now_ns = now();
    if (now_ns - e.last_full_ns > options.idle_refresh_ns) return false;
    timespec ts{};
    if (::clock_gettime(pidrun::process_cpu_clock(pid), &ts) != 0) return false;
    const std::uint64_t cpu_ns =
        static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
    if (cpu_ns != e.last_cpu_ns) {
      moved_cpu_ns = cpu_ns;
      return false;
    }
    // The clock names a pid, not a run: it was this run's only if the run still holds the pid
    // after the clock was read.
    if (pidrun::pidfd_ended(e.pidfd.get())) return false;
    out = e.last;
    out.cpu_moved = false;
    out.running_threads = 0;
    return true;
  }

  // Writes the reading into `out`, whose strings keep their storage; gives 0 or an errno (`out`
  // is then unspecified).
  int usage(std::int32_t pid, ProcessUsage& out) {
    if (kernel_active()) {
      const int err = kernel_usage(pid, out);
      if (err >= 0) return err;
      if (is_unseen(pid)) {
        const int unseen_err = file_usage(pid, out, true);
        note_unseen_reading(pid, unseen_err, out);
        return unseen_err;
      }
    }
    return file_usage(pid, out, false);
  }

  // A reading through the process files. `unseen`: a process the kernel's snapshots lack, read on
  // every pass beside them: it costs its stat line a pass and nothing more. Its CPU time is the
  // line's, in clock ticks (its CPU clock, like the line, sums every thread: one is enough); its
  // status file, for its owner and its anonymous and swapped sizes, is read once a period
  // (`unseen_status_period_ns`, longer than a pass); its I/O and switch counters are not read
  // (each a file or a netlink round trip a pass) and are given as not measured; its threads are
  // read when asked for (an inspection), and its executable is looked at once per program.
  int file_usage(std::int32_t pid, ProcessUsage& out, bool unseen) {
    auto [it, inserted] = entries.try_emplace(pid);
    Entry& e = it->second;
    // Read before the stat line: it is this run's only if the stat line names the same run.
    std::optional<std::uint64_t> clock_read;
    if (!unseen && !inserted && idle_reading(pid, e, out, clock_read)) return 0;
    const std::uint64_t run_before = e.start_ticks;
    // A pidfd is opened before the stat read that decides the run, so that it never names a
    // later run than the one read.
    bool fresh_pidfd = false;
    if (shortcut_on() && !e.pidfd.valid()) {
      if (const int fd = pidrun::open_pidfd(pid); fd >= 0) {
        keep_pidfd(pid, e, fd);
        fresh_pidfd = true;
      }
    }
    ++full_readings;
    auto stat = read_stat(pid, e);
    if (!stat) {
      release(e);
      entries.erase(it);
      return stat.error();
    }
    const auto& f = *stat;
    const bool new_run = inserted || f.starttime != e.start_ticks;
    if (new_run) {
      e.new_run(f.starttime);
      // A pidfd opened before an earlier reading may name the earlier run: the next full reading
      // opens one for this run.
      if (!fresh_pidfd) drop_pidfd(e);
    }
    e.kernel_thread = (f.flags & parse::kPfKthread) != 0;
    if (f.state == 'Z' || f.state == 'X') return ESRCH;

    // Every field is written afresh; only the strings' storage is kept.
    ProcessUsage& u = out;
    {
      std::string comm = std::move(u.comm);
      std::optional<std::string> scope = std::move(u.app_scope);
      std::string executable_name = std::move(u.executable_name);
      u = ProcessUsage{};
      u.comm = std::move(comm);
      u.app_scope = std::move(scope);
      u.executable_name = std::move(executable_name);
      u.executable_name.clear();  // the files do not give it
    }
    u.comm = f.comm;
    u.state = f.state;
    u.ppid = f.ppid;
    u.priority = f.priority;
    u.kernel_thread = e.kernel_thread;
    u.idle_policy = f.policy == parse::kSchedIdle;
    u.start_ticks = f.starttime;
    u.threads = f.num_threads;
    u.minor_faults = f.minflt;
    u.major_faults = f.majflt;
    u.child_major_faults = f.cmajflt;
    u.child_user_ns = ticks_to_ns(f.cutime);
    u.child_system_ns = ticks_to_ns(f.cstime);
    u.resident_bytes = f.rss_pages * page_size();
    u.virtual_bytes = f.vsize;

    std::uint64_t cpu_ns = 0;
    timespec ts{};
    const bool clock_of_this_run = clock_read && !inserted && f.starttime == run_before;
    if (!unseen && options.cpu_clock &&
        (clock_of_this_run || ::clock_gettime(pidrun::process_cpu_clock(pid), &ts) == 0)) {
      cpu_ns = clock_of_this_run ? *clock_read
                                 : static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
                                       static_cast<std::uint64_t>(ts.tv_nsec);
      const auto ticks = f.utime + f.stime;
      const auto user = ticks == 0 ? cpu_ns : mul_div(cpu_ns, f.utime, ticks);
      u.user_ns = user;
      u.system_ns = cpu_ns - user;
    } else {
      u.user_ns = ticks_to_ns(f.utime);
      u.system_ns = ticks_to_ns(f.stime);
      cpu_ns = u.user_ns + u.system_ns;
    }
    u.cpu_moved = !e.have_reading || cpu_ns != e.last_cpu_ns;

    const std::int64_t now_ns = now();
    // Thread files kept from readings before the kernel's passes took over (while they loaded)
    // are let go: its threads are read only when asked for.
    if (unseen && (!e.threads.empty() || e.task.valid())) drop_threads(e);
    if (e.kept && unseen) {
      if (new_run || !e.status_available || now_ns - e.last_detail_ns >= options.unseen_status_period_ns) {
        read_status(pid, e);
        e.last_detail_ns = now_ns;
      }
      // Its sizes are the stat line's at every pass, so that they never step between the two
      // files' counts.
      e.resident_bytes = u.resident_bytes;
      e.virtual_bytes = u.virtual_bytes;
      e.io_available = false;
      e.switches_available = false;
    } else if (e.kept && (u.cpu_moved || now_ns - e.last_detail_ns >= options.idle_refresh_ns)) {
      if (u.cpu_moved || !options.cpu_clock || !read_idle_memory(pid, e)) {
        // A clock in ticks can stand still while the process ran: only a clock in nanoseconds
        // tells that the user and switch counts of the last status reading still hold.
        read_status(pid, e);
      }
      // The I/O counters move only while one of the process's threads runs (its own reads and
      // writes, and the children it reaps itself), so a still CPU clock in nanoseconds leaves
      // them as last read. A clock in ticks can stand still while the process ran.
      if (u.cpu_moved || !options.cpu_clock || !e.io_read) {
        read_io(pid, e);
        e.io_read = true;
      }
      e.last_detail_ns = now_ns;
    }
    if (e.kept && u.cpu_moved && unseen) {
      // Its own state tells whether its main thread runs; the others' wait for an inspection.
      u.running_threads = f.state == 'R' ? 1 : 0;
      if (!e.executable_read || e.executable_comm != f.comm) {
        read_executable_id(pid, e);
        e.executable_read = true;
        e.executable_comm = f.comm;
      }
    } else if (e.kept && u.cpu_moved) {
      u.running_threads = read_threads_detail(pid, e, f);
      read_executable_id(pid, e);
    }
    if (!e.scope_read && e.kept) {
      e.scope_read = true;
      if (auto text = fileio::read_file_at(e.dir.get(), "cgroup", sidecars(), 64 * 1024)) {
        e.app_scope = parse::parse_app_scope(*text);
      }
    }
    e.have_reading = true;
    e.last_cpu_ns = cpu_ns;
    e.last_full_ns = now_ns;

    u.status_available = e.status_available;
    // The status file sums the kernel's per-processor memory counters; the stat line reads them
    // without folding the per-processor parts in, and shows 0 for a process that just started.
    if (e.status_available && e.resident_bytes) u.resident_bytes = *e.resident_bytes;
    if (e.status_available && e.virtual_bytes) u.virtual_bytes = *e.virtual_bytes;
    u.anon_bytes = e.anon_bytes;
    u.swap_bytes = e.swap_bytes;
    u.effective_uid = e.effective_uid;
    u.io_available = e.io_available;
    u.read_bytes = e.read_bytes;
    u.write_bytes = e.write_bytes;
    u.written_chars = e.written_chars;
    u.switches_available = e.switches_available;
    u.voluntary_switches = e.voluntary_switches;
    u.involuntary_switches = e.involuntary_switches;
    u.executable_id = e.executable_id;
    u.app_scope = e.app_scope;

    if (shortcut_on() && e.pidfd.valid()) e.last = u;
    // Above the budget a process's files are opened per reading and closed again.
    if (kept > options.kept_budget) release(e);
    return 0;
  }

  // Learns whether an unknown pid is a kernel thread; keeps the files of the others.
  void learn(std::int32_t pid) {
    auto [it, inserted] = entries.try_emplace(pid);
    if (!inserted) return;
    Entry& e = it->second;
    auto stat = read_stat(pid, e);
    if (!stat) {
      release(e);
      entries.erase(it);
      return;
    }
    e.kernel_thread = (stat->flags & parse::kPfKthread) != 0;
    e.new_run(stat->starttime);
    // A kernel thread is never read again: its files are not worth a descriptor.
    if (e.kernel_thread || kept > options.kept_budget) release(e);
  }
};

ProcessTable::ProcessTable(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->choose_reader();
  if (!impl_->kernel) impl_->start_task_statistics();
}

bool ProcessTable::task_statistics_active() const { return impl_->taskstats && impl_->taskstats->available(); }
bool ProcessTable::kernel_reader_active() const { return impl_->kernel != nullptr && !impl_->resting; }
const std::string& ProcessTable::reader_note() const { return impl_->reader_note; }
std::string ProcessTable::kernel_walk_note() const { return impl_->kernel ? impl_->kernel->walk_note() : std::string(); }
std::optional<std::string> ProcessTable::take_reader_warning() { return std::exchange(impl_->reader_warning, std::nullopt); }
std::optional<std::string> ProcessTable::take_reader_notice() { return std::exchange(impl_->reader_notice, std::nullopt); }
std::optional<bool> ProcessTable::take_kernel_load_end() { return std::exchange(impl_->load_end, std::nullopt); }
void ProcessTable::wait_for_kernel_load() { impl_->join_loading(true); }
ProcessTable::~ProcessTable() = default;

SysResult<std::vector<std::int32_t>> ProcessTable::scan_pids() const {
  if (impl_->kernel_active() && impl_->take_snapshot()) return impl_->snapshot_pids();
  std::vector<std::int32_t> pids;
  impl_->told(0, "folder");
  const int err = for_each_entry(impl_->options.roots.proc, [&](const char* name) {
    if (auto pid = pid_of_name(name)) {
      auto it = impl_->entries.find(*pid);
      if (it == impl_->entries.end() || !it->second.kernel_thread) pids.push_back(*pid);
    }
  });
  if (err != 0) return Failure{err};
  return pids;
}

SysResult<std::vector<std::int32_t>> ProcessTable::list_pids() {
  impl_->join_loading(false);
  if (impl_->kernel) {
    std::vector<std::int32_t> pids;
    if (impl_->kernel_listing(pids)) return pids;
  }
  impl_->check_swap();
  // Read before the folder: a task created after this read moves the count the next pass reads.
  const auto created = impl_->tasks_created();
  if (created && impl_->created_before_listing && *created != *impl_->created_before_listing) {
    impl_->created_moved = true;
  }
  {
    std::vector<std::int32_t> again;
    if (impl_->reuse_listing(created, again)) return again;
  }
  impl_->created_before_listing = created;
  ++impl_->folder_listings;
  std::vector<std::int32_t> all;
  impl_->told(0, "folder");
  const int err = for_each_entry(impl_->options.roots.proc, [&](const char* name) {
    if (auto pid = pid_of_name(name)) all.push_back(*pid);
  });
  if (err != 0) return Failure{err};
  for (auto& [pid, e] : impl_->entries) e.listed = false;
  std::vector<std::int32_t> pids;
  pids.reserve(all.size());
  for (const auto pid : all) {
    impl_->learn(pid);
    auto it = impl_->entries.find(pid);
    if (it == impl_->entries.end()) continue;  // gone while listed
    it->second.listed = true;
    if (!it->second.kernel_thread) pids.push_back(pid);
  }
  for (auto it = impl_->entries.begin(); it != impl_->entries.end();) {
    if (!it->second.listed) {
      impl_->release(it->second);
      it = impl_->entries.erase(it);
    } else {
      ++it;
    }
  }
  impl_->prove_idle();
  impl_->listed_pids.assign(pids.begin(), pids.end());
  return pids;
}

SysResult<std::vector<std::int32_t>> ProcessTable::peek_pids() {
  // The pass's snapshot lists the processes of now while no task was created or reaped since it
  // was taken; otherwise a new one does.
  if (impl_->kernel_active() && (impl_->snapshot_current() || impl_->take_snapshot())) return impl_->snapshot_pids();
  std::vector<std::int32_t> pids;
  impl_->told(0, "folder");
  const int err = for_each_entry(impl_->options.roots.proc, [&](const char* name) {
    if (auto pid = pid_of_name(name)) pids.push_back(*pid);
  });
  if (err != 0) return Failure{err};
  std::erase_if(pids, [&](std::int32_t pid) {
    impl_->learn(pid);
    auto it = impl_->entries.find(pid);
    return it == impl_->entries.end() || it->second.kernel_thread;  // gone while listed, or a kernel thread
  });
  return pids;
}

SysResult<ProcessUsage> ProcessTable::usage(std::int32_t pid) {
  ProcessUsage u;
  const int err = impl_->usage(pid, u);
  if (err != 0) return Failure{err};
  return u;
}

int ProcessTable::usage_into(std::int32_t pid, ProcessUsage& out) { return impl_->usage(pid, out); }

void ProcessTable::set_idle_refresh_ns(std::int64_t ns) { impl_->options.idle_refresh_ns = ns; }

bool ProcessTable::still_held(std::vector<std::int32_t>& out) {
  out.clear();
  if (impl_->kernel_active()) return impl_->kernel_still_held(out);
  ++impl_->listing;  // the end of a pass: batch proofs not used by now are dropped
  auto& candidates = impl_->candidates;
  candidates.clear();
  for (auto& [pid, e] : impl_->entries) {
    if (e.pidfd.valid() && e.have_reading) candidates.push_back(&e);
  }
  if (candidates.empty()) return false;
  const bool told = impl_->ended_runs();
  candidates.clear();
  if (!told) return false;
  for (const auto& [pid, e] : impl_->entries) {
    if (e.pidfd.valid() && e.have_reading && !impl_->ended(e)) out.push_back(pid);
  }
  return true;
}

std::size_t ProcessTable::kept_count() const { return impl_->kept; }
std::uint64_t ProcessTable::full_readings() const { return impl_->full_readings; }
std::uint64_t ProcessTable::folder_listings() const { return impl_->folder_listings; }
std::uint64_t ProcessTable::kernel_snapshots() const { return impl_->kernel_snapshots; }
std::uint64_t ProcessTable::statm_readings() const { return impl_->statm_readings; }

bool process_files_forced() { return bpf::process_files_forced(); }

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? (1u << 20) : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::size_t kept_budget_for(std::uint64_t descriptor_limit) {
  // Six descriptors per kept process (its folder, stat, status, statm and io files and its pidfd)
  // and half a one for the threads' files kept over all processes.
  return descriptor_limit <= 256 ? 0 : static_cast<std::size_t>((descriptor_limit - 256) * 2 / 13);
}

SysResult<std::vector<ThreadStat>> read_threads(const Roots& roots, std::int32_t pid) {
  const int dir = fileio::open_dir(roots.proc + "/" + std::to_string(pid), roots.errno_sidecars, true);
  if (dir < 0) return Failure{-dir};
  Fd dir_guard(dir);
  const int task = fileio::open_dir_at(dir, "task", roots.errno_sidecars, true);
  if (task < 0) return Failure{-task};
  Fd task_guard(task);
  const int listing = ::openat(task, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return Failure{fileio::normalise(errno)};
  DIR* d = ::fdopendir(listing);
  if (!d) {
    const int e = errno;
    ::close(listing);
    return Failure{fileio::normalise(e)};
  }
  std::vector<ThreadStat> out;
  while (const dirent* entry = ::readdir(d)) {
    if (!pid_of_name(entry->d_name)) continue;
    const int tdir = fileio::open_dir_at(task, entry->d_name, roots.errno_sidecars, true);
    if (tdir < 0) continue;
    Fd g(tdir);
    auto text = fileio::read_file_at(tdir, "stat", roots.errno_sidecars, kStatBuffer);
    if (!text) continue;
    auto f = parse::parse_stat(*text);
    if (!f) continue;
    ThreadStat t;
    t.tid = f->pid;
    t.comm = f->comm;
    t.state = f->state;
    t.user_ticks = f->utime;
    t.system_ticks = f->stime;
    t.priority = f->priority;
    t.start_ticks = f->starttime;
    out.push_back(std::move(t));
  }
  ::closedir(d);
  return out;
}

namespace {
// `body(dirfd, name)` on one file of a process's folder. Live, the file is named by its whole
// path from the working folder: one call fewer for a link, two for a file, than opening the
// folder first and closing it after. Fixtures open the folder, where their sidecars stand in for
// the errors. A file the kernel says is not there belongs to a process that has gone.
template <class F>
SysResult<std::string> at_process_file(const Roots& roots, std::int32_t pid, const char* name, F&& body) {
  if (pid <= 0) return Failure{ESRCH};
  if (!roots.errno_sidecars) {
    const std::string path = roots.proc + "/" + std::to_string(pid) + "/" + name;
    auto got = body(AT_FDCWD, path.c_str());
    if (!got) return Failure{got.error() == ENOENT || got.error() == ENOTDIR ? ESRCH : got.error()};
    return std::move(got).value();
  }
  const int dir = fileio::open_dir(roots.proc + "/" + std::to_string(pid), roots.errno_sidecars, true);
  if (dir < 0) return Failure{-dir};
  Fd guard(dir);
  auto got = body(dir, name);
  if (!got) return Failure{got.error()};
  return std::move(got).value();
}

SysResult<std::string> read_process_file(const Roots& roots, std::int32_t pid, const char* name,
                                         std::size_t max_bytes) {
  return at_process_file(roots, pid, name, [&](int dir, const char* file) {
    return fileio::read_file_at(dir, file, roots.errno_sidecars, max_bytes);
  });
}
}  // namespace

SysResult<std::string> read_process_link(const Roots& roots, std::int32_t pid, const char* name) {
  auto link = at_process_file(roots, pid, name, [&](int dir, const char* file) {
    return fileio::read_link_at(dir, file, roots.errno_sidecars);
  });
  if (!link) return Failure{link.error() == ENOENT ? ESRCH : link.error()};
  return link;
}

SysResult<std::string> read_cmdline(const Roots& roots, std::int32_t pid, std::size_t max_bytes) {
  return read_process_file(roots, pid, "cmdline", max_bytes);
}

SysResult<std::string> read_status_text(const Roots& roots, std::int32_t pid) {
  return read_process_file(roots, pid, "status", 64 * 1024);
}

SysResult<std::string> read_stat_text(const Roots& roots, std::int32_t pid) {
  return read_process_file(roots, pid, "stat", kStatBuffer);
}

SysResult<std::string> read_short_name(const Roots& roots, std::int32_t pid) {
  auto text = read_stat_text(roots, pid);
  if (!text) return Failure{text.error()};
  auto fields = parse::parse_stat(*text);
  if (!fields) return Failure{EPROTO};
  return std::move(fields->comm);
}

SysResult<std::uint32_t> read_effective_uid(const Roots& roots, std::int32_t pid) {
  auto text = read_status_text(roots, pid);
  if (!text) return Failure{text.error()};
  auto uid = parse::parse_status(*text).effective_uid;
  if (!uid) return Failure{EPROTO};
  return *uid;
}

SysResult<std::string> read_cgroup_text(const Roots& roots, std::int32_t pid) {
  return read_process_file(roots, pid, "cgroup", 64 * 1024);
}

int probe_process(std::int32_t pid) {
  if (pid <= 0) return ESRCH;  // 0 and negatives name process groups, not a process
  return ::kill(pid, 0) == 0 ? 0 : errno;
}

}  // namespace ondac::sys
