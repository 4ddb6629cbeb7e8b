/*
 * Builds the Monitor tab and keeps it in step with the daemon client. A change in the client
 * schedules one refresh per event-loop turn; the refresh evaluates health first, then feeds the
 * banner or the quiet line, the strip, the notes and the inspector from it. Selection and sort
 * live in the tab: the list, the tiles and the inspector's close all go through selectProcess and
 * chooseSort, which pass the result back to the list. The strip is also rebuilt by a timer that
 * runs only while the tab is shown. The client is held by reference and must outlive the tab.
 */
#include "ondara/ui/monitor/monitor_tab_view.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/advice/advice_model.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/kit/reading_capabilities.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/monitor_overview.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_actions.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/remedy_buttons.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/stale_look.hpp"
#include "ondara/ui/monitor/metric_strip.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"

namespace ondara::ui {

namespace {

// The result points into `rows`, so it holds only until that vector changes or goes; null means
// the pid is not among them.
const model::ScoredProcess* find_live(const std::vector<model::ScoredProcess>& rows, std::int32_t pid) {
  for (const auto& p : rows) {
    if (p.sample.pid == pid) return &p;
  }
  return nullptr;
}

// ---- the inspector's stand-in ----

class StandinInspector final : public QWidget {
 public:
  // Fills its own background, since a plain child widget would otherwise let its parent show
  // through. The name label must exist before setLive runs at the end.
  StandinInspector(const model::ScoredProcess& process, std::function<void()> on_close) {
    setObjectName(QStringLiteral("processInspector"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::background(pal));
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    auto* head = new QHBoxLayout;
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("inspectorName"));
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(AppTheme::font(TextStyle::Title3));
    // Lets the label shrink below the width of its text, so a long process name cannot push
    // "Close" out of the fixed slot.
    name_->setMinimumWidth(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("inspectorClose"));
    close->setAccessibleName(QStringLiteral("Close inspector"));
    // The callback may lead to this panel's own removal while the click is still being handled;
    // placeInspector therefore uses deleteLater.
    connect(close, &QPushButton::clicked, this, [on_close = std::move(on_close)] { on_close(); });
    head->addWidget(name_, 1);
    head->addWidget(close);
    column->addLayout(head);
    column->addStretch(1);
    setLive(process);
  }
  void setLive(const model::ScoredProcess& process) {
    name_->setText(QString::fromStdString(model::shown_text(process.sample.name)));
  }

 private:
  QLabel* name_ = nullptr;
};

}  // namespace

// Wraps a ProcessListView in the callbacks the tab drives it by. The setters capture the bare list
// pointer, so they may be called only while the widget lives. The event connections use the list
// as their context and end with it; an empty event callback is simply not connected.
MonitorList make_process_list(core::DaemonClient& client, MonitorListEvents events, QWidget* parent) {
  auto* list = new ProcessListView(client, parent);
  if (events.selected) {
    QObject::connect(list, &ProcessListView::selectedProcessIdChanged, list,
                     [selected = events.selected](std::optional<std::int32_t> pid) { selected(pid); });
  }
  if (events.sorted) {
    QObject::connect(list, &ProcessListView::sortChanged, list,
                     [sorted = events.sorted](const model::ProcessSort& sort) { sorted(sort); });
  }
  MonitorList out;
  out.widget = list;
  out.setSelectedProcessId = [list](std::optional<std::int32_t> pid) { list->setSelectedProcessId(pid); };
  out.setSort = [list](const model::ProcessSort& sort) { list->setSort(sort); };
  out.setCompact = [list](bool compact) { list->setCompact(compact); };
  out.setTotalRam = [list](std::optional<std::uint64_t> ram) { list->setTotalRam(ram); };
  out.setProcessMenu = [list](ProcessMenuHook hook) { list->setProcessMenuHook(std::move(hook)); };
  return out;
}

QWidget* make_standin_inspector(const model::ScoredProcess& process, std::function<void()> onClose) {
  return new StandinInspector(process, std::move(onClose));
}

QWidget* make_monitor_tab(core::DaemonClient& client) {
  // The process menu needs the tab as its host, but the parts are handed over before the tab
  // exists. The shared QPointer bridges that: it is empty during construction, is filled right
  // after it, and turns null again when the tab is destroyed.
  auto host = std::make_shared<QPointer<QWidget>>();
  MonitorTabParts parts;
  parts.inspector = [&client](const model::ScoredProcess& p, std::function<void()> onClose) -> QWidget* {
    return make_app_inspector(QString::fromStdString(p.sample.name), p, model::Inspector::Mode::Now, client,
                              std::move(onClose));
  };
  // The cast is unchecked: it relies on the inspector factory above producing a
  // ProcessInspectorView. Change the two together.
  parts.refreshInspector = [](QWidget* w, const model::ScoredProcess& p) {
    auto* inspector = static_cast<ProcessInspectorView*>(w);
    inspector->setName(QString::fromStdString(p.sample.name));
    inspector->setLive(p);
  };
  parts.remedies = [&client](const model::ScoredProcess& p) -> QWidget* {
    return new RemedyButtons(p, model::Advice::for_process(p), ProcessActions::forApp(client));
  };
  parts.processMenu = [&client, host](std::int32_t pid, const QString& fallbackName, const QPoint& globalPos) {
    app_process_menu(client, host->data())(pid, fallbackName, globalPos);
  };
  auto* tab = new MonitorTabView(client, std::move(parts));
  *host = tab;
  return tab;
}

MonitorTabView::MonitorTabView(core::DaemonClient& client, MonitorTabParts parts, QWidget* parent)
    : QWidget(parent), client_(client), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("monitorTab"));
  if (!parts_.list) parts_.list = make_process_list;
  if (!parts_.inspector) {
    parts_.inspector = make_standin_inspector;
    parts_.refreshInspector = [](QWidget* w, const model::ScoredProcess& p) {
      static_cast<StandinInspector*>(w)->setLive(p);
    };
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* overview = new QWidget(this);
  overview->setObjectName(QStringLiteral("monitorOverview"));
  auto* stack = new QVBoxLayout(overview);
  stack->setContentsMargins(16, 10, 16, 4);
  stack->setSpacing(8);
  attention_row_ = new QWidget(overview);
  attention_row_->setObjectName(QStringLiteral("attentionRow"));
  auto* attention = new QVBoxLayout(attention_row_);
  attention->setContentsMargins(0, 0, 0, 0);
  attention->setSpacing(0);
  // The banner reads time from the client, so its mute and the tab's quiet line are judged by the
  // same clock.
  banner_ = new AttentionBanner([this] { return client_.now(); }, attention_row_);
  banner_->installEventFilter(this);
  quiet_ = new QLabel(attention_row_);
  quiet_->setObjectName(QStringLiteral("attentionQuiet"));
  quiet_->setTextFormat(Qt::PlainText);
  quiet_->setFont(AppTheme::font(TextStyle::Callout));
  quiet_->setContentsMargins(10, 0, 10, 0);
  quiet_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  {
    QPalette pal = quiet_->palette();
    pal.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
    quiet_->setPalette(pal);
  }
  // Whichever is up fills the row.
  banner_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  quiet_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  attention->addWidget(banner_);
  attention->addWidget(quiet_);
  // One height whether a banner is up or not: the tiles, the filter bar and the table below keep
  // their place under the pointer when a banner comes, changes or goes.
  attention_row_->setFixedHeight(banner_->reservedHeight());
  attention_row_->installEventFilter(this);
  banner_->setRemedySlot(parts_.remedies);
  // The socket path is fetched through a function, so it is looked up when asked for instead of
  // being fixed here.
  banner_->setAdviceSource([this] { return client_.socketPath(); }, std::make_shared<core::SystemAdviceModel>());
  strip_ = new MetricStrip(overview);
  raised_ = new RaisedThresholdsNote(overview);
  network_ = new NetworkHealthNote(overview);
  left_behind_note_ = new LeftBehindNote(overview);
  left_behind_note_->setProcessMenu(parts_.processMenu);
  for (QWidget* w : {attention_row_, static_cast<QWidget*>(strip_), static_cast<QWidget*>(raised_),
                     static_cast<QWidget*>(network_), static_cast<QWidget*>(left_behind_note_)}) {
    stack->addWidget(w);
  }
  // The overview takes no more than its hint, and the work area below, added with stretch 1, gets
  // the spare height.
  overview->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  column->addWidget(overview);

  auto* work = new QWidget(this);
  work->setObjectName(QStringLiteral("monitorWork"));
  work_ = new QHBoxLayout(work);
  work_->setContentsMargins(0, 0, 0, 0);
  work_->setSpacing(0);
  MonitorListEvents events;
  events.selected = [this](std::optional<std::int32_t> pid) { selectProcess(pid); };
  events.sorted = [this](const model::ProcessSort& sort) { chooseSort(sort); };
  list_ = parts_.list(client_, std::move(events), work);
  if (!list_.widget) list_ = make_process_list(client_, {}, work);
  if (list_.setProcessMenu && parts_.processMenu) list_.setProcessMenu(parts_.processMenu);
  work_->addWidget(list_.widget, 1);
  auto* divider = new QFrame(work);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedWidth(1);
  divider->setVisible(false);
  divider_ = divider;
  work_->addWidget(divider_);
  column->addWidget(work, 1);

  // Gives the list the tab's sort from the start, as chooseSort only forwards a sort that differs
  // from the current one.
  if (list_.setSort) list_.setSort(sort_);
  strip_timer_ = new QTimer(this);
  strip_timer_->setInterval(kStripPeriod);
  connect(strip_timer_, &QTimer::timeout, this, [this] { rebuildStrip(); });
  connect(strip_, &MetricStrip::sortChosen, this, [this](const model::ProcessSort& s) { chooseSort(s); });
  connect(&client_, &core::DaemonClient::changed, this, [this] { scheduleRefresh(); });
  // Fills the tab before it is first shown. It has to come last, since refresh touches the banner,
  // strip, notes, list and divider created above.
  refresh();
}

MonitorTabView::~MonitorTabView() {
  // Cuts the client's signals first, so that nothing calls into the tab while its members are
  // being torn down. The pin is not withdrawn here; the next tab clears it when first shown.
  QObject::disconnect(&client_, nullptr, this, nullptr);
  left_behind_open_.reset();
}

void MonitorTabView::setStripPeriod(std::chrono::milliseconds period) { strip_timer_->setInterval(period); }

void MonitorTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Done on the first show only: on later ones the pin may belong to this tab's own selection and
  // must stay.
  if (!shown_once_) {
    shown_once_ = true;
    // Clears a pin an earlier Monitor tab may have left.
    client_.pin(core::DaemonClient::PinOwner::Monitor, {});
  }
  // Starting a running timer would begin its period anew, so a repeated show event leaves it
  // alone. The handle below is likewise taken once and held until the tab hides.
  if (!strip_timer_->isActive()) strip_timer_->start();
  if (!left_behind_open_) left_behind_open_ = client_.leftBehindWhileOpen();
}

void MonitorTabView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  strip_timer_->stop();
  left_behind_open_.reset();
}

// Watches two widgets: the banner, to swap it with the quiet line, and its row, to refit the
// height. Events are only observed; the base class decides on passing them on. The ToParent events
// report an explicit hide or show of the banner itself, even while the whole tab is off screen.
bool MonitorTabView::eventFilter(QObject* watched, QEvent* event) {
  // The banner also goes by its own "Ignore 1 h": the quiet line takes its place at once.
  if (watched == banner_ && (event->type() == QEvent::HideToParent || event->type() == QEvent::ShowToParent)) {
    // Offline the text is left alone, because refresh hides the banner there and then writes the
    // stale note itself.
    if (event->type() == QEvent::HideToParent && client_.isConnected()) {
      quiet_->setText(quietLine(client_.now()));
    }
    quiet_->setVisible(event->type() == QEvent::HideToParent);
  }
  // The row's height follows its width alone, never what the banner says or whether it is up.
  if (watched == attention_row_ && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(event)->oldSize().width() != attention_row_->width()) {
    fitAttentionRow();
  }
  return QWidget::eventFilter(watched, event);
}

void MonitorTabView::fitAttentionRow() {
  const int height = banner_->reservedHeight(attention_row_->width());
  // Both limits are compared so that an unchanged height does not trigger a new layout pass.
  if (attention_row_->minimumHeight() != height || attention_row_->maximumHeight() != height) {
    attention_row_->setFixedHeight(height);
  }
}

QString MonitorTabView::quietLine(double now) const {
  // Uses the health of the last refresh with the mute as stored now, so the line is right at once
  // after "Ignore 1 h".
  return QString::fromStdString(model::AttentionBanner::quiet_line(health_.worst, now, banner_->mutedUntil()));
}

// The selection is stored before anything else is told, so a list that reports it back ends at the
// check above. Choosing pid 42 pins {42}; clearing the selection pins an empty set. The inspector
// appears at once only if the pid is already among the rows, otherwise at the refresh that brings
// it.
void MonitorTabView::selectProcess(std::optional<std::int32_t> pid) {
  if (pid == selected_) return;
  selected_ = pid;
  client_.pin(core::DaemonClient::PinOwner::Monitor, pid ? std::vector<std::int32_t>{*pid} : std::vector<std::int32_t>{});
  if (list_.setSelectedProcessId) list_.setSelectedProcessId(selected_);
  placeInspector();
}

void MonitorTabView::chooseSort(const model::ProcessSort& sort) {
  // As with the selection, the check stops a sort from going round between list and tab.
  if (sort == sort_) return;
  sort_ = sort;
  if (list_.setSort) list_.setSort(sort_);
}

void MonitorTabView::scheduleRefresh() {
  // Folds a burst of changes into one evaluation: ten signals in one event-loop turn give one
  // refresh. The flag is cleared before refresh runs, so a change reported during it schedules
  // another. With `this` as context the pending call is dropped if the tab is destroyed first.
  if (refresh_scheduled_) return;
  refresh_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    refresh_scheduled_ = false;
    refresh();
  });
}

void MonitorTabView::refresh() {
  // Right after a reconnect the client holds the new link's readings until its list and its
  // system state are both in: until then the last frame (the offline one) stays as drawn, and
  // only its note says the daemon is back.
  if (client_.isConnected() && !client_.readingsCurrent()) {
    quiet_->setText(QString::fromUtf8(model::StaleReadings::kWaitingNote.data(),
                                      qsizetype(model::StaleReadings::kWaitingNote.size())));
    // The tiles keep their last figures, dimmed; one without a figure now says it waits, as the
    // note does, rather than that the daemon is offline.
    rebuildStrip();
    return;
  }
  // Counts full evaluations only; the waiting branch above returns before it.
  ++refreshes_;
  const double now = client_.now();
  // Kept as a member because the timer's strip rebuilds and the event filter's quiet line read it
  // between refreshes. It must be set before both are used below.
  health_ = client_.health(now);
  // While the daemon is down the tiles and rows are its last ones: dimmed, and the banner's row says
  // since when, until data returns.
  const bool live = client_.isConnected();
  if (live) {
    last_live_ = now;
    banner_->update(client_.topProcesses(), health_.causes, health_.worst, client_.liveBreakdown(now));
    quiet_->setText(quietLine(now));
  } else {
    banner_->hide();
    // Seconds with fraction become milliseconds, so 12.5 turns into 12500, shown as local time.
    // Without an earlier live reading the time is an empty text.
    const QString at = last_live_ ? QDateTime::fromMSecsSinceEpoch(qint64(*last_live_ * 1000)).toString(QStringLiteral("HH:mm:ss"))
                                  : QString();
    quiet_->setText(QString::fromStdString(model::StaleReadings::note(last_live_, now, at.toStdString())));
  }
  // isHidden tells whether the banner itself was hidden; isVisible would also be false while the
  // tab is off screen and would bring up the quiet line beside the banner.
  quiet_->setVisible(banner_->isHidden());
  // Before the first readings there is nothing to dim: the tiles and the list say they wait.
  const bool stale = !live && last_live_.has_value();
  show_stale(*strip_, stale);
  if (list_.widget) show_stale(*list_.widget, stale);
  rebuildStrip();
  raised_->setFactors(client_.severityFactors());
  network_->setHealth(client_.networkHealth());
  left_behind_note_->setProcesses(client_.leftBehind());
  if (list_.setTotalRam) {
    const auto& state = client_.systemState();
    // Before the first system state the total is passed as unknown, not as zero.
    list_.setTotalRam(state ? std::optional<std::uint64_t>(state->total_ram) : std::nullopt);
  }
  // Runs on each full refresh, so an open inspector gets new figures and closes when its process
  // leaves the rows.
  placeInspector();
}

// Called from refresh and from the timer. A timer tick reads trend and breakdown afresh but takes
// the CPU level from the last refresh, as health is not evaluated here.
void MonitorTabView::rebuildStrip() {
  ++strip_builds_;
  const double now = client_.now();
  model::MetricStrip::Inputs in;
  // A borrowed pointer into the client, needed only until the tiles are computed at the end.
  in.trend = &client_.trend();
  in.system = client_.systemState();
  in.swap_growth = client_.swapGrowth();
  in.breakdown = client_.liveBreakdown(now);
  const auto cpu = health_.levels.find(std::string(model::ConditionKey::kCpu));
  // A condition without an entry counts as Normal.
  in.cpu_level = cpu == health_.levels.end() ? model::Level::Normal : cpu->second;
  in.process_energy = model::ReadingCapabilities::this_platform().process_energy;
  in.offline = !client_.isConnected();
  strip_->setTiles(model::MetricStrip::tiles(in));
}

// Brings the inspector slot in line with the selection and the current rows. If the selected pid
// is missing from the rows, the panel goes but the selection and its pin stay, so the panel
// returns when the process does. Divider and compact list follow whether a panel is up.
void MonitorTabView::placeInspector() {
  const model::ScoredProcess* live = selected_ ? find_live(client_.topProcesses(), *selected_) : nullptr;
  if (!live) {
    if (inspector_) {
      work_->removeWidget(inspector_);
      // The removal may have started from a click inside this panel, so deletion waits for the
      // event loop. Until then it is still a child of the work area, hence the hide; taking it out
      // of the layout does not hide it.
      inspector_->deleteLater();
      inspector_->hide();
      inspector_ = nullptr;
      inspector_pid_.reset();
    }
    divider_->setVisible(false);
    if (list_.setCompact) list_.setCompact(false);
    return;
  }
  // One panel for every selection: another pid refreshes it in place, so its mode stays.
  if (inspector_ && (inspector_pid_ == live->sample.pid || parts_.refreshInspector)) {
    inspector_pid_ = live->sample.pid;
    if (parts_.refreshInspector) parts_.refreshInspector(inspector_, *live);
    return;
  }
  if (inspector_) {
    work_->removeWidget(inspector_);
    inspector_->hide();
    inspector_->deleteLater();
  }
  inspector_pid_ = live->sample.pid;
  // Closing goes through selectProcess, so pin, list and slot are all updated. The factory may
  // return null: the divider then stays hidden, the list keeps its full form, and the factory is
  // asked again at the next placement.
  inspector_ = parts_.inspector(*live, [this] { selectProcess(std::nullopt); });
  if (inspector_) {
    inspector_->setFixedWidth(kInspectorWidth);
    // Appended after the divider without stretch, so the list takes the remaining width. The
    // layout also makes the work area the panel's parent, which then owns it.
    work_->addWidget(inspector_);
  }
  divider_->setVisible(inspector_ != nullptr);
  if (list_.setCompact) list_.setCompact(inspector_ != nullptr);
}

}  // namespace ondara::ui
