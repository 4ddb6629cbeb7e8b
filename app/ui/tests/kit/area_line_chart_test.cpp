#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <QtCore/QLocale>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/kit/area_line_chart.hpp"

namespace ondara::ui {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QColor kMain(255, 0, 0);     // pure colours, easy to find among the greys
const QColor kOverlay(0, 0, 255);

std::vector<ChartDataPoint> series(std::initializer_list<std::pair<double, double>> points) {
  std::vector<ChartDataPoint> out;
  std::uint64_t id = 0;
  for (const auto& [date, value] : points) out.push_back({id++, date, value});
  return out;
}

AreaLineChartFields baseFields() {
  AreaLineChartFields f;
  f.title = QStringLiteral("CPU");
  f.color = AccentColor(kMain);
  f.overlayColor = AccentColor(kOverlay);
  f.yUnit = QStringLiteral("%");
  f.height = 140;
  return f;
}

// Pixels whose colour is near `colour` in hue (any opacity over the light background).
int countNear(const QImage& image, const QRect& area, const QColor& colour) {
  int n = 0;
  for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
    for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool redish = c.red() > c.green() + 40 && c.red() > c.blue() + 40;
      const bool blueish = c.blue() > c.red() + 40 && c.blue() > c.green() + 40;
      if ((colour == kMain && redish) || (colour == kOverlay && blueish)) ++n;
    }
  }
  return n;
}

struct ChartWindow {
  explicit ChartWindow(AreaLineChartFields fields) : chart(std::move(fields)) {
    chart.setClock([] { return 1000.0; });
    chart.resize(400, chart.sizeHint().height());
  }
  AreaLineChart chart;
};

void move(QWidget& w, double x) {
  QMouseEvent event(QEvent::MouseMove, QPointF(x, 60), w.mapToGlobal(QPointF(x, 60)), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

void clickAt(QWidget& w, double x) {
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 60), w.mapToGlobal(QPointF(x, 60)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &release);
}

void leave(QWidget& w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(&w, &event);
}

TEST(AreaLineChartPixels, PlotClipsWhatLiesBelowTheValueRange) {
  auto fields = baseFields();
  fields.data = series({{0, 0}, {1800, 19}, {3600, 10}});
  fields.yDomain = {20, 100};
  ChartWindow low(fields);
  const QImage image = testkit::grab(low.chart);
  // Everything of the series is at or under 20: nothing shows, neither in the plot nor spilling
  // over the time labels below it.
  EXPECT_EQ(countNear(image, low.chart.rect(), kMain), 0);

  fields.data = series({{0, 0}, {1800, 60}, {3600, 10}});
  ChartWindow high(fields);
  const QImage drawn = testkit::grab(high.chart);
  const QRect plot = high.chart.plotRect().toAlignedRect();
  EXPECT_GT(countNear(drawn, plot, kMain), 100);
  EXPECT_EQ(countNear(drawn, QRect(0, plot.bottom() + 2, drawn.width(), 40), kMain), 0);
}

TEST(AreaLineChartPixels, OverlayIsRescaledIntoTheValueRange) {
  auto fields = baseFields();
  fields.yDomain = {0, 100};
  fields.xDomain = ValueRange{0, 3600};
  fields.overlay = series({{0, 500}, {3600, 500}});
  fields.overlayDomain = ValueRange{0, 2000};
  fields.overlayLabel = QStringLiteral("Max");
  ChartWindow window(fields);
  const QImage image = testkit::grab(window.chart);
  const int at25 = int(std::lround(window.chart.toPoint(0, 25).y()));
  const int plotLeft = int(window.chart.plotRect().left());
  const int plotRight = int(window.chart.plotRect().right());
  EXPECT_GT(countNear(image, QRect(plotLeft, at25 - 1, plotRight - plotLeft, 3), kOverlay), 100);
  EXPECT_EQ(countNear(image, window.chart.rect(), kOverlay),
            countNear(image, QRect(0, at25 - 1, image.width(), 3), kOverlay));  // nowhere else
  // Dashed 4 on, 2 off: gaps along the line.
  int gaps = 0;
  for (int x = plotLeft + 1; x < plotRight - 1; ++x) {
    if (countNear(image, QRect(x, at25 - 1, 1, 3), kOverlay) == 0) ++gaps;
  }
  EXPECT_GT(gaps, (plotRight - plotLeft) / 8);

  // An empty overlay domain draws the values as they come: 500 is far above 100, cut off.
  fields.overlayDomain = ValueRange{5, 5};
  ChartWindow unscaled(fields);
  EXPECT_EQ(countNear(testkit::grab(unscaled.chart), unscaled.chart.rect(), kOverlay), 0);
}

TEST(AreaLineChartPixels, OddInputsDrawWithoutFault) {
  auto fields = baseFields();
  fields.data = series({{0, 10}, {kNaN, 50}, {1800, kNaN}, {3600, std::numeric_limits<double>::infinity()},
                        {3600, 30}});
  fields.yDomain = {50, 50};  // zero width: widened for drawing
  ChartWindow odd(fields);
  EXPECT_FALSE(testkit::grab(odd.chart).isNull());
  fields.data = series({{500, 10}});  // one point: a zero-length time range
  fields.yDomain = {0, 100};
  ChartWindow one(fields);
  EXPECT_EQ(one.chart.timeDomain(), (ValueRange{500, 500}));
  EXPECT_TRUE(one.chart.dateAt(one.chart.plotRect().center().x()).has_value());
  EXPECT_FALSE(testkit::grab(one.chart).isNull());
  fields.data.clear();
  ChartWindow none(fields);
  EXPECT_EQ(none.chart.timeDomain(), (ValueRange{1000, 1000}));  // the clock's now
  EXPECT_EQ(countNear(testkit::grab(none.chart), none.chart.rect(), kMain), 0);
}

TEST(AreaLineChartHover, AnnotationTextsTiesAndLocale) {
  auto fields = baseFields();
  fields.data = series({{100, 40}, {200, 42}, {300, 44}});
  fields.overlay = series({{100, 400}, {300, 600}});
  fields.overlayDomain = ValueRange{0, 2000};
  fields.overlayLabel = QStringLiteral("Max");
  ChartWindow window(fields);
  const QLocale saved;
  for (const char* name : {"C", "en_US", "de_DE"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    const HoverAnnotation note = window.chart.hoverAnnotation(190);
    EXPECT_EQ(note.value, QStringLiteral("42.0%")) << name;
    EXPECT_EQ(note.overlay, QStringLiteral("Max 400.0")) << name;  // its own value, not rescaled
    EXPECT_EQ(window.chart.hoverAnnotation(150).value, QStringLiteral("40.0%")) << name;  // tie: earlier
    EXPECT_FALSE(note.time.isEmpty()) << name;
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(AreaLineChart::annotationTimeFormat(), QStringLiteral("h:mm:ss AP"));
  EXPECT_EQ(window.chart.hoverAnnotation(3723).time, QStringLiteral("1:02:03 AM"));  // TZ is UTC
  EXPECT_EQ(AreaLineChart::axisTimeFormat(true), QStringLiteral("MMM d"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(window.chart.hoverAnnotation(3723).time, QStringLiteral("01:02:03"));
  EXPECT_EQ(AreaLineChart::axisTimeFormat(true), QStringLiteral("d MMM"));
  EXPECT_EQ(AreaLineChart::axisTimeFormat(false), QStringLiteral("HH:mm"));
  QLocale::setDefault(saved);

  // Far before the first point and in no step of either series: the tag says nothing was recorded
  // rather than show the nearest figures under this time; a step after the last still reads it.
  const HoverAnnotation before = window.chart.hoverAnnotation(-500);
  EXPECT_FALSE(before.value.has_value());
  EXPECT_FALSE(before.overlay.has_value());
  EXPECT_EQ(before.none, AreaLineChart::kNoReading);
  EXPECT_EQ(window.chart.hoverAnnotation(400).value, QStringLiteral("44.0%"));
  EXPECT_FALSE(window.chart.hoverAnnotation(400).none.has_value());

  // Without data only the time; an empty label leaves the overlay out.
  fields.data.clear();
  fields.overlayLabel.clear();
  ChartWindow empty(fields);
  const HoverAnnotation bare = empty.chart.hoverAnnotation(100);
  EXPECT_FALSE(bare.value.has_value());
  EXPECT_FALSE(bare.overlay.has_value());
  EXPECT_FALSE(bare.none.has_value());
}

TEST(AreaLineChartHover, PointerReportsToHostAndCursor) {
  struct Case {
    const char* name;
    bool metric;
    bool cursor;
    int hovers;  // cursor hover calls for one move and one leave
    int pins;    // cursor pin calls for one click
  };
  const Case cases[] = {{"metric and cursor", true, true, 2, 1},
                        {"metric, no cursor", true, false, 0, 0},
                        {"cursor, no metric", false, true, 0, 0},
                        {"neither", false, false, 0, 0}};
  for (const auto& c : cases) {
    auto fields = baseFields();
    fields.data = series({{0, 10}, {3600, 20}});
    std::vector<std::optional<double>> host;
    fields.onHoverTimestamp = [&](std::optional<double> d) { host.push_back(d); };
    if (c.metric) fields.metric = QStringLiteral("cpu");
    ChartWindow window(fields);
    std::vector<std::pair<std::optional<double>, QString>> hovers;
    std::vector<std::pair<double, QString>> pins;
    if (c.cursor) {
      window.chart.setChartCursor(ChartCursor{
          [&](std::optional<double> d, const QString& m) { hovers.emplace_back(d, m); },
          [&](double d, const QString& m) { pins.emplace_back(d, m); }});
    }
    AreaLineChart& chart = window.chart;
    const QRectF plot = chart.plotRect();
    move(chart, plot.left() + plot.width() / 2);
    ASSERT_TRUE(chart.hoverDate().has_value()) << c.name;
    EXPECT_NEAR(*chart.hoverDate(), 1800, 1e-6) << c.name;
    clickAt(chart, plot.left() + plot.width() / 4);
    EXPECT_NEAR(*chart.hoverDate(), 1800, 1e-6) << c.name;  // a click does not move the rule
    move(chart, plot.right() + 5);                           // over the value labels: no date
    EXPECT_NEAR(*chart.hoverDate(), 1800, 1e-6) << c.name;
    leave(chart);
    EXPECT_FALSE(chart.hoverDate().has_value()) << c.name;

    ASSERT_EQ(host.size(), 2u) << c.name;
    EXPECT_NEAR(host[0].value_or(-1), 1800, 1e-6);
    EXPECT_FALSE(host[1].has_value());
    EXPECT_EQ(int(hovers.size()), c.hovers) << c.name;
    EXPECT_EQ(int(pins.size()), c.pins) << c.name;
    if (c.hovers == 2) {
      EXPECT_EQ(hovers[0].second, QStringLiteral("cpu"));
      EXPECT_FALSE(hovers[1].first.has_value());
    }
    if (c.pins == 1) {
      EXPECT_NEAR(pins[0].first, 900, 1e-6);
      EXPECT_EQ(pins[0].second, QStringLiteral("cpu"));
    }
  }
}

TEST(AreaLineChartPixels, HoverDrawsTheRuleAndItsAnnotation) {
  auto fields = baseFields();
  fields.data = series({{0, 10}, {3600, 20}});
  ChartWindow window(fields);
  const QImage before = testkit::grab(window.chart);
  move(window.chart, window.chart.plotRect().center().x());
  const QImage after = testkit::grab(window.chart);
  EXPECT_NE(before, after);
  leave(window.chart);
  EXPECT_EQ(testkit::grab(window.chart), before);
}

// The chart keeps what it drew under the hover rule between paints: new fields, a new size and a
// new palette must each draw it anew.
TEST(AreaLineChartPixels, NewFieldsSizeOrPaletteDrawAnew) {
  auto fields = baseFields();
  fields.xDomain = ValueRange{0, 3600};
  fields.data = series({{0, 5}, {3600, 5}});
  ChartWindow window(fields);
  const QRect upper = window.chart.plotRect().adjusted(0, 0, 0, -window.chart.plotRect().height() / 2).toAlignedRect();
  const QImage low = testkit::grab(window.chart);
  EXPECT_EQ(countNear(low, upper, kMain), 0);

  fields.data = series({{0, 90}, {3600, 90}});
  window.chart.setFields(fields);
  const QImage high = testkit::grab(window.chart);
  EXPECT_GT(countNear(high, upper, kMain), 100);
  // Hovered, the kept drawing is reused under the rule: still the new series.
  move(window.chart, window.chart.plotRect().center().x());
  EXPECT_GT(countNear(testkit::grab(window.chart), upper, kMain), 100);
  leave(window.chart);

  // Wider: the series reaches the new right end of the plot.
  window.chart.resize(600, window.chart.height());
  const QImage wide = testkit::grab(window.chart);
  const QRectF plot = window.chart.plotRect();
  EXPECT_EQ(wide.width(), 600);
  EXPECT_GT(countNear(wide, QRect(int(plot.right()) - 60, int(plot.top()), 50, int(plot.height())), kMain), 20);

  // A new palette: drawn as a chart that never had the old one.
  QPalette dark = window.chart.palette();
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  window.chart.setPalette(dark);
  ChartWindow fresh(fields);
  fresh.chart.resize(600, window.chart.height());
  fresh.chart.setPalette(dark);
  const QImage repainted = testkit::grab(window.chart);
  EXPECT_NE(repainted, wide);
  EXPECT_EQ(repainted, testkit::grab(fresh.chart));
}

}  // namespace
}  // namespace ondara::ui

namespace ondara::ui {
namespace {

bool anyOverlap(const std::vector<AreaLineChart::AxisLabel>& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      if (labels[i].rect.intersects(labels[j].rect)) return true;
    }
  }
  return false;
}

// At the inspector's width, in the locales whose times are widest, the labels keep to hours and
// minutes, whole values, and never touch one another.
TEST(AreaLineChartAxes, LabelsAtTheInspectorsWidthKeepTheirFormatAndApart) {
  const QLocale saved;
  for (const char* name : {"C", "en_US", "de_DE"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    EXPECT_FALSE(AreaLineChart::axisTimeFormat(false).contains(QLatin1Char('s'))) << name;
    for (const double span : {600.0, 3600.0, 6 * 3600.0, 86400.0, 7 * 86400.0}) {
      for (const double top : {1.0, 2.3, 100.0, 12.5}) {
        auto fields = baseFields();
        fields.data = series({{100000, top / 2}, {100000 + span, top}});
        fields.xDomain = ValueRange{100000, 100000 + span};
        fields.yDomain = ValueRange{0, top};
        fields.yUnit = top == 100.0 ? QStringLiteral("%") : QString();
        fields.height = 110;
        ChartWindow window(fields);
        window.chart.resize(320 - 2 * 12, window.chart.sizeHint().height());
        const auto times = window.chart.timeLabels();
        const auto values = window.chart.valueLabels();
        EXPECT_GE(times.size(), 2u) << name << " " << span;
        EXPECT_FALSE(anyOverlap(times)) << name << " " << span;
        EXPECT_FALSE(anyOverlap(values)) << name << " " << top;
        for (const auto& label : values) {
          EXPECT_FALSE(label.text.contains(QLatin1Char('.'))) << label.text.toStdString();
          EXPECT_LE(label.rect.right(), window.chart.width()) << label.text.toStdString();
        }
        for (const auto& label : times) {
          EXPECT_GE(label.rect.left(), 0);
          EXPECT_LE(label.rect.right(), window.chart.width());
          // "19:30", never "19:30:00".
          if (span <= 86400) {
            EXPECT_LE(label.text.count(QLatin1Char(':')), 1) << label.text.toStdString();
          }
        }
      }
    }
  }
  QLocale::setDefault(saved);
}

// A chart whose series has no point in its window says so in the plot.
TEST(AreaLineChartAxes, AnEmptyWindowSaysNoData) {
  auto fields = baseFields();
  fields.xDomain = ValueRange{1000, 4600};
  ChartWindow empty(fields);
  EXPECT_TRUE(empty.chart.showsNoData());
  fields.data = series({{10, 5}, {20, 6}});  // all before the window
  ChartWindow before(fields);
  EXPECT_TRUE(before.chart.showsNoData());
  fields.data = series({{10, 5}, {2000, kNaN}, {3000, 6}});
  ChartWindow some(fields);
  EXPECT_FALSE(some.chart.showsNoData());
  // A drawn second series is data too: no "No data" over its line.
  fields.data = {};
  fields.overlay = series({{2000, 1}, {3000, 2}});
  ChartWindow overlay_only(fields);
  EXPECT_FALSE(overlay_only.chart.showsNoData());
  fields.overlay = series({{10, 1}});
  ChartWindow overlay_before(fields);
  EXPECT_TRUE(overlay_before.chart.showsNoData());
}

}  // namespace
}  // namespace ondara::ui
