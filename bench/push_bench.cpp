// What one process pass costs the daemon's event loop as subscribers are added: 1, 10 and 200
// connections subscribed to the plain snapshot, then as many holding one same view (sorted by CPU,
// 150 rows). Each pass broadcasts a fresh list of 500 scored processes and waits until every
// subscriber has read its line; the figure is the CPU time of the loop's thread per pass (the
// readers run on a thread of their own), so it should stay nearly flat: the line is written once
// and its bytes handed to every subscriber.
//
// Usage: ondara_push_bench [passes] (default 40)

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "lib/log.hpp"
#include "lib/push.hpp"
#include "rpc/listener.hpp"
#include "rpc/server.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "sync/broadcast.hpp"

namespace {

namespace rpc = ondac::daemon::rpc;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "push_bench: %s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<const std::vector<ondac::ScoredProcess>> snapshot(std::size_t count, std::uint64_t pass) {
  auto out = std::make_shared<std::vector<ondac::ScoredProcess>>();
  out->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ondac::ScoredProcess p;
    auto& s = p.sample;
    s.pid = static_cast<std::int32_t>(1000 + i);
    s.ppid = static_cast<std::int32_t>(i < 10 ? 1 : 1000 + i % 10);
    s.name = "process-" + std::to_string(i % 120);
    s.command = "/usr/lib/example/bin/" + s.name + " --flag value --other " + std::to_string(i);
    s.start_time = 500'000 + i;
    s.cpu_time_delta = 1'000'000 * ((i + pass) % 37);
    s.mem_resident = 10'000'000 + 4096 * i;
    s.phys_footprint = s.mem_resident;
    s.thread_count = static_cast<std::uint32_t>(1 + i % 40);
    s.observed_at = 1'700'000'000 + pass;
    s.interval_secs = 2.0;
    p.score.total = static_cast<std::uint8_t>(i % 100);
    p.severity.readings = {{ondac::Resource::Cpu, static_cast<double>(i % 37) * 0.02, ondac::Level::Normal}};
    out->push_back(std::move(p));
  }
  return out;
}

int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) die("connect failed");
  return fd;
}

// Sends one request and reads up to its reply line.
void call(int fd, const std::string& line) {
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) die("send failed");
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return;
  }
  die("no reply");
}

double thread_cpu_ms(pthread_t thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) die("no CPU clock for the loop thread");
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Figures {
  double cpu_ms_per_pass = 0;
  std::size_t line_bytes = 0;
};

Figures measure(asio::io_context& io, std::thread& loop, ondac::sync::BroadcastSender<ondac::PushEvent>& push,
                const std::filesystem::path& socket, std::size_t subscribers, const std::string& subscribe,
                std::size_t passes) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < subscribers; ++i) {
    fds.push_back(connect_to(socket));
    call(fds.back(), subscribe);
  }
  while (push.receiver_count() < subscribers) std::this_thread::yield();

  // Reads every subscriber until each has seen `lines` lines.
  std::vector<std::size_t> seen(subscribers, 0);
  std::size_t bytes = 0;
  auto drain_until = [&](std::size_t lines) {
    std::vector<pollfd> polls(subscribers);
    std::vector<char> chunk(1 << 16);
    for (;;) {
      std::size_t waiting = 0;
      for (std::size_t i = 0; i < subscribers; ++i) {
        polls[i] = {seen[i] < lines ? fds[i] : -1, POLLIN, 0};
        if (seen[i] < lines) ++waiting;
      }
      if (waiting == 0) return;
      if (::poll(polls.data(), polls.size(), 30000) <= 0) die("a subscriber got nothing for 30 s");
      for (std::size_t i = 0; i < subscribers; ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        const ssize_t n = ::read(fds[i], chunk.data(), chunk.size());
        if (n <= 0) die("a subscriber was disconnected");
        bytes += static_cast<std::size_t>(n);
        for (ssize_t k = 0; k < n; ++k) seen[i] += chunk[static_cast<std::size_t>(k)] == '\n';
      }
    }
  };

  const pthread_t loop_thread = loop.native_handle();
  double cpu = 0;
  for (std::size_t pass = 0; pass <= passes; ++pass) {
    auto list = snapshot(500, pass);  // made here, not on the loop
    std::promise<double> sent;
    asio::post(io, [&] {
      const double before = thread_cpu_ms(loop_thread);
      push.send(ondac::PushEvent{ondac::ProcessSnapshotList(std::move(list))});
      sent.set_value(before);
    });
    const double before = sent.get_future().get();
    drain_until(pass + 1);
    // The first pass warms the buffers up and is not counted.
    if (pass == 0) {
      bytes = 0;
      continue;
    }
    // The loop is idle again once every line has been read.
    std::promise<double> after;
    asio::post(io, [&] { after.set_value(thread_cpu_ms(loop_thread)); });
    cpu += after.get_future().get() - before;
  }
  for (const int fd : fds) ::close(fd);
  while (push.receiver_count() > 0) std::this_thread::yield();
  return {cpu / static_cast<double>(passes), bytes / (passes * subscribers)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t passes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
  if (passes == 0) die("passes must be positive");
  ondac::log::set_filter("ondacd=warn");  // one line per admitted connection otherwise
  std::string pattern = (std::filesystem::temp_directory_path() / "ondara-push-bench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  const auto socket = dir / "ondac.sock";
  {
    auto state = ondac::daemon::share_state(ondac::daemon::DaemonState{});
    auto listener = rpc::server::setup_listener(socket);
    if (!listener) die("listener: " + listener.error());
    ondac::sync::BroadcastSender<ondac::PushEvent> push(64);
    ondac::sync::CancellationToken shutdown;
    asio::io_context io;
    asio::thread_pool blocking(2);
    auto server = std::make_unique<rpc::RpcServer>(std::move(listener).value(), state, nullptr, nullptr, push,
                                                   shutdown, blocking.get_executor());
    server->set_peer_policy({static_cast<std::uint32_t>(::geteuid()), std::nullopt});
    asio::co_spawn(io, rpc::RpcServer::run(std::move(server)), asio::detached);
    std::thread loop([&] { io.run(); });

    const std::string plain = R"({"jsonrpc":"2.0","method":"Subscribe","id":1})" "\n";
    const std::string view =
        R"({"jsonrpc":"2.0","method":"SetProcessView","params":{"sort":{"key":"cpu"},"limit":150},"id":1})" "\n";
    std::printf("500 scored processes, %zu passes each; CPU of the daemon's event loop per pass\n", passes);
    {
      // The snapshot line alone, as the first subscriber to send a pass's list writes it.
      double cpu = 0;
      for (std::size_t pass = 0; pass <= passes; ++pass) {
        const auto list = snapshot(500, pass);
        const double before = thread_cpu_ms(pthread_self());
        const auto line = ondac::shared_notification_line(ondac::PushEvent{list});
        if (pass > 0) cpu += thread_cpu_ms(pthread_self()) - before;
      }
      std::printf("ProcessSnapshot  line alone       %8.3f ms per pass\n", cpu / static_cast<double>(passes));
    }
    for (const auto& [label, request] : {std::pair{"ProcessSnapshot", &plain}, std::pair{"ProcessView", &view}}) {
      for (const std::size_t subscribers : {1u, 10u, 200u}) {
        const Figures f = measure(io, loop, push, socket, subscribers, *request, passes);
        std::printf("%-16s %4zu subscribers  %8.2f ms per pass  %8.1f us per subscriber  line %7zu B\n", label,
                    subscribers, f.cpu_ms_per_pass, f.cpu_ms_per_pass * 1000 / static_cast<double>(subscribers),
                    f.line_bytes);
      }
    }
    shutdown.cancel();
    io.stop();
    loop.join();
    blocking.join();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
