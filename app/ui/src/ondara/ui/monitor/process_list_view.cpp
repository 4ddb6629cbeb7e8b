/*
 * Links the filter controls and the process table to the daemon client in both directions.
 * Outward, a change of sort, filter or search text updates a member and goes through
 * requestChanged, which edits the client's view spec when the combined request differs from the
 * last one sent. Inward, the client's change signal schedules one refresh, which relabels the
 * pickers and then shows either the placeholder page or the rows. The members hold the current
 * choices and the widgets are brought into line with them, so pickers react at once while rows and
 * counts follow with the next view.
 */
#include "ondara/ui/monitor/process_list_view.hpp"

#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/kit/reading_capabilities.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/lines_label.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/monitor/process_table.hpp"

namespace ondara::ui {
namespace {

// The order must match the enum's numeric values: an activated index is looked up here, while
// showPickers selects the item at int(level_).
constexpr model::LevelFilter kLevelFilters[] = {model::LevelFilter::All, model::LevelFilter::Critical,
                                                model::LevelFilter::Warning, model::LevelFilter::Normal};
// The same rule holds as for the severity list: the position here and int(signing_) have to name
// the same item.
constexpr model::SigningFilter kSigningFilters[] = {model::SigningFilter::All, model::SigningFilter::Apple,
                                                    model::SigningFilter::ThirdParty, model::SigningFilter::AdHoc,
                                                    model::SigningFilter::Unsigned};
constexpr int kSeverityMaxWidth = 340;
const char* const kNoViewYet = "The daemon has not sent a process view yet.";
const char* const kWaitingTitle = "Waiting for process data";

// Joins a name and its count, so a name "Warning" with 7 matches reads "Warning 7"; without a view
// the count is 0. The length is passed along because a string_view need not end in a null.
template <class Filter>
QString pickerItem(std::string_view name, const std::optional<model::ProcessView>& view, Filter filter) {
  const std::int64_t n = view ? model::count(view->counts, filter) : 0;
  return QString::fromUtf8(name.data(), qsizetype(name.size())) + QLatin1Char(' ') + QString::number(n);
}

// Plain text is set explicitly because a QLabel otherwise guesses the format, and a daemon message
// containing markup characters could be rendered as rich text.
QLabel* listPlainLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  return label;
}

}  // namespace

QStringList ProcessListView::severityItems(const std::optional<model::ProcessView>& view) {
  QStringList items;
  for (const auto f : kLevelFilters) items << pickerItem(model::label(f), view, f);
  return items;
}

QStringList ProcessListView::signatureItems(const std::optional<model::ProcessView>& view) {
  QStringList items;
  for (const auto f : kSigningFilters) items << pickerItem(model::raw_value(f), view, f);
  return items;
}

// Gives a text only when rows were left out: 500 rows of 812 matching give "Showing the first 500
// of 812…", while 812 of 812, or a matching count of zero or less, give an empty string that hides
// the note.
QString ProcessListView::limitNoteText(std::size_t rows, std::int64_t matching) {
  if (matching <= 0 || std::int64_t(rows) >= matching) return {};
  return QStringLiteral("Showing the first %1 of %2. Filter to find any other process.")
      .arg(qulonglong(rows))
      .arg(qlonglong(matching));
}

// The client is held by reference and not owned, so it must outlive the view. The connections are
// made after all widgets exist, and the closing refresh shows whatever the client already holds
// without waiting for its next signal.
ProcessListView::ProcessListView(core::DaemonClient& client, QWidget* parent) : QWidget(parent), client_(client) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 8, 16, 8);
  header->setSpacing(12);
  search_ = new SearchField(QStringLiteral("Filter processes or command path"), this);
  severity_segments_ = new SegmentedControl(severityItems(std::nullopt), this);
  severity_segments_->setAccessibleName(QStringLiteral("Severity"));
  severity_popup_ = new QComboBox(this);
  severity_popup_->setAccessibleName(QStringLiteral("Severity"));
  severity_popup_->addItems(severityItems(std::nullopt));
  severity_popup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The segments and this pop-up offer the same choice; showPickers decides which of the two is
  // visible.
  severity_popup_->setVisible(false);
  signature_ = new QComboBox(this);
  signature_->setAccessibleName(QStringLiteral("Signature"));
  signature_->setToolTip(QStringLiteral("Filter by code signature"));
  signature_->addItems(signatureItems(std::nullopt));
  signature_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Without code signatures every process counts under All alone: a picker of classes that are
  // always 0 and greyed says nothing, so there is none.
  if (!model::ReadingCapabilities::this_platform().code_signatures) signature_->setVisible(false);
  header->addWidget(search_, 1);
  header->addWidget(severity_segments_);
  header->addWidget(severity_popup_);
  header->addWidget(signature_);
  column->addLayout(header);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  QPalette line = divider->palette();
  line.setColor(QPalette::WindowText, AppTheme::separator(palette()));
  divider->setPalette(line);
  column->addWidget(divider);

  content_ = new QStackedWidget(this);
  empty_ = new QWidget(content_);
  {
    auto* box = new QVBoxLayout(empty_);
    box->setSpacing(8);
    box->addStretch(1);
    auto* symbol = new SymbolView("waveform.path.ecg", AppTheme::secondaryText(palette()), 36, empty_);
    box->addWidget(symbol, 0, Qt::AlignHCenter);
    empty_title_ = listPlainLabel(QString::fromUtf8(kWaitingTitle), TextStyle::Title3, empty_);
    empty_title_->setAlignment(Qt::AlignHCenter);
    box->addWidget(empty_title_);
    empty_description_ = listPlainLabel(QString::fromUtf8(kNoViewYet), TextStyle::Callout, empty_);
    empty_description_->setAlignment(Qt::AlignHCenter);
    empty_description_->setWordWrap(true);
    QPalette quiet = empty_description_->palette();
    quiet.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
    empty_description_->setPalette(quiet);
    box->addWidget(empty_description_);
    box->addStretch(1);
  }
  auto* rowsPage = new QWidget(content_);
  {
    auto* box = new QVBoxLayout(rowsPage);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    table_ = new ProcessTable(rowsPage);
    box->addWidget(table_, 1);
    note_ = listPlainLabel(QString(), TextStyle::Caption, rowsPage);
    note_->setContentsMargins(0, 4, 0, 4);
    note_->setAlignment(Qt::AlignHCenter);
    QPalette quiet = note_->palette();
    quiet.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
    note_->setPalette(quiet);
    note_->setVisible(false);
    box->addWidget(note_);
    // An action chosen from a row's menu answers here, under the table where the user acted; the
    // line names the process, so it reads right whichever row is selected.
    // One line whatever the name: a long one is cut, whole in the tool-tip, and never widens the list.
    action_result_ = new LinesLabel(1, rowsPage);
    action_result_->setFont(AppTheme::font(TextStyle::Caption));
    action_result_->setObjectName(QStringLiteral("listActionResult"));
    action_result_->setContentsMargins(16, 4, 16, 4);
    action_result_->setVisible(false);
    box->addWidget(action_result_);
  }
  // The order of the two pages matters: refresh selects the rows page by index 1.
  content_->addWidget(empty_);
  content_->addWidget(rowsPage);
  column->addWidget(content_, 1);

  // Each edit goes straight to requestChanged; there is no delay or Return key in between.
  QObject::connect(search_, &SearchField::textEdited, this, [this](const QString& text) {
    search_text_ = text;
    requestChanged();
  });
  QObject::connect(severity_segments_, &SegmentedControl::activated, this, [this](int i) {
    if (i >= 0 && i < int(std::size(kLevelFilters))) setLevelFilter(kLevelFilters[i]);
  });
  QObject::connect(severity_popup_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && i < int(std::size(kLevelFilters))) setLevelFilter(kLevelFilters[i]);
  });
  QObject::connect(signature_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && i < int(std::size(kSigningFilters))) setSigningFilter(kSigningFilters[i]);
  });
  // The table calls this for the user's selection and stays silent while apply runs. The member is
  // set before the signal, so a host that hands the same pid back through setSelectedProcessId
  // meets an equal value and the round trip ends there.
  table_->onSelect = [this](std::optional<std::int32_t> pid) {
    selected_ = pid;
    emit selectedProcessIdChanged(pid);
  };
  // As with the selection, the member comes first, so a host answering with setSort changes
  // nothing. The request is sent here because that early return in setSort would skip it.
  table_->onSort = [this](model::ProcessSort sort) {
    sort_ = sort;
    emit sortChanged(sort);
    requestChanged();
  };
  QObject::connect(&client_, &core::DaemonClient::changed, this, [this] { scheduleRefresh(); });
  QObject::connect(&client_, &core::DaemonClient::lastActionResultChanged, this,
                   [this](const std::optional<QString>& result) {
                     // The member is declared as a QLabel, and setFullText belongs to LinesLabel;
                     // the cast holds because this constructor creates the object as a LinesLabel.
                     static_cast<LinesLabel*>(action_result_)
                         ->setFullText(result ? QString::fromStdString(model::shown_text(result->toStdString()))
                                              : QString());
                     // A missing result hides the line, so it takes no room under the table.
                     action_result_->setVisible(result.has_value());
                   });
  setTabOrder(search_, severity_segments_);
  setTabOrder(severity_segments_, severity_popup_);
  setTabOrder(severity_popup_, signature_);
  setTabOrder(signature_, table_);
  refresh();
}

ProcessListView::~ProcessListView() = default;

// The braces fill Request by position, so the order has to follow its fields: sort, level,
// signing, search.
ProcessListView::Request ProcessListView::request() const { return {sort_, level_, signing_, search_text_}; }

void ProcessListView::setSelectedProcessId(std::optional<std::int32_t> pid) {
  if (selected_ == pid) return;
  selected_ = pid;
  refresh();
}

// Needs both calls: the request asks the daemon for rows in the new order, and the refresh moves
// the table's sort indicator without waiting for them.
void ProcessListView::setSort(const model::ProcessSort& sort) {
  if (sort_ == sort) return;
  sort_ = sort;
  requestChanged();
  refresh();
}

// Affects layout alone, namely which severity picker shows and which columns the table hides, so
// no request is sent.
void ProcessListView::setCompact(bool compact) {
  if (compact_ == compact) return;
  compact_ = compact;
  refresh();
}

void ProcessListView::setTotalRam(std::optional<std::uint64_t> totalRam) {
  total_ram_ = totalRam;
  table_->setTotalRam(totalRam);
}

void ProcessListView::setProcessMenuHook(ProcessMenuHook hook) { table_->setMenuHook(std::move(hook)); }

// Stores the text itself rather than counting on the field to report a change made by code. Should
// the field report it too, requestChanged drops the repeat.
void ProcessListView::setSearchText(const QString& text) {
  search_->setText(text);
  search_text_ = text;
  requestChanged();
}

void ProcessListView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again each time the view reappears, for example on a tab change; the flag
  // limits this to the first.
  if (!shown_) {
    shown_ = true;
    requestChanged();
  }
}

void ProcessListView::requestChanged() {
  // Nothing goes out before the list is first shown; then the current request at once.
  if (!shown_) return;
  const Request now = request();
  // An unset sent_ lets the first request through. After that an equal request stops here, so
  // picking the filter that is already active sends nothing.
  if (sent_ && *sent_ == now) return;
  sent_ = now;
  const std::string search = now.search.toStdString();
  // Only these four fields are written; anything else in the spec keeps its value. The lambda
  // refers to locals of this function, so it must run before updateView returns.
  client_.updateView([&now, &search](model::ProcessViewSpec& spec) {
    spec.sort = now.sort;
    spec.level = now.level;
    spec.signing = now.signing;
    spec.search = search;
  });
}

// The pickers are updated before the request goes out, so the segments and the pop-up agree at
// once. Their counts remain those of the last view until a new one arrives.
void ProcessListView::setLevelFilter(model::LevelFilter level) {
  level_ = level;
  showPickers();
  requestChanged();
}

void ProcessListView::setSigningFilter(model::SigningFilter signing) {
  signing_ = signing;
  showPickers();
  requestChanged();
}

void ProcessListView::showPickers() {
  const auto& view = client_.processView();
  // The pickers are being set from the members here, not operated by the user, so their signals
  // stay blocked until the function returns.
  const QSignalBlocker quietSegments(severity_segments_);
  const QSignalBlocker quietPopUp(severity_popup_);
  const QSignalBlocker quietSignature(signature_);
  const QStringList severity = severityItems(view);
  severity_segments_->setLabels(severity);
  severity_segments_->setCurrentIndex(int(level_));
  // Texts are replaced in place, and only where they differ, because clearing and refilling the
  // box would lose its current item at each refresh.
  for (int i = 0; i < severity.size() && i < severity_popup_->count(); ++i) {
    if (severity_popup_->itemText(i) != severity[i]) severity_popup_->setItemText(i, severity[i]);
  }
  severity_popup_->setCurrentIndex(int(level_));
  // Segments while there is room, at most 340 px; the pop-up when compact or when large counts
  // would make the segments wider.
  const bool segments = !compact_ && severity_segments_->sizeHint().width() <= kSeverityMaxWidth;
  // isVisibleTo tells whether the widget would show once its parent does. isVisible would be false
  // for both pickers before the view is first shown.
  if (severity_segments_->isVisibleTo(this) != segments || severity_popup_->isVisibleTo(this) == segments) {
    severity_segments_->setVisible(segments);
    severity_popup_->setVisible(!segments);
  }
  const QStringList signature = signatureItems(view);
  for (int i = 0; i < signature.size() && i < signature_->count(); ++i) {
    if (signature_->itemText(i) != signature[i]) signature_->setItemText(i, signature[i]);
  }
  signature_->setCurrentIndex(int(signing_));
}

void ProcessListView::scheduleRefresh() {
  // The client announces every published value; one refresh per turn of the event loop is enough.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the refresh, so a change announced while it runs schedules another one
    // instead of being lost. Passing this as the timer's context drops the call if the view is
    // destroyed first.
    refresh_pending_ = false;
    refresh();
  });
}

// Chooses among three outcomes: no view yet, a view without rows that the filters explain, or the
// table. It can be run at any time, since it reads the client's and the view's present state and
// sends no request.
void ProcessListView::refresh() {
  showPickers();
  const auto& view = client_.processView();
  if (!view) {
    const auto& failures = client_.failures();
    const auto refused = failures.constFind(QStringLiteral("SetProcessView"));
    // While there is no view, a refused request says why rather than waiting for ever.
    empty_description_->setText(refused != failures.constEnd() && !refused->isEmpty()
                                    ? QString::fromStdString(model::shown_text(refused->toStdString()))
                                    : QString::fromUtf8(kNoViewYet));
    // Not waiting while there is nothing to wait on: the daemon is down.
    empty_title_->setText(client_.isConnected() ? QString::fromUtf8(kWaitingTitle) : QStringLiteral("Daemon offline"));
    content_->setCurrentWidget(empty_);
    return;
  }
  // A filter that leaves nothing says so rather than showing a bare header.
  const std::string search = search_text_.toStdString();
  // The text is built from the current choices. If it comes back empty, the code falls through and
  // the table is shown with its header and no rows.
  const std::string noMatch = view->rows.empty() ? model::no_match_text(search, level_, signing_) : std::string();
  if (!noMatch.empty()) {
    empty_title_->setText(QStringLiteral("No matching processes"));
    empty_description_->setText(QString::fromStdString(model::shown_text(noMatch)));
    content_->setCurrentWidget(empty_);
    return;
  }
  content_->setCurrentIndex(1);
  // The table gets this view's own selection and sort, not values read from the daemon's view, so
  // the host's state wins even before matching rows arrive.
  table_->apply(view->rows, selected_, sort_, compact_);
  const QString note = limitNoteText(view->rows.size(), view->matching);
  if (note_->text() != note) note_->setText(note);
  note_->setVisible(!note.isEmpty());
}

}  // namespace ondara::ui
