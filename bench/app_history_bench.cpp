// The History tab on the GUI thread (offscreen, 1280 x 900) over a week of history: 2,016 points
// per series (one every five minutes, six times what the daemon sends for a week), on a machine
// with a battery so that every card draws its chart. Targets (release):
//   - repainting one week-long chart with its overlay: 8 ms;
//   - one pointer move over a chart (the rule, the annotation, the top-at question, the panel
//     placed and everything redrawn): 2 ms;
//   - a new system-state history: every card it feeds rebuilt, then the whole board painted: 40 ms;
//   - a live system-state change (every second): 2 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/history/history_charts.hpp"
#include "ondara/ui/history/history_tab_view.hpp"
#include "ondara/ui/history/top_at_panel.hpp"
#include "ondara/ui/kit/area_line_chart.hpp"

namespace {

namespace hb = ondara::model::history;

constexpr int kPoints = 2016;
constexpr int kStep = 300;
constexpr std::uint64_t kNow = 1765760000;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

std::uint64_t history_at(int i) { return kNow - 7ull * 86400 + std::uint64_t(kStep) * std::uint64_t(i + 1); }

std::string history_state(std::uint64_t at, int i) {
  const double w = i / 40.0;
  return R"({"total_ram":)" + std::to_string(16 * kGiB) + R"(,"available_ram":)" +
         std::to_string(6 * kGiB + std::uint64_t(2e9 * (1 + std::sin(w)))) + R"(,"compressed_ram":)" +
         std::to_string(std::uint64_t(1.5e9 + 6e8 * std::sin(w / 3))) + R"(,"swap_used":)" +
         std::to_string(std::uint64_t(1.2e9 + 4e8 * std::cos(w / 2))) + R"(,"swap_total":)" +
         std::to_string(4 * kGiB) + R"(,"load_avg":[)" + std::to_string(3.5 + 2.5 * std::sin(w * 1.7)) +
         R"(,3.0,2.5],"thermal_state":"Nominal","cpu_temp_celsius":)" + std::to_string(58 + 14 * std::sin(w * 1.3)) +
         R"(,"logical_cores":8,"timestamp":)" + std::to_string(at) + "}";
}

std::string history_states_json() {
  std::string out = "[";
  for (int i = 0; i < kPoints; ++i) out += (i ? "," : "") + history_state(history_at(i), i);
  return out + "]";
}

std::string history_resources_json() {
  std::string out = "[";
  for (int i = 0; i < kPoints; ++i) {
    const double w = i / 25.0;
    const double cores = 1.6 + 1.4 * std::sin(w) + (i % 288 > 200 && i % 288 < 230 ? 2.2 : 0);
    out += (i ? "," : "") + std::string(R"({"timestamp":)") + std::to_string(history_at(i)) +
           R"(,"total_cpu_ns":)" + std::to_string(cores * 1e9 * kStep) + R"(,"total_disk_read":)" +
           std::to_string((3 + 2.5 * std::sin(w / 2)) * double(kMiB) * kStep) + R"(,"total_disk_write":)" +
           std::to_string((1.2 + std::cos(w / 3)) * double(kMiB) * kStep) + R"(,"total_net_io":)" +
           std::to_string((180 + 120 * std::sin(w * 2)) * 1024.0 * kStep) +
           R"(,"monitored_mem_avg":3.4e9,"monitored_score_avg":40,"resolution_secs":)" + std::to_string(kStep) + "}";
  }
  return out + "]";
}

std::string history_battery_json() {
  std::string out = "[";
  for (int i = 0; i < kPoints; ++i) {
    const int phase = i % 144;  // twelve hours down, then charging
    const bool charging = phase >= 100;
    const double capacity = charging ? 20 + (phase - 100) * 1.8 : 98 - phase * 0.78;
    out += (i ? "," : "") + std::string(R"({"timestamp":)") + std::to_string(history_at(i)) +
           R"(,"capacity_pct":)" + std::to_string(capacity) + R"(,"amperage":)" +
           std::to_string(charging ? 1800 - (phase - 100) * 20 : -1450 + (i % 6) * 40) + R"(,"is_charging":)" +
           (charging ? "true" : "false") + "}";
  }
  return out + "]";
}

const char* kHistoryBattery =
    R"({"current_capacity":4100,"max_capacity":5000,"voltage":12420,"amperage":-1480,"is_charging":false,)"
    R"("external_connected":false,"temperature":31.4,"cycle_count":287,"timestamp":1765760000})";

std::string history_status_json() {
  return std::string(R"({"version":"1.0.0","process_count":212,"uptime_secs":190800,"privileged":false,)") +
         R"("severity_factors":{"cpu":1.3,"memory":2.0,"disk":1.0},"battery":)" + kHistoryBattery + "}";
}

// The tab over a scripted daemon, with every history in, shown at 1280 x 900.
struct HistoryBench {
  ondara::testkit::ScriptedDaemon daemon{{
      {"GetStatus", history_status_json()},
      {"GetSystemState", history_state(kNow, 7)},
      {"GetBatteryHistory", history_battery_json()},
      {"GetTopConsumers", "[]"},
      {"GetClassBreakdown", "[]"},
      {"GetSystemStateHistory", history_states_json()},
      {"GetSystemResourceHistory", history_resources_json()},
      {"GetTopAt",
       R"([{"name":"make","value":340},{"name":"cc1plus","value":210},{"name":"firefox-esr","value":90},)"
       R"({"name":"Xorg","value":40},{"name":"ondacd","value":12},{"name":"pipewire","value":5}])"},
      {"ListWatches", "[]"},
      {"GetRecordingCost", R"({"processes":212,"rows_per_hour":25440,"bytes_per_row":180.0,"bytes_per_hour":4579200})"},
  }};
  ondara::core::DaemonClient client;
  std::unique_ptr<ondara::ui::HistoryTabView> tab;
  bool ready = false;

  HistoryBench() {
    client.setSocketPath(daemon.socketPath());
    client.setWallClock([] { return double(kNow); });
    client.setSelectedWindow(ondara::model::TimeWindow::Last7Days);
    client.connect();
    client.fetchStatus();
    client.fetchSystemState();
    // A live process list of 150 rows, as the pushes bring.
    std::vector<ondara::model::ScoredProcess> rows(150);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].sample.name = "proc" + std::to_string(i);
    client.setTopProcesses(std::move(rows));
    tab = std::make_unique<ondara::ui::HistoryTabView>(client);
    tab->resize(1280, 900);
    tab->show();
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() &&
           !(client.systemStateHistory().size() == kPoints && client.systemResourceHistory().size() == kPoints &&
             client.batteryHistory().size() == kPoints && client.battery() && client.systemState() &&
             client.pendingCount() == 0)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    ready = client.systemStateHistory().size() == kPoints && cpuChart() && tab->batteryCard()->chart();
    if (!ready) {
      for (auto it = client.failures().begin(); it != client.failures().end(); ++it) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(it.key()), qPrintable(it.value()));
      }
      if (client.lastError()) std::fprintf(stderr, "%s\n", qPrintable(*client.lastError()));
      std::fprintf(stderr, "states %zu, resources %zu, battery %zu, pending %zu\n", client.systemStateHistory().size(),
                   client.systemResourceHistory().size(), client.batteryHistory().size(), client.pendingCount());
    }
  }
  ondara::ui::AreaLineChart* cpuChart() const { return tab->resourceCard(hb::Resource::Cpu)->chart(); }
};

std::unique_ptr<HistoryBench> g_history;

HistoryBench* history_bench(benchmark::State& state) {
  if (!g_history) g_history = std::make_unique<HistoryBench>();
  if (!g_history->ready) {
    state.SkipWithError("the week of history did not arrive");
    return nullptr;
  }
  return g_history.get();
}

// Each pass hands the chart its fields again, so that it draws everything anew, as after a new
// history (a pointer move only redraws the rule and the annotation over what it kept).
void history_repaint(benchmark::State& state, ondara::ui::AreaLineChart* chart) {
  QImage image(chart->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    chart->setFields(chart->fields());
    image.fill(Qt::white);
    chart->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  const auto& f = chart->fields();
  state.counters["points"] = double(f.data.size() + (f.overlay ? f.overlay->size() : 0));
}

void BM_HistoryRepaintWeekChart(benchmark::State& state) {
  auto* b = history_bench(state);
  if (!b) return;
  history_repaint(state, b->cpuChart());
}
BENCHMARK(BM_HistoryRepaintWeekChart)->Unit(benchmark::kMillisecond);

// The memory chart (swap with compressed memory over it) and the battery chart (capacity with
// the current on its own scale): the other overlays.
void BM_HistoryRepaintWeekMemoryChart(benchmark::State& state) {
  auto* b = history_bench(state);
  if (!b) return;
  history_repaint(state, b->tab->memoryCard()->chart());
}
BENCHMARK(BM_HistoryRepaintWeekMemoryChart)->Unit(benchmark::kMillisecond);

void BM_HistoryRepaintWeekBatteryChart(benchmark::State& state) {
  auto* b = history_bench(state);
  if (!b) return;
  history_repaint(state, b->tab->batteryCard()->chart());
}
BENCHMARK(BM_HistoryRepaintWeekBatteryChart)->Unit(benchmark::kMillisecond);

// Moves sweep the CPU chart three points at a time, so that nearly every move enters a new hour
// and asks its question; each is followed by the redraw it causes (and any answer that is in).
void BM_HistoryHoverMove(benchmark::State& state) {
  auto* b = history_bench(state);
  if (!b) return;
  auto* chart = b->cpuChart();
  const QRectF plot = chart->plotRect();
  double x = plot.left() + 1;
  std::int64_t asked = 0;
  const auto counting =
      QObject::connect(&b->client, &ondara::core::DaemonClient::topAtChanged, chart, [&asked] { ++asked; });
  for (auto _ : state) {
    x += 3;
    if (x >= plot.right() - 1) x = plot.left() + 1;
    const QPointF at(x, plot.center().y());
    QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    QCoreApplication::processEvents();
  }
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(chart, &leave);
  QCoreApplication::processEvents();
  QObject::disconnect(counting);
  state.counters["answers"] = double(asked);
  state.counters["panel"] = b->tab->panel()->isVisible() ? 1 : 0;
}
BENCHMARK(BM_HistoryHoverMove)->Unit(benchmark::kMillisecond);

// What a new GetSystemStateHistory answer sets off once the client holds it: the memory, CPU,
// disk, network and thermal cards rebuilt, then all seven cards painted (the board in full, not
// only the part in view).
void BM_HistoryStateHistoryChange(benchmark::State& state) {
  auto* b = history_bench(state);
  if (!b) return;
  QWidget* board = b->tab->board();
  QImage image(board->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    emit b->client.systemStateHistoryChanged(b->client.systemStateHistory());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    image.fill(Qt::white);
    board->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["board_height"] = board->height();
}
BENCHMARK(BM_HistoryStateHistoryChange)->Unit(benchmark::kMillisecond);

// A live system state every second: two that differ in memory and temperature, alternately, each
// followed by the redraw it causes.
void BM_HistoryLiveStateChange(benchmark::State& state) {
  auto* b = history_bench(state);
  if (!b) return;
  ondara::model::SystemState one = *b->client.systemState();
  ondara::model::SystemState two = one;
  two.available_ram += 300 * kMiB;
  two.swap_used += 64 * kMiB;
  two.cpu_temp_celsius = one.cpu_temp_celsius.value_or(60) + 3;
  two.thermal_state = ondara::model::ThermalState::Fair;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    b->client.setSystemState(flip ? two : one);
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_HistoryLiveStateChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_history.reset();
  return 0;
}
