#pragma once
// Views of the UI kit as the app's review pictures show them: a hovered chart with an overlay and
// a page of every kit piece and symbol. Used by tools/ondara-shot and the kit's tests.

#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "ondara/model/kit/chart_math.hpp"

namespace ondara::ui {

// A 900-point-wide CPU chart of one hour with its dashed overlay, hovered at 40 minutes.
std::unique_ptr<QWidget> makeChartShowcase();
// Cards, the picker, the loading placeholder, a chart, the accent colours and every symbol.
std::unique_ptr<QWidget> makeKitGallery();

// The sample series of the showcase: `count` points a minute apart from `start`, a CPU-like curve,
// and its overlay (a memory-like curve in its own range of 0 to 16,384).
std::vector<model::ChartDataPoint> sampleSeries(double start, int count, double step);
std::vector<model::ChartDataPoint> sampleOverlay(double start, int count, double step);

}  // namespace ondara::ui
