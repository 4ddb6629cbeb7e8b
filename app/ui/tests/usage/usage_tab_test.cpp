// The Usage tab over a fake daemon: its three requests on showing and on a real change of the
// window, the pin of the selected app, the list and its filter, the detail that follows the
// selection, in-place refreshes, and the pictures of the class chart and the top consumers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/shell/main_window.hpp"
#include "ondara/ui/usage/class_breakdown_chart_view.hpp"
#include "ondara/ui/usage/session_views.hpp"
#include "ondara/ui/usage/usage_tab_view.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;
using Methods = std::vector<std::string>;

// The tests compare this with sent() by whole-vector equality, so the order counts as well as the
// names: an extra, missing or moved request fails. Change it together with the order in which the
// tab and the client send.
const Methods kUsageFetch = {"GetBatteryHistory",        "GetTopConsumers", "GetClassBreakdown", "GetSystemStateHistory",
                             "GetSystemResourceHistory", "GetHostTraffic",  "GetSessionUsage"};

// Builds a GetTopConsumers reply. Each app gets a single point, so its mean score is the score
// passed in, and the apps share one cores figure, so a list ranked by cores has nothing to
// reorder. Names go in unescaped: a quote or a backslash in one would break the JSON.
std::string series_json(const std::vector<std::pair<std::string, double>>& apps) {
  std::string out = "[";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const auto& [name, score] = apps[i];
    out += (i ? "," : "") + std::string(R"({"name":")") + name + R"(","points":[[1,)" + std::to_string(score) +
           R"(]],"cores":0.456,"memory_bytes":1048576})";
  }
  return out + "]";
}

// Builds one session object, with the strings unescaped as in series_json. Its one process is
// "node", the name that the scripted host traffic carries, and that is how a session gets network
// rows in the detail.
std::string session_json(const std::string& name, const std::string& project, const std::string& agent,
                         const std::string& started_by) {
  std::string out = R"({"session":")" + name + R"(","project":")" + project + R"(","started_by":")" + started_by +
                    R"(","cores":1.5,"memory_bytes":2097152,"energy_watts":0,"processes":[{"name":"node","cores":1,"memory_bytes":1024,"energy_watts":0}])";
  // An empty agent leaves the key out altogether, while an empty project or starter is still
  // written as an empty string.
  if (!agent.empty()) out += R"(,"agent":")" + agent + R"(")";
  return out + "}";
}

// Wraps objects that session_json has already encoded. An empty list gives a valid reply with an
// empty sessions array, which the client still holds as a value; the empty-list tests wait on
// that.
std::string sessions_json(const std::vector<std::string>& sessions) {
  std::string out = R"({"since":0,"until":3600,"sessions":[)";
  for (std::size_t i = 0; i < sessions.size(); ++i) out += (i ? "," : "") + sessions[i];
  return out + "]}";
}

// Scripts a reply for each of the seven methods in kUsageFetch. The answers are looked up by
// method name, so a repeated request gets the same reply again; only the series and the sessions
// differ between tests.
MethodScript usage_script(const std::string& series, const std::string& sessions) {
  MethodScript s;
  s.answers["GetTopConsumers"] = reply_result(series);
  s.answers["GetSessionUsage"] = reply_result(sessions);
  // Must stay non-empty, as must the host traffic below, because loaded() waits until both have
  // arrived.
  s.answers["GetClassBreakdown"] = reply_result(R"([{"class":"app","total_score":10,"process_count":4,"energy_watts":0}])");
  // Matches the sessions through the process name "node", and its scope is public, so it is not
  // dropped as local traffic. The 2048 and 1024 bytes are what the detail test reads back as 2 KB
  // in and 1 KB out.
  s.answers["GetHostTraffic"] = reply_result(
      R"([{"process":"node","remote_ip":"203.0.113.5","bytes_in":2048,"bytes_out":1024,"scope":"public","org":"Example Cloud"}])");
  s.answers["GetBatteryHistory"] = reply_result("[]");
  s.answers["GetSystemStateHistory"] = reply_result("[]");
  s.answers["GetSystemResourceHistory"] = reply_result("[]");
  return s;
}

// The two sessions differ on purpose of the checks: "refactor" has a project, an agent and a
// starter, while "scratch" has the root as project and neither of the others.
MethodScript default_script() {
  return usage_script(series_json({{"ffmpeg", 60}, {"node", 20}, {"gnome-shell", 10}}),
                      sessions_json({session_json("refactor", "/home/u/src/parser", "agent-x", "terminal"),
                                     session_json("scratch", "/", "", "")}));
}

// A tab over a client linked to a fake daemon; the inspector is a stand-in that records its live row.
struct Usage {
  // The order of the members matters. They are destroyed in reverse, so the view goes first, while
  // the client it refers to and the vectors its hooks write to still exist; the client then goes
  // before the daemon it is linked to.
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  // How many of the daemon's requests sent() has already dealt with, its markers included.
  std::size_t seen = 0;
  std::vector<std::pair<std::optional<QString>, std::optional<QString>>> opened;
  // One entry for each inspector created, with the name it was opened for and the pid of its live
  // row. An in-place update changes the last entry, so the size tells a rebuilt inspector from a
  // refreshed one.
  std::vector<std::pair<QString, std::optional<std::int32_t>>> inspectors;
  std::unique_ptr<UsageTabView> view;

  // With connect false the client knows the socket path but is not linked, which is the state the
  // disconnected test starts from.
  explicit Usage(MethodScript script = default_script(), bool connect = true) : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    if (connect) {
      client.connect();
      // The link comes up through the event loop, so the constructor waits for it. A fatal ASSERT
      // cannot be used in a constructor, because it returns from the function, hence EXPECT.
      EXPECT_TRUE(testing::run_until([&] { return client.isConnected(); }));
    }
  }
  // The inspector hooks capture this fixture, so whatever receives them, the view or a MainWindow,
  // must be destroyed before it.
  UsageTabView::Hooks hooks(bool measured = false) {
    UsageTabView::Hooks h;
    h.hostNamer = [] { return new AddressOnlyNamer; };
    h.inspector = [this](core::DaemonClient&, const QString& name, std::optional<model::ScoredProcess> live,
                         std::function<void()> onClose, std::function<QWidget*()>) -> QWidget* {
      // The live row is reduced to its pid, with nullopt when no process of that name runs.
      inspectors.emplace_back(name, live ? std::optional<std::int32_t>(live->sample.pid) : std::nullopt);
      auto* close = new QToolButton;
      close->setObjectName(QStringLiteral("stubInspector"));
      // The button is also the context object of the connection, so the connection ends when the
      // button is destroyed.
      QObject::connect(close, &QToolButton::clicked, close, [onClose] { onClose(); });
      return close;
    };
    h.updateInspector = [this](QWidget*, std::optional<model::ScoredProcess> live) {
      // Writes to the last entry, which relies on an inspector having been created and on the
      // newest one being the one on view.
      inspectors.back().second = live ? std::optional<std::int32_t>(live->sample.pid) : std::nullopt;
    };
    h.energyMeasured = measured;
    return h;
  }
  // Showing the view is what makes the tab send its requests. The fixed 600 px height also matters
  // to the scroll test, whose 61 rows must not fit.
  void open() {
    view = std::make_unique<UsageTabView>(
        client, [this](std::optional<QString> p, std::optional<QString> h) { opened.emplace_back(p, h); }, hooks());
    view->resize(1000, 600);
    view->show();
  }
  // Methods sent since the last call, up to a marker the tab never sends.
  Methods sent() {
    // Runs the queued signals first, so that requests they cause are sent ahead of the marker and
    // counted in this batch.
    QCoreApplication::processEvents();
    // Without a link the marker would never reach the daemon, and the loop below would wait out
    // its ten seconds.
    if (!client.isConnected()) return {};
    // The marker follows the tab's requests on the same link, so once it arrives, what was sent
    // before it has arrived too. That lets a test prove that nothing was sent without sleeping for
    // a guessed time.
    client.fetchBuildWarning();
    // Here n is a count, so request n sits at index n - 1. For the first batch, with seen at 0 and
    // seven requests, the loop stops at n = 8, where the marker is; indexes 0 to 6 are returned
    // and seen becomes 8.
    for (std::size_t n = seen + 1; daemon.wait_for_requests(n, std::chrono::seconds(10)); ++n) {
      const auto all = testing::parsed(daemon);
      if (all.size() < n || all[n - 1]["method"] != "GetBuildWarning") continue;
      Methods out;
      // The bound i + 1 < n leaves out the marker itself at index n - 1.
      for (std::size_t i = seen; i + 1 < n; ++i) out.push_back(all[i]["method"].get<std::string>());
      seen = n;
      return out;
    }
    return {};
  }
  // Waits for the four replies the tests read. A script with an empty series can never satisfy it,
  // so tests with such a script wait on a condition of their own.
  bool loaded() {
    return testing::run_until([&] {
      return !client.topConsumerSeries().empty() && client.sessionUsage().has_value() && !client.topHosts().empty() &&
             !client.classBreakdown().empty();
    });
  }
  // Refreshes before reading, so replies that have arrived are already in the rows. The titles
  // come in list order, apps before sessions, without the rows the filter hides.
  std::vector<QString> rowTitles() {
    view->refresh();
    std::vector<QString> out;
    for (auto* row : view->visibleRows()) out.push_back(row->titleText());
    return out;
  }
};

TEST(UsageTab, ShowingAsksForTheThreeOnceAndARealWindowChangeAsksAgain) {
  Usage u;
  u.open();
  EXPECT_EQ(u.sent(), kUsageFetch);
  // parsed() returns the requests since the daemon started, not just the last batch, so the limits
  // are checked on each request so far.
  for (const auto& j : testing::parsed(u.daemon)) {
    if (j["method"] == "GetTopConsumers") {
      EXPECT_EQ(j["params"]["limit"], 15);
    }
    if (j["method"] == "GetHostTraffic") {
      EXPECT_EQ(j["params"]["limit"], 500);
    }
  }
  ASSERT_TRUE(u.loaded());
  // Empties the batch after the replies have arrived, so that the next comparison covers the
  // window change alone.
  u.sent();

  u.client.setSelectedWindow(model::TimeWindow::Last6Hours);
  EXPECT_EQ(u.sent(), kUsageFetch);
  // All three over the new window.
  std::vector<std::string> windows;
  // Collects three requests from the first showing and three from the change, in the order top
  // consumers, host traffic, session usage. Indexes 3 to 5 therefore belong to the new window. A
  // request without a window parameter is recorded as "since"; that is why index 4, the host
  // traffic, is not compared with the window's name.
  for (const auto& j : testing::parsed(u.daemon)) {
    if (j["method"] == "GetSessionUsage" || j["method"] == "GetTopConsumers" ||
        (j["method"] == "GetHostTraffic" && j["params"]["limit"] == 500)) {
      windows.push_back(j["params"].value("window", std::string("since")));
    }
  }
  ASSERT_EQ(windows.size(), 6u);
  EXPECT_EQ(windows[3], "Last6Hours");
  EXPECT_EQ(windows[5], "Last6Hours");
  u.client.setSelectedWindow(model::TimeWindow::Last6Hours);  // announced again, unchanged
  EXPECT_EQ(u.sent(), Methods{});

  // A hidden tab lets a window change pass without a request; the fetch is made when it is shown
  // again.
  u.view->hide();
  u.client.setSelectedWindow(model::TimeWindow::Last24Hours);
  EXPECT_EQ(u.sent(), Methods{});
  u.view->show();
  EXPECT_EQ(u.sent(), kUsageFetch);
}

TEST(UsageTab, DisconnectedShowingAsksNothingButAWindowChangeRecordsTheRefusals) {
  Usage u(default_script(), false);
  u.open();
  QCoreApplication::processEvents();
  // Showing the tab without a link neither sends nor records a failure. It is the explicit window
  // change below that leaves a failure for each method.
  EXPECT_TRUE(u.daemon.requests().empty());
  EXPECT_TRUE(u.client.failures().isEmpty());
  u.client.setSelectedWindow(model::TimeWindow::Last7Days);
  for (const char* method : {"GetTopConsumers", "GetHostTraffic", "GetSessionUsage", "GetClassBreakdown"}) {
    EXPECT_TRUE(u.client.failures().contains(QString::fromLatin1(method))) << method;
  }
  // The empty cards say why instead of turning for ever.
  u.view->refresh();
  // The messages are compared with the client's recorded failures rather than with fixed wording,
  // so the text of a refusal can change without touching this test.
  EXPECT_EQ(u.view->topConsumersSlot()->message(), u.client.failures().value(QStringLiteral("GetTopConsumers")));
  EXPECT_EQ(u.view->classChart()->slot()->message(), u.client.failures().value(QStringLiteral("GetClassBreakdown")));
  EXPECT_TRUE(u.view->noUsageLabel()->isVisible());
}

TEST(UsageTab, TheShellAsksOnlyThroughTheTabWhenItsTabIsChosen) {
  Usage u;
  MainWindow::Hooks hooks;
  hooks.which = [](const QString&) { return QString(); };
  hooks.tabs[AppTab::Usage] = usage_tab_entry(u.hooks());
  // Declared after the fixture, so the window is destroyed first, while the client and the fixture
  // its hooks use are still alive.
  MainWindow window(u.client, hooks);
  window.show();
  // Takes the window's own opening requests out of the way, so that the next batch holds just what
  // choosing the tab causes. A shell that also asked on its own would make that batch longer than
  // kUsageFetch.
  u.sent();
  window.selectTab(AppTab::Usage);
  EXPECT_EQ(u.sent(), kUsageFetch);
  ASSERT_NE(qobject_cast<UsageTabView*>(window.tabView()), nullptr);
  // Refresh keeps the shell's own requests for the tab (status, state, history top 15, hosts).
  window.refresh();
  // Unlike kUsageFetch this has no GetSessionUsage and begins with the shell's status and state.
  EXPECT_EQ(u.sent(), (Methods{"GetStatus", "GetSystemState", "GetBatteryHistory", "GetTopConsumers",
                               "GetClassBreakdown", "GetSystemStateHistory", "GetSystemResourceHistory",
                               "GetHostTraffic"}));
  for (const auto& j : testing::parsed(u.daemon)) {
    if (j["method"] == "GetTopConsumers") {
      EXPECT_EQ(j["params"]["limit"], 15);
    }
  }
  // Leaving the tab removes its pin; the button opens Connections unfiltered.
  auto* tab = qobject_cast<UsageTabView*>(window.tabView());
  ASSERT_TRUE(u.loaded());
  tab->refresh();
  tab->select(UsageSelection{UsageSelection::Kind::App, "ffmpeg"});
  EXPECT_EQ(u.client.viewSpec().pins.names, (std::vector<std::string>{"ffmpeg"}));
  // The click moves the shell to Connections, and leaving the Usage tab is what drops the pin. The
  // focus it sets exists but names neither a process nor a host, which means no filter.
  tab->connectionsLink()->click();
  EXPECT_TRUE(u.client.viewSpec().pins.names.empty());
  EXPECT_EQ(window.selectedTab(), AppTab::Connections);
  ASSERT_TRUE(window.connectionsFocus().has_value());
  EXPECT_FALSE(window.connectionsFocus()->process.has_value());
  EXPECT_FALSE(window.connectionsFocus()->host.has_value());
}

TEST(UsageTab, TheSelectedAppIsPinnedUntilAnotherSelectionOrHiding) {
  Usage u;
  u.open();
  ASSERT_TRUE(u.loaded());
  u.view->select(UsageSelection{UsageSelection::Kind::App, "ffmpeg"});
  EXPECT_EQ(u.client.viewSpec().pins.names, (std::vector<std::string>{"ffmpeg"}));
  // The id is taken from the client's data, so the test does not depend on how an id is composed.
  const auto session_id = u.client.sessionUsage()->sessions[0].id();
  // Pins hold the names of selected apps, so selecting a session empties them rather than adding
  // to them.
  u.view->select(UsageSelection{UsageSelection::Kind::Session, session_id});
  EXPECT_TRUE(u.client.viewSpec().pins.names.empty());
  u.view->select(UsageSelection{UsageSelection::Kind::App, "node"});
  EXPECT_EQ(u.client.viewSpec().pins.names, (std::vector<std::string>{"node"}));
  // Hiding removes the pin but not the selection, which is why showing the view again can restore
  // the pin.
  u.view->hide();
  EXPECT_TRUE(u.client.viewSpec().pins.names.empty());
  // Shown again, the selection it kept is pinned again.
  u.view->show();
  EXPECT_EQ(u.client.viewSpec().pins.names, (std::vector<std::string>{"node"}));
}

TEST(UsageTab, TheListShowsAppsAndSessionsAndTheFilterKeepsTheSelection) {
  Usage u;
  u.open();
  ASSERT_TRUE(u.loaded());
  EXPECT_EQ(u.rowTitles(), (std::vector<QString>{"ffmpeg", "node", "gnome-shell", "refactor", "scratch"}));
  // The 15 is the limit that was asked for, not the number of rows: three apps are listed here.
  EXPECT_EQ(u.view->appsHeader()->title(), QStringLiteral("Apps · top 15"));
  // The list says what ranks it and whose cores it shows, beside the CLI's figure of the window.
  EXPECT_TRUE(u.view->appsSource()->isVisibleTo(u.view.get()));
  EXPECT_TRUE(u.view->appsSource()->text().contains(QStringLiteral("impact score")));
  QString source = u.view->appsSource()->text();
  // The label keeps the command on one line with word joiners (U+2060) and no-break spaces
  // (U+00A0). The joiners are removed and the spaces made plain, since otherwise the search for
  // the command would not match.
  source.remove(QChar(0x2060)).replace(QChar(0x00a0), QLatin1Char(' '));
  EXPECT_TRUE(source.contains(QStringLiteral("ondac cpu --window")));
  EXPECT_EQ(u.view->searchField()->prompt(), QStringLiteral("Filter apps and sessions"));
  // Selected before filtering: most of the searches below hide the "node" row, and the selection
  // has to outlive that.
  u.view->select(UsageSelection{UsageSelection::Kind::App, "node"});

  // The sessions flag says whether the Sessions header is expected. The Apps header needs no flag,
  // because it is expected in each case, even with no app listed.
  struct Case {
    const char* search;
    std::vector<QString> rows;
    bool sessions;
  };
  const Case cases[] = {
      {"FFM", {"ffmpeg"}, false},             // case does not matter
      {"src/pars", {"refactor"}, true},       // a fragment of a project path
      {"agent-x", {"refactor"}, true},        // the agent
      {"terminal", {}, false},                // the starter is not searched
      {"zzz", {}, false},                     // nothing: the Apps header stays
      {"", {"ffmpeg", "node", "gnome-shell", "refactor", "scratch"}, true},
  };
  for (const auto& c : cases) {
    u.view->setSearchText(QString::fromUtf8(c.search));
    EXPECT_EQ(u.rowTitles(), c.rows) << c.search;
    EXPECT_FALSE(u.view->appsHeader()->isHidden()) << c.search;
    EXPECT_EQ(!u.view->sessionsHeader()->isHidden(), c.sessions) << c.search;
    EXPECT_EQ(u.view->selection(), (UsageSelection{UsageSelection::Kind::App, "node"})) << c.search;
  }
  // A long search costs no stall and finds nothing.
  u.view->setSearchText(QString(32 * 1024, QLatin1Char('a')));
  // With 32,768 characters to match, this also goes through the filter with an input far longer
  // than any name in the list.
  EXPECT_TRUE(u.rowTitles().empty());
}

TEST(UsageTab, NoSeriesAndNoSessionsShowNoUsageData) {
  Usage u(usage_script("[]", sessions_json({})));
  u.open();
  // loaded() would time out here because the series stays empty. Waiting until nothing is pending
  // makes sure the empty state comes from the replies and not from requests still under way.
  ASSERT_TRUE(testing::run_until([&] { return u.client.sessionUsage().has_value() && u.client.pendingCount() == 0; }));
  u.view->refresh();
  EXPECT_TRUE(u.view->noUsageLabel()->isVisible());
  EXPECT_EQ(u.view->noUsageLabel()->text(), QStringLiteral("No usage data"));
  EXPECT_TRUE(u.view->searchField()->isVisible());
  // The overview's Top Consumers card waits at 80 px.
  EXPECT_TRUE(u.view->topConsumersSlot()->isEmpty());
  EXPECT_EQ(u.view->topConsumersSlot()->placeholder()->height(), 80);
  EXPECT_EQ(u.view->topConsumersSlot()->message(), QStringLiteral("No data yet"));
}

TEST(UsageTab, TheDetailFollowsTheSelection) {
  Usage u;
  u.open();
  ASSERT_TRUE(u.loaded());
  EXPECT_EQ(u.view->detail(), u.view->overview());

  // Two running processes of the name: the first is the live row; none of "node" runs.
  model::ScoredProcess a, b, c;
  a.sample.pid = 7;
  // Shares only its beginning with the selected app and comes first in the list, so a match by
  // prefix would wrongly give pid 7 instead of 8.
  a.sample.name = "ffmpeg-helper";
  b.sample.pid = 8;
  b.sample.name = "ffmpeg";
  c.sample.pid = 9;
  c.sample.name = "ffmpeg";
  u.client.setTopProcesses({a, b, c});
  u.view->select(UsageSelection{UsageSelection::Kind::App, "ffmpeg"});
  ASSERT_EQ(u.inspectors.size(), 1u);
  EXPECT_EQ(u.inspectors[0], (std::pair<QString, std::optional<std::int32_t>>{"ffmpeg", 8}));
  EXPECT_EQ(u.view->detail()->objectName(), QStringLiteral("stubInspector"));
  // A push refreshes the same inspector in place.
  u.client.setTopProcesses({c});
  u.view->refresh();
  // Still one entry, now with pid 9: the update hook ran, and the inspector was not built anew.
  EXPECT_EQ(u.inspectors.size(), 1u);
  EXPECT_EQ(u.inspectors[0].second, std::optional<std::int32_t>(9));
  u.view->select(UsageSelection{UsageSelection::Kind::App, "node"});
  ASSERT_EQ(u.inspectors.size(), 2u);
  EXPECT_EQ(u.inspectors[1].second, std::nullopt);
  // Its close control clears the selection: the overview again.
  static_cast<QToolButton*>(u.view->detail())->click();
  EXPECT_EQ(u.view->selection(), std::nullopt);
  EXPECT_EQ(u.view->detail(), u.view->overview());

  const auto& session = u.client.sessionUsage()->sessions[0];
  u.view->select(UsageSelection{UsageSelection::Kind::Session, session.id()});
  ASSERT_EQ(u.view->detail(), u.view->sessionDetail());
  EXPECT_EQ(u.view->sessionDetail()->title()->text(), QStringLiteral("refactor"));
  // The row is found through the session's processes: "node" belongs to "refactor" and is also the
  // process named in the scripted traffic.
  EXPECT_EQ(u.view->sessionDetail()->organizationTexts(),
            (std::vector<QStringList>{{QStringLiteral("Example Cloud"), QStringLiteral("↓ 2 KB  ↑ 1 KB")}}));
  u.view->sessionDetail()->closeButton()->click();
  EXPECT_EQ(u.view->detail(), u.view->overview());
  // A session missing from the reply shows the overview; the selection stays.
  u.view->select(UsageSelection{UsageSelection::Kind::Session, "gone"});
  EXPECT_EQ(u.view->detail(), u.view->overview());
  EXPECT_TRUE(u.view->selection().has_value());
}

TEST(UsageTab, RepliesAndPushesKeepTheSelectionTheRowsAndTheScroll) {
  std::vector<std::string> sessions;
  // Sixty sessions and one app make 61 rows, more than the 600 px view can show, so the list has a
  // range to scroll.
  for (int i = 0; i < 60; ++i) sessions.push_back(session_json("s" + std::to_string(i), "/p/" + std::to_string(i), "", ""));
  Usage u(usage_script(series_json({{"ffmpeg", 60}}), sessions_json(sessions)));
  u.open();
  ASSERT_TRUE(u.loaded());
  u.view->refresh();
  // These are pointers to the row widgets. Comparing them again at the end shows that the same
  // widgets were kept, not merely rows with the same text.
  const auto rows = u.view->visibleRows();
  ASSERT_EQ(rows.size(), 61u);
  // Session 40 is at row 41, because the single app takes row 0 and the sessions, with equal
  // cores, stay in the reply's order.
  const auto id = u.client.sessionUsage()->sessions[40].id();
  u.view->select(UsageSelection{UsageSelection::Kind::Session, id});
  QCoreApplication::processEvents();
  auto* bar = u.view->listScroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Halfway down, so a jump to the top and a jump to the end would both be noticed.
  bar->setValue(bar->maximum() / 2);
  const int scrolled = bar->value();

  u.client.setSelectedWindow(model::TimeWindow::Last6Hours);  // the same replies arrive again
  ASSERT_TRUE(testing::run_until([&] { return u.client.pendingCount() == 0; }));
  u.client.setTopProcesses({});  // a push
  QCoreApplication::processEvents();
  u.view->refresh();
  EXPECT_EQ(u.view->visibleRows(), rows);
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(u.view->selection(), (UsageSelection{UsageSelection::Kind::Session, id}));
  EXPECT_TRUE(rows[41]->isSelected());
  EXPECT_EQ(u.view->detail(), u.view->sessionDetail());
}

// Each list in the order of the figure it shows, and one process under one name on both, the
// one the process list gives it: the daemon's order put "worker" (0.07 cores, shortest bar) first,
// and its executable "hostile" named it in the Apps list only.
TEST(UsageTab, ListsFollowTheirFiguresAndNameAProcessAsTheProcessListDoes) {
  // Scores and cores rank these apps differently: by score 30, 28, 4 it is yes, cc1plus, worker,
  // and by cores 1.01, 1.0, 0.07 it is cc1plus, yes, worker. The chart and the list can thus not
  // pass with each other's order.
  const std::string series =
      R"([{"name":"worker","points":[[1,4]],"cores":0.07,"memory_bytes":45088768},)"
      R"({"name":"yes","points":[[1,30]],"cores":1.0,"memory_bytes":1048576},)"
      R"({"name":"cc1plus","points":[[1,28]],"cores":1.01,"memory_bytes":90000000}])";
  // Sessions at their cores: the reply lists the busiest last.
  std::string sessions = R"({"since":0,"until":3600,"sessions":[)";
  // Written by hand because session_json gives each session the same 1.5 cores, which would leave
  // nothing to sort.
  const std::pair<const char*, double> session_cores[] = {{"refactor", 2.31}, {"scratch", 0.12}, {"release", 3.05}};
  for (std::size_t i = 0; i < 3; ++i) {
    sessions += std::string(i ? "," : "") + R"({"session":")" + session_cores[i].first +
                R"(","project":"/","started_by":"","cores":)" + std::to_string(session_cores[i].second) +
                R"(,"memory_bytes":1048576,"energy_watts":0,"processes":[]})";
  }
  MethodScript script = usage_script(series, sessions + "]}");
  // The running "worker", whose executable the daemon names "hostile".
  script.answers["SetProcessView"] = reply_result(
      R"({"observed_at":1,"total":1,"matching":1,"counts":{"total":1,"normal":1,"warning":0,"critical":0,)"
      R"("apple":0,"third_party":1,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,"net_bytes_per_sec":0,)"
      R"("watts":0},"names":[{"name":"worker","display":"hostile"}],"rows":[{"sample":{"pid":77,"name":"worker",)"
      R"("class":"app","command":"/opt/hostile","cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,)"
      R"("net_io_delta":0,"mem_resident":0,"start_time":770,"virtual_mem":0,"thread_count":1},"score":{"total":1,)"
      R"("cpu_component":0,"gpu_component":0,"io_component":0,"net_component":0,"mem_component":0}}],"extra":[]})");
  Usage u(std::move(script));
  // The process view has to arrive before the tab opens, so that the client already maps "worker"
  // to "hostile" and the list has had the chance to use the wrong name.
  u.client.sendProcessView();
  ASSERT_TRUE(testing::run_until([&] { return u.client.topProcesses().size() == 1; }));
  ASSERT_EQ(u.client.processNames().display("worker"), "hostile");
  u.open();
  ASSERT_TRUE(testing::run_until([&] {
    return u.client.topConsumerSeries().size() == 3 && u.client.sessionUsage().has_value();
  }));
  // Apps come first, then sessions, each group by falling cores: 3.05, 2.31 and 0.12 put "release"
  // ahead although the reply lists it last.
  EXPECT_EQ(u.rowTitles(), (std::vector<QString>{"cc1plus", "yes", "worker", "release", "refactor", "scratch"}));
  u.view->refresh();
  QCoreApplication::processEvents();
  auto* chart = u.view->topConsumersChart();
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->barNames(), (std::vector<QString>{"yes", "cc1plus", "worker"}));
  for (std::size_t i = 1; i < 3; ++i) EXPECT_LE(chart->barRect(i).width(), chart->barRect(i - 1).width()) << i;
  // The executable's name still finds it.
  u.view->select(UsageSelection{UsageSelection::Kind::Session, u.client.sessionUsage()->sessions[2].id()});
  EXPECT_EQ(u.view->detail(), u.view->sessionDetail()) << "a session is found by its id whatever its place";
  u.view->setSearchText(QStringLiteral("hostile"));
  // The filter matches the executable's name, while the row keeps the title "worker".
  EXPECT_EQ(u.rowTitles(), (std::vector<QString>{"worker"}));
}

TEST(UsageTab, DuplicateRowsAreAllShownAndTheFirstIsSelected) {
  // The third name looks like markup and must come back as it was sent, not as formatted text.
  Usage u(usage_script(series_json({{"dup", 5}, {"dup", 4}, {"<b>x</b>", 3}}), sessions_json({})));
  u.open();
  ASSERT_TRUE(testing::run_until([&] { return u.client.topConsumerSeries().size() == 3; }));
  EXPECT_EQ(u.rowTitles(), (std::vector<QString>{"dup", "dup", "<b>x</b>"}));
  // A selection carries just the name, which fits both "dup" rows; the first one is marked.
  u.view->select(UsageSelection{UsageSelection::Kind::App, "dup"});
  const auto rows = u.view->visibleRows();
  EXPECT_TRUE(rows[0]->isSelected());
  EXPECT_FALSE(rows[1]->isSelected());
  // Sessions only while one passes: no Sessions header without sessions.
  EXPECT_TRUE(u.view->sessionsHeader()->isHidden());
}

TEST(UsageTab, TheKeyboardReachesTheRowsAndMovesTheSelection) {
  Usage u;
  u.open();
  ASSERT_TRUE(u.loaded());
  u.view->refresh();
  const auto rows = u.view->visibleRows();
  for (auto* row : rows) EXPECT_EQ(row->focusPolicy(), Qt::StrongFocus);
  EXPECT_NE(u.view->connectionsLink()->focusPolicy(), Qt::NoFocus);
  // sendEvent delivers the key straight to the row, so the test does not depend on which widget
  // has the focus.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(rows[1], &space);
  EXPECT_EQ(u.view->selection(), (UsageSelection{UsageSelection::Kind::App, "node"}));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // An arrow key moves from the row that receives it: Down on row 1, "node", selects row 2,
  // "gnome-shell".
  QApplication::sendEvent(rows[1], &down);
  EXPECT_EQ(u.view->selection(), (UsageSelection{UsageSelection::Kind::App, "gnome-shell"}));
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  // Three steps up, each sent to the row selected at that moment: row 2 to 1, 1 to 0, and then 0
  // with nowhere to go.
  QApplication::sendEvent(rows[2], &up);
  QApplication::sendEvent(rows[1], &up);
  QApplication::sendEvent(rows[0], &up);  // stays on the first row
  EXPECT_EQ(u.view->selection(), (UsageSelection{UsageSelection::Kind::App, "ffmpeg"}));
}

TEST(UsageTab, TopConsumersAreTwentyEightPixelsASeries) {
  struct Case {
    std::string series;
    int height;
  };
  // Three series at 28 px give 84, and one gives 28.
  const Case cases[] = {
      {series_json({{"a", 3}, {"b", 2}, {"c", 1}}), 84},
      {series_json({{"a", 3}}), 28},
  };
  for (const auto& c : cases) {
    Usage u(usage_script(c.series, sessions_json({})));
    u.open();
    ASSERT_TRUE(testing::run_until([&] { return !u.client.topConsumerSeries().empty(); }));
    u.view->refresh();
    ASSERT_NE(u.view->topConsumersChart(), nullptr);
    EXPECT_EQ(u.view->topConsumersChart()->height(), c.height);
  }
  // Bars by mean score: the first twice the second.
  Usage u(usage_script(series_json({{"a", 40}, {"b", 20}}), sessions_json({})));
  u.open();
  ASSERT_TRUE(testing::run_until([&] { return !u.client.topConsumerSeries().empty(); }));
  u.view->refresh();
  QCoreApplication::processEvents();
  auto* chart = u.view->topConsumersChart();
  // Scores of 40 and 20 must give widths of two to one; the tolerance of a pixel allows for
  // rounding.
  EXPECT_NEAR(chart->barRect(0).width(), 2 * chart->barRect(1).width(), 1.0);

  // The marks say what they count: "Score" in the names' column on the marks' line.
  const QImage image = testkit::grab(*chart);
  // The bars' left edge marks the end of the names' column, which is where the scale title is
  // looked for.
  const int left = static_cast<int>(chart->barRect(0).left());
  // The bottom left corner stands for the bare background, so this pixel must stay free of
  // drawing.
  const QColor base = image.pixelColor(1, chart->height() - 1);
  int inked = 0;
  // Looks at the bottom 14 rows and stops 12 px short of the bars, so that neither a bar nor a
  // mark at its start is counted as the title. More than 10 pixels unlike the background count as
  // text.
  for (int y = chart->height() - 14; y < chart->height(); ++y) {
    for (int x = 0; x < left - 12; ++x) inked += image.pixelColor(x, y) != base ? 1 : 0;
  }
  EXPECT_GT(inked, 10) << "no scale title";
  EXPECT_EQ(TopConsumersChart::kScaleTitle, QStringLiteral("Score"));
}

TEST(UsageTab, TheCpuColumnSaysItCountsCores) {
  Usage u;
  u.open();
  ASSERT_TRUE(u.loaded());
  auto* cpu = u.view->appsHeader()->findChild<QLabel*>(QStringLiteral("cpuHeader"));
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->text(), QStringLiteral("Cores"));
  EXPECT_TRUE(cpu->toolTip().contains(QStringLiteral("1.00 is one core")));
}

// ---- the class chart

model::ClassBreakdown klass(const std::string& label, std::optional<double> watts, std::uint64_t count = 4) {
  // Without watts the row has no energy figure at all, which is a different input from a measured
  // 0.0.
  model::ClassBreakdown c;
  c.class_label = label;
  c.process_count = count;
  c.energy_watts = watts;
  return c;
}

// The widths of the orange runs along the middle of each 28 px row, in device pixels.
std::vector<int> bar_pixels(ClassBreakdownChartView& view) {
  QImage image = testkit::grab(view);
  auto* bars = view.bars();
  std::vector<int> out;
  // The whole view is grabbed, so the bars' corner is mapped into the view's coordinates before
  // pixels are read.
  const QPoint origin = bars->mapTo(&view, QPoint(0, 0));
  const QColor orange = AppTheme::orange.in(*bars);
  for (std::size_t i = 0; i < bars->rows().size(); ++i) {
    // Half a row is added to hit the middle of the bar: with 28 px rows, row 0 is read at 14 and
    // row 1 at 42 below the origin.
    const int y = origin.y() + static_cast<int>(i) * ClassBars::kRowHeight + ClassBars::kRowHeight / 2;
    int run = 0;
    // Starts 80 px in, past the left part of the row where the class name stands.
    for (int x = origin.x() + 80; x < origin.x() + bars->width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Orange at 0.75 over the card: red well above blue.
      if (c.red() - c.blue() > 60 && std::abs(c.red() - orange.red()) < 80) ++run;
    }
    out.push_back(run);
  }
  return out;
}

TEST(ClassBreakdownChart, MeasuredPowerGivesSharesAndBarsThreeToOne) {
  ClassBreakdownChartView view(true);
  // Given out of order, with one class unmeasured. The total is 4 W, so 3.0 becomes 75% and 1.0
  // becomes 25%; the class without a figure counts as 0 and sorts last.
  view.set({klass("background", 1.0), klass("idle", std::nullopt), klass("foreground", 3.0)});
  view.resize(560, 200);
  view.show();
  QCoreApplication::processEvents();
  ASSERT_NE(view.bars(), nullptr);
  const auto& rows = view.bars()->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Foreground");
  EXPECT_EQ(rows[0].watts, "3.00 W");
  EXPECT_EQ(rows[0].share_text, "75%");
  EXPECT_EQ(rows[1].share_text, "25%");
  EXPECT_EQ(rows[2].watts, "0.00 W");
  EXPECT_EQ(rows[2].share_text, "0%");
  EXPECT_EQ(rows[0].apps, "4 apps");
  EXPECT_EQ(view.note()->text(), ClassBreakdownChartView::kMeasuredNote);
  const auto px = bar_pixels(view);
  ASSERT_EQ(px.size(), 3u);
  EXPECT_NEAR(px[0], 3 * px[1], 3);  // ±1 px on each end of the shorter bar
  EXPECT_NEAR(view.bars()->barRect(0).width(), 3 * view.bars()->barRect(1).width(), 1.0);
  // A class with no power still gets a stub of about 2 px, so its row does not look as if the bar
  // were missing.
  EXPECT_NEAR(px[2], 2, 1);
}

TEST(ClassBreakdownChart, WithoutPerProcessEnergyEveryBarIsAStubAndFiguresReadDash) {
  ClassBreakdownChartView view(false);
  // The watts are real zeros here, yet the rows must read as a dash: without measurement a 0 would
  // claim more than is known.
  view.set({klass("app", 0.0), klass("daemon", 0.0, 21)});
  view.resize(560, 200);
  view.show();
  QCoreApplication::processEvents();
  const auto& rows = view.bars()->rows();
  EXPECT_EQ(rows[0].label, "App");  // the reply's order kept
  for (const auto& r : rows) {
    EXPECT_EQ(r.watts, "—");
    EXPECT_EQ(r.share_text, "—");
  }
  EXPECT_EQ(rows[1].apps, "21 apps");
  EXPECT_EQ(view.note()->text(), QStringLiteral("Per-process energy is not measured on Linux."));
  for (int px : bar_pixels(view)) EXPECT_NEAR(px, 2, 1);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(view.bars()->barRect(i).width(), 2.0);
}

// The longest class name the daemon gives is shown whole; the bar starts after it.
TEST(ClassBreakdownChart, LongClassNamesAreNotCut) {
  ClassBreakdownChartView view(false);
  view.set({klass("app", 0.0), klass("background task", 0.0)});
  view.resize(560, 200);
  view.show();
  QCoreApplication::processEvents();
  const auto& rows = view.bars()->rows();
  ASSERT_EQ(rows.size(), 2u);
  // Measures the names in the Caption font, so the comparison with labelWidth() holds as long as
  // the bars draw their labels in that style.
  const QFontMetrics metrics(AppTheme::font(TextStyle::Caption));
  for (const auto& row : rows) {
    const QString label = QString::fromStdString(row.label);
    EXPECT_LE(metrics.horizontalAdvance(label), view.bars()->labelWidth()) << row.label;
  }
  EXPECT_GT(view.bars()->barRect(0).left(), view.bars()->labelWidth());
}

TEST(ClassBreakdownChart, EmptyShowsNoDataYetWithoutNoteOrTheRefusal) {
  ClassBreakdownChartView view;
  view.set({});
  EXPECT_TRUE(view.slot()->isEmpty());
  EXPECT_EQ(view.slot()->message(), QStringLiteral("No data yet"));
  EXPECT_EQ(view.note(), nullptr);
  EXPECT_EQ(view.slot()->placeholder()->height(), 80);
  EXPECT_EQ(view.card()->title(), QStringLiteral("Energy by Class"));
  // A failure message replaces "No data yet", and its control character is shown as U+FFFD rather
  // than passed on to the label.
  view.set({}, QStringLiteral("Method not found\x07"));
  EXPECT_EQ(view.slot()->message(), QStringLiteral("Method not found\uFFFD"));
  // Data wins over a failure: with a row to show, the message is left aside and the note appears.
  view.set({klass("app", 1.0)}, QStringLiteral("old failure"));
  EXPECT_FALSE(view.slot()->isEmpty());
  ASSERT_NE(view.note(), nullptr);
}

// ---- the session views

model::SessionRow session_row() {
  // Holds values that need care in display: a negative memory figure, fractions that must be
  // rounded and a process name that looks like markup.
  model::SessionRow s;
  s.session = "refactor";
  s.project = "/home/u/src/parser";
  s.agent = "agent-x";
  s.started_by = "terminal";
  s.cores = 0.456;
  s.memory_bytes = -5;
  s.energy_watts = 3.14159;
  s.processes = {{"node", 1.234, 2048, 0}, {"<b>x</b>", 0.5, 0, 0}};
  return s;
}

// The number n goes into both the address and the organization's name, so a row in the result
// tells which host it came from. Only incoming bytes are set, so they alone decide the ranking.
model::HostTraffic host(const std::string& process, int n, std::uint64_t bytes,
                        std::optional<model::GeoScope> scope = model::GeoScope::Public) {
  model::HostTraffic h;
  h.process = process;
  h.remote_ip = "203.0.113." + std::to_string(n);
  h.bytes_in = bytes;
  h.bytes_out = 0;
  h.place.scope = scope;
  h.place.org = "Org " + std::to_string(n);
  return h;
}

TEST(SessionViews, TheDetailShowsWhatTheRowHolds) {
  SessionDetailView detail([] {}, true);
  detail.resize(500, 600);
  detail.show();
  auto s = session_row();
  detail.set(s, {});
  EXPECT_EQ(detail.title()->text(), QStringLiteral("refactor"));
  EXPECT_FALSE(detail.tag()->isHidden());
  // The tooltip is wrapped in a paragraph, which makes Qt treat it as rich text and wrap long
  // lines.
  EXPECT_EQ(detail.tag()->toolTip(), QStringLiteral("<p>agent-x</p>"));
  EXPECT_EQ(detail.agentLabel()->text(), QStringLiteral("agent-x"));
  EXPECT_EQ(detail.startedBy()->text(), QStringLiteral("Started by terminal"));
  EXPECT_FALSE(detail.project()->isHidden());
  // 0.456 cores round to 0.46, the memory of -5 is shown as 0, and 3.14159 W keeps one decimal.
  EXPECT_EQ(detail.figureTexts(), (QStringList{"0.46", "0", "3.1 W"}));
  EXPECT_EQ(detail.processesCard()->subtitle(), std::optional<QString>(QStringLiteral("2")));
  EXPECT_EQ(detail.processTexts(), (std::vector<QStringList>{{"node", "1.23 cores", "2 KB"}, {"<b>x</b>", "0.50 cores", "0"}}));
  EXPECT_EQ(detail.organizationTexts(), (std::vector<QStringList>{{"No network traffic recorded"}}));
  EXPECT_EQ(detail.closeButton()->accessibleName(), QStringLiteral("Close session"));

  // No agent, no starter, the root as project, no processes; energy not measured.
  SessionDetailView linux_detail([] {}, false);
  s.agent.reset();
  s.started_by.clear();
  s.project = "/";
  s.processes.clear();
  s.energy_watts = std::nan("");
  // Far beyond what 64 bits can hold. Converting such a double to an integer is undefined in C++,
  // so the figure has to be clamped first, and the last check expects the text of UINT64_MAX.
  s.memory_bytes = 1e30;
  linux_detail.set(s, {});
  EXPECT_TRUE(linux_detail.tag()->isHidden());
  EXPECT_TRUE(linux_detail.agentLabel()->isHidden());
  EXPECT_TRUE(linux_detail.startedBy()->isHidden());
  EXPECT_TRUE(linux_detail.project()->isHidden());
  EXPECT_EQ(linux_detail.processesCard()->subtitle(), std::optional<QString>(QStringLiteral("0")));
  EXPECT_TRUE(linux_detail.processTexts().empty());
  EXPECT_EQ(linux_detail.figureTexts()[2], QStringLiteral("—"));
  EXPECT_EQ(linux_detail.figureTexts()[1], QString::fromStdString(model::format::bytes(UINT64_MAX)));
}

TEST(SessionViews, NetworksAreTheFifteenLargestOutsideTheLocalNetwork) {
  SessionDetailView detail([] {});
  auto s = session_row();
  std::vector<model::HostTraffic> hosts;
  // Odd numbers belong to "node" and even ones to the other process, both of the session. The
  // bytes run from 1000 to 1019, so the fifteen largest are hosts 19 down to 5.
  for (int i = 0; i < 20; ++i) hosts.push_back(host(i % 2 ? "node" : "<b>x</b>", i, 1000 + static_cast<std::uint64_t>(i)));
  // This host and the next carry far more bytes than the rest, so either would take the first
  // place if it were not filtered out before the ranking.
  hosts.push_back(host("node", 99, 1'000'000, model::GeoScope::Local));  // local: left out
  hosts.push_back(host("other", 98, 2'000'000));                          // not of the session
  detail.set(s, hosts);
  const auto rows = detail.organizationTexts();
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[0][0], QStringLiteral("Org 19"));
  EXPECT_EQ(rows[14][0], QStringLiteral("Org 5"));

  SessionDetailView none([] {});
  // One host of another process and one local host leave nothing to list, and the placeholder row
  // appears although the input was not empty.
  none.set(s, {host("other", 1, 10), host("node", 2, 10, model::GeoScope::Local)});
  EXPECT_EQ(none.organizationTexts(), (std::vector<QStringList>{{"No network traffic recorded"}}));
}

TEST(SessionViews, TheListRowAndFigures) {
  SessionListRow row;
  auto s = session_row();
  row.set(s);
  EXPECT_EQ(row.nameText(), QStringLiteral("refactor"));
  // isHidden() reads the tag's own state, so it works on a row that is never shown, where
  // isVisible() would be false in either case.
  EXPECT_FALSE(row.tag()->isHidden());
  // The subtitle takes the last part of the project path and adds the starter. With both gone, as
  // further down, a dash stands in for it.
  EXPECT_EQ(row.subtitleText(), QStringLiteral("parser · by terminal"));
  EXPECT_EQ(row.figures()->coresText(), QStringLiteral("0.46"));
  EXPECT_EQ(row.figures()->memoryText(), QStringLiteral("0"));
  s.agent.reset();
  s.started_by.clear();
  s.project.clear();
  // An infinite figure has no sensible number to print, so it is shown as a dash.
  s.cores = std::numeric_limits<double>::infinity();
  row.set(s);
  EXPECT_TRUE(row.tag()->isHidden());
  EXPECT_EQ(row.subtitleText(), QStringLiteral("—"));
  EXPECT_EQ(row.figures()->coresText(), QStringLiteral("—"));
  UsageColumnHeader header(QStringLiteral("Sessions"));
  EXPECT_EQ(header.title(), QStringLiteral("Sessions"));
}

}  // namespace
}  // namespace ondara::ui
