// The app's daemon client on the GUI thread: the time from the daemon's bytes on the socket to
// the applied state and its signals, over a socket pair. Targets (release): a 150-row ProcessView
// push within 10 ms, a 500-row (about 1 MiB) SetProcessView reply within 50 ms.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <QtCore/QCoreApplication>

#include "lib/json_sink.hpp"
#include "lib/process.hpp"
#include "ondara/core/link/daemon_client.hpp"

namespace ondara::core {

// The client's private link, reached as its tests reach it.
class DaemonClientTestAccess {
 public:
  static void adopt(DaemonClient& client, int fd) { client.adopt(fd); }
};

}  // namespace ondara::core

namespace {

using ondara::core::DaemonClient;

std::string rows_json(int rows, std::size_t command_bytes) {
  std::string out;
  for (int i = 0; i < rows; ++i) {
    ondac::ScoredProcess p;
    p.sample.pid = 1000 + i;
    p.sample.name = "process-" + std::to_string(i);
    std::string command = "/usr/lib/some/where/process-" + std::to_string(i) + " --flag value";
    while (command.size() < command_bytes) command += " --option=" + std::to_string(command.size());
    p.sample.command = command;
    p.sample.cpu_time_delta = 123'456'789ull * static_cast<unsigned>(i % 7);
    p.sample.mem_resident = 50'000'000ull + static_cast<unsigned>(i);
    p.sample.start_time = 1'699'000'000'000ull + static_cast<unsigned>(i);
    p.sample.thread_count = 4;
    p.sample.ppid = 1;
    p.sample.interval_secs = 2.0;
    p.sample.identity = ondac::CodeIdentity{1000, ondac::Signing::Unsigned, std::nullopt};
    p.score.total = static_cast<std::uint8_t>(i % 100);
    p.score.cpu_component = 0.25f;
    p.severity.readings.push_back({ondac::Resource::Cpu, 12.5, ondac::Level::Normal});
    p.severity.readings.push_back({ondac::Resource::Memory, 5e7, ondac::Level::Normal});
    if (i > 0) out += ',';
    out += ondac::to_json_text(p);
  }
  return out;
}

std::string view_json(int rows, std::size_t command_bytes) {
  return R"({"observed_at":1700000000,"total":)" + std::to_string(rows) + R"(,"matching":)" +
         std::to_string(rows) +
         R"(,"counts":{"total":500,"normal":480,"warning":15,"critical":5,"apple":0,)"
         R"("third_party":0,"ad_hoc":0,"unsigned":500},"sums":{"disk_bytes_per_sec":1048576.5,)"
         R"("net_bytes_per_sec":2048.25,"watts":0},"rows":[)" +
         rows_json(rows, command_bytes) +
         R"(],"extra":[],"names":[{"name":"process-1","display":"Process One"}]})";
}

// A client whose link is one end of a socket pair; the bench writes the daemon's side.
struct Pair {
  DaemonClient client;
  int daemon_fd = -1;
  int applied = 0;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ondara::core::DaemonClientTestAccess::adopt(client, fds[0]);
    daemon_fd = fds[1];
    QObject::connect(&client, &DaemonClient::processCountChanged, [this](qint64) { ++applied; });
  }
  ~Pair() { ::close(daemon_fd); }

  // Writes the bytes from another thread (a large line outgrows the socket's buffer) while the
  // GUI thread's event loop reads and applies them.
  void deliver_and_apply(const std::string& bytes) {
    const int before = applied;
    std::thread writer([&] {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::write(daemon_fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return;
        sent += std::size_t(n);
      }
    });
    while (applied == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
    writer.join();
  }
  // The requests the client wrote, read and dropped.
  void drain_requests() const {
    char buf[65536];
    while (::recv(daemon_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

void BM_ProcessViewPush150(benchmark::State& state) {
  Pair pair;
  const std::string line =
      R"({"jsonrpc":"2.0","method":"ProcessView","params":)" + view_json(150, 0) + "}\n";
  for (auto _ : state) pair.deliver_and_apply(line);
  if (pair.client.topProcesses().size() != 150) state.SkipWithError("the view was not applied");
  state.counters["line_bytes"] = double(line.size());
}
BENCHMARK(BM_ProcessViewPush150)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetProcessViewReply500(benchmark::State& state) {
  Pair pair;
  const std::string result = view_json(500, 640);  // about 1 MiB
  std::int64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pair.client.sendProcessView();
    ++id;
    pair.drain_requests();
    const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}\n";
    state.ResumeTiming();
    pair.deliver_and_apply(line);
  }
  if (pair.client.topProcesses().size() != 500) state.SkipWithError("the reply was not applied");
  state.counters["line_bytes"] = double(result.size());
}
BENCHMARK(BM_SetProcessViewReply500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
