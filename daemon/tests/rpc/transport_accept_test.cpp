// The accept loop when accept fails for want of descriptors, buffers or memory: it pauses
// between failed accepts instead of spinning, says the failure rarely instead of flooding the
// log, and serves the waiting peer once descriptors are free again.
//
// When the table is full of idle connections, the one idle longest is shed so that a new peer is
// served at once.
//
// Two ways to make accept fail: a lowered descriptor limit (restored before the case ends), and,
// for the errors a test cannot bring about for real, a seccomp filter on the event loop's thread
// only that answers accept with the error. Under the undefined-behaviour checker the first way
// is skipped: its dynamic type checks need a pipe, abort when none can be made, and cannot be
// suppressed in a build that stops at the first error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "../core/temp_dir.hpp"
#include "lib/log.hpp"
#include "lib/push.hpp"
#include "rpc/connection_table.hpp"
#include "rpc/listener.hpp"
#include "rpc/server.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "sync/broadcast.hpp"

// Present only in programs built with the undefined-behaviour checker.
extern "C" __attribute__((weak)) char __ubsan_vptr_type_cache[];

namespace ondac::daemon::rpc {
namespace {

template <class F>
bool accept_eventually(F&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// Fills the descriptor table under a lowered soft limit; gives everything back when it ends.
class AcceptExhaustion {
 public:
  AcceptExhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~AcceptExhaustion() {
    release();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  AcceptExhaustion(const AcceptExhaustion&) = delete;
  AcceptExhaustion& operator=(const AcceptExhaustion&) = delete;

  // True once no descriptor is left.
  bool fill() {
    for (;;) {
      const int fd = ::dup(STDERR_FILENO);
      if (fd < 0) return errno == EMFILE;
      held_.push_back(fd);
    }
  }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// From the calling thread on, accept and accept4 fail with `error` (other threads are untouched).
bool accept_fails_on_this_thread(int error) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

struct AcceptCase {
  const char* name;
  int injected;  // 0: the real descriptor limit
  std::chrono::milliseconds warning_period;
  std::size_t most_warnings;  // within the watched span
  const char* text;
};

TEST(TransportAccept, ExhaustedResourcesPauseTheLoopAndAreSaidRarely) {
  // The span watched while every accept fails. A loop that pauses 100 ms between tries fails at
  // most 1 + span / 100 ms times in it, however slow the machine; a spinning one thousands of
  // times.
  constexpr auto kWatched = std::chrono::milliseconds(600);
  constexpr auto kEach = std::chrono::milliseconds(0);  // every failure said: counts the tries
  constexpr auto kNormal = std::chrono::milliseconds(10'000);
  const AcceptCase cases[] = {
      {"descriptor limit, every failure said", 0, kEach, 8, "Too many open files"},
      {"descriptor limit, normal warning period", 0, kNormal, 1, "Too many open files"},
      {"EMFILE", EMFILE, kEach, 8, "Too many open files"},
      {"ENFILE", ENFILE, kEach, 8, "Too many open files in system"},
      {"ENOBUFS", ENOBUFS, kEach, 8, "No buffer space available"},
      {"ENOMEM", ENOMEM, kEach, 8, "Cannot allocate memory"},
      {"ENOMEM, normal warning period", ENOMEM, kNormal, 1, "Cannot allocate memory"},
  };
  char* volatile type_cache = __ubsan_vptr_type_cache;
  const bool type_checks_need_descriptors = type_cache != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.injected == 0 && type_checks_need_descriptors) continue;
    testing::TempDir dir;
    const auto socket_path = dir / "ondacd.sock";
    auto listener = server::setup_listener(socket_path);
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto state = share_state(DaemonState{});
    sync::BroadcastSender<PushEvent> push{8};
    sync::CancellationToken token;
    asio::io_context io{1};
    asio::thread_pool workers{1};
    auto server = std::make_unique<RpcServer>(std::move(listener).value(), state, nullptr, nullptr,
                                              push, token, workers.get_executor());
    server->set_accept_warning_period(c.warning_period);
    log::Capture capture;
    const auto failures = [&] { return capture.count("Failed to accept connection"); };
    std::atomic<bool> finished{false};
    std::atomic<bool> filtered{false};
    asio::co_spawn(io, RpcServer::run(std::move(server)),
                   [&](std::exception_ptr) { finished = true; });
    std::thread loop([&] {
      if (c.injected != 0) filtered = accept_fails_on_this_thread(c.injected);
      io.run();
    });
    const auto stop = [&] {
      token.cancel();
      EXPECT_TRUE(accept_eventually([&] { return finished.load(); }));
      io.stop();
      loop.join();
      workers.join();
    };
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const auto watch = [&] {
      EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
          << std::strerror(errno);
      EXPECT_TRUE(accept_eventually([&] { return failures() > 0; }));
      std::this_thread::sleep_for(kWatched);
      EXPECT_GE(failures(), 1u);
      EXPECT_LE(failures(), c.most_warnings);
      EXPECT_EQ(capture.count(std::string("Failed to accept connection: ") + c.text), failures());
    };
    if (c.injected != 0) {
      ASSERT_TRUE(accept_eventually([&] { return filtered.load() || finished.load(); }));
      if (!filtered) {
        stop();
        ::close(client);
        GTEST_SKIP() << "seccomp filters are refused here";
      }
      watch();
      ::close(client);
      stop();
      continue;
    }
    // The server makes its event loop's descriptors when it starts on the loop's thread: the
    // table is filled only once it listens, or the server could not start at all.
    ASSERT_TRUE(accept_eventually([&] { return capture.count("RPC server listening") > 0; }));
    {
      AcceptExhaustion exhaustion;
      ASSERT_TRUE(exhaustion.fill());
      watch();
    }
    // Descriptors are back: the waiting peer is served.
    const std::string request = R"({"jsonrpc":"2.0","method":"Nope","id":7})"
                                "\n";
    EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    timeval guard{60, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char reply[512];
    const ssize_t n = ::read(client, reply, sizeof reply);
    EXPECT_GT(n, 0);
    if (n > 0) {
      EXPECT_NE(std::string(reply, static_cast<std::size_t>(n)).find(R"("id":7)"),
                std::string::npos);
    }
    ::close(client);
    stop();
  }
}

// The table's choice, on its own clock: the connection idle longest goes, never a subscriber nor
// one whose request is being answered; each goes once, and with none that may go nothing does.
TEST(TransportConnectionTable, ShedsTheLongestIdleOfThoseThatMayGo) {
  auto ms = std::make_shared<std::atomic<std::int64_t>>(0);
  auto table = std::make_shared<ConnectionTable>(
      [ms] { return ConnectionTable::TimePoint{} + std::chrono::milliseconds(ms->load()); });
  std::string shed;
  auto entry = [&](char name) {
    return std::make_unique<ConnectionTable::Entry>(table, [&shed, name] { shed.push_back(name); });
  };
  auto a = entry('a');
  *ms += 1000;
  auto b = entry('b');
  *ms += 1000;
  auto c = entry('c');
  *ms += 1000;
  auto d = entry('d');
  a->set_subscribed(true);
  b->set_answering(true);
  *ms += 1000;
  d->active();
  EXPECT_EQ(table->size(), 4u);
  EXPECT_TRUE(table->shed_longest_idle());
  EXPECT_EQ(shed, "c");
  EXPECT_EQ(table->size(), 3u);
  EXPECT_TRUE(table->shed_longest_idle());
  EXPECT_EQ(shed, "cd");
  EXPECT_FALSE(table->shed_longest_idle());
  b->set_answering(false);
  EXPECT_TRUE(table->shed_longest_idle());
  a->set_subscribed(false);
  EXPECT_TRUE(table->shed_longest_idle());
  EXPECT_EQ(shed, "cdba");
  EXPECT_FALSE(table->shed_longest_idle());
  EXPECT_EQ(table->shed(), 4u);
  c.reset();
  EXPECT_EQ(table->size(), 0u);
}

// Idle peers of another process fill this process's descriptor table (under a lowered limit) and
// wait in the listener's queue beyond it; a peer that connects after them is still answered: each
// failed accept sheds the connection idle longest.
TEST(TransportAccept, AFullTableShedsTheLongestIdleConnectionForANewPeer) {
  char* volatile type_cache = __ubsan_vptr_type_cache;
  if (type_cache != nullptr) GTEST_SKIP() << "the type checks of this build need free descriptors";
  testing::TempDir dir;
  const auto socket_path = dir / "ondacd.sock";
  auto listener = server::setup_listener(socket_path);
  ASSERT_TRUE(listener.ok()) << listener.error();
  auto state = share_state(DaemonState{});
  sync::BroadcastSender<PushEvent> push{8};
  sync::CancellationToken token;
  asio::io_context io{1};
  asio::thread_pool workers{1};
  auto server = std::make_unique<RpcServer>(std::move(listener).value(), state, nullptr, nullptr, push,
                                            token, workers.get_executor());
  log::Capture capture;
  std::atomic<bool> finished{false};
  asio::co_spawn(io, RpcServer::run(std::move(server)), [&](std::exception_ptr) { finished = true; });
  std::thread loop([&] { io.run(); });
  ASSERT_TRUE(accept_eventually([&] { return capture.count("RPC server listening") > 0; }));

  // Everything this process needs once the table is full is made first.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  timeval guard{30, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  int highest = 0;
  std::size_t open_now = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(e.path().filename().string()));
    ++open_now;
  }
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest) + 17;
  const std::size_t free_slots = static_cast<std::size_t>(low.rlim_cur) - (open_now - 1);
  const std::size_t idle_peers = free_slots + 8;  // the rest wait in the listener's queue

  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);  // or the child would wait for itself
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (std::size_t i = 0; i < idle_peers; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    }
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    (void)::read(hold[0], &c, 1);  // until the test lets go
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  const bool connected = child > 0 && ::read(ready[0], &c, 1) == 1;
  // Full: accepts fail now.
  const bool full = connected && accept_eventually([&] { return capture.count("Failed to accept connection") > 0; });
  std::string reply;
  if (full) {
    const std::string request = R"({"jsonrpc":"2.0","method":"Nope","id":7})" "\n";
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(client, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[512];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n > 0) reply.assign(buffer, static_cast<std::size_t>(n));
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::close(hold[1]);
  ::close(ready[0]);
  ::close(client);
  if (child > 0) ::waitpid(child, nullptr, 0);
  token.cancel();
  EXPECT_TRUE(accept_eventually([&] { return finished.load(); }));
  io.stop();
  loop.join();
  workers.join();

  ASSERT_GT(child, 0);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(full);
  EXPECT_NE(reply.find(R"("id":7)"), std::string::npos) << reply;
  EXPECT_GE(capture.count("No descriptor left for a new RPC client: ended the connection idle longest"), 1u);
}

}  // namespace
}  // namespace ondac::daemon::rpc
