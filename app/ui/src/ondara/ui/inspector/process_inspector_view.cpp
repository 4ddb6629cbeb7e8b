/*
 * Switches one panel between live details and stored history of a process, and requests from the
 * client only what the current mode needs. Every change, whether from a setter, the picker or the
 * client's changed signal, ends in refresh, which reads the client anew and updates the widgets.
 * Two keyed tasks turn a key into a request: one holds the handle of a running inspect poll, the
 * other starts a history fetch. Setting a key may make the client signal again while a refresh is
 * running, so refresh guards against re-entry and repeats instead.
 */
#include "ondara/ui/inspector/process_inspector_view.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/security_agents.hpp"
#include "ondara/ui/inspector/process_detail_view.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/keyed_task.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui {
namespace {

// These names are also the keys under which the client files its failures, so they must match its
// method names exactly.
constexpr const char* kInspectMethod = "GetProcessInspect";
constexpr const char* kHistoryMethod = "GetProcessHistory";

// No entry means the method has not failed, or its failure is no longer recorded; callers read
// nullopt as "still waiting".
std::optional<QString> failureOf(const core::DaemonClient& client, const char* method) {
  const auto& failures = client.failures();
  const auto it = failures.constFind(QString::fromLatin1(method));
  if (it == failures.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace

ProcessInspectorView::ProcessInspectorView(QString name, std::optional<model::ScoredProcess> live, Mode startsOn,
                                           core::DaemonClient& client, std::function<void()> onClose,
                                           std::function<QWidget*()> footer, QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      live_(std::move(live)),
      mode_(startsOn),
      client_(client),
      on_close_(std::move(onClose)),
      make_footer_(std::move(footer)) {
  setAutoFillBackground(true);
  QPalette back = palette();
  back.setColor(QPalette::Window, AppTheme::background(palette()));
  setPalette(back);

  // The returned handle is what keeps the poll open, and the task holds it. Converting to
  // shared_ptr<void> keeps the original deleter, so releasing the handle still ends the poll
  // properly.
  inspect_task_ = std::make_unique<KeyedTask>([this](const std::string&) -> std::shared_ptr<void> {
    if (!live_) return nullptr;
    // The start time goes with the pid because the system reuses pids; the two together identify
    // one run of a process.
    const model::ProcessInspect::Target target{live_->sample.pid, live_->sample.start_time};
    return std::shared_ptr<core::OpenView>(client_.inspectWhileOpen(target));
  });
  history_task_ = std::make_unique<KeyedTask>([this](const std::string&) -> std::shared_ptr<void> {
    // A fetch happens once and leaves nothing to hold open, hence the null handle. The result
    // comes back through the client's changed signal.
    client_.fetchProcessHistory(name_.toStdString());
    return nullptr;
  });

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 0);
  title_ = new CutLabel(Qt::ElideMiddle);
  title_->setFont(AppTheme::font(TextStyle::Headline));
  title_->setFullText(shownText(name_.toStdString()));
  close_ = makeSymbolButton("xmark", AppTheme::secondaryText(palette()), QStringLiteral("Close inspector"));
  QObject::connect(close_, &QToolButton::clicked, this, [this] {
    if (on_close_) on_close_();
  });
  header->addWidget(title_, 1);
  header->addWidget(close_);
  column_->addLayout(header);

  picker_box_ = new QWidget;
  auto* pickerRow = new QHBoxLayout(picker_box_);
  pickerRow->setContentsMargins(12, 0, 12, 0);
  // The picker is inserted later at index 0, ahead of this stretch, which remains in place when
  // the picker is replaced.
  pickerRow->addStretch(0);
  column_->addWidget(picker_box_);

  stack_ = new QStackedWidget;
  // No signer source is passed, so the identity card shows "Unknown" for the developer and
  // notarization of signed code instead of reading a certificate.
  live_detail_ = new ProcessLiveDetailView(nullptr);
  // Uptime is measured against the client's clock, the same one that bounds the history charts.
  live_detail_->setClock([this] { return client_.now(); });
  stack_->addWidget(live_detail_);

  history_scroll_ = new QScrollArea;
  history_scroll_->setWidgetResizable(true);
  history_scroll_->setFrameShape(QFrame::NoFrame);
  history_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* historyContent = new QWidget;
  history_column_ = new QVBoxLayout(historyContent);
  history_column_->setContentsMargins(12, 12, 12, 12);
  history_column_->setSpacing(12);
  charts_ = new ProcessDetailView(name_, on_close_, false);
  history_column_->addWidget(charts_);
  history_status_ = panelLabel({}, TextStyle::Caption, true);
  history_status_->setWordWrap(true);
  history_column_->addWidget(history_status_);
  history_loading_ = new QWidget;
  auto* loadingRow = new QHBoxLayout(history_loading_);
  loadingRow->setContentsMargins(0, 0, 0, 0);
  loadingRow->addWidget(new Spinner);
  loadingRow->addWidget(panelLabel(QStringLiteral("Loading process history\u2026"), TextStyle::Caption));
  loadingRow->addStretch(1);
  history_column_->addWidget(history_loading_);
  if (make_footer_) {
    footer_ = make_footer_();
    // The factory may return null, in which case the history column simply has no footer.
    if (footer_) history_column_->addWidget(footer_);
  }
  history_column_->addStretch(1);
  history_scroll_->setWidget(historyContent);
  stack_->addWidget(history_scroll_);
  column_->addWidget(stack_, 1);

  // Connected after the widgets exist, since refresh touches nearly all of them. The direct call
  // then does the first fill, and any signal it provokes already reaches the guard in refresh.
  QObject::connect(&client_, &core::DaemonClient::changed, this, &ProcessInspectorView::refresh);
  refresh();
}

ProcessInspectorView::~ProcessInspectorView() {
  // The tasks' handles end the inspect poll, which the client announces: this view no longer
  // listens by then.
  QObject::disconnect(&client_, nullptr, this, nullptr);
  inspect_task_.reset();
  history_task_.reset();
}

ProcessInspectorView::Mode ProcessInspectorView::shownMode() const {
  // mode_ keeps the user's choice and is not overwritten when the live process disappears, so Now
  // returns by itself once a live row is set again.
  return model::Inspector::shown_mode(live_.has_value(), mode_);
}

void ProcessInspectorView::setLive(std::optional<model::ScoredProcess> live) {
  live_ = std::move(live);
  refresh();
}

void ProcessInspectorView::setName(QString name) {
  // The same name is skipped, whereas setLive refreshes on every call, because a live row carries
  // new readings each time.
  if (name == name_) return;
  name_ = std::move(name);
  title_->setFullText(shownText(name_.toStdString()));
  refresh();
}

void ProcessInspectorView::setRemedySlot(RemedySlot slot) { live_detail_->setRemedySlot(std::move(slot)); }

void ProcessInspectorView::chooseMode(Mode mode) {
  mode_ = mode;
  refresh();
}

void ProcessInspectorView::refresh() {
  // A nested call only leaves a note. For example, showNow sets a key, the client emits changed,
  // refresh is entered again and sets again_, and the outer loop then runs refreshOnce once more
  // with the new state. Without this, an inner run would finish first and the outer one would
  // overwrite it with older data.
  if (refreshing_) {
    again_ = true;
    return;
  }
  refreshing_ = true;
  do {
    // Cleared before the pass, not after it, so that a request made during the pass is not lost.
    again_ = false;
    refreshOnce();
  } while (again_);
  refreshing_ = false;
}

void ProcessInspectorView::rebuildPicker() {
  const QString history = QString::fromStdString(model::Inspector::history_segment(client_.selectedWindow()));
  // The history segment's label depends on the selected window, and the control takes its labels
  // at construction. It is therefore rebuilt when the label changes and otherwise left alone,
  // which keeps its focus.
  if (picker_ && history == picker_history_label_) return;
  delete picker_;
  picker_history_label_ = history;
  picker_ = new SegmentedControl({QStringLiteral("Now"), history});
  picker_->setAccessibleName(QStringLiteral("View"));
  picker_->setCurrentIndex(mode_ == Mode::Now ? 0 : 1);
  QObject::connect(picker_, &SegmentedControl::activated, this,
                   [this](int index) { chooseMode(index == 0 ? Mode::Now : Mode::History); });
  static_cast<QHBoxLayout*>(picker_box_->layout())->insertWidget(0, picker_);
}

void ProcessInspectorView::refreshOnce() {
  picker_box_->setVisible(live_.has_value());
  // Without a live process there is nothing to choose, and picker_ may still be null, so it is not
  // touched.
  if (live_) {
    rebuildPicker();
    // rebuildPicker usually returns early, so the index has to be set here too, for instance after
    // chooseMode was called from code.
    picker_->setCurrentIndex(mode_ == Mode::Now ? 0 : 1);
  }
  if (shownMode() == Mode::Now) {
    // The other mode's key is cleared before the new one is set, so the two tasks are not active
    // together. In the opposite branch this is what stops the inspect poll when history is shown.
    history_task_->setKey(std::nullopt);
    showNow();
  } else {
    inspect_task_->setKey(std::nullopt);
    showHistory();
  }
}

void ProcessInspectorView::showNow() {
  // Needs a live process; refreshOnce gets here only when shownMode says Now.
  const auto& live = *live_;
  const model::ProcessInspect::Target target{live.sample.pid, live.sample.start_time};
  inspect_task_->setKey(model::Inspector::inspect_key(target));
  if (again_) return;  // the poll's first request changed the client: refresh with what it left
  const auto& rows = client_.topProcesses();
  ProcessLiveDetailView::Fields f;
  f.process = live;
  // The client has a single inspect record, which may still belong to the process shown before, so
  // it is matched against the target first.
  f.inspect = model::Inspector::matching_inspect(client_.inspected(), target);
  f.inspectFailure = failureOf(client_, kInspectMethod);
  f.parentName = model::LiveDetail::parent_name(live.sample, rows);
  f.family = model::ProcessFamily::totals(live.sample.pid, rows);
  f.client = &client_;
  // This panel has its own title and close button, so the detail view's header row is switched off
  // and its dismiss callback does nothing.
  f.showsTitle = false;
  f.onDismiss = [] {};
  live_detail_->setFields(std::move(f));
  stack_->setCurrentWidget(live_detail_);
}

void ProcessInspectorView::showHistory() {
  const auto window = client_.selectedWindow();
  const std::string name = name_.toStdString();
  // The key combines name, window and connection state, so a change of window or a reconnect can
  // start a new fetch while ordinary refreshes do not.
  history_task_->setKey(model::Inspector::fetch_key(name, window, client_.isConnected()));
  if (again_) return;
  // Exactly one of three parts is visible: the charts if the client's history is for this name and
  // window, else the failure text if there is one, else the loading row. An old failure does not
  // hide matching charts.
  const bool matches = model::Inspector::history_matches(client_.processHistoryScope(), name, window);
  const auto failure = failureOf(client_, kHistoryMethod);
  charts_->setVisible(matches);
  history_status_->setVisible(!matches && failure.has_value());
  history_loading_->setVisible(!matches && !failure);
  if (matches) {
    // The time range is worked out again on each refresh, so the charts' right edge moves along
    // with the client's clock.
    const auto d = model::date_domain(window, client_.now());
    charts_->setScope(name_);
    charts_->setHistory(client_.processHistory(), {d.first, d.second});
  } else if (failure) {
    history_status_->setText(QStringLiteral("History unavailable: ") + shownText(failure->toStdString()));
  }
  stack_->setCurrentWidget(history_scroll_);
}

}  // namespace ondara::ui
