// The Monitor tab's process list on the GUI thread (offscreen, 1280 x 800): 600 processes of which
// each push carries 150 rows, as the daemon sends them. Measured: the table model taking a push,
// a push applied and the table repainted, a client push (the line decoded, the list refreshed and
// repainted), and the process's CPU share over 60 pushes at 1 Hz (printed after the benchmarks;
// `--pushes N` changes how many).
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"
#include "ondara/ui/monitor/process_table.hpp"

namespace {

// Makes process rows from a pid and a turn number, writes them as JSON lines into a Unix socket
// and lets a real client on the same thread take them in. The link must be made before a push is
// sent, and after each push in the client benchmarks the event loop is run until the client holds
// the view with that push's observation time. The two cheaper benchmarks hand the rows straight to
// the model or the table. The CPU share run comes last and paces its pushes with a timer.
constexpr int kProcesses = 600;
constexpr int kRows = 150;

ondara::model::ScoredProcess bench_process(int pid, int turn) {
  ondara::model::ScoredProcess p;
  auto& s = p.sample;
  s.pid = pid;
  s.name = "worker-" + std::to_string(pid);
  s.process_class = "app";
  s.command = "/usr/libexec/workers/worker-" + std::to_string(pid) + " --slot " + std::to_string(pid % 17);
  // The only field that changes with the turn. Pid 100 gives 791900 % 5000 = 1900 on turn 0 and
  // 896629 % 5000 = 1629 on turn 1, each then times 1'000'000.
  s.cpu_time_delta = std::uint64_t((pid * 7919 + turn * 104729) % 5000) * 1'000'000;
  s.interval_secs = 5;
  s.mem_resident = std::uint64_t(20 + pid % 300) << 20;
  s.phys_footprint = s.mem_resident;
  s.disk_read_delta = std::uint64_t(pid % 13) * 65536;
  s.net_io_delta = std::uint64_t(pid % 11) * 4096;
  s.start_time = std::uint64_t(pid) * 10;
  s.identity = ondara::model::CodeIdentity{0, std::nullopt, std::nullopt};
  if (pid % 40 == 0) {
    ondara::model::ProcessSeverity sev;
    sev.level = pid % 80 == 0 ? ondara::model::Level::Critical : ondara::model::Level::Warning;
    sev.readings.push_back({"cpu", 90, sev.level});
    sev.dominant = "cpu";
    p.severity = sev;
  }
  return p;
}

// The 150 rows of push number `turn`: a window over the 600 processes that moves on each push.
std::vector<ondara::model::ScoredProcess> bench_rows(int turn) {
  std::vector<ondara::model::ScoredProcess> rows;
  // The pids of one push are distinct, since i * 3 stays below 600. Turns 0 and 1 share no pid:
  // their offsets leave remainders 0 and 2 when divided by 3, and wrapping at 600 keeps that.
  // Alternating the two pushes therefore replaces all 150 rows.
  for (int i = 0; i < kRows; ++i) rows.push_back(bench_process(100 + (i * 3 + turn * 5) % kProcesses, turn));
  return rows;
}

std::string row_line(const ondara::model::ScoredProcess& p) {
  const auto& s = p.sample;
  // Needs a command to be set, as bench_process does. Strings go in without JSON escaping, so
  // names and commands must stay free of quotes and backslashes.
  std::string out = R"({"sample":{"pid":)" + std::to_string(s.pid) + R"(,"name":")" + s.name +
                    R"(","class":"app","command":")" + *s.command + R"(","cpu_time_delta":)" +
                    std::to_string(s.cpu_time_delta) + R"(,"disk_read_delta":)" + std::to_string(s.disk_read_delta) +
                    R"(,"disk_write_delta":0,"net_io_delta":)" + std::to_string(s.net_io_delta) +
                    R"(,"mem_resident":)" + std::to_string(s.mem_resident) + R"(,"phys_footprint":)" +
                    std::to_string(s.mem_resident) + R"(,"start_time":)" + std::to_string(s.start_time) +
                    R"(,"virtual_mem":0,"thread_count":4,"interval_secs":5,"identity":{"uid":0}},)"
                    R"("score":{"total":10,"cpu_component":0,"gpu_component":0,"io_component":0,)"
                    R"("net_component":0,"mem_component":0})";
  // Rows without a severity leave the key out. Any level but Critical is written as Warning, which
  // fits the two levels bench_process sets.
  if (p.severity) {
    const char* level = p.severity->level == ondara::model::Level::Critical ? "Critical" : "Warning";
    out += std::string(R"(,"severity":{"level":")") + level +
           R"(","dominant":"cpu","readings":[{"resource":"cpu","value":90,"level":")" + level + R"("}]})";
  }
  return out + "}";
}

std::string push_line(int turn) {
  std::string rows;
  for (const auto& p : bench_rows(turn)) rows += (rows.empty() ? "" : ",") + row_line(p);
  // The counts are fixed and agree with bench_process over pids 100 to 699: 15 of them are
  // multiples of 40, of which 7 are multiples of 80 (critical) and 8 are not (warning), leaving
  // 585 normal. Changing kProcesses or the severity rule means changing them too.
  return R"({"jsonrpc":"2.0","method":"ProcessView","params":{"observed_at":)" + std::to_string(1765760000 + turn) +
         R"(,"total":600,"matching":600,"counts":{"total":600,"normal":585,"warning":8,"critical":7,)"
         R"("apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,)"
         R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" +
         rows + R"(],"extra":[]}})" + "\n";
}

// A daemon socket whose one connection the benchmark writes pushes into.
struct PushingDaemon {
  // Must stay the first member: path is built from it, and members are initialised in the order
  // they are declared.
  QTemporaryDir dir;
  std::string path = dir.filePath(QStringLiteral("d.sock")).toStdString();
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int peer = -1;
  PushingDaemon() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct starts zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 4);
  }
  ~PushingDaemon() {
    if (peer >= 0) ::close(peer);
    ::close(listen_fd);
  }
  bool link(ondara::core::DaemonClient& client) {
    client.setSocketPath(QString::fromStdString(path));
    client.connect();
    // Connecting first and accepting second works on one thread, because the kernel completes a
    // Unix stream connection as soon as it is queued on the listening socket.
    peer = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return peer >= 0 && client.isConnected();
  }
  void send(const std::string& line) const {
    std::size_t done = 0;
    while (done < line.size()) {
      const auto n = ::write(peer, line.data() + done, line.size() - done);
      // A failed write drops the rest of the line without a report; callers notice when
      // wait_for_view runs out of time.
      if (n <= 0) return;
      done += std::size_t(n);
    }
  }
};

// Runs the event loop until the client took in the view observed at `at`.
bool wait_for_view(const ondara::core::DaemonClient& client, std::uint64_t at) {
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    // Returns at once when nothing is pending, so this loop spins rather than sleeps and adds no
    // wake-up delay to the timings.
    QApplication::processEvents(QEventLoop::AllEvents);
    // The client may still hold the view of the push before, so having a view is not enough; the
    // time must match.
    if (client.processView() && client.processView()->observed_at == at) {
      QApplication::processEvents(QEventLoop::AllEvents);  // the list's refresh and the repaint
      return true;
    }
  }
  return false;
}

void BM_ModelTakesAPush(benchmark::State& state) {
  ondara::ui::ProcessTableModel model;
  const std::vector<std::vector<ondara::model::ScoredProcess>> pushes{bench_rows(0), bench_rows(1)};
  int turn = 0;
  for (auto _ : state) model.setRows(pushes[std::size_t(++turn % 2)]);
}
BENCHMARK(BM_ModelTakesAPush)->Unit(benchmark::kMicrosecond);

void BM_ApplyAndRepaint(benchmark::State& state) {
  ondara::ui::ProcessTable table;
  table.resize(1280, 800);
  table.show();
  QApplication::processEvents();
  const std::vector<std::vector<ondara::model::ScoredProcess>> pushes{bench_rows(0), bench_rows(1)};
  int turn = 0;
  for (auto _ : state) {
    table.apply(pushes[std::size_t(++turn % 2)], 160, {}, false);
    // repaint() paints before it returns, whereas update() would only queue the paint and leave it
    // out of the measured pass. A scroll area draws its contents on the viewport.
    table.viewport()->repaint();
  }
}
BENCHMARK(BM_ApplyAndRepaint)->Unit(benchmark::kMillisecond);

void BM_ClientPushToRepaintedList(benchmark::State& state) {
  PushingDaemon daemon;
  ondara::core::DaemonClient client;
  if (!daemon.link(client)) {
    state.SkipWithError("no link");
    return;
  }
  ondara::ui::ProcessListView list(client);
  list.resize(1280, 800);
  list.show();
  QApplication::processEvents();
  std::vector<std::string> lines{push_line(0), push_line(1)};
  int turn = 0;
  for (auto _ : state) {
    ++turn;
    const std::string& line = lines[std::size_t(turn % 2)];
    daemon.send(line);
    // Uses the same turn % 2 as the line sent: turn 1 waits for 1765760001, turn 2 for 1765760000.
    // Neighbouring pushes differ, so the old view cannot end the wait.
    if (!wait_for_view(client, std::uint64_t(1765760000 + turn % 2))) {
      state.SkipWithError("no view");
      return;
    }
    list.repaint();
    // Alternate observation times so each push is a new view.
    if (turn > 1) lines[std::size_t(turn % 2)] = push_line(turn % 2);
  }
}
BENCHMARK(BM_ClientPushToRepaintedList)->Unit(benchmark::kMillisecond);

// The whole Monitor tab as the app makes it (banner, strip, notes, list): a client push, one tab
// refresh and a repaint of the tab.
void BM_ClientPushToRefreshedTab(benchmark::State& state) {
  PushingDaemon daemon;
  ondara::core::DaemonClient client;
  if (!daemon.link(client)) {
    state.SkipWithError("no link");
    return;
  }
  // Declared after the client, so the tab is destroyed before the client it was made with.
  std::unique_ptr<QWidget> tab(ondara::ui::make_monitor_tab(client));
  tab->resize(1280, 800);
  tab->show();
  QApplication::processEvents();
  std::vector<std::string> lines{push_line(0), push_line(1)};
  int turn = 0;
  for (auto _ : state) {
    ++turn;
    daemon.send(lines[std::size_t(turn % 2)]);
    if (!wait_for_view(client, std::uint64_t(1765760000 + turn % 2))) {
      state.SkipWithError("no view");
      return;
    }
    // The cast is unchecked and holds only as long as make_monitor_tab returns a MonitorTabView.
    static_cast<ondara::ui::MonitorTabView*>(tab.get())->refresh();
    tab->repaint();
    if (turn > 1) lines[std::size_t(turn % 2)] = push_line(turn % 2);
  }
}
BENCHMARK(BM_ClientPushToRefreshedTab)->Unit(benchmark::kMillisecond);

// This clock adds up the CPU time of all threads in the process, so a share computed from it can
// pass 100 % of one core.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One push a second, as the daemon sends them; the share of one core the app spent meanwhile.
void cpu_share_at_one_hertz(int pushes) {
  PushingDaemon daemon;
  ondara::core::DaemonClient client;
  if (!daemon.link(client)) {
    std::puts("CPU share at 1 Hz: no link");
    return;
  }
  ondara::ui::ProcessListView list(client);
  list.resize(1280, 800);
  list.show();
  QApplication::processEvents();
  // Idle between pushes: the event loop sleeps until the next push or the socket wakes it.
  QEventLoop loop;
  QTimer pace;
  pace.setInterval(1000);
  int sent = 0;
  QObject::connect(&pace, &QTimer::timeout, [&] {
    // Quits one tick after the last push, so that push gets its full second too. With 60 pushes,
    // the first goes out at once, ticks 1 to 59 send the others and tick 60 ends the run after
    // about 60 seconds.
    if (sent == pushes) {
      loop.quit();
      return;
    }
    // The push is built and written in this same process, so that work counts towards the reported
    // share.
    daemon.send(push_line(sent++));
  });
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  // Sent without looking at the limit, so pushes must be at least 1; with 0 the equality test in
  // the timer would never be met. main checks this.
  daemon.send(push_line(sent++));
  pace.start();
  loop.exec();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_start;
  std::printf("CPU share over %d pushes at 1 Hz: %.2f %% of one core (%.3f s CPU in %.1f s)\n", pushes,
              100.0 * cpu / wall, cpu, wall);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int pushes = 60;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // The option and its value are taken out before Qt and the benchmark library see the
    // arguments. Without a value after it, the option is passed on like any other.
    if (std::strcmp(argv[i], "--pushes") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, and 0 leaves out the CPU share run.
      pushes = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // QApplication keeps a reference to this count and uses the array, so both are declared before
  // it and outlive it.
  int rest_count = int(rest.size());
  QApplication app(rest_count, rest.data());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (pushes > 0) cpu_share_at_one_hertz(pushes);
  return 0;
}
