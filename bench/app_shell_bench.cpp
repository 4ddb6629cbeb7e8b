// The app shell's drawing on the GUI thread, offscreen. Target (release): a week-long chart of
// 10,080 points with an overlay of as many, at 900 x 180 points, painted within 8 ms, hovered or
// not.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "ondara/ui/kit/area_line_chart.hpp"
#include "ondara/ui/kit/kit_gallery.hpp"

namespace {

using namespace ondara::ui;

// Times one full repaint of a chart into an in-memory image, once plain and once with the pointer
// over the plot. Both benchmarks call the same routine, which builds the chart from generated
// series, optionally sends it a mouse move, and then renders it repeatedly. The chart is never
// shown, so the loop measures drawing alone, without a window or event loop.
constexpr int kPoints = 10080;  // a week at one point a minute
constexpr double kStart = 1773133200;

std::unique_ptr<AreaLineChart> weekChart() {
  AreaLineChartFields f;
  f.title = QStringLiteral("CPU");
  f.data = sampleSeries(kStart, kPoints, 60);
  f.yDomain = {0, 100};
  f.yUnit = QStringLiteral("%");
  f.overlay = sampleOverlay(kStart, kPoints, 60);
  f.overlayLabel = QStringLiteral("Memory MB");
  f.overlayDomain = ValueRange{0, 16384};
  f.height = 180;
  // The last sample sits at kPoints - 1 steps: 10,079 x 60 = 604,740 s after kStart, one minute
  // short of seven days, so the domain ends exactly on it.
  f.xDomain = ValueRange{kStart, kStart + (kPoints - 1) * 60.0};
  auto chart = std::make_unique<AreaLineChart>(std::move(f));
  chart->resize(900, chart->sizeHint().height());
  return chart;
}

void paint(benchmark::State& state, bool hovered) {
  auto chart = weekChart();
  if (hovered) {
    const QPointF at(chart->plotRect().center());
    QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the hover is in place before the first timed render
    // without running the event loop.
    QApplication::sendEvent(chart.get(), &move);
  }
  QImage image(chart->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Clearing is part of the timed work; without it, translucent and antialiased edges would
    // build up over earlier passes.
    image.fill(Qt::white);
    chart->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["points"] = 2 * kPoints;
}

void BM_ChartPaintWeek(benchmark::State& state) { paint(state, false); }
void BM_ChartPaintWeekHovered(benchmark::State& state) { paint(state, true); }
BENCHMARK(BM_ChartPaintWeek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPaintWeekHovered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt picks its platform while constructing QApplication, so the variable is set before this, and
  // widgets can only be made after it.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
