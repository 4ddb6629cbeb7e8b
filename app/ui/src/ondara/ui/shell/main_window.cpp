/*
 * Builds the window's widgets once and afterwards keeps them in step with the daemon client.
 * Changes arrive by three roads: the client's two signals, two timers that run between showEvent
 * and hideEvent, and readings pushed in through setReadings. Each redraw reads the client's state
 * afresh, so it can be repeated at will but needs build() to have run first. A tab change goes
 * through selectTab, which sets selected_, replaces the one live view and leaves the requests to
 * tabFetch unless the view makes its own. Refresh and a changed link end in tabFetch too, so what
 * a tab asks for is decided in one place.
 */
#include "ondara/ui/shell/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/shell/sidebar_geometry.hpp"
#include "ondara/model/shell/sidebar_status.hpp"
#include "ondara/ui/advice/ai_connect_view.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/kit/headline_label.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/stale_look.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"

namespace ondara::ui {
namespace {

// Milliseconds between the CPU card's timed redraws. The client's changed signal redraws the card
// as well, so this is the longest wait while the window is shown, not a fixed rate.
constexpr int kCpuPeriodMs = 5000;

// Works on a copy of the font it is given, so the family stays that of the widget. Bold is set
// either way: a bold source comes back regular unless bold is asked for.
QFont window_font(QFont f, int pixels, bool bold = false) {
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// The plain text format stops Qt from guessing: a text that looks like markup is shown letter for
// letter instead of being rendered.
QLabel* plain_label(const QString& text, QWidget* parent, int pixels, bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(window_font(label->font(), pixels, bold));
  return label;
}

QFrame* rule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  return line;
}

// QColor::name() writes #rrggbb and drops the alpha, so a translucent colour would come out opaque
// here. makeTabView asks for the HexArgb form where it needs the alpha.
QString colour_style(const QColor& c) { return QStringLiteral("color: %1;").arg(c.name()); }

void set_text(QLabel& label, const QString& text) {
  if (label.text() != text) label.setText(text);
}

// setToolTip sends a ToolTipChange event even for an equal text; the comparison keeps the repeated
// header redraws from causing one each time.
void set_tool_tip(QWidget& widget, const QString& tip) {
  if (widget.toolTip() != tip) widget.setToolTip(tip);
}

// A tab's view until its own issue builds it: the tab's description, centred.
QWidget* placeholder_view(AppTab tab) {
  // Created without a parent: makeTabView adds the view to the tab host's layout, and that gives
  // it its parent and so its owner.
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("placeholder"));
  auto* layout = new QVBoxLayout(view);
  auto* label = new QLabel(tab_description(tab), view);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  layout->addWidget(label);
  return view;
}

// A small dot for the link row.
QPixmap dot(const QColor& colour) {
  // 14 device pixels at a ratio of 2 make 7 logical units, the units the painter draws in, so the
  // 7 by 7 ellipse fills the pixmap exactly.
  QPixmap pixmap(14, 14);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(0, 0, 7, 7));
  return pixmap;
}

// The status hook's default. The braces fill HeaderStatus by position and five of its six members
// are QStrings, so a changed member order there would still compile while putting texts in the
// wrong places.
HeaderStatus sidebar_status(bool connected, bool privileged, std::int64_t count,
                            const model::AlertHealth& health) {
  const model::SidebarStatus status(connected, privileged, count, health);
  return {QString::fromStdString(status.headline), QString::fromStdString(status.mode), status.level,
          QString::fromStdString(status.mode_help), QString::fromStdString(status.headline_name),
          QString::fromStdString(status.headline_level)};
}

}  // namespace

// No default case, so a compiler that checks switches over enums can point at a tab that is added
// to AppTab but not here; the return below it serves values outside the enum. The title also forms
// the button's object name in buildSidebar, "tabUsage" for Usage, so rewording it renames the
// widget.
QString tab_title(AppTab tab) {
  switch (tab) {
    case AppTab::Monitor: return QStringLiteral("Monitor");
    case AppTab::History: return QStringLiteral("History");
    case AppTab::Usage: return QStringLiteral("Usage");
    case AppTab::Connections: return QStringLiteral("Connections");
  }
  return {};
}

QString tab_detail(AppTab tab, model::TimeWindow window) {
  switch (tab) {
    case AppTab::Monitor: return QStringLiteral("Live processes");
    case AppTab::History: return QStringLiteral("Machine over time");
    case AppTab::Usage:
      // The label's length is passed along with its data, so the text does not have to end in a
      // null byte.
      return QStringLiteral("Apps & sessions · ") + QString::fromUtf8(model::label(window).data(),
                                                                     qsizetype(model::label(window).size()));
    case AppTab::Connections: return QStringLiteral("Live, overview, map");
  }
  return {};
}

QString tab_description(AppTab tab) {
  switch (tab) {
    case AppTab::Monitor: return QStringLiteral("What needs attention now, and who causes it.");
    case AppTab::History: return QStringLiteral("Battery, RAM, resource pressure and top consumers over time.");
    case AppTab::Usage: return QStringLiteral("Per-app resource weight with remote host activity.");
    case AppTab::Connections:
      return QStringLiteral("Active sockets grouped by process, host, protocol and state, and a path diagnosis.");
  }
  return {};
}

QString tab_symbol(AppTab tab) {
  switch (tab) {
    case AppTab::Monitor: return QStringLiteral("gauge.with.dots.needle.bottom.50percent");
    case AppTab::History: return QStringLiteral("clock.arrow.circlepath");
    case AppTab::Usage: return QStringLiteral("chart.pie");
    case AppTab::Connections: return QStringLiteral("network");
  }
  return {};
}

QColor tab_colour(AppTab tab, const QWidget& on) {
  switch (tab) {
    case AppTab::Monitor: return palette::cyan(on);
    case AppTab::History: return palette::orange(on);
    case AppTab::Usage: return palette::purple(on);
    case AppTab::Connections: return palette::blue(on);
  }
  return {};
}

const QString MainWindow::kCloseHelp = QStringLiteral("Close the window (the daemon keeps running)");
const QString MainWindow::kMonitorHelp = QStringLiteral("Open the system monitor");
const QString MainWindow::kSettingsHelp = QStringLiteral("Settings (Ctrl+,)");

// Passes empty hooks: the constructor below gives three of them defaults, and the other callbacks
// used here are tested before they are called.
MainWindow::MainWindow(core::DaemonClient& client, QWidget* parent) : MainWindow(client, Hooks{}, parent) {}

MainWindow::MainWindow(core::DaemonClient& client, Hooks hooks, QWidget* parent)
    : QWidget(parent), client_(client), hooks_(std::move(hooks)) {
  // These three hooks are used later without a test, and which is already needed inside build(),
  // so their defaults must be in place before it runs. Calling an empty std::function would throw.
  if (!hooks_.status) hooks_.status = sidebar_status;
  if (!hooks_.which) hooks_.which = [](const QString& p) { return QStandardPaths::findExecutable(p); };
  if (!hooks_.launch) hooks_.launch = [](const QString& path) { QProcess::startDetached(path, {}); };
  // Taken before the signals are connected, so a first isConnectedChanged that only repeats the
  // present state is not mistaken for a change by connectionChanged.
  last_connected_ = client_.isConnected();
  setWindowTitle(QStringLiteral("Ondara"));
  setObjectName(QStringLiteral("mainContent"));
  build();
  connect(&client_, &core::DaemonClient::changed, this, [this] { updateFromClient(); });
  connect(&client_, &core::DaemonClient::isConnectedChanged, this, [this](bool v) { connectionChanged(v); });
  if (hooks_.alerts) connect(hooks_.alerts, &AlertPreferences::changed, this, [] {});
  makeTabView();
  // Hands readings_ to itself: the assignment inside changes nothing, and the cards get their
  // first texts and bars from the default readings. This and the redraws below use the widgets
  // without null checks, so they have to come after build().
  setReadings(readings_);
  updateFromClient();
  redrawCpu();
  resize(1120, 760);
}

// QObject's destructor would drop the connections too, but only after this class's members are
// gone. Doing it here ends the client's calls while the widgets and members they use still exist.
MainWindow::~MainWindow() {
  // The client may outlive the window or die with it as a child; either way it must not reach a
  // half-destroyed window.
  QObject::disconnect(&client_, nullptr, this, nullptr);
}

// The sidebar keeps its fixed width and the content, with a stretch of 1, takes the rest. Both
// timers are set up but left stopped; showEvent starts them.
void MainWindow::build() {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(buildSidebar());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedWidth(1);
  outer->addWidget(divider);
  outer->addWidget(buildContent(), 1);

  header_timer_ = new QTimer(this);
  // The limit counts in seconds, so a third of it is turned into milliseconds: a limit of 30 s
  // gives 10 000 ms. Health grows old without any signal from the client, and this timer has it
  // judged again within a third of the limit.
  header_timer_->setInterval(int(model::AlertHealth::kStaleAfter / 3 * 1000));
  connect(header_timer_, &QTimer::timeout, this, [this] { redrawHeader(); });
  cpu_timer_ = new QTimer(this);
  cpu_timer_->setInterval(kCpuPeriodMs);
  connect(cpu_timer_, &QTimer::timeout, this, [this] { redrawCpu(); });
}

QWidget* MainWindow::buildSidebar() {
  auto* sidebar = new QWidget(this);
  sidebar_ = sidebar;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  // Lets eventFilter see the sidebar's own resizes, which is when fitCards decides anew which
  // cards have room.
  sidebar->installEventFilter(this);
  sidebar->setFixedWidth(184);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(12, 12, 12, 8);
  column->setSpacing(12);

  // Header: the app's mark, its name, the status headline and mode.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* mark = new QLabel(sidebar);
  mark->setFixedSize(34, 34);
  {
    // 68 device pixels at a ratio of 2 match the label's 34 logical units. The coordinates below
    // are logical, so the rounded square from 1 to 33 leaves one unit free on each side for its
    // smoothed edge.
    QPixmap pixmap(68, 68);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(palette::cyan(*this));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 32, 32), 8, 8);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({{6, 18}, {12, 18}, {15, 10}, {19, 25}, {22, 18}, {28, 18}}));
    // The painter has to let go of the pixmap before the label takes a copy of it; copying a
    // pixmap that is still being painted on is not something Qt supports well.
    p.end();
    mark->setPixmap(pixmap);
  }
  header->addWidget(mark);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* name = plain_label(QStringLiteral("Ondara"), sidebar, 15, true);
  // A headline that names a process cuts the name and keeps its level words.
  headline_ = new HeadlineLabel(sidebar);
  headline_->setFont(window_font(headline_->font(), 11, true));
  headline_->setObjectName(QStringLiteral("headline"));
  mode_ = plain_label({}, sidebar, 10);
  mode_->setObjectName(QStringLiteral("mode"));
  mode_->setStyleSheet(colour_style(palette::secondary(*this)));
  // An explicit minimum width overrides the one a label derives from its text. Without it a long
  // headline or mode would claim more width than the fixed sidebar can give.
  for (QLabel* l : {name, static_cast<QLabel*>(headline_), mode_}) {
    l->setMinimumWidth(1);
    texts->addWidget(l);
  }
  header->addLayout(texts, 1);
  column->addLayout(header);

  // Tab buttons.
  auto* tabs = new QVBoxLayout;
  tabs->setSpacing(6);
  // kAppTabs sets the order of the buttons from top to bottom, while the shortcut number comes
  // from the enum's value. The two must stay in the same order, or Ctrl+1 would no longer open the
  // topmost tab.
  for (const AppTab tab : kAppTabs) {
    auto* button = new TabButton(tab_symbol(tab), tab_colour(tab, *this), sidebar);
    button->setObjectName(QStringLiteral("tab") + tab_title(tab));
    button->setTexts(tab_title(tab), tab_detail(tab, client_.selectedWindow()));
    button->setChecked(tab == selected_);
    connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
    // Ctrl+1 to Ctrl+4, in the sidebar's order, as in other desktop monitors.
    const int number = int(tab) + 1;
    // The digit keys have consecutive codes, so Key_0 plus the number is the right key: Usage has
    // the value 2, becomes number 3 and gets Ctrl+3. This holds up to 9. Shortcut and click both
    // end in selectTab, so they behave alike.
    auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + number)), this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, [this, tab] { selectTab(tab); });
    button->setToolTip(tab_title(tab) + QStringLiteral(" (Ctrl+%1)").arg(number));
    tab_buttons_[tab] = button;
    tabs->addWidget(button);
  }
  column->addLayout(tabs);

  // Live cards.
  cpu_bars_ = new MetricBars;
  cpu_bars_->setAccessibleName(QStringLiteral("CPU usage history"));
  cpu_card_ = new FigureCard(QStringLiteral("CPU"), cpu_bars_, sidebar);
  cpu_card_->setObjectName(QStringLiteral("cpuCard"));
  cpu_value_ = cpu_card_->addValue(palette::cpu_line(*this));
  cpu_value_->setObjectName(QStringLiteral("cpuValue"));
  cpu_share_ = cpu_card_->addValue({}, true);
  cpu_share_->setObjectName(QStringLiteral("cpuShare"));
  column->addWidget(cpu_card_);

  io_bars_ = new MetricBars;
  io_bars_->setAccessibleName(QStringLiteral("Monitored process disk I/O history"));
  auto* io_card = new FigureCard(QStringLiteral("Disk I/O"), io_bars_, sidebar);
  io_value_ = io_card->addValue(palette::io_line(*this));
  io_card->addValue({}, true, 0.7)->setFullText(QStringLiteral("monitored processes"));
  column->addWidget(io_card);

  traffic_bars_ = new TrafficBars;
  traffic_bars_->setAccessibleName(QStringLiteral("Network traffic history"));
  auto* traffic_card = new FigureCard(QStringLiteral("Network"), traffic_bars_, sidebar);
  net_in_ = traffic_card->addValue(palette::blue(*this), false, 0.6);
  net_out_ = traffic_card->addValue(palette::pink(*this), false, 0.6);
  // Equal stretch factors split the line between the rates. The cast is unchecked: it relies on
  // FigureCard placing its value labels in a box layout of their parent widget, and another kind
  // of layout there would break this loop.
  for (ShrinkingLabel* rate : {net_in_, net_out_}) {
    rate->setFont(window_font(rate->font(), 10));
    // The two rates share the line equally.
    static_cast<QBoxLayout*>(rate->parentWidget()->layout())->setStretchFactor(rate, 1);
  }
  column->addWidget(traffic_card);
  // The order matters: fitCards shows a run of cards from the front, so the network card is the
  // first to go when height is short and the CPU card the last.
  live_cards_ = {cpu_card_, io_card, traffic_card};

  // Takes up the spare height, which keeps the lower block at the bottom edge, also when fitCards
  // has hidden some cards.
  column->addStretch(1);

  // Lower block.
  auto* lower = new QVBoxLayout;
  lower->setSpacing(5);
  // Filled by the network identity's rows (local and public addresses).
  auto* network_slot = new QWidget(sidebar);
  network_slot->setObjectName(QStringLiteral("networkSlot"));
  auto* network_layout = new QVBoxLayout(network_slot);
  network_layout->setContentsMargins(0, 0, 0, 0);
  if (hooks_.sidebarNetwork) network_layout->addWidget(hooks_.sidebarNetwork());
  lower->addWidget(network_slot);
  battery_ = new BatteryRow(sidebar);
  battery_->setObjectName(QStringLiteral("battery"));
  lower->addWidget(battery_);
  uptime_ = new UptimeRow(sidebar);
  uptime_->setObjectName(QStringLiteral("uptime"));
  lower->addWidget(uptime_);
  auto* link = new QHBoxLayout;
  link->setSpacing(6);
  link_dot_ = new QLabel(sidebar);
  link_dot_->setFixedWidth(18);
  link_dot_->setAlignment(Qt::AlignCenter);
  link_text_ = plain_label({}, sidebar, 11);
  link_text_->setObjectName(QStringLiteral("link"));
  link_text_->setWordWrap(true);
  link_text_->setStyleSheet(colour_style(palette::secondary(*this)));
  link->addWidget(link_dot_);
  link->addWidget(link_text_, 1);
  lower->addLayout(link);
  no_tray_ = plain_label({}, sidebar, 10);
  no_tray_->setObjectName(QStringLiteral("noTray"));
  no_tray_->setWordWrap(true);
  no_tray_->setStyleSheet(colour_style(palette::secondary(*this)));
  updateNoTray();
  lower->addWidget(no_tray_);
  lower->addSpacing(4);
  lower->addWidget(rule(sidebar));
  lower->addSpacing(4);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  auto* close = new QToolButton(sidebar);
  close->setObjectName(QStringLiteral("close"));
  close->setText(QStringLiteral("Close"));
  close->setIcon(symbolIcon("xmark.circle", palette::secondary(*this)));
  close->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  close->setAutoRaise(true);
  {
    // A flat button on the sidebar: its label is inked like the sidebar's texts, not in a theme's
    // button-face text colour, which some dark themes make the window's own colour.
    QPalette pal = close->palette();
    pal.setColor(QPalette::ButtonText, pal.color(QPalette::WindowText));
    close->setPalette(pal);
  }
  close->setToolTip(plain_tool_tip(kCloseHelp));
  close->setAccessibleName(QStringLiteral("Close"));
  connect(close, &QToolButton::clicked, this, [this] {
    // The hook replaces the plain close altogether. Without it the top-level window is closed,
    // which is this widget only when it is not embedded in another.
    if (hooks_.closeWindow) {
      hooks_.closeWindow();
    } else if (window()) {
      window()->close();
    }
  });
  buttons->addWidget(close);
  buttons->addStretch(1);
  auto* monitor = new QToolButton(sidebar);
  monitor->setObjectName(QStringLiteral("systemMonitor"));
  monitor->setAutoRaise(true);
  monitor->setAccessibleName(QStringLiteral("System monitor"));
  monitor->setToolTip(plain_tool_tip(kMonitorHelp));
  monitor->setFixedSize(24, 24);
  auto* monitor_icon = new SystemMonitorIcon(monitor);
  monitor_icon->move(3, 3);
  // The search runs once, while the sidebar is built, and the click keeps its own copy of the
  // path. A monitor installed later is therefore not offered by this window. With no path the
  // button is hidden explicitly, and the width count below relies on that.
  if (const auto path = find_system_monitor(hooks_.which)) {
    connect(monitor, &QToolButton::clicked, this, [this, p = *path] { hooks_.launch(p); });
  } else {
    monitor->hide();
  }
  buttons->addWidget(monitor);
  if (hooks_.alerts) {
    auto* toggle = new AlertToggle(*hooks_.alerts, sidebar);
    toggle->setObjectName(QStringLiteral("alertToggle"));
    buttons->addWidget(toggle);
  }
  auto* settings = new QToolButton(sidebar);
  settings->setObjectName(QStringLiteral("settings"));
  settings->setIcon(symbolIcon("gearshape", palette().color(QPalette::WindowText)));
  settings->setAutoRaise(true);
  settings->setAccessibleName(QStringLiteral("Settings"));
  settings->setToolTip(plain_tool_tip(kSettingsHelp));
  connect(settings, &QToolButton::clicked, this, [this] {
    if (hooks_.showSettings) hooks_.showSettings();
  });
  buttons->addWidget(settings);
  // Filled by the AI connect button.
  auto* ai_slot = new QWidget(sidebar);
  ai_slot->setObjectName(QStringLiteral("aiConnectSlot"));
  ai_slot->setLayout(new QHBoxLayout);
  ai_slot->layout()->setContentsMargins(0, 0, 0, 0);
  ai_slot->layout()->addWidget(new AIConnectButton(ai_slot));
  buttons->addWidget(ai_slot);
  // When the row cannot hold "Close" with its label beside the other buttons (a desktop system
  // monitor's button joins it), Close shows its icon alone rather than an elided label; its
  // tool-tip and accessible name still say what it does.
  {
    // The sidebar's 184 less two margins of 12 leaves 160. Buttons of 70, 24, 24 and 24 with three
    // gaps of 6 need 142 + 18 = 160 and still fit, as only a larger sum counts as too wide. A
    // fifth button of 24 brings the sum to 190, and Close loses its label.
    const QMargins margins = column->contentsMargins();
    const int room = sidebar->width() - margins.left() - margins.right();
    int needed = 0;
    int shown = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{close, monitor, settings, ai_slot}) {
      // A child that has not been shown yet already reports isHidden(), so that test alone would
      // skip all the buttons at this point. The second attribute is set by an explicit show or
      // hide and so picks out the monitor button hidden above.
      if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;  // hidden for good
      needed += w->sizeHint().width();
      ++shown;
    }
    // The toggle was created in an inner scope and exists only with the alerts hook, so it is
    // looked up by its object name. Renaming it in one place only would silently leave it out of
    // the sum.
    if (auto* toggle = sidebar->findChild<QWidget*>(QStringLiteral("alertToggle"))) {
      needed += toggle->sizeHint().width();
      ++shown;
    }
    // The row is not yet part of the lower layout, and a layout without a parent has no style to
    // ask and reports -1 as its spacing. The sidebar's style then supplies the value.
    const int spacing = buttons->spacing() >= 0 ? buttons->spacing()
                                                : sidebar->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    needed += std::max(0, shown - 1) * spacing;
    if (needed > room) close->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Read after the style is settled, so it is the width of the form Close really has. As a
    // minimum it keeps the row from squeezing the button until its label is elided.
    close->setMinimumWidth(close->sizeHint().width());
  }
  lower->addLayout(buttons);
  column->addLayout(lower);
  return sidebar;
}

QWidget* MainWindow::buildContent() {
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("content"));
  content->setAutoFillBackground(true);
  // The Window role is what autoFillBackground paints, so it is given the Base colour to set the
  // content apart from the sidebar. Child widgets inherit this palette.
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base));
  content->setPalette(pal);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(content);
  header->setObjectName(QStringLiteral("commandHeader"));
  auto* header_column = new QVBoxLayout(header);
  header_column->setContentsMargins(18, 12, 18, 12);
  header_column->setSpacing(10);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  header_icon_ = new QLabel(header);
  header_icon_->setFixedSize(32, 32);
  header_icon_->setAlignment(Qt::AlignCenter);
  header_icon_->setFont(window_font(font(), 18, true));
  row->addWidget(header_icon_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  header_title_ = plain_label({}, header, 17, true);
  header_title_->setObjectName(QStringLiteral("tabTitle"));
  header_description_ = plain_label({}, header, 11);
  header_description_->setObjectName(QStringLiteral("tabDescription"));
  header_description_->setStyleSheet(colour_style(palette::secondary(*this)));
  texts->addWidget(header_title_);
  texts->addWidget(header_description_);
  row->addLayout(texts, 1);
  auto* refresh = new QPushButton(symbolIcon("arrow.clockwise", palette().color(QPalette::ButtonText)),
                                  QStringLiteral("Refresh"), header);
  refresh->setObjectName(QStringLiteral("refresh"));
  connect(refresh, &QPushButton::clicked, this, [this] { this->refresh(); });
  row->addWidget(refresh);
  header_column->addLayout(row);
  summary_slot_ = new QWidget(header);
  summary_slot_->setObjectName(QStringLiteral("summarySlot"));
  auto* summary_layout = new QVBoxLayout(summary_slot_);
  summary_layout->setContentsMargins(0, 0, 0, 0);
  // The hook may be missing or may return null; the slot then stays empty. makeTabView shows or
  // hides the slot as a whole, so the summary widget need not know which tab is selected.
  if (hooks_.summary) {
    if (QWidget* summary = hooks_.summary(client_)) summary_layout->addWidget(summary);
  }
  header_column->addWidget(summary_slot_);
  column->addWidget(header);
  column->addWidget(rule(content));

  // The outcome of an earlier run is cleared before a new one starts, so an old refusal does not
  // stand beside a run still in progress. Whether authorizing is possible is asked once, just
  // below, and not again later.
  banner_ = new LimitedModeBanner(
      [this] {
        showAuthorizeOutcome({});
        if (hooks_.authorize) hooks_.authorize();
      },
      content);
  banner_->setAuthorizeAvailable(hooks_.authorizeAvailable ? hooks_.authorizeAvailable() : false);
  column->addWidget(banner_);
  banner_rule_ = rule(content);
  column->addWidget(banner_rule_);

  notice_ = new QLabel(content);
  notice_->setObjectName(QStringLiteral("versionNotice"));
  notice_->setTextFormat(Qt::PlainText);
  notice_->setWordWrap(true);
  notice_->setFont(window_font(font(), 11));
  notice_->setContentsMargins(18, 6, 18, 6);
  notice_->setAutoFillBackground(true);
  {
    // Mixes 92 % of the base colour with 8 % orange, channel by channel. The weights add up to 1,
    // so the result stays in the range fromRgbF accepts: a base of 1.0 and a tint of 0.5 give 0.92
    // + 0.04 = 0.96.
    QPalette pal2 = notice_->palette();
    const QColor base = pal2.color(QPalette::Base);
    const QColor tint = palette::orange(*this);
    pal2.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.92f + tint.redF() * 0.08f,
                                                     base.greenF() * 0.92f + tint.greenF() * 0.08f,
                                                     base.blueF() * 0.92f + tint.blueF() * 0.08f));
    pal2.setColor(QPalette::WindowText, palette::secondary(*this));
    notice_->setPalette(pal2);
  }
  column->addWidget(notice_);
  notice_rule_ = rule(content);
  column->addWidget(notice_rule_);

  auto* host = new QWidget(content);
  host->setObjectName(QStringLiteral("tabHost"));
  tab_host_ = new QVBoxLayout(host);
  tab_host_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(host, 1);
  return content;
}

// Builds the selected tab's view anew on each call, so whatever the old view held is gone. The
// pointer is cleared because a tab with no entry, with no make function or with a null result must
// fall through to the placeholder. It reads selected_ and focus_, so callers set those first.
void MainWindow::makeTabView() {
  if (tab_view_) {
    tab_host_->removeWidget(tab_view_);
    delete tab_view_;
    tab_view_ = nullptr;
  }
  const auto entry = hooks_.tabs.find(selected_);
  if (entry != hooks_.tabs.end() && entry->second.make) {
    // Only the Connections tab is given the focus. focus_ is not cleared after use, so coming back
    // to that tab later hands over the same focus with the same id. The callback lets a view of
    // another tab jump to Connections.
    TabContext context{client_, selected_ == AppTab::Connections ? focus_ : std::nullopt,
                       [this](std::optional<QString> process, std::optional<QString> host) {
                         openConnections(std::move(process), std::move(host));
                       }};
    tab_view_ = entry->second.make(context);
  }
  if (!tab_view_) tab_view_ = placeholder_view(selected_);
  tab_host_->addWidget(tab_view_);

  const QColor colour = tab_colour(selected_, *this);
  header_icon_->setPixmap(symbolPixmap(tab_symbol(selected_).toStdString(), {18, 18}, colour, 2.0));
  // The tile behind the icon is the tab's colour at an opacity of 0.12, hence the HexArgb form;
  // the plain name() would lose the alpha and paint the tile in the icon's own colour.
  header_icon_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px;")
                                  .arg(colour.name(), palette::faded(colour, 0.12).name(QColor::HexArgb)));
  header_title_->setText(tab_title(selected_));
  header_description_->setText(tab_description(selected_));
  summary_slot_->setVisible(selected_ != AppTab::Monitor);
  // Sets each button's state, the unselected ones too. This loop is what leaves a single tab
  // marked after a change made by shortcut or by openConnections, where no button was clicked.
  for (auto& [tab, button] : tab_buttons_) button->setChecked(tab == selected_);
}

// A click on the tab already shown toggles its checkable button off, so the mark is put back and
// nothing is rebuilt or requested. Otherwise selected_ changes first, since makeTabView and
// tabFetch both go by it. A view marked fetchesOnShow makes its own requests, and asking here as
// well would send them twice.
void MainWindow::selectTab(AppTab tab) {
  if (tab == selected_) {
    tab_buttons_[tab]->setChecked(true);
    return;
  }
  selected_ = tab;
  makeTabView();
  const auto entry = hooks_.tabs.find(tab);
  const bool view_fetches = entry != hooks_.tabs.end() && entry->second.fetchesOnShow;
  if (!view_fetches) tabFetch();
}

// Each call makes a fresh id, so two requests for the same process and host can still be told
// apart. focus_ is stored before the switch because makeTabView passes it to the new view. If
// Connections is selected but shows another kind of view, such as the placeholder, the view is
// rebuilt.
void MainWindow::openConnections(std::optional<QString> process, std::optional<QString> host) {
  focus_ = ConnectionsFocus{QUuid::createUuid(), std::move(process), std::move(host)};
  if (selected_ == AppTab::Connections) {
    // A shown Connections tab takes the new focus in place; its data is already asked for.
    if (auto* shown = qobject_cast<ConnectionsTabView*>(tab_view_)) {
      shown->applyFocus(model_focus(focus_));
    } else {
      makeTabView();
    }
  } else {
    selectTab(AppTab::Connections);
  }
}

// Does nothing while the link is down, so callers need not check first. connectionChanged calls it
// again when the link comes up with the window visible.
void MainWindow::tabFetch() {
  if (!client_.isConnected()) return;
  switch (selected_) {
    case AppTab::Monitor: client_.sendProcessView(); break;
    case AppTab::History: client_.fetchAllHistory(5); break;
    case AppTab::Usage:
      client_.fetchAllHistory(15);  // the Usage list shows the top 15 apps
      client_.fetchTopHosts(500);
      break;
    case AppTab::Connections:
      client_.fetchConnections(std::nullopt);
      client_.fetchTopHosts(500);
      break;
  }
}

// Without a link the button only tries to connect. The tab's data is not requested here in that
// case, since connectionChanged does so once the link is up. With a link, the status and system
// state shown outside the tab are renewed too.
void MainWindow::refresh() {
  if (!client_.isConnected()) {
    client_.connect();
    return;
  }
  client_.fetchStatus();
  client_.fetchSystemState();
  tabFetch();
}

void MainWindow::connectionChanged(bool connected) {
  // The client announces equal values too: only a real change asks for the tab's data.
  if (connected == last_connected_) return;
  // Remembered even when the window is hidden, so the next announcement is compared with the
  // latest state. A lost link gets as far as tabFetch as well, which sends nothing while the
  // client is not connected.
  last_connected_ = connected;
  if (isVisible()) tabFetch();
}

// A missing hook and a hook that returns nothing both mean there is no note. The label is then
// hidden and its old text left in place.
void MainWindow::updateNoTray() {
  const auto note = hooks_.noTrayNote ? hooks_.noTrayNote() : std::nullopt;
  if (note) no_tray_->setText(*note);
  no_tray_->setHidden(!note);
}

void MainWindow::redrawHeader() {
  // A tray may appear (or go) while the app runs: the note is checked again with the header.
  updateNoTray();
  // From a reconnect until the new link's first readings are in, the state and count from before
  // the outage are not this daemon's: the headline waits, as the Monitor tab does, rather than
  // repeat them.
  const bool current = client_.readingsCurrent();
  // Until the readings are current, the status hook gets an empty health and a count of 0 in place
  // of the old values. Link and privileges are passed as they are, so the hook can still tell a
  // lost link from one that is waiting.
  const model::AlertHealth health = current ? client_.health() : model::AlertHealth{};
  status_ = hooks_.status(client_.isConnected(), client_.seesEveryProcess(), current ? client_.processCount() : 0,
                          health);
  // Every answer of the daemon comes here: a headline, colour or mode that stays is not set again
  // (a style sheet set again restyles the label and lays out the sidebar, even when it is the same).
  if (status_.headline_name.isEmpty()) {
    headline_->setHeadline({}, status_.headline);
  } else {
    headline_->setHeadline(status_.headline_name, status_.headline_level);
  }
  QColor colour = palette::secondary(*this);
  // Without a level the headline keeps the quiet secondary colour. Normal is green and Warning
  // orange; whatever other level there is falls to red, so a level added later would show as the
  // most serious one.
  if (status_.level) {
    colour = *status_.level == model::Level::Normal    ? palette::green(*this)
             : *status_.level == model::Level::Warning ? palette::orange(*this)
                                                       : palette::red(*this);
  }
  const QString style = colour_style(colour);
  if (headline_->styleSheet() != style) headline_->setStyleSheet(style);
  // The mode is short; its tool-tip says it in full. A mode that is still too long is elided.
  set_text(*mode_, QFontMetrics(mode_->font()).elidedText(status_.mode, Qt::ElideRight, 120));
  set_tool_tip(*mode_, plain_tool_tip(status_.mode_help.isEmpty() ? status_.mode : status_.mode_help));
}

void MainWindow::redrawCpu() {
  // The card has two sources: the figures come from the client's live breakdown, the bars from the
  // readings last pushed in. With no breakdown the value is a dash and the share is empty while
  // the bars are still drawn. A share of 37.6 reads "38% of machine".
  const auto breakdown = client_.liveBreakdown();
  if (breakdown) {
    cpu_value_->setFullText(QString::fromStdString(model::format::cores(breakdown->busy_cores)));
    cpu_share_->setFullText(QString::asprintf("%.0f%% of machine", model::busy_pct(*breakdown)));
  } else {
    cpu_value_->setFullText(QStringLiteral("—"));
    cpu_share_->setFullText({});
  }
  cpu_bars_->setValues(readings_.cpu_history, 100, palette::cpu_line(*this), QStringLiteral("100%"));
}

// Keeps a copy, because redrawCpu draws the CPU bars again from readings_ between two calls.
void MainWindow::setReadings(const SidebarReadings& readings) {
  readings_ = readings;
  cpu_bars_->setValues(readings_.cpu_history, 100, palette::cpu_line(*this), QStringLiteral("100%"));
  io_value_->setFullText(readings_.io_text);
  // The scale is worked out from the history itself and then used twice, as the top of the bars
  // and as the rate written beside them, so the label matches what the bars are measured against.
  const double io_scale = model::disk_scale(readings_.io_history);
  io_bars_->setValues(readings_.io_history, io_scale, palette::io_line(*this),
                      QString::fromStdString(model::format::rate(io_scale)));
  // A rate that is not known becomes a dash, which keeps it apart from a measured rate of zero.
  const auto rate = [](const std::optional<double>& r) {
    return r ? QString::fromStdString(model::format::rate(*r)) : QStringLiteral("—");
  };
  net_in_->setFullText(QStringLiteral("↓ ") + rate(readings_.net_in));
  net_out_->setFullText(QStringLiteral("↑ ") + rate(readings_.net_out));
  traffic_bars_->setSamples(readings_.network_history);
}

// A resize event is sent after the new size is set, so fitCards already reads the new height. The
// event is passed on to the base class and not swallowed, as the sidebar still has to handle it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sidebar_ && event->type() == QEvent::Resize) fitCards();
  return QWidget::eventFilter(watched, event);
}

void MainWindow::fitCards() {
  auto* column = static_cast<QVBoxLayout*>(sidebar_->layout());
  if (!column) return;
  // What the sidebar needs without its cards: the layout's least height less the cards shown now.
  const int spacing = column->spacing();
  int shown = 0;
  std::vector<double> heights;
  for (QWidget* card : live_cards_) {
    const int h = card->minimumSizeHint().height();
    heights.push_back(h);
    if (!card->isHidden()) shown += h + spacing;
  }
  // Hidden cards take no part in the layout's minimum, so only the shown ones are taken off, each
  // with its gap. With a spacing of 12, a minimum of 520 and three shown cards of 60, fixed is 520
  // - 216 = 304. The result does not depend on which cards are visible now, so a hidden card can
  // return when the window grows.
  const int fixed = column->minimumSize().height() - shown;
  // One more gap is taken off because k cards add k gaps to the column while only k - 1 lie
  // between them. In the example above a sidebar 500 high offers 500 - 304 - 12 = 184 to the
  // cards.
  const std::size_t fit = model::cards_that_fit(sidebar_->height() - fixed - spacing, heights, spacing);
  for (std::size_t i = 0; i < live_cards_.size(); ++i) live_cards_[i]->setVisible(i < fit);
}

void MainWindow::showAuthorizeOutcome(const QString& outcome) { banner_->setOutcome(outcome); }

// Runs on the client's changed signal, at construction and on each show. It works from the
// client's present state alone, so a missed or repeated signal does no harm to what is shown.
void MainWindow::updateFromClient() {
  redrawHeader();
  redrawCpu();
  const bool connected = client_.isConnected();
  tab_buttons_[AppTab::Usage]->setTexts(tab_title(AppTab::Usage),
                                        tab_detail(AppTab::Usage, client_.selectedWindow()));
  // While the link is down there is no daemon whose privileges could be limited, so the banner and
  // the line under it are hidden together.
  const bool limited = connected && !client_.seesEveryProcess();
  banner_->setVisible(limited);
  banner_rule_->setVisible(limited);
  std::optional<std::string> daemon;
  if (client_.daemonVersion()) daemon = client_.daemonVersion()->toStdString();
  auto notice = connected ? model::daemon_version_notice(
                                daemon, QCoreApplication::applicationVersion().toStdString())
                          : std::nullopt;
  // Both notices can apply at once and then share the label on separate lines. Like the version
  // notice, this one needs a link.
  if (connected && client_.damagedStore()) {
    const std::string damaged = model::damaged_store_notice(*client_.damagedStore());
    notice = notice ? *notice + "\n" + damaged : damaged;
  }
  notice_->setText(notice ? QString::fromStdString(*notice) : QString());
  notice_->setVisible(notice.has_value());
  notice_rule_->setVisible(notice.has_value());

  const auto& battery = client_.battery();
  if (battery && battery->has_reading()) {
    battery_->setBattery(*battery);
    battery_->show();
  } else {
    battery_->hide();
  }
  std::optional<double> boot;
  // The system state and the boot time in it can each be missing; boot then stays empty and the
  // row is told so. The time it is compared with comes from the client's now(), not from a clock
  // read here.
  if (client_.systemState() && client_.systemState()->boot_time) boot = double(*client_.systemState()->boot_time);
  uptime_->setBootTime(boot, client_.now());

  // The live cards keep the last readings while the daemon is down, dimmed until this link's first
  // readings are in.
  const bool stale = !client_.readingsCurrent();
  for (QWidget* card : live_cards_) show_stale(*card, stale);
  // The optional starts empty, and an empty optional differs from both true and false, so the
  // first pass always draws the dot. After that the pixmap is painted again only when the link's
  // state changes.
  if (link_dot_connected_ != connected) {
    link_dot_connected_ = connected;
    link_dot_->setPixmap(dot(connected ? palette::green(*this) : palette::red(*this)));
  }
  link_text_->setText(connected ? QStringLiteral("Connected")
                                : client_.lastError().value_or(QStringLiteral("Disconnected")));
}

// The timers stood still while the window was hidden, so everything is redrawn at once instead of
// showing old ages until the first tick.
void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  header_timer_->start();
  cpu_timer_->start();
  redrawCpu();
  updateFromClient();
}

// Stops only the timed redraws. The client's signals stay connected, so updateFromClient still
// runs for a hidden window.
void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  header_timer_->stop();
  cpu_timer_->stop();
}

}  // namespace ondara::ui
