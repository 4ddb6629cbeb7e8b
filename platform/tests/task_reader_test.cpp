// The kernel task iterator beneath the process table: its records grouped into processes, and,
// where this process may load BPF, its readings against the process files'.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/if.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "idle_peer.hpp"
#include "lib/log.hpp"
#include "macos/connection.hpp"
#include "macos/process.hpp"
#include "sys/fds.hpp"
#include "sys/gpu.hpp"
#include "sys/linux/bpf/task_iter.hpp"
#include "sys/linux/task_snapshot.hpp"
#include "sys/linux/taskstats.hpp"
#include "sys/proc.hpp"

namespace ondac::sys {
namespace {

using namespace std::chrono_literals;
using Reader = ProcessTable::Options::Reader;

// A proc file's text, or nothing when its process ended before or while it was read (the read
// then fails with ESRCH, which a stream would throw).
std::string proc_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) text.clear();
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

ondara_task_record task(std::int32_t pid, std::int32_t tgid, std::uint64_t start_ns) {
  ondara_task_record r{};
  r.pid = pid;
  r.tgid = tgid;
  r.start_boottime_ns = start_ns;
  r.state = 0x1;  // sleeping
  if (pid == tgid) r.kind = ONDARA_TASK_GROUP | ONDARA_TASK_IO | ONDARA_TASK_MEMORY;
  return r;
}

// ---- grouping
// ------------------------------------------------------------------------------------

// A process's numbers are its ended threads' (kept by the leader's record) plus every live
// thread's, whatever order the tasks come in; a thread of an earlier run of the same id, or of a
// group whose leader was not read, is never added to another run.
TEST(TaskSnapshotTest, LiveThreadsAddToWhatEndedThreadsLeft) {
  std::vector<ondara_task_record> records;
  auto leader = task(100, 100, 5'000'000'000);
  std::strcpy(leader.comm, "server");
  leader.parent_tgid = 1;
  leader.prio = 120;
  leader.nr_threads = 3;
  leader.euid = 1000;
  leader.sum_exec_runtime_ns = 1'000;
  leader.utime_ns = 600;
  leader.stime_ns = 400;
  leader.nvcsw = 1;
  leader.nivcsw = 2;
  leader.min_flt = 10;
  leader.maj_flt = 1;
  leader.read_bytes = 4096;
  leader.write_bytes = 8192;
  leader.wchar = 100;
  leader.dead_sum_exec_runtime_ns = 50'000;
  leader.dead_utime_ns = 30'000;
  leader.dead_stime_ns = 20'000;
  leader.dead_nvcsw = 40;
  leader.dead_nivcsw = 4;
  leader.dead_min_flt = 1000;
  leader.dead_maj_flt = 7;
  leader.dead_read_bytes = 1 << 20;
  leader.dead_write_bytes = 2 << 20;
  leader.dead_wchar = 3 << 20;
  leader.child_write_blocks = 2048;  // 1 MiB of the ended sums a reaped child left
  leader.child_read_blocks = 1 << 20;  // more than the sums hold: never above them
  leader.child_utime_ns = 25'000'000;  // 2.5 ticks at 100 a second: the stat line shows 2
  leader.child_stime_ns = 10'000'000;
  leader.child_maj_flt = 3;
  leader.anon_pages = 10;
  leader.file_pages = 5;
  leader.shmem_pages = 2;
  leader.swap_entries = 4;
  leader.total_vm_pages = 100;
  leader.kind |= ONDARA_TASK_EXE;
  leader.exe_dev = (std::uint64_t{8} << 20) | 3;  // sda3
  leader.exe_ino = 42;

  auto worker = task(105, 100, 6'000'000'000);
  worker.sum_exec_runtime_ns = 9'000;
  worker.utime_ns = 9'000;
  worker.nvcsw = 5;
  worker.min_flt = 3;
  worker.read_bytes = 1;
  worker.state = 0;  // running
  auto second = task(101, 100, 5'500'000'000);
  second.sum_exec_runtime_ns = 40'000;
  second.stime_ns = 40'000;
  second.nivcsw = 6;
  // A thread of an earlier run of id 100 that ended while the tasks were read.
  auto stale = task(102, 100, 4'000'000'000);
  stale.sum_exec_runtime_ns = 1'000'000'000;
  // A thread whose leader was not among the records.
  auto orphan = task(300, 299, 1);
  auto kernel_thread = task(2, 2, 0);
  kernel_thread.task_flags = 0x00200000;
  kernel_thread.kind = ONDARA_TASK_GROUP;
  // Out of id order, as ids that wrapped around give them.
  records = {worker, stale, orphan, leader, kernel_thread, second};

  std::vector<snapshot::Group> groups;
  snapshot::group_tasks(records, groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].tgid, 2);
  auto* g = snapshot::find(groups, 100);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(snapshot::find(groups, 299), nullptr);
  EXPECT_EQ(snapshot::find(groups, 105), nullptr);  // a thread is no process
  EXPECT_EQ(g->running, 1u);
  EXPECT_EQ(g->cpu_ns(), 50'000u + 1'000u + 9'000u + 40'000u);

  ProcessUsage u;
  snapshot::fill_usage(*g, 4096, 100, u);
  EXPECT_EQ(u.comm, "server");
  EXPECT_EQ(u.ppid, 1);
  EXPECT_EQ(u.priority, 20);
  EXPECT_EQ(u.state, 'S');
  EXPECT_EQ(u.threads, 3u);
  EXPECT_EQ(u.start_ticks, 500u);
  EXPECT_EQ(u.user_ns + u.system_ns, 100'000u);
  // Split by the user and system times: 39,600 user of 100,000.
  EXPECT_EQ(u.user_ns, 39'600u);
  EXPECT_EQ(u.voluntary_switches, 46u);
  EXPECT_EQ(u.involuntary_switches, 12u);
  EXPECT_EQ(u.minor_faults, 1013u);
  EXPECT_EQ(u.major_faults, 8u);
  EXPECT_EQ(u.child_user_ns, 20'000'000u);
  EXPECT_EQ(u.child_system_ns, 10'000'000u);
  EXPECT_EQ(u.child_major_faults, 3u);
  EXPECT_TRUE(u.io_available);
  EXPECT_EQ(u.read_bytes, (1u << 20) + 4097u);
  EXPECT_EQ(u.write_bytes, (2u << 20) + 8192u);
  EXPECT_EQ(u.written_chars, (3u << 20) + 100u);
  EXPECT_TRUE(u.reaped_io_known);
  EXPECT_EQ(u.reaped_write_bytes, 1u << 20);
  EXPECT_EQ(u.reaped_read_bytes, u.read_bytes);
  EXPECT_TRUE(u.status_available);
  EXPECT_EQ(u.effective_uid, 1000u);
  EXPECT_EQ(u.resident_bytes, 17u * 4096);
  EXPECT_EQ(u.anon_bytes, 10u * 4096);
  EXPECT_EQ(u.swap_bytes, 4u * 4096);
  EXPECT_EQ(u.virtual_bytes, 100u * 4096);
  EXPECT_EQ(u.executable_id, (ExecutableId{makedev(8, 3), 42}));
  EXPECT_FALSE(u.kernel_thread);

  snapshot::fill_usage(groups[0], 4096, 100, u);
  EXPECT_TRUE(u.kernel_thread);
  EXPECT_EQ(u.resident_bytes, 0u);
}

// A walk gives one record per process, its live threads already summed, in the order processes
// were created: ascending ids broken where they wrapped around. The groups come out in id order
// with each record's own sums, and a search that goes up the ids finds each without a miss.
TEST(TaskSnapshotTest, WalkedRecordsInCreationOrderGroupByThemselves) {
  std::vector<ondara_task_record> records;
  // Created in this order: ids ran up to 32,000, wrapped, and started again from 300.
  for (std::int32_t id : {1, 2, 31'000, 31'990, 300, 301, 5'000}) {
    auto r = task(id, id, static_cast<std::uint64_t>(records.size() + 1) * 1'000);
    r.kind |= ONDARA_TASK_THREADS_SUMMED;
    r.sum_exec_runtime_ns = static_cast<std::uint64_t>(id) * 10;
    r.nvcsw = static_cast<std::uint64_t>(id);
    r.running = id == 301 ? 3 : 0;
    records.push_back(r);
  }
  std::vector<snapshot::Group> groups;
  snapshot::group_tasks(records, groups);
  ASSERT_EQ(groups.size(), records.size());
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end(),
                             [](const snapshot::Group& a, const snapshot::Group& b) { return a.tgid < b.tgid; }));
  std::size_t hint = 0;
  for (const std::int32_t id : {1, 2, 300, 301, 5'000, 31'000, 31'990}) {
    SCOPED_TRACE(id);
    snapshot::Group* g = snapshot::find(groups, id, hint);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->leader->tgid, id);
    EXPECT_EQ(g->cpu_ns(), static_cast<std::uint64_t>(id) * 10);
    EXPECT_EQ(g->nvcsw, static_cast<std::uint64_t>(id));
    EXPECT_EQ(g->running, id == 301 ? 3u : 0u);
  }
  // Out of order, or absent, the hint does not mislead.
  EXPECT_EQ(snapshot::find(groups, 2, hint)->tgid, 2);
  EXPECT_EQ(snapshot::find(groups, 4'999, hint), nullptr);
  EXPECT_EQ(snapshot::find(groups, 31'990, hint)->tgid, 31'990);
}

TEST(TaskSnapshotTest, StateLettersAreTheProcessFilesOnes) {
  const struct {
    std::uint32_t state, exit_state;
    char letter;
  } cases[] = {
      {0x0, 0, 'R'},
      {0x1, 0, 'S'},
      {0x2, 0, 'D'},
      {0x4, 0, 'T'},
      {0x8, 0, 't'},
      {0x0, 0x10, 'X'},
      {0x0, 0x20, 'Z'},
      {0x40, 0, 'P'},
      {0x402, 0, 'I'},   // uninterruptible
                         // without load: idle
      {0x1000, 0, 'D'},  // waiting on a real-time lock
      {0x101, 0, 'S'},   // wake-kill bits above the reported ones
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot::state_letter(c.state, c.exit_state), c.letter)
        << std::hex << c.state << " " << c.exit_state;
  }
  EXPECT_EQ(snapshot::user_device((std::uint64_t{259} << 20) | 1), makedev(259, 1));
  EXPECT_EQ(snapshot::user_device((std::uint64_t{0} << 20) | 300), makedev(0, 300));
  EXPECT_EQ(snapshot::start_ticks(1'234'567'890, 100), 123u);
}

// ---- live, where BPF can be loaded
// ---------------------------------------------------------------

std::unique_ptr<ProcessTable> table_with(Reader reader, std::function<int()> read_error = {},
                                         MonotonicClock clock = {}) {
  ProcessTable::Options o;
  o.roots = Roots::live();
  o.reader = reader;
  o.kernel_read_error = std::move(read_error);
  o.clock = std::move(clock);
  return std::make_unique<ProcessTable>(std::move(o));
}

#define SKIP_WITHOUT_KERNEL_READER(table)                                                         \
  if (!(table)->kernel_reader_active()) {                                                         \
    GTEST_SKIP() << "the kernel task iterator cannot be loaded here: " << (table)->reader_note(); \
  }

std::uint64_t process_cpu_ns(pid_t pid) {
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t monotonic_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// A child that sleeps until killed.
// A child that has started and sleeps: the constructor returns once it sleeps in pause(), so that
// what its start costs (faults, memory, the switch into its sleep) is counted before anyone reads
// it.
struct Sleeper {
  pid_t pid = -1;
  Sleeper() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      const char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (pid > 0) {
      while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    ::close(ready[0]);
    // Then asleep in pause(): its state in the process files turns to S.
    for (int tries = 0; pid > 0 && tries < 10'000 && state() != 'S'; ++tries) {
      std::this_thread::sleep_for(1ms);
    }
  }
  char state() const {
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
  }
  ~Sleeper() {
    if (pid <= 0)
      return;  // never reaped here (or never started): kill(-1) would signal every process
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// A copy of the sleep program started from another file system than the one it came from, asleep
// until killed. On a tmpfs of its own; or from an overlay whose lower layer (a tmpfs) holds the
// copy and whose upper layer is another tmpfs: with its layers on two file systems, stat() gives
// the file the lower layer's device where the kernel names it by the overlay's own. Mounted in
// the child's own mount namespace, so nothing of it shows outside the child or outlives it.
struct CopiedSleeper {
  enum class On { tmpfs, overlay };
  pid_t pid = -1;
  std::string why_not;  // why it did not start
  std::string folder;

  explicit CopiedSleeper(On on) {
    const char* program = ::access("/bin/sleep", X_OK) == 0 ? "/bin/sleep" : "/usr/bin/sleep";
    char pattern[] = "/tmp/ondara-copied.XXXXXX";
    if (!::mkdtemp(pattern)) {
      why_not = "no temporary folder";
      return;
    }
    folder = pattern;
    for (const char* sub : {"/lower", "/upper", "/merged"}) ::mkdir((folder + sub).c_str(), 0755);
    // Everything the child needs, made before the fork: after it only system calls are made.
    const std::string lower = folder + "/lower", upper = folder + "/upper", merged = folder + "/merged";
    const std::string upper_dir = upper + "/u", work_dir = upper + "/w", copy = lower + "/sleep";
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper_dir + ",workdir=" + work_dir;
    const std::string run = on == On::overlay ? merged + "/sleep" : copy;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      why_not = "no pipe";
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      auto fail = [&](char step) {
        const char bytes[2] = {step, static_cast<char>(errno)};
        (void)!::write(report[1], bytes, 2);
        ::_exit(1);
      };
      if (::unshare(CLONE_NEWNS) != 0) fail('n');
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail('p');
      if (::mount("tmpfs", lower.c_str(), "tmpfs", 0, "size=16m") != 0) fail('l');
      if (::mount("tmpfs", upper.c_str(), "tmpfs", 0, "size=16m") != 0) fail('u');
      if (::mkdir(upper_dir.c_str(), 0755) != 0 || ::mkdir(work_dir.c_str(), 0755) != 0) fail('d');
      const int from = ::open(program, O_RDONLY | O_CLOEXEC);
      const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
      if (from < 0 || to < 0) fail('c');
      char buf[16384];
      for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;) {
        if (::write(to, buf, static_cast<std::size_t>(n)) != n) fail('w');
      }
      ::close(from);
      ::close(to);
      if (on == On::overlay && ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) fail('o');
      char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
      ::execv(run.c_str(), argv);
      fail('x');
    }
    ::close(report[1]);
    char failed[2] = {};
    const ssize_t n = pid > 0 ? ::read(report[0], failed, 2) : -1;
    ::close(report[0]);
    if (pid < 0 || n != 0) {
      why_not = pid < 0 ? std::string("fork failed")
                        : std::string("step ") + failed[0] + " failed: " + std::strerror(static_cast<unsigned char>(failed[1]));
      stop();
      return;
    }
    // The program has replaced the child (the pipe closed at its exec); then asleep.
    for (int tries = 0; tries < 10'000 && state() != 'S'; ++tries) std::this_thread::sleep_for(1ms);
  }
  char state() const {
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~CopiedSleeper() {
    stop();
    for (const char* sub : {"/lower", "/upper", "/merged", ""}) {
      if (!folder.empty()) ::rmdir((folder + sub).c_str());
    }
  }
};

// The executable's device and inode as stat() gives them for the link of the process folder.
ExecutableId executable_by_stat(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Both readers read this test's own children back to back (the snapshot first, then each one's
// files): a forked child and copies of the sleep program started from a tmpfs and from an overlay
// over two file systems. What cannot change agrees exactly, the executable as stat() shows it
// (which the trust check and the names go by), what only grows is never lower in the later
// reading and the CPU time close, and a child that slept throughout has the same memory in both.
// Other programs' processes are not compared: they may exec, be re-parented or change their user
// between the two readings.
TEST(LiveTaskReaderTest, BothReadersAgreeOnEveryProcess) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  auto files = table_with(Reader::proc);
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  CopiedSleeper on_tmpfs(CopiedSleeper::On::tmpfs);
  ASSERT_GT(on_tmpfs.pid, 0) << on_tmpfs.why_not;
  CopiedSleeper on_overlay(CopiedSleeper::On::overlay);
  ASSERT_GT(on_overlay.pid, 0) << "an overlay could not be mounted here: " << on_overlay.why_not;
  // The sleeper is past its start: its memory stands still from here.
  ASSERT_TRUE(files->usage(sleeper.pid));

  const std::uint64_t before = monotonic_now_ns();
  auto pids = kernel->list_pids();
  ASSERT_TRUE(pids);
  ASSERT_TRUE(files->list_pids());
  EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
  EXPECT_EQ(std::find(pids->begin(), pids->end(), 2), pids->end()) << "kthreadd is a kernel thread";
  const auto cores = std::max(1u, std::thread::hardware_concurrency());

  for (const pid_t pid : {sleeper.pid, on_tmpfs.pid, on_overlay.pid}) {
    SCOPED_TRACE("pid " + std::to_string(pid));
    ASSERT_NE(std::find(pids->begin(), pids->end(), pid), pids->end());
    ProcessUsage k;
    ASSERT_EQ(kernel->usage_into(pid, k), 0);
    ProcessUsage f;
    ASSERT_EQ(files->usage_into(pid, f), 0);
    const std::uint64_t elapsed = monotonic_now_ns() - before;
    EXPECT_EQ(k.start_ticks, f.start_ticks);
    EXPECT_EQ(k.ppid, ::getpid());
    EXPECT_EQ(f.ppid, ::getpid());
    EXPECT_EQ(k.effective_uid, f.effective_uid);
    EXPECT_FALSE(k.kernel_thread);
    EXPECT_EQ(k.state, 'S');
    EXPECT_EQ(f.state, 'S');
    EXPECT_EQ(k.threads, 1u);
    EXPECT_EQ(f.threads, 1u);
    EXPECT_EQ(k.comm, f.comm);
    EXPECT_EQ(k.comm, pid == sleeper.pid ? f.comm : "sleep");
    const ExecutableId by_stat = executable_by_stat(pid);
    EXPECT_NE(by_stat, ExecutableId{});
    EXPECT_EQ(k.executable_id, by_stat);
    EXPECT_EQ(f.executable_id, by_stat);
    const auto k_cpu = k.user_ns + k.system_ns;
    const auto f_cpu = f.user_ns + f.system_ns;
    // A running thread's time is counted to its last tick in the snapshot: a few ms.
    EXPECT_LE(k_cpu, f_cpu + 10'000'000u);
    EXPECT_LE(f_cpu, k_cpu + elapsed * cores + 10'000'000u);
    EXPECT_LE(k.minor_faults, f.minor_faults);
    EXPECT_LE(k.major_faults, f.major_faults);
    EXPECT_TRUE(k.io_available);
    EXPECT_TRUE(f.io_available);
    EXPECT_LE(k.read_bytes, f.read_bytes);
    EXPECT_LE(k.write_bytes, f.write_bytes);
    EXPECT_LE(k.written_chars, f.written_chars);
    // One thread all its life: the files' switch counts are the whole process's.
    EXPECT_EQ(k.voluntary_switches, f.voluntary_switches);
    EXPECT_EQ(k.involuntary_switches, f.involuntary_switches);
    if (pid == sleeper.pid) {
      EXPECT_EQ(k.resident_bytes, f.resident_bytes);
      EXPECT_EQ(k.anon_bytes, f.anon_bytes);
      EXPECT_EQ(k.virtual_bytes, f.virtual_bytes);
      EXPECT_EQ(k.swap_bytes, f.swap_bytes);
    }
  }
  // The overlay's copy is where the two names of its executable part.
  const ExecutableId overlay_file = executable_by_stat(on_overlay.pid);
  struct stat merged {};
  ASSERT_EQ(::stat((on_overlay.folder + "/merged").c_str(), &merged), 0);
  EXPECT_NE(overlay_file[0], static_cast<std::uint64_t>(merged.st_dev)) << "the file shows its layer's device";

  // A later snapshot never reads a run's counters lower, whatever the process.
  std::map<std::int32_t, ProcessUsage> first;
  for (const auto pid : *pids) {
    ProcessUsage k;
    if (kernel->usage_into(pid, k) == 0) first[pid] = k;
  }
  ASSERT_TRUE(kernel->list_pids());
  for (const auto& [pid, k] : first) {
    ProcessUsage later;
    if (kernel->usage_into(pid, later) != 0 || later.start_ticks != k.start_ticks) continue;
    SCOPED_TRACE("pid " + std::to_string(pid) + " " + k.comm);
    EXPECT_GE(later.user_ns + later.system_ns, k.user_ns + k.system_ns);
    EXPECT_GE(later.minor_faults, k.minor_faults);
    EXPECT_GE(later.major_faults, k.major_faults);
    EXPECT_GE(later.read_bytes, k.read_bytes);
    EXPECT_GE(later.write_bytes, k.write_bytes);
    EXPECT_GE(later.written_chars, k.written_chars);
    EXPECT_GE(later.voluntary_switches, k.voluntary_switches);
    EXPECT_GE(later.involuntary_switches, k.involuntary_switches);
  }
}

// Linux adds a reaped child's whole I/O to its parent's counters (the process files show the sum
// alone): the kernel reader tells that part apart, to the 512-byte block the kernel counts it in,
// so the parent's own bytes stay its own. The child writes 1 MiB to a file on a disk, tells its
// own count, and is reaped between two readings of this process.
TEST(LiveTaskReaderTest, AReapedChildsDiskBytesAreToldApartFromTheParentsOwn) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  auto files = table_with(Reader::proc);
  std::string folder = (std::filesystem::current_path() / "reaped-io-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr) << std::strerror(errno);
  const std::string file = folder + "/written";
  ASSERT_TRUE(kernel->list_pids());
  ProcessUsage before;
  ASSERT_EQ(kernel->usage_into(::getpid(), before), 0);
  ASSERT_TRUE(before.reaped_io_known);

  int told[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static char block[1 << 20];
    std::memset(block, 'x', sizeof block);
    const bool wrote = fd >= 0 && ::write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
    // Read with plain calls: the child of a process with threads may not allocate.
    std::uint64_t own = 0;
    char io[1024] = {};
    const int io_fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (io_fd >= 0 && ::read(io_fd, io, sizeof io - 1) > 0) {
      if (const char* at = std::strstr(io, "\nwrite_bytes: "); wrote && at) own = std::strtoull(at + 14, nullptr, 10);
    }
    const ssize_t sent = ::write(told[1], &own, sizeof own);
    ::_exit(sent == sizeof own ? 0 : 1);
  }
  ::close(told[1]);
  std::uint64_t child_bytes = 0;
  const ssize_t got = ::read(told[0], &child_bytes, sizeof child_bytes);
  ::close(told[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child_bytes));
  if (child_bytes == 0) GTEST_SKIP() << "the test's folder is on no disk (writes to it are not disk I/O here)";

  ASSERT_TRUE(kernel->list_pids());
  ProcessUsage after;
  ASSERT_EQ(kernel->usage_into(::getpid(), after), 0);
  ASSERT_TRUE(after.reaped_io_known);
  EXPECT_EQ(after.reaped_write_bytes - before.reaped_write_bytes, child_bytes / 512 * 512);
  EXPECT_GE(after.write_bytes - before.write_bytes, child_bytes);
  // This process's own writes meanwhile (none to speak of) are all that is left.
  EXPECT_LT((after.write_bytes - after.reaped_write_bytes) - (before.write_bytes - before.reaped_write_bytes),
            child_bytes / 2);
  // The process files show the sum alone, and say so.
  ASSERT_TRUE(files->list_pids());
  ProcessUsage by_files;
  ASSERT_EQ(files->usage_into(::getpid(), by_files), 0);
  EXPECT_FALSE(by_files.reaped_io_known);
  EXPECT_GE(by_files.write_bytes, after.write_bytes);
}

// A process of four threads that burned CPU and one thread that did its switches and ended: the
// snapshot's CPU time is the process CPU clock's, and its switches hold the ended thread's.
TEST(LiveTaskReaderTest, EndedThreadsStayInTheProcessSums) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  int report[2];
  int hold[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The thread that ends: a hundred short sleeps, each a voluntary switch.
    long ended_switches = 0;
    std::thread([&] {
      for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(100us);
      rusage r{};
      ::getrusage(RUSAGE_THREAD, &r);
      ended_switches = r.ru_nvcsw;
    }).join();
    std::atomic<bool> stop{false};
    std::vector<std::thread> burners;
    for (int i = 0; i < 4; ++i) {
      burners.emplace_back([&] {
        while (!stop.load()) {
        }
      });
    }
    // Until the process has 400 ms of CPU, however loaded the machine.
    timespec ts{};
    do {
      std::this_thread::sleep_for(5ms);
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    } while (ts.tv_sec == 0 && ts.tv_nsec < 400'000'000);
    stop = true;
    for (auto& t : burners) t.join();
    [[maybe_unused]] auto n = ::write(report[1], &ended_switches, sizeof ended_switches);
    char c;
    n = ::read(hold[0], &c, 1);
    ::_exit(0);
  }
  long ended_switches = 0;
  ASSERT_EQ(::read(report[0], &ended_switches, sizeof ended_switches),
            static_cast<ssize_t>(sizeof ended_switches));
  ASSERT_GE(ended_switches, 50);
  // Every thread but the main one has ended; the main one waits on the pipe.
  ASSERT_TRUE(kernel->list_pids());
  ProcessUsage u;
  ASSERT_EQ(kernel->usage_into(child, u), 0);
  const std::uint64_t clock = process_cpu_ns(child);
  const std::uint64_t cpu = u.user_ns + u.system_ns;
  EXPECT_GE(cpu, 400'000'000u);
  EXPECT_NEAR(static_cast<double>(cpu), static_cast<double>(clock),
              static_cast<double>(clock) / 100);
  EXPECT_GE(u.voluntary_switches, static_cast<std::uint64_t>(ended_switches));
  EXPECT_EQ(u.threads, 1u);
  [[maybe_unused]] auto n = ::write(hold[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {report[0], report[1], hold[0], hold[1]}) ::close(fd);
}

// The walk over every process (one record per process, its live threads summed in the kernel)
// against the per-task iterator, read just before it: every process of both agrees on what cannot
// change, no counter is lower in the later walk, and a process whose three threads sleep
// throughout (a fourth ended after it burned CPU) has the same sums in both.
TEST(LiveTaskReaderTest, TheWalkAgreesWithTheTaskIterator) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  auto loaded = bpf::TaskIterators::load(std::nullopt, /*walk=*/true);
  ASSERT_TRUE(loaded) << loaded.error();
  bpf::TaskIterators& iterators = **loaded;
  iterators.allow_walk(true);
  if (!iterators.walks()) GTEST_SKIP() << "the process walk does not run here: " << iterators.walk_note();

  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::thread([] {
      timespec ts{};
      do {
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      } while (ts.tv_nsec < 50'000'000 && ts.tv_sec == 0);
    }).join();
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 2; ++i) {
      sleepers.emplace_back([&] {
        char c;
        [[maybe_unused]] auto n = ::read(hold[0], &c, 1);
      });
    }
    [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
    char c;
    n = ::read(hold[0], &c, 1);
    for (auto& t : sleepers) t.join();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Until each of its three threads sleeps.
  auto all_asleep = [&] {
    const std::string dir = "/proc/" + std::to_string(child) + "/task";
    int asleep = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string text = proc_text(dir + "/" + e->d_name + "/stat");
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') ++asleep;
      }
      ::closedir(d);
    }
    return asleep == 3;
  };
  for (int tries = 0; tries < 10'000 && !all_asleep(); ++tries) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(all_asleep());

  std::vector<ondara_task_record> each;
  std::vector<ondara_task_record> walked;
  const auto n_each = iterators.read_each_task(each);
  const auto n_walked = iterators.read_tasks(walked);
  ASSERT_TRUE(n_each);
  ASSERT_TRUE(n_walked);
  ASSERT_TRUE(iterators.walks()) << iterators.walk_note();
  std::vector<snapshot::Group> by_task;
  std::vector<snapshot::Group> by_walk;
  snapshot::group_tasks(std::span<const ondara_task_record>(each.data(), *n_each), by_task);
  snapshot::group_tasks(std::span<const ondara_task_record>(walked.data(), *n_walked), by_walk);
  // One record per process in the walk.
  EXPECT_EQ(by_walk.size(), *n_walked);

  std::size_t compared = 0;
  for (const auto& t : by_task) {
    snapshot::Group* w = snapshot::find(by_walk, t.tgid);
    if (!w || w->leader->start_boottime_ns != t.leader->start_boottime_ns) continue;  // ended, or a new run
    ++compared;
    SCOPED_TRACE(t.tgid);
    EXPECT_EQ(w->leader->parent_tgid, t.leader->parent_tgid);
    EXPECT_STREQ(w->leader->comm, t.leader->comm);
    EXPECT_EQ(w->leader->euid, t.leader->euid);
    // A process that let go of its memory since the first reading is exiting: with its memory
    // map went the executable it names.
    if (w->leader->total_vm_pages != 0) {
      EXPECT_EQ(w->leader->exe_ino, t.leader->exe_ino);
    }
    EXPECT_EQ(w->leader->task_flags & 0x00200000u, t.leader->task_flags & 0x00200000u);
    EXPECT_GE(w->cpu_ns(), t.cpu_ns());
    EXPECT_GE(w->nvcsw + w->leader->dead_nvcsw, t.nvcsw + t.leader->dead_nvcsw);
    EXPECT_GE(w->min_flt + w->leader->dead_min_flt, t.min_flt + t.leader->dead_min_flt);
    EXPECT_GE(w->read_bytes + w->leader->dead_read_bytes, t.read_bytes + t.leader->dead_read_bytes);
  }
  EXPECT_GT(compared, 2u);

  snapshot::Group* t = snapshot::find(by_task, child);
  snapshot::Group* w = snapshot::find(by_walk, child);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->leader->nr_threads, 3u);
  EXPECT_GE(w->cpu_ns(), 50'000'000u);
  EXPECT_EQ(w->cpu_ns(), t->cpu_ns());
  EXPECT_EQ(w->utime_ns, t->utime_ns);
  EXPECT_EQ(w->stime_ns, t->stime_ns);
  EXPECT_EQ(w->nvcsw, t->nvcsw);
  EXPECT_EQ(w->nivcsw, t->nivcsw);
  EXPECT_EQ(w->min_flt, t->min_flt);
  EXPECT_EQ(w->maj_flt, t->maj_flt);
  EXPECT_EQ(w->wchar, t->wchar);
  EXPECT_EQ(w->running, 0u);
  EXPECT_EQ(w->running, t->running);
  EXPECT_EQ(w->leader->anon_pages, t->leader->anon_pages);
  EXPECT_EQ(w->leader->file_pages, t->leader->file_pages);
  EXPECT_EQ(w->leader->total_vm_pages, t->leader->total_vm_pages);
  EXPECT_NE(w->leader->exe_ino, 0u);
  EXPECT_EQ(w->leader->exe_ino, t->leader->exe_ino);

  [[maybe_unused]] auto n = ::write(hold[1], "xxx", 3);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

// The user-space processes the proc folder lists now, each with its start in clock ticks since
// boot (a pid that went to a new run in between is another process).
std::map<std::int32_t, std::uint64_t> processes_in_proc() {
  std::map<std::int32_t, std::uint64_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != 0) continue;
    const std::string text = proc_text(std::string("/proc/") + e->d_name + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;  // ended while listed
    // After the name: the state (field 3), ..., the flags (9), ..., the start time (22).
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (f.size() < 20) continue;
    if ((std::stoull(f[6]) & 0x00200000u) != 0) continue;  // a kernel thread
    out[static_cast<std::int32_t>(pid)] = std::stoull(f[19]);
  }
  ::closedir(d);
  return out;
}

// Every user-space process the proc folder lists is in the kernel reader's listing and reads
// there, pid 1 included, whether the snapshots walk every process at once or go task by task: a
// kernel may keep a process from its task iterators (a sandbox its own first process) and the
// reader finds it through the folder. The folder is listed before and after the reader's listing;
// every process in both (with one start) is in the listing with that start, and one the listing
// has that neither folder listing has started after the first one began.
TEST(LiveTaskReaderTest, TheKernelReaderListsEveryProcessOfTheProcFolder) {
  if (const auto why = bpf::cannot_load()) GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  struct Case {
    const char* name;
    std::optional<std::string> object;  // the built object given back: read task by task
    bool walks;
  };
  const Case cases[] = {
      {"walking every process at once", std::nullopt, true},
      {"task by task", std::string(bpf::built_object()), false},
  };
  using Listing = std::map<std::int32_t, std::uint64_t>;
  constexpr std::uint64_t kUnread = ~std::uint64_t{0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessTable::Options o;
    o.roots = Roots::live();
    o.reader = Reader::kernel_iterator;
    o.kernel_object = c.object;
    ProcessTable table(std::move(o));
    ASSERT_TRUE(table.kernel_reader_active()) << table.reader_note();
    if (c.walks && !table.kernel_walk_note().empty()) {
      ADD_FAILURE() << "the process walk does not run here: " << table.kernel_walk_note();
      continue;
    }
    EXPECT_EQ(table.kernel_walk_note().empty(), c.walks) << table.kernel_walk_note();
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      timespec boot{};
      ::clock_gettime(CLOCK_BOOTTIME, &boot);
      const std::uint64_t began = static_cast<std::uint64_t>(boot.tv_sec) * ticks +
                                  static_cast<std::uint64_t>(boot.tv_nsec) * ticks / 1'000'000'000u;
      const Listing before = processes_in_proc();
      const auto pids = table.list_pids();
      const Listing after = processes_in_proc();
      ASSERT_TRUE(pids);
      EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
      Listing read;
      for (const auto pid : *pids) {
        ProcessUsage u;
        read[pid] = table.usage_into(pid, u) == 0 ? u.start_ticks : kUnread;
      }
      ASSERT_TRUE(before.contains(1) && after.contains(1));
      ASSERT_TRUE(before.contains(sleeper.pid));
      std::size_t compared = 0;
      for (const auto& [pid, start] : before) {
        const auto later = after.find(pid);
        if (later == after.end() || later->second != start) continue;  // ended, or a new run
        ++compared;
        const auto it = read.find(pid);
        if (it == read.end()) {
          ADD_FAILURE() << "pid " << pid << " is missing";
          continue;
        }
        // One that ended after the second folder listing reads no more.
        if (it->second != kUnread || pid == 1 || pid == sleeper.pid) {
          EXPECT_EQ(it->second, start) << "pid " << pid;
        }
      }
      EXPECT_GT(compared, 2u);
      for (const auto& [pid, start] : read) {
        if (before.contains(pid) || after.contains(pid) || start == kUnread) continue;
        EXPECT_GE(start, began) << "pid " << pid << " is not in the proc folder";
      }
      // The runs that still hold their pids, pid 1 among them.
      std::vector<std::int32_t> held;
      ASSERT_TRUE(table.still_held(held));
      EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
      EXPECT_TRUE(std::binary_search(held.begin(), held.end(), 1));
      EXPECT_TRUE(std::binary_search(held.begin(), held.end(), sleeper.pid));
    }
  }
}

// A child of four threads, asleep but when told to burn a little CPU.
struct ThreadedChild {
  pid_t pid = -1;
  int wake[2] = {-1, -1};
  int done[2] = {-1, -1};
  ThreadedChild() {
    if (::pipe(wake) != 0 || ::pipe(done) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < 3; ++i) {
        std::thread([] {
          for (;;) ::pause();
        }).detach();
      }
      char c = 1;
      (void)!::write(done[1], &c, 1);
      while (::read(wake[0], &c, 1) == 1) {
        timespec start{}, now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        do {
          ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        } while ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec) < 2'000'000L);
        (void)!::write(done[1], &c, 1);
      }
      ::_exit(0);
    }
    wait_done();
  }
  void wait_done() {
    char c;
    while (pid > 0 && ::read(done[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void run_once() {
    (void)!::write(wake[1], "x", 1);
    wait_done();
  }
  ~ThreadedChild() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (int fd : {wake[0], wake[1], done[0], done[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// A process the kernel's snapshots lack (as a sandbox's first process is; here a child of four
// threads hidden from them) is read through its files beside them: every pass, whether it ran or
// not, costs its stat line and no more (its CPU time the line's, its I/O and switch counters not
// measured), however short the idle refresh; its status file is read at its first reading and
// once a period, and never its threads' files; its threads are read when asked for, as an
// inspection asks. Its run's end is told by its pidfd, no file.
TEST(LiveTaskReaderTest, AProcessTheSnapshotsLackCostsItsStatLineAPassAndNeverItsThreads) {
  if (const auto why = bpf::cannot_load()) GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  ThreadedChild child;
  ASSERT_GT(child.pid, 0);
  std::int64_t clock_ns = 1'000'000'000;
  std::map<std::string, int> reads;  // the child's files read in one pass
  ProcessTable::Options o;
  o.roots = Roots::live();
  o.reader = Reader::kernel_iterator;
  o.clock = [&] { return clock_ns; };
  o.idle_refresh_ns = 1'000'000'000;  // passes are 2 s apart: the others' refreshes do not apply
  o.unseen_status_period_ns = 30'000'000'000;
  o.kernel_hides = [&](std::int32_t pid) { return pid == child.pid; };
  // The count always falls short: only the period holds the folder's searches back.
  o.kernel_thread_count = [] { return std::optional<std::uint64_t>(std::uint64_t{1} << 40); };
  o.on_read = [&](std::int32_t pid, const char* file) {
    if (pid == child.pid) ++reads[file];
  };
  ProcessTable table(std::move(o));
  ASSERT_TRUE(table.kernel_reader_active()) << table.reader_note();

  struct Pass {
    bool listed = false;
    int read = -1;
    ProcessUsage usage;
    bool held = false;
  };
  auto pass = [&] {
    clock_ns += 2'000'000'000;
    reads.clear();
    Pass p;
    auto pids = table.list_pids();
    EXPECT_TRUE(pids);
    if (!pids) return p;
    ProcessUsage u;
    for (const auto pid : *pids) {
      const int err = table.usage_into(pid, u);
      if (pid == child.pid) {
        p.listed = true;
        p.read = err;
        p.usage = u;
      }
    }
    std::vector<std::int32_t> held;
    EXPECT_TRUE(table.still_held(held));
    p.held = std::find(held.begin(), held.end(), child.pid) != held.end();
    return p;
  };
  using Reads = std::map<std::string, int>;

  const Pass first = pass();
  ASSERT_TRUE(first.listed) << "found by the folder's search";
  ASSERT_EQ(first.read, 0);
  EXPECT_TRUE(first.held);
  EXPECT_EQ(first.usage.threads, 4u);
  EXPECT_EQ(reads["stat"], 1);
  EXPECT_EQ(reads["status"], 1);
  EXPECT_EQ(reads["task"], 0);
  EXPECT_TRUE(first.usage.status_available);

  auto only_its_stat_line = [&](const Pass& p) {
    EXPECT_EQ(p.read, 0);
    EXPECT_TRUE(p.held);
    EXPECT_EQ(p.usage.threads, 4u);
    EXPECT_GT(p.usage.resident_bytes, 0u);
    EXPECT_FALSE(p.usage.io_available);
    EXPECT_FALSE(p.usage.switches_available);
    EXPECT_EQ(reads, (Reads{{"stat", 1}}));
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("idle pass " + std::to_string(i));
    const Pass idle = pass();
    only_its_stat_line(idle);
    EXPECT_FALSE(idle.usage.cpu_moved);
  }

  // 30 ms of CPU, a few clock ticks whichever way the line rounds them.
  for (int i = 0; i < 15; ++i) child.run_once();
  const Pass ran = pass();
  {
    SCOPED_TRACE("the pass after it ran");
    only_its_stat_line(ran);
  }
  EXPECT_TRUE(ran.usage.cpu_moved);
  EXPECT_GE(ran.usage.user_ns + ran.usage.system_ns, first.usage.user_ns + first.usage.system_ns + 10'000'000u);

  // A period on, its status file is read once more.
  clock_ns += 30'000'000'000;
  const Pass refreshed = pass();
  EXPECT_EQ(refreshed.read, 0);
  EXPECT_EQ(reads, (Reads{{"stat", 1}, {"status", 1}}));

  // What it gives is what its files give of it, its CPU time in the stat line's ticks.
  ProcessTable::Options fo;
  fo.roots = Roots::live();
  fo.reader = Reader::proc;
  fo.cpu_clock = false;
  ProcessTable files(std::move(fo));
  ProcessUsage f;
  ASSERT_EQ(files.usage_into(child.pid, f), 0);
  const ProcessUsage& r = refreshed.usage;
  EXPECT_EQ(r.start_ticks, f.start_ticks);
  EXPECT_EQ(r.ppid, f.ppid);
  EXPECT_EQ(r.effective_uid, f.effective_uid);
  EXPECT_EQ(r.comm, f.comm);
  EXPECT_EQ(r.executable_id, f.executable_id);
  EXPECT_EQ(r.anon_bytes, f.anon_bytes);
  EXPECT_EQ(r.user_ns, f.user_ns) << "asleep since";
  EXPECT_EQ(r.system_ns, f.system_ns) << "asleep since";

  const Pass after = pass();
  only_its_stat_line(after);
  EXPECT_FALSE(after.usage.cpu_moved);

  // Asked for, its threads are read.
  auto threads = read_threads(Roots::live(), child.pid);
  ASSERT_TRUE(threads);
  EXPECT_EQ(threads->size(), 4u);

  // Once it has ended, its pidfd says so and it is read no more.
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  child.pid = -1;
  const Pass gone = pass();
  EXPECT_FALSE(gone.held);
  (void)pass();
  const Pass later = pass();
  EXPECT_FALSE(later.listed);
  EXPECT_EQ(reads, Reads{});
}

// The descriptors this process holds open on files of `pid`'s threads.
int thread_files_held(pid_t pid) {
  const std::string prefix = "/proc/" + std::to_string(pid) + "/task";
  int held = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(prefix, 0) == 0) ++held;
  }
  return held;
}

// A process read through its files while the kernel's passes load has its threads' files kept
// (each pass reads them); once the passes take over and lack it, it is read from its stat line,
// and the thread files are let go.
TEST(LiveTaskReaderTest, AProcessTheSnapshotsLackLetsGoOfTheThreadFilesKeptBeforeThem) {
  if (const auto why = bpf::cannot_load()) GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  ThreadedChild child;
  ASSERT_GT(child.pid, 0);
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  ProcessTable::Options o;
  o.roots = Roots::live();
  o.reader = Reader::kernel_iterator;
  o.load_in_background = true;
  o.kernel_loader = [released]() -> Result<std::unique_ptr<bpf::TaskIterators>, std::string> {
    released.wait();
    return bpf::TaskIterators::load(std::nullopt, /*walk=*/true);
  };
  o.kernel_hides = [&](std::int32_t pid) { return pid == child.pid; };
  o.kernel_thread_count = [] { return std::optional<std::uint64_t>(std::uint64_t{1} << 40); };
  ProcessTable table(std::move(o));
  ASSERT_FALSE(table.kernel_reader_active());
  ProcessUsage u;
  ASSERT_EQ(table.usage_into(child.pid, u), 0);
  EXPECT_EQ(u.threads, 4u);
  EXPECT_GT(thread_files_held(child.pid), 0) << "read through its threads' files";

  go.set_value();
  table.wait_for_kernel_load();
  ASSERT_TRUE(table.kernel_reader_active()) << table.reader_note();
  auto pids = table.list_pids();
  ASSERT_TRUE(pids);
  ASSERT_NE(std::find(pids->begin(), pids->end(), child.pid), pids->end()) << "found by the folder's search";
  child.run_once();
  ASSERT_EQ(table.usage_into(child.pid, u), 0);
  EXPECT_EQ(u.threads, 4u);
  EXPECT_EQ(thread_files_held(child.pid), 0);
}

// The proc folder is searched for processes the snapshots lack when the kernel's count of threads
// says some are missing: at once the first time (which finds a child hidden from the snapshots),
// then at most once a period however short the count falls, and not at all while the snapshots
// and the processes already found make up the count.
TEST(LiveTaskReaderTest, TheFolderIsSearchedWhenTheCountFallsShortAtMostOnceAPeriod) {
  if (const auto why = bpf::cannot_load()) GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  Sleeper hidden;
  ASSERT_GT(hidden.pid, 0);
  std::int64_t clock_ns = 1'000'000'000;
  std::uint64_t count = std::uint64_t{1} << 40;  // far more threads than there are: short
  int searches = 0;
  ProcessTable::Options o;
  o.roots = Roots::live();
  o.reader = Reader::kernel_iterator;
  o.clock = [&] { return clock_ns; };
  o.kernel_hides = [&](std::int32_t pid) { return pid == hidden.pid; };
  o.kernel_thread_count = [&] { return std::optional<std::uint64_t>(count); };
  o.on_read = [&](std::int32_t pid, const char* file) {
    if (pid == 0 && std::string_view(file) == "folder") ++searches;
  };
  ProcessTable table(std::move(o));
  ASSERT_TRUE(table.kernel_reader_active()) << table.reader_note();
  EXPECT_EQ(searches, 1) << "searched at once";
  auto listed = [&] {
    auto pids = table.list_pids();
    return pids && std::find(pids->begin(), pids->end(), hidden.pid) != pids->end();
  };
  const struct {
    std::int64_t advance_ns;
    std::uint64_t count;
    int searches;
  } steps[] = {
      {0, count, 1},
      {1'000'000'000, count, 1},
      {58'000'000'000, count, 1},              // 59 s after the first search
      {2'000'000'000, count, 2},               // 61 s: once more
      {0, count, 2},
      {30'000'000'000, count, 2},
      {120'000'000'000, 0, 2},                 // the count is made up (more than made up)
      {120'000'000'000, 0, 2},
      {1'000'000'000, std::uint64_t{1} << 40, 3},  // short again, a period after the last search
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    clock_ns += steps[i].advance_ns;
    count = steps[i].count;
    EXPECT_TRUE(listed());
    EXPECT_EQ(searches, steps[i].searches);
  }
}

// A walk with room for fewer processes than the machine has gives way to the per-task iterator:
// the snapshot still holds every process, read task by task, and the walk stays loaded.
TEST(LiveTaskReaderTest, AWalkOutOfRoomReadsTaskByTask) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  auto loaded = bpf::TaskIterators::load(std::nullopt, /*walk=*/true, /*walk_room=*/4);
  ASSERT_TRUE(loaded) << loaded.error();
  bpf::TaskIterators& iterators = **loaded;
  iterators.allow_walk(true);
  if (!iterators.walks()) GTEST_SKIP() << "the process walk does not run here: " << iterators.walk_note();
  std::vector<ondara_task_record> records;
  for (int pass = 0; pass < 2; ++pass) {
    const auto n = iterators.read_tasks(records);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 4u);
    EXPECT_TRUE(std::none_of(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(*n),
                             [](const ondara_task_record& r) { return (r.kind & ONDARA_TASK_THREADS_SUMMED) != 0; }));
    std::vector<snapshot::Group> groups;
    snapshot::group_tasks(std::span<const ondara_task_record>(records.data(), *n), groups);
    EXPECT_NE(snapshot::find(groups, ::getpid()), nullptr);
  }
  EXPECT_TRUE(iterators.walks());
}

// Another reader's listing between passes (the connection scan's) may answer from the pass's
// snapshot only while it still lists the processes of now: a process started or reaped since is
// always seen as it is.
TEST(LiveTaskReaderTest, AListingBetweenPassesIsNeverStale) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  auto contains = [](const std::vector<std::int32_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
  };
  ASSERT_TRUE(kernel->list_pids());
  pid_t started = -1;
  {
    Sleeper child;
    ASSERT_GT(child.pid, 0);
    started = child.pid;
    auto peeked = kernel->peek_pids();
    ASSERT_TRUE(peeked);
    EXPECT_TRUE(contains(*peeked, child.pid));
    EXPECT_TRUE(contains(*peeked, ::getpid()));
    ASSERT_TRUE(kernel->list_pids());
  }
  // Reaped (the sleeper's destructor waits for it) after the last snapshot.
  auto peeked = kernel->peek_pids();
  ASSERT_TRUE(peeked);
  EXPECT_FALSE(contains(*peeked, started));
  EXPECT_TRUE(contains(*peeked, ::getpid()));
}

// A new process given a chosen pid (clone3 with one set_tid), or -errno.
pid_t start_at_pid(pid_t pid) {
  struct {
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
        set_tid_size;
  } args{};
  pid_t wanted = pid;
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
  args.set_tid_size = 1;
  const long got = ::syscall(SYS_clone3, &args, sizeof args);
  if (got == 0) {
    for (;;) ::pause();
  }
  return got > 0 ? static_cast<pid_t>(got) : -errno;
}

// A run that burned CPU ends and a new run takes its pid: the new run reads as new (its own start,
// its own small CPU time), never as the old one's continuation.
TEST(LiveTaskReaderTest, APidTakenByANewRunIsNeverMergedWithTheOldRun) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  const pid_t old_run = ::fork();
  if (old_run == 0) {
    timespec ts{};
    do {
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    } while (ts.tv_nsec < 200'000'000 && ts.tv_sec == 0);
    for (;;) ::pause();
  }
  ASSERT_GT(old_run, 0);
  while (process_cpu_ns(old_run) < 200'000'000u) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(kernel->list_pids());
  ProcessUsage first;
  ASSERT_EQ(kernel->usage_into(old_run, first), 0);
  ASSERT_GE(first.user_ns + first.system_ns, 200'000'000u);
  std::this_thread::sleep_for(20ms);  // the new run starts at a later tick
  ::kill(old_run, SIGKILL);
  ::waitpid(old_run, nullptr, 0);

  const pid_t taken = start_at_pid(old_run);
  if (taken < 0)
    GTEST_SKIP() << "a new process cannot be given a chosen pid here: " << std::strerror(-taken);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{taken};
  ASSERT_EQ(taken, old_run);
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "after a listing" : "asked before a listing");
    if (listed) {
      ASSERT_TRUE(kernel->list_pids());
    }
    ProcessUsage u;
    ASSERT_EQ(kernel->usage_into(taken, u), 0);
    EXPECT_NE(u.start_ticks, first.start_ticks);
    EXPECT_LT(u.user_ns + u.system_ns, 100'000'000u);
    EXPECT_EQ(u.ppid, ::getpid());
  }
}

// The executable and effective user of a run are read again only once the run has used CPU since:
// a process that sleeps through several passes keeps them, and one that takes another user and
// runs another program (exec) shows both in the next pass, and keeps them while it sleeps.
TEST(LiveTaskReaderTest, AProgramRunByExecShowsInTheNextPass) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  struct stat own {};
  struct stat other {};
  ASSERT_EQ(::stat("/proc/self/exe", &own), 0);
  ASSERT_EQ(::stat("/bin/sleep", &other), 0);
  ASSERT_NE(own.st_ino, other.st_ino);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char c;
    [[maybe_unused]] auto n = ::read(go[0], &c, 1);
    if (::geteuid() == 0 && ::setresuid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1)) != 0) ::_exit(126);
    ::execl("/bin/sleep", "sleep", "100", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  ::close(go[0]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  auto program_of = [&](ExecutableId& id, std::uint32_t& euid) {
    auto pids = kernel->list_pids();
    ProcessUsage u;
    if (!pids || kernel->usage_into(child, u) != 0) return false;
    id = u.executable_id;
    euid = u.effective_uid.value_or(~0u);
    return true;
  };
  const std::uint32_t user_after = ::geteuid() == 0 ? 65534 : ::geteuid();
  const ExecutableId before{static_cast<std::uint64_t>(own.st_dev), static_cast<std::uint64_t>(own.st_ino)};
  const ExecutableId after{static_cast<std::uint64_t>(other.st_dev), static_cast<std::uint64_t>(other.st_ino)};
  for (int pass = 0; pass < 3; ++pass) {
    ExecutableId id;
    std::uint32_t euid = 0;
    ASSERT_TRUE(program_of(id, euid));
    EXPECT_EQ(id, before) << "pass " << pass;
    EXPECT_EQ(euid, ::geteuid()) << "pass " << pass;
  }
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  // Until the exec is done and the new program sleeps.
  auto runs_sleep = [&] {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(child) + "/exe").c_str(), &st) == 0 && st.st_ino == other.st_ino;
  };
  for (int tries = 0; tries < 10'000 && !runs_sleep(); ++tries) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(runs_sleep());
  for (int pass = 0; pass < 3; ++pass) {
    ExecutableId id;
    std::uint32_t euid = 0;
    ASSERT_TRUE(program_of(id, euid));
    EXPECT_EQ(id, after) << "pass " << pass;
    EXPECT_EQ(euid, user_after) << "pass " << pass;
  }
}

// A pass reads one snapshot: its listing reads it, every reading answers from it, and the check at
// its end of which runs still hold their pids reads none. A run that ended and was reaped during
// the pass is not held, nor is one that ended and waits to be reaped; a sleeping one is.
TEST(LiveTaskReaderTest, APassReadsOneSnapshotAndTellsWhichRunsEndedInIt) {
  auto kernel = table_with(Reader::kernel_iterator);
  SKIP_WITHOUT_KERNEL_READER(kernel);
  Sleeper stays;
  Sleeper reaped;
  Sleeper unreaped;
  ASSERT_GT(stays.pid, 0);
  ASSERT_GT(reaped.pid, 0);
  ASSERT_GT(unreaped.pid, 0);
  auto held_now = [&](pid_t pid, const std::vector<std::int32_t>& held) {
    return std::find(held.begin(), held.end(), pid) != held.end();
  };
  for (const bool end_two : {false, true}) {
    SCOPED_TRACE(end_two ? "two runs end during the pass" : "no run ends");
    const auto before = kernel->kernel_snapshots();
    auto pids = kernel->list_pids();
    ASSERT_TRUE(pids);
    for (const auto pid : *pids) {
      ProcessUsage u;
      (void)kernel->usage_into(pid, u);
    }
    const pid_t reaped_pid = reaped.pid;
    if (end_two) {
      ::kill(reaped.pid, SIGKILL);
      ASSERT_EQ(::waitpid(reaped.pid, nullptr, 0), reaped.pid);
      reaped.pid = 0;
      ::kill(unreaped.pid, SIGKILL);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(unreaped.pid), &info, WEXITED | WNOWAIT), 0);
    }
    std::vector<std::int32_t> held;
    ASSERT_TRUE(kernel->still_held(held));
    EXPECT_EQ(kernel->kernel_snapshots(), before + 1);
    EXPECT_TRUE(held_now(stays.pid, held));
    EXPECT_TRUE(held_now(::getpid(), held));
    if (end_two) {
      EXPECT_FALSE(held_now(reaped_pid, held));
      EXPECT_FALSE(held_now(unreaped.pid, held));
    } else {
      EXPECT_TRUE(held_now(reaped_pid, held));
      EXPECT_TRUE(held_now(unreaped.pid, held));
    }
  }
}

// A read of the iterator that fails is tried once more; a listing whose reads fail twice reads
// the process files; three such listings in a row switch to the files for good, with one warning.
TEST(LiveTaskReaderTest, FailingReadsAreRetriedThenReadThroughTheFiles) {
  int failures_left = 0;
  auto kernel = table_with(Reader::kernel_iterator, [&] {
    if (failures_left == 0) return 0;
    --failures_left;
    return EIO;
  });
  SKIP_WITHOUT_KERNEL_READER(kernel);
  const auto own = ::getpid();
  auto listed_and_read = [&] {
    auto pids = kernel->list_pids();
    if (!pids || std::find(pids->begin(), pids->end(), own) == pids->end()) return false;
    ProcessUsage u;
    return kernel->usage_into(own, u) == 0 && u.comm.size() > 0;
  };
  failures_left = 1;  // the retry reads
  EXPECT_TRUE(listed_and_read());
  EXPECT_EQ(kernel->folder_listings(), 0u);
  EXPECT_EQ(failures_left, 0);

  for (int listing = 1; listing <= 2; ++listing) {
    failures_left = 2;  // this listing reads the files
    EXPECT_TRUE(listed_and_read());
    EXPECT_EQ(kernel->folder_listings(), static_cast<std::uint64_t>(listing));
    EXPECT_TRUE(kernel->kernel_reader_active());
    EXPECT_FALSE(kernel->take_reader_warning());
  }
  // A good listing in between starts the count again.
  EXPECT_TRUE(listed_and_read());
  for (int listing = 1; listing <= 3; ++listing) {
    failures_left = 2;
    EXPECT_TRUE(listed_and_read());
  }
  EXPECT_FALSE(kernel->kernel_reader_active());
  auto warning = kernel->take_reader_warning();
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("three"), std::string::npos) << *warning;
  EXPECT_FALSE(kernel->take_reader_warning());
  const auto folder = kernel->folder_listings();
  EXPECT_TRUE(listed_and_read());
  EXPECT_EQ(kernel->folder_listings(), folder + 1);
}

// Three listings that fail for want of descriptors leave the iterator loaded: the files are read
// until a try a minute later (on the table's clock) reads again; a try that fails waits another
// minute. A listing that failed otherwise keeps the three from counting as a want of descriptors.
TEST(LiveTaskReaderTest, AFallBackForWantOfDescriptorsTriesTheIteratorAgainAMinuteLater) {
  int error = 0;
  std::int64_t now = 1'000'000'000;
  auto kernel = table_with(Reader::kernel_iterator, [&] { return error; }, [&] { return now; });
  SKIP_WITHOUT_KERNEL_READER(kernel);
  const auto own = ::getpid();
  auto listed_and_read = [&] {
    auto pids = kernel->list_pids();
    if (!pids || std::find(pids->begin(), pids->end(), own) == pids->end()) return false;
    ProcessUsage u;
    return kernel->usage_into(own, u) == 0 && u.comm.size() > 0;
  };
  auto fall_back = [&] {
    error = EMFILE;
    for (int listing = 1; listing <= 3; ++listing) EXPECT_TRUE(listed_and_read());
    EXPECT_FALSE(kernel->kernel_reader_active());
  };
  fall_back();
  auto warning = kernel->take_reader_warning();
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("until descriptors are free again"), std::string::npos) << *warning;
  EXPECT_NE(kernel->reader_note().find("descriptors"), std::string::npos) << kernel->reader_note();

  // Descriptors are free, but the minute has not passed: no try.
  error = 0;
  const auto snapshots = kernel->kernel_snapshots();
  auto folder = kernel->folder_listings();
  now += 59'000'000'000;
  EXPECT_TRUE(listed_and_read());
  EXPECT_FALSE(kernel->kernel_reader_active());
  EXPECT_EQ(kernel->kernel_snapshots(), snapshots);
  EXPECT_EQ(kernel->folder_listings(), folder + 1);
  now += 1'000'000'000;
  EXPECT_TRUE(listed_and_read());
  EXPECT_TRUE(kernel->kernel_reader_active());
  EXPECT_GT(kernel->kernel_snapshots(), snapshots);
  EXPECT_EQ(kernel->folder_listings(), folder + 1);
  EXPECT_TRUE(kernel->reader_note().empty());
  auto notice = kernel->take_reader_notice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("again"), std::string::npos) << *notice;
  EXPECT_FALSE(kernel->take_reader_notice());

  // A try that fails waits another minute.
  fall_back();
  now += 60'000'000'000;
  EXPECT_TRUE(listed_and_read());  // tries, fails: the files
  EXPECT_FALSE(kernel->kernel_reader_active());
  error = 0;
  now += 30'000'000'000;
  EXPECT_TRUE(listed_and_read());
  EXPECT_FALSE(kernel->kernel_reader_active());
  now += 30'000'000'000;
  EXPECT_TRUE(listed_and_read());
  EXPECT_TRUE(kernel->kernel_reader_active());

  // One failure of another kind among the three: the files for good.
  int reads = -1;  // the load's own read goes through
  kernel = table_with(Reader::kernel_iterator, [&] {
    if (reads < 0) return 0;
    ++reads;
    if (reads > 6) return 0;
    return reads <= 2 ? EIO : EMFILE;  // the first listing's two reads, then the others'
  }, [&] { return now; });
  ASSERT_TRUE(kernel->kernel_reader_active());
  reads = 0;
  for (int listing = 1; listing <= 3; ++listing) EXPECT_TRUE(listed_and_read());
  EXPECT_FALSE(kernel->kernel_reader_active());
  warning = kernel->take_reader_warning();
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("from now on"), std::string::npos) << *warning;
  now += 3'600'000'000'000;
  folder = kernel->folder_listings();
  EXPECT_TRUE(listed_and_read());
  EXPECT_EQ(kernel->folder_listings(), folder + 1);
  EXPECT_FALSE(kernel->kernel_reader_active());
}

// The iterator's first read, right after it loaded, fails as a later one may (descriptors ran short
// at that moment): it is tried again as a later one is, not given up for the process files.
TEST(LiveTaskReaderTest, AFailedFirstReadIsTriedAgainLikeALaterOne) {
  {
    auto probe = table_with(Reader::kernel_iterator);
    SKIP_WITHOUT_KERNEL_READER(probe);
  }
  const auto own = ::getpid();
  std::int64_t now = 1'000'000'000;
  struct Case {
    const char* name;
    int error;
    bool rests;  // false: the iterator reads again at the next listing
  };
  const Case cases[] = {
      {"no descriptors", EMFILE, true},
      {"no descriptors on the machine", ENFILE, true},
      {"one failed read", EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = c.error;
    auto kernel = table_with(Reader::kernel_iterator, [&] { return error; }, [&] { return now; });
    EXPECT_EQ(kernel->kernel_snapshots(), 0u);
    auto listed_and_read = [&] {
      auto pids = kernel->list_pids();
      if (!pids || std::find(pids->begin(), pids->end(), own) == pids->end()) return false;
      ProcessUsage u;
      return kernel->usage_into(own, u) == 0 && u.comm.size() > 0;
    };
    if (c.rests) {
      // Two more listings fail: three in a row, all for want of descriptors.
      for (int listing = 1; listing <= 2; ++listing) EXPECT_TRUE(listed_and_read());
      EXPECT_FALSE(kernel->kernel_reader_active());
      auto warning = kernel->take_reader_warning();
      ASSERT_TRUE(warning);
      EXPECT_NE(warning->find("until descriptors are free again"), std::string::npos) << *warning;
      error = 0;
      now += 60'000'000'000;
    } else {
      error = 0;
    }
    EXPECT_TRUE(listed_and_read());
    EXPECT_TRUE(kernel->kernel_reader_active()) << kernel->reader_note();
    EXPECT_GT(kernel->kernel_snapshots(), 0u);
    EXPECT_TRUE(kernel->reader_note().empty()) << kernel->reader_note();
  }
}

// A socket a process opens after a scan is that process's in the next scan, read from one kernel
// pass over every process's descriptors; one it closed is gone from the scan after; a process
// that has ended is not found.
TEST(LiveTaskReaderTest, ASocketOpenedIsItsOwnersInTheNextScan) {
  std::string reason;
  if (!SocketOwners::load(reason))
    GTEST_SKIP() << "the kernel's descriptor iterator cannot be loaded here: " << reason;
  if (!read_socket_table(false)) GTEST_SKIP() << "socket diagnostics refused here";
  using namespace platform;
  idle_peer::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  idle_peer::IdlePeer peer(listener);
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.command('r'));
  // A connection of this process, so that the socket table has one.
  const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(
      ::connect(own, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address),
      0);
  const int own_server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(own_server, 0);

  MacOSConnectionProvider provider;
  const auto listings = provider.folder_listings();
  const auto to_listener = [&](pid_t pid) -> long {
    connection::ScanSockets scan;
    auto r = provider.process_connections(pid, scan);
    if (!r) return -1;
    return std::count_if(r->begin(), r->end(), [&](const ConnectionInfo& c) {
      return c.remote_port == listener.port() && c.state == TcpState::Established;
    });
  };
  EXPECT_EQ(to_listener(peer.pid()), 0);
  EXPECT_EQ(to_listener(::getpid()), 1);
  ASSERT_TRUE(peer.command('c'));
  const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(to_listener(peer.pid()), 1);
  ASSERT_TRUE(peer.command('x'));
  EXPECT_EQ(to_listener(peer.pid()), 0);
  EXPECT_EQ(provider.folder_listings(), listings) << "no descriptor folder was listed";

  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  connection::ScanSockets scan;
  auto gone = provider.process_connections(ended, scan);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), PlatformError::Kind::ProcessNotFound);
  ::close(accepted);
  ::close(own_server);
  ::close(own);
}

// A scan read through the descriptor iterator opens and holds no descriptor per process, whether
// the machine has connections or none.
TEST(LiveTaskReaderTest, AScanThroughTheIteratorHoldsNoDescriptorPerProcess) {
  std::string reason;
  if (!SocketOwners::load(reason))
    GTEST_SKIP() << "the kernel's descriptor iterator cannot be loaded here: " << reason;
  std::vector<std::unique_ptr<Sleeper>> sleepers;
  for (int i = 0; i < 64; ++i) sleepers.push_back(std::make_unique<Sleeper>());
  auto numeric_entries = [](const char* folder) {
    std::vector<std::int32_t> out;
    if (DIR* d = ::opendir(folder)) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(std::atoi(e->d_name));
      }
      ::closedir(d);
    }
    return out;
  };
  const auto pids = numeric_entries("/proc");
  platform::MacOSConnectionProvider provider;
  const auto descriptors = numeric_entries("/proc/self/fd").size();
  for (const bool none : {true, false}) {
    SCOPED_TRACE(none ? "no connection anywhere" : "the machine's connections");
    platform::connection::ScanSockets scan =
        none ? platform::connection::ScanSockets(std::vector<InetSocket>{})
             : platform::connection::ScanSockets();
    int read = 0;
    for (const auto pid : pids) read += provider.process_connections(pid, scan) ? 1 : 0;
    EXPECT_GT(read, 64);
    EXPECT_LE(numeric_entries("/proc/self/fd").size(), descriptors + 4);
    EXPECT_EQ(provider.folder_listings(), 0u);
  }
}

// The connections of one process read from the kernel's pass over every descriptor equal what
// the socket tables give for the same sockets, field for field: TCP and connected UDP over IPv4,
// IPv6 and IPv4 mapped into IPv6; a listening socket, an unconnected UDP socket, a TCP socket never
// bound and a Unix socket give none. The provider's lists agree whether the pass, the socket
// tables with the descriptor folders, or a daemon kept to the process files read them.
TEST(LiveTaskReaderTest, ConnectionsFromTheDescriptorPassEqualTheSocketTables) {
  std::string reason;
  auto owners = SocketOwners::load(reason);
  if (!owners) GTEST_SKIP() << "the kernel's descriptor iterator cannot be loaded here: " << reason;
  if (!owners->connections_known()) GTEST_SKIP() << "this process's network namespace cannot be told";
  if (!read_socket_table(false)) GTEST_SKIP() << "socket diagnostics refused here";

  std::vector<int> fds;
  auto keep = [&](int fd) {
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  };
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) ::close(fd);
    }
  } closer{fds};
  auto port_of = [](int fd) -> std::uint16_t {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  };
  auto v4 = [](std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  };
  auto v6 = [](std::uint16_t port, bool mapped) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (mapped) {
      ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
    } else {
      a.sin6_addr = in6addr_loopback;
    }
    return a;
  };
  auto connect_to = [&](int fd, const auto& address) {
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  };

  // TCP over IPv4: the listener, both ends of a connection, and a mapped IPv6 client of it.
  const int listener = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto any4 = v4(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&any4), sizeof any4), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const std::uint16_t port = port_of(listener);
  connect_to(keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), v4(port));
  keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  // UDP over IPv4: one connected to the other, which stays unconnected.
  const int udp_server = keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(udp_server, reinterpret_cast<const sockaddr*>(&any4), sizeof any4), 0);
  connect_to(keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), v4(port_of(udp_server)));
  keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));  // never bound
  {
    // Bound, then refused: closed, its remote address kept.
    const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(spare, reinterpret_cast<const sockaddr*>(&any4), sizeof any4), 0);
    const std::uint16_t nobody = port_of(spare);
    ::close(spare);
    const int refused = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(refused, reinterpret_cast<const sockaddr*>(&any4), sizeof any4), 0);
    auto to = v4(nobody);
    EXPECT_NE(::connect(refused, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  keep(pair[0]);
  keep(pair[1]);
  // The connections among them: each TCP connection's two ends, each connected UDP socket.
  std::vector<std::uint16_t> served = {port, port_of(udp_server)};
  long expected = 3;
  const int mapped = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mapped >= 0) {
    keep(mapped);
    connect_to(mapped, v6(port, true));
    keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    expected += 2;
    // TCP and UDP over IPv6 where the loopback has an IPv6 address.
    const int listener6 = keep(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto any6 = v6(0, false);
    if (::bind(listener6, reinterpret_cast<const sockaddr*>(&any6), sizeof any6) == 0 && ::listen(listener6, 8) == 0) {
      connect_to(keep(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)), v6(port_of(listener6), false));
      keep(::accept4(listener6, nullptr, nullptr, SOCK_CLOEXEC));
      const int udp6 = keep(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      ASSERT_EQ(::bind(udp6, reinterpret_cast<const sockaddr*>(&any6), sizeof any6), 0);
      connect_to(keep(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)), v6(port_of(udp6), false));
      served.push_back(port_of(listener6));
      served.push_back(port_of(udp6));
      expected += 3;
    }
  }
  ASSERT_FALSE(HasFailure());

  // Field for field, for every socket of this process either side lists.
  ASSERT_TRUE(owners->read());
  std::vector<InetSocket> walked;
  const auto held = owners->inet_of(::getpid(), 1u << 20, walked);
  auto table = read_socket_table(false);
  std::size_t socket_descriptors = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      struct stat st {};
      if (e->d_name[0] != '.' && ::fstat(std::atoi(e->d_name), &st) == 0 && S_ISSOCK(st.st_mode)) ++socket_descriptors;
    }
    ::closedir(d);
  }
  EXPECT_EQ(held, socket_descriptors) << "every socket descriptor is counted, of any kind";
  ASSERT_TRUE(table);
  std::map<std::uint64_t, InetSocket> own;
  for (int fd : fds) {
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    own.emplace(st.st_ino, InetSocket{});
  }
  std::map<std::uint64_t, InetSocket> from_table;
  for (InetSocket s : table->inet) {
    if (!own.count(s.inode)) continue;
    s.local = {};
    from_table.emplace(s.inode, s);
  }
  std::map<std::uint64_t, InetSocket> from_walk;
  for (const auto& s : walked) {
    if (own.count(s.inode)) from_walk.emplace(s.inode, s);
  }
  // The connections, the listeners and the unconnected UDP sockets; not the socket never bound.
  EXPECT_EQ(from_table.size(), static_cast<std::size_t>(expected) + served.size());
  EXPECT_EQ(from_walk.size(), from_table.size());
  for (const auto& [inode, s] : from_table) {
    SCOPED_TRACE("socket " + std::to_string(inode));
    auto it = from_walk.find(inode);
    ASSERT_NE(it, from_walk.end());
    EXPECT_EQ(it->second, s);
  }

  // The provider's lists, however read.
  using namespace platform;
  MacOSConnectionProvider through_pass;
  MacOSConnectionProvider through_tables{Roots::live()};
  ::setenv("ONDACD_PROCESS_READER", "proc", 1);
  MacOSConnectionProvider kept_to_files;
  ::unsetenv("ONDACD_PROCESS_READER");
  auto list = [](MacOSConnectionProvider& p, pid_t pid) {
    connection::ScanSockets scan;
    return p.process_connections(pid, scan);
  };
  const auto passed = list(through_pass, ::getpid());
  ASSERT_TRUE(passed);
  EXPECT_EQ(through_pass.folder_listings(), 0u);
  const auto is_served = [&](std::uint16_t p) { return std::find(served.begin(), served.end(), p) != served.end(); };
  EXPECT_EQ(std::count_if(passed->begin(), passed->end(),
                          [&](const ConnectionInfo& c) { return is_served(c.remote_port) || is_served(c.local_port); }),
            expected);
  EXPECT_EQ(std::count_if(passed->begin(), passed->end(),
                          [&](const ConnectionInfo& c) { return c.local_port == port && c.state == TcpState::Listen; }),
            0);
  EXPECT_EQ(std::count_if(passed->begin(), passed->end(),
                          [&](const ConnectionInfo& c) { return c.remote_ip == "::ffff:127.0.0.1" && c.remote_port == port; }),
            mapped >= 0 ? 1 : 0);
  for (auto* other : {&through_tables, &kept_to_files}) {
    const auto read = list(*other, ::getpid());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *passed);
  }

  // A zombie still counts as read; a process reaped is gone.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto zombie = list(through_pass, child);
  EXPECT_TRUE(zombie) << "a zombie is read, with no connection";
  if (zombie) {
    EXPECT_TRUE(zombie->empty());
  }
  ::waitpid(child, nullptr, 0);
  auto gone = list(through_pass, child);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), PlatformError::Kind::ProcessNotFound);
}

// A process in a network namespace of its own holds sockets the socket tables of this one do not
// list: its connections are none of this namespace's, read either way.
TEST(LiveTaskReaderTest, ConnectionsInAnotherNetworkNamespaceAreNotListed) {
  std::string reason;
  auto owners = SocketOwners::load(reason);
  if (!owners) GTEST_SKIP() << "the kernel's descriptor iterator cannot be loaded here: " << reason;
  if (!owners->connections_known()) GTEST_SKIP() << "this process's network namespace cannot be told";
  if (!read_socket_table(false)) GTEST_SKIP() << "socket diagnostics refused here";
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    // A loopback connection inside a namespace made here, which nothing leaves.
    char ok = 0;
    if (::unshare(CLONE_NEWNET) == 0) {
      const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq lo{};
      std::strcpy(lo.ifr_name, "lo");
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ok = ::ioctl(control, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &lo) == 0) &&
           ::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
           ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
           ::connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
           ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) >= 0;
    }
    (void)!::write(ready[1], &ok, 1);
    (void)!::read(hold[0], &ok, 1);  // until the test lets go
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  ::close(hold[0]);
  char ok = 0;
  const bool made = ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  if (made) {
    ASSERT_TRUE(owners->read());
    std::vector<InetSocket> walked;
    EXPECT_GE(owners->inet_of(child, 1u << 20, walked), 3u) << "the child's sockets are seen";
    EXPECT_TRUE(walked.empty());
    platform::MacOSConnectionProvider through_pass;
    platform::MacOSConnectionProvider through_tables{Roots::live()};
    for (auto* provider : {&through_pass, &through_tables}) {
      platform::connection::ScanSockets scan;
      auto list = provider->process_connections(child, scan);
      ASSERT_TRUE(list);
      EXPECT_TRUE(list->empty());
    }
  }
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  if (!made) GTEST_SKIP() << "a network namespace cannot be made here";
}

// Runs `body` as the first process of a new pid namespace, with the proc folder it inherited or,
// with `own_proc`, one mounted for the namespace (as a container has): the body's exit status, or
// nothing when such a namespace cannot be made here.
std::optional<int> in_new_pid_namespace(bool own_proc, const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWPID | (own_proc ? CLONE_NEWNS : 0)) != 0) ::_exit(2);
    const pid_t inner = ::fork();
    if (inner == 0) {
      if (own_proc && (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount("proc", "/proc", "proc", 0, nullptr) != 0)) {
        ::_exit(2);
      }
      ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (inner < 0 || ::waitpid(inner, &status, 0) != inner) ::_exit(3);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  if (child < 0) return std::nullopt;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 5;
  if (WEXITSTATUS(status) == 2) return std::nullopt;
  return WEXITSTATUS(status);
}

// The kernel's passes name processes by their ids in the machine's first pid namespace: a process
// in a namespace of its own (whether its proc folder is its parent's or its own, which lists only
// the namespace's ids) loads neither, and so reads through the process files.
TEST(LiveTaskReaderTest, TheKernelPassesAreNotLoadedInAnotherPidNamespace) {
  if (const auto why = bpf::cannot_load()) GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  EXPECT_EQ(bpf::in_first_pid_namespace(), std::optional<bool>(true));
  for (const bool own_proc : {false, true}) {
    SCOPED_TRACE(own_proc ? "its own proc folder" : "its parent's proc folder");
    const auto status = in_new_pid_namespace(own_proc, [] {
      std::string why;
      if (SocketOwners::load(why) || why.find("pid namespace") == std::string::npos) return false;
      auto table = table_with(Reader::kernel_iterator);
      if (table->kernel_reader_active() || table->reader_note().find("pid namespace") == std::string::npos) return false;
      // ... and still lists itself through the files, by the id its proc folder gives it.
      char self[32] = {};
      if (::readlink("/proc/self", self, sizeof self - 1) <= 0) return false;
      auto pids = table->list_pids();
      return pids && std::find(pids->begin(), pids->end(), std::atoi(self)) != pids->end();
    });
    if (!status) GTEST_SKIP() << "a pid namespace cannot be made here";
    EXPECT_EQ(*status, 0);
  }
}

// ---- choosing the reader
// -------------------------------------------------------------------------

std::unique_ptr<platform::MacOSProcessProvider> provider_with(
    platform::MacOSProcessProvider::Options o) {
  return std::make_unique<platform::MacOSProcessProvider>(
      std::move(o), Failure{std::string("no traffic feed in tests")});
}

// A daemon told to keep to the process files, or whose object the kernel refuses, samples through
// the files and says so in one line.
// With the DRM major set to that of /dev/null, the DRM descriptors' pass lists the /dev/null
// descriptors: a child's with the child's id, its descriptor number and the device, and one this
// process closes is gone in the next pass. Other files (a regular file, a socket) are never listed.
TEST(LiveTaskReaderTest, TheDrmPassListsTheDescriptorsOfItsMajor) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  ASSERT_TRUE(S_ISCHR(null_device.st_mode));
  auto loaded = bpf::TaskIterators::load(std::nullopt, /*walk=*/false, 0, major(null_device.st_rdev));
  ASSERT_TRUE(loaded) << loaded.error();
  auto& iterators = **loaded;
  // The kernel's own encoding of the device: the major above 20 bits of minor.
  const std::uint32_t rdev = (major(null_device.st_rdev) << 20) | minor(null_device.st_rdev);

  // The child holds /dev/null at descriptor 77; this process lets go of its copy.
  constexpr int kChildFd = 77;
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup2(opened, kChildFd), kChildFd);
  ::close(opened);
  Sleeper child;
  ::close(kChildFd);
  ASSERT_GT(child.pid, 0);
  const int mine = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mine, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(socket, 0);

  std::vector<ondara_drm_record> records;
  auto listed = [&](pid_t pid, int fd) -> const ondara_drm_record* {
    for (const auto& r : records) {
      if (r.tgid == pid && r.fd == static_cast<std::uint32_t>(fd)) return &r;
    }
    return nullptr;
  };
  auto n = iterators.read_drm(records);
  ASSERT_TRUE(n) << std::strerror(n.error());
  records.resize(*n);
  const auto* held = listed(child.pid, kChildFd);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->rdev, rdev);
  EXPECT_NE(listed(::getpid(), mine), nullptr);
  EXPECT_EQ(listed(::getpid(), kChildFd), nullptr);
  EXPECT_EQ(listed(::getpid(), file), nullptr);
  EXPECT_EQ(listed(::getpid(), socket), nullptr);
  for (const auto& r : records) EXPECT_EQ(r.rdev >> 20, major(null_device.st_rdev)) << r.tgid << " " << r.fd;

  ::close(mine);
  n = iterators.read_drm(records);
  ASSERT_TRUE(n) << std::strerror(n.error());
  records.resize(*n);
  EXPECT_EQ(listed(::getpid(), mine), nullptr);
  EXPECT_NE(listed(child.pid, kChildFd), nullptr);
  ::close(file);
  ::close(socket);
}

// The daemon's iterators list DRM devices only: no /dev/null descriptor, this process's included.
TEST(LiveTaskReaderTest, TheBuiltDrmPassListsOnlyDrmDevices) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  auto loaded = bpf::TaskIterators::load();
  ASSERT_TRUE(loaded) << loaded.error();
  const int mine = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  std::vector<ondara_drm_record> records;
  auto n = (*loaded)->read_drm(records);
  ::close(mine);
  ASSERT_TRUE(n) << std::strerror(n.error());
  for (std::size_t i = 0; i < *n; ++i) EXPECT_EQ(records[i].rdev >> 20, bpf::kDrmMajor);
}

// Over the machine's own process files (a DRM device stood in for by a fixture folder), the GPU
// times come from the kernel's pass where it loads, and from the descriptor folders where it is
// forced off; either way the same answer, and one line says which, once.
TEST(LiveTaskReaderTest, GpuClientsAreListedByTheKernelPassUnlessForcedOff) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  char pattern[] = "/tmp/ondac-dev.XXXXXX";
  const std::string dev = ::mkdtemp(pattern);
  ::mkdir((dev + "/dri").c_str(), 0755);
  std::ofstream(dev + "/dri/card0") << "";
  Roots roots = Roots::live();
  roots.dev = dev;
  struct Case {
    const char* name;
    bool forced;
    bool kernel_pass;
    const char* line;
  };
  const Case cases[] = {
      {"where it loads", false, true, "listed by the kernel's descriptor iterator"},
      {"ONDACD_PROCESS_READER=proc", true, false, "every process's descriptor folder: ONDACD_PROCESS_READER=proc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::set_filter("info");
    log::Capture capture;
    if (c.forced) ::setenv("ONDACD_PROCESS_READER", "proc", 1);
    GpuTimesReader reader(roots, /*kernel_pass=*/true);
    for (int pass = 0; pass < 2; ++pass) {
      auto times = reader.read();
      ASSERT_TRUE(times) << times.error();
      // No process of this machine holds a DRM device.
      EXPECT_EQ(times->status, GpuTimes::Status::Measured);
      EXPECT_TRUE(times->ns_by_pid.empty());
      EXPECT_EQ(reader.kernel_pass_used(), c.kernel_pass);
    }
    ::unsetenv("ONDACD_PROCESS_READER");
    EXPECT_EQ(capture.count("GPU clients"), 1u);
    EXPECT_EQ(capture.count(c.line), 1u);
  }
  std::error_code ec;
  std::filesystem::remove_all(dev, ec);
}

TEST(LiveTaskReaderTest, ForcedOrRefusedReadersFallBackToTheFilesWithOneLine) {
  struct Case {
    const char* name;
    bool environment;
    std::optional<std::string> object;
    const char* reason;
  };
  const Case cases[] = {
      {"ONDACD_PROCESS_READER=proc", true, std::nullopt, "ONDACD_PROCESS_READER=proc"},
      {"an object the kernel refuses", false, std::string(512, '\x7f'), "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto why = bpf::cannot_load();
    if (!c.environment && why) {
      GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
    }
    log::set_filter("info");
    log::Capture capture;
    std::unique_ptr<platform::MacOSProcessProvider> provider;
    if (c.environment) {
      ::setenv("ONDACD_PROCESS_READER", "proc", 1);
      provider = std::make_unique<platform::MacOSProcessProvider>();
      ::unsetenv("ONDACD_PROCESS_READER");
    } else {
      platform::MacOSProcessProvider::Options o;
      o.roots = Roots::live();
      o.reader = Reader::kernel_iterator;
      o.kernel_object = c.object;
      provider = provider_with(std::move(o));
    }
    EXPECT_FALSE(provider->kernel_reader_active());
    EXPECT_EQ(provider->capabilities().process_reader, "proc");
    EXPECT_EQ(capture.count("processes read through their /proc files"), 1u);
    EXPECT_EQ(capture.count(c.reason), 1u);
    auto pids = provider->list_pids();
    ASSERT_TRUE(pids);
    EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
    auto own = provider->process_rusage(::getpid());
    ASSERT_TRUE(own);
    EXPECT_GT(own->mem_resident, 0u);
    EXPECT_GT(provider->kept_processes(), 0u);  // the files' reader keeps its handles
  }
}

// Loading the iterator takes seconds on a busy machine: a table that loads it on a thread of its
// own is built at once and reads the process files until the load has ended; the first listing
// after that takes it up (or says why not).
TEST(LiveTaskReaderTest, AnIteratorLoadingOnItsOwnThreadIsTakenUpWhenItEnds) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  struct Case {
    const char* name;
    bool loads;
  };
  for (const Case c : {Case{"the iterator loads", true}, Case{"the load fails", false}}) {
    SCOPED_TRACE(c.name);
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    ProcessTable::Options o;
    o.roots = Roots::live();
    o.reader = Reader::kernel_iterator;
    o.load_in_background = true;
    o.kernel_loader = [released, loads = c.loads]() -> Result<std::unique_ptr<bpf::TaskIterators>, std::string> {
      released.wait();  // held back until the files have served a listing
      if (!loads) return Failure{std::string("the kernel refused the object")};
      return bpf::TaskIterators::load(std::nullopt, /*walk=*/true);
    };
    ProcessTable table(std::move(o));
    EXPECT_FALSE(table.kernel_reader_active());
    EXPECT_EQ(table.reader_note(), "the kernel task iterator is still loading");
    auto pids = table.list_pids();
    ASSERT_TRUE(pids);
    EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
    ASSERT_TRUE(table.usage(::getpid()));
    EXPECT_GT(table.kept_count(), 0u) << "read through the files";
    EXPECT_FALSE(table.take_kernel_load_end());

    go.set_value();
    table.wait_for_kernel_load();
    EXPECT_EQ(table.take_kernel_load_end(), c.loads);
    EXPECT_FALSE(table.take_kernel_load_end()) << "said once";
    EXPECT_EQ(table.kernel_reader_active(), c.loads);
    EXPECT_EQ(table.reader_note(), c.loads ? "" : "the kernel refused the object");
    pids = table.list_pids();
    ASSERT_TRUE(pids);
    EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
    if (c.loads) {
      // The iterator's listing keeps no process's files but those of the processes the kernel's
      // passes do not give (a sandbox's first process, read through its files).
      auto loaded = bpf::TaskIterators::load();
      ASSERT_TRUE(loaded) << loaded.error();
      std::vector<ondara_task_record> records;
      const auto n = (*loaded)->read_each_task(records);
      ASSERT_TRUE(n);
      std::vector<snapshot::Group> groups;
      snapshot::group_tasks(std::span<const ondara_task_record>(records.data(), *n), groups);
      const auto not_given = std::count_if(pids->begin(), pids->end(),
                                           [&](std::int32_t pid) { return !snapshot::find(groups, pid); });
      EXPECT_LE(table.kept_count(), static_cast<std::size_t>(not_given))
          << "the iterator's listing keeps only the files of processes the kernel does not give";
    } else {
      EXPECT_GT(table.kept_count(), 0u) << "the files still serve";
    }
    auto own = table.usage(::getpid());
    ASSERT_TRUE(own);
    EXPECT_GT(own->user_ns + own->system_ns, 0u);
  }
}

TEST(LiveTaskReaderTest, TheDaemonsProviderUsesTheIteratorWhereItLoads) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  log::set_filter("info");
  log::Capture capture;
  ::unsetenv("ONDACD_PROCESS_READER");
  platform::MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // the daemon's provider loads it on a thread of its own
  ASSERT_TRUE(provider.kernel_reader_active()) << "the loader refused";
  const auto caps = provider.capabilities();
  EXPECT_EQ(caps.process_reader, "bpf");
  EXPECT_TRUE(caps.context_switches_include_exited_threads);
  EXPECT_EQ(capture.count("processes read through their /proc files: the kernel task iterator is still loading"), 1u);
  EXPECT_EQ(capture.count("processes read through the kernel task iterator"), 1u);
  auto pids = provider.list_pids();
  ASSERT_TRUE(pids);
  for (const auto pid : *pids) {
    RUsageInfo r;
    (void)provider.read_rusage(pid, r);
  }
  // No process's files are kept open while the iterator reads, but those of the processes the
  // kernel's passes do not give (a sandbox's first process, read through its files).
  auto loaded = bpf::TaskIterators::load();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<ondara_task_record> records;
  const auto n = (*loaded)->read_each_task(records);
  ASSERT_TRUE(n);
  std::vector<snapshot::Group> groups;
  snapshot::group_tasks(std::span<const ondara_task_record>(records.data(), *n), groups);
  const auto not_given = std::count_if(pids->begin(), pids->end(), [&](std::int32_t pid) { return !snapshot::find(groups, pid); });
  EXPECT_LE(provider.kept_processes(), static_cast<std::size_t>(not_given));
}

// The loader program reads the kernel's types (several MB) in its own memory: loading the
// iterators barely moves this process's peak resident size.
TEST(LiveTaskReaderTest, TheLoaderKeepsTheKernelsTypesOutOfThisProcess) {
  if (const auto why = bpf::cannot_load()) {
    GTEST_SKIP() << "BPF cannot be loaded here: " << *why;
  }
  const char* loader = bpf::loader_path();
  ASSERT_NE(loader, nullptr) << "this build has no loader program";
  ASSERT_EQ(::access(loader, X_OK), 0) << loader;
  auto peak_kib = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0ull;
  };
  {
    // The peak starts again from what is resident now.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const auto before = peak_kib();
  auto loaded = bpf::TaskIterators::load();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<ondara_task_record> tasks;
  ASSERT_TRUE((*loaded)->read_tasks(tasks));
  // The type information alone is larger than this. The records of every task are held twice
  // (the walk's mapped pages and the copy, with its room to grow), which on a machine running
  // thousands of tasks is a few megabytes of its own.
  const auto records_kib = tasks.size() * sizeof(ondara_task_record) * 5 / 2 / 1024;
  EXPECT_LT(peak_kib() - before, 3u * 1024u + records_kib);
  // The loader has ended: no child of this process is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// ---- names
// -------------------------------------------------------------------------------------

// Takes one capability out of this thread's effective set while it lives (it stays permitted, and
// is put back after).
class WithoutCapability {
 public:
  explicit WithoutCapability(unsigned capability) {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct changed[2] = {saved_[0], saved_[1]};
    changed[capability / 32].effective &= ~(1u << (capability % 32));
    dropped_ = ::syscall(SYS_capset, &header_, changed) == 0;
  }
  ~WithoutCapability() {
    if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  bool dropped() const { return dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// A run of a program whose name is longer than the kernel's 15 bytes, run by another user, whose
// executable's link this process (without the right to trace others) may not read: named by its
// full name wherever a reading of the run found it, and, with the kernel reader, from the first
// reading, by the kernel's own view of the executable. The files' reader, which has nothing but
// the short name until the link reads, keeps the full name once found.
TEST(LiveTaskReaderTest, ARunWhoseExecutableLinkIsRefusedKeepsItsFullName) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  namespace fs = std::filesystem;
  const std::string full = "ondara_long_named_sleeper";
  const std::string cut = full.substr(0, 15);
  char dir_template[] = "/tmp/ondara-names-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const fs::path program = dir / full;
  ASSERT_TRUE(fs::copy_file("/bin/sleep", program));
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

  struct Child {
    pid_t pid = -1;
    ~Child() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } child;
  child.pid = ::fork();
  if (child.pid == 0) {
    constexpr gid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), "1000", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(child.pid, 0);
  auto short_name = [&] {
    std::ifstream in("/proc/" + std::to_string(child.pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  for (int tries = 0; tries < 10'000 && short_name() != cut; ++tries) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(short_name(), cut) << "the program did not start";
  const std::string link = "/proc/" + std::to_string(child.pid) + "/exe";
  auto link_readable = [&] {
    char target[4096];
    return ::readlink(link.c_str(), target, sizeof target) > 0;
  };
  ASSERT_TRUE(link_readable());

  constexpr unsigned kCapSysPtrace = 19;
  struct Case {
    const char* name;
    Reader reader;
    std::optional<std::string> object;
    bool names_from_the_kernel;
  };
  const Case cases[] = {
      {"the walk", Reader::kernel_iterator, std::nullopt, true},
      {"task by task", Reader::kernel_iterator, std::string(bpf::built_object()), true},
      {"the files", Reader::proc, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MacOSProcessProvider::Options o;
    o.roots = Roots::live();
    o.reader = c.reader;
    o.kernel_object = c.object;
    auto provider = provider_with(std::move(o));
    if (c.reader == Reader::kernel_iterator && !provider->kernel_reader_active()) {
      ADD_FAILURE() << "the kernel reader did not load";
      continue;
    }
    auto name_now = [&](bool refused) -> std::string {
      std::optional<WithoutCapability> without;
      if (refused) {
        without.emplace(kCapSysPtrace);
        if (!without->dropped() || link_readable()) return "(the link could not be refused)";
      }
      if (!provider->list_pids()) return "(no listing)";
      RUsageInfo r;
      if (auto failure = provider->read_rusage(child.pid, r)) return "(no reading)";
      auto named = provider->process_name(child.pid);
      if (!named) return "(no name)";
      if (*named != r.name) return "the reading's " + r.name + " and the lookup's " + *named + " differ";
      return r.name;
    };
    // Refused from its first reading: the kernel still names the executable; the files cannot.
    EXPECT_EQ(name_now(true), c.names_from_the_kernel ? full : cut);
    // Readable: a refusal is remembered for a while, so the link is asked again within that many
    // readings; then refused again: the full name stays.
    std::string readable = name_now(false);
    for (std::uint32_t n = 0; n < platform::ExecutablePaths::kAskRefusedEvery && readable != full; ++n) {
      readable = name_now(false);
    }
    EXPECT_EQ(readable, full);
    EXPECT_EQ(name_now(true), full);
    EXPECT_EQ(name_now(true), full);
  }
}

}  // namespace
}  // namespace ondac::sys
