// The process inspector's costs on the GUI thread (offscreen): one Now refresh of a process with
// 500 open descriptors when a 150-row push arrives, and the folding of 100,000 descriptors into
// the open-file list's groups.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"

namespace {

// Serves one prepared inspect record from a scripted daemon to a real client, so the Now view is
// timed with that record already in hand; each timed pass then gives the client a row set and the
// view its own row. The record and row 0 stand for the same process: both carry this pid and start
// time 7, and the two must keep agreeing. The folding benchmark needs neither daemon nor widget
// and works on a list it builds itself.
constexpr std::int32_t kBenchPid = 4242;

std::string bench_inspect_json() {
  std::string files;
  for (int fd = 0; fd < 500; ++fd) {
    if (!files.empty()) files += ",";
    // One descriptor in five is a socket, which gives 100 sockets and 400 files. The descriptions
    // repeat: fd 65 gets port 40000 + 65 % 60 = 40005, the same text as fd 5, and fd 91 gets
    // unit1.o like fd 1.
    const bool socket = fd % 5 == 0;
    files += R"({"fd":)" + std::to_string(fd) + R"(,"kind":")" + (socket ? "socket" : "file") +
             R"(","description":")" +
             (socket ? "TCP 127.0.0.1:" + std::to_string(40000 + fd % 60) + " -> 127.0.0.1:8080"
                     : "/home/dev/project/build/obj/unit" + std::to_string(fd % 90) + ".o") +
             "\"}";
  }
  return R"({"pid":)" + std::to_string(kBenchPid) +
         R"(,"start_time":7,"started_at":1765750000,"usage":{"user_time_ns":1,"system_time_ns":1,)"
         R"("phys_footprint":1,"lifetime_max_phys_footprint":1,"mem_resident_bytes":1,"virtual_mem_bytes":1,)"
         R"("thread_count":1,"running_threads":1,"open_fds":500,"ppid":1,"pageins":0,"task":{"context_switches":0,)"
         R"("faults":0,"cow_faults":0,"syscalls_mach":0,"syscalls_unix":0,"messages_sent":0,"messages_received":0},)"
         R"("task_read_failed":false},"files":[)" +
         files + R"(],"files_truncated":false})";
}

std::vector<ondara::model::ScoredProcess> bench_rows() {
  std::vector<ondara::model::ScoredProcess> rows(150);
  for (int i = 0; i < 150; ++i) {
    auto& s = rows[i].sample;
    s.pid = i == 0 ? kBenchPid : 5000 + i;
    // Row 0 gets 49 children, i = 3, 6 and so on up to 147; the other rows hang under pid 1.
    s.ppid = i == 0 ? 1 : (i % 3 == 0 ? kBenchPid : 1);
    s.name = "proc" + std::to_string(i);
    s.process_class = "Other";
    s.start_time = i == 0 ? 7 : 100 + i;
    s.interval_secs = 5;
    s.cpu_time_delta = 1'000'000'000;
    s.mem_resident = 1 << 24;
    ondara::model::ProcessSeverity sev;
    sev.readings = {{"cpu", 20, ondara::model::Level::Normal}, {"memory", 1e7, ondara::model::Level::Normal}};
    rows[i].severity = sev;
  }
  return rows;
}

void BM_NowRefreshOnPush(benchmark::State& state) {
  ondara::testkit::ScriptedDaemon daemon({{"GetProcessInspect", bench_inspect_json()}});
  ondara::core::DaemonClient client;
  client.setSocketPath(daemon.socketPath());
  client.connect();
  auto rows = bench_rows();
  client.setTopProcesses(rows);
  ondara::ui::ProcessInspectorView view(QStringLiteral("proc0"), rows[0], ondara::ui::ProcessInspectorView::Mode::Now,
                                        client, [] {});
  view.resize(320, 900);
  view.show();
  const QDeadlineTimer deadline(10000);
  while (!client.inspected() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // An error set before the loop makes the loop below run zero times, so no return is needed here.
  if (!client.inspected()) state.SkipWithError("no inspect record");
  QCoreApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    // n % 7 goes through 1 to 6 and then 0, so the delta stays between 1.00 and 1.06 billion and
    // differs from that of the pass before.
    rows[0].sample.cpu_time_delta = 1'000'000'000 + std::uint64_t(++n % 7) * 10'000'000;
    client.setTopProcesses(rows);  // the push: the inspector refreshes on the client's change
    view.setLive(rows[0]);         // and the tab hands it the new row
  }
}
BENCHMARK(BM_NowRefreshOnPush)->Unit(benchmark::kMillisecond);

void BM_Group100kDescriptors(benchmark::State& state) {
  std::vector<ondara::model::ProcessInspect::OpenFile> files;
  files.reserve(100'000);
  for (int fd = 0; fd < 100'000; ++fd) {
    // Each path occurs five times: entry-3.bin belongs to fds 3, 20003, 40003, 60003 and 80003.
    files.push_back({fd, ondara::model::OpenFileKind::File,
                     "/home/dev/project/build/cache/entry-" + std::to_string(fd % 20'000) + ".bin"});
  }
  for (auto _ : state) {
    auto lines = ondara::model::InspectTexts::list_lines(files, 40);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_Group100kDescriptors)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt picks its platform here, so the variable has to be set before; the 0 above keeps a value
  // already in the environment.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
