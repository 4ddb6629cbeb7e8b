// The Usage tab's refresh on the GUI thread (offscreen) when a push arrives: 15 app series, 200
// work sessions and 500 host-traffic rows, with a session selected so that its networks are summed
// from the host rows on every refresh. Target: 2 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/usage/usage_tab_view.hpp"

namespace {

// Measures how long the Usage tab takes to absorb a new process list once its other data is
// loaded. The JSON builders produce fixed replies, a scripted daemon serves them over a socket,
// and a real client fetches them for the view. Setup pumps the event loop until the large replies
// have arrived, selects a session and lets the view settle. The timed loop then alternates a push
// into the client with a direct refresh of the view.
std::string usage_series_json() {
  std::string out = "[";
  for (int i = 0; i < 15; ++i) {
    std::string points;
    // The last field varies by app and point within 10 to 49: app 3 at point 20 gives 10 + 60 % 40
    // = 30, while app 0 stays flat at 10.
    for (int p = 0; p < 60; ++p) points += (p ? "," : "") + std::string("[") + std::to_string(p) + ",1,2," + std::to_string(10 + (i * p) % 40) + "]";
    out += (i ? "," : "") + std::string(R"({"name":"app)") + std::to_string(i) + R"(","points":[)" + points +
           R"(],"cores":1.25,"memory_bytes":104857600})";
  }
  return out + "]";
}

// Builds sessions of two processes each. The first is named from a cycle of 25, so session 32
// lists proc7 just as session 7 does, and that name also occurs in the host rows; git has no host
// rows.
std::string usage_sessions_json() {
  std::string out = R"({"since":0,"until":3600,"sessions":[)";
  for (int i = 0; i < 200; ++i) {
    out += (i ? "," : "") + std::string(R"({"session":"session-)") + std::to_string(i) +
           R"(","project":"/home/dev/src/project-)" + std::to_string(i) + R"(","started_by":"terminal",)" +
           (i % 3 == 0 ? R"("agent":"agent-x",)" : "") +
           R"("cores":0.5,"memory_bytes":52428800,"energy_watts":0,"processes":[{"name":"proc)" + std::to_string(i % 25) +
           R"(","cores":0.4,"memory_bytes":1048576,"energy_watts":0},{"name":"git","cores":0.1,"memory_bytes":1024,"energy_watts":0}]})";
  }
  return out + "]}";
}

// Process names repeat every 25 rows, so each name owns 20 of the 500: proc7 has rows 7, 32, up to
// 482. Those 20 rows carry 8 different asn values, since steps of 25 modulo 40 repeat after eight,
// which gives a per-network sum something to group.
std::string usage_hosts_json() {
  std::string out = "[";
  for (int i = 0; i < 500; ++i) {
    out += (i ? "," : "") + std::string(R"({"process":"proc)") + std::to_string(i % 25) + R"(","remote_ip":"198.51.100.)" +
           std::to_string(i % 250) + R"(","bytes_in":)" + std::to_string(1000 + i) + R"(,"bytes_out":)" +
           std::to_string(500 + i) + R"(,"scope":"public","asn":)" + std::to_string(64500 + i % 40) +
           R"(,"org":"Org )" + std::to_string(i % 40) + R"("})";
  }
  return out + "]";
}

// Locals are destroyed in reverse order, so the view goes before the client it was built on, and
// the client before the daemon it is connected to.
void BM_UsageRefreshOnPush(benchmark::State& state) {
  ondara::testkit::ScriptedDaemon daemon({{"GetTopConsumers", usage_series_json()},
                                          {"GetSessionUsage", usage_sessions_json()},
                                          {"GetHostTraffic", usage_hosts_json()},
                                          {"GetClassBreakdown", R"([{"class":"app","total_score":10,"process_count":4,"energy_watts":0}])"},
                                          {"GetBatteryHistory", "[]"},
                                          {"GetSystemStateHistory", "[]"},
                                          {"GetSystemResourceHistory", "[]"}});
  ondara::core::DaemonClient client;
  client.setSocketPath(daemon.socketPath());
  client.connect();
  ondara::ui::UsageTabView::Hooks hooks;
  hooks.hostNamer = [] { return new ondara::ui::AddressOnlyNamer; };
  ondara::ui::UsageTabView view(client, [](std::optional<QString>, std::optional<QString>) {}, hooks);
  view.resize(1100, 800);
  view.show();
  const QDeadlineTimer deadline(10000);
  // Replies come in through the event loop, so it has to be pumped here. The counts match what the
  // builders generate, 500 host rows and 15 series; the deadline keeps a lost reply from hanging
  // the run.
  while (!(client.sessionUsage() && client.topHosts().size() == 500 && client.topConsumerSeries().size() == 15) &&
         !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!client.sessionUsage()) state.SkipWithError("no session reply");
  view.select(ondara::ui::UsageSelection{ondara::ui::UsageSelection::Kind::Session, client.sessionUsage()->sessions[7].id()});
  // Handles events queued by the selection now, so that they don't fall into the first timed pass.
  QCoreApplication::processEvents();
  // The list is prepared once, outside the timing. Its names run from proc0 to proc149, of which
  // the first 25 also occur in the host rows.
  std::vector<ondara::model::ScoredProcess> rows(150);
  for (int i = 0; i < 150; ++i) rows[static_cast<std::size_t>(i)].sample.name = "proc" + std::to_string(i);
  for (auto _ : state) {
    client.setTopProcesses(rows);  // the push
    // No events are processed inside the loop, so a redraw queued by the push would not run here;
    // the direct call puts its cost in the measurement.
    view.refresh();                // what the scheduled redraw does
  }
}
BENCHMARK(BM_UsageRefreshOnPush)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The platform is read during construction; the zero passed to setenv above lets a value already
  // in the environment win.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
