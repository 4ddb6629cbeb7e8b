/*
 * Checks the shell's named widgets, then drives the main window over a client linked to a scripted
 * fake daemon. The window tests build a Window fixture, adjust its hooks, client or script, and
 * call open() before they look at a widget. From there they act through the window or the client
 * and compare either the requests the daemon received or what child widgets, found by object name,
 * now show. Answers arrive asynchronously, so tests that depend on one wait for the client's state
 * before reading labels. Lists of requests are compared whole, so their order counts as well as
 * their content.
 */
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "ondara/testkit/paint_counter.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/shell/named_widgets.hpp"

namespace ondara::ui {
namespace {

TEST(NamedWidgets, EveryListedNameBuildsAndDrawsAndUnknownNamesDoNot) {
  // With an empty list the loop below would pass without building a single widget.
  ASSERT_FALSE(widget_names().empty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto name : widget_names()) {
    auto widget = make_named_widget(name);
    // Stops the test here, because the next step dereferences the pointer.
    ASSERT_NE(widget, nullptr) << name;
    const QImage image = testkit::grab(*widget);
    EXPECT_FALSE(image.isNull()) << name;
  }
  // An unknown name yields null rather than some fallback widget, so callers have to check the
  // result.
  EXPECT_EQ(make_named_widget("no-such-view"), nullptr);
}

}  // namespace
}  // namespace ondara::ui

// ---------------------------------------------------------------------------------------------
// The main window over a linked client.

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtCore/QTimer>
#include <set>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/shell/sidebar_status.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/kit/stale_look.hpp"
#include "ondara/ui/monitor/metric_strip.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/shell/main_window.hpp"
#include "shell_test_support.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;
using Methods = std::vector<std::string>;

// Listed in the order the requests are sent, since the tests compare whole vectors.
const Methods kHistory = {"GetBatteryHistory", "GetTopConsumers", "GetClassBreakdown", "GetSystemStateHistory",
                          "GetSystemResourceHistory"};

// Takes the list by value, so erasing works on a copy and leaves the remaining names in their sent
// order.
Methods without_scan(Methods m) {
  // The scan correlation is asked only when scanners run; the history set is the rest.
  std::erase(m, "GetScanCorrelation");
  return m;
}

// Appends the parts in the order given and keeps duplicates: kHistory followed by GetHostTraffic
// gives six names, the traffic request last.
Methods concat(std::initializer_list<Methods> parts) {
  Methods out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Holds one daemon, one client and one window. Members are destroyed in reverse order, so the
// window goes before the client it was given, and the client before the daemon it talks to; keep
// the declarations in this order. The default hooks capture this, so a fixture has to stay where
// it was built.
struct Window {
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  MainWindow::Hooks hooks;
  std::unique_ptr<MainWindow> window;
  // The mark handed to sent_since: requests before it were already reported by an earlier sent().
  std::size_t seen = 0;
  int authorizations = 0;
  // The hook reads this when it is called, so a test can change it after construction, as long as
  // that happens before the window asks.
  bool can_authorize = true;
  std::vector<QString> launched;

  explicit Window(MethodScript script = {}, std::function<void(MainWindow::Hooks&)> edit = {})
      : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.setCallerUid(1000);  // an ordinary user, whoever runs the tests
    hooks.authorize = [this] { ++authorizations; };
    hooks.authorizeAvailable = [this] { return can_authorize; };
    // An empty path means the program was not found, so by default the tests do not depend on what
    // the machine has installed.
    hooks.which = [](const QString&) { return QString(); };
    hooks.launch = [this](const QString& p) { launched.push_back(p); };
    // Runs after the defaults are set, so a test's replacement wins. The check is needed because
    // calling an empty std::function throws.
    if (edit) edit(hooks);
  }
  // Kept apart from the constructor so that a test can set the caller, the clock or the link
  // before the window exists. Until this has run, window is null and child() cannot be used.
  void open() {
    window = std::make_unique<MainWindow>(client, hooks);
    window->show();
  }
  // Gives the method names received since the previous call and uses them up: a second call with
  // nothing new returns an empty list. A test that skips a call finds the older requests in its
  // next one.
  Methods sent() { return without_scan(testing::sent_since(client, daemon, seen)); }
  // Returns null when no descendant has both this object name and this type. Callers that need a
  // more derived class look up a base and cast the result.
  template <class T>
  T* child(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }
};

// These are plain functions, so no window is needed. The Usage detail carries the short form of
// the time window: Last24Hours ends in "24h".
TEST(MainWindowTabs, TheTableOfTabs) {
  EXPECT_EQ(tab_title(AppTab::Usage), QStringLiteral("Usage"));
  EXPECT_EQ(tab_detail(AppTab::Usage, model::TimeWindow::Last24Hours), QStringLiteral("Apps & sessions · 24h"));
  EXPECT_EQ(tab_detail(AppTab::Connections, model::TimeWindow::LastHour), QStringLiteral("Live, overview, map"));
  EXPECT_EQ(tab_description(AppTab::History),
            QStringLiteral("Battery, RAM, resource pressure and top consumers over time."));
  EXPECT_EQ(tab_symbol(AppTab::Monitor), QStringLiteral("gauge.with.dots.needle.bottom.50percent"));
}

TEST(MainWindowFetch, TabChangesAskOnlyWhileConnectedAndNeverAtFirstDisplay) {
  Window w;
  // Opened before connecting, so the window is there to see the link come up.
  w.open();
  w.window->selectTab(AppTab::History);  // disconnected: nothing can be sent
  w.client.connect();
  // The link came up: the selected tab's requests, once.
  EXPECT_EQ(w.sent(), kHistory);
  // The client announces an equal value: no second fetch.
  emit w.client.isConnectedChanged(true);
  EXPECT_EQ(w.sent(), Methods{});

  // Each case starts from the tab the one before it left. The first differs from the current
  // History tab, so it is a real change, and the last ends on History, which the reselection below
  // needs.
  const std::pair<AppTab, Methods> cases[] = {
      {AppTab::Monitor, {"SetProcessView"}},
      {AppTab::Usage, concat({kHistory, {"GetHostTraffic"}})},
      {AppTab::Connections, {"GetConnections", "GetHostTraffic"}},
      {AppTab::History, kHistory},
  };
  for (const auto& [tab, methods] : cases) {
    w.window->selectTab(tab);
    EXPECT_EQ(w.sent(), methods) << tab_title(tab).toStdString();
  }
  // Selecting the current tab again changes nothing.
  w.window->selectTab(AppTab::History);
  // Reselecting has to stay silent, or a click on the current tab would repeat five requests.
  EXPECT_EQ(w.sent(), Methods{});
  // Limits: history top 5, the Usage tab's top 15, hosts 500, connections without a process.
  const auto all = testing::parsed(w.daemon);
  // Gathered from every request the daemon got during the test, including those sent() has already
  // reported.
  std::vector<std::int64_t> top_limits;
  for (const auto& j : all) {
    const auto method = j["method"].get<std::string>();
    if (method == "GetTopConsumers") {
      top_limits.push_back(j["params"]["limit"].get<std::int64_t>());
    } else if (method == "GetHostTraffic") {
      EXPECT_EQ(j["params"]["limit"], 500);
    } else if (method == "GetConnections") {
      // Without a focus on one process the key is left out altogether, rather than sent empty.
      EXPECT_FALSE(j["params"].contains("process"));
    }
  }
  // On connect (History), then Usage, then History again.
  EXPECT_EQ(top_limits, (std::vector<std::int64_t>{5, 15, 5}));
}

// The reverse order of the test above: the link is up before the window exists, so no change of
// connection or tab takes place and nothing is asked.
TEST(MainWindowFetch, FirstDisplayAsksForNothing) {
  Window w;
  w.client.connect();
  w.open();
  EXPECT_EQ(w.sent(), Methods{});
}

TEST(MainWindowFetch, AViewThatFetchesOnShowIsNotFetchedForByTheShell) {
  int made = 0;
  Window w({}, [&](MainWindow::Hooks& h) {
    h.tabs[AppTab::History] = {[&](const TabContext&) {
                                 ++made;
                                 return new QLabel(QStringLiteral("history view"));
                               },
                               true};
  });
  w.client.connect();
  w.open();
  w.window->selectTab(AppTab::History);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(w.sent(), Methods{});
  w.window->selectTab(AppTab::Monitor);
  w.window->selectTab(AppTab::History);
  EXPECT_EQ(made, 2);  // made anew each time its tab becomes current
  // Monitor keeps its usual entry and sends its one request; coming back to History adds none.
  EXPECT_EQ(w.sent(), Methods{"SetProcessView"});
}

TEST(MainWindowFetch, RefreshConnectsWhenDownElseAsksForStatusStateAndTheTab) {
  Window w;
  w.open();
  w.window->selectTab(AppTab::History);
  // With the link down, refresh() only connects. The history requests that follow come from the
  // change of connection, not from the refresh itself, so they are sent once.
  w.window->refresh();
  ASSERT_TRUE(w.client.isConnected());
  // Connecting is a real change: the tab's fetch follows.
  EXPECT_EQ(w.sent(), kHistory);
  w.window->refresh();
  // With the link up, the two general requests go first and the selected tab's five after them.
  EXPECT_EQ(w.sent(), concat({{"GetStatus", "GetSystemState"}, kHistory}));
}

// Asks twice for the same process. The ids have to differ, or a view could not tell a repeated
// request from the one it has already handled.
TEST(MainWindowFocus, OpenConnectionsGivesEveryRequestItsOwnId) {
  std::vector<std::optional<ConnectionsFocus>> seen;
  Window w({}, [&](MainWindow::Hooks& h) {
    h.tabs[AppTab::Connections] = {[&](const TabContext& c) {
                                     // Records the focus each time the Connections view is built,
                                     // so the size of seen counts the visits to that tab.
                                     seen.push_back(c.focus);
                                     return new QLabel;
                                   },
                                   false};
    h.tabs[AppTab::Usage] = {[&](const TabContext& c) {
                               // The Usage view holds the action; call it as that view would.
                               auto* view = new QPushButton(QStringLiteral("open"));
                               // Copies the action out of the context, because the click comes
                               // after the factory has returned and the reference c may no longer
                               // be valid.
                               QObject::connect(view, &QPushButton::clicked, view,
                                                [open = c.openConnections] { open(QStringLiteral("curl"), std::nullopt); });
                               return view;
                             },
                             false};
  });
  w.open();
  w.window->selectTab(AppTab::Usage);
  // The cast relies on tabView() returning the very button that the Usage factory made.
  static_cast<QPushButton*>(w.window->tabView())->click();
  EXPECT_EQ(w.window->selectedTab(), AppTab::Connections);
  // The first click moved to Connections, so Usage has to be selected again before there is a
  // button to press.
  w.window->selectTab(AppTab::Usage);
  static_cast<QPushButton*>(w.window->tabView())->click();
  // Guards the indexing below, as the next line guards the dereferencing of the two optionals.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0] && seen[1]);
  EXPECT_EQ(seen[0]->process, QStringLiteral("curl"));
  EXPECT_NE(seen[0]->id, seen[1]->id);
  EXPECT_FALSE(seen[0]->id.isNull());
}

TEST(MainWindowLook, SummarySlotOffMonitorAndUsageDetailFollowsTheWindow) {
  Window w({}, [](MainWindow::Hooks& h) {
    h.summary = [](core::DaemonClient&) { return new QLabel(QStringLiteral("pills")); };
  });
  w.open();
  auto* slot = w.child<QWidget>("summarySlot");
  ASSERT_NE(slot, nullptr);
  // The window opens on Monitor, where the summary slot stays hidden; Connections then shows it.
  EXPECT_TRUE(slot->isHidden());
  w.window->selectTab(AppTab::Connections);
  EXPECT_FALSE(slot->isHidden());
  // Changing the client's time window is enough to rewrite the Usage detail from 24h to 7d; its
  // tab is not selected here.
  w.client.setSelectedWindow(model::TimeWindow::Last7Days);
  auto* usage = dynamic_cast<TabButton*>(w.child<QAbstractButton>("tabUsage"));
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->detail(), QStringLiteral("Apps & sessions · 7d"));
  EXPECT_NE(w.child<QWidget>("networkSlot"), nullptr);
  EXPECT_NE(w.child<QWidget>("aiConnectSlot"), nullptr);
  EXPECT_NE(w.child<QToolButton>("aiConnect"), nullptr);
}

TEST(MainWindowLook, LinkRowBannerAndNoticeFollowTheClient) {
  MethodScript script;
  // An unprivileged daemon together with the fixture's ordinary caller, uid 1000, is what brings
  // up the limited banner.
  script.answers["GetStatus"] =
      reply_result(R"({"version":"1.0.2","process_count":40,"uptime_secs":5,"privileged":false})");
  Window w(script);
  w.open();
  auto* link = w.child<QLabel>("link");
  auto* banner = w.child<QFrame>("limitedBanner");
  auto* notice = w.child<QLabel>("versionNotice");
  EXPECT_EQ(link->text(), QStringLiteral("Disconnected"));
  EXPECT_EQ(w.window->headerStatus().headline, QStringLiteral("Daemon offline"));
  EXPECT_TRUE(banner->isHidden());
  EXPECT_TRUE(notice->isHidden());

  w.client.connect();
  w.client.fetchStatus();
  // The version comes with the GetStatus answer, so once it is known the banner and the notice can
  // be read.
  ASSERT_TRUE(testing::run_until([&] { return w.client.daemonVersion().has_value(); }));
  EXPECT_EQ(link->text(), QStringLiteral("Connected"));
  EXPECT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("headline"))->text(), LimitedModeBanner::kHeadline);
  EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("detail"))->text(), LimitedModeBanner::kDetail);
  EXPECT_FALSE(notice->isHidden());
  EXPECT_TRUE(notice->text().contains(QStringLiteral("1.0.2")));

  // Both messages describe the daemon at the other end of the link, so they go when the link does,
  // without waiting for another answer.
  w.client.disconnect();
  EXPECT_TRUE(banner->isHidden());
  EXPECT_TRUE(notice->isHidden());
}

// Root's daemon in user mode still reads every process: no banner says root's processes show
// nothing, and the header does not call it limited.
// From a reconnect until the new link's first readings are in, nothing says a state it has not
// read: the sidebar's headline waits (not the pre-outage "bash critical"), its cards stay dimmed,
// and the CPU tile beside "Daemon connected" waits rather than calls the daemon offline. The
// first frame then brings the real state whole.
TEST(MainWindowLook, FromAReconnectUntilItsFirstReadingsEverySurfaceWaits) {
  // One instant serves both the scripted timestamps and the client's clock, so the readings have
  // no age, whenever the test runs.
  const double now = 1765760000;
  // Converted through an integer because std::to_string on a double would append decimals, giving
  // 1765760000.000000.
  const std::string t = std::to_string(std::uint64_t(now));
  MethodScript script;
  script.answers["SetProcessView"] = reply_result(
      R"({"observed_at":)" + t + R"(,"total":40,"matching":1,"counts":{"total":40,"normal":39,"warning":0,)"
      R"("critical":1,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,)"
      R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[{"sample":{"pid":7,"name":"bash","class":"app",)"
      R"("cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,"net_io_delta":0,"mem_resident":0,)"
      R"("start_time":70,"virtual_mem":0,"thread_count":1},"score":{"total":1,"cpu_component":0,"gpu_component":0,)"
      R"("io_component":0,"net_component":0,"mem_component":0},"severity":{"level":"Critical","dominant":"cpu",)"
      R"("readings":[{"resource":"cpu","value":97,"level":"Critical"}]}}],"extra":[]})");
  // Pushed after the process list has been answered, so a single SetProcessView brings both the
  // list and the machine state.
  script.pushes_after["SetProcessView"] = {
      R"({"jsonrpc":"2.0","method":"SystemStateUpdate","params":{"total_ram":16,"available_ram":8,"swap_used":0,)"
      R"("swap_total":0,"load_avg":[1.5],"thermal_state":"Nominal","timestamp":)" + t + "}}\n"};
  // Puts a real Monitor view in the tab, so that its tiles and quiet line can be checked beside
  // the sidebar.
  Window w(script, [](MainWindow::Hooks& h) {
    h.tabs[AppTab::Monitor] = {[](const TabContext& c) { return new MonitorTabView(c.client, {}); }};
  });
  w.client.setWallClock([now] { return now; });
  w.client.setCallerUid(0);
  w.open();
  const auto headline = [&] { return w.window->headerStatus().headline; };
  auto* tab = dynamic_cast<MonitorTabView*>(w.window->tabView());
  ASSERT_NE(tab, nullptr);
  auto* cpu_card = w.child<QWidget>("cpuCard");
  // Refreshes the tab before reading, so the text belongs to the present state of the client. The
  // CPU tile is found by its position, the second in the strip.
  const auto cpu_tile = [&] {
    tab->refresh();
    return tab->strip()->tiles()[1]->tile().detail;
  };

  w.client.connect();
  w.client.sendProcessView();
  // The first link has to show real figures, or the later checks could not tell a cleared headline
  // from one that was never set.
  ASSERT_TRUE(testing::run_until([&] { return w.client.readingsCurrent() && headline() == "bash critical"; }))
      << headline().toStdString();
  EXPECT_FALSE(shown_stale(*cpu_card));

  w.client.disconnect();
  EXPECT_EQ(headline(), QStringLiteral("Daemon offline"));
  EXPECT_EQ(cpu_tile(), "daemon offline");
  // Linked again, before any answer of the new link is read.
  w.client.connect();
  // These two asserts pin the state under test: the link is up but its readings are not in. If
  // either failed, the checks below would say nothing about waiting.
  ASSERT_TRUE(w.client.isConnected());
  ASSERT_FALSE(w.client.readingsCurrent());
  EXPECT_EQ(w.child<QLabel>("link")->text(), QStringLiteral("Connected"));
  EXPECT_EQ(headline(), QStringLiteral("Waiting for data"));
  EXPECT_EQ(w.window->headerStatus().mode, QStringLiteral("All processes")) << "no count not read";
  EXPECT_EQ(w.window->headerStatus().level, std::nullopt) << "no level colour for a state not read";
  EXPECT_TRUE(shown_stale(*cpu_card));
  EXPECT_EQ(cpu_tile(), "waiting for data");
  EXPECT_EQ(tab->quietLine()->text(), QStringLiteral("Daemon connected \u00b7 waiting for its first readings"));
  // Saves a picture only when the variable names a directory; the result of the test does not
  // depend on it.
  if (const char* dir = std::getenv("ONDARA_SHELL_SHOTS")) {
    w.window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/reconnect-waiting.png"));
  }

  // The new link's list and machine state: all of it at once.
  w.client.sendProcessView();
  // Waits for the readings alone and then checks the headline without a further wait, so a sidebar
  // that lagged behind the client would fail.
  ASSERT_TRUE(testing::run_until([&] { return w.client.readingsCurrent(); }));
  EXPECT_EQ(headline(), QStringLiteral("bash critical"));
  EXPECT_EQ(w.window->headerStatus().mode, QStringLiteral("All 40 processes"));
  EXPECT_FALSE(shown_stale(*cpu_card));
}

// A headline that names a long process cuts the name, with "…", and keeps its level words; the
// whole headline is its tool-tip.
TEST(MainWindowLook, TheHeadlineCutsALongNameAndKeepsItsLevel) {
  // 1 + 198 + 1 letters make a name of 200, far too wide for the sidebar.
  const QString name = QStringLiteral("l") + QString(198, QLatin1Char('o')) + QStringLiteral("g");
  Window w(MethodScript{}, [&name](MainWindow::Hooks& h) {
    // Replaces the computed status. The last two fields repeat the headline in two pieces, the
    // name and the level words, so that the name can be cut while " high +2" stays whole.
    h.status = [&name](bool, bool, std::int64_t, const model::AlertHealth&) {
      return HeaderStatus{name + QStringLiteral(" high +2"), QStringLiteral("All 9 processes"), model::Level::Warning,
                          {}, name, QStringLiteral(" high +2")};
    };
  });
  w.open();
  w.window->resize(1120, 760);
  w.window->redrawHeader();
  // Lets pending layout and paint events run, so the label has its final width before the text is
  // measured against it.
  QCoreApplication::processEvents();
  // Searched for under the sidebar, because the limited banner has a label named "headline" too.
  auto* headline = w.child<QWidget>("sidebar")->findChild<QLabel*>(QStringLiteral("headline"));
  ASSERT_NE(headline, nullptr);
  EXPECT_TRUE(headline->text().endsWith(QStringLiteral("… high +2")) ||
              (headline->text().contains(QStringLiteral("…")) && headline->text().endsWith(QStringLiteral(" high +2"))))
      << headline->text().toStdString();
  // The cut text has to fit the label's own contents; an ellipsis that still overflowed would be
  // clipped a second time.
  EXPECT_LE(headline->fontMetrics().horizontalAdvance(headline->text()), headline->contentsRect().width());
  EXPECT_TRUE(headline->toolTip().contains(name + QStringLiteral(" high +2")));
  if (const char* dir = std::getenv("ONDARA_SHELL_SHOTS")) {
    w.window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/long-headline.png"));
  }
}

TEST(MainWindowLook, RootWithAUserModeDaemonIsNotToldItIsLimited) {
  MethodScript script;
  script.answers["GetStatus"] =
      reply_result(R"({"version":"1.0.2","process_count":40,"uptime_secs":5,"privileged":false})");
  Window w(script);
  // The one difference in setup from the banner test above: the same unprivileged answer, but a
  // caller with uid 0. The banner stays hidden and the mode line gives the full count of 40.
  w.client.setCallerUid(0);
  w.open();
  w.client.connect();
  w.client.fetchStatus();
  ASSERT_TRUE(testing::run_until([&] { return w.client.daemonVersion().has_value(); }));
  EXPECT_TRUE(w.child<QFrame>("limitedBanner")->isHidden());
  EXPECT_EQ(w.window->headerStatus().mode, QStringLiteral("All 40 processes"));
}

TEST(MainWindowLook, AuthorizeIsOfferedOnlyWhereItCanWorkAndShowsFailuresAsPlainText) {
  for (const bool can : {true, false}) {
    Window w;
    // Set before open(), so the banner finds this value when the window is built.
    w.can_authorize = can;
    w.open();
    auto* banner = dynamic_cast<LimitedModeBanner*>(w.child<QFrame>("limitedBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->authorizeButton()->text(), QStringLiteral("Authorize\u2026"));
    EXPECT_EQ(banner->authorizeButton()->isEnabled(), can);
    EXPECT_EQ(banner->authorizeButton()->toolTip(),
              can ? QString() : plain_tool_tip(LimitedModeBanner::kUnavailable));
    // Qt ignores click() on a disabled button, so the count stays 0 when authorizing is
    // unavailable.
    banner->authorizeButton()->click();
    EXPECT_EQ(w.authorizations, can ? 1 : 0);
  }
  Window w;
  w.open();
  w.window->showAuthorizeOutcome(QStringLiteral("Not authorized: <i>Request dismissed</i>"));
  auto* failure = w.child<QLabel>("failure");
  // The message may contain markup, as here. Plain text keeps the <i> visible as typed instead of
  // turning it into formatting.
  EXPECT_EQ(failure->textFormat(), Qt::PlainText);
  EXPECT_EQ(failure->text(), QStringLiteral("Not authorized: <i>Request dismissed</i>"));
}

TEST(MainWindowLook, TheMonitorButtonOpensTheFirstSystemMonitorOnThePath) {
  // Stands in for a search of the path: a listed name gives /usr/bin/ plus the name, and any other
  // gives an empty string.
  const auto which_only = [](std::set<QString> present) {
    return [present](const QString& p) { return present.contains(p) ? QStringLiteral("/usr/bin/") + p : QString(); };
  };
  // Both programs are present and mate sorts first in the set, yet xfce4-taskmanager is chosen:
  // the preference is the function's own, not the order in which names are supplied here.
  EXPECT_EQ(find_system_monitor(which_only({"mate-system-monitor", "xfce4-taskmanager"})),
            QStringLiteral("/usr/bin/xfce4-taskmanager"));
  EXPECT_EQ(find_system_monitor(which_only({})), std::nullopt);

  Window none;
  none.open();
  EXPECT_TRUE(none.child<QToolButton>("systemMonitor")->isHidden());
  Window one({}, [&](MainWindow::Hooks& h) { h.which = which_only({"plasma-systemmonitor"}); });
  one.open();
  auto* button = one.child<QToolButton>("systemMonitor");
  EXPECT_FALSE(button->isHidden());
  EXPECT_EQ(button->accessibleName(), QStringLiteral("System monitor"));
  EXPECT_EQ(button->toolTip(), plain_tool_tip(MainWindow::kMonitorHelp));
  button->click();
  // Launches the full path that the lookup returned, not the bare program name.
  EXPECT_EQ(one.launched, (std::vector<QString>{QStringLiteral("/usr/bin/plasma-systemmonitor")}));
}

// The sidebar's bottom row is 160 pixels wide. Whichever buttons join it (a desktop system
// monitor's, the notifications toggle), none is squeezed below what it needs, so no label is cut
// to "…": Close gives up its label for its icon when the row is full, and stays named.
TEST(MainWindowLook, TheBottomRowCutsNoLabel) {
  // Declared outside the loop, so the preferences outlive each window that is handed a pointer to
  // them.
  testing::MemoryPreferences prefs;
  AlertPreferences alerts(prefs.store());
  for (const bool with_monitor : {false, true}) {
    Window w({}, [&](MainWindow::Hooks& h) {
      h.alerts = &alerts;
      if (with_monitor) {
        h.which = [](const QString& p) { return p == "gnome-system-monitor" ? QStringLiteral("/bin/x") : QString(); };
      }
    });
    w.open();
    auto* sidebar = w.child<QWidget>("sidebar");
    auto* close = w.child<QToolButton>("close");
    // Filled from left to right as the buttons appear; the overlap check below depends on that
    // order.
    std::vector<QWidget*> row{close};
    for (const char* name : {"systemMonitor", "alertToggle", "settings", "aiConnectSlot"}) {
      auto* b = w.child<QWidget>(name);
      ASSERT_NE(b, nullptr) << name;
      if (!b->isHidden()) row.push_back(b);
    }
    EXPECT_EQ(row.size(), with_monitor ? 5u : 4u);
    // The first free x after the previous button. QRect::right() is the last pixel inside, so a
    // button at x 10 with width 30 ends at 39 and the next may start at 40.
    int right = 0;
    for (QWidget* b : row) {
      // Mapped to the sidebar's coordinates, so that the buttons can be compared even if their
      // parents differ.
      const QRect r(b->mapTo(sidebar, QPoint(0, 0)), b->size());
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
      EXPECT_GE(r.left(), right) << b->objectName().toStdString() << " overlaps the one before";
      // Keeps the row inside the sidebar with a margin of 12 pixels on the right.
      EXPECT_LE(r.right(), sidebar->width() - 12) << b->objectName().toStdString();
      right = r.right() + 1;
    }
    EXPECT_EQ(close->toolButtonStyle(), with_monitor ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    EXPECT_EQ(close->toolTip(), plain_tool_tip(MainWindow::kCloseHelp));
  }
}

// Some dark desktop themes give flat buttons a text colour meant for a filled button face, the
// window's own colour: the sidebar's Close label is inked like the sidebar's other texts, so that
// it reads on the sidebar under any theme.
TEST(MainWindowLook, TheCloseLabelReadsUnderADarkTheme) {
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette saved = QApplication::palette();
  QPalette dark = saved;
  const QColor window(38, 38, 40);
  // ButtonText gets the window's own colour, so a label drawn with it would vanish; only
  // WindowText, set below, stands out.
  for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::ButtonText}) {
    dark.setColor(role, window);
  }
  dark.setColor(QPalette::WindowText, QColor(232, 232, 234));
  QApplication::setPalette(dark);
  {
    // Lives in an inner scope, so the window is gone before the saved palette returns.
    Window w;
    w.open();
    auto* close = w.child<QToolButton>("close");
    // Without the label beside the icon there would be no ink to count.
    ASSERT_EQ(close->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    const QImage image = close->grab().toImage();
    // The label's ink: pixels right of the icon far from the window's colour.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = close->iconSize().width() + 4; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Adds one for each pixel that stands out. The window's lightness is about 39 and
        // WindowText's about 233, a difference near 194, while text in the window's own colour
        // would give 0. The limit of 90 also counts the stronger part of smoothed letter edges.
        ink += std::abs(c.lightness() - window.lightness()) > 90;
      }
    }
    EXPECT_GT(ink, 20);
  }
  QApplication::setPalette(saved);
}

// The limited mode is a short line in the sidebar's 120 pixels; its tool-tip says it in full.
TEST(MainWindowLook, TheModeLineFitsAndItsToolTipSaysItAll) {
  MethodScript script;
  script.answers["GetStatus"] =
      reply_result(R"({"version":"1.0.2","process_count":40,"uptime_secs":5,"privileged":false})");
  Window w(script);
  w.open();
  w.client.connect();
  w.client.fetchStatus();
  ASSERT_TRUE(testing::run_until([&] { return w.client.daemonVersion().has_value(); }));
  w.window->redrawHeader();
  auto* mode = w.child<QLabel>("mode");
  EXPECT_EQ(mode->text(), QStringLiteral("Limited mode"));
  EXPECT_LE(QFontMetrics(mode->font()).horizontalAdvance(mode->text()), 120);
  const auto help = model::SidebarStatus::kLimitedModeHelp;
  // Built with an explicit length from the text's data and size, so no terminating zero is needed.
  EXPECT_EQ(mode->toolTip(), plain_tool_tip(QString::fromUtf8(help.data(), qsizetype(help.size()))));
  // The sidebar's tool-tip and the banner's headline have to carry the same sentence; change them
  // together.
  EXPECT_EQ(LimitedModeBanner::kHeadline.toStdString(), model::SidebarStatus::kLimitedModeHelp);
}

TEST(MainWindowLook, EveryControlTakesTheKeyboardAndIconButtonsAreNamed) {
  testing::MemoryPreferences prefs;
  AlertPreferences alerts(prefs.store());
  // Supplies alerts and a system monitor so that the optional buttons are shown and are checked
  // with the rest.
  Window w({}, [&](MainWindow::Hooks& h) {
    h.alerts = &alerts;
    h.which = [](const QString& p) { return p == "gnome-system-monitor" ? QStringLiteral("/bin/x") : QString(); };
  });
  w.open();
  for (QAbstractButton* b : w.window->findChildren<QAbstractButton*>()) {
    if (b->isHidden()) continue;
    // Tests a single bit, so a wider policy such as Qt::StrongFocus passes too.
    EXPECT_NE(b->focusPolicy() & Qt::TabFocus, 0) << b->objectName().toStdString();
    // Either a visible text or an accessible name is enough; a button showing just an icon needs
    // the latter.
    EXPECT_FALSE(b->text().isEmpty() && b->accessibleName().isEmpty()) << b->objectName().toStdString();
  }
  EXPECT_EQ(w.child<QToolButton>("close")->toolTip(), plain_tool_tip(MainWindow::kCloseHelp));
  EXPECT_EQ(w.child<QToolButton>("settings")->toolTip(), plain_tool_tip(MainWindow::kSettingsHelp));
}

TEST(MainWindowTimers, TheSidebarTimersFollowTheContentsVisibility) {
  Window w;
  w.open();
  // Counts direct children only, so timers owned by views deeper in the window do not change the
  // figure.
  const auto timers = [&] {
    int running = 0;
    for (QTimer* t : w.window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) running += t->isActive();
    return running;
  };
  EXPECT_EQ(timers(), 2);
  std::vector<int> periods;
  for (QTimer* t : w.window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) periods.push_back(t->interval());
  // Sorted because the order in which the timers were created is not part of what is checked.
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<int>{5000, 10000}));
  // Hiding the window has to stop both timers, so it does no periodic work while unseen, and
  // showing it starts them again.
  w.window->hide();
  EXPECT_EQ(timers(), 0);
  w.window->show();
  EXPECT_EQ(timers(), 2);
}

// The client publishes after every answer and push; what did not change must not be drawn again.
// Each timer's redraw of unchanged figures is the same: nothing to paint.
TEST(MainWindowRedraw, AnUnchangedFrameRepaintsNothing) {
  MethodScript script;
  script.answers["GetStatus"] =
      reply_result(R"({"version":"1.0.2","process_count":40,"uptime_secs":5,"privileged":true})");
  script.answers["GetSystemState"] = reply_result(
      R"({"total_ram":17179869184,"available_ram":6442450944,"swap_used":0,"swap_total":0,"load_avg":[1,1,1],)"
      R"("thermal_state":"Unknown","logical_cores":8,"timestamp":1765760000,"boot_time":1765700000})");
  Window w(script);
  w.open();
  w.client.connect();
  w.client.fetchStatus();
  w.client.fetchSystemState();
  // Waits for both answers, so neither can arrive later and cause a legitimate repaint during the
  // count.
  ASSERT_TRUE(testing::run_until(
      [&] { return w.client.daemonVersion().has_value() && w.client.systemState().has_value(); }));
  // Lets the painting due to those answers finish before the counter exists; otherwise it would be
  // counted as a needless redraw.
  testkit::settle();
  testkit::PaintCounter painted;
  // Announces a change although no value has changed, as happens when an answer repeats what is
  // already shown.
  emit w.client.changed();
  testkit::settle();
  EXPECT_EQ(painted.total(), 0) << painted.painted().toStdString();
  for (QTimer* t : w.window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
    // Fires the timer by hand instead of waiting 5 or 10 seconds. The direct connection runs its
    // handlers before the call returns, so the settle that follows covers any painting they ask
    // for.
    QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection);
    testkit::settle();
  }
  EXPECT_EQ(painted.total(), 0) << painted.painted().toStdString();
}

}  // namespace
}  // namespace ondara::ui

// ---------------------------------------------------------------------------------------------
// Keyboard habits of desktop monitors.

#include <QtTest/QTest>

namespace ondara::ui {
namespace {

TEST(MainWindowKeys, CtrlOneToFourSwitchTheSidebarTabsInOrder) {
  Window w;
  w.open();
  w.window->activateWindow();
  // Shortcuts reach the active window, so a key sent before activation could be lost.
  ASSERT_TRUE(testing::run_until([&] { return w.window->isActiveWindow(); }));
  // Key 1 comes last because the window already opens on Monitor; tried first, it would pass even
  // if the shortcut did nothing.
  const std::pair<Qt::Key, AppTab> keys[] = {{Qt::Key_2, AppTab::History},
                                             {Qt::Key_3, AppTab::Usage},
                                             {Qt::Key_4, AppTab::Connections},
                                             {Qt::Key_1, AppTab::Monitor}};
  for (const auto& [key, tab] : keys) {
    QTest::keyClick(w.window.get(), key, Qt::ControlModifier);
    EXPECT_EQ(w.window->selectedTab(), tab) << int(key);
  }
  auto* history = w.child<QAbstractButton>("tabHistory");
  ASSERT_NE(history, nullptr);
  // The tool-tip names the shortcut, so it has to change along with the order of the tabs.
  EXPECT_EQ(history->toolTip(), QStringLiteral("History (Ctrl+2)"));
}

}  // namespace
}  // namespace ondara::ui
