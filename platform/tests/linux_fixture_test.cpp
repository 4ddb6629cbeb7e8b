// The Linux backend under the process provider, over fixture trees: a kernel thread, a zombie, a
// process whose io is refused, a kept file that fails with ESRCH while the pid holds a new run.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "macos/args.hpp"
#include "macos/connection.hpp"
#include "macos/cwd.hpp"
#include "macos/files.hpp"
#include "macos/process.hpp"
#include "macos/system.hpp"
#include "sys/gpu.hpp"
#include "sys/clock.hpp"
#include "sys/proc.hpp"

namespace ondac::platform {
namespace {

namespace fs = std::filesystem;
using Kind = PlatformError::Kind;

std::string fixture(const char* name) {
  const char* root = std::getenv("ONDARA_TEST_FIXTURES");
  return std::string(root ? root : "platform/tests/fixtures") + "/linux/" + name;
}

std::uint64_t ns_of_ticks(std::uint64_t ticks) { return abstime_to_ns(ticks); }

// A private copy of a fixture tree that a test may change.
class TempTree {
 public:
  explicit TempTree(const std::string& source) {
    char pattern[] = "/tmp/ondac-fixture.XXXXXX";
    path_ = ::mkdtemp(pattern);
    fs::copy(source, path_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
    std::ofstream(path_ + "/" + relative) << text;
  }

 private:
  std::string path_;
};

struct FakeClock {
  std::int64_t now = 1'000'000'000;
};

class FixtureTest : public ::testing::Test {
 protected:
  MacOSProcessProvider make(const std::string& base, std::size_t kept_budget = 64) {
    MacOSProcessProvider::Options o;
    o.roots = sys::Roots::fixture(base);
    o.clock = [this] { return clock_.now; };
    o.cpu_clock = false;
    o.task_statistics = false;
    o.kept_budget = kept_budget;
    return MacOSProcessProvider(std::move(o), Failure{std::string("feed not started in tests")});
  }
  FakeClock clock_;
};

std::string stat_line(int pid, const std::string& comm, char state, std::uint64_t utime, std::uint64_t start) {
  return std::to_string(pid) + " (" + comm + ") " + state + " 1 " + std::to_string(pid) + " " + std::to_string(pid) +
         " 0 -1 4194560 1000 20 3 4 " + std::to_string(utime) + " 25 7 8 20 0 1 0 " + std::to_string(start) +
         " 10000000 500 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

TEST_F(FixtureTest, ListsProcessesWithoutKernelThreads) {
  auto provider = make(fixture("basic"));
  auto pids = provider.list_pids();
  ASSERT_TRUE(pids) << pids.error().text();
  EXPECT_EQ(std::set<std::int32_t>(pids->begin(), pids->end()), (std::set<std::int32_t>{100, 300, 400, 500}));
  EXPECT_EQ(provider.existing_pids(), (std::set<std::int32_t>{100, 300, 400, 500}));

  // The scan's listing learns kernel threads as the pass's does, first seen or known.
  for (int round = 0; round < 2; ++round) {
    auto fresh = make(fixture("basic"));
    if (round == 1) {
      ASSERT_TRUE(fresh.list_pids());
    }
    auto scanned = fresh.scan_pids();
    ASSERT_TRUE(scanned) << scanned.error().text();
    EXPECT_EQ(std::set<std::int32_t>(scanned->begin(), scanned->end()), (std::set<std::int32_t>{100, 300, 400, 500}));
  }
}

TEST_F(FixtureTest, ReadsAUserProcess) {
  auto provider = make(fixture("basic"));
  auto r = provider.process_rusage(100);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "bash");
  EXPECT_EQ(r->path, "/usr/bin/bash");
  EXPECT_EQ(r->ppid, 1);
  EXPECT_EQ(r->start_abstime, 5000u);
  EXPECT_EQ(r->unix_start_time, 1700000000u + 5000u / sys::ticks_per_second());
  EXPECT_EQ(r->app_scope, "gnome-org.gnome.Terminal");
  EXPECT_EQ(r->user_time_ns, ns_of_ticks(50));
  EXPECT_EQ(r->system_time_ns, ns_of_ticks(25));
  EXPECT_EQ(r->child.user_time_ns, ns_of_ticks(7));
  EXPECT_EQ(r->child.pageins, 4u);
  EXPECT_EQ(r->pageins, 3u);
  EXPECT_EQ(r->mem_resident, 2000u * 1024);  // status VmRSS, not the stat line's page count
  EXPECT_EQ(r->virtual_mem, 10000u * 1024);
  EXPECT_EQ(r->phys_footprint, (1500u + 100u) * 1024);
  EXPECT_EQ(r->peak_footprint, r->phys_footprint);
  EXPECT_EQ(r->interval_max_phys_footprint, r->phys_footprint);
  EXPECT_EQ(r->disk_read_bytes, 4096u);
  EXPECT_EQ(r->disk_write_bytes, 8192u);
  EXPECT_EQ(r->logical_writes, 7000u);
  EXPECT_EQ(r->task.faults, 1003u);
  EXPECT_EQ(r->task.context_switches, 30u + 4u + 12u + 1u);  // summed over both threads
  EXPECT_EQ(r->wakeups.interrupt, 42u);
  EXPECT_EQ(r->thread_count, 2u);
  EXPECT_EQ(r->running_threads, 1u);
  EXPECT_EQ(r->priority, 20);
  EXPECT_FALSE(r->task_unavailable);
  EXPECT_FALSE(r->paused);
  EXPECT_FALSE(r->slowed);
  EXPECT_EQ(r->instructions, 0u);
  EXPECT_EQ(r->energy_nj, 0u);
}

TEST_F(FixtureTest, RefusedIoLeavesTheRestReal) {
  auto provider = make(fixture("basic"));
  auto r = provider.process_rusage(400);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->task_unavailable);
  EXPECT_EQ(r->name, "guarded");
  EXPECT_EQ(r->path, "");  // exe refused too
  EXPECT_TRUE(r->paused);
  EXPECT_TRUE(r->slowed);
  EXPECT_EQ(r->phys_footprint, (3000u + 1000u) * 1024);
  EXPECT_EQ(r->disk_read_bytes, 0u);
  EXPECT_EQ(r->logical_writes, 0u);
  EXPECT_EQ(r->task, TaskCounters{});
  EXPECT_EQ(r->user_time_ns, ns_of_ticks(9));
}

TEST_F(FixtureTest, GoneAndZombieProcessesAreNotFound) {
  auto provider = make(fixture("basic"));
  for (std::int32_t pid : {300, 999, 0, -5}) {
    auto r = provider.process_rusage(pid);
    ASSERT_FALSE(r) << pid;
    EXPECT_EQ(r.error(), PlatformError::process_not_found(pid));
  }
  // The zombie still has an owner.
  auto id = provider.code_identity(300);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uid, 1000u);
  EXPECT_FALSE(id->signing);
  EXPECT_FALSE(id->team_id);
  EXPECT_EQ(provider.code_identity(999).error().kind(), Kind::ProcessNotFound);
}

TEST_F(FixtureTest, CutNameComesFromTheExecutable) {
  auto provider = make(fixture("basic"));
  auto r = provider.process_rusage(500);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "a-very-long-program-name");
  auto name = provider.process_name(500);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "a-very-long-program-name");
  EXPECT_EQ(provider.process_name(999).error().kind(), Kind::ProcessNotFound);
}

TEST_F(FixtureTest, KeptFileOfAGoneRunReadsTheNewRun) {
  TempTree tree(fixture("basic"));
  auto provider = make(tree.path());
  auto first = provider.process_rusage(100);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start_abstime, 5000u);

  // The run ends and the pid is taken by another program: the kept handles still point at the old
  // folder, whose files now fail with ESRCH.
  fs::rename(tree.path() + "/proc/100", tree.path() + "/proc/100-old");
  tree.write("proc/100-old/stat.errno", "3\n");
  tree.write("proc/100/stat", stat_line(100, "python3", 'S', 5, 9000));
  tree.write("proc/100/status", "Uid:\t1000\t1000\t1000\t1000\nRssAnon:\t10 kB\nVmSwap:\t0 kB\n");
  tree.write("proc/100/io", "rchar: 1\nwchar: 2\nread_bytes: 3\nwrite_bytes: 4\n");
  fs::create_symlink("/usr/bin/python3", tree.path() + "/proc/100/exe");

  auto second = provider.process_rusage(100);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->start_abstime, 9000u);
  EXPECT_EQ(second->name, "python3");
  EXPECT_EQ(second->path, "/usr/bin/python3");
  EXPECT_EQ(second->disk_read_bytes, 3u);
  EXPECT_EQ(second->peak_footprint, 10u * 1024);  // the old run's peak is not carried over

  // Gone for good: the reopen fails.
  fs::rename(tree.path() + "/proc/100", tree.path() + "/proc/100-gone");
  tree.write("proc/100-gone/stat.errno", "3\n");
  auto third = provider.process_rusage(100);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind(), Kind::ProcessNotFound);
}

// An idle process's status is re-read once its last full reading is older than the configured
// process period (20 s here, with a quarter second's slack for the passes' timing).
TEST_F(FixtureTest, IdleProcessRereadsStatusOncePerConfiguredPeriod) {
  TempTree tree(fixture("basic"));
  auto provider = make(tree.path());
  provider.set_idle_refresh_secs(20);
  ASSERT_TRUE(provider.process_rusage(500));
  tree.write("proc/500/status", "Uid:\t1000\t1000\t1000\t1000\nRssAnon:\t999 kB\nVmSwap:\t1 kB\n");

  clock_.now += 10'000'000'000;
  auto idle = provider.process_rusage(500);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->phys_footprint, 10u * 1024);  // CPU did not move: the held reading stands

  clock_.now += 21'000'000'000;
  auto refreshed = provider.process_rusage(500);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->phys_footprint, 1000u * 1024);

  // CPU moved: read at once.
  tree.write("proc/500/status", "Uid:\t1000\t1000\t1000\t1000\nRssAnon:\t5 kB\nVmSwap:\t0 kB\n");
  tree.write("proc/500/stat", stat_line(500, "a-very-long-pro", 'S', 2, 8000));
  clock_.now += 1'000'000'000;
  auto busy = provider.process_rusage(500);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->phys_footprint, 5u * 1024);
  EXPECT_EQ(busy->peak_footprint, 1000u * 1024);  // highest seen for the run
}

TEST_F(FixtureTest, AboveTheBudgetFilesAreOpenedPerReading) {
  auto provider = make(fixture("basic"), 1);
  ASSERT_TRUE(provider.list_pids());
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int32_t pid : {100, 400, 500}) {
      auto r = provider.process_rusage(pid);
      ASSERT_TRUE(r) << pid;
      EXPECT_GT(r->start_abstime, 0u);
    }
  }
  EXPECT_LE(provider.kept_processes(), 1u);
  auto r = provider.process_rusage(100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->disk_read_bytes, 4096u);
}

TEST_F(FixtureTest, OpenFilesAndCounts) {
  auto provider = make(fixture("basic"));
  auto files = provider.open_files(100, 100);
  ASSERT_TRUE(files) << files.error().text();
  const std::vector<OpenFile> want{{0, OpenFileKind::File, "/dev/pts/0"},
                                   {1, OpenFileKind::Pipe, ""},
                                   {2, OpenFileKind::Other, "eventfd"},
                                   {4, OpenFileKind::File, "/home/user/notes (deleted)"},
                                   {10, OpenFileKind::Other, "Unknown"}};
  EXPECT_EQ(*files, want);
  auto two = provider.open_files(100, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(provider.open_fd_count(100).value(), 5u);
  EXPECT_EQ(provider.open_files(999, 10).error().kind(), Kind::ProcessNotFound);
  EXPECT_EQ(provider.open_fd_count(999).error().kind(), Kind::ProcessNotFound);
}

// A process with many descriptors: links are read in descriptor order only until the records are
// complete, and a descriptor closed meanwhile is read but makes nothing.
TEST_F(FixtureTest, OpenFilesStopReadingLinksAtTheLimit) {
  TempTree tree(fixture("basic"));
  for (int fd = 11; fd < 400; ++fd) {
    fs::create_symlink("/tmp/file" + std::to_string(fd), tree.path() + "/proc/100/fd/" + std::to_string(fd));
  }
  tree.write("proc/100/fd/1.errno", "2\n");  // closed while read
  const auto roots = sys::Roots::fixture(tree.path());

  std::vector<std::int32_t> seen;
  auto read = sys::visit_fds(roots, 100, files::kDescriptorLimit, [&](const sys::FdEntry& e) {
    seen.push_back(e.fd);
    return seen.size() < 4;
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 5u);  // 0, 1 (gone), 2, 4, 10
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 2, 4, 10}));

  read = sys::visit_fds(roots, 100, 50, [](const sys::FdEntry&) { return true; });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 50u);  // the listing's own cap

  for (const std::size_t limit : {std::size_t{1}, std::size_t{5}, std::size_t{300}}) {
    auto files = files::open_files(roots, 100, limit);
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(files->size(), limit);
    EXPECT_EQ(files->front().fd, 0);
    for (std::size_t i = 1; i < files->size(); ++i) EXPECT_LT((*files)[i - 1].fd, (*files)[i].fd);
  }
  auto all_files = files::open_files(roots, 100, files::kDescriptorLimit);
  ASSERT_TRUE(all_files);
  EXPECT_EQ(all_files->size(), 393u);  // 394 descriptors, one closed
  EXPECT_EQ(all_files->back().description, "/tmp/file399");
  EXPECT_TRUE(files::open_files(roots, 100, 0).value().empty());
  EXPECT_EQ(files::open_files(roots, 999, 1).error().kind(), Kind::ProcessNotFound);
}

TEST_F(FixtureTest, ThreadsCwdAndArguments) {
  auto provider = make(fixture("basic"));
  auto threads = provider.process_threads(100);
  ASSERT_TRUE(threads) << threads.error().text();
  ASSERT_EQ(threads->size(), 2u);
  std::map<std::uint64_t, ThreadSample> by_tid;
  for (const auto& t : *threads) by_tid[t.tid] = t;
  EXPECT_EQ(by_tid[100].run_state, ThreadRunState::Waiting);
  EXPECT_EQ(by_tid[101].run_state, ThreadRunState::Running);
  EXPECT_EQ(by_tid[101].name, "worker one");
  EXPECT_EQ(by_tid[101].user_time_ns, ns_of_ticks(10));
  EXPECT_EQ(provider.process_threads(999).error().kind(), Kind::ProcessNotFound);

  const auto roots = sys::Roots::fixture(fixture("basic"));
  EXPECT_EQ(cwd::process_cwd(roots, 100), "/home/user");
  EXPECT_FALSE(cwd::process_cwd(roots, 999));
  // Without sidecars a link is read through its whole path rather than its folder: the same
  // answers, and a process that is not there is gone.
  auto plain = roots;
  plain.errno_sidecars = false;
  for (const auto& r : {roots, plain}) {
    SCOPED_TRACE(r.errno_sidecars ? "sidecars" : "no sidecars");
    EXPECT_EQ(cwd::process_cwd(r, 100), "/home/user");
    EXPECT_EQ(sys::read_process_link(r, 999, "cwd").error(), ESRCH);
    EXPECT_EQ(sys::read_process_link(r, 0, "cwd").error(), ESRCH);
    EXPECT_EQ(sys::read_process_link(r, -1, "exe").error(), ESRCH);
    EXPECT_EQ(sys::read_stat_text(r, 100).value(), sys::read_stat_text(roots, 100).value());
    EXPECT_EQ(sys::read_stat_text(r, 999).error(), ESRCH);
    EXPECT_EQ(sys::read_cmdline(r, 100, 4096).value(), sys::read_cmdline(roots, 100, 4096).value());
  }
  EXPECT_EQ(args::process_args(roots, 100), (std::vector<std::string>{"bash", "-l"}));
  EXPECT_FALSE(args::process_args(roots, 300));  // a zombie has no argument area
  EXPECT_FALSE(args::process_args(roots, 0));
}

TEST_F(FixtureTest, MachineTicksGpuAndTheUnstartedFeed) {
  auto provider = make(fixture("basic"));
  auto cores = provider.host_core_ticks();
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 2u);
  EXPECT_EQ((*cores)[0], (CpuTicks{200, 62, 2505, 10, 1}));
  auto total = provider.host_cpu_ticks();
  ASSERT_TRUE(total);
  EXPECT_EQ(total->cpus, 2u);
  EXPECT_EQ(total->user, 300u);

  auto gpu = provider.gpu_time_by_pid();
  ASSERT_TRUE(gpu);
  EXPECT_TRUE(gpu->empty());  // no DRM device: a true zero

  EXPECT_EQ(provider.net_bytes_by_pid().error().kind(), Kind::NotSupported);
  EXPECT_EQ(provider.net_host_bytes().error().kind(), Kind::NotSupported);
  provider.net_prefetch();
  provider.set_net_host_detail(true);
  EXPECT_EQ(provider.net_health(), NetHealth::unavailable("feed not started in tests"));
}

TEST_F(FixtureTest, GpuTimeFromDrmClients) {
  TempTree tree(fixture("basic"));
  tree.write("dev/dri/card0", "");
  // 100 holds one client on two descriptors; 500 was handed the same client; 400 has its own.
  fs::create_symlink("/dev/dri/card0", tree.path() + "/proc/100/fd/5");
  fs::create_symlink("/dev/dri/card0", tree.path() + "/proc/100/fd/6");
  fs::create_directories(tree.path() + "/proc/500/fd");
  fs::create_directories(tree.path() + "/proc/400/fd");
  fs::create_symlink("/dev/dri/card0", tree.path() + "/proc/500/fd/3");
  fs::create_symlink("/dev/dri/card0", tree.path() + "/proc/400/fd/3");
  const std::string shared = "drm-driver:\ti915\ndrm-client-id:\t7\ndrm-engine-render:\t1000 ns\ndrm-engine-video:\t24 ns\n";
  tree.write("proc/100/fdinfo/5", shared);
  tree.write("proc/100/fdinfo/6", shared);
  tree.write("proc/500/fdinfo/3", shared);
  tree.write("proc/400/fdinfo/3", "drm-driver:\ti915\ndrm-client-id:\t8\ndrm-engine-render:\t5 ns\n");
  auto provider = make(tree.path());
  auto gpu = provider.gpu_time_by_pid();
  ASSERT_TRUE(gpu) << gpu.error().text();
  const std::map<std::int32_t, std::uint64_t> want{{100, 1024}, {400, 5}};
  EXPECT_EQ(*gpu, want);

  // Drivers without engine counters: not supported, not zero.
  for (auto* f : {"proc/100/fdinfo/5", "proc/100/fdinfo/6", "proc/500/fdinfo/3", "proc/400/fdinfo/3"}) {
    tree.write(f, "drm-driver:\tsimpledrm\ndrm-client-id:\t9\n");
  }
  EXPECT_EQ(provider.gpu_time_by_pid().error().kind(), Kind::NotSupported);
}

// A fixture tree with one DRM client (process 100, descriptor 5) whose engine time is `ns`.
void drm_client(const TempTree& tree, std::uint64_t ns) {
  tree.write("dev/dri/card0", "");
  if (!fs::is_symlink(tree.path() + "/proc/100/fd/5")) fs::create_symlink("/dev/dri/card0", tree.path() + "/proc/100/fd/5");
  tree.write("proc/100/fdinfo/5", "drm-driver:\ti915\ndrm-client-id:\t7\ndrm-engine-render:\t" + std::to_string(ns) + " ns\n");
}

// One reading serves every consumer whose mark it follows; a consumer that marked after it, or
// after a reading that failed, reads again. The tree changes between readings, so a reused
// reading shows the old time and a new one the new time.
TEST_F(FixtureTest, AGpuReadingBegunAfterAMarkServesThatConsumer) {
  TempTree tree(fixture("basic"));
  drm_client(tree, 10);
  sys::GpuTimesReader reader(sys::Roots::fixture(tree.path()), /*kernel_pass=*/true);
  auto ns_of = [](const Result<sys::GpuTimes, std::string>& times) -> std::int64_t {
    if (!times) return -1;
    const auto it = times->ns_by_pid.find(100);
    return it == times->ns_by_pid.end() ? 0 : static_cast<std::int64_t>(it->second);
  };

  const auto tick = reader.mark();
  EXPECT_EQ(ns_of(reader.read_since(tick)), 10);  // the first consumer reads
  drm_client(tree, 20);
  EXPECT_EQ(ns_of(reader.read_since(tick)), 10);  // the second is served that reading
  EXPECT_FALSE(reader.kernel_pass_used());        // a fixture tree is walked

  const auto later = reader.mark();               // marked after that reading: reads again
  EXPECT_EQ(ns_of(reader.read_since(later)), 20);

  // A reading that fails is never handed on: the consumer that marked before it reads itself.
  drm_client(tree, 30);
  const auto before_failure = reader.mark();
  fs::rename(tree.path() + "/proc", tree.path() + "/proc.away");
  EXPECT_FALSE(reader.read());
  fs::rename(tree.path() + "/proc.away", tree.path() + "/proc");
  EXPECT_EQ(ns_of(reader.read_since(before_failure)), 30);
}

// The daemon's two consumers share the process provider's reader: the system's sensors read the
// GPU times once the tick has begun, and the pass that marked at the tick's start is served that
// reading; a provider without a mark reads now.
TEST_F(FixtureTest, TheSystemsSensorsAndThePassShareOneGpuReading) {
  TempTree tree(fixture("basic"));
  drm_client(tree, 10);
  auto processes = make(tree.path());
  MacOSSystemProvider::Options options;
  options.roots = sys::Roots::fixture(tree.path());
  options.gpu_times = processes.gpu_times_reader();
  LastGoodTemperature last_good;
  options.last_good = &last_good;
  MacOSSystemProvider system(std::move(options));

  const auto tick = processes.gpu_times_mark();
  system.read_sensors();
  drm_client(tree, 20);
  auto shared = processes.gpu_time_by_pid_since(tick);
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_EQ(*shared, (std::map<std::int32_t, std::uint64_t>{{100, 10}}));
  auto own = processes.gpu_time_by_pid();
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(*own, (std::map<std::int32_t, std::uint64_t>{{100, 20}}));
}

TEST_F(FixtureTest, UnreadableStatisticsFileIsASystemError) {
  TempTree tree(fixture("basic"));
  tree.write("proc/stat.errno", "5\n");
  auto provider = make(tree.path());
  auto ticks = provider.host_cpu_ticks();
  ASSERT_FALSE(ticks);
  EXPECT_EQ(ticks.error().kind(), Kind::System);
}

// The sampler reads every process into one record pass after pass: each reading must be what a
// fresh record gets, whatever process the record held before (a scoped and an unscoped one, a
// refused io file, a zombie, one that is not there).
TEST_F(FixtureTest, AReusedRecordReadsEachProcessAsAFreshOneDoes) {
  auto fresh = make(fixture("basic"));
  auto reusing = make(fixture("basic"));
  ASSERT_TRUE(fresh.list_pids());
  ASSERT_TRUE(reusing.list_pids());
  RUsageInfo record;
  for (const std::int32_t pid : {100, 300, 400, 100, 500, 300, 200, 100, 999, 400}) {
    SCOPED_TRACE(pid);
    const auto want = fresh.process_rusage(pid);
    const RUsageInfo before = record;
    const auto failure = reusing.read_rusage(pid, record);
    ASSERT_EQ(want.ok(), !failure.has_value());
    if (want) {
      EXPECT_EQ(record, *want);
    } else {
      EXPECT_EQ(failure->kind(), want.error().kind());
      EXPECT_EQ(record, before);
    }
  }
}

sys::InetSocket fixture_tcp_socket(std::uint64_t inode, std::uint8_t state, const char* remote, std::uint16_t rport) {
  sys::InetSocket s;
  s.inode = inode;
  s.state = state;
  s.local_port = 40000;
  ::inet_pton(AF_INET, "10.0.0.2", s.local.data());
  ::inet_pton(AF_INET, remote, s.remote.data());
  s.remote_port = rport;
  return s;
}

// A scan whose socket table holds no connection opens each process's descriptor folder but reads
// no link: each process is read or failed exactly as when its links are read, and has no
// connection either way.
TEST_F(FixtureTest, ScanWithoutConnectionsOnlyOpensTheFolders) {
  TempTree tree(fixture("basic"));
  fs::create_symlink("socket:[77]", tree.path() + "/proc/100/fd/5");
  fs::create_symlink("socket:[78]", tree.path() + "/proc/100/fd/6");
  fs::create_directories(tree.path() + "/proc/500/fd");
  tree.write("proc/500/fd.errno", "13\n");  // another user's process
  MacOSConnectionProvider provider(sys::Roots::fixture(tree.path()));

  const auto listening = fixture_tcp_socket(77, 10, "0.0.0.0", 0);
  const auto connected = fixture_tcp_socket(78, 1, "192.0.2.7", 443);
  const auto elsewhere = fixture_tcp_socket(99, 1, "192.0.2.8", 443);
  const auto time_wait = fixture_tcp_socket(0, 6, "192.0.2.9", 443);  // no inode: behind no descriptor
  connection::ScanSockets quiet({listening, time_wait});
  connection::ScanSockets busy({listening, elsewhere});
  connection::ScanSockets own({listening, connected});
  EXPECT_EQ(quiet.any_connection(), false);
  EXPECT_EQ(busy.any_connection(), true);

  for (const std::int32_t pid : {100, 300, 500, 999}) {
    SCOPED_TRACE(pid);
    auto fast = provider.process_connections(pid, quiet);
    auto full = provider.process_connections(pid, busy);
    ASSERT_EQ(static_cast<bool>(fast), static_cast<bool>(full));
    if (fast) {
      EXPECT_TRUE(fast->empty());
      EXPECT_TRUE(full->empty());
    } else {
      EXPECT_EQ(fast.error().kind(), full.error().kind());
      EXPECT_EQ(fast.error().text(), full.error().text());
    }
  }
  EXPECT_EQ(provider.process_connections(500, quiet).error().kind(), Kind::PermissionDenied);
  EXPECT_EQ(provider.process_connections(999, quiet).error().kind(), Kind::ProcessNotFound);
  auto mine = provider.process_connections(100, own);
  ASSERT_TRUE(mine) << mine.error().text();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].remote_ip, "192.0.2.7");
}

}  // namespace
}  // namespace ondac::platform
