/*
 * Draws the history cards on a shared base: each subclass turns its records into chart fields and
 * calls showChart(), or showEmpty() when there is nothing to plot. The base builds chart, figures
 * row and pressure row together when its slot asks for content, and keeps the latest fields,
 * cursor, figures and pressure so that setters may be called before that. History and live
 * readings arrive by separate calls in either order. Live readings change the figures, the
 * pressure or the empty message, and leave the plotted series alone.
 */
#include "ondara/ui/history/history_charts.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/kit/locale_texts.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

namespace hb = model::history;

namespace {

QLabel* history_plain_label(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  return label;
}

void history_set_colour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// Keeps a missing text distinct from an empty one, which the subtitle comparison relies on.
std::optional<QString> to_qstring(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

}  // namespace

const QString HistoryChartCard::kNoData = QStringLiteral("No data yet");

// The slot is given a callback instead of a finished widget, so makeContent() works with whatever
// the members hold when it is called. The fixed vertical policy keeps the card at its own
// preferred height.
HistoryChartCard::HistoryChartCard(const QString& title, int height, QWidget* parent)
    : QWidget(parent),
      card_(nullptr),
      slot_(new LoadingOrContent(true, kNoData, height, [this] { return makeContent(); })) {
  card_ = new SectionCard(title, std::nullopt, slot_, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(card_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The cursor is stored even when there is no chart yet; makeContent() hands it to the one it
// creates.
void HistoryChartCard::setChartCursor(std::optional<ChartCursor> cursor) {
  cursor_ = std::move(cursor);
  if (chart_) chart_->setChartCursor(cursor_);
}

void HistoryChartCard::showEmpty(const QString& message, bool spinner) {
  slot_->setMessage(message);
  // A visible spinner says that data may still come; without it the message is final. Both are set
  // before the slot is switched to empty.
  if (auto* s = slot_->placeholder()->findChild<Spinner*>()) s->setVisible(spinner);
  slot_->setEmpty(true);
}

void HistoryChartCard::showChart(AreaLineChartFields fields) {
  // Stored before the slot is switched, because setEmpty(false) leads to makeContent(), which
  // reads fields_. A chart that is already showing just receives the new fields.
  fields_ = std::move(fields);
  if (slot_->isEmpty()) {
    slot_->setEmpty(false);  // builds the content with the fields
  } else if (chart_) {
    chart_->setFields(fields_);
  }
}

void HistoryChartCard::setSubtitle(const std::optional<std::string>& subtitle) {
  const auto text = to_qstring(subtitle);
  // An unchanged subtitle is not set again, which spares the card needless work on repeated
  // updates.
  if (card_->subtitle() != text) card_->setSubtitle(text);
}

QWidget* HistoryChartCard::makeContent() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  chart_ = new AreaLineChart(fields_, content);
  chart_->setChartCursor(cursor_);
  column->addWidget(chart_);
  figures_row_ = new QWidget(content);
  auto* row = new QHBoxLayout(figures_row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  column->addWidget(figures_row_);
  pressure_row_ = new QWidget(content);
  auto* pressure = new QHBoxLayout(pressure_row_);
  pressure->setContentsMargins(0, 0, 0, 0);
  pressure->setSpacing(4);
  column->addWidget(pressure_row_);
  // The new rows are bare although figures_ and pressure_ may hold earlier values. The flags are
  // cleared so that the setters' "nothing changed" test cannot mistake these rows for filled ones,
  // and the two fill calls then draw the held values.
  figures_built_ = false;
  pressure_built_ = false;
  fillFigures();
  fillPressure();
  return content;
}

void HistoryChartCard::setFigures(std::vector<hb::Figure> figures) {
  // Equal figures are skipped only once they have been drawn. Figures set before the content
  // exists are kept, and the flag stays false until makeContent() fills the row.
  if (figures_built_ && figures == figures_) return;
  figures_ = std::move(figures);
  fillFigures();
}

void HistoryChartCard::fillFigures() {
  if (!figures_row_) return;
  auto* row = static_cast<QHBoxLayout*>(figures_row_->layout());
  clear_layout(row);
  // Set before the test for an empty list, so an empty row counts as drawn too and a repeated
  // empty list is skipped.
  figures_built_ = true;
  figures_row_->setVisible(!figures_.empty());
  if (figures_.empty()) return;
  const QColor secondary = AppTheme::secondaryText(palette());
  for (const auto& f : figures_) {
    auto* item = new QWidget(figures_row_);
    item->setObjectName(QStringLiteral("figure"));
    auto* pair = new QHBoxLayout(item);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(4);
    auto* label = history_plain_label(QString::fromStdString(f.label), TextStyle::Caption2, item);
    history_set_colour(label, secondary);
    auto* value = history_plain_label(QString::fromStdString(f.value), TextStyle::Caption, item);
    value->setFont(digits_font(12));
    value->setObjectName(QStringLiteral("figureValue"));
    // A normal value keeps the default text colour; only other levels are coloured.
    if (f.level != model::Level::Normal) history_set_colour(value, level_colour(f.level, *this));
    if (!f.toolTip.empty()) item->setToolTip(plain_tool_tip(QString::fromStdString(f.toolTip)));
    pair->addWidget(label);
    pair->addWidget(value);
    row->addWidget(item, 0, Qt::AlignVCenter);
  }
  // Takes up the spare width, so the figures stay together at the left.
  row->addStretch(1);
}

// Follows the same pattern as setFigures(); no value hides the whole row.
void HistoryChartCard::setPressure(std::optional<Pressure> pressure) {
  if (pressure_built_ && pressure == pressure_) return;
  pressure_ = std::move(pressure);
  fillPressure();
}

void HistoryChartCard::fillPressure() {
  if (!pressure_row_) return;
  auto* row = static_cast<QHBoxLayout*>(pressure_row_->layout());
  clear_layout(row);
  pressure_built_ = true;
  pressure_row_->setVisible(pressure_.has_value());
  if (!pressure_) return;
  auto* caption = history_plain_label(QStringLiteral("Thermal pressure"), TextStyle::Caption2, pressure_row_);
  history_set_colour(caption, AppTheme::secondaryText(palette()));
  auto* state = history_plain_label(pressure_->label, TextStyle::Caption, pressure_row_);
  state->setObjectName(QStringLiteral("pressureState"));
  history_set_colour(state, pressure_->colour);
  row->addWidget(caption);
  row->addWidget(state);
  row->addStretch(1);
}

// isHidden() looks at the row's own flag and not at whether the window is on screen, so this also
// works on a card that was never shown. A label "Used" with the value "8 GB" gives "Used 8 GB".
QStringList HistoryChartCard::figureTexts() const {
  QStringList out;
  if (!figures_row_ || figures_row_->isHidden()) return out;
  for (const auto& f : figures_) out << QString::fromStdString(f.label + " " + f.value);
  return out;
}

// Empty until the content has been built, even if a pressure is already stored.
std::optional<QString> HistoryChartCard::pressureText() const {
  if (!pressure_row_ || !pressure_) return std::nullopt;
  return pressure_->label;
}

// ---- memory ----

MemoryPressureChartView::MemoryPressureChartView(QWidget* parent)
    : HistoryChartCard(QStringLiteral("Memory Pressure"), 160, parent) {}

void MemoryPressureChartView::setHistory(const std::vector<model::SystemState>& history, model::ValueRange domain,
                                         const std::optional<model::TopAtResult>& peak) {
  // Comes before the test for an empty history, so the subtitle follows the peak in both cases,
  // and a missing peak removes an old line.
  setSubtitle(peak ? core::peak_line(*peak) : std::nullopt);
  has_history_ = !history.empty();
  // The newest sample is kept as the source of the figures for when no live state is known.
  last_history_ = has_history_ ? std::optional(history.back()) : std::nullopt;
  if (!has_history_) {
    showEmpty(kNoData, true);
    return;
  }
  AreaLineChartFields f;
  f.data = hb::swap_points(history);
  f.color = AppTheme::purple;
  f.yDomain = {0, 100};
  f.yUnit = QStringLiteral("%");
  f.overlay = hb::compressed_points(history);
  // Needs the overlay assigned just above, since the title depends on the compressed points;
  // without an overlay it is given an empty list.
  f.title = QString::fromStdString(hb::memory_chart_title(f.overlay.value_or(hb::Points{})));
  f.overlayColor = AppTheme::memoryLine;
  f.overlayLabel = QStringLiteral("Compressed %");
  f.height = 160;
  f.xDomain = domain;
  f.metric = QStringLiteral("memory");
  showChart(std::move(f));
  refreshFigures();
}

// Values that arrive before the history are stored, and the refresh does nothing yet; the next
// setHistory() with samples uses them.
void MemoryPressureChartView::setLive(const std::optional<model::SystemState>& current,
                                      std::optional<std::int64_t> swap_growth) {
  current_ = current;
  swap_growth_ = swap_growth;
  refreshFigures();
}

void MemoryPressureChartView::refreshFigures() {
  if (!has_history_) return;
  // The live state wins over the last history sample. The swap growth is the live value in both
  // cases and may be missing.
  const auto& state = current_ ? current_ : last_history_;
  setFigures(state ? hb::memory_figures(*state, swap_growth_) : std::vector<hb::Figure>{});
}

// ---- battery ----

const QString BatteryChartView::kNoBattery = QStringLiteral("No battery found");

BatteryChartView::BatteryChartView(QWidget* parent) : HistoryChartCard(QStringLiteral("Battery"), 160, parent) {}

void BatteryChartView::setHistory(const std::vector<model::BatteryHistoryPoint>& history, model::ValueRange domain) {
  const auto extended = hb::battery_extended(history, domain.upper);
  // Judged after the extension to the end of the time range, so it describes the points that are
  // really drawn. It is set before refresh(), which decides by it.
  has_history_ = !extended.empty();
  if (!has_history_) {
    refresh();
    return;
  }
  AreaLineChartFields f;
  f.title = QStringLiteral("Capacity %");
  f.data = hb::capacity_points(extended);
  f.color = AppTheme::batteryLine;
  f.yDomain = {0, 100};
  f.yUnit = QStringLiteral("%");
  auto amperage = hb::amperage_points(extended);
  // The current gets its own scale because mA values do not fit the 0 to 100 of the capacity. The
  // scale is worked out before the points are moved away on the next line.
  f.overlayDomain = hb::amperage_domain(amperage);
  f.overlay = std::move(amperage);
  f.overlayColor = AppTheme::amperageLine;
  f.overlayLabel = QStringLiteral("mA");
  f.height = 160;
  f.xDomain = domain;
  f.metric = QStringLiteral("energy");
  showChart(std::move(f));
  refresh();
}

void BatteryChartView::setBattery(const std::optional<model::BatteryState>& battery, bool connected) {
  // The connection is compared as well: with no history, it alone can change the message from
  // waiting to no battery.
  if (battery == battery_ && connected == connected_) return;
  battery_ = battery;
  connected_ = connected;
  refresh();
}

// A battery record without a reading counts as no battery. With no history this picks the empty
// message; with history the chart stays and only the figures go.
void BatteryChartView::refresh() {
  const bool reading = battery_ && battery_->has_reading();
  if (!has_history_) {
    // Connected, and the daemon reads no battery: there is nothing to wait for.
    if (connected_ && !reading) {
      showEmpty(kNoBattery, false);
    } else {
      showEmpty(kNoData, true);
    }
    return;
  }
  setFigures(reading ? hb::battery_figures(*battery_) : std::vector<hb::Figure>{});
}

// ---- CPU, disk, network ----

SystemResourceChartsView::SystemResourceChartsView(Resource resource, QWidget* parent)
    : HistoryChartCard(resource == Resource::Cpu    ? QStringLiteral("CPU")
                       : resource == Resource::Disk ? QStringLiteral("Disk")
                                                    : QStringLiteral("Network"),
                       130, parent),
      resource_(resource) {}

void SystemResourceChartsView::setHistory(const std::vector<model::SystemResourcePoint>& history,
                                          const std::vector<model::SystemState>& system_history,
                                          model::ValueRange domain, std::optional<std::int64_t> cores,
                                          const std::map<std::string, model::TopAtResult>& peaks) {
  // One key serves twice: it looks up the peak for the subtitle and later becomes the chart's
  // metric, so for the CPU card both are "cpu".
  const char* key = resource_ == Resource::Cpu ? "cpu" : resource_ == Resource::Disk ? "disk" : "network";
  const auto peak = peaks.find(key);
  setSubtitle(peak != peaks.end() ? core::peak_line(peak->second) : std::nullopt);
  if (history.empty()) {
    // Load points alone do not make a chart.
    showEmpty(kNoData, true);
    return;
  }
  auto series = hb::resource_series(resource_, history, system_history, cores);
  AreaLineChartFields f;
  // The cases set only wording and colours; the points and the vertical range come from
  // resource_series() for all three resources.
  switch (resource_) {
    case Resource::Cpu:
      f.title = QStringLiteral("Cores used by the monitored processes (1.0 = one core) · dashed: load average");
      f.color = AppTheme::cpuLine;
      f.overlayColor = AppTheme::red;
      f.overlayLabel = QStringLiteral("Load average");
      break;
    case Resource::Disk:
      f.title = QStringLiteral("Read MB/s · dashed: write MB/s");
      f.color = AppTheme::green;
      f.overlayColor = AppTheme::orange;
      f.overlayLabel = QStringLiteral("Write MB/s");
      break;
    case Resource::Network:
      f.title = QStringLiteral("KB/s, all monitored processes");
      f.color = AppTheme::netLine;
      f.overlayColor = AppTheme::cyan;
      break;
  }
  f.data = std::move(series.main);
  f.overlay = std::move(series.overlay);
  f.yDomain = series.y;
  f.height = 130;
  f.xDomain = domain;
  f.metric = QString::fromLatin1(key);
  showChart(std::move(f));
}

// ---- thermal ----

const QString ThermalChartView::kNoSensor = QStringLiteral("No temperature sensor found");

ThermalChartView::ThermalChartView(QWidget* parent) : HistoryChartCard(QStringLiteral("Thermal"), 130, parent) {}

void ThermalChartView::showNoPoints() {
  // reads_temperature_ has three states. An empty optional does not equal false, so the final
  // message appears only after a live state arrived without a temperature; before that the card
  // keeps waiting.
  if (reads_temperature_ == false) {
    showEmpty(kNoSensor, false);
  } else {
    showEmpty(kNoData, true);
  }
}

void ThermalChartView::setHistory(const std::vector<model::SystemState>& history, model::ValueRange domain) {
  auto points = hb::temperature_points(history);
  // Taken from the newest sample even if it has no temperature, because the pressure row needs
  // only the thermal state.
  last_history_ = history.empty() ? std::nullopt : std::optional(history.back().thermal_state);
  has_points_ = !points.empty();
  if (!has_points_) {
    showNoPoints();
    return;
  }
  AreaLineChartFields f;
  f.title = QStringLiteral("CPU temperature °C (hottest CPU sensor)");
  // The range is computed while points still holds the data; the next line moves it out.
  f.yDomain = hb::temperature_range(points);
  f.data = std::move(points);
  f.color = AppTheme::red;
  f.yUnit = QStringLiteral("°");
  f.overlayColor = AppTheme::cyan;
  f.height = 130;
  f.xDomain = domain;
  f.metric = QStringLiteral("cpu");
  showChart(std::move(f));
  refreshPressure();
}

void ThermalChartView::setLive(const std::optional<model::SystemState>& current) {
  current_ = current ? std::optional(current->thermal_state) : std::nullopt;
  // No live state gives an empty value, which differs from a live state without a temperature
  // (false). When this changes, the empty message is chosen again, but only while there is no
  // chart to show.
  const auto reads = current ? std::optional(current->cpu_temp_celsius.has_value()) : std::nullopt;
  if (reads != reads_temperature_) {
    reads_temperature_ = reads;
    if (!has_points_) showNoPoints();
  }
  refreshPressure();
}

void ThermalChartView::refreshPressure() {
  if (!has_points_) return;
  // The live state comes first, then the last history sample; with neither, the row is hidden.
  const auto state = current_ ? current_ : last_history_;
  if (!state) {
    setPressure(std::nullopt);
    return;
  }
  // Without trip zones the state is not known: its "?" is drawn neutral, not as a good reading.
  const QColor colour = *state == model::ThermalState::Unknown
                            ? AppTheme::secondaryText(palette())
                            : level_colour(model::SystemLevels::thermal(*state), *this);
  // The label is passed with its length, so it does not have to end in a null character.
  setPressure(Pressure{QString::fromUtf8(model::label(*state).data(), static_cast<int>(model::label(*state).size())),
                       colour});
}

}  // namespace ondara::ui
