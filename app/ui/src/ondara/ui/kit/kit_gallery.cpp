/*
 * Assembles sample pages from the kit's widgets, with made-up data that is the same on every run.
 * The two series functions compute curves from a start, a count and a step, and showcaseFields
 * joins them into the settings of one chart. The chart showcase lays its page out before it sends
 * a synthetic mouse move, since the hover position is taken from the laid-out plot. The gallery
 * stacks its sections in one column, draws their tints from a palette prepared at the top, and
 * sets palette and size last. Both pages go to the caller as unique_ptr, which owns the widgets
 * below through Qt's parent links.
 */
#include "ondara/ui/kit/kit_gallery.hpp"

#include <cmath>

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/area_line_chart.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"

namespace ondara::ui {

namespace {

constexpr double kStart = 1773133200;  // 2026-03-10 09:00 UTC

AreaLineChartFields showcaseFields(int points, double step) {
  AreaLineChartFields f;
  f.title = QStringLiteral("CPU");
  f.data = sampleSeries(kStart, points, step);
  f.color = AppTheme::cpuLine;
  f.yDomain = {0, 100};
  f.yUnit = QStringLiteral("%");
  f.overlay = sampleOverlay(kStart, points, step);
  f.overlayColor = AppTheme::orange;
  f.overlayLabel = QStringLiteral("Memory MB");
  f.overlayDomain = ValueRange{0, 16384};
  f.height = 180;
  // The domain ends on the last point, not one step after it: 61 points 60 seconds apart span 60 *
  // 60 = 3,600 seconds, exactly one hour.
  f.xDomain = ValueRange{kStart, kStart + (points - 1) * step};
  f.metric = QStringLiteral("cpu");
  return f;
}

// Sends a mouse move straight to the widget, with no button held, so it is handled before this
// returns and no real pointer is needed. The height is fixed at 80; only x is chosen by the
// caller.
void hover(QWidget& widget, double x) {
  QMouseEvent move(QEvent::MouseMove, QPointF(x, 80), widget.mapToGlobal(QPointF(x, 80)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &move);
}

class Swatch : public QWidget {
 public:
  Swatch(const AccentColor& colour, QString name) : colour_(colour), name_(std::move(name)) {
    setFixedSize(88, 34);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The accent is resolved at each paint against this widget, so the dot follows the widget's
    // current appearance.
    p.setBrush(colour_.in(*this));
    p.drawEllipse(QRectF(2, 9, 16, 16));
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(AppTheme::font(TextStyle::Caption));
    p.drawText(QRect(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, name_);
  }

 private:
  AccentColor colour_;
  QString name_;
};

}  // namespace

std::vector<model::ChartDataPoint> sampleSeries(double start, int count, double step) {
  std::vector<model::ChartDataPoint> out;
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    // t runs from 0 at the first point to 1 at the last, so the curve keeps its shape for any
    // count. The lower bound of 1 avoids a division by zero when there is a single point.
    const double t = i / double(std::max(count - 1, 1));
    // A slow and a fast wave around 32, plus a burst of 38 while t lies between 0.55 and 0.62.
    // With 61 points that is i = 34 to 37, as 34 / 60 is about 0.567 and 37 / 60 about 0.617. The
    // clamp below keeps the result within 0 to 100.
    const double v = 32 + 18 * std::sin(t * 9.4) + 9 * std::sin(t * 57 + 1) + (t > 0.55 && t < 0.62 ? 38 : 0);
    out.push_back({std::uint64_t(i), start + i * step, std::clamp(v, 0.0, 100.0)});
  }
  return out;
}

std::vector<model::ChartDataPoint> sampleOverlay(double start, int count, double step) {
  std::vector<model::ChartDataPoint> out;
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const double t = i / double(std::max(count - 1, 1));
    // A slow climb with a ripple: the value stays between 8,300 and 12,300, inside the overlay
    // domain of 0 to 16,384 set in showcaseFields.
    out.push_back({std::uint64_t(i), start + i * step, 9000 + 2600 * t + 700 * std::sin(t * 21)});
  }
  return out;
}

std::unique_ptr<QWidget> makeChartShowcase() {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(16, 16, 16, 16);
  auto* chart = new AreaLineChart(showcaseFields(61, 60));
  chart->setObjectName(QStringLiteral("chart"));
  column->addWidget(chart);
  // The margins of 16 on both sides leave the chart 932 - 32 = 900 wide and as high as its own
  // hint.
  page->resize(932, chart->sizeHint().height() + 32);
  // The page is not shown yet, so the layout is run by hand; without it plotRect() below would be
  // read before the chart has its place.
  column->activate();
  // The plot spans 60 minutes, so 40 / 60 of its width lies at minute 40.
  hover(*chart, chart->plotRect().left() + chart->plotRect().width() * 40.0 / 60.0);
  return page;
}

std::unique_ptr<QWidget> makeKitGallery() {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  QPalette surface = page->palette();
  // Derived from the page's palette but set on the page only at the end; until then it serves as
  // the source of the tints and ink below.
  surface.setColor(QPalette::Window, AppTheme::sidebarBackground(surface));
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(14);

  // A tool bar with the picker, then a chart card and a loading card side by side.
  auto* toolbar = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("History"));
  title->setFont(AppTheme::font(TextStyle::Title3));
  toolbar->addWidget(title);
  toolbar->addStretch(1);
  toolbar->addWidget(new TimeWindowPicker(model::TimeWindow::Last6Hours));
  column->addLayout(toolbar);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(14);
  auto fields = showcaseFields(61, 60);
  // Without the overlay only the CPU curve is drawn in this card.
  fields.overlay.reset();
  fields.title = QStringLiteral("CPU over the last hour");
  fields.height = 140;
  auto* chart = new AreaLineChart(fields);
  cards->addWidget(new SectionCard(QStringLiteral("Processor"), QStringLiteral("busy share of all cores, per minute"),
                                   chart), 3);
  // Created as empty, so the placeholder shows and the function that makes the content is not
  // called.
  auto* loading = new LoadingOrContent(true, QStringLiteral("Waiting for the daemon's history…"), 140,
                                       [] { return new QLabel(QStringLiteral("data")); });
  cards->addWidget(new SectionCard(QStringLiteral("Battery"), std::nullopt, loading), 2);
  column->addLayout(cards);

  // Accent colours in the painting widget's appearance.
  auto* colours = new QHBoxLayout;
  colours->setSpacing(4);
  const std::pair<const AccentColor*, const char*> accents[] = {
      {&AppTheme::cyan, "cyan"},   {&AppTheme::green, "green"},   {&AppTheme::orange, "orange"},
      {&AppTheme::purple, "purple"}, {&AppTheme::red, "red"},     {&AppTheme::yellow, "yellow"},
      {&AppTheme::blue, "blue"},   {&AppTheme::indigo, "indigo"}};
  for (const auto& [colour, name] : accents) colours->addWidget(new Swatch(*colour, QString::fromLatin1(name)));
  colours->addStretch(1);
  auto* colourBox = new QWidget;
  colourBox->setLayout(colours);
  column->addWidget(new SectionCard(QStringLiteral("Accent colours"), std::nullopt, colourBox));

  // Every symbol, tinted by use: the first row in the level colours.
  auto* symbols = new QGridLayout;
  symbols->setHorizontalSpacing(10);
  symbols->setVerticalSpacing(6);
  const auto& names = symbolNames();
  const AccentColor* tints[] = {&AppTheme::green, &AppTheme::orange, &AppTheme::red};
  constexpr int kColumns = 5;
  for (int i = 0; i < int(names.size()); ++i) {
    // Only the first three symbols take a level colour; the index test also keeps the access
    // inside the array of three.
    const QColor tint = i < 3 ? tints[i]->in(surface) : surface.color(QPalette::WindowText);
    auto* cell = new QHBoxLayout;
    cell->setSpacing(6);
    cell->addWidget(new SymbolView(names[std::size_t(i)], tint, 18));
    // The length is passed along with the data, so the name need not end in a zero byte.
    auto* name = new QLabel(QString::fromUtf8(names[std::size_t(i)].data(), qsizetype(names[std::size_t(i)].size())));
    name->setFont(AppTheme::font(TextStyle::Caption));
    cell->addWidget(name, 1);
    // Fills the grid row by row: with five columns, symbol 7 lands in row 1, column 2.
    symbols->addLayout(cell, i / kColumns, i % kColumns);
  }
  auto* symbolBox = new QWidget;
  symbolBox->setLayout(symbols);
  column->addWidget(new SectionCard(QStringLiteral("Symbols"), QStringLiteral("our own drawings"), symbolBox));

  // Icon-only buttons, as the sidebar uses them.
  auto* buttons = new QHBoxLayout;
  const QColor ink = surface.color(QPalette::WindowText);
  buttons->addWidget(makeSymbolButton("xmark.circle", ink, QStringLiteral("Close")));
  buttons->addWidget(makeSymbolButton("bell.fill", ink, QStringLiteral("Critical notifications")));
  buttons->addWidget(makeSymbolButton("gearshape", ink, QStringLiteral("Settings")));
  buttons->addWidget(makeSymbolButton("arrow.clockwise", ink, QStringLiteral("Refresh")));
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);

  page->setPalette(surface);
  // The height hint is read after every section is in the column, so it covers them all.
  page->resize(900, page->sizeHint().height());
  return page;
}

}  // namespace ondara::ui
