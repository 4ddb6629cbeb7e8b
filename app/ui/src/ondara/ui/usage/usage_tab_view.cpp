/*
 * Puts together the Usage tab: a searchable list of apps and sessions on the left, and on the
 * right an overview, one session's detail or one app's inspector. The client holds the data; its
 * change signal schedules a refresh, which reads it anew into the list and then the detail. The
 * selection is kept as a kind and a key rather than as a row, because rows are reused for other
 * entries. Requests go out when the tab is shown or the time window changes while it is shown. The
 * selected app is pinned at the client for that time and the pin is given up on hiding or
 * destruction.
 */
#include "ondara/ui/usage/usage_tab_view.hpp"

#include <algorithm>
#include <cmath>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedWidget>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/kit/process_names.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/usage/usage_views.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_traffic_card.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"
#include "ondara/ui/usage/class_breakdown_chart_view.hpp"
#include "ondara/ui/usage/session_views.hpp"

namespace ondara::ui {
namespace usage_tab_detail {

QString usageShown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

QFrame* usageDivider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// A row usagePasses when the search is empty or any of its texts holds it, ignoring case.
bool usagePasses(const QString& search, std::initializer_list<const std::string*> candidates) {
  if (search.isEmpty()) return true;
  for (const auto* text : candidates) {
    if (text && QString::fromStdString(*text).contains(search, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// Failures are filed under the request's method name. An empty result means none is recorded for
// it, which differs from a recorded failure with an empty text.
std::optional<QString> usageFailureOf(const core::DaemonClient& client, const char* method) {
  const auto& failures = client.failures();
  const auto it = failures.constFind(QString::fromLatin1(method));
  if (it == failures.constEnd()) return std::nullopt;
  return *it;
}

// The step of about `count` marks over [0, top]: 1, 2 or 5 times a power of ten.
double usageMarkStep(double top, int count) {
  const double raw = top / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached only if rounding in the logarithm leaves the raw step a little above ten times the
  // power.
  return 10.0 * power;
}

// The strip at the bottom that holds the marks' values. Bars and grid lines share the height above
// it, which axisTop returns.
constexpr int kUsageAxisHeight = 14;

}  // namespace usage_tab_detail

using namespace usage_tab_detail;

// ---- the top consumers' bars

TopConsumersChart::TopConsumersChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("topConsumersChart"));
  setToolTip(QStringLiteral("Each bar is the process's average impact score over the window"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kRowHeight);
}

// Turns the series into bars in score order, with the names the process list uses if names is
// given and the raw ones otherwise. The widget's height grows with the number of bars, and equal
// bars cause neither a new layout nor a repaint.
void TopConsumersChart::setSeries(const std::vector<model::TopConsumerSeries>& series,
                                  const model::ProcessNames* names) {
  std::vector<Bar> bars;
  bars.reserve(series.size());
  for (const std::size_t i : model::usage_views::score_order(series)) {
    const auto& s = series[i];
    const double score = s.average_score();
    // A score that is not finite or is below 0 counts as 0. The scale is worked out from the
    // highest score, and one such value would otherwise upset the length of every bar.
    bars.push_back({usageShown(names ? names->listed(s.name) : s.name), std::isfinite(score) ? std::max(0.0, score) : 0.0});
  }
  if (bars == bars_) return;
  bars_ = std::move(bars);
  // At least one row high, so that an empty chart does not shrink to nothing.
  setFixedHeight(kRowHeight * std::max<int>(1, static_cast<int>(bars_.size())));
  update();
}

std::vector<QString> TopConsumersChart::barNames() const {
  std::vector<QString> out;
  for (const auto& b : bars_) out.push_back(b.name);
  return out;
}

int TopConsumersChart::labelWidth() const {
  const QFontMetrics fm(AppTheme::font(TextStyle::Caption));
  // Room for the scale's title too, under the names.
  int widest = fm.horizontalAdvance(kScaleTitle) + 12;
  // Measures no more than the first 200 characters of a name, which bounds the work; the cap below
  // cuts such a name anyway.
  for (const auto& b : bars_) widest = std::max(widest, fm.horizontalAdvance(b.name.left(200)));
  // At a width of 400 px the column is at most 160 px: a widest name of 120 px gives 128, one of
  // 300 px is held at 160 and its name is elided when drawn. The rest remains for the bars.
  return std::min(widest + 8, static_cast<int>(width() * 0.4));
}

double TopConsumersChart::axisTop() const { return std::max(0, height() - kUsageAxisHeight); }

// Works out the scale for itself, by the same steps as paintEvent; the two have to agree, or the
// bars would not match the marks under them. An index past the end gives an empty rectangle.
QRectF TopConsumersChart::barRect(std::size_t index) const {
  if (index >= bars_.size()) return {};
  double top_score = 0;
  for (const auto& b : bars_) top_score = std::max(top_score, b.score);
  const double step = top_score > 0 ? usageMarkStep(top_score, 3) : 1.0;
  // The scale ends on a whole step: a highest score of 7.3 with step 5 gives 10. In a chart 400 px
  // wide with a label column of 128 the plot is 260 px, so that bar is 7.3 / 10 of it, about 190
  // px. With all scores at 0 the scale runs from 0 to 1 and avoids a division by 0.
  const double domain = top_score > 0 ? std::ceil(top_score / step) * step : 1.0;
  const double left = labelWidth();
  const double plot = std::max(0.0, width() - left - 12.0);
  const double band = axisTop() / static_cast<double>(bars_.size());
  // Seven tenths of the band, 18 px at most, centred in it: a band of 20 px holds a bar of 14 px
  // with 3 px above and below.
  const double thickness = std::min(band * 0.7, 18.0);
  const double top = band * static_cast<double>(index) + (band - thickness) / 2;
  return {left, top, plot * bars_[index].score / domain, thickness};
}

QSize TopConsumersChart::sizeHint() const { return {400, height()}; }

void TopConsumersChart::paintEvent(QPaintEvent*) {
  if (bars_.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = AppTheme::secondaryText(palette());
  QColor grid = AppTheme::separator(palette());
  QColor fill = AppTheme::scoreLine.in(*this);
  fill.setAlphaF(0.8f);
  const QFont caption = AppTheme::font(TextStyle::Caption);
  painter.setFont(caption);

  double top_score = 0;
  for (const auto& b : bars_) top_score = std::max(top_score, b.score);
  const double step = top_score > 0 ? usageMarkStep(top_score, 3) : 1.0;
  const double domain = top_score > 0 ? std::ceil(top_score / step) * step : 1.0;
  const int left = labelWidth();
  const double plot = std::max(0.0, width() - left - 12.0);
  const double axis = axisTop();

  // The marks: a light line and the value under it.
  for (double v = 0; v <= domain + step / 2; v += step) {
    const double x = left + plot * v / domain;
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(x, 0), QPointF(x, axis));
    painter.setPen(secondary);
    // Four significant digits hide what the adding leaves behind, so that 0.6000000000000001 reads
    // 0.6.
    const QString mark = QString::number(v, 'g', 4);
    painter.drawText(QRectF(x - 30, axis, 60, kUsageAxisHeight), Qt::AlignHCenter | Qt::AlignVCenter, mark);
  }
  // The marks' meaning, in the names' column on the marks' line.
  painter.setPen(secondary);
  painter.drawText(QRectF(0, axis, std::max(0, left - 6), kUsageAxisHeight), Qt::AlignRight | Qt::AlignVCenter,
                   kScaleTitle);
  const double band = axis / static_cast<double>(bars_.size());
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    const QRectF bar = barRect(i);
    // A score of 0 draws no bar, but its name is still written.
    if (bar.width() > 0) painter.fillRect(bar, fill);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRectF label(0, band * static_cast<double>(i), left - 6, band);
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(bars_[i].name, Qt::ElideMiddle, left - 6));
  }
}

// ---- the list's rows

UsageListRow::UsageListRow(UsageSelection::Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setObjectName(kind == UsageSelection::Kind::App ? QStringLiteral("appRow") : QStringLiteral("sessionRow"));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (kind == UsageSelection::Kind::App) {
    content_ = new QWidget(this);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    app_name_ = new CutLabel(Qt::ElideRight, content_);
    QFont twelve = AppTheme::font(TextStyle::Callout);
    twelve.setPixelSize(12);
    app_name_->setFont(twelve);
    row->addWidget(app_name_, 1);
    app_figures_ = new UsageFigures(content_);
    row->addWidget(app_figures_);
  } else {
    session_row_ = new SessionListRow(this);
    content_ = session_row_;
  }
  layout->addWidget(content_);
}

// Only changes how the row looks and does not call onClick, so refreshList can mark rows without
// setting off a new selection.
void UsageListRow::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

QString UsageListRow::titleText() const { return app_name_ ? app_name_->fullText() : session_row_->nameText(); }

// Paints the background alone; the texts are child widgets and appear above it. A selected row
// gets the stronger tint, and one that merely has the keyboard focus a fainter one, so the two
// states can be told apart.
void UsageListRow::paintEvent(QPaintEvent*) {
  if (!selected_ && !hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::Highlight);
  fill.setAlphaF(selected_ ? 0.22f : 0.08f);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 5, 5);
  painter.fillPath(path, fill);
}

void UsageListRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The focus comes before the click is reported, so that the arrow keys go on from the clicked
  // row.
  setFocus(Qt::MouseFocusReason);
  if (onClick) onClick();
}

void UsageListRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (onClick) onClick();
    return;
  }
  // Before the scroll area takes the arrows to scroll.
  if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && onStep) {
    onStep(event->key() == Qt::Key_Down ? 1 : -1);
    return;
  }
  // Other keys are left to the parent widgets, as are the arrows when no onStep is set.
  event->ignore();
}

// ---- the tab

// The command stays whole on one line: no break at its blanks or after its dashes.
const QString UsageTabView::kAppsSource = QStringLiteral(
    "The 15 apps of the highest impact score; cores are the mean of the samples stored for each. "
    "ondac\u00a0cpu\u00a0--\u2060window counts all CPU, minute by minute.");

UsageTabView::UsageTabView(core::DaemonClient& client, OpenConnections openConnections, Hooks hooks, QWidget* parent)
    : QWidget(parent), client_(client), open_connections_(std::move(openConnections)), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("usageTab"));
  // The inspector and its updater are replaced as a pair, because the default updater knows only
  // ProcessInspectorView. A caller that supplies an inspector without an updater gets one that is
  // not updated in place.
  if (!hooks_.inspector) {
    hooks_.inspector = [](core::DaemonClient& c, const QString& name, std::optional<model::ScoredProcess> live,
                          std::function<void()> onClose, std::function<QWidget*()> footer) -> QWidget* {
      return make_app_inspector(name, std::move(live), model::Inspector::Mode::History, c, std::move(onClose),
                                std::move(footer));
    };
    hooks_.updateInspector = [](QWidget* inspector, std::optional<model::ScoredProcess> live) {
      if (auto* view = qobject_cast<ProcessInspectorView*>(inspector)) view->setLive(std::move(live));
    };
  }
  if (!hooks_.hostNamer) hooks_.hostNamer = []() -> HostNamer* { return new AppHostNamer; };

  refresh_timer_ = new QTimer(this);
  // With an interval of 0 the timer fires once control is back in the event loop, so several
  // change signals in a row end in one refresh.
  refresh_timer_->setSingleShot(true);
  refresh_timer_->setInterval(0);
  connect(refresh_timer_, &QTimer::timeout, this, &UsageTabView::refresh);
  // Before the client's signals are connected and before the first refresh, since both use the
  // widgets created here. It reads hooks_, which therefore has to be complete by now.
  build();

  connect(&client_, &core::DaemonClient::changed, this, &UsageTabView::scheduleRefresh);
  connect(&client_, &core::DaemonClient::selectedWindowChanged, this, [this](model::TimeWindow window) {
    picker_->setSelection(window);
    // The client announces equal values too: only a real change while usageShown asks again. Not
    // guarded by the link: the client records each refusal as that method's failure.
    if (!shown_ || window == shown_window_) return;
    shown_window_ = window;
    fetch();
  });
  // Shows what the client already holds; it sends no request, as that waits for the tab to be
  // shown.
  refresh();
}

UsageTabView::UsageTabView(core::DaemonClient& client, OpenConnections openConnections, QWidget* parent)
    : UsageTabView(client, std::move(openConnections), Hooks{}, parent) {}

// A view destroyed while on display gives up its pin here, because shown_ is still set. The client
// is held by reference and has to outlive the view.
UsageTabView::~UsageTabView() {
  if (shown_) client_.pin(core::DaemonClient::PinOwner::Usage);
}

void UsageTabView::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* toolbar = new QWidget(this);
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(12, 6, 12, 6);
  bar->addStretch(1);
  picker_ = new TimeWindowPicker(client_.selectedWindow(), toolbar);
  // A pick only tells the client. The new window comes back through selectedWindowChanged, so a
  // choice made here and one made elsewhere take the same path.
  connect(picker_, &TimeWindowPicker::picked, this, [this](model::TimeWindow w) { client_.setSelectedWindow(w); });
  bar->addWidget(picker_);
  column->addWidget(toolbar);
  column->addWidget(usageDivider());

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("usageSplit"));
  splitter_->setChildrenCollapsible(false);
  column->addWidget(splitter_, 1);

  // The list column.
  auto* left = new QWidget;
  left->setObjectName(QStringLiteral("usageList"));
  left->setMinimumWidth(200);
  left->setMaximumWidth(400);
  auto* list_column = new QVBoxLayout(left);
  list_column->setContentsMargins(0, 0, 0, 0);
  list_column->setSpacing(0);
  auto* search_box = new QWidget(left);
  auto* search_row = new QHBoxLayout(search_box);
  search_row->setContentsMargins(8, 8, 8, 8);
  search_ = new SearchField(QStringLiteral("Filter apps and sessions"), search_box);
  search_row->addWidget(search_);
  // The filter affects only the list, so the detail is not refreshed. A selected row that it hides
  // stays selected, and its detail stays open.
  connect(search_, &SearchField::textEdited, this, [this](const QString& text) {
    search_text_ = text;
    refreshList();
  });
  list_column->addWidget(search_box);
  list_column->addWidget(usageDivider());

  list_stack_ = new QStackedWidget(left);
  list_scroll_ = new QScrollArea;
  list_scroll_->setObjectName(QStringLiteral("usageListScroll"));
  list_scroll_->setFrameShape(QFrame::NoFrame);
  list_scroll_->setWidgetResizable(true);
  list_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(0, 0, 0, 6);
  rows->setSpacing(0);
  apps_header_ = new UsageColumnHeader(QStringLiteral("Apps · top 15"), body);
  apps_header_->setObjectName(QStringLiteral("appsHeader"));
  rows->addWidget(apps_header_);
  apps_source_ = panelLabel(kAppsSource, TextStyle::Caption2, true, body);
  apps_source_->setObjectName(QStringLiteral("appsSource"));
  apps_source_->setWordWrap(true);
  apps_source_->setContentsMargins(8, 0, 8, 4);
  rows->addWidget(apps_source_);
  // App rows have a layout of their own, so that rows added later still land above the Sessions
  // header.
  app_rows_layout_ = new QVBoxLayout;
  app_rows_layout_->setSpacing(0);
  rows->addLayout(app_rows_layout_);
  sessions_header_ = new UsageColumnHeader(QStringLiteral("Sessions"), body);
  sessions_header_->setObjectName(QStringLiteral("sessionsHeader"));
  rows->addWidget(sessions_header_);
  session_rows_layout_ = new QVBoxLayout;
  session_rows_layout_->setSpacing(0);
  rows->addLayout(session_rows_layout_);
  rows->addStretch(1);
  list_scroll_->setWidget(body);
  list_stack_->addWidget(list_scroll_);
  no_usage_ = panelLabel(QStringLiteral("No usage data"), TextStyle::Caption, true);
  no_usage_->setObjectName(QStringLiteral("noUsageData"));
  no_usage_->setAlignment(Qt::AlignCenter);
  list_stack_->addWidget(no_usage_);
  list_column->addWidget(list_stack_, 1);
  splitter_->addWidget(left);

  // The detail.
  detail_stack_ = new QStackedWidget;
  detail_stack_->setObjectName(QStringLiteral("usageDetail"));
  detail_stack_->setMinimumWidth(320);
  // Wraps a page in a scroll area with padding; the stretch at the end keeps short content at the
  // top. The inspector's host below is added without it, which is why detailScroll returns null
  // while an inspector is open.
  auto scrolled = [](QWidget* content, const QString& name) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* padded = new QWidget;
    auto* pad = new QVBoxLayout(padded);
    pad->setContentsMargins(16, 16, 16, 16);
    pad->addWidget(content);
    pad->addStretch(1);
    scroll->setWidget(padded);
    return scroll;
  };
  overview_scroll_ = scrolled(buildOverview(), QStringLiteral("usageOverview"));
  detail_stack_->addWidget(overview_scroll_);
  session_detail_ = new SessionDetailView([this] { select(std::nullopt); }, hooks_.energyMeasured);
  session_scroll_ = scrolled(session_detail_, QStringLiteral("usageSession"));
  detail_stack_->addWidget(session_scroll_);
  inspector_host_ = new QWidget;
  inspector_host_->setObjectName(QStringLiteral("usageInspector"));
  auto* host_layout = new QVBoxLayout(inspector_host_);
  host_layout->setContentsMargins(0, 0, 0, 0);
  detail_stack_->addWidget(inspector_host_);
  splitter_->addWidget(detail_stack_);
  // Extra width goes to the detail when the window grows; the list keeps its own, and the user can
  // drag it between 200 and 400 px.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({300, 700});
}

QWidget* UsageTabView::buildOverview() {
  auto* overview = new QWidget;
  auto* column = new QVBoxLayout(overview);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  class_chart_ = new ClassBreakdownChartView(hooks_.energyMeasured, overview);
  column->addWidget(class_chart_);

  connections_link_ = new QPushButton(symbolIcon("network", AppTheme::blue.in(*this)),
                                      QStringLiteral("Remote hosts are in Connections"), overview);
  connections_link_->setObjectName(QStringLiteral("remoteHostsLink"));
  connections_link_->setFlat(true);
  connections_link_->setCursor(Qt::PointingHandCursor);
  setTextColor(connections_link_, AppTheme::blue.in(*this));
  {
    QPalette link = connections_link_->palette();
    link.setColor(QPalette::ButtonText, AppTheme::blue.in(*this));
    connections_link_->setPalette(link);
  }
  connect(connections_link_, &QPushButton::clicked, this, [this] {
    // Called with neither a process nor a remote address, unlike the link from an app's traffic
    // card, which passes both on.
    if (open_connections_) open_connections_(std::nullopt, std::nullopt);
  });
  column->addWidget(connections_link_, 0, Qt::AlignLeft);

  // The chart does not exist until the slot calls this function, so it is filled at once, and
  // other code has to check top_chart_ for null.
  top_slot_ = new LoadingOrContent(true, QStringLiteral("No data yet"), 80, [this]() -> QWidget* {
    top_chart_ = new TopConsumersChart;
    top_chart_->setSeries(client_.topConsumerSeries(), &client_.processNames());
    return top_chart_;
  });
  auto* card = new SectionCard(QStringLiteral("Top Consumers"), std::nullopt, top_slot_, overview);
  card->setObjectName(QStringLiteral("topConsumersCard"));
  column->addWidget(card);
  return overview;
}

// A timer already running is left as it is, so a steady flow of signals cannot keep putting the
// refresh off.
void UsageTabView::scheduleRefresh() {
  if (!refresh_timer_->isActive()) refresh_timer_->start();
}

void UsageTabView::refresh() {
  // A refresh called directly covers one still pending, so the timer is stopped and the work is
  // not done twice.
  refresh_timer_->stop();
  refreshList();
  refreshDetail();
}

// Brings the rows to the client's current data: adjusts the number of rows, refills them in
// display order, then applies filter and selection. Rows are matched by position, not by process,
// so the same widget may show another entry afterwards.
void UsageTabView::refreshList() {
  const auto& series = client_.topConsumerSeries();
  const auto& usage = client_.sessionUsage();
  const std::size_t session_count = usage ? usage->sessions.size() : 0;
  // Decided by the data and not by the filter: a search that matches nothing leaves the list empty
  // but does not claim there is no usage data.
  const bool any = !series.empty() || session_count > 0;
  list_stack_->setCurrentWidget(any ? static_cast<QWidget*>(list_scroll_) : no_usage_);

  // Surplus rows are deleted from the end, which also takes them out of the layout, and missing
  // ones are appended. Rows kept in between retain their place and keyboard focus.
  auto resize_pool = [this](std::vector<UsageListRow*>& pool, QVBoxLayout* layout, std::size_t size,
                            UsageSelection::Kind kind) {
    while (pool.size() > size) {
      delete pool.back();
      pool.pop_back();
    }
    while (pool.size() < size) {
      auto* row = new UsageListRow(kind);
      // Kind and key are read at the moment of the click, since a refresh may have given the row
      // another entry after the callback was made.
      row->onClick = [this, row] { select(UsageSelection{row->kind(), row->key()}); };
      row->onStep = [this](int step) { moveSelection(step); };
      layout->addWidget(row);
      pool.push_back(row);
    }
  };
  resize_pool(app_rows_, app_rows_layout_, series.size(), UsageSelection::Kind::App);
  resize_pool(session_rows_, session_rows_layout_, session_count, UsageSelection::Kind::Session);

  const auto& names = client_.processNames();
  bool marked = false;
  // Marks the first matching row only: if two entries carry the same key, the one higher in the
  // list is highlighted, and moveSelection finds a single starting point.
  auto mark = [&](UsageListRow* row) {
    const bool chosen = !marked && selection_ && selection_->kind == row->kind() && selection_->key == row->key();
    if (chosen) marked = true;
    row->setSelected(chosen);
  };
  // In the order of the figures the rows show, each process under the name the process list gives
  // it (found by its daemon's name too).
  const auto order = model::usage_views::apps_order(series);
  for (std::size_t i = 0; i < series.size(); ++i) {
    auto* row = app_rows_[i];
    // order holds positions in series: with {2, 0, 1} the first row shows series[2].
    const auto& s = series[order[i]];
    const std::string listed = names.listed(s.name);
    const std::string display = names.display(s.name);
    // The key is the raw name, not the one displayed, because liveRow, the inspector and the pin
    // all look the process up by it. The filter accepts the raw, listed and display names alike.
    row->setKey(s.name);
    row->app_name_->setFullText(usageShown(listed));
    row->app_figures_->set(s.cores, s.memory_bytes);
    row->setVisible(usagePasses(search_text_, {&s.name, &listed, &display}));
    mark(row);
  }
  bool any_session = false;
  const auto session_order =
      usage ? model::usage_views::sessions_order(usage->sessions) : std::vector<std::size_t>{};
  for (std::size_t i = 0; i < session_count; ++i) {
    auto* row = session_rows_[i];
    const auto& s = usage->sessions[session_order[i]];
    row->setKey(s.id());
    row->session_row_->set(s);
    const bool pass = usagePasses(search_text_, {&s.session, &s.project, s.agent ? &*s.agent : nullptr});
    row->setVisible(pass);
    any_session = any_session || pass;
    mark(row);
  }
  // The heading goes when no session passes the filter, so it does not stand over an empty
  // section.
  sessions_header_->setVisible(any_session);
}

// The first of the client's current top processes with this name. No value means it is not among
// them, and the inspector is then given no live figures.
std::optional<model::ScoredProcess> UsageTabView::liveRow(const std::string& name) const {
  for (const auto& p : client_.topProcesses()) {
    if (p.sample.name == name) return p;
  }
  return std::nullopt;
}

// Refreshes the overview and then picks the page: the inspector for a selected app, the detail for
// a session that is found, the overview otherwise. It changes selection_ nowhere.
void UsageTabView::refreshDetail() {
  // The overview follows the data even while hidden, so that it is current when usageShown.
  class_chart_->set(client_.classBreakdown(), usageFailureOf(client_, "GetClassBreakdown"));
  const auto& series = client_.topConsumerSeries();
  const auto top_failure = usageFailureOf(client_, "GetTopConsumers");
  // The failure is shown only while there are no rows; data already there stays on view. The
  // spinner is hidden then, because it would suggest that an answer is still on its way.
  const bool top_failed = series.empty() && top_failure && !top_failure->isEmpty();
  top_slot_->setMessage(top_failed ? usageShown(top_failure->toStdString()) : QStringLiteral("No data yet"));
  if (auto* spinner = top_slot_->placeholder()->findChild<Spinner*>()) spinner->setVisible(!top_failed);
  top_slot_->setEmpty(series.empty());
  if (top_chart_) top_chart_->setSeries(series, &client_.processNames());

  if (selection_ && selection_->kind == UsageSelection::Kind::App) {
    const std::string& name = selection_->key;
    // The same app keeps its inspector and only gets new live figures. Building a new one on each
    // refresh would throw away whatever state the user has in it.
    if (inspector_ && inspector_name_ == name) {
      if (hooks_.updateInspector) hooks_.updateInspector(inspector_, liveRow(name));
    } else {
      if (inspector_) {
        inspector_->hide();
        // Freed later, not at once, as this can run from a call made by the inspector itself.
        inspector_->deleteLater();
      }
      const QString qname = QString::fromStdString(name);
      // Holds the name as a copy: the footer may be built after the selection has moved on, and a
      // reference to the key would then no longer fit.
      auto footer = [this, qname]() -> QWidget* {
        ProcessTrafficCard::OpenConnections to_tab;
        if (open_connections_) {
          to_tab = [open = open_connections_](const QString& process, const std::optional<QString>& remoteIp) {
            open(process, remoteIp);
          };
        }
        HostNamer* namer = hooks_.hostNamer ? hooks_.hostNamer() : nullptr;
        auto* card = new ProcessTrafficCard(qname, client_, std::move(to_tab), namer);
        // The card becomes the namer's owner and both are freed together, so the hook has to
        // return a new object for each card or null.
        if (namer) namer->setParent(card);
        return card;
      };
      inspector_ = hooks_.inspector(client_, qname, liveRow(name), [this] { select(std::nullopt); }, footer);
      inspector_name_ = name;
      // A hook that returns null leaves the host without an inspector. Since inspector_ stays
      // null, the next refresh asks the hook again.
      if (inspector_) inspector_host_->layout()->addWidget(inspector_);
    }
    detail_stack_->setCurrentWidget(inspector_host_);
    return;
  }
  if (inspector_) {
    // Possibly in the middle of its own close button's click: freed once that is over.
    inspector_->hide();
    inspector_->deleteLater();
    inspector_ = nullptr;
    inspector_name_.clear();
  }
  const model::SessionRow* session = nullptr;
  if (selection_ && client_.sessionUsage()) {
    for (const auto& row : client_.sessionUsage()->sessions) {
      // The key alone is enough here, since a selected app has already returned above.
      if (row.id() == selection_->key) {
        session = &row;
        break;
      }
    }
  }
  if (session) {
    session_detail_->set(*session, client_.topHosts());
    detail_stack_->setCurrentWidget(session_scroll_);
  } else {
    // Also where a selected session that is no longer in the data ends up. The selection is kept,
    // so its detail comes back if the session does.
    detail_stack_->setCurrentWidget(overview_scroll_);
  }
}

void UsageTabView::select(std::optional<UsageSelection> selection) {
  // Compares only the app part of the old and new selection, and has to do so before selection_ is
  // overwritten. Going from one session to another gives none and none and leaves the pin alone;
  // going from an app to a session gives a name and none, and the pin is renewed without names.
  const bool app_changed = [&] {
    auto app = [](const std::optional<UsageSelection>& s) -> std::optional<std::string> {
      if (s && s->kind == UsageSelection::Kind::App) return s->key;
      return std::nullopt;
    };
    return app(selection) != app(selection_);
  }();
  selection_ = std::move(selection);
  if (app_changed) pinSelection();
  refresh();
}

void UsageTabView::setSearchText(const QString& text) {
  search_text_ = text;
  search_->setText(text);
  // Refreshes the list itself and does not count on the field to report a text set by the program.
  refreshList();
}

// What these requests bring is read from the client at a later refresh: the history for the charts
// and app rows, the hosts for a session's networks, the session usage for the session rows.
void UsageTabView::fetch() {
  client_.fetchAllHistory(kTopLimit);
  client_.fetchTopHosts(kHostLimit);
  client_.fetchSessionUsage();
}

// Pins the selected app, or an empty list when a session or nothing is selected. While the tab is
// hidden it does nothing; showEvent catches up on a selection made in the meantime.
void UsageTabView::pinSelection() {
  if (!shown_) return;
  std::vector<std::string> names;
  if (selection_ && selection_->kind == UsageSelection::Kind::App) names.push_back(selection_->key);
  client_.pin(core::DaemonClient::PinOwner::Usage, {}, std::move(names));
}

void UsageTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the dock is no new showing of the tab.
  if (event->spontaneous() || shown_) return;
  // Set before pinSelection, which returns at once while it is false. The window is noted here so
  // that a later announcement of the same one does not fetch again.
  shown_ = true;
  shown_window_ = client_.selectedWindow();
  picker_->setSelection(shown_window_);
  if (client_.isConnected()) fetch();
  pinSelection();
  refresh();
}

void UsageTabView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hiding by the window system, as when the window is minimised, keeps the pin and the flag.
  // Clearing the flag on a real hide lets the next showing fetch afresh.
  if (event->spontaneous() || !shown_) return;
  shown_ = false;
  client_.pin(core::DaemonClient::PinOwner::Usage);
}

// Takes the arrows that reach the tab from a child that left them alone; a focused row handles its
// own through onStep and ends up in the same moveSelection.
void UsageTabView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
    moveSelection(event->key() == Qt::Key_Down ? 1 : -1);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Moves through the rows the filter leaves and stops at both ends. With 5 rows and none selected,
// down goes to row 0 and up to row 4; from row 4, down stays there. If the filter hides the
// selected row, the move starts from an end as well.
void UsageTabView::moveSelection(int step) {
  const auto rows = visibleRows();
  if (rows.empty()) return;
  int at = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->isSelected()) at = static_cast<int>(i);
  }
  const int next = at < 0 ? (step > 0 ? 0 : static_cast<int>(rows.size()) - 1)
                          : std::clamp(at + step, 0, static_cast<int>(rows.size()) - 1);
  auto* row = rows[static_cast<std::size_t>(next)];
  row->setFocus(Qt::TabFocusReason);
  list_scroll_->ensureWidgetVisible(row);
  select(UsageSelection{row->kind(), row->key()});
}

std::vector<UsageListRow*> UsageTabView::visibleRows() const {
  std::vector<UsageListRow*> out;
  for (auto* row : app_rows_) {
    // isHidden tells only whether the row itself was hidden, by the filter. isVisible would be
    // false for every row while the tab is not on screen.
    if (!row->isHidden()) out.push_back(row);
  }
  for (auto* row : session_rows_) {
    if (!row->isHidden()) out.push_back(row);
  }
  return out;
}

// Returns the content and not the page for an inspector or a session, but the scroll area itself
// for the overview. It can be null while the inspector page is in front, if the hook made none.
QWidget* UsageTabView::detail() const {
  if (detail_stack_->currentWidget() == inspector_host_) return inspector_;
  if (detail_stack_->currentWidget() == session_scroll_) return session_detail_;
  return overview_scroll_;
}

QScrollArea* UsageTabView::detailScroll() const {
  return qobject_cast<QScrollArea*>(detail_stack_->currentWidget());
}

TopConsumersChart* UsageTabView::topConsumersChart() const { return top_chart_; }
QWidget* UsageTabView::overview() const { return overview_scroll_; }

TabEntry usage_tab_entry(UsageTabView::Hooks hooks) {
  // Captures hooks by value, so the entry does not depend on the caller's object, and each view it
  // makes gets its own copy.
  return TabEntry{[hooks](const TabContext& context) -> QWidget* {
                    return new UsageTabView(context.client, context.openConnections, hooks);
                  },
                  true};
}

}  // namespace ondara::ui
