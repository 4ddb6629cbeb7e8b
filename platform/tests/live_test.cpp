// The provider on this machine, against processes the test starts itself.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "macos/connection.hpp"
#include "macos/cwd.hpp"
#include "macos/args.hpp"
#include "macos/process.hpp"
#include "sys/clock.hpp"
#include "sys/fds.hpp"
#include "idle_peer.hpp"

namespace ondac::platform {
namespace {

using namespace std::chrono_literals;

// A child process that runs `body` and is killed and reaped when the guard ends.
class Child {
 public:
  template <class F>
  explicit Child(F body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Polls until the condition holds or the limit passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

std::string stat_field(pid_t pid, int field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto rest = line.substr(line.rfind(')') + 2);
  int n = 3;
  std::size_t pos = 0;
  while (n < field) {
    pos = rest.find(' ', pos) + 1;
    ++n;
  }
  return rest.substr(pos, rest.find(' ', pos) - pos);
}

// A provider over the live /proc, with or without the idle shortcut, and no traffic feed.
std::unique_ptr<MacOSProcessProvider> live_provider(bool idle_shortcut) {
  MacOSProcessProvider::Options o;
  o.roots = sys::Roots::live();
  o.idle_shortcut = idle_shortcut;
  return std::make_unique<MacOSProcessProvider>(std::move(o), Failure{std::string("no traffic feed in tests")});
}

// Waits until the process sleeps and its CPU clock stands still over a few milliseconds: past
// exec and start-up, so a pass that follows finds it idle however loaded the machine is.
bool settled_asleep(pid_t pid) {
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return false;
  auto cpu_ns = [&]() -> std::int64_t {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return -1;
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  };
  return eventually([&] {
    if (stat_field(pid, 3) != "S") return false;
    const auto before = cpu_ns();
    std::this_thread::sleep_for(20ms);
    return before >= 0 && cpu_ns() == before && stat_field(pid, 3) == "S";
  }, 30s);
}

TEST(LiveProcessTest, SleepingChildReadsAsDesigned) {
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  Child child([] {
    ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
  });
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(eventually([&] {
    auto r = provider.process_rusage(child.pid());
    return r && r->name == "sleep";
  }));
  auto r = provider.process_rusage(child.pid());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ppid, ::getpid());
  EXPECT_FALSE(r->paused);
  EXPECT_EQ(std::to_string(r->start_abstime), stat_field(child.pid(), 22));
  EXPECT_NE(r->path.find("sleep"), std::string::npos);
  EXPECT_GT(r->mem_resident, 0u);
  EXPECT_GE(r->thread_count, 1u);
  const auto now = provider.now_abstime();
  ASSERT_TRUE(now);
  EXPECT_LE(r->start_abstime, *now);
  ASSERT_TRUE(r->unix_start_time);
  EXPECT_LE(*r->unix_start_time, static_cast<std::uint64_t>(::time(nullptr)));
  EXPECT_GE(*r->unix_start_time + 5, static_cast<std::uint64_t>(::time(nullptr)) - 60);

  ::kill(child.pid(), SIGSTOP);
  EXPECT_TRUE(eventually([&] {
    auto p = provider.process_rusage(child.pid());
    return p && p->paused;
  }));
  ::kill(child.pid(), SIGCONT);

  auto pids = provider.list_pids();
  ASSERT_TRUE(pids);
  EXPECT_NE(std::find(pids->begin(), pids->end(), child.pid()), pids->end());
  EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
  EXPECT_TRUE(provider.is_alive(child.pid()));
  EXPECT_TRUE(provider.existing_pids()->contains(child.pid()));
  EXPECT_EQ(args::process_args(child.pid()), (std::vector<std::string>{"sleep", "300"}));
  EXPECT_TRUE(cwd::process_cwd(child.pid()));
  auto id = provider.code_identity(child.pid());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uid, ::geteuid());
}

TEST(LiveProcessTest, ExitedChildIsNotFoundAndNotAlive) {
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  // Before it is reaped it is a zombie: not found for the usage reading, still has an owner.
  ASSERT_TRUE(eventually([&] {
    auto r = provider.process_rusage(pid);
    return !r && r.error().kind() == PlatformError::Kind::ProcessNotFound;
  }));
  EXPECT_TRUE(provider.code_identity(pid));
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(provider.is_alive(pid));
  EXPECT_EQ(provider.process_rusage(pid).error(), PlatformError::process_not_found(pid));
  EXPECT_FALSE(provider.is_alive(0));
  EXPECT_FALSE(provider.is_alive(-1));
}

TEST(LiveProcessTest, CpuBurnerShowsTheTimeItBurned) {
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  int go[2];
  int done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  // The burner spins until its own CPU clock has advanced 200 ms, so a busy machine only makes the
  // test slower, never wrong.
  Child burner([&] {
    char b = 0;
    (void)!::read(go[0], &b, 1);
    timespec start{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (;;) {
      timespec now{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
      const auto used = (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
      if (used >= 200'000'000L) break;
    }
    (void)!::write(done[1], &b, 1);
    ::pause();
  });
  auto before = provider.process_rusage(burner.pid());
  ASSERT_TRUE(before);
  char b = 0;
  ASSERT_EQ(::write(go[1], &b, 1), 1);
  ASSERT_EQ(::read(done[0], &b, 1), 1);
  auto after = provider.process_rusage(burner.pid());
  ASSERT_TRUE(after);
  const auto burned = (after->user_time_ns + after->system_time_ns) - (before->user_time_ns + before->system_time_ns);
  EXPECT_GE(burned, 150'000'000u);
  EXPECT_LT(burned, 2'000'000'000u);
  for (int f : {go[0], go[1], done[0], done[1]}) ::close(f);
}

TEST(LiveProcessTest, WriterCountsLogicalWrites) {
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  char path[] = "/tmp/ondac-writer.XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  Child writer([&] {
    char b = 0;
    (void)!::write(ready[1], &b, 1);
    (void)!::read(go[0], &b, 1);
    const int out = ::open(path, O_WRONLY);
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) (void)!::write(out, block.data(), block.size());
    ::fsync(out);
    ::close(out);
    ::pause();
  });
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  auto before = provider.process_rusage(writer.pid());
  ASSERT_TRUE(before);
  ASSERT_EQ(::write(go[1], &b, 1), 1);
  EXPECT_TRUE(eventually([&] {
    auto r = provider.process_rusage(writer.pid());
    return r && r->logical_writes >= before->logical_writes + 4u * 1024 * 1024;
  }));
  ::unlink(path);
  for (int f : {ready[0], ready[1], go[0], go[1]}) ::close(f);
}

// TCP over both families comes from one walk of the kernel's table (UDP from its own): every
// socket of each kind is there with its family, state and ports, found by the inode behind its
// descriptor.
TEST(LiveProcessTest, SocketTableHoldsEveryKindOfSocket) {
  if (!sys::read_socket_table(false)) GTEST_SKIP() << "socket diagnostics refused here";
  struct Made {
    int fd = -1;
    sys::SocketFamily family;
    sys::SocketProtocol protocol;
    std::uint8_t state;  // the kernel's numbering: 1 established, 7 unconnected UDP, 10 listening
    std::uint16_t remote_port = 0;
  };
  std::vector<Made> made;
  const auto inode_of = [](int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
  };
  for (const int family : {AF_INET, AF_INET6}) {
    const auto kind = family == AF_INET ? sys::SocketFamily::Inet4 : sys::SocketFamily::Inet6;
    sockaddr_storage address{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      len = sizeof a;
    }
    const socklen_t size = len;
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      ::close(listener);
      ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
      continue;  // a machine without IPv6 loopback
    }
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
    const std::uint16_t port =
        ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
    const int udp = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&address), size), 0)
        << "the TCP port is free for UDP";
    made.push_back({listener, kind, sys::SocketProtocol::Tcp, 10, 0});
    made.push_back({client, kind, sys::SocketProtocol::Tcp, 1, port});
    made.push_back({udp, kind, sys::SocketProtocol::Udp, 7, 0});
  }
  auto table = sys::read_socket_table(false);
  ASSERT_TRUE(table) << table.error();
  for (const Made& m : made) {
    SCOPED_TRACE(m.fd);
    const auto inode = inode_of(m.fd);
    const auto it = std::find_if(table->inet.begin(), table->inet.end(),
                                 [&](const sys::InetSocket& s) { return s.inode == inode; });
    ASSERT_NE(it, table->inet.end());
    EXPECT_EQ(it->family, m.family);
    EXPECT_EQ(it->protocol, m.protocol);
    EXPECT_EQ(it->state, m.state);
    EXPECT_EQ(it->remote_port, m.remote_port);
    EXPECT_EQ(std::count_if(table->inet.begin(), table->inet.end(),
                            [&](const sys::InetSocket& s) { return s.inode == inode; }),
              1);
  }
  for (const Made& m : made) ::close(m.fd);
}

TEST(LiveProcessTest, LoopbackPairShowsInFilesAndConnections) {
  if (!sys::read_socket_table(false)) GTEST_SKIP() << "socket diagnostics refused here";
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);

  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  auto files = provider.open_files(::getpid(), 100000);
  ASSERT_TRUE(files) << files.error().text();
  const std::string listen_text = "TCP listen 127.0.0.1:" + std::to_string(port);
  const std::string remote_text = "\u2192 127.0.0.1:" + std::to_string(port) + " Established";
  bool saw_listen = false;
  bool saw_client = false;
  for (const auto& f : *files) {
    if (f.fd == listener) saw_listen = f.kind == OpenFileKind::Socket && f.description == listen_text;
    if (f.fd == client) saw_client = f.description.find(remote_text) != std::string::npos;
  }
  EXPECT_TRUE(saw_listen);
  EXPECT_TRUE(saw_client);

  MacOSConnectionProvider connections;
  auto list = connections.process_connections(::getpid());
  ASSERT_TRUE(list) << list.error().text();
  bool found = false;
  for (const auto& c : *list) {
    found = found || (c.remote_port == port && c.remote_ip == "127.0.0.1" && c.state == TcpState::Established &&
                      c.protocol == NetProtocol::Tcp);
  }
  EXPECT_TRUE(found);

  // A scan reads the socket table once, for its first process with sockets: a connection made
  // after that is not in it, and the next scan sees it.
  const auto to_port = [&](const PlatformResult<std::vector<ConnectionInfo>>& r) {
    return std::count_if(r->begin(), r->end(), [&](const ConnectionInfo& c) { return c.remote_port == port; });
  };
  connection::ScanSockets scan;
  auto first = connections.process_connections(::getpid(), scan);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(to_port(first), 1);
  const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(late, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int late_server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(late_server, 0);
  auto same_scan = connections.process_connections(::getpid(), scan);
  ASSERT_TRUE(same_scan);
  EXPECT_EQ(to_port(same_scan), 1);
  auto next_scan = connections.process_connections(::getpid());
  ASSERT_TRUE(next_scan);
  EXPECT_EQ(to_port(next_scan), 2);

  // A scan over a table without connections only opens the folders.
  connection::ScanSockets quiet(std::vector<sys::InetSocket>{});
  auto opened = connections.process_connections(::getpid(), quiet);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(opened->empty());
  EXPECT_EQ(sys::fd_folder_access(sys::Roots::live(), ::getpid()), 0);
  EXPECT_EQ(sys::fd_folder_access(sys::Roots::live(), std::numeric_limits<std::int32_t>::max()), ESRCH);

  auto count = provider.open_fd_count(::getpid());
  ASSERT_TRUE(count);
  EXPECT_GE(*count, 3u);
  for (int f : {late_server, late, server, client, listener}) ::close(f);
}

TEST(LiveProcessTest, ThreadsOfThisProcess) {
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  auto threads = provider.process_threads(::getpid());
  stop = true;
  spinner.join();
  ASSERT_TRUE(threads) << threads.error().text();
  EXPECT_GE(threads->size(), 2u);
  for (const auto& t : *threads) {
    EXPECT_GE(t.cpu_usage_pct, 0.0);
    EXPECT_EQ(t.qos_band, ThreadQosBand::Unspecified);
  }
}

TEST(LiveProcessTest, ContextSwitchesOfThisProcessGrow) {
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  auto before = provider.process_rusage(::getpid());
  ASSERT_TRUE(before);
  // Each sleep of a second thread is a voluntary switch; the exited thread's count must not be lost
  // from the figure of the run either way (it never goes back).
  std::thread sleeper([] {
    for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(1ms);
  });
  sleeper.join();
  auto after = provider.process_rusage(::getpid());
  ASSERT_TRUE(after);
  EXPECT_GE(after->task.context_switches, before->task.context_switches);
  EXPECT_GE(after->wakeups.interrupt, before->wakeups.interrupt);
  if (provider.capabilities().context_switches_include_exited_threads) {
    EXPECT_GE(after->task.context_switches, before->task.context_switches + 20);
  }
}

// A process of one thread is read from its own stat and status files, without its task folder:
// the figures must be those the thread's own files show.
TEST(LiveProcessTest, OneThreadProcessReadsAsItsOnlyThread) {
  Child spinner([] {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;  // always runnable
  });
  const pid_t pid = spinner.pid();
  auto thread_switches = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) voluntary = std::stoull(line.substr(24));
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) involuntary = std::stoull(line.substr(27));
    }
    return std::pair{voluntary, involuntary};
  };
  // The spinner's CPU clock, read here as the provider reads it.
  clockid_t clock{};
  ASSERT_EQ(::clock_getcpuclockid(pid, &clock), 0);
  auto cpu_ns = [&] {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return std::int64_t{-1};
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  };
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  ASSERT_TRUE(provider.process_rusage(pid));
  for (int reading = 0; reading < 3; ++reading) {
    // Only a run whose clock moved since the last reading is read in full (a still clock means
    // nothing of it ran): wait until the spinner has run, however loaded the machine is.
    const std::int64_t last = cpu_ns();
    ASSERT_TRUE(eventually([&] { return cpu_ns() > last; }, 60s));
    const auto [vol_before, invol_before] = thread_switches();
    auto r = provider.process_rusage(pid);
    const auto [vol_after, invol_after] = thread_switches();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->thread_count, 1u);
    EXPECT_EQ(r->running_threads, 1u);
    ASSERT_FALSE(r->task_unavailable);
    EXPECT_GE(r->wakeups.interrupt, vol_before);
    EXPECT_LE(r->wakeups.interrupt, vol_after);
    EXPECT_GE(r->task.context_switches, vol_before + invol_before);
    EXPECT_LE(r->task.context_switches, vol_after + invol_after);
  }
}

// A process whose threads end and are replaced, read over and over by one provider (which keeps
// each thread's files between readings): every reading counts the threads running now, never an
// ended thread through a file kept for it, and the descriptors kept for ended threads are closed.
TEST(LiveProcessTest, ThreadsThatComeAndGoAreCountedAsTheyAreNow) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  Child churner([&] {
    // Each byte read ends the spinners and starts as many new ones as the byte says.
    ::close(go[1]);
    std::vector<std::thread> spinners;
    std::atomic<bool> stop{false};
    for (char n = 3;;) {
      stop = false;
      for (char i = 0; i < n; ++i) {
        spinners.emplace_back([&stop] {
          while (!stop.load(std::memory_order_relaxed)) {
          }
        });
      }
      if (::read(go[0], &n, 1) != 1) ::_exit(0);
      stop = true;
      for (auto& t : spinners) t.join();
      spinners.clear();
    }
  });
  const pid_t pid = churner.pid();
  MacOSProcessProvider::Options o;
  o.roots = sys::Roots::live();
  MacOSProcessProvider provider(std::move(o), Failure{std::string("no traffic feed in tests")});
  // The descriptors this process holds on the churner's files (other tests' threads may open and
  // close descriptors of their own meanwhile).
  auto open_descriptors = [pid] {
    auto fds = sys::list_fds(sys::Roots::live(), ::getpid(), 1u << 20);
    if (!fds) return std::size_t{0};
    const std::string churner = "/proc/" + std::to_string(pid) + "/";
    return static_cast<std::size_t>(std::count_if(fds->begin(), fds->end(), [&](const auto& fd) {
      return fd.target.rfind(churner, 0) == 0;
    }));
  };
  // Spinners are always runnable, the main thread waits in its read: it runs only between
  // rounds, so a reading may see it running too.
  auto reads = [&](std::uint32_t spinners) {
    return eventually([&] {
      auto r = provider.process_rusage(pid);
      return r && r->thread_count == spinners + 1 && r->running_threads == spinners;
    }, 30s);
  };
  ASSERT_TRUE(reads(3));
  std::optional<std::size_t> kept;
  for (const char n : {2, 4, 1, 3, 3, 2}) {
    SCOPED_TRACE(testing::Message() << int{n} << " new spinners");
    ASSERT_EQ(::write(go[1], &n, 1), 1);
    EXPECT_TRUE(reads(static_cast<std::uint32_t>(n)));
    if (n == 3) {
      // The same number of threads as an earlier round: the same number of descriptors.
      if (kept) {
        EXPECT_EQ(open_descriptors(), *kept);
      } else {
        kept = open_descriptors();
        EXPECT_GT(*kept, 0u);  // the provider keeps the churner's files
      }
    }
  }
  ::close(go[0]);
  ::close(go[1]);
}

// The idle shortcut against full readings of the same live processes, pass after pass: sleeping
// children (their CPU clocks stand still) read the same either way though the shortcut reads
// their files only once; a busy child is read in full by both; a child that ends is not found,
// and the pidfds tell which runs still hold their pids without listing the proc folder.
TEST(LiveProcessTest, IdleShortcutReadsWhatAFullReadingReads) {
  auto quick = live_provider(true);
  auto full = live_provider(false);
  quick->set_idle_refresh_secs(3600);  // nothing is re-read for its age during the test
  std::vector<std::unique_ptr<Child>> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.push_back(std::make_unique<Child>([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); }));
  }
  Child spinner([] {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  });
  for (const auto& c : sleepers) {
    ASSERT_TRUE(eventually([&] {
      auto r = full->process_rusage(c->pid());
      return r && r->name == "sleep";
    }));
  }
  for (const auto& c : sleepers) ASSERT_TRUE(settled_asleep(c->pid()));

  const auto before = quick->full_readings();
  std::uint64_t spinner_cpu = 0;  // as the shortcut provider last read it
  for (int pass = 0; pass < 4; ++pass) {
    std::this_thread::sleep_for(20ms);
    // On a loaded machine the spinner may not have run since the last pass; wait until it has, so
    // that its clock moved and the shortcut must read it in full.
    ASSERT_TRUE(eventually([&] {
      auto r = full->process_rusage(spinner.pid());
      return r && r->user_time_ns + r->system_time_ns > spinner_cpu;
    }));
    for (const auto& c : sleepers) {
      auto a = quick->process_rusage(c->pid());
      auto b = full->process_rusage(c->pid());
      ASSERT_TRUE(a && b);
      SCOPED_TRACE(testing::Message() << "pass " << pass << " pid " << c->pid());
      EXPECT_EQ(a->name, b->name);
      EXPECT_EQ(a->path, b->path);
      EXPECT_EQ(a->start_abstime, b->start_abstime);
      EXPECT_EQ(a->ppid, b->ppid);
      EXPECT_EQ(a->priority, b->priority);
      EXPECT_EQ(a->slowed, b->slowed);
      EXPECT_EQ(a->paused, b->paused);
      EXPECT_EQ(a->thread_count, b->thread_count);
      EXPECT_EQ(a->running_threads, b->running_threads);
      EXPECT_EQ(a->user_time_ns + a->system_time_ns, b->user_time_ns + b->system_time_ns);
      EXPECT_EQ(a->mem_resident, b->mem_resident);
      EXPECT_EQ(a->virtual_mem, b->virtual_mem);
      EXPECT_EQ(a->phys_footprint, b->phys_footprint);
      EXPECT_EQ(a->task_unavailable, b->task_unavailable);
      EXPECT_EQ(a->disk_read_bytes, b->disk_read_bytes);
      EXPECT_EQ(a->disk_write_bytes, b->disk_write_bytes);
      EXPECT_EQ(a->pageins, b->pageins);
      EXPECT_EQ(a->task.faults, b->task.faults);
      EXPECT_EQ(a->task.context_switches, b->task.context_switches);
    }
    auto a = quick->process_rusage(spinner.pid());
    auto b = full->process_rusage(spinner.pid());
    ASSERT_TRUE(a && b);
    EXPECT_LE(a->user_time_ns + a->system_time_ns, b->user_time_ns + b->system_time_ns);  // read first
    EXPECT_EQ(a->start_abstime, b->start_abstime);
    spinner_cpu = a->user_time_ns + a->system_time_ns;
  }
  // The first pass read every child in full, the others only the spinner.
  EXPECT_EQ(quick->full_readings() - before, 4u + 3u);

  auto held = quick->existing_pids();
  ASSERT_TRUE(held);
  for (const auto& c : sleepers) EXPECT_TRUE(held->contains(c->pid()));
  EXPECT_TRUE(held->contains(spinner.pid()));

  // A sleeper that ends between two passes is never given its last reading again, zombie or gone.
  const pid_t ended = sleepers[0]->pid();
  ::kill(ended, SIGKILL);
  ASSERT_TRUE(eventually([&] { return stat_field(ended, 3) == "Z"; }));
  EXPECT_EQ(quick->process_rusage(ended).error(), PlatformError::process_not_found(ended));
  sleepers[0].reset();  // reaped
  EXPECT_EQ(quick->process_rusage(ended).error(), PlatformError::process_not_found(ended));
  held = quick->existing_pids();
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->contains(ended));
  EXPECT_TRUE(held->contains(sleepers[1]->pid()));
}

// The same comparison with the pid list taken before each pass, as the sampler does: the listing
// proves the sleepers idle together (their clocks, then one poll over their pidfds), so they are
// given their last full readings without a check each, and read the same as full readings.
TEST(LiveProcessTest, ListingProvesIdleRunsTogether) {
  auto quick = live_provider(true);
  auto full = live_provider(false);
  quick->set_idle_refresh_secs(3600);
  std::vector<std::unique_ptr<Child>> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.push_back(std::make_unique<Child>([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); }));
  }
  Child spinner([] {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  });
  for (const auto& c : sleepers) {
    ASSERT_TRUE(eventually([&] {
      auto r = full->process_rusage(c->pid());
      return r && r->name == "sleep";
    }));
  }
  for (const auto& c : sleepers) ASSERT_TRUE(settled_asleep(c->pid()));

  const auto before = quick->full_readings();
  std::uint64_t spinner_cpu = 0;
  for (int pass = 0; pass < 4; ++pass) {
    ASSERT_TRUE(eventually([&] {
      auto r = full->process_rusage(spinner.pid());
      return r && r->user_time_ns + r->system_time_ns > spinner_cpu;
    }));
    ASSERT_TRUE(quick->list_pids());
    for (const auto& c : sleepers) {
      auto a = quick->process_rusage(c->pid());
      auto b = full->process_rusage(c->pid());
      ASSERT_TRUE(a && b);
      SCOPED_TRACE(testing::Message() << "pass " << pass << " pid " << c->pid());
      EXPECT_EQ(a->start_abstime, b->start_abstime);
      EXPECT_EQ(a->user_time_ns + a->system_time_ns, b->user_time_ns + b->system_time_ns);
      EXPECT_EQ(a->ppid, b->ppid);
      EXPECT_EQ(a->running_threads, 0u);
      EXPECT_EQ(a->mem_resident, b->mem_resident);
      EXPECT_EQ(a->disk_read_bytes, b->disk_read_bytes);
      EXPECT_EQ(a->task.context_switches, b->task.context_switches);
    }
    auto a = quick->process_rusage(spinner.pid());
    ASSERT_TRUE(a);
    EXPECT_GT(a->user_time_ns + a->system_time_ns, spinner_cpu);  // it ran: read in full
    spinner_cpu = a->user_time_ns + a->system_time_ns;
  }
  EXPECT_EQ(quick->full_readings() - before, 4u + 3u);

  // A proof holds until its pass ends: a sleeper stopped after that (the stop runs it) is read
  // in full, and so read as stopped.
  const pid_t stopped = sleepers[1]->pid();
  ASSERT_TRUE(quick->list_pids());
  ::kill(stopped, SIGSTOP);
  ASSERT_TRUE(eventually([&] { return stat_field(stopped, 3) == "T"; }));
  ASSERT_TRUE(quick->existing_pids());
  auto r = quick->process_rusage(stopped);
  ::kill(stopped, SIGCONT);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->paused);
}

// Passes of a provider that re-reads every idle process for its age (a configured period of 0)
// against full readings: what can change while a process sleeps is read afresh (a sleeper
// reniced from outside shows its new priority), and the I/O counters, which move only while the
// process runs, read the same though an idle re-read leaves their file alone; a writer woken
// between passes has run, so its new writes are read at once.
TEST(LiveProcessTest, IdleRereadsKeepEveryFieldAsAFullReading) {
  auto quick = live_provider(true);
  auto full = live_provider(false);
  quick->set_idle_refresh_secs(0);
  char path[] = "/tmp/ondac-idle-writer.XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::close(file);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  Child writer([&] {
    const int out = ::open(path, O_WRONLY);
    const std::string block(4096, 'x');
    for (char b = 0; ::read(go[0], &b, 1) == 1;) {
      (void)!::write(out, block.data(), block.size());
      (void)!::write(done[1], &b, 1);
    }
  });
  Child sleeper([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); });
  ASSERT_TRUE(eventually([&] {
    auto r = full->process_rusage(sleeper.pid());
    return r && r->name == "sleep";
  }));
  ASSERT_TRUE(settled_asleep(sleeper.pid()));

  auto same = [&](pid_t pid) {
    auto a = quick->process_rusage(pid);
    auto b = full->process_rusage(pid);
    ASSERT_TRUE(a && b);
    SCOPED_TRACE(testing::Message() << "pid " << pid);
    EXPECT_EQ(a->start_abstime, b->start_abstime);
    EXPECT_EQ(a->user_time_ns + a->system_time_ns, b->user_time_ns + b->system_time_ns);
    EXPECT_EQ(a->ppid, b->ppid);
    EXPECT_EQ(a->priority, b->priority);
    EXPECT_EQ(a->slowed, b->slowed);
    EXPECT_EQ(a->task_unavailable, b->task_unavailable);
    EXPECT_EQ(a->disk_read_bytes, b->disk_read_bytes);
    EXPECT_EQ(a->disk_write_bytes, b->disk_write_bytes);
    EXPECT_EQ(a->logical_writes, b->logical_writes);
    EXPECT_EQ(a->mem_resident, b->mem_resident);
    EXPECT_EQ(a->phys_footprint, b->phys_footprint);
  };
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    ASSERT_TRUE(settled_asleep(writer.pid()));  // back in its read, not between two calls
    same(sleeper.pid());
    same(writer.pid());
    if (pass == 1) {
      // Renicing a sleeper does not run it.
      errno = 0;
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(sleeper.pid()));
      ASSERT_EQ(errno, 0);
      ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(sleeper.pid()), std::min(nice + 3, 19)), 0);
    }
    char b = 'w';
    ASSERT_EQ(::write(go[1], &b, 1), 1);
    ASSERT_EQ(::read(done[0], &b, 1), 1);
  }
  auto r = quick->process_rusage(writer.pid());
  ASSERT_TRUE(r);
  EXPECT_GE(r->logical_writes, 4u * 4096);
  ::unlink(path);
  for (int f : {go[0], go[1], done[0], done[1]}) ::close(f);
}

// The runs still holding their pids at the end of a pass, told from the pidfds: killed runs are
// left out at once, zombies or not, and the rest kept, also after dropped runs' pidfds were closed
// while a forked child still held copies of them and new runs took their places.
TEST(LiveProcessTest, RunsThatEndedAreToldFromTheirPidfds) {
  sys::ProcessTable::Options o;
  o.roots = sys::Roots::live();
  o.idle_refresh_ns = 3'600'000'000'000;
  sys::ProcessTable table(std::move(o));
  auto sleeper = [] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); };
  std::vector<std::unique_ptr<Child>> first;
  for (int i = 0; i < 6; ++i) first.push_back(std::make_unique<Child>(sleeper));
  auto read_all = [&](const std::vector<std::unique_ptr<Child>>& children) {
    for (const auto& c : children) {
      ASSERT_TRUE(eventually([&] {
        auto r = table.usage(c->pid());
        return r && r->comm == "sleep";
      }));
    }
  };
  auto held = [&] {
    std::vector<std::int32_t> out;
    EXPECT_TRUE(table.still_held(out));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto holds = [](const std::vector<std::int32_t>& pids, pid_t pid) {
    return std::binary_search(pids.begin(), pids.end(), pid);
  };
  read_all(first);
  auto now = held();
  for (const auto& c : first) EXPECT_TRUE(holds(now, c->pid()));

  std::vector<pid_t> killed;
  for (int i = 0; i < 3; ++i) {
    killed.push_back(first[i]->pid());
    ASSERT_EQ(::kill(first[i]->pid(), SIGKILL), 0);
  }
  // Each of them has ended (the last one's end says nothing of the others').
  for (const pid_t pid : killed) ASSERT_TRUE(eventually([&] { return stat_field(pid, 3) == "Z"; })) << pid;
  now = held();  // zombies: ended, though their pids are still taken
  for (int i = 0; i < 6; ++i) EXPECT_EQ(holds(now, first[i]->pid()), i >= 3) << i;

  // A child that keeps copies of every descriptor while the table drops the reaped runs.
  int quit[2];
  ASSERT_EQ(::pipe(quit), 0);
  Child keeper([&] {
    char b = 0;
    (void)!::read(quit[0], &b, 1);
  });
  for (int i = 0; i < 3; ++i) first[i].reset();  // reaped
  ASSERT_TRUE(table.list_pids());
  std::vector<std::unique_ptr<Child>> second;
  for (int i = 0; i < 3; ++i) second.push_back(std::make_unique<Child>(sleeper));
  ASSERT_TRUE(table.list_pids());
  read_all(second);
  ASSERT_EQ(::kill(first[3]->pid(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return stat_field(first[3]->pid(), 3) == "Z"; }));
  now = held();
  EXPECT_FALSE(holds(now, first[3]->pid()));
  EXPECT_TRUE(holds(now, first[4]->pid()));
  EXPECT_TRUE(holds(now, first[5]->pid()));
  for (const auto& c : second) EXPECT_TRUE(holds(now, c->pid()));
  for (const pid_t pid : killed) EXPECT_FALSE(holds(now, pid));
  ::close(quit[1]);
  ::close(quit[0]);
}

// Without a swap area an idle run's memory is re-read from its statm line, and reads as its status
// file would give it: the resident, virtual and anonymous sizes of a sleeper match a table that
// reads the status file every time, also after some of its file pages were paged out from outside
// (which does not run it). With a swap area, or when that is unknown, the status file is read.
TEST(LiveProcessTest, WithoutSwapAnIdleRunsMemoryComesFromItsStatmLine) {
  std::optional<bool> swap = false;
  sys::ProcessTable::Options o;
  o.roots = sys::Roots::live();
  o.idle_refresh_ns = 0;  // every reading of an idle run re-reads its memory
  o.swap_in_use = [&] { return swap; };
  sys::ProcessTable quick(o);
  o.idle_shortcut = false;
  o.swap_in_use = [] { return std::optional<bool>(true); };
  sys::ProcessTable full(o);

  char path[] = "/tmp/ondac-statm.XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  constexpr std::size_t kFileBytes = 4u << 20;
  ASSERT_EQ(::ftruncate(file, kFileBytes), 0);
  int where[2];
  ASSERT_EQ(::pipe(where), 0);
  Child sleeper([&] {
    // Anonymous memory written, a file mapping read, then asleep for good.
    auto* anon = static_cast<char*>(::mmap(nullptr, 6u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    for (std::size_t i = 0; i < (6u << 20); i += 4096) anon[i] = 1;
    auto* mapped = static_cast<volatile char*>(::mmap(nullptr, kFileBytes, PROT_READ, MAP_SHARED, file, 0));
    char sum = 0;
    for (std::size_t i = 0; i < kFileBytes; i += 4096) sum = static_cast<char>(sum + mapped[i]);
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    (void)!::write(where[1], &at, sizeof at);
    for (;;) ::pause();
  });
  std::uintptr_t mapped = 0;
  ASSERT_EQ(::read(where[0], &mapped, sizeof mapped), static_cast<ssize_t>(sizeof mapped));
  ASSERT_TRUE(settled_asleep(sleeper.pid()));

  auto same = [&](const char* when) {
    SCOPED_TRACE(when);
    auto a = quick.usage(sleeper.pid());
    auto b = full.usage(sleeper.pid());
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->cpu_moved);
    EXPECT_EQ(a->resident_bytes, b->resident_bytes);
    EXPECT_EQ(a->virtual_bytes, b->virtual_bytes);
    EXPECT_EQ(a->anon_bytes, b->anon_bytes);
    EXPECT_EQ(a->swap_bytes, 0u);
    EXPECT_EQ(a->effective_uid, b->effective_uid);
    EXPECT_EQ(a->voluntary_switches, b->voluntary_switches);
    EXPECT_GE(a->anon_bytes, 6u << 20);
  };
  ASSERT_TRUE(quick.usage(sleeper.pid()));  // the run's first reading reads its status file
  EXPECT_EQ(quick.statm_readings(), 0u);
  ASSERT_TRUE(quick.list_pids());  // asks whether the machine has a swap area
  same("asleep");
  EXPECT_EQ(quick.statm_readings(), 1u);

  // Pages out the file mapping from here: the sleeper's resident size falls while it sleeps.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, sleeper.pid(), 0));
  ASSERT_GE(pidfd, 0);
  iovec range{reinterpret_cast<void*>(mapped), kFileBytes};
  constexpr int kPageOut = 21;  // MADV_PAGEOUT
  const auto before = full.usage(sleeper.pid());
  ASSERT_TRUE(before);
  if (::syscall(SYS_process_madvise, pidfd, &range, 1, kPageOut, 0) >= 0) {
    ASSERT_TRUE(eventually([&] {
      auto now = full.usage(sleeper.pid());
      return now && now->resident_bytes < before->resident_bytes;
    }));
    same("paged out");
    EXPECT_EQ(quick.statm_readings(), 2u);
  } else {
    std::printf("process_madvise refused (%s): paging out not checked\n", std::strerror(errno));
  }
  ::close(pidfd);

  for (const std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>()}) {
    swap = answer;
    ASSERT_TRUE(quick.list_pids());
    const auto counted = quick.statm_readings();
    auto a = quick.usage(sleeper.pid());
    auto b = full.usage(sleeper.pid());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->resident_bytes, b->resident_bytes);
    EXPECT_EQ(quick.statm_readings(), counted) << (answer ? "a swap area" : "unknown");
  }
  ::unlink(path);
  ::close(file);
  for (int f : where) ::close(f);
}

// A new process given a chosen pid (clone3 with one set_tid): needs the right to choose pids.
// The child names itself `name`, then sleeps. Gives -errno when refused.
pid_t start_at_pid(pid_t pid, const char* name) {
  struct {  // the kernel's clone_args as of its first version with set_tid
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size;
  } args{};
  pid_t wanted = pid;
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
  args.set_tid_size = 1;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -errno;
  const long got = ::syscall(SYS_clone3, &args, sizeof args);
  if (got == 0) {
    ::prctl(PR_SET_NAME, name);
    [[maybe_unused]] const auto n = ::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  const int error = errno;
  ::close(ready[1]);
  if (got > 0) {
    char c = 0;
    [[maybe_unused]] const auto n = ::read(ready[0], &c, 1);
  }
  ::close(ready[0]);
  return got > 0 ? static_cast<pid_t>(got) : -error;
}

// A pid the kernel hands to a new run after the last one ended: the old run's kept files and
// pidfd never give the new run the old reading, whether it is asked for once the pass has ended
// (the runs still holding their pids told) or after the next listing.
TEST(LiveProcessTest, APidTakenByANewRunIsReadAsThatRun) {
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "after the next listing" : "after the end of the pass");
    MacOSProcessProvider::Options o;
    o.roots = sys::Roots::live();
    MacOSProcessProvider provider(std::move(o), Failure{std::string("no traffic feed in tests")});
    provider.set_idle_refresh_secs(3600);
    auto old_run = std::make_unique<Child>([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); });
    const pid_t pid = old_run->pid();
    ASSERT_TRUE(eventually([&] {
      auto r = provider.process_rusage(pid);
      return r && r->name == "sleep";
    }));
    ASSERT_TRUE(settled_asleep(pid));
    std::this_thread::sleep_for(20ms);  // the new run starts at a later tick
    // Two passes: the second may take the idle shortcut.
    std::optional<RUsageInfo> last;
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(provider.list_pids());
      auto r = provider.process_rusage(pid);
      ASSERT_TRUE(r);
      last = *r;
    }
    old_run.reset();  // killed and reaped: the pid is free

    const pid_t taken = start_at_pid(pid, "pidtaker");
    if (taken < 0) GTEST_SKIP() << "a new process cannot be given a chosen pid here: " << std::strerror(-taken);
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } reaper{taken};
    ASSERT_EQ(taken, pid);

    ASSERT_TRUE(provider.existing_pids());
    if (listed) {
      ASSERT_TRUE(provider.list_pids());
    }
    for (int reading = 0; reading < 2; ++reading) {
      auto r = provider.process_rusage(pid);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->name, "pidtaker");
      EXPECT_NE(r->start_abstime, last->start_abstime);
      EXPECT_EQ(r->ppid, ::getpid());
    }
  }
}

// A run that ran a program whose short name was cut from its file's name, then another program,
// which set its short name to the same cut one (as prctl does): a reader that has read the run all
// along and a reader started afresh (a daemon started again) name it alike, by its short name,
// for the executable it runs now is not what that name is cut from. Each reader as the daemon
// uses it, and the process files alone.
TEST(LiveProcessTest, ARunIsNamedAlikeByAReaderThatSawItsPastAndByAFreshOne) {
  char made[] = "/tmp/ondac-names.XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::filesystem::path dir = made;
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const std::string long_name = "<img src=\"file:x.png\">";
  const std::string cut = long_name.substr(0, 15);
  const auto shell = std::filesystem::canonical("/bin/sh");
  std::filesystem::copy_file(shell, dir / long_name);
  std::filesystem::copy_file(shell, dir / "hostile");
  {
    // The second program sets its own short name once told to, and waits.
    std::ofstream script(dir / "rename.sh");
    script << "read l\nprintf '%s' '" << long_name << "' > /proc/$$/comm\nread l\n";
  }
  auto make_provider = [](bool daemons) {
    if (daemons) {
      auto p = std::make_unique<MacOSProcessProvider>();
      p->wait_for_kernel_reader();
      return p;
    }
    MacOSProcessProvider::Options o;
    o.roots = sys::Roots::live();
    return std::make_unique<MacOSProcessProvider>(std::move(o), Failure{std::string("no traffic feed in tests")});
  };
  for (const bool daemons : {true, false}) {
    SCOPED_TRACE(daemons ? "the daemon's reader" : "the process files");
    auto running = make_provider(daemons);
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const std::string first = (dir / long_name).string();
    const std::string second = (dir / "hostile").string();
    const std::string script = (dir / "rename.sh").string();
    Child child([&] {
      ::dup2(go[0], 0);
      ::execl(first.c_str(), first.c_str(), "-c", "read l; exec \"$0\" \"$1\"", second.c_str(), script.c_str(),
              static_cast<char*>(nullptr));
    });
    ::close(go[0]);
    const pid_t pid = child.pid();
    auto name_of = [pid](MacOSProcessProvider& provider) -> std::string {
      auto r = provider.process_rusage(pid);
      return r ? r->name : std::string("(unread)");
    };
    EXPECT_TRUE(eventually([&] { return name_of(*running) == long_name; })) << name_of(*running);
    ASSERT_EQ(::write(go[1], "go\n", 3), 3);
    EXPECT_TRUE(eventually([&] { return name_of(*running) == "hostile"; })) << name_of(*running);
    ASSERT_EQ(::write(go[1], "go\n", 3), 3);
    ASSERT_TRUE(eventually([&] {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string line;
      return std::getline(comm, line) && line == cut;
    }));
    // The running reader may give its last reading again for a short while (an idle process);
    // once it reads the process afresh it names it as a fresh reader does.
    EXPECT_TRUE(eventually([&] { return name_of(*running) == cut; })) << name_of(*running);
    auto fresh = make_provider(daemons);
    EXPECT_EQ(name_of(*fresh), cut);
    auto asked = running->process_name(pid);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, cut);
    ::close(go[1]);
  }
}

// The pid list given again while the kernel's count of created tasks stands still, against the
// proc folder: a run that ends is listed until it is reaped, as the folder lists a zombie; a
// process created after a pass that gave the list again is listed (and read) in its first pass.
// The count and the folder are the test's own (a folder of links to the real entries of this test's processes), so
// that the machine's other processes, starting and ending, cannot move either.
TEST(LiveProcessTest, AListingIsGivenAgainOnlyWhileNoTaskWasCreated) {
  char made[] = "/tmp/ondac-own-proc.XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string folder = made;
  auto show = [&](pid_t pid) {
    const std::string pid_text = std::to_string(pid);
    ASSERT_EQ(::symlink(("/proc/" + pid_text).c_str(), (folder + "/" + pid_text).c_str()), 0);
  };
  auto hide = [&](pid_t pid) { ::unlink((folder + "/" + std::to_string(pid)).c_str()); };

  std::uint64_t created = 1;
  sys::ProcessTable::Options o;
  o.roots = sys::Roots::live();
  o.roots.proc = folder;
  o.idle_refresh_ns = 3'600'000'000'000;
  o.tasks_created = [&]() -> std::optional<std::uint64_t> { return created; };
  o.swap_in_use = [] { return std::optional<bool>(true); };
  sys::ProcessTable table(std::move(o));
  auto a = std::make_unique<Child>([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); });
  Child b([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); });
  for (const pid_t pid : {a->pid(), b.pid(), ::getpid()}) show(pid);
  for (const pid_t pid : {a->pid(), b.pid()}) {
    ASSERT_TRUE(eventually([&] {
      auto r = table.usage(pid);
      return r && r->comm == "sleep" && stat_field(pid, 3) == "S";
    }));
  }
  // Lists, then reads every listed run as the sampler's pass does; true when the list was given
  // again rather than read from the folder.
  std::vector<std::int32_t> listed;
  auto given_again = [&] {
    const auto before = table.folder_listings();
    auto pids = table.list_pids();
    EXPECT_TRUE(pids);
    listed = pids ? *pids : std::vector<std::int32_t>{};
    sys::ProcessUsage u;
    for (const auto pid : listed) (void)table.usage_into(pid, u);
    return table.folder_listings() == before;
  };
  auto has = [&](pid_t pid) { return std::find(listed.begin(), listed.end(), pid) != listed.end(); };
  auto listed_exactly = [&](std::vector<std::int32_t> pids) {
    std::vector<std::int32_t> got = listed;
    std::sort(got.begin(), got.end());
    std::sort(pids.begin(), pids.end());
    return got == pids;
  };

  EXPECT_FALSE(given_again());
  EXPECT_FALSE(given_again());  // a count never seen to move is not trusted
  ++created;
  EXPECT_FALSE(given_again());
  EXPECT_TRUE(listed_exactly({a->pid(), b.pid(), ::getpid()}));
  // Nothing created since: the same list, without the folder.
  EXPECT_TRUE(given_again());
  EXPECT_TRUE(listed_exactly({a->pid(), b.pid(), ::getpid()}));
  EXPECT_TRUE(given_again());

  // A zombie is listed until it is reaped, then left out without a listing.
  const pid_t ended = a->pid();
  ::kill(ended, SIGKILL);
  ASSERT_TRUE(eventually([&] { return stat_field(ended, 3) == "Z"; }));
  EXPECT_TRUE(given_again());
  EXPECT_TRUE(has(ended));
  EXPECT_EQ(table.usage(ended).error(), ESRCH);
  a.reset();  // reaped
  hide(ended);
  EXPECT_TRUE(given_again());
  EXPECT_TRUE(listed_exactly({b.pid(), ::getpid()}));

  // A new process moves the count: it is listed and read in the first pass after it.
  Child c([] { ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); });
  show(c.pid());
  ++created;
  EXPECT_FALSE(given_again());
  EXPECT_TRUE(has(c.pid()));
  EXPECT_TRUE(table.usage(c.pid()));
  EXPECT_TRUE(given_again());
  for (const pid_t pid : {b.pid(), c.pid(), ::getpid()}) hide(pid);
  ::rmdir(folder.c_str());

  // Without the count (or with the shortcut off) the folder is listed every pass.
  for (const bool no_count : {true, false}) {
    sys::ProcessTable::Options p;
    p.roots = sys::Roots::live();
    if (no_count) {
      p.tasks_created = [] { return std::optional<std::uint64_t>(); };
    } else {
      p.reuse_listing = false;
      p.tasks_created = [&]() -> std::optional<std::uint64_t> { return created; };
    }
    sys::ProcessTable other(std::move(p));
    for (int i = 0; i < 3; ++i) {
      auto pids = other.list_pids();
      ASSERT_TRUE(pids);
      sys::ProcessUsage u;
      for (const auto pid : *pids) (void)other.usage_into(pid, u);
      if (i == 0 && !no_count) ++created;
    }
    EXPECT_EQ(other.folder_listings(), 3u);
  }
}

// The socket inodes of a process's descriptors as listed afresh (the truth to compare with).
std::vector<std::uint64_t> socket_inodes_listed(pid_t pid) {
  std::vector<std::uint64_t> out;
  auto fds = sys::list_fds(sys::Roots::live(), pid, 1u << 20);
  if (!fds) return out;
  for (const auto& fd : *fds) {
    const auto t = sys::fd_target(fd.target);
    if (t.kind == sys::FdTarget::Kind::Socket) out.push_back(t.inode);
  }
  return out;
}

// A process that sleeps for a while and then opens a connection, and later closes it: each scan
// sees what a listing of every descriptor sees, while the sleeping process's descriptors are not
// listed again between scans.
TEST(LiveConnectionScanTest, AnIdleProcessIsListedAgainOnlyAfterItRan) {
  if (!sys::read_socket_table(false)) GTEST_SKIP() << "socket diagnostics refused here";
  idle_peer::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  idle_peer::IdlePeer peer(listener);
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.command('r'));
  // A connection of this process, so that the socket table has one and descriptors are listed.
  const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(own, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address), 0);
  const int own_server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(own_server, 0);

  MacOSConnectionProvider remembering(sys::Roots::live(), 64);
  MacOSConnectionProvider listing(sys::Roots::live(), 0);
  sys::SocketInodes inodes(sys::Roots::live(), 64);
  const auto to_listener = [&](MacOSConnectionProvider& provider) -> long {
    connection::ScanSockets scan;
    auto r = provider.process_connections(peer.pid(), scan);
    if (!r) return -1;
    return std::count_if(r->begin(), r->end(), [&](const ConnectionInfo& c) {
      return c.remote_port == listener.port() && c.state == TcpState::Established;
    });
  };
  const auto inodes_now = [&] {
    inodes.next_round();
    const std::vector<std::uint64_t>* got = nullptr;
    EXPECT_EQ(inodes.of(peer.pid(), 1u << 20, got), 0);
    return got ? *got : std::vector<std::uint64_t>{};
  };

  EXPECT_EQ(to_listener(remembering), 0);
  EXPECT_EQ(inodes_now(), socket_inodes_listed(peer.pid()));
  // Asleep: a scan lists nothing again.
  ASSERT_TRUE(eventually([&] {
    const auto before = remembering.folder_listings();
    return to_listener(remembering) == 0 && remembering.folder_listings() == before;
  }));
  ASSERT_TRUE(eventually([&] {
    const auto before = inodes.listings();
    inodes_now();
    return inodes.listings() == before;
  }));

  const struct {
    char command;
    long connections;
  } steps[] = {{'c', 1}, {'r', 1}, {'x', 0}, {'c', 1}};
  int accepted = -1;  // the listener's end, open while the peer's is
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(1, step.command));
    ASSERT_TRUE(peer.command(step.command));
    if (step.command == 'c') {
      accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(accepted, 0);
    } else if (step.command == 'x') {
      ::close(accepted);
      accepted = -1;
    }
    EXPECT_EQ(to_listener(remembering), step.connections);
    EXPECT_EQ(to_listener(listing), step.connections);
    EXPECT_EQ(inodes_now(), socket_inodes_listed(peer.pid()));
  }
  // A process whose folder was only opened (a scan over a table without connections) is listed
  // when its sockets are asked for.
  sys::SocketInodes opened(sys::Roots::live(), 64);
  EXPECT_EQ(opened.access(peer.pid()), 0);
  EXPECT_EQ(opened.access(peer.pid()), 0);
  const std::vector<std::uint64_t>* got = nullptr;
  EXPECT_EQ(opened.of(peer.pid(), 1u << 20, got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_FALSE(got->empty());
  EXPECT_EQ(*got, socket_inodes_listed(peer.pid()));
  if (accepted >= 0) ::close(accepted);
  ::close(own_server);
  ::close(own);
}

// A pid the kernel hands to a new run after the one listed ended: the new run is listed, never
// given the old run's sockets.
// This process's own descriptors are looked at directly rather than through their links: the same
// sockets in the same order, as its descriptors come and go.
TEST(LiveConnectionScanTest, OwnSocketsAreThoseItsLinksName) {
  idle_peer::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  sys::SocketInodes inodes(sys::Roots::live(), 64);
  const auto own = [&] {
    inodes.next_round();
    const std::vector<std::uint64_t>* got = nullptr;
    EXPECT_EQ(inodes.of(::getpid(), 1u << 20, got), 0);
    return got ? *got : std::vector<std::uint64_t>{};
  };
  std::vector<int> opened;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address), 0);
  opened.push_back(client);
  opened.push_back(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  opened.push_back(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  opened.insert(opened.end(), {pair[0], pair[1]});
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);  // not sockets
  opened.insert(opened.end(), {pipe_ends[0], pipe_ends[1]});
  const auto with_all = own();
  EXPECT_EQ(with_all, socket_inodes_listed(::getpid()));
  EXPECT_GE(with_all.size(), 5u);

  ::close(opened[0]);
  ::close(opened[3]);
  const auto fewer = own();
  EXPECT_EQ(fewer, socket_inodes_listed(::getpid()));
  EXPECT_EQ(fewer.size() + 2, with_all.size());
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (i != 0 && i != 3) ::close(opened[i]);
  }
}

TEST(LiveConnectionScanTest, APidTakenByANewRunIsListedAgain) {
  idle_peer::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  sys::SocketInodes inodes(sys::Roots::live(), 64);
  auto old_run = std::make_unique<idle_peer::IdlePeer>(listener);
  const pid_t pid = old_run->pid();
  ASSERT_TRUE(old_run->command('c'));
  const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const std::vector<std::uint64_t>* got = nullptr;
  ASSERT_EQ(inodes.of(pid, 1u << 20, got), 0);
  const std::vector<std::uint64_t> old_inodes = *got;
  ASSERT_EQ(old_inodes, socket_inodes_listed(pid));
  old_run.reset();  // killed and reaped: the pid is free
  ::close(accepted);

  const pid_t taken = start_at_pid(pid, "pidtaker");
  if (taken < 0) GTEST_SKIP() << "a new process cannot be given a chosen pid here: " << std::strerror(-taken);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{taken};
  ASSERT_EQ(taken, pid);
  for (int reading = 0; reading < 2; ++reading) {
    ASSERT_EQ(inodes.of(pid, 1u << 20, got), 0);
    EXPECT_EQ(*got, socket_inodes_listed(pid));
    EXPECT_NE(*got, old_inodes);
  }
  // A gone process is not remembered.
  ::kill(taken, SIGKILL);
  ::waitpid(taken, nullptr, 0);
  reaper.pid = -1;
  EXPECT_EQ(inodes.of(pid, 1u << 20, got), ESRCH);
  EXPECT_EQ(inodes.access(pid), ESRCH);
}

TEST(LiveMachineTest, TicksAndGpu) {
  MacOSProcessProvider provider;
  provider.wait_for_kernel_reader();  // one reader for the whole test
  auto cores = provider.host_core_ticks();
  ASSERT_TRUE(cores);
  EXPECT_EQ(cores->size(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_CONF)));
  auto total = provider.host_cpu_ticks();
  ASSERT_TRUE(total);
  EXPECT_EQ(total->cpus, cores->size());
  struct stat st{};
  if (::stat("/dev/dri", &st) != 0) {
    auto gpu = provider.gpu_time_by_pid();
    ASSERT_TRUE(gpu);
    EXPECT_TRUE(gpu->empty());
    GTEST_SKIP() << "no DRM device here: GPU time is an empty map";
  }
  auto gpu = provider.gpu_time_by_pid();
  EXPECT_TRUE(gpu || gpu.error().kind() == PlatformError::Kind::NotSupported);
}

}  // namespace
}  // namespace ondac::platform
