/*
 * Drives the process menu, the remedy button row and the sample report window against a fake
 * daemon, a fake app registry and stub shell scripts. The first fixture connects a real client,
 * waits for the action settings and passes client, hash reader and registry to the widgets through
 * one ProcessActions. Tests then put rows into the client, trigger entries, answer the message
 * boxes under the host widget and read back request lines, the clipboard or opened URLs. A process
 * run is a pid together with its start ticks, and much of the code checks that an action stays
 * bound to the run it was chosen for. The sample window tests need no daemon: they swap in a
 * script for the sampling program and a callback for the save dialog.
 */
#include "ondara/ui/inspector/process_menu.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "../shell/shell_test_support.hpp"
#include "lib/json_reader.hpp"
#include "ondara/core/inspector/executable_hashes.hpp"
#include "ondara/core/inspector/process_run.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/ui/inspector/remedy_buttons.hpp"
#include "ondara/ui/inspector/sample_report_window.hpp"

namespace ondara::ui {
namespace {

using testing::run_until;

// Settings reply with five action kinds enabled and the caller reported as "app". The caller
// matters as much as the switches: UntrustedCopy sends "other" and gets no actions although a kind
// is enabled.
constexpr const char* kAllKinds =
    R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":true,"cli":false},)"
    R"("pause":{"enabled":true,"cli":false},"stop_backup":{"enabled":true,"cli":false},)"
    R"("purge":{"enabled":true,"cli":false}},"caller":"app"})";

// Stands in for the desktop's answer on which pids are apps with a window to quit. Tests fill
// `regular` by hand; a pid outside it is no app, and a quit request for it is recorded but
// answered false.
class FakeApps final : public model::AppRegistry {
 public:
  std::set<std::int32_t> regular;
  // Pids in the order they were asked to quit, refused ones included, so a test can prove that no
  // request was made.
  std::vector<std::int32_t> asked;
  int checks = 0;  // each one is round trips to the X server
  bool is_regular_app(std::int32_t pid) override {
    ++checks;
    return regular.contains(pid);
  }
  std::optional<bool> request_quit(std::int32_t pid) override {
    asked.push_back(pid);
    return regular.contains(pid);
  }
};

// This test program stands in for the process: its image is real and readable.
model::ScoredProcess this_process(const std::string& name = "yes") {
  // Start ticks tell two runs of one pid apart, so tests imitate a reused pid by adding a few
  // ticks to a copy of this row. They fall back to 0 when they cannot be read.
  model::ScoredProcess p;
  p.sample.pid = static_cast<std::int32_t>(::getpid());
  p.sample.name = name;
  p.sample.command = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString();
  p.sample.start_time = core::start_ticks_of(p.sample.pid).value_or(0);
  return p;
}

// Members are destroyed in reverse order, so `host` and the menus and boxes still under it go
// before the client, hashes and registry that `actions` points to. Keep `host` declared after
// those.
class ProcessMenuTest : public ::testing::Test {
 protected:
  // Replies are picked by method name and only GetActionSettings has one listed, so the tests
  // judge an action by the request line that went out rather than by a successful answer.
  testing::FakeDaemon daemon{
      ondac::cli::testing::by_method,
      {{{"GetActionSettings", ondac::cli::testing::reply_result(kAllKinds)}}, {}}};
  core::DaemonClient client;
  core::ExecutableHashes hashes;
  FakeApps apps;
  QWidget host;
  // URLs the widgets wanted to open, in order.
  std::vector<QUrl> opened;
  // Raw request lines as the client sent them; applied() filters them.
  std::vector<std::string> lines;
  ProcessActions actions;

  void SetUp() override {
    // Installed before connecting so that no request line can go out unrecorded.
    client.onRequestLine = [this](std::string_view line) { lines.emplace_back(line); };
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
    ASSERT_TRUE(run_until([&] { return client.isConnected(); }));
    // The widgets offer actions according to these settings, so a test that built a menu before
    // they arrived would depend on timing.
    client.fetchActionSettings();
    ASSERT_TRUE(run_until([&] { return client.remedySettings().has_value(); }));
    actions.client = &client;
    actions.hashes = &hashes;
    actions.apps = &apps;
    // Records the URL instead of opening it, so no browser or file manager starts during a test.
    actions.openUrl = [this](const QUrl& u) { opened.push_back(u); };
    host.resize(400, 300);
    host.show();
  }

  // Flattens the menu's model items into one list with "--" for a divider, so a single comparison
  // covers wording, order and grouping. It reads items(), not the QActions drawn from them.
  std::vector<std::string> titles(const ProcessMenu& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu.items()) {
      out.push_back(i.kind == model::ProcessMenuItem::Kind::Divider ? "--" : i.title);
    }
    return out;
  }

  // Turns the event loop until the last message box under the host is visible. Taking the last one
  // matters when a box from an earlier step has not been deleted yet. The result of the wait is
  // ignored, so a null can come back and callers assert on it before use.
  QMessageBox* box() {
    QMessageBox* found = nullptr;
    run_until([&] {
      const auto boxes = host.findChildren<QMessageBox*>();
      found = boxes.isEmpty() ? nullptr : boxes.last();
      return found != nullptr && found->isVisible();
    });
    return found;
  }

  // Parses the recorded lines afresh on each call and returns the params of the ApplyAction
  // requests in sending order. Lines that are not JSON are skipped. Since it is cheap to repeat,
  // tests poll its size while the request is on its way.
  std::vector<ondac::Json> applied() {
    std::vector<ondac::Json> out;
    for (const auto& l : lines) {
      auto j = ondac::read_json(l);
      if (j.ok() && (*j)["method"] == "ApplyAction") out.push_back((*j)["params"]);
    }
    return out;
  }
};

TEST_F(ProcessMenuTest, ItemsOfALiveRegularApp) {
  const auto p = this_process();
  // Being in `regular` is what adds the Quit entry; a process outside it gets the other five
  // remedies.
  apps.regular.insert(p.sample.pid);
  client.setTopProcesses({p});
  ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
  // The settings also enable stop_backup and purge, yet neither has an entry here: the menu of a
  // single process leaves them out.
  EXPECT_EQ(titles(menu),
            (std::vector<std::string>{"Sample for 10 s", "--", "Quit yes\u2026", "Slow down\u2026",
                                      "Restore speed\u2026", "Force quit\u2026", "Pause\u2026",
                                      "Resume\u2026", "--", "Reveal in File Manager", "Copy path",
                                      "Copy SHA-256", "Check on VirusTotal"}));
  // A pid that is not listed: the sample item only, under the fallback name.
  ProcessMenu gone(999999, QStringLiteral("cc1"), actions, &host);
  EXPECT_EQ(titles(gone), std::vector<std::string>{"Sample for 10 s"});
  // The fallback name is used because no row supplies one.
  EXPECT_EQ(gone.state().name, "cc1");
}

TEST_F(ProcessMenuTest, ItemsFollowTheClientWhileOpen) {
  const auto p = this_process();
  client.setTopProcesses({p});
  ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
  menu.popup(host.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(run_until([&] { return menu.isVisible(); }));
  EXPECT_NE(menu.actionTitled(QStringLiteral("Copy path")), nullptr);
  // The row vanishes while the menu is on screen. The checks follow without a turn of the event
  // loop, so the open menu has to rebuild itself within this call.
  client.setTopProcesses({});
  EXPECT_EQ(menu.actionTitled(QStringLiteral("Copy path")), nullptr);
  EXPECT_EQ(titles(menu), std::vector<std::string>{"Sample for 10 s"});
  menu.hide();
}

// A menu owned by someone else (a submenu): filled with one pid's items, again for the same pid
// without a second filler, with another pid's items when asked for another, and kept current
// while it is open.
TEST_F(ProcessMenuTest, FillsAnExistingMenu) {
  const auto p = this_process();
  apps.regular.insert(p.sample.pid);
  client.setTopProcesses({p});
  QMenu outer(&host);
  QMenu* sub = outer.addMenu(QStringLiteral("PID"));
  // Filling must replace what the menu held before; this entry would show up in the comparison if
  // it were merely added to.
  sub->addAction(QStringLiteral("left over"));
  fillProcessMenu(*sub, p.sample.pid, QString(), actions, &host);
  // Reads the QActions, unlike titles(), because a plain QMenu has no model items to ask.
  auto shown = [&] {
    std::vector<std::string> out;
    for (auto* a : sub->actions()) out.push_back(a->isSeparator() ? "--" : a->text().toStdString());
    return out;
  };
  const std::vector<std::string> full{"Sample for 10 s", "--", "Quit yes\u2026", "Slow down\u2026",
                                      "Restore speed\u2026", "Force quit\u2026", "Pause\u2026", "Resume\u2026",
                                      "--", "Reveal in File Manager", "Copy path", "Copy SHA-256",
                                      "Check on VirusTotal"};
  EXPECT_EQ(shown(), full);
  fillProcessMenu(*sub, p.sample.pid, QString(), actions, &host);
  EXPECT_EQ(shown(), full);
  // The filler lives as a child of the submenu, so counting children shows whether a second call
  // reused it. Two fillers would both write to the same menu on the next change.
  EXPECT_EQ(sub->findChildren<ProcessMenuFiller*>().size(), 1);
  fillProcessMenu(*sub, 999999, QStringLiteral("cc1"), actions, &host);
  EXPECT_EQ(shown(), std::vector<std::string>{"Sample for 10 s"});
  // An assertion, not an expectation, because the next line takes front() of this list.
  ASSERT_EQ(sub->findChildren<ProcessMenuFiller*>().size(), 1);
  EXPECT_EQ(sub->findChildren<ProcessMenuFiller*>().front()->state().name, "cc1");

  fillProcessMenu(*sub, p.sample.pid, QString(), actions, &host);
  sub->popup(host.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(run_until([&] { return sub->isVisible(); }));
  // The submenu is visible now, so this change has to reach it through the filler, as with
  // ProcessMenu itself.
  client.setTopProcesses({});
  EXPECT_EQ(shown(), std::vector<std::string>{"Sample for 10 s"});
  sub->hide();

  // An item of the filled menu acts like the menu's own: Copy path puts the image's path on the clipboard.
  client.setTopProcesses({p});
  // Stands for the user opening the submenu again, without putting it on screen.
  emit sub->aboutToShow();
  QAction* copy = nullptr;
  for (auto* a : sub->actions()) {
    if (a->text() == QStringLiteral("Copy path")) copy = a;
  }
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), p.sample.command);
}

// Six buttons do not fit a narrow panel on one line: they wrap, every one whole and inside it.
TEST_F(ProcessMenuTest, RemedyButtonsWrapInsideANarrowPanel) {
  const auto p = this_process();
  // Adds Quit to the five other remedies, which gives the six buttons counted below.
  apps.regular.insert(p.sample.pid);
  client.setTopProcesses({p});
  QWidget panel;
  auto* column = new QVBoxLayout(&panel);
  column->setContentsMargins(0, 0, 0, 0);
  // Created without a parent: adding it to the layout hands it to `panel`, which deletes it
  // together with the layout when it leaves scope.
  auto* buttons = new RemedyButtons(p, model::Advice::for_process(p), actions);
  column->addWidget(buttons);
  // The stretch takes the spare height, so the row keeps the height it needs and the check against
  // two button heights measures wrapping, not the 400 pixel panel.
  column->addStretch(1);
  panel.resize(260, 400);
  panel.show();
  ASSERT_TRUE(run_until([&] { return buttons->isVisible(); }));
  // Lets the pending layout work finish before geometry is read.
  QCoreApplication::processEvents();
  const auto pushes = buttons->findChildren<QPushButton*>();
  ASSERT_EQ(pushes.size(), 6);
  // Hides the fixture's `lines` of the same name. It collects distinct top edges, so its size is
  // the number of rows the buttons stand on.
  std::set<int> lines;
  for (auto* b : pushes) {
    EXPECT_LE(b->geometry().right(), buttons->width()) << b->text().toStdString();
    // A button squeezed below its size hint would have its label cut, which would let six of them
    // pass as fitting.
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    // Mapped into the row's coordinates, so buttons remain comparable even if they sit in nested
    // containers.
    lines.insert(b->mapTo(buttons, QPoint(0, 0)).y());
  }
  EXPECT_GT(lines.size(), 1u);
  EXPECT_GE(buttons->height(), pushes.front()->height() * 2);
  // Wide enough: one line.
  panel.resize(1200, 400);
  QCoreApplication::processEvents();
  lines.clear();
  for (auto* b : pushes) lines.insert(b->mapTo(buttons, QPoint(0, 0)).y());
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ProcessMenuTest, RemedyButtonsAskTheDesktopForAWindowToQuitOnlyOnceAWhile) {
  // A clock that moves only where the test adds to it, so the hold is tested without waiting.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  actions.now = [&now] { return now; };
  const auto p = this_process("gedit");
  apps.regular.insert(p.sample.pid);
  RemedyButtons buttons(p, model::Advice::Text{}, actions, &host);
  EXPECT_TRUE(buttons.offersQuit());
  // Building the row costs one question to the desktop; the later counts are relative to it.
  const int first = apps.checks;
  EXPECT_EQ(first, 1);
  // Each push of the daemon refreshes the buttons: the desktop's answer stands meanwhile.
  for (int i = 0; i < 5; ++i) {
    emit client.changed();
    buttons.setProcess(p, model::Advice::Text{});
    // Advanced after each refresh, so the fifth refresh runs 2000 ms after the first answer and
    // the loop ends at 2500 ms. The answer must still be held at that point.
    now += std::chrono::milliseconds(500);
  }
  EXPECT_EQ(apps.checks, first);
  // The window closed: Quit goes within the hold.
  apps.regular.clear();
  // Adding a whole hold to the 2500 ms already passed makes the remembered answer stale whatever
  // the loop used up. The next change asks again, finds the pid gone and drops Quit.
  now += model::RememberedApps::kHold;
  emit client.changed();
  EXPECT_FALSE(buttons.offersQuit());
  EXPECT_EQ(apps.checks, first + 1);
  // Another process is asked about at once.
  auto other = p;
  // The clock stands still here, so a third check can only come from the new pid: an answer held
  // for one process is not lent to another.
  other.sample.pid += 1;
  apps.regular.insert(other.sample.pid);
  buttons.setProcess(other, model::Advice::Text{});
  EXPECT_TRUE(buttons.offersQuit());
  EXPECT_EQ(apps.checks, first + 2);
}

TEST_F(ProcessMenuTest, TheListHookOpensAMenuThatGoesAwayWhenClosed) {
  // The hook creates the menu itself under `host` and returns nothing, so the test has to look it
  // up among the host's children.
  auto hook = makeProcessMenuHook(actions, &host);
  hook(4321, QString(), host.mapToGlobal(QPoint(5, 5)));
  ProcessMenu* menu = nullptr;
  ASSERT_TRUE(run_until([&] {
    const auto menus = host.findChildren<ProcessMenu*>();
    menu = menus.isEmpty() ? nullptr : menus.first();
    return menu != nullptr && menu->isVisible();
  }));
  // With an empty name and no row for the pid, the menu falls back to "pid" and the number.
  EXPECT_EQ(menu->state().name, "pid 4321");
  // Whether the second call replaces the first menu or adds one is left open: the wait accepts one
  // or more.
  hook(4321, QStringLiteral("cc1"), host.mapToGlobal(QPoint(5, 5)));
  ASSERT_TRUE(run_until([&] { return host.findChildren<ProcessMenu*>().size() >= 1; }));
  for (auto* m : host.findChildren<ProcessMenu*>()) m->close();
  // Closed menus need not vanish at once, so the event loop is turned until the host has none
  // left.
  EXPECT_TRUE(run_until([&] { return host.findChildren<ProcessMenu*>().isEmpty(); }));
}

TEST_F(ProcessMenuTest, ConfirmedForceQuitSendsTheRunOfTheMenuCancelNothing) {
  auto p = this_process();
  client.setTopProcesses({p});
  {
    // The menu is destroyed at the end of this block while its confirmation is still unanswered.
    // The box must therefore belong to the host and carry its own copy of what to act on.
    ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
    menu.actionTitled(QStringLiteral("Force quit\u2026"))->trigger();
  }
  // The row refreshes meanwhile: the menu's run is what counts.
  auto later = p;
  // Seven ticks later under the same pid means a different run, as after the pid was reused.
  later.sample.start_time += 7;
  client.setTopProcesses({later});
  QMessageBox* confirm = box();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QStringLiteral("Force quit: yes?"));
  // Cancel is the default, so pressing Enter by reflex ends nothing.
  EXPECT_EQ(confirm->defaultButton(), confirm->button(QMessageBox::Cancel));
  // Found by object name, which stays the same whatever the label says.
  auto* force = confirm->findChild<QAbstractButton*>(QStringLiteral("confirm"));
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(confirm->buttonRole(force), QMessageBox::DestructiveRole);
  force->click();
  ASSERT_TRUE(run_until([&] { return applied().size() == 1; }));
  // "Force quit" is the wording for people; the request names the action "terminate".
  EXPECT_EQ(applied()[0]["action"], "terminate");
  EXPECT_EQ(applied()[0]["pid"], p.sample.pid);
  // The start ticks sent are those of the row the menu was opened on, not the ones seven later
  // that the client holds by now.
  EXPECT_EQ(applied()[0]["start_time"], p.sample.start_time);

  {
    ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
    menu.actionTitled(QStringLiteral("Pause\u2026"))->trigger();
  }
  QMessageBox* cancel = box();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), QStringLiteral("Pause: yes?"));
  cancel->button(QMessageBox::Cancel)->click();
  // Gives a wrongly sent request the chance to go out. The count must stay at the one from the
  // force quit.
  QCoreApplication::processEvents();
  EXPECT_EQ(applied().size(), 1u);
}

TEST_F(ProcessMenuTest, QuitAsksTheAppOnlyWhileThePidIsTheSameRun) {
  auto p = this_process("Editor");
  apps.regular.insert(p.sample.pid);
  client.setTopProcesses({p});
  // The ASSERT inside returns only from this lambda, which works because the lambda returns void.
  // After a failure the test carries on with its next check.
  auto quit_through_menu = [&] {
    ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
    menu.actionTitled(QStringLiteral("Quit Editor\u2026"))->trigger();
    QMessageBox* confirm = box();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Quit Editor?"));
    // Quit has the accept role where Force quit has the destructive one.
    EXPECT_EQ(confirm->buttonRole(confirm->findChild<QAbstractButton*>(QStringLiteral("confirm"))),
              QMessageBox::AcceptRole);
    confirm->findChild<QAbstractButton*>(QStringLiteral("confirm"))->click();
    QCoreApplication::processEvents();
  };
  // This row describes the running test program with its real start ticks, so the run still
  // matches and the registry is asked.
  quit_through_menu();
  EXPECT_EQ(apps.asked, std::vector<std::int32_t>{p.sample.pid});
  EXPECT_EQ(client.lastActionResult(), QStringLiteral("Asked Editor to quit"));

  // From here on the pid reports a start one tick later than the row, as if another process had
  // taken it after the menu opened. The second quit must stop before the registry, so `asked`
  // keeps its single entry.
  actions.startTicks = [&](std::int32_t) {
    return std::optional<std::uint64_t>(p.sample.start_time + 1);
  };
  quit_through_menu();
  EXPECT_EQ(apps.asked.size(), 1u);
  EXPECT_EQ(client.lastActionResult(), QStringLiteral("Editor is no longer running"));
}

TEST_F(ProcessMenuTest, ClosingTheHostCancelsAnOpenConfirmation) {
  auto p = this_process();
  client.setTopProcesses({p});
  // On the heap, so that it can be deleted in the middle of the test while the box is open.
  auto* owner = new QWidget;
  owner->show();
  {
    ProcessMenu menu(p.sample.pid, std::nullopt, actions, owner);
    menu.actionTitled(QStringLiteral("Force quit\u2026"))->trigger();
  }
  ASSERT_TRUE(run_until([&] { return !owner->findChildren<QMessageBox*>().isEmpty(); }));
  // Takes the child message box along with no button pressed. That has to count as a cancel:
  // nothing may be sent and nothing may reach back to the deleted widget.
  delete owner;
  QCoreApplication::processEvents();
  EXPECT_TRUE(applied().empty());
}

TEST_F(ProcessMenuTest, CopiesPathAndDigestAndOpensTheReputationPage) {
  const auto p = this_process();
  client.setTopProcesses({p});
  const QString path = QString::fromStdString(*p.sample.command);
  {
    ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
    menu.actionTitled(QStringLiteral("Copy path"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
    // Emptied so that the next text to appear is the digest and cannot be mistaken for the path
    // just copied.
    QGuiApplication::clipboard()->clear();
    menu.actionTitled(QStringLiteral("Copy SHA-256"))->trigger();
    // While the digest is read the menu offers progress instead.
    ProcessMenu again(p.sample.pid, std::nullopt, actions, &host);
    // A second menu for the same pid shows the progress, so that state is kept outside the menu
    // that started the read. The entry is disabled, which prevents a second start.
    EXPECT_EQ(titles(again).back(), "Computing SHA-256\u2026");
    EXPECT_FALSE(again.items().back().enabled);
  }
  // Computed separately from the same path, as the reference for both the clipboard and the page
  // address.
  const auto expected = ondac::hashing::sha256_file(path.toStdString());
  ASSERT_TRUE(expected.ok());
  // Both menus of the block above are gone by now, so the copy has to complete without them.
  ASSERT_TRUE(run_until([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.value());
  {
    ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
    menu.actionTitled(QStringLiteral("Check on VirusTotal"))->trigger();
    menu.actionTitled(QStringLiteral("Reveal in File Manager"))->trigger();
  }
  ASSERT_TRUE(run_until([&] { return opened.size() == 2; }));
  // The folder was asked for second but opens first, because the page address has to wait for the
  // digest. It is the folder holding the executable, not the executable itself.
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  EXPECT_EQ(opened[1].toString(), QStringLiteral("https://www.virustotal.com/gui/file/") +
                                      QString::fromStdString(expected.value()));
}

TEST_F(ProcessMenuTest, ADigestOfAProcessThatExitedIsExplained) {
  // A real child is needed: the test must end the process, which it cannot do to itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until exec has happened the child is a copy of this program and its exe link points here.
  // Waiting for the link to end in /sleep keeps the row from describing the wrong image.
  ASSERT_TRUE(run_until([&] {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(child))
        .symLinkTarget()
        .endsWith(QStringLiteral("/sleep"));
  }));
  model::ScoredProcess p;
  p.sample.pid = static_cast<std::int32_t>(child);
  p.sample.name = "sleep";
  p.sample.command =
      QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget().toStdString();
  p.sample.start_time = core::start_ticks_of(p.sample.pid).value_or(0);
  client.setTopProcesses({p});
  ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
  // Taken while the child is alive, so the entry exists and is then used too late.
  QAction* copy = menu.actionTitled(QStringLiteral("Copy SHA-256"));
  ASSERT_NE(copy, nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The kill is followed by waitpid, so the child is reaped and its /proc entry is gone. Without
  // that step a zombie would still hold the pid.
  copy->trigger();
  QMessageBox* failure = box();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text(), QStringLiteral("No SHA-256 for sleep"));
  EXPECT_EQ(failure->informativeText(),
            QStringLiteral("pid %1 exited before its executable was read").arg(child));
  failure->close();
}

TEST_F(ProcessMenuTest, RemedyButtonsKeepTheSampleOfThePress) {
  // A name that looks like markup must appear in the confirmation as typed, hence the later check
  // for the plain text format.
  auto p = this_process("<b>x</b>");
  apps.regular.insert(p.sample.pid);
  model::Advice::Text advice;
  RemedyButtons buttons(p, advice, actions, &host);
  EXPECT_TRUE(buttons.offersQuit());
  std::vector<QString> shown;
  for (auto* b : buttons.findChildren<QPushButton*>()) shown.push_back(b->text());
  EXPECT_EQ(shown, (std::vector<QString>{"Quit", "Slow down", "Restore speed", "Force quit",
                                         "Pause", "Resume"}));
  // Index 3 is "Force quit" in the order just compared.
  buttons.findChildren<QPushButton*>()[3]->click();
  ASSERT_TRUE(buttons.pending().has_value());
  auto later = p;
  later.sample.start_time += 3;
  // The row moves on to a newer run while the question is still open. The press keeps its own
  // sample, so the original start ticks are sent below.
  buttons.setProcess(later, advice);
  QMessageBox* confirm = box();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QStringLiteral("Force quit: <b>x</b>?"));
  EXPECT_EQ(confirm->textFormat(), Qt::PlainText);
  confirm->findChild<QAbstractButton*>(QStringLiteral("confirm"))->click();
  ASSERT_TRUE(run_until([&] { return applied().size() == 1; }));
  EXPECT_EQ(applied()[0]["start_time"], p.sample.start_time);
  // The press stays pending beyond the click and is cleared through the event loop, hence a wait.
  ASSERT_TRUE(run_until([&] { return !buttons.pending().has_value(); }));

  client.setLastActionResult(QStringLiteral("terminate yes: done"));
  auto* result = buttons.findChild<QLabel*>(QStringLiteral("remedyResult"));
  // As shown, on as many lines as the row's width takes.
  EXPECT_EQ(result->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), QStringLiteral("terminate yes: done"));
  EXPECT_FALSE(result->isHidden());

  // Hands-off advice: no row at all.
  advice.hands_off = true;
  buttons.setProcess(p, advice);
  // The pid is still in `regular`, so it is the advice that removes Quit here and not the
  // desktop's answer.
  EXPECT_FALSE(buttons.offersQuit());
  EXPECT_TRUE(buttons.offeredActions().empty());
}

// Root's caller and a user-mode daemon: the daemon still never acts on root's processes, so their
// actions show greyed with the owner as the reason; the caller's own process keeps them.
TEST_F(ProcessMenuTest, ActionsTheDaemonRefusesForTheOwnerShowDisabledWithTheReason) {
  client.setCallerUid(0);
  client.setLoginUidMin(1000);
  auto loop = this_process("loop");
  // The first field is the owner's uid: 0 gives "owned by root", while 1000 further down equals
  // the caller's uid and lifts the refusal.
  loop.sample.identity = model::CodeIdentity{0u, std::nullopt, std::nullopt};
  RemedyButtons root_owned(loop, model::Advice::Text{}, actions, &host);
  EXPECT_EQ(root_owned.refusal(), "owned by root");
  const auto pushes = root_owned.findChildren<QPushButton*>();
  // Five and not six, because the pid was never put into `regular` and Quit is missing.
  ASSERT_EQ(pushes.size(), 5);
  for (auto* b : pushes) {
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(b->toolTip(), QStringLiteral("Not allowed: owned by root"));
  }
  auto* note = root_owned.findChild<QLabel*>(QStringLiteral("remedyRefused"));
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(), QStringLiteral("Not allowed: owned by root"));

  client.setTopProcesses({loop});
  ProcessMenu menu(loop.sample.pid, std::nullopt, actions, &host);
  const auto titles_now = titles(menu);
  ASSERT_FALSE(titles_now.empty());
  EXPECT_NE(std::find(titles_now.begin(), titles_now.end(), "Not allowed: owned by root"), titles_now.end());
  for (const auto& item : menu.items()) {
    // Only remedies are held to this; entries of another kind, such as dividers, are passed over.
    if (item.kind == model::ProcessMenuItem::Kind::Action) {
      EXPECT_FALSE(item.enabled) << item.title;
    }
  }

  auto mine = this_process("loop");
  mine.sample.identity = model::CodeIdentity{1000u, std::nullopt, std::nullopt};
  client.setCallerUid(1000);
  RemedyButtons user_owned(mine, model::Advice::Text{}, actions, &host);
  // An empty refusal means the actions are allowed.
  EXPECT_EQ(user_owned.refusal(), "");
  for (auto* b : user_owned.findChildren<QPushButton*>()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  // The note exists in both cases and is merely hidden, so a missing label would be a different
  // failure.
  EXPECT_TRUE(user_owned.findChild<QLabel*>(QStringLiteral("remedyRefused"))->isHidden());
}

TEST_F(ProcessMenuTest, AResultShowsOnlyUnderTheRunItWasFor) {
  const auto p = this_process("stress-ng");
  RemedyButtons buttons(p, model::Advice::Text{}, actions, &host);
  auto* result = buttons.findChild<QLabel*>(QStringLiteral("remedyResult"));
  ASSERT_NE(result, nullptr);
  // Another process's refusal is not this one's.
  client.setLastActionResult(QStringLiteral("Not slowed down: cron is a system service"),
                             model::ActionTarget{p.sample.pid + 1, 5});
  // The target has the neighbouring pid, so the text stays hidden although it is the client's
  // latest result.
  EXPECT_TRUE(result->isHidden());
  client.setLastActionResult(QStringLiteral("Slowed down stress-ng"),
                             model::ActionTarget{p.sample.pid, p.sample.start_time});
  // Pid and start ticks both match the row, which is what makes the result visible.
  EXPECT_FALSE(result->isHidden());
  EXPECT_EQ(result->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), QStringLiteral("Slowed down stress-ng"));
  // A new run under the same pid is another process.
  auto later = p;
  later.sample.start_time += 3;
  buttons.setProcess(later, model::Advice::Text{});
  // The result still names the old start ticks, so moving the row three ticks on hides it without
  // a new result arriving.
  EXPECT_TRUE(result->isHidden());
  // A machine-wide result shows wherever the user looks.
  client.setLastActionResult(QStringLiteral("Purged the file cache"), std::nullopt);
  // A result without a target passes the match, even though the row now shows the later run.
  EXPECT_FALSE(result->isHidden());
}

// Has its own daemon and client instead of the fixture, because the caller in the settings reply
// has to differ.
TEST(UntrustedCopy, SaysWhereTheActionsWouldBeWhyThereAreNone) {
  testing::FakeDaemon daemon{ondac::cli::testing::by_method,
                             {{{"GetActionSettings", ondac::cli::testing::reply_result(
                                                         R"({"settings":{"background":{"enabled":true,"cli":false}},)"
                                                         R"("caller":"other"})")}},
                              {}}};
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  client.connect();
  ASSERT_TRUE(run_until([&] { return client.isConnected(); }));
  client.fetchActionSettings();
  ASSERT_TRUE(run_until([&] { return client.remedySettings().has_value(); }));
  // Only the client is filled in; the row and the menu must come up with the other members left at
  // their defaults.
  ProcessActions actions;
  actions.client = &client;
  QWidget host;
  const auto p = this_process("stress-ng");
  client.setTopProcesses({p});

  // The inspector's action row.
  RemedyButtons buttons(p, model::Advice::Text{}, actions, &host);
  EXPECT_TRUE(buttons.offeredActions().empty());
  auto* note = buttons.findChild<QLabel*>(QStringLiteral("remedyUntrusted"));
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isHidden());
  // The text is compared up to the opening slash, which proves that an absolute path follows
  // without tying the test to one install location.
  EXPECT_TRUE(note->text().startsWith(QStringLiteral("No actions here: the daemon acts only for the installed Ondara (/")))
      << note->text().toStdString();
  EXPECT_TRUE(note->text().contains(QStringLiteral("this copy runs from ")));
  EXPECT_FALSE(note->text().contains(QStringLiteral("signed")));

  // The process menu.
  ProcessMenu menu(p.sample.pid, std::nullopt, actions, &host);
  ASSERT_FALSE(menu.items().empty());
  // The reason takes the first place in the menu and is disabled, so it reads as a note and cannot
  // be triggered.
  EXPECT_EQ(menu.items().front().kind, model::ProcessMenuItem::Kind::Note);
  EXPECT_TRUE(menu.items().front().title.starts_with("No actions: only the installed Ondara (/"));
  EXPECT_FALSE(menu.items().front().enabled);
}

// Gives each test a temporary directory that is removed with the fixture, and a way to place a
// fake sampling program in it.
class SampleWindowTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Writes a shell script that runs `body` whatever arguments it is given, and returns its path
  // for use as ondacPath. A second call in one test would overwrite the first script.
  QString stub(const std::string& body) {
    const QString path = dir.filePath(QStringLiteral("ondac"));
    QFile f(path);
    // An ASSERT would not compile here, since it returns nothing and this function returns a path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").c_str());
    f.close();
    // The owner's execute bit is needed to start the script as a program.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
};

TEST_F(SampleWindowTest, ReportThenCopyAndSaveThroughTheDialog) {
  ProcessActions actions;
  // The doubled backslash reaches the shell as \n, which printf turns into a line break, so the
  // report has two lines.
  const QString program = stub("printf 'Call graph:\\n  main\\n'");
  actions.ondacPath = [program] { return program; };
  QString proposed;
  const QString target = dir.filePath(QStringLiteral("saved.txt"));
  // Calls back with the target at once, so save() has written the file by the time it returns and
  // the test can read it without waiting.
  actions.saveDialog = [&](QWidget*, const QString& name,
                           std::function<void(const QString&)> chosen) {
    proposed = name;
    chosen(target);
  };
  auto* window =
      SampleReportWindow::showSample(812, QStringLiteral("a/b"), QStringLiteral("/s"), actions);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Sample of a/b (pid 812)"));
  // Read before the event loop has run, so the outcome cannot have replaced the progress text yet.
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("sampleProgress"))->text(),
            QStringLiteral("Sampling a/b for 10 s\u2026"));
  ASSERT_TRUE(run_until([&] { return window->outcome().has_value(); }));
  EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("sampleReport"))->toPlainText(),
            QStringLiteral("Call graph:\n  main\n"));
  window->copyReport();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Call graph:\n  main\n"));
  window->save();
  // A slash would split the file name into a folder and a file, so "a/b" with pid 812 is proposed
  // as a_b-812-sample.txt.
  EXPECT_EQ(proposed, QStringLiteral("a_b-812-sample.txt"));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("Call graph:\n  main\n"));
  window->close();
  QCoreApplication::processEvents();
  // Closing the window is enough to take it off the list of open ones; the test never deletes it.
  EXPECT_TRUE(SampleReportWindow::openWindows().empty());
}

TEST_F(SampleWindowTest, AFailedSaveKeepsTheReportAndSaysWhy) {
  ProcessActions actions;
  actions.saveDialog = [&](QWidget*, const QString&, std::function<void(const QString&)> chosen) {
    // The folder does not exist, so writing the file fails after the user has chosen a name.
    chosen(dir.filePath(QStringLiteral("no/such/folder/x.txt")));
  };
  SampleReportWindow window(812, QStringLiteral("yes"), actions);
  window.show();
  // The outcome is set by hand, so no program runs and the test is about saving alone.
  window.setOutcome({model::SampleOutcome::Kind::Report, "report\n"});
  window.save();
  QMessageBox* failure = nullptr;
  ASSERT_TRUE(run_until([&] {
    const auto boxes = window.findChildren<QMessageBox*>();
    failure = boxes.isEmpty() ? nullptr : boxes.first();
    return failure != nullptr;
  }));
  EXPECT_EQ(failure->text(), QStringLiteral("The sample was not saved"));
  // The report survives the failure, so the user can pick another place.
  EXPECT_EQ(window.outcome()->text, "report\n");
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>(QStringLiteral("sampleReport"))->isVisible());
}

TEST_F(SampleWindowTest, AFailureDisablesTheButtonsAndEachRequestHasItsWindow) {
  ProcessActions actions;
  // The text goes to standard error and the exit status is 1: the window shows that text, without
  // its line break, as the reason.
  const QString program = stub("echo 'no such process: 812' >&2; exit 1");
  actions.ondacPath = [program] { return program; };
  auto* first =
      SampleReportWindow::showSample(812, QStringLiteral("yes"), QStringLiteral("/s"), actions);
  // Same pid, name and socket as the first request; it must still get a window of its own.
  auto* second =
      SampleReportWindow::showSample(812, QStringLiteral("yes"), QStringLiteral("/s"), actions);
  EXPECT_EQ(SampleReportWindow::openWindows().size(), 2u);
  ASSERT_TRUE(run_until([&] { return first->outcome() && second->outcome(); }));
  EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("sampleFailure"))->text(),
            QStringLiteral("no such process: 812"));
  // Without a report there is nothing to copy or save.
  for (auto* b : first->findChildren<QPushButton*>()) EXPECT_FALSE(b->isEnabled());
  first->close();
  QCoreApplication::processEvents();
  // Closing one window must leave the other listed.
  EXPECT_EQ(SampleReportWindow::openWindows(), std::vector<SampleReportWindow*>{second});
  second->close();
  QCoreApplication::processEvents();
}

// A sample window comes up centred over the window it was asked in, inside the screen; asked from
// nowhere, in the middle of the screen. Never where a window without a position lands (a window
// manager puts those at the screen's top-left corner).
TEST_F(SampleWindowTest, OpensCentredOverTheWindowItWasAskedIn) {
  ProcessActions actions;
  // Prints nothing and succeeds: position is what counts here, and the runs only have to end.
  const QString program = stub("exit 0");
  actions.ondacPath = [program] { return program; };
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main_window;
  // Placed off the middle on purpose. On a 1920 by 1080 screen starting at 0,0 this window's
  // centre is near (450, 330) and the screen's near (960, 540), so one fixed position could not
  // pass both checks.
  main_window.setGeometry(screen.x() + 100, screen.y() + 80, 700, 500);
  main_window.show();
  // A child widget is passed, not the window. Centring on the child itself would miss by far more
  // than the few pixels allowed, so its window has to be looked up.
  QWidget inside(&main_window);
  auto* over = SampleReportWindow::showSample(812, QStringLiteral("yes"), QStringLiteral("/s"), actions, &inside);
  // Centred to a few pixels: the frames the platform adds are not known before the window shows.
  const auto near = [](QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= 4 && std::abs(a.y() - b.y()) <= 4; };
  EXPECT_TRUE(near(over->frameGeometry().center(), main_window.frameGeometry().center()))
      << over->frameGeometry().x() << "," << over->frameGeometry().y();
  EXPECT_TRUE(screen.contains(over->frameGeometry())) << "inside the screen";

  auto* alone = SampleReportWindow::showSample(812, QStringLiteral("yes"), QStringLiteral("/s"), actions);
  EXPECT_TRUE(near(alone->frameGeometry().center(), screen.center()))
      << alone->frameGeometry().x() << "," << alone->frameGeometry().y();
  // Both scripts are left to finish before their windows are closed.
  ASSERT_TRUE(run_until([&] { return over->outcome() && alone->outcome(); }));
  over->close();
  alone->close();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace ondara::ui
