// The accept loop when accept fails for want of descriptors, buffers or memory: it pauses
// between failed accepts instead of spinning, says the failure rarely instead of flooding the
// log, and serves the waiting peer once descriptors are free again.
//
// Two ways to make accept fail: a lowered descriptor limit (restored before the case ends), and,
// for the errors a test cannot bring about for real, a seccomp filter on the event loop's thread
// only that answers accept with the error. Under the undefined-behaviour checker the first way
// is skipped: its dynamic type checks need a pipe, abort when none can be made, and cannot be
// suppressed in a build that stops at the first error.

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "../core/temp_dir.hpp"
#include "lib/log.hpp"
#include "lib/push.hpp"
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

}  // namespace
}  // namespace ondac::daemon::rpc
