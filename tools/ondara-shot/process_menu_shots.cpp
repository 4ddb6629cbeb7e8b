/*
 * Puts the process menu, its confirmations and the sample report window into chosen states for a
 * picture. make_process_menu_shot looks the name up in a table of options and builds a MenuShot,
 * or else a SampleShot, which needs neither daemon nor client. MenuShot connects, fetches the
 * action settings, takes one process row from the fixture or a live daemon, and then builds the
 * menu or opens the confirmation. Its constructor reports failure through `problem`, and widget()
 * may be called only if that stayed empty.
 */
#include "process_menu_shots.hpp"

#include <map>
#include <string>

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QMessageBox>

#include "ondara/core/inspector/executable_hashes.hpp"
#include "ondara/core/inspector/process_run.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/inspector/process_menu.hpp"
#include "ondara/ui/inspector/sample_report_window.hpp"

namespace ondara::shots {
namespace {

constexpr const char* kEveryKindForTheApp =
    R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":true,"cli":false},)"
    R"("pause":{"enabled":true,"cli":false},"stop_backup":{"enabled":true,"cli":false},)"
    R"("purge":{"enabled":true,"cli":false}},"caller":"app"})";


// Shaped like what `ondac sample --inline` prints: its metadata, then perf's report.
constexpr const char* kReport =
    "sample: pid 4242, 10 seconds, 1874 bytes\n"
    "report: /tmp/ondac-diagnostic.Xq41Zr/report.txt\n"
    "options: {\"full_paths\":false,\"interval_ms\":1,\"may_die\":false}\n"
    "status: \"completed\", exit_code: 0\n"
    "elapsed_seconds: 10.412\n"
    "truncated: false\n"
    "# ondac-sample: perf record -e cpu-clock -c 1000000 -g -N --max-size 48M -p 4242 -- sleep 10\n"
    "# ondac-sample: perf report --stdio --no-children --sort pid,sym\n"
    "# On-CPU time of pid 4242 sampled every 1 ms by the software clock (cpu-clock); call chains\n"
    "# from frame pointers (code built without them shows short chains).\n"
    "#\n"
    "# Samples: 9K of event 'cpu-clock'\n"
    "# Event count (approx.): 9874000000\n"
    "#\n"
    "# Overhead      Pid:Command    Symbol\n"
    "# ........  ...............  ..............................\n"
    "#\n"
    "    61.98%     4242:yes     [k] copy_user_enhanced_fast_string\n"
    "            |\n"
    "            ---__GI___libc_write\n"
    "               entry_SYSCALL_64_after_hwframe\n"
    "               do_syscall_64\n"
    "               ksys_write\n"
    "               vfs_write\n"
    "\n"
    "    38.02%     4242:yes     [.] full_write\n"
    "            |\n"
    "            ---main\n"
    "               __libc_start_call_main\n";

// The process menu or a confirmation of one of its items. Over the fixture: the critical `yes`
// (this tool's own run stands in for its readable image), with every kind of action on, shown
// as a desktop application when `desktopApp` is set. Over a daemon's socket: the process `pid`
// as that daemon lists it, with the app's own applications registry and digest cache.
struct MenuShotOptions {
  enum class Show { Menu, ConfirmForceQuit, ConfirmQuit };
  Show show = Show::Menu;
  bool desktopApp = false;
  // Empty selects the fixture, and then `pid` is ignored; desktopApp and untrusted shape the
  // fixture alone.
  std::string socket;
  std::int32_t pid = 0;
  bool untrusted = false;  // the daemon does not take this copy for the app
};

class MenuShot final : public ShellShot {
 public:
  MenuShot(const MenuShotOptions& options, std::string* problem)
      : daemon_(std::map<std::string, std::string>{
            {"GetActionSettings",
             options.untrusted ? R"({"settings":{"background":{"enabled":true,"cli":false}},"caller":"other"})"
                               : kEveryKindForTheApp}}) {
    const bool live = !options.socket.empty();
    client_.setSocketPath(live ? QString::fromStdString(options.socket) : daemon_.socketPath());
    client_.connect();
    spin([&] { return client_.isConnected(); });
    if (!client_.isConnected()) {
      *problem = "cannot reach the daemon at " + client_.socketPath().toStdString();
      return;
    }
    client_.fetchActionSettings();
    // The second condition ends the wait when no request is pending any more and settings never
    // came, instead of using up the ten seconds.
    spin([&] { return client_.remedySettings().has_value() || client_.pendingCount() == 0; });
    model::ScoredProcess shown;
    ui::ProcessActions actions;
    if (live) {
      // The daemon's own row of the process, pinned so that the view lists it.
      client_.pin(core::DaemonClient::PinOwner::Monitor, {options.pid});
      client_.sendProcessView();
      // Searches afresh on each call, so spin() notices the row once the client's list contains
      // it. A null after the wait means that time ran out.
      const auto listed = [&]() -> const model::ScoredProcess* {
        for (const auto& row : client_.topProcesses()) {
          if (row.sample.pid == options.pid) return &row;
        }
        return nullptr;
      };
      spin([&] { return listed() != nullptr; });
      if (listed() == nullptr) {
        *problem = "the daemon does not list pid " + std::to_string(options.pid);
        return;
      }
      shown = *listed();
      actions = ui::ProcessActions::forApp(client_);
    } else {
      shown.sample.pid = static_cast<std::int32_t>(::getpid());
      shown.sample.name = "yes";
      shown.sample.command = "/usr/bin/yes";
      // Read from this running process, so that pid and start time belong to the same run even
      // though name and command are made up. Falls back to 0 when the ticks cannot be read.
      shown.sample.start_time = core::start_ticks_of(shown.sample.pid).value_or(0);
      // ProcessMenu receives only the pid below, so the row is put into the client first.
      client_.setTopProcesses({shown});
      if (options.desktopApp) apps_.regular = shown.sample.pid;
      actions.client = &client_;
      actions.hashes = &core::ExecutableHashes::shared();
      actions.apps = &apps_;
    }
    // Placed after the branches because forApp() assigns the whole struct; this way a shot of a
    // live process opens no link either.
    actions.openUrl = [](const QUrl&) {};
    host_.resize(420, 240);
    if (options.show == MenuShotOptions::Show::Menu) {
      menu_ = std::make_unique<ui::ProcessMenu>(shown.sample.pid, std::nullopt, actions, &host_);
      // The menu is not popped up here, so it has to be given the size of its items explicitly.
      menu_->adjustSize();
      return;
    }
    host_.show();
    const std::optional<model::RemedyAction> action =
        options.show == MenuShotOptions::Show::ConfirmQuit ? std::nullopt
                                                           : std::optional(model::RemedyAction::Terminate);
    // The callback is empty, so confirming does nothing to the process. The box is looked up as a
    // child of host_, hence the wait for it to appear.
    ui::confirmProcessAction(&host_, model::confirm_texts(action, shown.sample.name), [] {});
    spin([&] { return !host_.findChildren<QMessageBox*>().isEmpty(); });
  }
  QWidget& widget() override {
    if (menu_) return *menu_;
    return *host_.findChildren<QMessageBox*>().first();
  }

 private:
  // The fixture's desktop: no applications, or the one process as a regular application.
  class FixtureApps final : public model::AppRegistry {
   public:
    std::int32_t regular = 0;
    bool is_regular_app(std::int32_t pid) override { return regular != 0 && pid == regular; }
    std::optional<bool> request_quit(std::int32_t) override { return std::nullopt; }
  };
  // Turns the event loop until `done` holds or ten seconds pass. It does not say which, so callers
  // that depend on the result test it again.
  template <class F>
  static void spin(F done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  testkit::ScriptedDaemon daemon_;
  core::DaemonClient client_;
  FixtureApps apps_;
  QWidget host_;
  // Also a child of host_, so it has to be destroyed first, as this order ensures: it then takes
  // itself off its parent's list. The other way round it would be deleted twice.
  std::unique_ptr<ui::ProcessMenu> menu_;
};

class SampleShot final : public ShellShot {
 public:
  explicit SampleShot(std::optional<model::SampleOutcome> outcome)
      : window_(4242, QStringLiteral("yes"), ui::ProcessActions{}) {
    // Without an outcome the window keeps the state it starts in, which serves as the running one.
    // Its pid 4242 is the one that the text of kReport speaks of.
    if (outcome) window_.setOutcome(*outcome);
  }
  QWidget& widget() override { return window_; }

 private:
  ui::SampleReportWindow window_;
};

}  // namespace

std::vector<std::string_view> process_menu_shot_names() {
  return {"process-menu",   "process-menu-quit", "process-menu-untrusted", "confirm-force-quit",
          "confirm-quit",   "sample-running",    "sample-report",          "sample-failed"};
}

std::unique_ptr<ShellShot> make_process_menu_shot(std::string_view name, const std::string& socket,
                                                  std::int32_t pid, std::string* problem) {
  using Kind = model::SampleOutcome::Kind;
  using Show = MenuShotOptions::Show;
  // The fields are filled by position: show, desktopApp, socket, pid, untrusted. A new field in
  // the middle of MenuShotOptions would shift the values.
  const std::map<std::string_view, MenuShotOptions> menus{
      {"process-menu", {Show::Menu, false, socket, pid}},
      {"process-menu-quit", {Show::Menu, true, socket, pid}},
      {"process-menu-untrusted", {Show::Menu, false, socket, pid, true}},
      {"confirm-force-quit", {Show::ConfirmForceQuit, false, socket, pid}},
      {"confirm-quit", {Show::ConfirmQuit, true, socket, pid}},
  };
  if (const auto menu = menus.find(name); menu != menus.end()) {
    // Checked for the menus only, since the sample shots take no notice of socket or pid.
    if (!socket.empty() && pid <= 0) {
      *problem = "--socket needs --pid P for " + std::string(name);
      return nullptr;
    }
    auto shot = std::make_unique<MenuShot>(menu->second, problem);
    // `problem` has to be empty on entry, or a good shot would be thrown away here.
    if (!problem->empty()) return nullptr;
    return shot;
  }
  if (name == "sample-running") return std::make_unique<SampleShot>(std::nullopt);
  if (name == "sample-report")
    return std::make_unique<SampleShot>(model::SampleOutcome{Kind::Report, kReport});
  if (name == "sample-failed") {
    return std::make_unique<SampleShot>(model::SampleOutcome{
        Kind::Failed,
        "ondac: 'pid' must identify one running process\n"
        "Next: Check the arguments with ondac --help and the subcommand --help."});
  }
  // `problem` is left untouched for an unknown name, which lets the caller tell it from a shot
  // that failed.
  return nullptr;
}

}  // namespace ondara::shots
