// A run's last figures, as the kernel tells them at its end, are given to the run itself: a row
// of its own for what it did after the last pass read it, and its parent, which takes the run's
// totals into its counters when it reaps it, is charged only what no row holds.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_process_provider.hpp"
#include "macos/process.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/sampler.hpp"

namespace ondac::daemon::monitor::ended_runs_tests {
namespace {

using fakes::FakeProcessProvider;
constexpr std::uint64_t kSec = 1'000'000'000;
constexpr std::uint64_t kMB = 1'000'000;

struct Rig {
  FakeProcessProvider provider;
  Instant mono{};
  Sampler sampler{std::nullopt, SamplerClocks{[this] { return mono; }, [] { return std::uint64_t{1'700'000'000}; }}};
  std::map<std::int32_t, std::uint64_t> written;  // stored write bytes by pid, over every pass
  std::map<std::int32_t, std::uint64_t> cpu;      // CPU time and exited children's, by pid
  std::map<std::int32_t, int> rows;               // samples by pid
  std::map<std::string, std::uint64_t> written_by_name;
  std::map<std::string, std::uint64_t> cpu_by_name;
  std::vector<double> rates;                      // the status's disk rate of each pass

  // What a run's counters hold: its own figures and its reaped children's, as the kernel walk
  // reads them (the reaped part told apart).
  static void io(RUsageInfo& r, std::uint64_t own, std::uint64_t reaped, std::uint64_t cpu_ns,
                 std::uint64_t child_cpu_ns) {
    r.disk_write_bytes = own + reaped;
    r.reaped_disk_known = true;
    r.reaped_disk_write_bytes = reaped;
    r.user_time_ns = cpu_ns;
    r.child.user_time_ns = child_cpu_ns;
  }
  void pass(double at_secs) {
    mono = Instant(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(at_secs)));
    auto result = sampler.sample_at(provider, mono);
    ASSERT_TRUE(result.ok());
    std::vector<ScoredProcess> scored;
    for (const auto& s : result->samples) {
      written[s.pid] += s.disk_write_delta;
      cpu[s.pid] += s.cpu_time_delta + s.exited_child_cpu_delta;
      ++rows[s.pid];
      written_by_name[s.name] += s.disk_write_delta;
      cpu_by_name[s.name] += s.cpu_time_delta + s.exited_child_cpu_delta;
      scored.push_back(ScoredProcess{s, {}, {}});
    }
    rates.push_back(AlertSummary::from_rows(scored).disk_io_bytes_per_sec);
  }
};

// dd under bash: read once by a pass after writing 300 MB in 1 s of CPU, then it writes 100 MB
// more in another second, ends and is reaped before the next pass. Each byte and each
// nanosecond is stored once, on dd's rows where its end was told, on bash's where it was not.
TEST(EndedRuns, ARunsLastFiguresAreItsOwnWhereItsEndIsTold) {
  struct Case {
    const char* what;
    bool told;      // the end was told (not lost for want of room)
    bool zombie;    // the pass after the end still read it (not yet reaped)
    bool grandchild;  // dd had a child, read while it wrote 50 MB, that wrote 20 MB more and
                      // was reaped by dd before dd ended
    std::uint64_t dd_written;
    std::uint64_t dd_cpu;
    std::uint64_t bash_written;
    std::uint64_t bash_cpu;
    double rate_after_end;  // the pass that follows dd's end (MB/s)
  };
  const Case cases[] = {
      {"end told", true, false, false, 400 * kMB, 2 * kSec, 0, 0, 20},
      {"end lost: the rest goes to the parent", false, false, false, 300 * kMB, 1 * kSec, 100 * kMB, 1 * kSec, 20},
      {"end told, read once more as a zombie", true, true, false, 400 * kMB, 2 * kSec, 0, 0, 20},
      {"end told, its own child's last bytes go up", true, false, true, 400 * kMB, 2 * kSec, 20 * kMB, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    auto& p = rig.provider;
    p.spawn(1, 1, "init", 0);
    Rig::io(p.spawn(10, 2, "bash", 1), 0, 0, 0, 0);
    rig.pass(100);
    Rig::io(p.spawn(20, 3, "dd", 10), 0, 0, 0, 0);
    if (c.grandchild) Rig::io(p.spawn(30, 3, "helper", 20), 0, 0, 0, 0);
    rig.pass(101);
    Rig::io(p.procs.at(20), 300 * kMB, 0, 1 * kSec, 0);
    if (c.grandchild) Rig::io(p.procs.at(30), 50 * kMB, 0, 0, 0);
    rig.pass(105);

    // dd's end: its own 400 MB in 2 s, and what it reaped.
    const std::uint64_t reaped = c.grandchild ? 70 * kMB : 0;
    if (c.grandchild) p.procs.erase(30);
    RUsageInfo end = p.procs.at(20);
    Rig::io(end, 400 * kMB, reaped, 2 * kSec, 0);
    if (c.told) p.ended.push_back(platform::EndedRun{20, end});
    if (c.zombie) {
      p.procs.at(20) = end;
      rig.pass(110);
    }
    p.procs.erase(20);
    Rig::io(p.procs.at(10), 0, 400 * kMB + reaped, 0, 2 * kSec);
    rig.pass(c.zombie ? 115 : 110);
    rig.pass(120);

    EXPECT_EQ(rig.written[20], c.dd_written);
    EXPECT_EQ(rig.cpu[20], c.dd_cpu);
    EXPECT_EQ(rig.written[10], c.bash_written);
    EXPECT_EQ(rig.cpu[10], c.bash_cpu);
    EXPECT_EQ(rig.written[30], c.grandchild ? 50 * kMB : 0);
    // Once in all: what was written, no more.
    std::uint64_t all = 0;
    for (const auto& [pid, bytes] : rig.written) all += bytes;
    EXPECT_EQ(all, 400 * kMB + reaped);
    // The status's disk rate: the last bytes over the pass they were made in, then nothing.
    ASSERT_GE(rig.rates.size(), 5U);
    EXPECT_DOUBLE_EQ(rig.rates[3], c.rate_after_end * kMB);
    EXPECT_EQ(rig.rates.back(), 0.0);
  }
}

// Runs that started and ended between two passes, told ended (or not) with their totals, under
// bash (pid 10), which reaps them and then runs `sleep` in its place. A run that did enough is
// stored under the name it ended with, never bash's later one; one that did little (a shell
// around a command) adds no row and leaves what it did to its parent; every byte and nanosecond
// is stored once.
TEST(EndedRuns, ARunNoPassReadIsStoredUnderItsOwnNameWhereItDidEnough) {
  constexpr std::uint64_t kMs = 1'000'000;
  struct Ended {
    std::int32_t pid;
    std::int32_t ppid;  // at its end: 1 for an orphan
    const char* name;
    std::uint64_t written;  // its own
    std::uint64_t cpu;      // its own
    bool told;              // else its end was lost for want of room
  };
  struct Case {
    const char* what;
    std::vector<Ended> ended;  // in the order they ended: children before their parents
    bool reaped_late;          // bash reaps its children only after the pass that is told their ends
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> stored;  // name: written, CPU
  };
  const Case cases[] = {
      {"dd, then bash runs sleep", {{20, 10, "dd", 400 * kMB, 1 * kSec, true}}, false,
       {{"dd", {400 * kMB, 1 * kSec}}}},
      {"the same, reaped after the pass told its end", {{20, 10, "dd", 400 * kMB, 1 * kSec, true}}, true,
       {{"dd", {400 * kMB, 1 * kSec}}}},
      {"its end lost: its parent takes it", {{20, 10, "dd", 400 * kMB, 1 * kSec, false}}, false,
       {{"sleep", {400 * kMB, 1 * kSec}}}},
      {"a short idle run adds no row", {{20, 10, "true", 4096, 1 * kMs, true}}, false,
       {{"sleep", {4096, 1 * kMs}}}},
      {"bytes alone are worth a row", {{20, 10, "cp", 2 * kMB, 1 * kMs, true}}, false, {{"cp", {2 * kMB, 1 * kMs}}}},
      {"an orphan: pid 1 is never charged", {{20, 1, "dd", 200 * kMB, 500 * kMs, true}}, false,
       {{"dd", {200 * kMB, 500 * kMs}}}},
      {"an idle orphan still keeps what it did", {{20, 1, "true", 0, 1 * kMs, true}}, false, {{"true", {0, 1 * kMs}}}},
      {"a make-like tree: a shell around a compiler and an assembler whose end was lost",
       {{31, 30, "cc1", 50 * kMB, 3 * kSec, true}, {32, 30, "as", 5 * kMB, 10 * kMs, false},
        {30, 10, "sh", 0, 2 * kMs, true}},
       false,
       {{"cc1", {50 * kMB, 3 * kSec}}, {"sleep", {5 * kMB, 12 * kMs}}}},
      {"a run with a row of its own reaped one told ended",
       {{31, 30, "gzip", 10 * kMB, 500 * kMs, true}, {30, 10, "tar", 30 * kMB, 1 * kSec, true}}, false,
       {{"gzip", {10 * kMB, 500 * kMs}}, {"tar", {30 * kMB, 1 * kSec}}}},
      {"a compiler whose shell's end was lost goes up with the shell",
       {{31, 30, "cc1", 50 * kMB, 3 * kSec, true}, {30, 10, "sh", 0, 2 * kMs, false}}, false,
       {{"sleep", {50 * kMB, 3 * kSec + 2 * kMs}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    auto& p = rig.provider;
    p.spawn(1, 1, "init", 0);
    Rig::io(p.spawn(10, 2, "bash", 1), 0, 0, 0, 0);
    p.abstime = 1000;
    rig.pass(100);
    p.abstime = 1500;
    rig.pass(105);

    // Each run's totals as its parent takes them: its own and its reaped children's.
    std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> reaped;  // pid: written, CPU
    std::uint64_t to_bash_written = 0;
    std::uint64_t to_bash_cpu = 0;
    std::uint64_t all = 0;
    for (const Ended& e : c.ended) {
      RUsageInfo end;
      end.name = e.name;
      end.start_abstime = 1600;
      end.ppid = e.ppid;
      const auto [child_written, child_cpu] = reaped[e.pid];
      Rig::io(end, e.written, child_written, e.cpu, child_cpu);
      if (e.told) p.ended.push_back(platform::EndedRun{e.pid, end});
      auto& up = reaped[e.ppid];
      up.first += e.written + child_written;
      up.second += e.cpu + child_cpu;
      all += e.written;
    }
    to_bash_written = reaped[10].first;
    to_bash_cpu = reaped[10].second;
    auto& bash = p.procs.at(10);
    bash.name = "sleep";  // bash ran its last command in its own place
    bash.path = "/usr/bin/sleep";
    if (!c.reaped_late) Rig::io(bash, 0, to_bash_written, 0, to_bash_cpu);
    p.abstime = 2000;
    rig.pass(110);
    if (c.reaped_late) Rig::io(bash, 0, to_bash_written, 0, to_bash_cpu);
    p.abstime = 2500;
    rig.pass(115);

    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> stored;
    for (const auto& [name, written] : rig.written_by_name) stored[name].first = written;
    for (const auto& [name, cpu] : rig.cpu_by_name) stored[name].second = cpu;
    std::erase_if(stored, [](const auto& item) { return item.second.first == 0 && item.second.second == 0; });
    EXPECT_EQ(stored, c.stored);
    std::uint64_t stored_all = 0;
    for (const auto& [name, figures] : stored) stored_all += figures.first;
    EXPECT_EQ(stored_all, all);
  }
}

// A run whose end is told in the very pass that read it (it ended after the listing) gets what it
// did since that reading as its own; one seen sending over UDP alone, which is not counted per
// process, says so in that last sample too rather than "measured".
TEST(EndedRuns, AnEndToldInThePassThatReadTheRunKeepsItsStatuses) {
  Rig rig;
  auto& p = rig.provider;
  p.spawn(1, 1, "init", 0);
  Rig::io(p.spawn(10, 2, "bash", 1), 0, 0, 0, 0);
  Rig::io(p.spawn(20, 3, "sender", 10), 0, 0, 0, 0);
  p.uncounted = {platform::UncountedRun{20, 3}};
  rig.pass(100);
  rig.pass(105);
  Rig::io(p.procs.at(20), 10 * kMB, 0, 1 * kSec, 0);
  RUsageInfo end = p.procs.at(20);
  Rig::io(end, 12 * kMB, 0, 1 * kSec + 200'000'000, 0);
  p.ended.push_back(platform::EndedRun{20, end});
  p.dead = {20};
  auto result = rig.sampler.sample_at(p, Instant(std::chrono::seconds(110)));
  ASSERT_TRUE(result.ok());
  std::vector<const ProcessSample*> sender;
  for (const auto& s : result->samples) {
    if (s.pid == 20) sender.push_back(&s);
  }
  ASSERT_EQ(sender.size(), 2U);
  EXPECT_EQ(sender[0]->disk_write_delta, 10 * kMB);
  EXPECT_EQ(sender[1]->disk_write_delta, 2 * kMB);
  EXPECT_EQ(sender[1]->cpu_time_delta, 200'000'000U);
  for (const ProcessSample* s : sender) EXPECT_EQ(s->status.network, MetricStatus::Unsupported);
  // bash reaps it: nothing of it is charged again.
  p.procs.erase(20);
  p.uncounted.clear();
  Rig::io(p.procs.at(10), 0, 12 * kMB, 0, 1 * kSec + 200'000'000);
  rig.pass(115);
  EXPECT_EQ(rig.written[10], 0U);
  EXPECT_EQ(rig.cpu[10], 0U);
}

// The same on this machine, where the kernel tells ends: a child writes 1 MiB, is read by a pass,
// writes 1 MiB more and ends, and is reaped before the next pass. Its own rows hold every byte it
// wrote, and this process, its parent, none of them.
TEST(EndedRunsLive, AChildsBytesAfterTheLastPassAreOnItsOwnRows) {
  platform::MacOSProcessProvider::Options o;
  o.roots = sys::Roots::live();
  o.reader = sys::ProcessTable::Options::Reader::kernel_iterator;
  platform::MacOSProcessProvider provider(std::move(o), Failure{std::string("no traffic feed in tests")});
  provider.wait_for_kernel_reader();
  if (!provider.kernel_reader_active()) GTEST_SKIP() << "the kernel task iterator cannot be loaded here";
  Sampler sampler;
  std::map<std::int32_t, std::uint64_t> written;
  auto pass = [&] {
    written.clear();
    auto result = sampler.sample_at(provider, std::chrono::steady_clock::now());
    ASSERT_TRUE(result.ok());
    for (const auto& s : result->samples) written[s.pid] += s.disk_write_delta;
  };
  pass();
  if (!provider.ends_told()) GTEST_SKIP() << "the watch of process ends cannot be loaded here";

  std::string folder = (std::filesystem::current_path() / "ended-run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr) << std::strerror(errno);
  const std::string file = folder + "/written";
  int ready[2];
  int go[2];
  int told[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Plain calls only: the child of a process with threads may not allocate.
    static char block[1 << 20];
    std::memset(block, 'x', sizeof block);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool wrote = fd >= 0 && ::write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
    char byte = 0;
    wrote = ::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1 && wrote &&
            ::write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
    std::uint64_t own = 0;
    char io[1024] = {};
    const int io_fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (io_fd >= 0 && ::read(io_fd, io, sizeof io - 1) > 0) {
      if (const char* at = std::strstr(io, "\nwrite_bytes: "); wrote && at) own = std::strtoull(at + 14, nullptr, 10);
    }
    ::_exit(::write(told[1], &own, sizeof own) == sizeof own ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(told[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  pass();  // reads the child after its first 1 MiB
  const std::uint64_t first = written[child];
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  std::uint64_t child_bytes = 0;
  const ssize_t got = ::read(told[0], &child_bytes, sizeof child_bytes);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], go[1], told[0]}) ::close(fd);
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child_bytes));
  if (child_bytes == 0) GTEST_SKIP() << "the test's folder is on no disk (writes to it are not disk I/O here)";
  pass();  // the child has ended and was reaped
  EXPECT_EQ(first + written[child], child_bytes);
  EXPECT_LT(written[::getpid()], child_bytes / 4);
}

}  // namespace
}  // namespace ondac::daemon::monitor::ended_runs_tests
