// The world map of the Connections tab (offscreen): parsing the compiled-in outline table, one
// paint of the map at 1600 x 1000 points at scale 2 with 500 traffic rows (their sums per country
// included), once after the rows changed (every country drawn again) and once with the same rows
// (the last drawing copied), and the point-in-country lookup that runs on every pointer movement,
// with its p99. Targets: parse 20 ms, paint 16 ms, lookup p99 0.2 ms. The paints are timed on the
// clock and in CPU time of the whole process, since the map is drawn on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "ondara/model/map/country_shapes.hpp"
#include "ondara/model/usage/usage.hpp"
#include "ondara/ui/map/connections_map_view.hpp"

namespace {

using namespace ondara;

// 500 rows over every country of the table, a few local and unknown.
std::vector<model::HostTraffic> five_hundred_rows() {
  std::vector<std::string> codes;
  for (const auto& [code, rings] : model::CountryShapes::world().rings()) codes.push_back(code);
  std::vector<model::HostTraffic> rows;
  for (int i = 0; i < 500; ++i) {
    model::HostTraffic row;
    row.process = "app" + std::to_string(i % 40);
    row.remote_ip = "198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    row.bytes_in = 1000ULL * static_cast<std::uint64_t>((i * 7919) % 100000 + 1);
    row.bytes_out = 100ULL * static_cast<std::uint64_t>(i % 97 + 1);
    if (i % 50 == 0) {
      row.place.scope = model::GeoScope::Local;
    } else if (i % 50 != 1) {
      row.place.scope = model::GeoScope::Public;
      row.place.country = codes[static_cast<std::size_t>(i) % codes.size()];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_ParseTable(benchmark::State& state) {
  for (auto _ : state) {
    model::CountryShapes shapes(model::CountryShapes::table());
    benchmark::DoNotOptimize(shapes.rings().size());
  }
}
BENCHMARK(BM_ParseTable)->Unit(benchmark::kMillisecond);

// The same rows with other sums per country, so every country's shade changes.
std::vector<model::HostTraffic> reshuffled(std::vector<model::HostTraffic> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].bytes_in = 1000ULL * ((i * 104729) % 99991 + 1);
  return rows;
}

// One paint of the map into a window-sized image at scale 2, as the window paints it: without a
// background of its own (clearing the image is not timed).
void paint_map_once(ui::WorldMapCanvas& canvas, QImage& image) {
  QPainter painter(&image);
  canvas.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.end();
  benchmark::DoNotOptimize(image.constBits());
}

// A paint after the traffic changed: every country drawn again.
void BM_PaintMapAfterChange(benchmark::State& state) {
  const std::vector<std::vector<model::HostTraffic>> rows = {five_hundred_rows(), reshuffled(five_hundred_rows())};
  ui::WorldMapCanvas canvas;
  canvas.resize(1600, 1000);
  QImage image(3200, 2000, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  std::size_t turn = 0;
  const int before = canvas.drawings();
  for (auto _ : state) {
    canvas.setTraffic(model::CountryTraffic(rows[turn++ % 2]), {});
    state.PauseTiming();
    image.fill(Qt::white);
    state.ResumeTiming();
    paint_map_once(canvas, image);
  }
  state.counters["drawn_per_paint"] =
      static_cast<double>(canvas.drawings() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_PaintMapAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A paint with the same traffic (an expose, the tooltip moving, the same rows sent again): the
// last drawing is copied.
void BM_PaintMapUnchanged(benchmark::State& state) {
  const auto rows = five_hundred_rows();
  ui::WorldMapCanvas canvas;
  canvas.resize(1600, 1000);
  QImage image(3200, 2000, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  canvas.setTraffic(model::CountryTraffic(rows), {});
  paint_map_once(canvas, image);
  const int before = canvas.drawings();
  for (auto _ : state) {
    canvas.setTraffic(model::CountryTraffic(rows), {});
    state.PauseTiming();
    image.fill(Qt::white);
    state.ResumeTiming();
    paint_map_once(canvas, image);
  }
  state.counters["drawn_per_paint"] =
      static_cast<double>(canvas.drawings() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_PaintMapUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_CountryAt(benchmark::State& state) {
  const auto& world = model::CountryShapes::world();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> micros;
  for (auto _ : state) {
    const model::CountryShapes::Point p{unit(random), unit(random)};
    const auto start = std::chrono::steady_clock::now();
    auto code = world.country_at(p);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(code);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
  }
}
BENCHMARK(BM_CountryAt)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
