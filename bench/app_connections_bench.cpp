// The Connections table at each redraw (offscreen): 2,000 live sockets folded into groups,
// sectioned by organization, sorted by traffic, the table model rebuilt and the user's collapsed
// sections, selection and top row restored by id. Target: 16 ms per redraw.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>

#include "ondara/core/host_names.hpp"
#include "ondara/model/connection_rows.hpp"
#include "ondara/ui/connection_table.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
