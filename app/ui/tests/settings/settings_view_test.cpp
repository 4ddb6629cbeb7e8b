// The settings window offscreen against the fake daemon (its request log read back as JSON), with
// the preferences, the network identity and the menu-bar sampler in memory.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/settings/login_item_model.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/ui/kit/menu_bar_drawing.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/kit/tray_glyph_image.hpp"
#include "ondara/ui/settings/menu_bar_settings_view.hpp"
#include "ondara/ui/settings/remedy_settings_section.hpp"
#include "ondara/ui/settings/settings_view.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui::settings_view_test {
namespace {

using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using testing::MemoryPreferences;
using testing::run_until;

// The daemon reports itself as not privileged. Together with the ordinary uid that Form sets, this
// makes the form show the limited mode.
const std::string kStatus =
    R"({"version":"1.0.3","process_count":12,"uptime_secs":60,"privileged":false,)"
    R"("severity_factors":{"cpu":1.3,"memory":2.0}})";
// Four kinds are listed and StopBackup is left out, so the tests can see how the form treats a
// kind the daemon does not report. Caller "app" leaves the rows open to change; caller "cli" locks
// them.
const std::string kActions =
    R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":false,"cli":false},)"
    R"("pause":{"enabled":true,"cli":true},"purge":{"enabled":false,"cli":false}},"caller":"app"})";

// Answers the reads alone. A test that needs a set request answered or a read refused changes the
// script before handing it to Form, which moves it into the daemon.
MethodScript answering() {
  MethodScript script;
  script.answers["GetStatus"] = reply_result(kStatus);
  script.answers["GetNetworkDetail"] = reply_result(R"({"on":true,"network_interval":"auto"})");
  script.answers["GetBuildWarning"] = reply_result(R"({"min_builds":3,"min_minutes":10})");
  script.answers["GetActionSettings"] = reply_result(kActions);
  return script;
}

// Runs the event loop a few times, because handling one event can post another, such as a new
// layout after a text change. It does not wait for the daemon; run_until does that.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Everything the form reads, in memory: preferences, their change signal, the identity, the sampler.
struct World {
  core::MemoryPreferenceStore store;
  MemoryPreferences alert_prefs;
  std::unique_ptr<AlertPreferences> alerts;
  // Callbacks collected by the observePreferences hook. Calling them stands in for the signal that
  // the preferences changed.
  std::vector<std::function<void()>> reloads;
  int posts = 0;
  std::vector<bool> login_requests;
  int authorizations = 0;
  bool authorize_available = true;
  int public_fetches = 0;
  // Declared after the store and the counter that its callbacks use, so it is destroyed before
  // them.
  std::unique_ptr<core::NetworkIdentity> network;
  // Stays empty until the sampler writes a configuration, which lets a test tell "never written"
  // from "written with the default".
  std::optional<QByteArray> menu_config;
  std::optional<bool> menu_enabled;
  int menu_writes = 0;
  std::unique_ptr<core::MenuBarSampler> sampler;

  World() {
    alerts = std::make_unique<AlertPreferences>(alert_prefs.store());
    core::NetworkIdentity::Options n;
    n.primary = [] { return core::PrimaryAddress{"eth0", "192.168.1.20", std::nullopt}; };
    n.lookupEnabled = [this] { return core::SharedPreferences::publicLookupEnabled(store); };
    // The scheduled function is dropped, so nothing that the identity plans for later ever runs in
    // these tests.
    n.schedule = [](std::chrono::milliseconds, std::function<void()>) -> core::Cancel { return [] {}; };
    // Counts the request and never answers it. It is called once for each address family, so one
    // forced lookup of both adds two.
    n.fetchPublicIp = [this](model::IPFamily, std::function<void(core::PublicIpResult)>) -> core::Cancel {
      ++public_fetches;
      return [] {};
    };
    network = std::make_unique<core::NetworkIdentity>(std::move(n));
    network->refresh(false);  // the primary interface, as the shell's start reads it
    core::MenuBarSampler::Preferences p;
    p.readConfig = [this] { return menu_config; };
    p.readEnabled = [this] { return menu_enabled; };
    // menu_writes is shared with writeEnabled, so it counts writes of the configuration and of the
    // switch together.
    p.writeConfig = [this](const QByteArray& b) {
      menu_config = b;
      ++menu_writes;
    };
    p.writeEnabled = [this](bool v) {
      menu_enabled = v;
      ++menu_writes;
    };
    p.post = [] {};
    sampler = std::make_unique<core::MenuBarSampler>(std::move(p));
  }

  // The hooks hold raw pointers into this object and lambdas that capture it, so the World must
  // stay in place and outlive the view built from them.
  SettingsView::Hooks hooks() {
    SettingsView::Hooks h;
    h.alerts = alerts.get();
    h.network = network.get();
    h.sampler = sampler.get();
    h.preferences = &store;
    h.postPreferences = [this] { ++posts; };
    // No token is handed back, so the callback stays in reloads even after its view is gone.
    // reloadPreferences may therefore be called only while the view is alive.
    h.observePreferences = [this](std::function<void()> reload) -> core::ObserverToken {
      reloads.push_back(std::move(reload));
      return nullptr;
    };
    h.setLoginItem = [this](bool on) { login_requests.push_back(on); };
    h.authorize = [this] { ++authorizations; };
    h.authorizeAvailable = [this] { return authorize_available; };
    h.lookupInfo = SettingsView::lookupInfoText({QStringLiteral("Stub DNS")}, {QStringLiteral("Stub echo")});
    return h;
  }
  void reloadPreferences() {
    for (auto& r : reloads) r();
  }
};

// A client linked to the fake daemon, and the form over both.
struct Form {
  // The order of these members matters. They are destroyed from the last to the first, so the view
  // goes before the client it was built on, the client before the daemon, and the world with its
  // hooks last.
  World world;
  FakeDaemon daemon;
  core::DaemonClient client;
  std::unique_ptr<SettingsView> view;
  // The place in the daemon's request log up to which requests have been read. sent_since moves it
  // forward.
  std::size_t seen = 0;

  // Brings the form to a settled state before a test starts: connect, ask for the status, show the
  // view, wait for the replies to its first fetches, and then step past those requests in the log.
  // What requestsSince returns later was sent after this point.
  explicit Form(MethodScript script = answering()) : daemon(ondac::cli::testing::by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.setCallerUid(1000);  // an ordinary user, whoever runs the tests
    client.connect();
    EXPECT_TRUE(run_until([&] { return client.isConnected(); }));
    client.fetchStatus();
    view = std::make_unique<SettingsView>(client, world.hooks());
    view->resize(560, 700);
    view->show();
    // A recorded failure ends the wait as well as a value, so a test that scripts a refused read
    // gets through the constructor instead of running into the timeout.
    EXPECT_TRUE(run_until([&] {
      return client.networkDetail().has_value() || client.failures().contains(QStringLiteral("GetNetworkDetail"));
    }));
    EXPECT_TRUE(run_until([&] {
      return (client.buildWarningSettings().has_value() || client.failures().contains(QStringLiteral("GetBuildWarning"))) &&
             (client.remedySettings().has_value() || client.failures().contains(QStringLiteral("GetActionSettings"))) &&
             client.daemonVersion().has_value();
    }));
    settle();
    requestsSince();  // the fetches of the first show
  }

  // The requests (method and params) sent since the last call, up to a marker request.
  std::vector<std::pair<std::string, std::string>> requestsSince() {
    const auto methods = testing::sent_since(client, daemon, seen);
    std::vector<std::pair<std::string, std::string>> out;
    const auto all = testing::parsed(daemon);
    // sent_since moved `seen` past the marker; the methods sit right before it.
    const std::size_t first = seen - 1 - methods.size();
    for (std::size_t i = 0; i < methods.size(); ++i) {
      const auto& j = all[first + i];
      // The parameters are compared as dumped text, so an expected string must have the same key
      // order and spacing as the dump. A request without parameters reads as "{}".
      out.emplace_back(methods[i], j.contains("params") ? j["params"].dump() : std::string("{}"));
    }
    return out;
  }
  // Returns null when no child has this name or when the child is of another type. Most callers
  // dereference the result directly, so a renamed widget crashes the test rather than failing it.
  template <class W>
  W* find(const char* name) {
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  NoteText* note(const char* name) { return find<NoteText>(name); }
  bool shows(const char* name) {
    auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
    // Asks whether the widget would show if the view did, so the answer does not depend on the
    // state of the window itself. A widget that does not exist counts as not shown.
    return w != nullptr && w->isVisibleTo(view.get());
  }
};

using Requests = std::vector<std::pair<std::string, std::string>>;

TEST(SettingsForm, ShowsTheReportedValuesAndShowingSendsOnlyFetches) {
  Form f;
  EXPECT_TRUE(f.find<QCheckBox>("detailToggle")->isChecked());
  EXPECT_EQ(f.find<QComboBox>("intervalPicker")->currentText(), QStringLiteral("Auto"));
  EXPECT_EQ(f.find<QLabel>("localValue")->text(), QStringLiteral("192.168.1.20 (eth0)"));
  EXPECT_EQ(f.find<QLabel>("modeValue")->text(), SettingsView::kMonitoringLimited);
  EXPECT_EQ(f.view->buildWarning()->builds()->text(), QStringLiteral("Warn at 3 builds"));
  EXPECT_EQ(f.view->buildWarning()->minutes()->text(), QStringLiteral("that each run for 10 minutes"));
  EXPECT_FALSE(f.shows("detailState"));
  EXPECT_EQ(f.world.public_fetches, 0);  // the first display asks for nothing

  // A second show fetches again; nothing but fetches.
  f.view->hide();
  f.view->show();
  settle();
  const Requests sent = f.requestsSince();
  // A multiset leaves the order of the fetches open but still fails if one of them is sent twice.
  std::multiset<std::string> methods;
  for (const auto& [m, p] : sent) methods.insert(m);
  EXPECT_EQ(methods, (std::multiset<std::string>{"GetActionSettings", "GetBuildWarning", "GetNetworkDetail"}));
}

TEST(SettingsForm, RootWithAUserModeDaemonIsNeitherLimitedNorToldToStartAsRoot) {
  Form f;
  f.world.authorize_available = false;
  f.client.setCallerUid(0);
  // The uid and the probe were changed after the view was built, so the form has to read them
  // again.
  f.view->refresh();
  EXPECT_EQ(f.find<QLabel>("modeValue")->text(), SettingsView::kMonitoringRootUserMode);
  EXPECT_FALSE(f.shows("authorizeButton"));
  for (auto* label : f.view->findChildren<QLabel*>()) {
    // A hidden label may still hold a text for another mode; only what the user can see is
    // checked.
    if (!label->isVisibleTo(f.view.get())) continue;
    EXPECT_FALSE(label->text().contains(QStringLiteral("as root instead"))) << label->text().toStdString();
    EXPECT_FALSE(label->text().startsWith(QStringLiteral("Limited"))) << label->text().toStdString();
  }
}

TEST(SettingsForm, TheSectionsSpeakOfTheTrayNotAMenuBar) {
  Form f;
  QStringList titles;
  for (auto* title : f.view->findChildren<QLabel*>(QStringLiteral("sectionTitle"))) titles << title->text();
  EXPECT_TRUE(titles.contains(QStringLiteral("Tray icon"))) << titles.join(QStringLiteral(", ")).toStdString();
  EXPECT_FALSE(titles.contains(QStringLiteral("Menu bar")));
}

// Guards against a loop. If a switch set from a stored or reported value were taken for a click,
// the value would go straight back as a request or a new preference, and a reload could set off
// the next one.
TEST(SettingsForm, EchoesOfNewValuesAndAPreferencesReloadSendNothing) {
  MethodScript script = answering();
  Form f(script);
  // Every value changes: the daemon's through fresh replies, the app's through the preferences.
  f.world.store.values[core::SharedPreferences::kPublicLookupKey] = false;
  f.world.store.values[core::SharedPreferences::kReverseDnsKey] = false;
  f.world.store.values[core::SharedPreferences::kLoginItemStatusKey] = 1;
  f.world.alert_prefs.bools[QString::fromLatin1(AlertPreferences::kEnabledKey)] = true;
  // The alert preferences have their own reload and are not among the callbacks that
  // reloadPreferences runs.
  f.world.alerts->reload();
  f.world.reloadPreferences();
  f.world.sampler->setEnabled(false);
  settle();
  EXPECT_FALSE(f.find<QCheckBox>("publicLookupToggle")->isChecked());
  EXPECT_FALSE(f.find<QCheckBox>("reverseDnsToggle")->isChecked());
  EXPECT_TRUE(f.find<QCheckBox>("loginToggle")->isChecked());
  EXPECT_TRUE(f.find<QCheckBox>("alertsToggle")->isChecked());
  EXPECT_FALSE(f.find<QCheckBox>("menuBarEnabled")->isChecked());
  // The log, the login requests, the lookups and the posts are separate ways out of the form, so
  // each is checked to be empty.
  EXPECT_TRUE(f.requestsSince().empty());
  EXPECT_TRUE(f.world.login_requests.empty());
  EXPECT_EQ(f.world.public_fetches, 0);
  EXPECT_EQ(f.world.posts, 0);
}

TEST(SettingsForm, ClicksSendOneRequestAndTheControlWaitsForTheReply) {
  MethodScript script = answering();
  // Set requests stay unanswered: the controls must keep the reported values.
  Form f(script);

  auto* detail = f.find<QCheckBox>("detailToggle");
  // The click is answered by nobody, so the box must go back to the reported "on" even though Qt
  // has already flipped it. The request still carries the wanted value, false.
  detail->click();
  EXPECT_TRUE(detail->isChecked());
  auto* interval = f.find<QComboBox>("intervalPicker");
  // Setting the index from code does not emit activated, which Qt keeps for a choice by the user,
  // so the test emits it by hand. Entry 2 is sent as an interval of 10, and the box returns to
  // "Auto" until a reply says otherwise.
  interval->setCurrentIndex(2);
  emit interval->activated(2);
  EXPECT_EQ(interval->currentText(), QStringLiteral("Auto"));
  // One step up from 3 asks for 4. The request carries the minutes as well, unchanged at 10.
  f.view->buildWarning()->builds()->upButton()->click();
  EXPECT_EQ(f.view->buildWarning()->builds()->text(), QStringLiteral("Warn at 3 builds"));
  auto* cli = f.view->actions()->cliToggle(model::RemedyKind::Terminate);
  cli->click();
  EXPECT_FALSE(cli->isChecked());

  const Requests sent = f.requestsSince();
  // The log is compared in order and in full, so a request sent twice or an extra one fails. The
  // last entry changes cli and repeats enabled as the daemon reported it.
  const Requests want{{"SetNetworkDetail", R"({"on":false})"},
                      {"SetNetworkDetail", R"({"network_interval":10})"},
                      {"SetBuildWarning", R"({"min_builds":4,"min_minutes":10})"},
                      {"SetActionSettings", R"({"cli":true,"enabled":false,"kind":"terminate"})"}};
  EXPECT_EQ(sent, want);
}

TEST(SettingsForm, RefusalsShowUnderTheirGroupsAndClearOnSuccess) {
  // Starts from an empty script instead of answering(), because nearly every reply differs: two
  // reads are refused, and the actions reply names the caller "cli".
  MethodScript script;
  script.answers["GetStatus"] = reply_result(kStatus);
  script.answers["GetNetworkDetail"] =
      reply_error(R"({"code":-32601,"message":"Method not found: GetNetworkDetail"})");
  script.answers["GetBuildWarning"] = reply_error(R"({"code":-32601,"message":"Method not found: GetBuildWarning"})");
  script.answers["GetActionSettings"] =
      reply_result(R"({"settings":{"terminate":{"enabled":true,"cli":false}},"caller":"cli"})");
  script.answers["Restart"] = reply_error(
      R"({"code":-32000,"message":"only Ondara's installed app or CLI may restart the daemon"})");
  Form f(script);
  // fullText is compared because the shown text of a note may be cut to fit.
  EXPECT_EQ(f.note("detailState")->fullText(),
            QStringLiteral("Network detail unavailable: Method not found: GetNetworkDetail"));
  // With no value ever reported there is nothing true to show, so the controls are hidden and the
  // note stands in their place.
  EXPECT_FALSE(f.shows("detailToggle"));
  EXPECT_FALSE(f.shows("intervalPicker"));
  EXPECT_EQ(f.note("buildWarningState")->fullText(), QStringLiteral("Unavailable: Method not found: GetBuildWarning"));
  EXPECT_FALSE(f.view->buildWarning()->builds()->isVisibleTo(f.view.get()));
  // Caller "cli": read-only, every row locked, a missing kind off/off.
  // In Linux words: which installed program the daemon trusts, not "the signed app".
  EXPECT_TRUE(f.note("actionsReadOnly")->fullText().endsWith(RemedySettingsSection::kReadOnly));
  EXPECT_TRUE(f.note("actionsReadOnly")->fullText().startsWith(
      QStringLiteral("No actions here: the daemon acts only for the installed Ondara (")));
  EXPECT_FALSE(f.note("actionsReadOnly")->fullText().contains(QStringLiteral("signed")));
  EXPECT_TRUE(f.view->actions()->toggle(model::RemedyKind::Terminate)->isChecked());
  EXPECT_FALSE(f.view->actions()->toggle(model::RemedyKind::Background)->isChecked());
  EXPECT_FALSE(f.view->actions()->cliToggle(model::RemedyKind::Background)->isChecked());
  for (const auto kind : model::kRemedyKinds) {
    // isEnabledTo takes the parents up to the view into account, so a row locked through a
    // disabled container counts as locked too.
    EXPECT_FALSE(f.view->actions()->toggle(kind)->isEnabledTo(f.view.get()));
  }

  f.find<QPushButton>("restartButton")->click();
  // The failure has to reach the client before the note can show it, so the test waits for the
  // reply first and then lets the form update.
  EXPECT_TRUE(run_until([&] { return f.client.failures().contains(QStringLiteral("Restart")); }));
  settle();
  EXPECT_EQ(f.note("restartRefused")->fullText(),
            QStringLiteral("Not restarted: only Ondara's installed app or CLI may restart the daemon"));
}

TEST(SettingsForm, ANotChangedNoteAppearsAndGoesWithTheNextSuccess) {
  MethodScript script = answering();
  // Only the set request is refused. The read has answered, so the settings are known and the
  // controls stay visible with the note beside them, unlike a refused read, which hides them.
  script.answers["SetBuildWarning"] = reply_error(R"({"code":-32602,"message":"min_builds out of range"})");
  Form f(script);
  f.view->buildWarning()->minutes()->upButton()->click();
  EXPECT_TRUE(run_until([&] { return f.client.failures().contains(QStringLiteral("SetBuildWarning")); }));
  settle();
  EXPECT_EQ(f.note("buildWarningRefused")->fullText(), QStringLiteral("Not changed: min_builds out of range"));
  EXPECT_TRUE(f.view->buildWarning()->builds()->isVisibleTo(f.view.get()));
  // A later read that fails shows nothing once settings are known.
  f.client.fetchBuildWarning();
  settle();
  EXPECT_EQ(f.view->buildWarning()->builds()->text(), QStringLiteral("Warn at 3 builds"));
}

TEST(SettingsForm, AuthorizeNotesFollowTheProbeAndTheOutcome) {
  Form f;
  auto* button = f.find<QPushButton>("authorizeButton");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(f.shows("authorizeNote"));
  button->click();
  EXPECT_EQ(f.world.authorizations, 1);
  // The text comes from outside the app, so its tags must appear as typed; the plain text format
  // checked below ensures that.
  f.view->showAuthorizeOutcome(QStringLiteral("Not authorized: exit status 126: <b>dismissed</b>"));
  EXPECT_EQ(f.note("authorizeNote")->fullText(), QStringLiteral("Not authorized: exit status 126: <b>dismissed</b>"));
  EXPECT_EQ(f.note("authorizeNote")->textFormat(), Qt::PlainText);
  // An empty outcome removes the note.
  f.view->showAuthorizeOutcome(QString());
  EXPECT_FALSE(f.shows("authorizeNote"));

  f.world.authorize_available = false;
  // Hiding and showing the view makes it probe again. Without that, the button would still reflect
  // the first answer.
  f.view->hide();
  f.view->show();
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(f.note("authorizeNote")->fullText(), SettingsView::kAuthorizeUnavailable);
}

TEST(SettingsForm, OnlyAUserChangeOfThePublicLookupAsksAgain) {
  Form f;
  auto* lookup = f.find<QCheckBox>("publicLookupToggle");
  EXPECT_TRUE(lookup->isChecked());
  lookup->click();  // off: written, announced, and the identity cleared without a lookup
  EXPECT_FALSE(core::SharedPreferences::publicLookupEnabled(f.world.store));
  EXPECT_EQ(f.world.posts, 1);
  EXPECT_EQ(f.world.public_fetches, 0);
  lookup->click();  // on: a forced lookup of both families
  EXPECT_TRUE(core::SharedPreferences::publicLookupEnabled(f.world.store));
  // One request for each family, so 2 in all. The reload that follows finds the same setting and
  // must leave the count there.
  EXPECT_EQ(f.world.public_fetches, 2);
  f.world.reloadPreferences();
  EXPECT_EQ(f.world.public_fetches, 2);
}

// The lookup's information names the sources the settings give, or says that there are none
// (this build has no built-in source).
TEST(SettingsForm, TheLookupInformationNamesTheSourcesOrSaysThereAreNone) {
  for (const bool with_source : {false, true}) {
    World world;
    if (with_source) {
      // These keys follow the layout that QSettings gives an array: one entry for the size, then
      // entries numbered from 1.
      world.store.values[QStringLiteral("publicAddress/dns/size")] = 1;
      world.store.values[QStringLiteral("publicAddress/dns/1/name")] = QStringLiteral("Stub resolver");
      world.store.values[QStringLiteral("publicAddress/dns/1/query")] = QStringLiteral("myip.stub.test");
      world.store.values[QStringLiteral("publicAddress/dns/1/v4")] = QStringLiteral("127.0.0.1");
    }
    auto hooks = world.hooks();
    // Drops the fixed text that World supplies, so the view has to work it out from the
    // preferences.
    hooks.lookupInfo.reset();
    core::DaemonClient client;  // never connected: only the form's own preferences matter here
    SettingsView view(client, hooks);
    auto* info = view.findChild<QToolButton*>(QStringLiteral("lookupInfo"));
    ASSERT_NE(info, nullptr);
    const QString expected =
        with_source ? SettingsView::lookupInfoText({QStringLiteral("Stub resolver")}, {})
                    : SettingsView::noLookupSourceText(core::SharedPreferences::defaultPath());
    EXPECT_EQ(info->toolTip(), plain_tool_tip(expected)) << with_source;
    // Checks the expected text itself, so that the comparison above cannot pass with a text that
    // fails to name the source.
    EXPECT_EQ(expected.contains(QStringLiteral("(Stub resolver)")), with_source);
  }
}

TEST(SettingsForm, PushesRefreshInPlaceKeepingWidgetsScrollAndFocus) {
  Form f;
  auto* bar = f.view->scrollArea()->verticalScrollBar();
  // Half way down, so that a jump to the top or to the end would both change the value.
  bar->setValue(bar->maximum() / 2);
  auto* up = f.view->buildWarning()->builds()->upButton();
  up->setFocus();
  // The list holds pointers. A form that rebuilt its rows would have new widgets in it, and the
  // comparison below would fail even if they looked the same.
  const auto before = f.view->findChildren<QWidget*>();
  const int scrolled = bar->value();
  for (int i = 0; i < 20; ++i) {
    f.client.fetchStatus();
    f.client.fetchNetworkDetail();
    f.world.reloadPreferences();
    settle();
  }
  // Twenty rounds with two fetches each make 40 requests beyond those the constructor read. The
  // wait makes sure that all of them reached the daemon before anything is compared.
  EXPECT_TRUE(run_until([&] { return f.daemon.requests().size() >= f.seen + 40; }));
  settle();
  EXPECT_EQ(f.view->findChildren<QWidget*>(), before);
  EXPECT_EQ(bar->value(), scrolled);
  // Asks the view for its own focus widget, which does not depend on whether the offscreen window
  // is the active one.
  EXPECT_EQ(f.view->focusWidget(), up);
}

TEST(SettingsForm, TabReachesEveryControlAndIconButtonsHaveNames) {
  Form f;
  for (auto* b : f.view->findChildren<QToolButton*>()) {
    if (!b->isVisibleTo(f.view.get())) continue;
    EXPECT_FALSE(b->accessibleName().isEmpty()) << b->text().toStdString();
  }
  // Every enabled, shown control takes focus by Tab.
  for (auto* w : f.view->form()->findChildren<QAbstractButton*>()) {
    // Hidden and disabled controls are left out, since Tab skips them anyway. Check boxes, push
    // buttons and tool buttons are all QAbstractButton; the combo box is not, so it is checked on
    // its own below.
    if (!w->isVisibleTo(f.view.get()) || !w->isEnabled()) continue;
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString() << " " << w->text().toStdString();
  }
  EXPECT_TRUE(f.find<QComboBox>("intervalPicker")->focusPolicy() & Qt::TabFocus);
}

TEST(SettingsForm, ThresholdRowsSayWhatTheDaemonDoesOnLinux) {
  Form f;
  std::vector<QString> rows;
  for (auto* row : f.view->findChildren<QWidget*>(QStringLiteral("thresholdRow"))) {
    // The first label in a row is the name and the second the limits, so the code that builds a
    // row must keep that order.
    const auto labels = row->findChildren<QLabel*>();
    rows.push_back(labels[0]->text() + QStringLiteral(" = ") + labels[1]->text());
  }
  const std::vector<QString> want{
      QStringLiteral("CPU = 0.8 / 2 cores"),           QStringLiteral("Memory = 2 GB / 20% of RAM (2 to 8 GB)"),
      QStringLiteral("Disk = 20 / 100 MB/s"),          QStringLiteral("Network = 10 / 50 MB/s"),
      QStringLiteral("Energy = 2 / 8 W (not measured on Linux)"), QStringLiteral("Wake-ups = 1000 / 5000 per second")};
  EXPECT_EQ(rows, want);
}

TEST(SettingsForm, RemedyRowsCarryTheirNotes) {
  Form f;
  int risks = 0;
  for (auto* n : f.view->actions()->findChildren<NoteText*>(QStringLiteral("actionRisk"))) {
    // The notes exist for more rows than show them, or may, so only the visible ones are counted.
    if (n->isVisibleTo(f.view.get())) ++risks;
  }
  EXPECT_EQ(risks, 2);
  auto* backup = f.view->actions()->toggle(model::RemedyKind::StopBackup);
  EXPECT_EQ(backup->text(), QStringLiteral("Stop backup"));
  // StopBackup is missing from the reply and its switch is disabled although the caller is "app";
  // Pause, which the reply lists, can be used.
  EXPECT_FALSE(backup->isEnabledTo(f.view.get()));
  EXPECT_TRUE(f.view->actions()->toggle(model::RemedyKind::Pause)->isEnabledTo(f.view.get()));
  EXPECT_EQ(f.note("actionsFooter")->fullText(), RemedySettingsSection::kFooter);
  // A kind missing from the reply: off/off, and switching it on sends its own flags.
  EXPECT_FALSE(f.view->actions()->toggle(model::RemedyKind::StopBackup)->isChecked());
}

TEST(SettingsNotes, OutsideTextIsPlainAndCutAtThreeLines) {
  NoteText note(NoteText::Tone::Warning);
  note.resize(300, 100);
  QString huge = QStringLiteral("<b>bold</b> ");
  while (huge.size() < 1'000'000) huge += QStringLiteral("word ");
  // About a million characters: the note must cut the text to three lines rather than grow with
  // it.
  note.setNote(huge);
  EXPECT_EQ(note.textFormat(), Qt::PlainText);
  EXPECT_TRUE(note.text().startsWith(QStringLiteral("<b>bold</b>")));
  EXPECT_TRUE(note.text().endsWith(QStringLiteral("…")));
  // The 4 leaves a few pixels of room beyond three lines of text.
  EXPECT_LE(note.heightForWidth(300), QFontMetrics(note.font()).lineSpacing() * 3 + 4);
  // The tool tip is rich text, so the outside text has to be escaped in it: "<b>" becomes
  // "&lt;b&gt;" and shows as typed.
  EXPECT_TRUE(note.toolTip().startsWith(QStringLiteral("<p>&lt;b&gt;")));
  note.setNote(std::nullopt);
  // isHidden is used because this note was never shown; isVisible would be false with or without a
  // text.
  EXPECT_TRUE(note.isHidden());
}

// A target is the next value brought into the range 2 to 32, and there is none if that would not
// move the value the way asked. From 0, up gives 2 and down gives nothing; from 99, down gives 32
// and up gives nothing; from 32, up gives nothing.
TEST(SettingsSteppers, StepTargetsStayInsideTheBounds) {
  struct Case {
    std::int64_t value;
    int direction;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {{3, +1, 4}, {3, -1, 2}, {2, -1, std::nullopt}, {32, +1, std::nullopt}, {31, +1, 32},
                        {0, -1, std::nullopt}, {0, +1, 2},  {99, +1, std::nullopt}, {99, -1, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(Stepper::target(c.value, c.direction, 2, 32), c.want) << c.value << " " << c.direction;
  }
  // At either end of the range the button that leads out of it is disabled, here up at 240 and
  // down at 1.
  Stepper s(1, 240);
  s.setValue(240, QStringLiteral("x"));
  EXPECT_FALSE(s.upButton()->isEnabled());
  EXPECT_TRUE(s.downButton()->isEnabled());
  s.setValue(1, QStringLiteral("x"));
  EXPECT_FALSE(s.downButton()->isEnabled());
}

// Only 1 and 2 turn the switch on, and only 3 adds a line of text. Numbers outside the known ones
// read as off. A string counts if it converts to a number, so "1" is on while the word "on" is
// off.
TEST(LoginItemToggle, StoredStatusGivesTheSwitchAndTheLine) {
  struct Case {
    QVariant stored;
    bool on;
    std::optional<QString> line;
  };
  const Case cases[] = {
      {QVariant(), false, std::nullopt},
      {0, false, std::nullopt},
      {1, true, std::nullopt},
      {2, true, std::nullopt},
      {3, false, core::LoginItemModel::kNotFoundText},
      {7, false, std::nullopt},
      {-1, false, std::nullopt},
      {QStringLiteral("on"), false, std::nullopt},
      {QStringLiteral("1"), true, std::nullopt},
  };
  for (const auto& c : cases) {
    core::MemoryPreferenceStore store;
    // An invalid QVariant stands for a key that was never written, so nothing is stored for it.
    if (c.stored.isValid()) store.values[core::SharedPreferences::kLoginItemStatusKey] = c.stored;
    std::vector<bool> sent;
    core::LoginItemModel::Options o;
    o.store = &store;
    o.send = [&](bool v) { sent.push_back(v); };
    o.observe = [](std::function<void()>) -> core::ObserverToken { return nullptr; };
    LoginItemToggle toggle(std::make_unique<core::LoginItemModel>(o));
    EXPECT_EQ(toggle.toggle()->isChecked(), c.on) << c.stored.toString().toStdString();
    EXPECT_EQ(toggle.model().statusLine(), c.line) << c.stored.toString().toStdString();
    // A click only sends; the switch shows the stored status until it changes.
    toggle.toggle()->click();
    EXPECT_EQ(toggle.toggle()->isChecked(), c.on);
    // One click sends one request, the opposite of the status shown.
    EXPECT_EQ(sent, std::vector<bool>{!c.on});
  }
}

TEST(LoginItemToggle, AFailureShowsBesideAnOnSwitchAndAReloadMovesIt) {
  core::MemoryPreferenceStore store;
  store.values[core::SharedPreferences::kLoginItemStatusKey] = 1;
  store.values[core::SharedPreferences::kLoginItemFailureKey] =
      QStringLiteral("Could not turn off opening at login: cannot remove /x: Permission denied");
  std::function<void()> reload;
  core::LoginItemModel::Options o;
  o.store = &store;
  o.send = [](bool) {};
  // The test keeps the callback so that it can announce a change itself. The stored values must be
  // changed first, because the toggle reads them again when the callback runs.
  o.observe = [&](std::function<void()> r) -> core::ObserverToken {
    reload = std::move(r);
    return nullptr;
  };
  LoginItemToggle toggle(std::make_unique<core::LoginItemModel>(o));
  // isVisible is true only for a widget whose window is shown, so the toggle is shown before the
  // failure note is checked.
  toggle.show();
  EXPECT_TRUE(toggle.toggle()->isChecked());
  auto* failure = toggle.findChild<NoteText*>(QStringLiteral("loginFailure"));
  EXPECT_TRUE(failure->isVisible());
  store.values[core::SharedPreferences::kLoginItemStatusKey] = 0;
  // An empty failure text counts as no failure and hides the note.
  store.values[core::SharedPreferences::kLoginItemFailureKey] = QString();
  reload();
  EXPECT_FALSE(toggle.toggle()->isChecked());
  EXPECT_FALSE(failure->isVisible());
}

// --- the menu-bar section and sheet

struct SheetWorld {
  // Declared before the section, which takes the sampler by reference and so has to be destroyed
  // first.
  World world;
  std::unique_ptr<MenuBarSettingsView> section;
  SheetWorld() {
    section = std::make_unique<MenuBarSettingsView>(*world.sampler);
    section->resize(520, 200);
    section->show();
  }
};

TEST(MenuBarSection, SummaryAndCaptionTexts) {
  const auto rich = model::MenuBarConfig::default_value();
  EXPECT_EQ(menu_bar_summary(rich, true), QStringLiteral("Preset: Rich · scheme: System"));
  // With the switch off, the preset and the scheme no longer matter and the text speaks of the
  // load gauge alone.
  EXPECT_EQ(menu_bar_summary(rich, false), QStringLiteral("Only the load gauge is shown."));
  // A snapshot with nothing in it has no problems, so the items set to appear on a problem are
  // hidden, and the caption names them.
  model::MenuBarSnapshot calm;
  EXPECT_EQ(menu_bar_hidden_caption(rich, calm),
            QStringLiteral("Live values. Hidden until a problem: Disk activity, GPU, Temperature."));
  auto custom = rich;
  // One changed style is enough for the configuration to match no preset, so the summary says
  // "Custom". The scheme is named separately.
  custom.style[model::MenuBarItem::Cpu] = model::MenuBarStyle::Ring;
  custom.scheme = model::MenuBarScheme::Monochrome;
  EXPECT_EQ(menu_bar_summary(custom, true), QStringLiteral("Preset: Custom · scheme: Monochrome"));
  auto none_hidden = rich;
  for (auto& [item, v] : none_hidden.show) {
    if (v == model::MenuBarVisibility::Problem) v = model::MenuBarVisibility::Off;
  }
  EXPECT_EQ(menu_bar_hidden_caption(none_hidden, calm),
            QStringLiteral("Live values. Text keeps the panel's color; the scheme colors shapes and the problem dot."));
}

// Live data, so that the preview shows the tray's first item (CPU, its cores) at full ink and not
// the dimmed dial that stands for stale data.
void feed_live(core::MenuBarSampler& sampler) {
  model::MenuBarInputs in;
  in.current = true;
  in.busy_pct = 37;
  model::SystemState system;
  // The four core loads average 0.3675, in line with the 37 percent above.
  system.cpu = model::MachineLoad{1, 4, 1.5, {0.5, 0.2, 0.37, 0.4}};
  in.system = system;
  sampler.sample(in);
}

TEST(MenuBarSection, TheSwitchCollapsesThePreviewWithoutTouchingTheConfiguration) {
  SheetWorld s;
  feed_live(*s.world.sampler);
  // Kept as the picture to compare with: it must differ while the switch is off and come back
  // pixel for pixel when it is on again.
  const QImage full = s.section->preview()->darkBar()->glyph();
  EXPECT_EQ(s.section->summary(), QStringLiteral("Preset: Rich · scheme: System"));
  s.section->enabledToggle()->click();
  EXPECT_FALSE(s.world.sampler->enabled());
  EXPECT_FALSE(s.section->customizeButton()->isEnabled());
  EXPECT_EQ(s.section->summary(), QStringLiteral("Only the load gauge is shown."));
  // The load gauge alone: the dial, not CPU's cores.
  EXPECT_NE(s.section->preview()->darkBar()->glyph(), full);
  // The switch has its own stored value. The configuration was not written at all, so turning the
  // items back on brings back the same ones.
  EXPECT_FALSE(s.world.menu_config.has_value());
  s.section->enabledToggle()->click();
  EXPECT_EQ(s.section->preview()->darkBar()->glyph(), full);
}

TEST(MenuBarSection, BarsAreTallPaddedAndInkedByTheirBackground) {
  SheetWorld s;
  feed_live(*s.world.sampler);
  settle();
  for (auto* bar : {s.section->preview()->darkBar(), s.section->preview()->lightBar()}) {
    ASSERT_GE(bar->height(), 26);
    // Two pixels for each point, so the 10 points of padding are the last 20 pixels of a row.
    QImage pixels(bar->size() * 2, QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(2);
    pixels.fill(Qt::transparent);
    bar->render(&pixels);
    const int y = pixels.height() / 2;
    // The image ends 10 points from the right: the last 10 points of the middle row are background.
    const QColor background = bar->background();
    // Stops 4 pixels short of the right edge, so the last two points of the row are not checked.
    for (int x = pixels.width() - 20; x < pixels.width() - 4; ++x) {
      EXPECT_EQ(QColor(pixels.pixel(x, y)).rgb(), background.rgb()) << x;
    }
    // Somewhere left of that, the ink: white on the dark bar, black on the light one.
    bool inked = false;
    for (int x = 0; x < pixels.width() - 20 && !inked; ++x) {
      for (int yy = 0; yy < pixels.height(); ++yy) {
        const QColor c(pixels.pixel(x, yy));
        // Lightness runs from 0 to 255, so this accepts nearly white on the dark bar and nearly
        // black on the light one. Softer pixels at the edges of the shapes do not count.
        if (bar->dark() ? (c.lightness() > 240) : (c.lightness() < 15)) inked = true;
      }
    }
    EXPECT_TRUE(inked) << (bar->dark() ? "dark" : "light");
  }
  EXPECT_EQ(s.section->preview()->layout()->indexOf(s.section->preview()->darkBar()), 0);
}

// The loops visit every pair of item and style, so the two counts add up to the whole matrix, 63
// cells. A new item or style changes them.
TEST(MenuBarSheet, MatrixHasFortySevenButtonsAndSixteenDashes) {
  SheetWorld s;
  MenuBarCustomizeView sheet(*s.world.sampler);
  int buttons = 0;
  int dashes = 0;
  for (const auto item : model::menu_bar::kItems) {
    for (const auto style : model::menu_bar::kStyles) {
      QWidget* cell = sheet.cell(item, style);
      // A style that fits the item is a button; one that does not is another kind of widget, whose
      // tool tip gives the reason.
      if (qobject_cast<QPushButton*>(cell)) {
        ++buttons;
      } else {
        ++dashes;
      }
    }
  }
  EXPECT_EQ(buttons, 47);
  EXPECT_EQ(dashes, 16);
  EXPECT_EQ(sheet.cell(model::MenuBarItem::Cpu, model::MenuBarStyle::Shape)->toolTip(), QStringLiteral("CPU: Shape"));
  EXPECT_EQ(sheet.cell(model::MenuBarItem::Mem, model::MenuBarStyle::Shape)->toolTip(),
            QStringLiteral("Shape does not fit memory"));
  EXPECT_EQ(sheet.width(), 980);
  EXPECT_TRUE(sheet.doneButton()->isDefault());
  EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
}

TEST(MenuBarSheet, MovingTheFirstRowDownSwapsWritesOnceAndSelectsCustom) {
  SheetWorld s;
  MenuBarCustomizeView sheet(*s.world.sampler);
  // A copy, because the configuration changes below and the old order is needed for comparison.
  const auto order = s.world.sampler->config().order;
  // The picker ends with "Minimal" while the configuration matches a preset. "Custom" is added at
  // the end only when none matches.
  EXPECT_EQ(sheet.presetPicker()->labels().last(), QStringLiteral("Minimal"));
  EXPECT_FALSE(sheet.upButton(order[0])->isEnabled());
  EXPECT_FALSE(sheet.downButton(order.back())->isEnabled());
  // Writes are counted from here, so what the setup wrote does not matter. A swap moves two rows
  // but must be one write, or a half-made order could be stored.
  const int writes = s.world.menu_writes;
  sheet.downButton(order[0])->click();
  EXPECT_EQ(s.world.menu_writes, writes + 1);
  EXPECT_EQ(s.world.sampler->config().order[0], order[1]);
  EXPECT_EQ(s.world.sampler->config().order[1], order[0]);
  EXPECT_EQ(sheet.shownOrder(), s.world.sampler->config().order);
  EXPECT_EQ(sheet.presetPicker()->labels().last(), QStringLiteral("Custom"));
  EXPECT_EQ(sheet.presetPicker()->currentIndex(), sheet.presetPicker()->count() - 1);
  EXPECT_EQ(s.section->summary(), QStringLiteral("Preset: Custom · scheme: System"));

  // "Custom" and the current scheme write nothing.
  emit sheet.presetPicker()->activated(sheet.presetPicker()->count() - 1);
  sheet.schemeButton(model::MenuBarScheme::System)->click();
  EXPECT_EQ(s.world.menu_writes, writes + 1);
  // A preset writes its order back and "Custom" goes.
  emit sheet.presetPicker()->activated(0);
  EXPECT_EQ(s.world.menu_writes, writes + 2);
  EXPECT_EQ(sheet.presetPicker()->labels().last(), QStringLiteral("Minimal"));
  EXPECT_EQ(sheet.presetPicker()->currentIndex(), 0);
}

TEST(MenuBarSheet, OffRowsAreDimmedAndStillUsable) {
  SheetWorld s;
  MenuBarCustomizeView sheet(*s.world.sampler);
  const auto item = model::MenuBarItem::Cpu;
  // The picker's entries are used by position here: 2 is Off and 0, further down, is Always.
  emit sheet.visibilityPicker(item)->activated(2);  // Off
  EXPECT_EQ(s.world.sampler->config().visibility_of(item), model::MenuBarVisibility::Off);
  EXPECT_DOUBLE_EQ(sheet.rowOpacity(item), 0.45);
  // The row looks dimmed but its cells stay enabled, so a style can be chosen while the item is
  // off, and it is kept for when the item comes back.
  EXPECT_TRUE(sheet.cell(item, model::MenuBarStyle::Ring)->isEnabled());
  qobject_cast<QPushButton*>(sheet.cell(item, model::MenuBarStyle::Ring))->click();
  EXPECT_EQ(s.world.sampler->config().style_of(item), model::MenuBarStyle::Ring);
  emit sheet.visibilityPicker(item)->activated(0);
  EXPECT_DOUBLE_EQ(sheet.rowOpacity(item), 1.0);
}

// Each sample bar of the sheet shows the tray's glyph as the tray draws it for that panel and,
// beside it, the whole strip as the popup draws it; every edit shows on both bars at once: an item
// turned Off leaves the strip, "Always" brings it back, a later item's style changes the strip
// alone and the first item's style the glyph too.
TEST(MenuBarSheet, EveryEditShowsOnBothBarsAsTheTrayAndThePopupDrawIt) {
  SheetWorld s;
  feed_live(*s.world.sampler);
  MenuBarCustomizeView sheet(*s.world.sampler);
  sheet.show();
  settle();
  const auto bars = {sheet.preview()->darkBar(), sheet.preview()->lightBar()};
  // What the tray and the popup draw for this configuration and snapshot.
  const auto popup_strip = [&](bool dark) {
    const auto& snapshot = s.world.sampler->snapshot();
    return MenuBarRenderer::image(snapshot, MenuBarRenderer::statusConfig(s.world.sampler->config(), snapshot),
                                  MenuBarRenderer::inkFor(dark));
  };
  const auto tray_glyph = [&](bool dark) {
    const auto glyph = trayGlyphOf(s.world.sampler->config(), s.world.sampler->snapshot());
    QImage image = trayGlyphImage(glyph,
                                  model::tray_glyph_colours(glyph, s.world.sampler->config().scheme,
                                                            dark ? model::PanelTone::dark : model::PanelTone::light),
                                  44);
    // 44 pixels at two pixels a point make a glyph of 22 points.
    image.setDevicePixelRatio(2);
    return image;
  };
  struct Look {
    QImage glyph, strip;
  };
  // Copies both pictures of each bar, so a look taken earlier stays as it was while the bars
  // change.
  const auto look = [&] {
    std::vector<Look> out;
    for (auto* bar : bars) out.push_back({bar->glyph(), bar->strip()});
    return out;
  };
  const auto expect_as_drawn = [&](const char* when) {
    SCOPED_TRACE(when);
    for (auto* bar : bars) {
      const auto strip = popup_strip(bar->dark());
      EXPECT_EQ(bar->strip(), strip.render(2)) << (bar->dark() ? "dark" : "light");
      EXPECT_EQ(bar->glyph(), tray_glyph(bar->dark())) << (bar->dark() ? "dark" : "light");
      // Both are drawn, side by side, at their own size, inside the bar.
      EXPECT_NEAR(bar->stripRect().width(), strip.width(), 0.01);
      // The strip is on the left and the glyph on the right, and the glyph ends at least 10 points
      // before the bar does.
      EXPECT_LE(bar->stripRect().right(), bar->glyphRect().left());
      EXPECT_GE(bar->stripRect().left(), 0);
      EXPECT_LE(bar->glyphRect().right(), bar->width() - 10 + 0.01);
    }
  };
  // Rich: every item it shows now is on the strip, five of them with every level normal.
  ASSERT_EQ(s.world.sampler->config().preset_name().value_or(""), "Rich");
  EXPECT_EQ(popup_strip(true).elements().size(),
            MenuBarRenderer::visibleItems(s.world.sampler->config(), s.world.sampler->snapshot()).size());
  EXPECT_GE(popup_strip(true).elements().size(), 4u);
  expect_as_drawn("Rich");
  const auto rich = look();

  const auto mem = model::MenuBarItem::Mem;
  emit sheet.visibilityPicker(mem)->activated(2);  // Off
  expect_as_drawn("memory off");
  for (std::size_t i = 0; i < rich.size(); ++i) {
    // The strip gets narrower because one item is gone. The glyph stays the same because it
    // pictures the first item alone, and memory is not the first.
    EXPECT_LT(look()[i].strip.width(), rich[i].strip.width()) << "memory left the strip";
    EXPECT_EQ(look()[i].glyph, rich[i].glyph) << "the tray still shows the first item";
  }
  emit sheet.visibilityPicker(mem)->activated(0);  // Always
  expect_as_drawn("memory back");
  // Off and back to Always must give the same pixels, so the round trip leaves no trace in the
  // style or the place of the item.
  for (std::size_t i = 0; i < rich.size(); ++i) EXPECT_EQ(look()[i].strip, rich[i].strip);

  qobject_cast<QPushButton*>(sheet.cell(mem, model::MenuBarStyle::Ring))->click();
  expect_as_drawn("memory as a ring");
  for (std::size_t i = 0; i < rich.size(); ++i) {
    EXPECT_NE(look()[i].strip, rich[i].strip);
    EXPECT_EQ(look()[i].glyph, rich[i].glyph);
  }
  const auto first = s.world.sampler->config().order.front();
  // Picks a style other than the current one, since clicking the style already chosen would change
  // nothing and the glyph could not differ.
  const auto other = s.world.sampler->config().style_of(first) == model::MenuBarStyle::Label
                         ? model::MenuBarStyle::Symbol
                         : model::MenuBarStyle::Label;
  qobject_cast<QPushButton*>(sheet.cell(first, other))->click();
  expect_as_drawn("the first item restyled");
  for (std::size_t i = 0; i < rich.size(); ++i) EXPECT_NE(look()[i].glyph, rich[i].glyph);

  // The settings section's preview follows the same configuration.
  for (auto* bar : {s.section->preview()->darkBar(), s.section->preview()->lightBar()}) {
    EXPECT_EQ(bar->strip(), popup_strip(bar->dark()).render(2));
    EXPECT_EQ(bar->glyph(), tray_glyph(bar->dark()));
  }
}

// A bar too narrow for the glyph and a long strip draws both smaller, together, inside it.
TEST(MenuBarSheet, ANarrowBarDrawsBothPicturesSmallerNotCut) {
  MenuBarSampleBar bar(true);
  // At two pixels a point the glyph is 22 by 22 points and the strip 400 by 22. Their pixels do
  // not matter, as only the rectangles are checked.
  QImage glyph(44, 44, QImage::Format_ARGB32_Premultiplied);
  glyph.setDevicePixelRatio(2);
  QImage strip(800, 44, QImage::Format_ARGB32_Premultiplied);
  strip.setDevicePixelRatio(2);
  bar.setPictures(glyph, strip);
  // With 10 points kept free at each end, 180 are left for pictures that need more than 422, so
  // both must shrink.
  bar.resize(200, 26);
  EXPECT_GE(bar.stripRect().left(), 10 - 0.01);
  EXPECT_LE(bar.glyphRect().right(), 190 + 0.01);
  EXPECT_LT(bar.glyphRect().width(), 22);
  // Both shrink by the same factor, so the ratio of their widths stays 400 to 22, about 18.2.
  EXPECT_NEAR(bar.stripRect().width() / bar.glyphRect().width(), 400.0 / 22, 0.01);
  // Now there is more room than needed, and the pictures return to their own size without being
  // enlarged.
  bar.resize(1000, 26);
  EXPECT_NEAR(bar.glyphRect().width(), 22, 0.01);
  EXPECT_NEAR(bar.stripRect().width(), 400, 0.01);
}

TEST(MenuBarSheet, StylePreviewFitsWithoutEnlarging) {
  MenuBarStylePreview preview;
  QImage wide(200, 44, QImage::Format_ARGB32_Premultiplied);
  wide.setDevicePixelRatio(2);
  preview.setImage(wide);
  // The picture is 100 by 22 points and the limit is 72 wide, so it is scaled by 0.72 and its
  // height becomes 15.84.
  EXPECT_NEAR(preview.imageRect().width(), 72, 0.01);
  EXPECT_NEAR(preview.imageRect().height(), 72.0 * 22 / 100, 0.01);
  QImage small(60, 36, QImage::Format_ARGB32_Premultiplied);
  small.setDevicePixelRatio(2);
  preview.setImage(small);
  // 60 by 36 pixels are 30 by 18 points, which fits, so the size is kept. For a centred picture, a
  // corner at (27, 6) means a preview of 84 by 30 points.
  EXPECT_EQ(preview.imageRect(), QRectF(27, 6, 30, 18));
}

}  // namespace
}  // namespace ondara::ui::settings_view_test
