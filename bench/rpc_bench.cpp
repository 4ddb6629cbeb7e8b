// Requests per second and latency of the RPC server over its socket, with a state of 500 scored
// processes: GetProcesses with top_n 500 (the largest process reply) and GetStatus, first from one
// connection one request at a time, then from 32 connections at once. Then the history case: a
// week-sized store behind the server; one client repeats the 7-day GetTopConsumers (limit 500) and
// GetProcessHistory while another sends GetStatus one at a time. GetStatus latency with and
// without that load (target p99 <= 2 ms under load) and each 7-day method's latency and reply size.
// Also the time to write the process tree's text of 2,000 processes, on the worker pool (target: a
// few tens of milliseconds at most).
//
// Usage: ondara_rpc_bench [requests per connection] [processes of the week store]
//        (defaults 400 and 300)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "lib/push.hpp"
#include "rpc/listener.hpp"
#include "rpc/process_tree.hpp"
#include "rpc/server.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "storage/mod.hpp"
#include "sync/broadcast.hpp"
#include "week_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace rpc = ondac::daemon::rpc;

// Worker threads call this too, so one failed request ends the whole run with status 1 instead of
// leaving a gap in the figures.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "rpc_bench: %s\n", what.c_str());
  std::exit(1);
}

// 500 processes as a busy machine shows them: every one with an interval (so with rates), a few
// above Normal, under a handful of parents.
std::vector<ondac::ScoredProcess> synthetic_processes(std::size_t count) {
  // All fields derive from the index, so each run serves the same list and reply sizes can be
  // compared between runs.
  std::vector<ondac::ScoredProcess> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ondac::ScoredProcess p;
    auto& s = p.sample;
    s.pid = static_cast<std::int32_t>(1000 + i);
    // The first ten processes hang under pid 1 and the rest under those ten: i = 123 gets parent
    // 1003. This gives the process tree two levels to walk.
    s.ppid = static_cast<std::int32_t>(i < 10 ? 1 : 1000 + i % 10);
    // Names repeat every 120 processes, so i = 5 and i = 125 are both process-5 and differ in pid,
    // start time and command.
    s.name = "process-" + std::to_string(i % 120);
    s.command = "/usr/lib/example/bin/" + s.name + " --flag value --other " + std::to_string(i);
    s.start_time = 500'000 + i;
    s.cpu_time_delta = 1'000'000 * (i % 37);
    s.disk_read_delta = 4096 * (i % 11);
    s.disk_write_delta = 8192 * (i % 7);
    s.mem_resident = 10'000'000 + 4096 * i;
    s.phys_footprint = s.mem_resident;
    s.thread_count = static_cast<std::uint32_t>(1 + i % 40);
    s.observed_at = 1'700'000'000;
    s.interval_secs = 5.0;
    s.read_span_secs = 5.0;
    p.score.total = static_cast<std::uint8_t>(i % 100);
    // The test for 50 comes first, so i = 100, a multiple of both, is Critical. Of 500 processes
    // 10 are Critical, 20 Warning and 470 Normal.
    p.severity.level = i % 50 == 0 ? ondac::Level::Critical
                       : i % 20 == 0 ? ondac::Level::Warning
                                     : ondac::Level::Normal;
    p.severity.dominant = ondac::Resource::Cpu;
    p.severity.readings = {{ondac::Resource::Cpu, static_cast<double>(i % 37) * 0.02, p.severity.level},
                           {ondac::Resource::Memory, static_cast<double>(s.mem_resident),
                            ondac::Level::Normal}};
    out.push_back(std::move(p));
  }
  return out;
}

// One blocking connection that has at most one request in flight: call returns only once its reply
// line is complete. It has no lock, so a client must be used by one thread at a time.
class Client {
 public:
  explicit Client(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) die("socket failed");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and the copy leaves out the last byte, so the path stays
    // null-terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      die("connect failed: " + std::string(std::strerror(errno)));
    }
  }
  ~Client() { ::close(fd_); }
  // The client owns its descriptor and closes it in the destructor; a copy would close the same
  // number twice. This also leaves it without a move, which is why run holds clients through
  // unique_ptr.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one line and reads its reply line; returns the reply's size.
  std::size_t call(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return that die can report, where SIGPIPE would end the process silently.
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) die("send failed");
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        // find returns npos, the largest size_t, when the text is absent, so the comparison is
        // true only for a match inside this line. A failed request thus stops the run and is not
        // timed as a fast reply.
        if (buffer_.find("\"error\"") < newline) die("error reply: " + buffer_.substr(0, newline));
        // Bytes after the newline stay in the buffer for the next call. The returned size counts
        // the newline.
        buffer_.erase(0, newline + 1);
        return newline + 1;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) die("connection closed by the daemon");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Result of one series of requests. reply_bytes is the sum over all replies, and the printing code
// divides it by requests for the mean. The load thread in history_case leaves seconds at 0, as no
// rate is printed for it.
struct Figures {
  std::size_t requests = 0;
  double seconds = 0;
  std::vector<double> latencies_us;
  std::size_t reply_bytes = 0;
};

// Nearest-rank percentile without interpolation. It sorts the caller's vector in place, and
// callers rely on that to read the maximum from back(). With 400 values, p = 0.99 gives 0.99 * 399
// + 0.5 = 395.51, so index 395.
double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void report(const char* label, Figures f) {
  const double p50 = percentile(f.latencies_us, 0.50);
  const double p99 = percentile(f.latencies_us, 0.99);
  std::printf("%-40s %8zu req  %10.0f req/s  p50 %8.0f us  p99 %8.0f us  reply %7zu B\n", label,
              f.requests, static_cast<double>(f.requests) / f.seconds, p50, p99,
              f.requests ? f.reply_bytes / f.requests : 0);
}

// Opens the connections, sends one unmeasured request on each, then gives every client a thread
// that sends its requests back to back. The latencies of all connections are merged, so
// percentiles are over requests, not over connections.
Figures run(const std::filesystem::path& socket, const std::string& line, std::size_t connections,
            std::size_t per_connection) {
  // One slot per thread, sized before the threads start and never resized while they run, so they
  // write without a lock. The slots are merged only after the joins.
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::size_t> bytes(connections, 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t c = 0; c < connections; ++c) clients.push_back(std::make_unique<Client>(socket));
  for (auto& client : clients) client->call(line);  // warm up each connection

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < connections; ++c) {
    // c is captured by value because the loop variable moves on while the threads run.
    threads.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      latencies[c].reserve(per_connection);
      for (std::size_t i = 0; i < per_connection; ++i) {
        const auto t0 = Clock::now();
        bytes[c] += clients[c]->call(line);
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  // The clock is read before the flag is raised, so no request falls outside the measured time.
  // Thread creation is left out, since the threads spin until go is set.
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  Figures f;
  // Wall time up to the last thread's end, so a slow connection lowers the req/s figure for the
  // whole group.
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::size_t c = 0; c < connections; ++c) {
    f.latencies_us.insert(f.latencies_us.end(), latencies[c].begin(), latencies[c].end());
    f.reply_bytes += bytes[c];
  }
  f.requests = f.latencies_us.size();
  return f;
}

void report_status(const char* label, Figures f) {
  const double p50 = percentile(f.latencies_us, 0.50);
  const double p99 = percentile(f.latencies_us, 0.99);
  // The two percentile calls above must come first: only then is back() the largest value and not
  // the latest.
  const double max = f.latencies_us.empty() ? 0 : f.latencies_us.back();  // sorted by percentile
  std::printf("%-40s %8zu req  p50 %8.0f us  p99 %8.0f us  max %8.0f us\n", label, f.requests, p50,
              p99, max);
}

// GetStatus one at a time while another connection repeats the two 7-day history requests.
void history_case(const std::filesystem::path& socket, std::size_t requests) {
  const std::string status = R"({"jsonrpc":"2.0","method":"GetStatus","id":2})" "\n";
  const std::string top =
      R"({"jsonrpc":"2.0","method":"GetTopConsumers","params":{"window":"Last7Days","limit":500},"id":3})" "\n";
  const std::string history =
      R"({"jsonrpc":"2.0","method":"GetProcessHistory","params":{"name":"proc7","window":"Last7Days"},"id":4})" "\n";
  report_status("GetStatus idle, 1 connection", run(socket, status, 1, requests));

  std::atomic<bool> stop{false};
  // Set after the first history reply arrives, so the loaded measurement cannot begin before the
  // load has run.
  std::atomic<bool> started{false};
  // Written by the load thread alone and read after load.join(), so they need no lock.
  Figures top_f, history_f;
  std::thread load([&] {
    // A connection of its own, so status requests never queue behind a history reply on the same
    // socket.
    Client client(socket);
    while (!stop.load()) {
      for (const auto& [line, figures] : {std::make_pair(&top, &top_f), std::make_pair(&history, &history_f)}) {
        const auto t0 = Clock::now();
        figures->reply_bytes += client.call(*line);
        figures->latencies_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        ++figures->requests;
        started = true;
      }
    }
  });
  // Let the load start before measuring.
  while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Figures loaded = run(socket, status, 1, requests);
  // The flag is checked only between pairs, so the load finishes the pair it is in and both
  // methods end with the same request count.
  stop = true;
  load.join();
  report_status("GetStatus under 7-day history load", std::move(loaded));
  for (auto* f : {&top_f, &history_f}) {
    const char* label = f == &top_f ? "7-day GetTopConsumers limit 500" : "7-day GetProcessHistory";
    const double p50 = percentile(f->latencies_us, 0.50);
    std::printf("%-40s %8zu req  p50 %8.0f us  max %8.0f us  reply %9zu B\n", label, f->requests,
                p50, f->latencies_us.empty() ? 0 : f->latencies_us.back(),
                f->requests ? f->reply_bytes / f->requests : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t per_connection = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400;
  // strtoul yields 0 for text that is not a number, so this check catches that as well as a
  // literal 0.
  if (per_connection == 0) die("requests per connection must be positive");
  const int week_processes = argc > 2 ? std::atoi(argv[2]) : 300;
  if (week_processes <= 0) die("processes of the week store must be positive");

  std::string pattern = (std::filesystem::temp_directory_path() / "ondara-rpc-bench.XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, so dir may be built from it only
  // afterwards.
  if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  const auto socket = dir / "ondac.sock";

  {
    auto opened = ondac::storage::Storage::open(dir / "daemon.db");
    if (!opened) die("store: " + opened.error().message());
    auto storage = std::move(opened).value();

    ondac::daemon::DaemonState initial;
    initial.processes = synthetic_processes(500);
    initial.started_at = Clock::now();
    auto state = ondac::daemon::share_state(std::move(initial));

    auto listener = rpc::server::setup_listener(socket);
    if (!listener) die("listener: " + listener.error());
    ondac::sync::BroadcastSender<ondac::PushEvent> push(64);
    ondac::sync::CancellationToken shutdown;
    asio::io_context io;
    asio::thread_pool blocking(2);
    auto server = std::make_unique<rpc::RpcServer>(std::move(listener).value(), state, storage,
                                                   nullptr, push, shutdown,
                                                   blocking.get_executor());
    // Must come before the spawn below, which moves the server into its coroutine and leaves this
    // pointer empty.
    server->set_peer_policy({static_cast<std::uint32_t>(::geteuid()), std::nullopt});
    asio::co_spawn(io, rpc::RpcServer::run(std::move(server)), asio::detached);
    // Started after co_spawn on purpose: io.run() returns at once when the context has no work.
    std::thread loop([&] { io.run(); });

    const std::string processes =
        R"({"jsonrpc":"2.0","method":"GetProcesses","params":{"top_n":500},"id":1})" "\n";
    const std::string status = R"({"jsonrpc":"2.0","method":"GetStatus","id":2})" "\n";
    std::printf("500 scored processes; %zu requests per connection\n", per_connection);
    report("GetProcesses top_n 500, 1 connection", run(socket, processes, 1, per_connection));
    report("GetStatus, 1 connection", run(socket, status, 1, per_connection * 4));
    // The large reply gets a quarter of the requests: 400 gives 101 per connection, 3232 in total.
    // The + 1 keeps at least one request when the argument is below 4.
    report("GetProcesses top_n 500, 32 connections", run(socket, processes, 32, per_connection / 4 + 1));
    report("GetStatus, 32 connections", run(socket, status, 32, per_connection));

    {
      const auto many = synthetic_processes(2000);
      // Called directly on this thread, not through the socket. The minimum of 20 runs filters out
      // interruptions by other work on the machine.
      double best = 1e9;
      std::size_t bytes = 0;
      for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        bytes = rpc::write_process_tree(many).size();
        best = std::min(best, ondac::bench::ms_since(start));
      }
      std::printf("%-40s best of 20 %8.1f ms  text %9zu B\n", "GetProcessTree text, 2000 processes", best, bytes);
    }

    // The history case: the week ending now (the server's clock is the wall clock).
    const auto fill = Clock::now();
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Rounds down to a whole multiple of 300 seconds: 1700000123 becomes 1700000100.
    ondac::bench::fill_week(*storage, week_processes, now / 300 * 300);
    std::printf("week-sized store of %d processes filled in %.1f s\n", week_processes,
                ondac::bench::ms_since(fill) / 1000);
    // Runs last, so the cases above are measured before the store is filled.
    history_case(socket, per_connection * 4);

    shutdown.cancel();
    // stop makes io.run() return even with work pending, so the join can finish. The loop must be
    // joined before this block ends, because io, state and storage are destroyed there.
    io.stop();
    loop.join();
    blocking.join();
  }
  std::error_code ec;
  // Done after the inner block, once the store and server objects are gone. The error_code
  // overload does not report a failed removal by throwing, so the exit status stays 0.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
