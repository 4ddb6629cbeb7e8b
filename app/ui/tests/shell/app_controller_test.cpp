/*
 * Drives an AppController whose surroundings are replaced by probes, and checks that windows,
 * activity gates, daemon requests and the connection follow each other. The Shell fixture ties the
 * probes to plain fields: a test changes a field such as main_shown or root, calls
 * updateActivity() or connectionTick() so that the controller asks again, then reads the gates,
 * the counters or the methods the fake daemon received. Requests are read through sent(), which
 * works from a running mark, so calling it and dropping the result clears what earlier steps sent.
 * The two visibility tests at the end fill in their own probes and wait on the event loop, because
 * window events and socket changes reach the controller by themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <QtCore/QFileInfo>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QMenuBar>

#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/settings/about_section.hpp"
#include "ondara/ui/settings/attributions.hpp"
#include "ondara/ui/settings/settings_view.hpp"
#include "ondara/ui/shell/app_controller.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "shell_test_support.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using testing::FakeDaemon;
using testing::MemoryPreferences;
using Methods = std::vector<std::string>;

// The refresh expected while the main window is shown and the settings are not. Order matters, as
// it is compared with contains_in_order(). With the settings shown, GetNetworkDetail and
// GetBuildWarning are expected after these six.
const std::string kRefreshWithMain[] = {"GetStatus", "GetActionSettings", "SetProcessView",
                                        "GetSystemState", "GetCpuBreakdown", "GetNewNetworks"};

// The shell over a fake user daemon, with every probe in the test's hands.
struct Shell {
  // Declared first, so destroyed last: the daemon's socket is still there while the controller
  // closes its connection. Its script leaves requests unanswered, so tests look at what was sent
  // and not at replies.
  FakeDaemon user{by_method, testing::silent_script()};
  bool root = false;
  bool user_up = true;
  bool main_shown = true;
  bool settings_shown = false;
  bool tray = false;
  bool tray_polling = false;
  bool can_authorize = true;
  int quits = 0;
  int samples = 0;
  int histories = 0;
  int authorizations = 0;
  int network_starts = 0;
  int network_stops = 0;
  MemoryPreferences prefs;
  // The main window's kept frame, and how many times it was kept.
  QByteArray frame;
  int frames_kept = 0;
  std::unique_ptr<AlertPreferences> alerts;
  std::unique_ptr<AppController> shell;
  // The mark sent() hands to sent_since(), so that each call reports only what came after the one
  // before.
  std::size_t seen = 0;

  // The default system socket is a path that does not exist, so a Shell starts on the user daemon
  // unless a test supplies a system one. The probes capture this, so a Shell has to stay where it
  // was built; its unique_ptr members and its own destructor leave it neither copyable nor
  // movable.
  explicit Shell(QString system_socket = QStringLiteral("/nonexistent/ondac/daemon.sock"),
                 std::function<bool()> root_probe = {}) {
    // Made before the controller, which gets only a raw pointer to it through p.alerts. The member
    // order also keeps it alive longer than the controller.
    alerts = std::make_unique<AlertPreferences>(prefs.store());
    AppController::Probes p;
    p.systemSocket = system_socket;
    p.userSocket = QString::fromStdString(user.socket_path());
    // The default reads the field at the time of the call, so setting root in a test takes effect
    // at the controller's next question without building anything again.
    p.rootAnswers = root_probe ? root_probe : [this] { return root; };
    p.userAnswers = [this] { return user_up; };
    // Answers by comparing with the controller's present windows, so a closed window, whose
    // accessor gives null, counts as not shown. The test on shell matters while the controller is
    // being constructed: make_unique has not yet returned, the member is still null, and asking it
    // for a window would dereference nothing.
    p.shown = [this](QWidget* w) {
      if (!w || !shell) return false;
      if (w == shell->mainWindow()) return main_shown;
      if (w == shell->settingsWindow()) return settings_shown;
      return false;
    };
    p.trayShown = [this] { return tray; };
    p.trayPolling = [this] { return tray_polling; };
    // The agent's jobs and the quit are only counted. A test can then tell one call from two, and
    // quitting the app does not end the test process.
    p.sample = [this](core::DaemonClient&, const model::AlertHealth&) { ++samples; };
    p.sendHistory = [this] { ++histories; };
    p.authorize = [this] { ++authorizations; };
    p.authorizeAvailable = [this] { return can_authorize; };
    p.networkStart = [this] { ++network_starts; };
    p.networkStop = [this] { ++network_stops; };
    p.quit = [this] { ++quits; };
    // The kept frame lives in a field in place of the user's settings. A test can put bytes there
    // before launch(), or clear them to see whether a later step writes them again.
    p.loadFrame = [this] { return frame; };
    p.saveFrame = [this](const QByteArray& kept) {
      frame = kept;
      ++frames_kept;
    };
    p.alerts = alerts.get();
    shell = std::make_unique<AppController>(std::move(p));
    // The open views ask again only when a test says so: a slow run must not add their polls
    // to the requests a test counts.
    shell->client().setPollPeriods({std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
  }
  // reset() empties the pointer before it deletes the controller. A shown probe asked during the
  // teardown therefore sees a null shell and answers false, and the fields the other probes write
  // to still exist.
  ~Shell() { shell.reset(); }
  core::DaemonClient& client() { return shell->client(); }
  Methods sent() { return testing::sent_since(client(), user, seen); }
  std::size_t connections() const {
    // A fresh link sends its refresh: count the GetActionSettings lines, sent only by refreshes.
    std::size_t n = 0;
    // The comparison adds one for each matching line. The count runs over the daemon's whole
    // record, not from the mark sent() uses, so tests compare it with an earlier value of itself.
    for (const auto& j : testing::parsed(user)) n += j["method"] == "GetActionSettings";
    return n;
  }
};

// True when want is found in got in this order, with other requests allowed in between. The search
// goes on after each match, so a name listed twice must have been sent twice. For want {A, B}, got
// {A, X, B} passes and {B, A} fails, since nothing is left after A. An empty want always passes.
bool contains_in_order(const Methods& got, const std::vector<std::string>& want) {
  auto it = got.begin();
  for (const auto& w : want) {
    it = std::find(it, got.end(), w);
    if (it == got.end()) return false;
    ++it;
  }
  return true;
}

// Cast to an unsigned type so that comparing with 0u mixes no signed and unsigned values.
std::size_t count(const Methods& got, const std::string& m) { return std::size_t(std::count(got.begin(), got.end(), m)); }

// Each start returns its own stop, and both write to one log, which makes the order across the
// pair visible. The close before the first open must log nothing, and the repeated open and close
// must add nothing: four entries in all, with the stops in reverse.
TEST(UIActivity, StartsInOrderStopsLastFirstAndIgnoresRepeats) {
  std::vector<std::string> log;
  UIActivity gate({[&]() -> UIActivity::Stop {
                     log.push_back("start 1");
                     return [&] { log.push_back("stop 1"); };
                   },
                   [&]() -> UIActivity::Stop {
                     log.push_back("start 2");
                     return [&] { log.push_back("stop 2"); };
                   }});
  gate.windowClosed();
  gate.windowOpened();
  gate.windowOpened();
  EXPECT_TRUE(gate.isActive());
  gate.windowClosed();
  gate.windowClosed();
  EXPECT_FALSE(gate.isActive());
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 2", "stop 2", "stop 1"}));
}

TEST(UrlHost, OnlyTheExactHostCounts) {
  // The host must come back as written. QUrl::host() would lower the case of "Settings" and drop
  // the brackets of "[::1]", so neither row would hold with it. User, port, path, query and
  // fragment are cut away, and a URL without "//" has no host, which gives an empty string. The
  // longer host "settings.evil" stays whole and so does not equal "settings".
  const std::pair<const char*, const char*> cases[] = {
      {"ondara://settings", "settings"},     {"ondara://settings/", "settings"},
      {"ondara://Settings", "Settings"},     {"ondara://user@settings:8/x?y#z", "settings"},
      {"ondara:settings", ""},               {"", ""},
      {"ondara://settings.evil/", "settings.evil"}, {"ondara://[::1]/", "[::1]"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(QString::fromUtf8(url)), QString::fromUtf8(host)) << url;
}

TEST(AppShell, LaunchOpensTheGatesConnectsAndRefreshesInOrder) {
  Shell s;
  s.shell->launch();
  EXPECT_TRUE(s.shell->uiActivity().isActive());
  EXPECT_TRUE(s.shell->dataActivity().isActive());
  EXPECT_FALSE(s.shell->settingsActivity().isActive());
  EXPECT_EQ(s.histories, 1);
  EXPECT_EQ(s.network_starts, 1);
  ASSERT_TRUE(s.client().isConnected());
  // The six requests may have others between them, so only their order is checked.
  // GetNetworkDetail belongs to the settings' part of the refresh and must be absent while that
  // window is closed.
  const Methods sent = s.sent();
  EXPECT_TRUE(contains_in_order(sent, {std::begin(kRefreshWithMain), std::end(kRefreshWithMain)}))
      << ::testing::PrintToString(sent);
  EXPECT_EQ(count(sent, "GetNetworkDetail"), 0u);
  EXPECT_TRUE(s.shell->timersRunning());
  EXPECT_EQ(s.shell->mainWindow()->size(), QSize(1120, 760));
  EXPECT_EQ(s.shell->mainWindow()->minimumSize(), QSize(860, 560));
  EXPECT_EQ(s.shell->mainWindow()->windowTitle(), QStringLiteral("Ondara"));
}

// The main window comes back with the frame it was left in, after Close and "Open Ondara" and in
// the next run (a new shell over the same kept frame), and Quit keeps it too.
TEST(AppShell, TheMainWindowKeepsItsFrameAcrossClosingAndRuns) {
  QByteArray kept;
  QRect left;
  {
    // This Shell lives in a block of its own, so the first run is completely over before the next
    // one starts. Only the kept bytes and the rectangle to compare with go across.
    Shell s;
    s.tray = true;
    s.shell->launch();
    auto* window = s.shell->mainWindow();
    EXPECT_EQ(window->size(), QSize(1120, 760)) << "nothing kept yet: the default";
    // Moves the window 10 pixels up and left and makes it 1000 high in place of 760. Position and
    // size both differ from the default, so a restore that brought back only one of them would
    // fail below.
    window->setGeometry(QRect(0, 0, 1120, 1000).translated(window->geometry().topLeft() - QPoint(10, 10)));
    // Kept a moment after the change, before any closing: an end the app does not see loses none.
    ASSERT_TRUE(testing::run_until([&] { return s.frames_kept > 0; }));
    left = window->geometry();
    EXPECT_EQ(left.size(), QSize(1120, 1000));
    const QByteArray moved = s.frame;
    // Cleared so that the check after close() proves that closing keeps the frame by itself, and
    // not that the earlier delayed save is still lying there. The same is done before quit().
    s.frame.clear();
    window->close();
    ASSERT_FALSE(s.frame.isEmpty());
    EXPECT_EQ(s.frame, moved);
    s.shell->showMainWindow();
    ASSERT_NE(s.shell->mainWindow(), nullptr);
    EXPECT_NE(s.shell->mainWindow(), window) << "a new window";
    EXPECT_EQ(s.shell->mainWindow()->geometry(), left) << "after Close and Open Ondara";
    s.frame.clear();
    s.shell->quit();
    EXPECT_FALSE(s.frame.isEmpty()) << "Quit keeps the frame";
    kept = s.frame;
  }
  Shell next;
  next.frame = kept;
  next.shell->launch();
  EXPECT_EQ(next.shell->mainWindow()->geometry(), left) << "in the next run";
  // A kept frame that cannot be read: the default.
  Shell damaged;
  // Bytes that are present but unreadable take another path than an empty frame, and must end at
  // the same default size without stopping the launch.
  damaged.frame = QByteArray("not a frame");
  damaged.shell->launch();
  EXPECT_EQ(damaged.shell->mainWindow()->size(), QSize(1120, 760));
}

TEST(AppShell, AFrameLeftOnAScreenThatIsGoneComesBackOnOneThatIsThere) {
  const QRect laptop(0, 0, 1440, 900);
  const QRect right_monitor(1440, 0, 1920, 1080);
  struct Case {
    QRect frame;
    QList<QRect> screens;
    QRect placed;
    const char* what;
  };
  // A frame stays untouched while the left end of its title bar is on some screen. At x 1300 on a
  // screen 1440 wide, 140 pixels of the bar remain, which is enough. Otherwise it is centred on
  // the screen left: (1440 - 1120) / 2 = 160 and (900 - 760) / 2 = 70. A frame of 1920 by 1080 is
  // first cut to 1440 by 900, so centring puts it at 0, 0.
  const Case cases[] = {
      {{100, 80, 1120, 760}, {laptop}, {100, 80, 1120, 760}, "on the screen: as it was"},
      {{1600, 100, 1120, 760}, {laptop, right_monitor}, {1600, 100, 1120, 760}, "on the second screen"},
      {{1600, 100, 1120, 760}, {laptop}, {160, 70, 1120, 760}, "the second screen is gone"},
      {{-2000, -900, 1120, 760}, {laptop}, {160, 70, 1120, 760}, "far off to the top left"},
      {{1300, 500, 1120, 760}, {laptop}, {1300, 500, 1120, 760}, "its title bar's left end still on the screen"},
      {{200, 930, 1120, 760}, {laptop}, {160, 70, 1120, 760}, "its title bar below the bottom edge"},
      {{1600, 100, 1920, 1080}, {laptop}, {0, 0, 1440, 900}, "larger than the screen left: fitted to it"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_on_screen(c.frame, c.screens), c.placed) << c.what;
}

TEST(AppShell, SettingsShownAddsItsRequestsToTheRefresh) {
  Shell s;
  s.shell->launch();
  // Drops the launch's refresh, so that the exact comparison after showSettings() sees only what
  // opening the window sent.
  s.sent();
  s.settings_shown = true;
  s.shell->showSettings();
  EXPECT_TRUE(s.shell->settingsActivity().isActive());
  // Opening the settings runs no refresh of the shell's own: only the form's fetches on show.
  Methods opened = s.sent();
  // The order of the form's fetches is not part of the rule, so both sides are compared in
  // alphabetical order. A further request, or the same one sent twice, still fails the comparison.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (Methods{"GetActionSettings", "GetBuildWarning", "GetNetworkDetail"}));
  // A reconnect now refreshes with the settings' requests too.
  s.client().connect();
  const Methods sent = s.sent();
  EXPECT_TRUE(contains_in_order(sent, {"GetStatus", "GetActionSettings", "SetProcessView", "GetSystemState",
                                       "GetCpuBreakdown", "GetNewNetworks", "GetNetworkDetail",
                                       "GetBuildWarning"}))
      << ::testing::PrintToString(sent);
}

TEST(AppShell, MainMinimisedWithSettingsShownUnsubscribesOnceAndRestoringRefreshesWithoutConnecting) {
  Shell s;
  s.shell->launch();
  s.settings_shown = true;
  s.shell->showSettings();
  s.sent();
  // Taken after the settings opened, because the form's own fetch also sends GetActionSettings and
  // is counted here. Only the growth from this value says how many refreshes followed.
  const auto links = s.connections();

  s.main_shown = false;
  s.shell->updateActivity();
  // The second call finds nothing changed and must send nothing: the exact comparison below allows
  // a single Unsubscribe. The data gate stays open because the settings window still needs the
  // link.
  s.shell->updateActivity();
  EXPECT_FALSE(s.shell->uiActivity().isActive());
  EXPECT_TRUE(s.shell->dataActivity().isActive());
  EXPECT_EQ(s.sent(), Methods{"Unsubscribe"});
  // The content is kept, only hidden.
  ASSERT_NE(s.shell->mainContent(), nullptr);
  EXPECT_TRUE(s.shell->mainContent()->isHidden());

  s.main_shown = true;
  s.shell->updateActivity();
  const Methods sent = s.sent();
  EXPECT_TRUE(contains_in_order(sent, {"GetStatus", "GetActionSettings", "SetProcessView", "GetSystemState",
                                       "GetCpuBreakdown", "GetNewNetworks", "GetNetworkDetail",
                                       "GetBuildWarning"}))
      << ::testing::PrintToString(sent);
  EXPECT_EQ(s.connections(), links + 1);  // one refresh, on the same link
  EXPECT_TRUE(s.client().isConnected());
  EXPECT_FALSE(s.shell->mainContent()->isHidden());
}

TEST(AppShell, AllHiddenClosesEveryGateAndShowingAgainAsksTheAgentForHistory) {
  Shell s;
  s.shell->launch();
  s.sent();
  // Held to compare by address later: hiding and showing must reuse this very widget, where
  // closing the window destroys it.
  auto* content = s.shell->mainContent();
  s.main_shown = false;
  s.shell->updateActivity();
  EXPECT_FALSE(s.shell->uiActivity().isActive());
  EXPECT_FALSE(s.shell->dataActivity().isActive());
  EXPECT_FALSE(s.shell->timersRunning());
  EXPECT_EQ(s.network_stops, 1);
  EXPECT_EQ(s.shell->mainContent(), content);
  EXPECT_TRUE(content->isHidden());
  // Unsubscribe is the last request; the link closes once nothing is pending (this daemon
  // answers nothing, so it stays).
  ASSERT_TRUE(testing::run_until([&] {
    const auto all = testing::parsed(s.user);
    return !all.empty() && all.back()["method"] == "Unsubscribe";
  }));

  s.main_shown = true;
  s.shell->updateActivity();
  // One request for history came from the launch and one from showing the window again, so
  // reopening the data gate asks each time, not only at the start.
  EXPECT_EQ(s.histories, 2);
  EXPECT_TRUE(s.shell->timersRunning());
  EXPECT_TRUE(s.client().isConnected());
  EXPECT_EQ(s.shell->mainContent(), content);
}

// The tick is called directly, so no timer has to run out. With the tray polling the count must
// stay at 1, otherwise both would sample the same daemon.
TEST(AppShell, TheSampleTickRunsOnlyWhileTheTrayDoesNotPoll) {
  Shell s;
  s.shell->launch();
  s.shell->sampleTick();
  EXPECT_EQ(s.samples, 1);
  s.tray_polling = true;
  s.shell->sampleTick();
  EXPECT_EQ(s.samples, 1);
}

TEST(AppShell, TheTickMovesToTheSystemDaemonInOneTickAndWaitsWhenNoneAnswers) {
  // Declared before the Shell so that it outlives the connection the controller makes to it.
  FakeDaemon system{by_method, testing::silent_script()};
  Shell s(QString::fromStdString(system.socket_path()));
  s.shell->launch();
  ASSERT_TRUE(s.client().isConnected());
  EXPECT_EQ(s.shell->mode(), model::DaemonMode::User);

  // One tick must do the whole move: mode, socket path and a live link. The user daemon still
  // answers at this point, which shows that the system daemon takes precedence.
  s.root = true;
  s.shell->connectionTick();
  EXPECT_EQ(s.shell->mode(), model::DaemonMode::System);
  EXPECT_EQ(s.client().socketPath(), QString::fromStdString(system.socket_path()));
  EXPECT_TRUE(s.client().isConnected());
  // On the system daemon nothing is re-tested while the link is up.
  s.root = false;
  s.shell->connectionTick();
  EXPECT_EQ(s.shell->mode(), model::DaemonMode::System);

  // With the link down the tick probes again. Both probes answer no here, so it must neither
  // connect nor change the mode. Once the user daemon answers, the next tick falls back to it.
  s.client().disconnect();
  s.user_up = false;
  s.shell->connectionTick();
  EXPECT_FALSE(s.client().isConnected());
  EXPECT_EQ(s.shell->mode(), model::DaemonMode::System);  // kept while neither answers

  s.user_up = true;
  s.shell->connectionTick();
  EXPECT_EQ(s.shell->mode(), model::DaemonMode::User);
  EXPECT_TRUE(s.client().isConnected());
}

TEST(AppShell, OneSettingsWindowFixedAndCentredWithFreshContentAfterClosing) {
  Shell s;
  s.shell->launch();
  s.settings_shown = true;
  s.shell->showSettings();
  QMainWindow* settings = s.shell->settingsWindow();
  ASSERT_NE(settings, nullptr);
  // A second request must bring back the window that is there, not make another.
  s.shell->showSettings();
  EXPECT_EQ(s.shell->settingsWindow(), settings);
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("Ondara Settings"));
  // Equal least and greatest sizes are what keeps the user from resizing the window; the flags
  // below take away the buttons that would minimise or maximise it.
  EXPECT_EQ(settings->minimumSize(), settings->maximumSize());
  EXPECT_EQ(settings->size(), QSize(560, 700));
  EXPECT_FALSE(settings->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(settings->windowFlags() & Qt::WindowMaximizeButtonHint);
  QWidget* content = s.shell->settingsContent();
  ASSERT_NE(content, nullptr);

  settings->close();
  EXPECT_EQ(s.shell->settingsWindow(), nullptr);
  EXPECT_FALSE(s.shell->settingsActivity().isActive());
  EXPECT_EQ(s.shell->settingsContent(), nullptr);
  EXPECT_TRUE(s.shell->dataActivity().isActive());  // the main window is still shown

  s.shell->showSettings();
  ASSERT_NE(s.shell->settingsContent(), nullptr);
  EXPECT_NE(s.shell->settingsWindow(), nullptr);
}

TEST(AppShell, TheSettingsAboutShowsTheCreditsInPlaceWithAWayBack) {
  Shell s;
  s.shell->launch();
  s.settings_shown = true;
  s.shell->showSettings();
  ASSERT_NE(s.shell->settingsContent(), nullptr);
  auto* about = s.shell->settingsContent()->findChild<AboutSection*>();
  ASSERT_NE(about, nullptr);
  // Sends the section's signal directly, so the test covers the path from the signal to the
  // credits and does not depend on which control in the section sends it.
  emit about->attributionsRequested();
  // The credits take the window's place, with the way back above them.
  auto* form = qobject_cast<SettingsView*>(s.shell->settingsContent());
  ASSERT_NE(form, nullptr);
  auto* credits = s.shell->settingsWindow()->findChild<AttributionsView*>();
  ASSERT_NE(credits, nullptr);
  // The credits must be a page inside the form, not a window of their own. Being below the form's
  // current widget shows that they are the page on view, and going back must make the scroll area
  // current again.
  EXPECT_FALSE(credits->isWindow());
  EXPECT_TRUE(form->currentWidget()->isAncestorOf(credits));
  auto* back = form->findChild<QPushButton*>(QStringLiteral("attributionsBack"));
  ASSERT_NE(back, nullptr);
  back->click();
  EXPECT_EQ(form->currentWidget(), form->scrollArea());
}

TEST(AppShell, ClosingTheMainWindowQuitsWithoutATrayAndKeepsRunningWithOne) {
  for (const bool tray : {false, true}) {
    Shell s;
    s.tray = tray;
    s.shell->launch();
    s.settings_shown = true;
    s.shell->showSettings();
    // Leaves the default tab on purpose: if the choice outlived the window, the fresh window below
    // would open on History and not on Monitor.
    s.shell->mainContent()->selectTab(AppTab::History);
    s.shell->mainWindow()->close();
    EXPECT_EQ(s.shell->mainWindow(), nullptr);
    EXPECT_EQ(s.shell->settingsWindow(), nullptr);
    EXPECT_EQ(s.shell->mainContent(), nullptr);
    EXPECT_FALSE(s.shell->dataActivity().isActive());
    EXPECT_FALSE(s.shell->uiActivity().isActive());
    EXPECT_FALSE(s.shell->settingsActivity().isActive());
    EXPECT_FALSE(s.shell->timersRunning());
    // Closing the main window takes the settings window with it in both cases. Only without a tray
    // does it also quit, since nothing would be left on the desktop to bring the app back.
    EXPECT_EQ(s.quits, tray ? 0 : 1) << tray;
    if (tray) {
      // "Open Ondara" makes a fresh window on Monitor.
      s.settings_shown = false;
      s.shell->showMainWindow();
      ASSERT_NE(s.shell->mainContent(), nullptr);
      EXPECT_EQ(s.shell->mainContent()->selectedTab(), AppTab::Monitor);
      EXPECT_FALSE(s.shell->mainContent()->connectionsFocus().has_value());
      EXPECT_TRUE(s.shell->dataActivity().isActive());
    }
  }
}

TEST(AppShell, QuitClosesTheGatesAndEndsTheApp) {
  Shell s;
  s.shell->launch();
  s.shell->quit();
  EXPECT_EQ(s.quits, 1);
  EXPECT_FALSE(s.shell->dataActivity().isActive());
  EXPECT_FALSE(s.shell->uiActivity().isActive());
}

TEST(AppShell, UrlsShowTheSettingsOnlyForTheExactHost) {
  Shell s;
  s.shell->launch();
  // Neither URL may open the settings: one host differs in case, the other altogether. In the next
  // call an unknown URL comes first and must not keep the later ones from being handled.
  s.shell->openUrls({QStringLiteral("ondara://Settings"), QStringLiteral("ondara://other")});
  EXPECT_EQ(s.shell->settingsWindow(), nullptr);
  s.shell->openUrls({QStringLiteral("ondara://other"), QStringLiteral("ondara://settings"),
                     QStringLiteral("ondara://settings")});
  EXPECT_NE(s.shell->settingsWindow(), nullptr);
}

// At the window's least size every sidebar tab and every segment of the Connections mode bar
// (in each mode, Diagnose too) is whole inside the window, at its full height, and clear of every
// other control, so that each can be seen and clicked.
TEST(AppShell, AtTheLeastSizeEveryTabAndModeButtonIsWholeAndApart) {
  Shell s;
  s.shell->launch();
  QMainWindow& main = *s.shell->mainWindow();
  // Showing the window and processing events lets the layouts settle at the new size. The
  // rectangles read before that would be the old ones. The assertion on the size stops the test if
  // the contents forced the window to be larger.
  main.resize(main.minimumSize());
  main.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(main.size(), QSize(860, 560));
  const QRect inside = main.rect();
  // Moves a rectangle from a widget's own coordinates to the main window's, so that controls with
  // different parents can be compared. Only the corner is mapped; the size stays as it is.
  const auto on_window = [&](QWidget* w, QRect r) { return QRect(w->mapTo(&main, r.topLeft()), r.size()); };

  std::vector<QRect> tabs;
  for (const char* name : {"tabMonitor", "tabHistory", "tabUsage", "tabConnections"}) {
    auto* tab = main.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(tab, nullptr) << name;
    EXPECT_TRUE(tab->isVisible()) << name;
    EXPECT_GE(tab->height(), tab->sizeHint().height()) << name;
    const QRect r = on_window(tab, tab->rect());
    EXPECT_TRUE(inside.contains(r)) << name;
    // Compared with the tabs already placed, which covers each pair once as the list grows.
    for (const QRect& other : tabs) EXPECT_FALSE(r.intersects(other)) << name << " runs into the tab above";
    tabs.push_back(r);
  }

  s.shell->mainContent()->selectTab(AppTab::Connections);
  QCoreApplication::processEvents();
  auto* view = qobject_cast<ConnectionsTabView*>(s.shell->mainContent()->tabView());
  ASSERT_NE(view, nullptr);
  using Mode = ConnectionsTabView::Mode;
  for (const Mode mode : {Mode::Table, Mode::Overview, Mode::Map, Mode::Diagnose}) {
    view->setMode(mode);
    // Changing the mode can lay the row out anew, so events are processed and the picker is
    // fetched again before anything is measured.
    QCoreApplication::processEvents();
    auto* picker = qobject_cast<SegmentedControl*>(view->modePicker());
    ASSERT_NE(picker, nullptr);
    const std::string shown = ConnectionsTabView::modeTitle(mode).toStdString();
    ASSERT_TRUE(picker->isVisible()) << shown;
    // The controls beside the picker in its row.
    std::vector<QWidget*> row;
    // Direct children only: these are the picker's siblings. A deeper search would also return
    // widgets inside the picker, which overlap its segments by nature. Hidden siblings take no
    // room and are left out.
    for (QWidget* w : picker->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w != picker && w->isVisible()) row.push_back(w);
    }
    for (int i = 0; i < picker->count(); ++i) {
      const std::string segment = picker->labels()[i].toStdString();
      const QRect r = on_window(picker, picker->segmentRect(i));
      EXPECT_TRUE(inside.contains(r)) << segment << " in " << shown;
      // A segment can lie inside the window and still be cut off by the picker's own edge, so it
      // is checked against both.
      EXPECT_TRUE(picker->rect().contains(picker->segmentRect(i))) << segment << " in " << shown;
      for (QWidget* w : row) {
        EXPECT_FALSE(r.intersects(on_window(w, w->rect())))
            << segment << " under " << w->metaObject()->className() << " " << w->objectName().toStdString()
            << " in " << shown;
      }
    }
  }
}

TEST(AppShell, NoTrayNoteInTheSidebarOnlyWithoutATray) {
  for (const bool tray : {false, true}) {
    Shell s;
    s.tray = tray;
    s.shell->launch();
    auto* note = s.shell->mainContent()->findChild<QLabel*>(QStringLiteral("noTray"));
    ASSERT_NE(note, nullptr);
    // isHidden() reports the note's own state, whatever its parents are doing, so the check does
    // not depend on the window being exposed. The note exists with a tray too and is merely
    // hidden.
    EXPECT_EQ(note->isHidden(), tray);
    if (!tray) {
      EXPECT_EQ(note->text(), QStringLiteral("This desktop has no system tray; Ondara runs while its window is open."));
    }
  }
}

// The note follows the tray as it is now: told that the icon appeared or went, or at the header's
// next redraw, not only as it was when the window was built.
TEST(AppShell, TheNoTrayNoteFollowsTheTray) {
  Shell s;
  s.shell->launch();
  auto* window = s.shell->mainContent();
  auto* note = window->findChild<QLabel*>(QStringLiteral("noTray"));
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isHidden());
  s.tray = true;  // the icon docked
  s.shell->trayChanged();
  // trayChanged() must reach the note at once. The two later changes are not announced, so there
  // redrawHeader() has to ask the tray probe again by itself.
  EXPECT_TRUE(note->isHidden());
  s.tray = false;  // the panel went away
  window->redrawHeader();
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(), QStringLiteral("This desktop has no system tray; Ondara runs while its window is open."));
  s.tray = true;
  window->redrawHeader();
  EXPECT_TRUE(note->isHidden());
}

// Returns the first action below the window whose text matches exactly, or null. An ampersand
// marking a mnemonic is part of QAction::text(), so an action titled "&Cut" would not be found as
// "Cut".
QAction* find_action(QMainWindow& window, const QString& title) {
  for (QAction* a : window.findChildren<QAction*>()) {
    if (a->text() == title) return a;
  }
  return nullptr;
}

TEST(AppShell, MenusUseCtrlAndEditActsOnTheFocusWidget) {
  Shell s;
  s.shell->launch();
  s.settings_shown = true;
  s.shell->showSettings();
  QMainWindow& main = *s.shell->mainWindow();
  const std::pair<QString, QString> items[] = {
      {QStringLiteral("Settings\u2026"), QStringLiteral("Ctrl+,")}, {QStringLiteral("Quit Ondara"), QStringLiteral("Ctrl+Q")},
      {QStringLiteral("Undo"), QStringLiteral("Ctrl+Z")},           {QStringLiteral("Redo"), QStringLiteral("Ctrl+Shift+Z")},
      {QStringLiteral("Cut"), QStringLiteral("Ctrl+X")},            {QStringLiteral("Copy"), QStringLiteral("Ctrl+C")},
      {QStringLiteral("Paste"), QStringLiteral("Ctrl+V")},          {QStringLiteral("Select All"), QStringLiteral("Ctrl+A")},
      {QStringLiteral("Close"), QStringLiteral("Ctrl+W")},
  };
  // Each window is searched for itself, because the settings window needs its own full set of
  // actions for the shortcuts to work while it is in front.
  for (QMainWindow* window : {&main, s.shell->settingsWindow()}) {
    for (const auto& [title, keys] : items) {
      QAction* action = find_action(*window, title);
      ASSERT_NE(action, nullptr) << title.toStdString();
      EXPECT_EQ(action->shortcut(), QKeySequence(keys)) << title.toStdString();
    }
  }
  QStringList menus;
  for (QAction* a : main.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{QStringLiteral("Ondara"), QStringLiteral("Edit"), QStringLiteral("Window")}));

  // Owned by the main content and destroyed with it, so the test does not delete it.
  auto* edit = new QLineEdit(QStringLiteral("some text"), s.shell->mainContent());
  edit->show();
  main.activateWindow();
  edit->setFocus();
  // Focus arrives only once the platform has activated the window. Triggering Select All earlier
  // would act on another widget or on none.
  ASSERT_TRUE(testing::run_until([&] { return QApplication::focusWidget() == edit; }));
  find_action(main, QStringLiteral("Select All"))->trigger();
  EXPECT_EQ(edit->selectedText(), QStringLiteral("some text"));

  // Window › Close on the settings window closes that window alone.
  find_action(*s.shell->settingsWindow(), QStringLiteral("Close"))->trigger();
  EXPECT_EQ(s.shell->settingsWindow(), nullptr);
  EXPECT_NE(s.shell->mainWindow(), nullptr);
  EXPECT_EQ(s.quits, 0);
}

TEST(AppShell, AuthorizeGoesToTheAgentAndAFailureShowsUnderTheBanner) {
  Shell s;
  s.shell->launch();
  // Looked up as a QFrame by object name, then cast. If the widget is missing or of another class
  // the result is null, and the assertion stops the test before it is used.
  auto* banner = dynamic_cast<LimitedModeBanner*>(
      s.shell->mainContent()->findChild<QFrame*>(QStringLiteral("limitedBanner")));
  ASSERT_NE(banner, nullptr);
  banner->authorizeButton()->click();
  EXPECT_EQ(s.authorizations, 1);
  // The markup must come back from outcomeText() unchanged. An empty outcome afterwards clears the
  // line, so an old failure does not stay under the banner.
  s.shell->authorizeFinished(QStringLiteral("Not authorized: <b>dismissed</b>"));
  EXPECT_EQ(banner->outcomeText(), QStringLiteral("Not authorized: <b>dismissed</b>"));
  s.shell->authorizeFinished({});
  EXPECT_EQ(banner->outcomeText(), QString());
}

}  // namespace
}  // namespace ondara::ui

namespace ondara::ui {
namespace {

TEST(AppShellVisibility, TheDefaultProbeFollowsShowExposeAndMinimise) {
  // The daemon, the preferences and the alerts are declared before the controller and so outlive
  // it; p.alerts is a plain pointer. The shown probe is left unset here, which is what brings the
  // default one into play.
  testing::FakeDaemon user{ondac::cli::testing::by_method, testing::silent_script()};
  testing::MemoryPreferences prefs;
  AlertPreferences alerts(prefs.store());
  AppController::Probes p;
  p.userSocket = QString::fromStdString(user.socket_path());
  p.systemSocket = QStringLiteral("/nonexistent/ondac/daemon.sock");
  p.rootAnswers = [] { return false; };
  p.sendHistory = [] {};
  p.quit = [] {};
  p.alerts = &alerts;
  AppController shell(std::move(p));
  shell.launch();
  // Shown once the platform exposes the window.
  ASSERT_TRUE(testing::run_until([&] { return shell.dataActivity().isActive(); }));
  EXPECT_TRUE(shell.uiActivity().isActive());
  // Minimising and restoring are carried out by the platform and reported through events, so each
  // gate is waited for and not read straight after the call.
  shell.mainWindow()->showMinimized();
  ASSERT_TRUE(testing::run_until([&] { return !shell.dataActivity().isActive(); }));
  EXPECT_FALSE(shell.uiActivity().isActive());
  shell.mainWindow()->showNormal();
  ASSERT_TRUE(testing::run_until([&] { return shell.dataActivity().isActive(); }));
}

// A daemon that starts between two ticks is reached when its socket appears, not at the next tick
// (here an hour away): also the first time, when its folder does not exist yet, and after it
// stopped and started again. A socket that is there but refuses (bound, not yet listening) is
// asked again shortly until it listens. The folders are watched only while they matter.
TEST(AppShellVisibility, ADaemonThatStartsIsReachedWhenItsSocketAppears) {
  ondac::cli::testing::TempDir home;
  // The temporary home exists but its .ondac folder does not, which is the state before a daemon
  // has ever run.
  const QString socket = QString::fromStdString(home.path()) + QStringLiteral("/.ondac/daemon.sock");
  testkit::ScriptedDaemon daemon({}, socket);
  testing::MemoryPreferences prefs;
  AlertPreferences alerts(prefs.store());
  int asked = 0;
  bool shown = true;
  AppController::Probes p;
  p.userSocket = socket;
  p.systemSocket = QStringLiteral("/nonexistent/ondac/daemon.sock");
  p.rootAnswers = [] { return false; };
  // Counts each question and then really tries the socket, so a test can tell that the controller
  // asked and was refused. The path is copied into the probe, while asked is held by reference and
  // must outlive the controller.
  p.userAnswers = [&asked, path = socket.toStdString()] {
    ++asked;
    return model::accepts(path);
  };
  p.shown = [&shown](QWidget* w) { return w != nullptr && shown; };
  p.sendHistory = [] {};
  p.quit = [] {};
  p.alerts = &alerts;
  // The next regular tick is an hour off, so a connection within this test can only come from the
  // folder watch or the retries. 2000 retries 5 ms apart span about ten seconds, which leaves time
  // for the late listen() below.
  p.connectionPeriod = std::chrono::hours(1);
  p.socketRetry = std::chrono::milliseconds(5);
  p.socketRetries = 2000;
  AppController shell(std::move(p));
  shell.launch();
  auto& client = shell.client();
  ASSERT_FALSE(client.isConnected());
  // The daemon has never run: its folder is not there, the home folder is watched for it.
  EXPECT_EQ(shell.watchedFolders(), QStringList{QString::fromStdString(home.path())});

  ASSERT_TRUE(daemon.start());
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  EXPECT_TRUE(shell.watchedFolders().isEmpty()) << "nothing to watch on the user daemon without a system one";

  daemon.stop();
  ASSERT_TRUE(testing::run_until([&] { return !client.isConnected(); }));
  // After the first start the folder exists, so it is watched itself and no longer the home folder
  // above it.
  EXPECT_EQ(shell.watchedFolders(), QStringList{QFileInfo(socket).absolutePath()});
  ASSERT_TRUE(daemon.start());
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));

  daemon.stop();
  ASSERT_TRUE(testing::run_until([&] { return !client.isConnected(); }));
  // Waiting for the count to rise proves that the bound socket was tried and refused. Without
  // that, the check that the client is not connected could pass merely because nothing had
  // happened yet.
  const int before = asked;
  ASSERT_TRUE(daemon.start(false));
  ASSERT_TRUE(testing::run_until([&] { return asked > before; }));
  EXPECT_FALSE(client.isConnected());
  // Starting to listen changes nothing in the folder, so the watch stays silent and only a retry
  // can notice it.
  ASSERT_TRUE(daemon.listen());
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));

  // No window shown: nothing is watched.
  shown = false;
  shell.updateActivity();
  EXPECT_FALSE(shell.dataActivity().isActive());
  EXPECT_TRUE(shell.watchedFolders().isEmpty());
}

}  // namespace
}  // namespace ondara::ui
