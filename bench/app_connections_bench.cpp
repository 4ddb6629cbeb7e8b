// The Connections table at each redraw (offscreen): 2,000 live sockets folded into groups,
// sectioned by organization, sorted by traffic, the table model rebuilt and the user's collapsed
// sections, selection and top row restored by id. Target: 16 ms per redraw.
// The Overview mode rebuilt over 500 stored-traffic rows (apps, organisations, countries, hosts
// and the footer), unfiltered and narrowed to one app. Target: 5 ms per rebuild. A third run
// switches between the two on every rebuild, so every reused row takes new texts (or hides).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/connections/connections_overview_view.hpp"
#include "ondara/model/connections/connection_rows.hpp"
#include "ondara/ui/connections/connection_table.hpp"

namespace {

using namespace ondara;

struct Fixture {
  std::vector<model::ConnectionSnapshot> sockets;
  std::map<std::string, model::GeoPlace> places;
  std::vector<model::HostTraffic> traffic;
};

// 2,000 sockets: 200 processes, each with 10 sockets over 5 addresses of 40 organisations.
Fixture two_thousand_sockets() {
  Fixture f;
  for (int p = 0; p < 200; ++p) {
    for (int s = 0; s < 10; ++s) {
      const int host = (p * 5 + s / 2) % 1000;
      const std::string ip = "198.18." + std::to_string(host / 250) + "." + std::to_string(host % 250);
      f.sockets.push_back({1000 + p, "app" + std::to_string(p), ip, static_cast<std::uint16_t>(443 + s % 3),
                           static_cast<std::uint16_t>(40000 + s), model::NetProtocol::Tcp,
                           s % 4 == 0 ? model::TcpState::TimeWait : model::TcpState::Established});
      model::GeoPlace place;
      place.scope = model::GeoScope::Public;
      place.country = host % 3 == 0 ? "DE" : host % 3 == 1 ? "US" : "JP";
      place.asn = 64500 + host % 40;
      place.org = "Network " + std::to_string(host % 40);
      f.places[ip] = place;
      if (f.traffic.size() < 500 && s % 2 == 0) {
        f.traffic.push_back({"app" + std::to_string(p), ip, static_cast<std::uint64_t>(host) * 1000, 500, place});
      }
    }
  }
  return f;
}

void BM_RebuildTwoThousandSockets(benchmark::State& state) {
  const auto f = two_thousand_sockets();
  core::HostNames hosts([](const std::string&) { return std::optional<std::string>(); });
  hosts.setLookupsEnabled(false);
  const model::ProcessNames names({}, {});
  ui::ConnectionTable table;
  table.resize(1200, 700);
  table.show();
  const model::ConnectionSortOrder order{{model::ConnectionSortKey::Traffic, false}};
  auto first = model::connection_rows(f.sockets, model::GroupDimension::Organization, f.places, f.traffic, order, "en_US");
  table.setRows(std::move(first), &hosts, &names, model::TimeWindow::LastHour);
  // The user closed two sections and picked a row.
  table.collapse(table.tableModel().index(0, 0));
  table.collapse(table.tableModel().index(3, 0));
  table.selectId(std::to_string(f.sockets[500].pid) + "-" + f.sockets[500].remote_ip);
  for (auto _ : state) {
    auto rows = model::connection_rows(f.sockets, model::GroupDimension::Organization, f.places, f.traffic, order, "en_US");
    table.setRows(std::move(rows), &hosts, &names, model::TimeWindow::LastHour);
    benchmark::DoNotOptimize(table.tableModel().rowCount());
  }
  state.counters["sections"] = static_cast<double>(table.tableModel().rowCount());
}
BENCHMARK(BM_RebuildTwoThousandSockets)->Unit(benchmark::kMillisecond);

void BM_RowsOnlyTwoThousandSockets(benchmark::State& state) {
  const auto f = two_thousand_sockets();
  const model::ConnectionSortOrder order{{model::ConnectionSortKey::Traffic, false}};
  for (auto _ : state) {
    auto rows = model::connection_rows(f.sockets, model::GroupDimension::Organization, f.places, f.traffic, order, "en_US");
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_RowsOnlyTwoThousandSockets)->Unit(benchmark::kMillisecond);

// 500 rows of stored traffic: 60 apps, 120 organisations in 12 countries, a third with a host name.
std::string five_hundred_traffic_rows() {
  static const char* countries[] = {"DE", "US", "JP", "FR", "GB", "NL", "SE", "CH", "CA", "AU", "BR", "IN"};
  std::string out = "[";
  for (int i = 0; i < 500; ++i) {
    const int org = (i * 7) % 120;
    if (i > 0) out += ",";
    out += R"({"process":"app)" + std::to_string(i % 60) + R"(","remote_ip":"198.18.)" + std::to_string(i / 250) +
           "." + std::to_string(i % 250) + R"(","bytes_in":)" + std::to_string(1'000'000 / (1 + i % 97) + i) +
           R"(,"bytes_out":)" + std::to_string(50'000 + 13 * i) + R"(,"scope":"public","country":")" +
           countries[org % 12] + R"(","asn":)" + std::to_string(64500 + org) + R"(,"org":"Network )" +
           std::to_string(org) + "\"}";
  }
  return out + "]";
}

// The overview over a client that holds the 500 rows.
struct OverviewBench {
  testkit::ScriptedDaemon daemon{{{"GetHostTraffic", five_hundred_traffic_rows()}}};
  core::DaemonClient client;
  std::unique_ptr<ui::ConnectionsOverviewView> view;

  OverviewBench() {
    client.setSocketPath(daemon.socketPath());
    client.connect();
    const QDeadlineTimer deadline(10000);
    while (!client.isConnected() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.fetchTopHosts(500);
    while (client.topHosts().size() < 500 && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ui::ConnectionsOverviewView::Options options;
    options.hostName = [](const std::string& ip) -> std::optional<std::string> {
      if (ip.back() % 3 != 0) return std::nullopt;
      return "host-" + ip + ".example";
    };
    options.reverseDns = [] { return true; };
    options.locale = "en_US";
    view = std::make_unique<ui::ConnectionsOverviewView>(client, nullptr, options);
    view->resize(1200, 900);
    view->show();
    QCoreApplication::processEvents();
  }
};

double thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void BM_OverviewFiveHundredRows(benchmark::State& state) {
  OverviewBench bench;
  if (bench.client.topHosts().size() != 500) {
    state.SkipWithError("the scripted daemon did not answer");
    return;
  }
  const model::TrafficFilter one_app{"app7", std::nullopt, std::nullopt};
  if (state.range(0) == 1) bench.view->setFilter(one_app);
  bool narrowed = false;
  double rebuild_ns = 0;
  for (auto _ : state) {
    const double started = thread_cpu_ns();
    if (state.range(0) == 2) {
      narrowed = !narrowed;
      // setFilter rebuilds.
      bench.view->setFilter(narrowed ? one_app : model::TrafficFilter{});
    } else {
      bench.view->rebuild();
    }
    rebuild_ns += thread_cpu_ns() - started;
    // Laid out as on screen; the widgets taken out are freed with the events that follow.
    QCoreApplication::processEvents();
  }
  // The CPU of the refill alone, before the layout and painting that follow it.
  state.counters["rebuild_ms"] = rebuild_ns / 1e6 / static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(bench.client.topHosts().size());
}
BENCHMARK(BM_OverviewFiveHundredRows)->Arg(0)->Arg(1)->Arg(2)->ArgName("filtered")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
