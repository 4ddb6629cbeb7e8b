/*
 * Builds the board once in the constructor, then keeps it current from the client's signals: an
 * arriving history redraws the charts it feeds, while refreshLive passes on the latest readings. A
 * chart's cursor goes through hover or pin to moments_, which decides whether a question is due;
 * ask sends it, and the answer returns as a signal to refreshPanel, which fills the panel and
 * leaves its position to placePanel. The panel and the inspector exclude each other, since a set
 * selected_ hides the panel. shown_ holds back history fetches and pins of a selection while the
 * tab is hidden.
 */
#include "ondara/ui/history/history_tab_view.hpp"

#include <algorithm>

#include <QtGui/QKeyEvent>
#include <QtGui/QShowEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/advice/why_slow_view.hpp"
#include "ondara/ui/history/full_recording_bar.hpp"
#include "ondara/ui/history/history_card_layout.hpp"
#include "ondara/ui/history/history_charts.hpp"
#include "ondara/ui/history/top_at_panel.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"

namespace ondara::ui {

namespace hb = model::history;

const QString HistoryTabView::kScannerTitle = QStringLiteral("Why is it slow?");

namespace {

constexpr int kInspectorWidth = 320;
constexpr int kBoardPadding = 16;

QFrame* history_rule(QFrame::Shape shape, QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(shape);
  rule->setFrameShadow(QFrame::Plain);
  QPalette p = rule->palette();
  // A plain frame draws its line in the WindowText colour, so the separator colour goes into that
  // role.
  p.setColor(QPalette::WindowText, AppTheme::separator(p));
  rule->setPalette(p);
  return rule;
}

// Finds the first of the client's top processes with exactly this name. A process outside that
// list has no live row, so callers must expect nothing even for one that is still running.
std::optional<model::ScoredProcess> live_row(const core::DaemonClient& client, const QString& name) {
  const std::string wanted = name.toStdString();
  for (const auto& p : client.topProcesses()) {
    if (p.sample.name == wanted) return p;
  }
  return std::nullopt;
}

// Failures are keyed by the request's method name, so the text passed here must match that key
// exactly; a method without a failure gives nothing.
std::optional<QString> failure_of(const core::DaemonClient& client, const char* method) {
  const auto it = client.failures().find(QString::fromLatin1(method));
  if (it == client.failures().end()) return std::nullopt;
  return it.value();
}

}  // namespace

// The bucket length and window_ both start from the client's selected window and must keep
// describing the same one; windowChanged later moves them together.
HistoryTabView::HistoryTabView(core::DaemonClient& client, Options options, QWidget* parent)
    : QWidget(parent),
      client_(client),
      options_(std::move(options)),
      moments_(model::bucket_secs(client.selectedWindow())),
      window_(client.selectedWindow()) {
  setObjectName(QStringLiteral("historyTab"));
  // The make function alone decides: without it both functions are replaced, even if the caller
  // gave a set. The cast in the default set relies on this, as it may only meet a card from the
  // default make.
  if (!options_.scanner.make) {
    // The app's own card: the scanner as one consumer and what the stored history says of it.
    options_.scanner.make = [] { return new WhySlowView; };
    options_.scanner.set = [](QWidget* card, const std::optional<model::SecurityAgents::Group>& group,
                              const std::optional<model::ScanCorrelation>& correlation,
                              const std::optional<QString>& failure) {
      static_cast<WhySlowView*>(card)->set(group, correlation, failure);
    };
  }
  if (!options_.inspector) {
    options_.inspector = [](core::DaemonClient& c, const QString& name, std::optional<model::ScoredProcess> live,
                            std::function<void()> onClose) -> QWidget* {
      return make_app_inspector(name, std::move(live), model::Inspector::Mode::History, c, std::move(onClose));
    };
  }

  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  auto* main = new QWidget(this);
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildToolbar(main);
  column->addWidget(history_rule(QFrame::HLine, main));

  scroll_ = new QScrollArea(main);
  scroll_->setObjectName(QStringLiteral("historyScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  board_ = new QWidget;
  board_->setObjectName(QStringLiteral("historyBoard"));
  layout_ = new HistoryCardLayout(board_);
  layout_->setContentsMargins(kBoardPadding, kBoardPadding, kBoardPadding, kBoardPadding);

  scanner_ = options_.scanner.make();
  addCard(HistoryCard::Scanner, scanner_);
  memory_ = new MemoryPressureChartView;
  addCard(HistoryCard::Memory, memory_);
  cpu_ = new SystemResourceChartsView(hb::Resource::Cpu);
  addCard(HistoryCard::Cpu, cpu_);
  disk_ = new SystemResourceChartsView(hb::Resource::Disk);
  addCard(HistoryCard::Disk, disk_);
  network_ = new SystemResourceChartsView(hb::Resource::Network);
  addCard(HistoryCard::Network, network_);
  thermal_ = new ThermalChartView;
  addCard(HistoryCard::Thermal, thermal_);
  battery_ = new BatteryChartView;
  addCard(HistoryCard::Battery, battery_);
  scroll_->setWidget(board_);
  column->addWidget(scroll_, 1);
  row_->addWidget(main, 1);

  // The panel floats over the visible part of the board and follows its card.
  panel_ = new TopAtPanel(scroll_->viewport());
  panel_->hide();
  panel_->onSelect = [this](const std::string& name) { selectProcess(QString::fromStdString(name)); };
  panel_->onClose = [this] { closeMoment(); };
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placePanel(); });
  connect(layout_, &HistoryCardLayout::placed, this, [this] { placePanel(); });

  // Series are rebuilt only when a history arrives; the live values only refresh figures.
  connect(&client_, &core::DaemonClient::systemStateHistoryChanged, this, [this] {
    rebuildMemory();
    rebuildResources();
    rebuildThermal();
  });
  connect(&client_, &core::DaemonClient::systemResourceHistoryChanged, this, [this] { rebuildResources(); });
  connect(&client_, &core::DaemonClient::batteryHistoryChanged, this, [this] { rebuildBattery(); });
  connect(&client_, &core::DaemonClient::peakCausesChanged, this, [this] {
    rebuildMemory();
    rebuildResources();
  });
  connect(&client_, &core::DaemonClient::scanCorrelationChanged, this, [this] { refreshScanner(); });
  connect(&client_, &core::DaemonClient::topAtChanged, this, [this] { refreshPanel(); });
  connect(&client_, &core::DaemonClient::failuresChanged, this, [this] {
    refreshPanel();
    refreshScanner();
  });
  connect(&client_, &core::DaemonClient::selectedWindowChanged, this,
          [this](model::TimeWindow w) { windowChanged(w); });
  connect(&client_, &core::DaemonClient::isConnectedChanged, this, [this](bool up) {
    // A question that could not be sent must not keep its bucket from being asked.
    if (up) moments_.forgetAsked();
    refreshLive();
  });
  connect(&client_, &core::DaemonClient::changed, this, [this] { refreshLive(); });

  // The client may already hold data, and signals report just later changes, so everything is
  // filled once by hand. The first rebuildResources runs without a core count; refreshLive finds
  // it and redraws if a machine state is known.
  rebuildMemory();
  rebuildResources();
  rebuildThermal();
  rebuildBattery();
  refreshScanner();
  refreshLive();
}

HistoryTabView::~HistoryTabView() {
  // The children go after this body: the recording bar's poll, closing, changes the client.
  disconnect(&client_, nullptr, this, nullptr);
}

void HistoryTabView::buildToolbar(QWidget* column) {
  auto* toolbar = new QWidget(column);
  toolbar->setObjectName(QStringLiteral("historyToolbar"));
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(16, 6, 16, 6);
  row->setSpacing(8);
  bar_ = new FullRecordingBar(client_, toolbar);
  picker_ = new TimeWindowPicker(client_.selectedWindow(), toolbar);
  // The choice goes to the client alone. The tab follows through selectedWindowChanged, the same
  // path as a window changed elsewhere.
  connect(picker_, &TimeWindowPicker::picked, this, [this](model::TimeWindow w) { client_.setSelectedWindow(w); });
  row->addWidget(bar_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(picker_, 0, Qt::AlignVCenter);
  static_cast<QVBoxLayout*>(column->layout())->addWidget(toolbar);
}

// Puts a card on the board in call order and records it, so that placePanel can find the widget
// from a moment's card. Chart cards also get a cursor whose callbacks carry their own card value;
// other widgets are just placed.
void HistoryTabView::addCard(HistoryCard card, QWidget* widget) {
  widget->setParent(board_);
  layout_->addWidget(widget);
  cards_[card] = widget;
  if (auto* chart = dynamic_cast<HistoryChartCard*>(widget)) {
    ChartCursor cursor;
    cursor.hover = [this, card](std::optional<double> at, const QString& metric) { hover(card, at, metric); };
    cursor.pin = [this, card](double at, const QString& metric) { pin(card, at, metric); };
    chart->setChartCursor(cursor);
  }
}

QWidget* HistoryTabView::card(HistoryCard card) const {
  const auto it = cards_.find(card);
  return it == cards_.end() ? nullptr : it->second;
}

SystemResourceChartsView* HistoryTabView::resourceCard(hb::Resource r) const {
  switch (r) {
    case hb::Resource::Cpu: return cpu_;
    case hb::Resource::Disk: return disk_;
    case hb::Resource::Network: return network_;
  }
  return nullptr;
}

// The range is worked out from the client's clock at the time of the call, so two calls may differ
// slightly. rebuildResources therefore calls it once and gives its three charts the same axis.
model::ValueRange HistoryTabView::domain() const {
  const auto [from, to] = model::date_domain(window_, client_.now());
  return {from, to};
}

void HistoryTabView::rebuildMemory() {
  const auto& peaks = client_.peakCauses();
  const auto peak = peaks.find("memory");
  memory_->setHistory(client_.systemStateHistory(), domain(),
                      peak != peaks.end() ? std::optional(peak->second) : std::nullopt);
  memory_->setLive(client_.systemState(), client_.swapGrowth());
}

void HistoryTabView::rebuildResources() {
  const auto d = domain();
  for (auto* card : {cpu_, disk_, network_}) {
    card->setHistory(client_.systemResourceHistory(), client_.systemStateHistory(), d, cores_, client_.peakCauses());
  }
}

void HistoryTabView::rebuildThermal() {
  thermal_->setHistory(client_.systemStateHistory(), domain());
  thermal_->setLive(client_.systemState());
}

void HistoryTabView::rebuildBattery() {
  battery_->setHistory(client_.batteryHistory(), domain());
  battery_->setBattery(client_.battery(), client_.isConnected());
}

void HistoryTabView::refreshScanner() {
  // A caller may supply a card with no set function; such a card gets no updates.
  if (!options_.scanner.set) return;
  options_.scanner.set(scanner_, model::SecurityAgents::group(client_.topProcesses()), client_.scanCorrelation(),
                       failure_of(client_, "GetScanCorrelation"));
}

// Runs on every general change of the client, so the costly steps sit behind comparisons with the
// last core count and scanner names.
void HistoryTabView::refreshLive() {
  memory_->setLive(client_.systemState(), client_.swapGrowth());
  thermal_->setLive(client_.systemState());
  battery_->setBattery(client_.battery(), client_.isConnected());
  // The CPU axis reaches the core count: a new count redraws the three resource charts.
  std::optional<std::int64_t> cores;
  if (client_.systemState()) cores = client_.systemState()->logical_cores;
  // Losing the machine state counts as a change too: going from 8 cores to none redraws the charts
  // without a count.
  if (cores != cores_) {
    cores_ = cores;
    rebuildResources();
  }
  auto names = model::SecurityAgents::correlation_names(client_.topProcesses());
  if (names != scanner_names_) {
    scanner_names_ = std::move(names);
    if (shown_ && client_.isConnected()) client_.fetchScanCorrelation();
    refreshScanner();
  }
  if (inspector_ && selected_) {
    // An inspector of another type, from a caller's own factory, keeps the row it was made with.
    // Here the row becomes empty once the process leaves the top list.
    if (auto* view = qobject_cast<ProcessInspectorView*>(inspector_.data())) view->setLive(live_row(client_, *selected_));
  }
}

// window_ is set before the rebuilds because domain reads it, and moments_ takes the new bucket
// length before refreshPanel uses it. The charts are redrawn at once with the history at hand;
// later arrivals redraw them through the signals.
void HistoryTabView::windowChanged(model::TimeWindow window) {
  if (window == window_) return;
  window_ = window;
  picker_->setSelection(window);
  moments_.reset(model::bucket_secs(window));
  refreshPanel();
  if (shown_ && client_.isConnected()) client_.fetchAllHistory(5);
  rebuildMemory();
  rebuildResources();
  rebuildThermal();
  rebuildBattery();
}

// The panel is refreshed even when no question results, because the moment shown may have changed
// without needing a new answer.
void HistoryTabView::hover(HistoryCard card, std::optional<double> at, const QString& metric) {
  ask(moments_.hover(at, metric.toStdString(), card));
  refreshPanel();
}

void HistoryTabView::pin(HistoryCard card, double at, const QString& metric) {
  ask(moments_.pin(at, metric.toStdString(), card));
  refreshPanel();
}

void HistoryTabView::ask(const std::optional<hb::TopAtQuestion>& question) {
  if (!question) return;
  if (!client_.isConnected()) {
    // Nothing can be sent: the bucket stays open for when the link is back.
    moments_.forgetAsked();
    return;
  }
  client_.fetchTopAt(question->at, question->metric, question->spanSecs, false);
}

void HistoryTabView::closeMoment() {
  moments_.clear();
  refreshPanel();
}

void HistoryTabView::selectProcess(const QString& name) {
  // The moment goes before the inspector opens. If it were kept, closing the inspector would end
  // in refreshPanel and bring the old panel back.
  moments_.clear();
  refreshPanel();
  setSelected(name);
}

// Replaces the inspector as a whole: the old one and its rule are taken down first, even for the
// same name, and an empty name leaves the column closed.
void HistoryTabView::setSelected(std::optional<QString> name) {
  if (inspector_) {
    row_->removeWidget(inspector_);
    inspector_->hide();
    // Deletion waits for the event loop because this call may come from code still running inside
    // the inspector; it is hidden now so that it does not linger on screen. The rule has no such
    // callers and is deleted directly.
    inspector_->deleteLater();
    inspector_ = nullptr;
  }
  if (inspector_rule_) {
    row_->removeWidget(inspector_rule_);
    delete inspector_rule_;
    inspector_rule_ = nullptr;
  }
  selected_ = std::move(name);
  if (selected_) {
    inspector_rule_ = history_rule(QFrame::VLine, this);
    row_->addWidget(inspector_rule_);
    inspector_ = options_.inspector(client_, *selected_, live_row(client_, *selected_), [this] {
      // Closing from inside the inspector's own click: the view goes after the event.
      QMetaObject::invokeMethod(this, [this] { setSelected(std::nullopt); }, Qt::QueuedConnection);
    });
    inspector_->setParent(this);
    inspector_->setFixedWidth(kInspectorWidth);
    row_->addWidget(inspector_);
    // Qt leaves a child hidden when it is added to a parent already on screen, so it has to be
    // shown explicitly.
    inspector_->show();
  }
  refreshPanel();
  // On a hidden tab the pin waits for showEvent, which makes it from selected_.
  if (shown_) pinSelected();
}

void HistoryTabView::pinSelected() {
  std::vector<std::string> names;
  if (selected_) names.push_back(selected_->toStdString());
  client_.pin(core::DaemonClient::PinOwner::History, {}, std::move(names));
}

// Runs right after a question is asked and again when the answer or a failure arrives, so the
// panel can appear before there is an answer. An open inspector takes precedence over any moment.
void HistoryTabView::refreshPanel() {
  const auto& moment = moments_.shown();
  if (!moment || selected_) {
    panel_->hide();
    return;
  }
  std::optional<std::string> failure;
  if (const auto text = failure_of(client_, "GetTopAt")) failure = text->toStdString();
  const auto model = hb::top_at_panel(client_.topAt(), moment->metric, moment->at, moments_.bucketSecs(),
                                      moments_.isPinned(), failure);
  panel_->set(model, moment->at, moments_.isPinned());
  // Placed after the content is set, because the panel's height is measured from what it holds.
  placePanel();
}

// Repeats the checks of refreshPanel because scrolling, layout and resizing come here directly. A
// card that is hidden or not yet laid out has no usable position, so the panel hides until a later
// call.
void HistoryTabView::placePanel() {
  const auto& moment = moments_.shown();
  QWidget* card_widget = moment ? card(moment->card) : nullptr;
  if (!moment || selected_ || !card_widget || !card_widget->isVisible() || card_widget->size().isEmpty()) {
    panel_->hide();
    return;
  }
  QWidget* viewport = scroll_->viewport();
  // Viewport coordinates include the scroll offset: a card at 416 on the board, scrolled by 300,
  // gives 116, and scrolled by 500 gives -84, partly or wholly above the visible area.
  const QPoint top_left = card_widget->mapTo(viewport, QPoint(0, 0));
  const hb::Rect rect{double(top_left.x()), double(top_left.y()), double(card_widget->width()),
                      double(card_widget->height())};
  const hb::Size view{double(viewport->width()), double(viewport->height())};
  // The height depends on the width, so panel_size gets a function to measure it for the width it
  // settles on.
  const auto size = hb::panel_size(view, [this](double w) { return panel_->fittingHeight(int(w)); });
  const auto origin = hb::panel_origin(rect, size, view);
  panel_->setGeometry(int(origin.x), int(origin.y), int(size.width), int(size.height));
  panel_->show();
  panel_->raise();
}

void HistoryTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, as when a minimised window is restored. They
  // are not a change of tab, so they start no new fetch, and hideEvent likewise keeps the pins.
  if (event->spontaneous() || shown_) return;
  shown_ = true;
  pinSelected();
  if (client_.isConnected()) client_.fetchAllHistory(5);
  rebuildBattery();
  placePanel();
}

void HistoryTabView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !shown_) return;
  shown_ = false;
  client_.pin(core::DaemonClient::PinOwner::History);
}

void HistoryTabView::keyPressEvent(QKeyEvent* event) {
  // Escape is taken just for a pinned panel; otherwise the base class lets it pass on to the
  // parent.
  if (event->key() == Qt::Key_Escape && moments_.isPinned()) {
    closeMoment();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool HistoryTabView::eventFilter(QObject* watched, QEvent* event) {
  // The event is observed and not consumed, so the viewport still handles its own resize.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) placePanel();
  return QWidget::eventFilter(watched, event);
}

TabEntry history_tab_entry(HistoryTabView::Options options) {
  TabEntry entry;
  // The options are captured by copy, so the entry can outlive the caller's and make more than one
  // tab. The view is made without a parent, leaving the caller to give it one.
  entry.make = [options](const TabContext& c) -> QWidget* { return new HistoryTabView(c.client, options); };
  entry.fetchesOnShow = true;
  return entry;
}

}  // namespace ondara::ui
