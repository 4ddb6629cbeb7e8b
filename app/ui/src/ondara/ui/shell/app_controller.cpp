/*
 * Runs the desktop shell: it makes the main and settings windows, decides from what can be seen of
 * them which work may run, and keeps the link to the daemon. The windows report show, hide, state,
 * expose and close events to updateActivity or to a closing handler. From these, three gates open
 * and close: one for each window's content, and one for the data work that either window needs.
 * The data gate starts the timers and the socket watch, which pick the system or the user daemon
 * through the policy and reconnect after a loss. The gates must close while the client still
 * exists, and the code relies on each gate ignoring a repeated open or close.
 */
#include "ondara/ui/shell/app_controller.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QStandardPaths>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaObject>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/history/history_tab_view.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/monitor/system_summary_view.hpp"
#include "ondara/ui/settings/about_section.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/settings/attributions.hpp"
#include "ondara/ui/settings/settings_view.hpp"
#include "ondara/ui/tray/tray_agent.hpp"
#include "ondara/ui/usage/usage_tab_view.hpp"

// The threshold is info, so the qCDebug lines below stay silent until a logging rule turns on
// debug output for "ondara.shell".
Q_LOGGING_CATEGORY(lcShell, "ondara.shell", QtInfoMsg)

namespace ondara::ui {
namespace {

// Where the settings keep the main window's frame.
const QString kFrameKey = QStringLiteral("mainWindow/geometry");

// The main window's frame as kept: its place and size inside the window manager's frame (as the
// window asks for them, so nothing drifts by the frame's own margins from one opening to the
// next) and whether it was maximised.
constexpr quint32 kFrameMagic = 0x4f4e4457;  // "ONDW"
// Raise this when the fields or their order in frame_bytes change: read_frame refuses any other
// number, and the window then opens centred at its default size.
constexpr quint8 kFrameVersion = 1;

// The write order (magic, version, rectangle, flag) must match the reads in read_frame. The stream
// version is pinned on both sides so that a newer Qt still reads bytes kept by an older one. The
// result is 4 + 1 + 16 + 1 = 22 bytes.
QByteArray frame_bytes(const QRect& normal, bool maximized) {
  QByteArray out;
  QDataStream stream(&out, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_6_0);
  stream << kFrameMagic << kFrameVersion << normal << maximized;
  return out;
}

// `normal` is the rectangle of the unmaximised window even when `maximized` is true, so the window
// has a place to be restored to.
struct KeptFrame {
  QRect normal;
  bool maximized = false;
};

// A kept frame, or none for bytes that are not one (another version, cut short, a size no window
// has).
std::optional<KeptFrame> read_frame(const QByteArray& bytes) {
  // Nothing kept yet reads as empty bytes, because a missing settings value converts to an empty
  // array.
  if (bytes.isEmpty()) return std::nullopt;
  QDataStream stream(bytes);
  stream.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  quint8 version = 0;
  KeptFrame kept;
  stream >> magic >> version >> kept.normal >> kept.maximized;
  // Bounds a believable size and place on either axis: a width of 100000 passes, 100001 is
  // refused, and an x of -100000 still passes for screens left of the primary one.
  constexpr int kFar = 100000;
  // One check after the four reads is enough: a stream that has run past its end keeps that status
  // through the later reads.
  if (stream.status() != QDataStream::Ok || magic != kFrameMagic || version != kFrameVersion) return std::nullopt;
  const QRect& r = kept.normal;
  if (r.width() <= 0 || r.height() <= 0 || r.width() > kFar || r.height() > kFar || std::abs(r.x()) > kFar ||
      std::abs(r.y()) > kFar) {
    return std::nullopt;
  }
  return kept;
}

// A top-level window of the shell: it reports what changes its visibility and hands its closing
// to the shell.
class ShellWindow final : public QMainWindow {
 public:
  // An empty `moved` means that changes of the frame are not reported; the settings window is made
  // that way, so its place is not kept.
  ShellWindow(std::function<void()> visibility, std::function<void()> closing, std::function<void()> moved = {})
      : visibility_(std::move(visibility)), closing_(std::move(closing)), moved_(std::move(moved)) {}

 protected:
  // The base class handles the event first, so the callbacks see the window's new state and not
  // the one before the event.
  bool event(QEvent* e) override {
    const bool handled = QMainWindow::event(e);
    switch (e->type()) {
      case QEvent::Show:
        // Exposure is the platform window's news, not the widget's: listen to it there.
        if (QWindow* handle = windowHandle(); handle && handle != watched_) {
          // Remembering the handle avoids installing the filter again at every show. The pointer
          // clears itself if the platform window is destroyed, so a new handle is picked up at the
          // next show.
          watched_ = handle;
          handle->installEventFilter(this);
        }
        // Being shown is a change of visibility too, so it goes on to the report shared with
        // hiding and state changes.
        [[fallthrough]];
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        if (visibility_) visibility_();
        // Maximising or restoring alters what keepFrame stores, so it counts as a move. The
        // isVisible() test keeps the set-up of a window not yet shown from starting a save.
        if (e->type() == QEvent::WindowStateChange && moved_ && isVisible()) moved_();
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (moved_ && isVisible()) moved_();
        break;
      default:
        break;
    }
    return handled;
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == watched_ && e->type() == QEvent::Expose && visibility_) {
      // After the window has handled it, so that isExposed() tells the new state.
      QMetaObject::invokeMethod(this, [this] {
        // Tested again because closeEvent may have cleared the callback between the queueing and
        // this run.
        if (visibility_) visibility_();
      }, Qt::QueuedConnection);
    }
    // The event is only observed; returning true would keep it from the platform window.
    return false;
  }
  // The visibility callback is dropped before the closing handler runs, so neither the hide that
  // follows nor a queued expose report reaches updateActivity from a window on its way out. The
  // handler is moved out first, so it runs from a local and not from a member.
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    auto closing = std::move(closing_);
    visibility_ = nullptr;
    if (closing) closing();
  }

 private:
  std::function<void()> visibility_;
  std::function<void()> closing_;
  std::function<void()> moved_;
  QPointer<QWindow> watched_;
};

// Shown means that the user can see it: a minimised window does not count, nor does one the
// platform reports as not exposed. Null gives false, so updateActivity can ask about a window that
// has not been made.
bool default_shown(QWidget* w) {
  return w && w->isVisible() && !w->isMinimized() && w->windowHandle() && w->windowHandle()->isExposed();
}

// The settings window's content: the settings form over the shell's client.
QWidget* settings_form_content(core::DaemonClient& client, SettingsView::Hooks hooks) {
  return new SettingsView(client, std::move(hooks));
}

// The sidebar's cards from the shared sampler's latest snapshot.
SidebarReadings sidebar_readings() {
  const auto& snapshot = core::MenuBarSampler::shared().snapshot();
  SidebarReadings r;
  r.cpu_history = snapshot.reading(model::MenuBarItem::Cpu).history;
  const auto io = snapshot.reading(model::MenuBarItem::Io);
  r.io_text = QString::fromStdString(io.text);
  r.io_history = io.history;
  r.net_in = snapshot.net_in;
  r.net_out = snapshot.net_out;
  for (const auto& s : snapshot.network_history) r.network_history.push_back({s.down, s.up});
  return r;
}

// Runs an editing slot (undo, copy, ...) on the widget that has the keyboard focus, if it has one.
void edit_focus(const char* slot) {
  // The slot is looked up by its signature ("copy" becomes "copy()") in the focused widget's
  // meta-object, base classes included. A widget without it, such as a button, is passed over
  // quietly, where invoking a missing method would log a warning.
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  const QByteArray signature = QByteArray(slot) + "()";
  if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0) {
    QMetaObject::invokeMethod(focus, slot);
  }
}

}  // namespace

// --- gates

void UIActivity::windowOpened() {
  // A second open does nothing, so updateActivity may call this at every event. The flag is set
  // before the work runs because that work reads it: startConnection ends in watchSockets, which
  // watches nothing while the data gate is inactive.
  if (active_) return;
  active_ = true;
  std::vector<Stop> stops;
  stops.reserve(work_.size());
  for (const auto& start : work_) stops.push_back(start());
  stops_ = std::move(stops);
}

void UIActivity::windowClosed() {
  // The mirror of windowOpened: the flag drops first, so that watchSockets, called from
  // stopConnection, finds the gate closed and lets go of its folders. The stops run in reverse
  // order of the starts.
  if (!active_) return;
  active_ = false;
  auto stops = std::move(stops_);
  stops_.clear();
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
    // Work with nothing to undo may return an empty stop.
    if (*it) (*it)();
  }
}

QString url_host(const QString& url) {
  const qsizetype scheme_end = url.indexOf(QStringLiteral("://"));
  if (scheme_end < 0) return {};
  const qsizetype start = scheme_end + 3;
  qsizetype end = url.size();
  for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype at = url.indexOf(stop, start);
    if (at >= 0 && at < end) end = at;
  }
  QString authority = url.mid(start, end - start);
  const qsizetype at_sign = authority.lastIndexOf(QLatin1Char('@'));
  if (at_sign >= 0) authority = authority.mid(at_sign + 1);
  // A bracketed IPv6 address has colons of its own, so the cut at the first colon is not applied
  // to it.
  if (!authority.startsWith(QLatin1Char('['))) {
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (colon >= 0) authority.truncate(colon);
  }
  return authority;
}

// --- the controller

AppController::AppController() : AppController(Probes{}) {}

AppController::AppController(Probes probes, QObject* parent)
    : QObject(parent),
      probes_(std::move(probes)),
      client_(std::make_unique<core::DaemonClient>()),
      ui_activity_({[this]() -> UIActivity::Stop {
        attachMainContent();
        // Closing this gate hides the content and keeps it, so a window that was merely minimised
        // gets the same widget back from attachMainContent. The content is deleted when its window
        // closes.
        return [this] {
          if (main_content_) main_content_->hide();
        };
      }}),
      settings_activity_({[this]() -> UIActivity::Stop {
        attachSettingsContent();
        return [this] {
          if (settings_content_) settings_content_->hide();
        };
      }}),
      data_activity_({[this]() -> UIActivity::Stop {
                        // The order matters at both ends: the network work starts before the
                        // connection and, as stops run backwards, ends after it.
                        if (probes_.networkStart) probes_.networkStart();
                        return [this] {
                          if (probes_.networkStop) probes_.networkStop();
                        };
                      },
                      [this]() -> UIActivity::Stop { return startConnection(); }}) {
  // From here on, each probe left empty gets its default. The socket paths come first because the
  // two defaults below copy them; a later change of the paths would not reach those lambdas.
  if (probes_.systemSocket.isEmpty()) probes_.systemSocket = QString::fromUtf8(model::kSystemSocketPath.data());
  if (probes_.userSocket.isEmpty()) probes_.userSocket = QString::fromStdString(model::user_socket_path());
  if (!probes_.rootAnswers) {
    probes_.rootAnswers = [path = probes_.systemSocket.toStdString()] { return model::root_daemon_answers(path); };
  }
  if (!probes_.userAnswers) {
    probes_.userAnswers = [path = probes_.userSocket.toStdString()] { return model::accepts(path); };
  }
  if (!probes_.shown) probes_.shown = default_shown;
  // Without a tray probe the shell takes it that there is no tray: sampleTick then samples itself,
  // and closing the main window quits unless trayShownNow says otherwise.
  if (!probes_.trayShown) probes_.trayShown = [] { return false; };
  if (!probes_.trayPolling) probes_.trayPolling = [] { return false; };
  if (probes_.noTrayNote.isEmpty()) probes_.noTrayNote = TrayAgent::kNoTrayText;
  if (!probes_.sample) {
    // The process's one sampler: the sidebar's cards show what it publishes.
    probes_.sample = [](core::DaemonClient& client, const model::AlertHealth& health) {
      core::MenuBarSampler::shared().sample(client, health);
    };
    // The sidebar is tied to the shared sampler only along with the default `sample`; a caller
    // that brings its own sampling also supplies the readings.
    if (!probes_.windowHooks.readings) probes_.windowHooks.readings = [] { return sidebar_readings(); };
    connect(&core::MenuBarSampler::shared(), &core::MenuBarSampler::snapshotChanged, this, [this] {
      if (main_content_) main_content_->setReadings(sidebar_readings());
    });
  }
  if (!probes_.sendHistory) probes_.sendHistory = [] { core::AgentRequest::send(core::AgentRequest::kSendHistory); };
  if (!probes_.authorize) probes_.authorize = [] { core::AgentRequest::send(core::AgentRequest::kAuthorizeDaemon); };
  if (!probes_.authorizeAvailable) {
    probes_.authorizeAvailable = [] {
      // The folder /run/systemd/system exists when systemd is the running init system, which
      // having its programs installed would not prove.
      return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
             !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
    };
  }
  if (!probes_.alerts) {
    owned_alerts_ = std::make_unique<AlertPreferences>(AlertPreferences::sharedStore());
    probes_.alerts = owned_alerts_.get();
  }
  if (!probes_.quit) probes_.quit = [] { QCoreApplication::quit(); };
  if (!probes_.loadFrame) probes_.loadFrame = [] { return QSettings().value(kFrameKey).toByteArray(); };
  if (!probes_.saveFrame) {
    probes_.saveFrame = [](const QByteArray& frame) {
      QSettings settings;
      settings.setValue(kFrameKey, frame);
      settings.sync();
    };
  }
  if (!probes_.settingsContent) {
    probes_.settingsContent = [this](core::DaemonClient& client) {
      SettingsView::Hooks hooks;
      hooks.alerts = probes_.alerts;
      hooks.authorize = probes_.authorize;
      hooks.authorizeAvailable = probes_.authorizeAvailable;
      return settings_form_content(client, std::move(hooks));
    };
  }
  // A starting value only; connectDaemon sets the path again before every connect.
  client_->setSocketPath(probes_.userSocket);

  connection_timer_ = new QTimer(this);
  connection_timer_->setInterval(probes_.connectionPeriod);
  connect(connection_timer_, &QTimer::timeout, this, [this] { connectionTick(); });
  socket_watch_ = new QFileSystemWatcher(this);
  connect(socket_watch_, &QFileSystemWatcher::directoryChanged, this, [this] { socketsChanged(); });
  socket_retry_ = new QTimer(this);
  // Fires once; retrySocket starts it again itself while tries are left.
  socket_retry_->setSingleShot(true);
  socket_retry_->setInterval(probes_.socketRetry);
  connect(socket_retry_, &QTimer::timeout, this, [this] { retrySocket(); });
  sample_timer_ = new QTimer(this);
  sample_timer_->setInterval(kSamplePeriodMs);
  connect(sample_timer_, &QTimer::timeout, this, [this] { sampleTick(); });
  frame_timer_ = new QTimer(this);
  frame_timer_->setSingleShot(true);
  // Each change of the frame restarts this second, so a drag with hundreds of move events ends in
  // one save, a second after the last of them.
  frame_timer_->setInterval(1000);
  connect(frame_timer_, &QTimer::timeout, this, [this] { keepFrame(); });

  connect(client_.get(), &core::DaemonClient::isConnectedChanged, this, [this](bool v) { linkChanged(v); });
  // When a link's first readings are shown, for the log: the views change then, not at the connect.
  connect(client_.get(), &core::DaemonClient::changed, this, [this] {
    // Acts once per link: linkChanged arms the flag on connecting, and the first change with
    // current readings clears it.
    if (!awaiting_readings_ || !client_->readingsCurrent()) return;
    awaiting_readings_ = false;
    qCDebug(lcShell) << "readings current";
  });
  // Whether to end when the main window closes is the shell's decision (the tray may stay).
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    app->setQuitOnLastWindowClosed(false);
    // Covers an end that did not come through quit(). After quit() the gates are already closed,
    // and closing them again does nothing.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      keepFrame();
      closeAllGates();
    });
  }
}

AppController::~AppController() {
  // From here on updateActivity returns at once, so events raised by the teardown cannot open a
  // gate again.
  quitting_ = true;
  closeAllGates();
  // The windows have no parent, so they are deleted by hand, and here in the body because their
  // content holds a reference to the client, which goes with the members afterwards.
  delete settings_window_.data();
  delete window_.data();
}

// Returns the frame unchanged if enough of its title strip lies on one screen, else centres it on
// the first. With one 1920x1080 screen at the origin, a 1120x760 frame at x 1820, y 100 shows 100
// pixels of its strip and stays; at x 1850 it shows 70 and moves to (400, 160).
QRect frame_on_screen(const QRect& frame, const QList<QRect>& screens) {
  if (screens.isEmpty()) return frame;
  // The strip along its top, where the title bar is held: enough of it on a screen to take hold of.
  const QRect title(frame.left(), frame.top() - 24, frame.width(), 48);
  for (const QRect& screen : screens) {
    const QRect seen = title.intersected(screen);
    // The smaller of 100 and the frame's own width lets a narrow window pass. The strip is 48 high
    // from 24 above the frame, so a frame whose top is 12 pixels above the screen still leaves 12
    // rows in view.
    if (seen.width() >= std::min(100, frame.width()) && seen.height() >= 12) return frame;
  }
  const QRect& first = screens.front();
  // A frame larger than the screen is shrunk to it before centring, so that its title bar cannot
  // end up outside.
  QRect placed(QPoint(), frame.size().boundedTo(first.size()));
  placed.moveCenter(first.center());
  return placed;
}

void AppController::closeAllGates() {
  // The data gate goes first, so the timers and the connection have stopped before the content is
  // hidden.
  data_activity_.windowClosed();
  ui_activity_.windowClosed();
  settings_activity_.windowClosed();
}

bool AppController::timersRunning() const { return connection_timer_->isActive() || sample_timer_->isActive(); }

void AppController::launch(bool background) {
  // Set before any window is shown, because showing one can open the data gate and connect.
  client_->onConnected = [this] {
    qCDebug(lcShell).noquote() << "connected" << (mode_ == model::DaemonMode::System ? "system" : "user")
                               << client_->socketPath();
    refreshSteps();
  };
  // A background launch makes no window, so no gate opens and no connection is tried until a
  // window is shown.
  if (background) return;
  makeMainWindow();
  window_->show();
  window_->raise();
  window_->activateWindow();
  // With default_shown this often changes nothing yet: exposure may come later, and the window's
  // event filter calls updateActivity again then.
  updateActivity();
}

void AppController::makeMainWindow() {
  // A frame the user changes is kept a moment after the change too, so that an end the app does
  // not see (the session's, a signal) loses none of it.
  auto* window = new ShellWindow([this] { updateActivity(); }, [this] { mainWindowClosing(); },
                                 [this] { frame_timer_->start(); });
  window->setObjectName(QStringLiteral("mainWindow"));
  window->setWindowTitle(QStringLiteral("Ondara"));
  // Closing must not delete the window by itself: mainWindowClosing still uses it and schedules
  // the deletion.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->resize(1120, 760);
  window->setMinimumSize(860, 560);
  installMenus(*window);
  // The frame the user left it in, closed or quit, as a window of the designed platform comes
  // back; on a screen that can be seen, should the one it was on be gone.
  const QByteArray kept = probes_.loadFrame();
  QList<QRect> screens;
  // The primary screen is listed first because both frame_on_screen and the centring below fall
  // back on the front of the list.
  if (const QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen != QGuiApplication::primaryScreen()) screens << screen->availableGeometry();
  }
  if (const auto frame = read_frame(kept)) {
    // The normal rectangle is set before the window is maximised, so restoring it later returns to
    // that place.
    window->setGeometry(frame_on_screen(frame->normal, screens));
    if (frame->maximized) window->setWindowState(Qt::WindowMaximized);
  } else if (!screens.isEmpty()) {
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screens.front().center());
    window->move(frame.topLeft());
  }
  window_ = window;
}

// Called for both windows: each has a menu bar of its own, and the shortcuts of its actions work
// while that window is active.
void AppController::installMenus(QMainWindow& window) {
  QMenuBar* bar = window.menuBar();
  QMenu* app = bar->addMenu(QStringLiteral("Ondara"));
  QAction* settings = app->addAction(QStringLiteral("Settings…"));
  settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  connect(settings, &QAction::triggered, this, [this] { showSettings(); });
  app->addSeparator();
  QAction* quit_action = app->addAction(QStringLiteral("Quit Ondara"));
  quit_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  connect(quit_action, &QAction::triggered, this, [this] { quit(); });

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  const struct {
    const char* title;
    const char* keys;
    const char* slot;
  } edits[] = {{"Undo", "Ctrl+Z", "undo"}, {"Redo", "Ctrl+Shift+Z", "redo"}, {nullptr, nullptr, nullptr},
               {"Cut", "Ctrl+X", "cut"},   {"Copy", "Ctrl+C", "copy"},       {"Paste", "Ctrl+V", "paste"},
               {"Select All", "Ctrl+A", "selectAll"}};
  for (const auto& e : edits) {
    // A row without a title stands for a separator.
    if (!e.title) {
      edit->addSeparator();
      continue;
    }
    QAction* action = edit->addAction(QString::fromLatin1(e.title));
    action->setShortcut(QKeySequence(QString::fromLatin1(e.keys)));
    // Copied out because the lambda outlives this table; the pointer itself refers to a string
    // literal, which stays valid.
    const char* slot = e.slot;
    connect(action, &QAction::triggered, this, [slot] { edit_focus(slot); });
  }

  QMenu* windows = bar->addMenu(QStringLiteral("Window"));
  QAction* close = windows->addAction(QStringLiteral("Close"));
  close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
  // The guarded pointer turns the action into a no-op once the window is gone.
  QPointer<QMainWindow> target(&window);
  connect(close, &QAction::triggered, this, [target] {
    if (target) target->close();
  });
}

// Run when the main window's gate opens. The first time it builds the content; afterwards it shows
// the one that the gate's stop hid.
void AppController::attachMainContent() {
  if (!window_) return;
  if (main_content_) {
    main_content_->show();
    return;
  }
  // Works on a copy, so the defaults added below and the final move leave probes_ intact for the
  // next main window.
  MainWindow::Hooks hooks = probes_.windowHooks;
  hooks.alerts = probes_.alerts;
  // This and the tests below fill only what the caller left out, so an entry supplied through the
  // probes wins.
  if (!hooks.tabs.contains(AppTab::Monitor)) {
    hooks.tabs[AppTab::Monitor] = {[](const TabContext& c) { return make_monitor_tab(c.client); }};
  }
  if (!hooks.summary) hooks.summary = make_system_summary;
  if (!hooks.authorize) hooks.authorize = probes_.authorize;
  if (!hooks.authorizeAvailable) hooks.authorizeAvailable = probes_.authorizeAvailable;
  if (!hooks.tabs.contains(AppTab::Connections)) hooks.tabs[AppTab::Connections] = connections_tab_entry();
  if (!hooks.tabs.contains(AppTab::History)) hooks.tabs[AppTab::History] = history_tab_entry();
  if (!hooks.tabs.contains(AppTab::Usage)) hooks.tabs[AppTab::Usage] = usage_tab_entry();
  hooks.showSettings = [this] { showSettings(); };
  hooks.closeWindow = [this] {
    if (window_) window_->close();
  };
  if (!hooks.noTrayNote) {
    // Worked out at each call and not stored, since the tray may come or go while the window is
    // open.
    hooks.noTrayNote = [this]() -> std::optional<QString> {
      if (probes_.trayShown()) return std::nullopt;
      return probes_.noTrayNote;
    };
  }
  // Taken out first because `hooks` is moved into the window on the next line.
  const auto readings = hooks.readings;
  auto* content = new MainWindow(*client_, std::move(hooks));
  if (readings) content->setReadings(readings());
  window_->setCentralWidget(content);
  content->show();
  main_content_ = content;
}

void AppController::attachSettingsContent() {
  // The same scheme as attachMainContent: nothing without a window, the hidden content if there is
  // one, else a new one from the probe, owned by the window as its central widget.
  if (!settings_window_) return;
  if (settings_content_) {
    settings_content_->show();
    return;
  }
  QWidget* content = probes_.settingsContent(*client_);
  settings_window_->setCentralWidget(content);
  content->show();
  settings_content_ = content;
}

// Asks again for what the views show. It runs when a link is ready, when the data gate opens on a
// link still up, and when the main window returns while the settings window kept the link. The
// requests for one window's views are sent only while its gate is open.
void AppController::refreshSteps() {
  client_->fetchStatus();
  client_->fetchActionSettings();
  if (ui_activity_.isActive()) {
    client_->sendProcessView();
    client_->fetchSystemState();
    client_->fetchCpuBreakdown();
    client_->fetchNewNetworks();
  }
  if (settings_activity_.isActive()) {
    client_->fetchNetworkDetail();
    client_->fetchBuildWarning();
  }
  if (probes_.networkRefresh) probes_.networkRefresh();
}

// Compares what is visible with the gates and applies the difference, so it can be called at any
// time and as often as events arrive. The data gate stays open while either window is shown and
// closes when both are out of sight.
void AppController::updateActivity() {
  if (quitting_) return;
  const bool main = probes_.shown(window_.data());
  const bool settings = probes_.shown(settings_window_.data());
  // Read before the gates change, since the last step needs to know whether the main window has
  // just appeared or gone.
  const bool was_main = ui_activity_.isActive();
  if (main) {
    ui_activity_.windowOpened();
  } else {
    ui_activity_.windowClosed();
  }
  if (settings) {
    settings_activity_.windowOpened();
  } else {
    settings_activity_.windowClosed();
    if (!main) {
      data_activity_.windowClosed();
      return;
    }
  }
  if (!data_activity_.isActive()) {
    // Opening the data gate connects, or refreshes a link still up, so returning here avoids
    // asking for everything twice.
    data_activity_.windowOpened();
    return;
  }
  if (main) {
    // The main window came back while the settings window held the link: no connect follows that
    // would refresh its views, so it is done here.
    if (!was_main && client_->isConnected()) refreshSteps();
  } else if (was_main) {
    // Only the settings window is left: the subscription ends, but the link stays for the form.
    client_->unsubscribe();
  }
}

UIActivity::Stop AppController::startConnection() {
  if (probes_.sendHistory) probes_.sendHistory();
  // The link can still be up from the last opening, as stopConnection asks for its end only once
  // it is idle. It is then kept and refreshed instead of made anew.
  if (client_->isConnected()) {
    client_->keepOpen();
    refreshSteps();
  } else {
    connectDaemon();
  }
  connection_timer_->start();
  sample_timer_->start();
  watchSockets();
  return [this] { stopConnection(); };
}

void AppController::stopConnection() {
  connection_timer_->stop();
  sample_timer_->stop();
  // A retry left pending would otherwise fire after the gate has closed.
  socket_retry_->stop();
  client_->unsubscribe();
  client_->disconnectWhenIdle();
  // The gate is already inactive here, so this call wants no folder and removes the ones still
  // watched.
  watchSockets();
}

void AppController::connectionTick() {
  // On the user daemon, each tick looks for the system daemon. Once that answers, the link is
  // dropped so that connectDaemon can choose again.
  if (mode_ == model::DaemonMode::User && probes_.rootAnswers()) client_->disconnect();
  if (!client_->isConnected()) connectDaemon();
  // A folder the daemon makes at its start may be there now.
  watchSockets();
}

QStringList AppController::watchedFolders() const { return socket_watch_->directories(); }

// The folders to watch: each socket's own folder, or while that does not exist yet (a daemon that
// never ran), the folder above it, where the daemon will make it. Only what can change the link:
// both sockets while disconnected, the system socket while on the user daemon, nothing on the
// system daemon or while no window is shown.
void AppController::watchSockets() {
  QStringList wanted;
  const auto folder_of = [&wanted](const QString& socket) {
    if (socket.isEmpty()) return;
    const QFileInfo file(socket);
    QString folder = file.absolutePath();
    // If /run/a is not there yet for the socket /run/a/b.sock, /run is watched instead. This goes
    // up one level; if that is missing too, nothing is added and a later tick looks again.
    if (!QFileInfo(folder).isDir()) folder = QFileInfo(folder).absolutePath();
    if (QFileInfo(folder).isDir() && !wanted.contains(folder)) wanted << folder;
  };
  if (data_activity_.isActive() && !quitting_) {
    const bool connected = client_->isConnected();
    if (!connected) folder_of(probes_.userSocket);
    if (!connected || mode_ == model::DaemonMode::User) folder_of(probes_.systemSocket);
  }
  // Only the difference is applied, so a folder that stays wanted keeps its watch without a gap.
  const QStringList watched = socket_watch_->directories();
  QStringList gone;
  for (const QString& folder : watched) {
    if (!wanted.contains(folder)) gone << folder;
  }
  if (!gone.isEmpty()) socket_watch_->removePaths(gone);
  QStringList added;
  for (const QString& folder : wanted) {
    if (!watched.contains(folder)) added << folder;
  }
  if (!added.isEmpty()) socket_watch_->addPaths(added);
}

// Something was made or removed beside a socket: the daemon may have started (or stopped). The
// tick's own steps, now, go through the same policy.
void AppController::socketsChanged() {
  // A change notice can still arrive after the gate has closed; it must not start a connection.
  if (!data_activity_.isActive() || quitting_) return;
  connectionTick();
  if (client_->isConnected()) {
    socket_retry_->stop();
    return;
  }
  // A socket that is there but refused: the daemon has bound it and is about to listen. Asked again
  // shortly, a bounded number of times; no socket, no retry.
  const bool socket_there = QFileInfo::exists(probes_.userSocket) || QFileInfo::exists(probes_.systemSocket);
  if (!socket_there) return;
  // Every new change grants the full number of tries again, but a timer already running is left
  // alone, so a burst of changes cannot keep putting the next try off.
  socket_retries_left_ = probes_.socketRetries;
  if (!socket_retry_->isActive()) socket_retry_->start();
}

void AppController::retrySocket() {
  if (!data_activity_.isActive() || quitting_ || client_->isConnected()) return;
  connectionTick();
  // With socketRetries at 3, the count goes 2, 1, 0: the third failed try ends the series, and the
  // regular tick carries on from there.
  if (client_->isConnected() || --socket_retries_left_ <= 0) return;
  socket_retry_->start();
}

void AppController::sampleTick() {
  if (probes_.trayPolling()) return;  // one sampler per process: the tray's poll feeds it
  if (probes_.sample) probes_.sample(*client_, client_->health());
}

void AppController::connectDaemon() {
  const bool root = probes_.rootAnswers();
  const bool user = probes_.userAnswers();
  const auto action = policy_.next(root, false, user, false);
  // With nothing to connect to, the state is left as it is and the next tick asks again.
  if (action.kind != model::ConnectAction::Kind::Connect) return;
  // The mode is set before connecting because onConnected logs it, and both connectionTick and
  // watchSockets decide by it.
  mode_ = action.mode;
  client_->setSocketPath(mode_ == model::DaemonMode::System ? probes_.systemSocket : probes_.userSocket);
  client_->connect();
}

void AppController::linkChanged(bool connected) {
  // A repeated report of the same state is dropped, so the readings flag is not armed twice for
  // one link.
  if (connected == linked_) return;
  linked_ = connected;
  awaiting_readings_ = connected;
  // Which folders are wanted depends on the link, so they are worked out again at each change.
  watchSockets();
  if (connected) return;  // logged by onConnected, after the link is ready
  // The client names the cause right after it marks itself disconnected.
  QTimer::singleShot(0, this, [this] {
    qCDebug(lcShell).noquote() << "disconnected:"
                               << client_->lastError().value_or(QStringLiteral("closed by the app"));
  });
}

void AppController::showSettings() {
  // The window is made on demand and reused until it is closed; settingsWindowClosing clears the
  // pointer, so the next call builds a new one.
  if (!settings_window_) {
    auto* window = new ShellWindow([this] { updateActivity(); }, [this] { settingsWindowClosing(); });
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(QStringLiteral("Ondara Settings"));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint);
    window->setFixedSize(560, 700);
    installMenus(*window);
    settings_window_ = window;
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), settings_window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    settings_window_->move(frame.topLeft());
  }
  settings_window_->show();
  settings_window_->raise();
  settings_window_->activateWindow();
  qCDebug(lcShell) << "settings shown";
  updateActivity();
}

void AppController::showMainWindow() {
  // There is none after a background launch, nor after the window was closed while the tray kept
  // the app alive.
  if (!window_) makeMainWindow();
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
  updateActivity();
}

// Any URL brings up the main window; one whose host is "settings" also opens the settings. The
// loop ends at the first such URL, as a second would add nothing.
void AppController::openUrls(const QStringList& urls) {
  showMainWindow();
  for (const QString& url : urls) {
    if (url_host(url) == QLatin1String("settings")) {
      showSettings();
      break;
    }
  }
}

void AppController::keepFrame() {
  // This save covers whatever change the timer was waiting for.
  frame_timer_->stop();
  // Without a window the frame saved at its closing stays as it is.
  if (!window_) return;
  // Maximised or full-screen geometry is the screen's, so the normal rectangle is stored for both.
  // The flag records maximised alone, so a window left in full screen comes back at its normal
  // size.
  const bool maximized = window_->isMaximized() || window_->isFullScreen();
  probes_.saveFrame(frame_bytes(maximized ? window_->normalGeometry() : window_->geometry(), window_->isMaximized()));
}

void AppController::mainWindowClosing() {
  // Must come before window_ is cleared, since keepFrame does nothing without a window.
  keepFrame();
  QPointer<QMainWindow> closing = window_;
  QPointer<QMainWindow> settings = settings_window_;
  // Both pointers are cleared before the rest, so that updateActivity, reached again through
  // settings->close() below, finds no window and opens no gate.
  window_ = nullptr;
  settings_window_ = nullptr;
  data_activity_.windowClosed();
  ui_activity_.windowClosed();
  settings_activity_.windowClosed();
  delete main_content_.data();
  delete settings_content_.data();
  if (settings) {
    // This runs settingsWindowClosing with settings_window_ already null, so that handler has no
    // window to delete and the deletion is scheduled here.
    settings->close();
    settings->deleteLater();
  }
  // Deferred because this runs inside the window's own closeEvent; deleting it now would destroy
  // an object still in use.
  if (closing) closing->deleteLater();
  // Without a tray the app could not be reached once its window is gone.
  if (!(probes_.trayShownNow ? probes_.trayShownNow() : probes_.trayShown())) probes_.quit();
}

// Closing the settings alone leaves the main window as it is; the last call closes the data gate
// if the main window is not in view either.
void AppController::settingsWindowClosing() {
  QPointer<QMainWindow> closing = settings_window_;
  settings_window_ = nullptr;
  settings_activity_.windowClosed();
  delete settings_content_.data();
  if (closing) closing->deleteLater();
  updateActivity();
}

void AppController::trayChanged() {
  if (main_content_) main_content_->updateNoTray();
}

void AppController::quit() {
  // The frame is saved and the work stopped before the app is asked to end; the aboutToQuit
  // handler then repeats both without harm.
  keepFrame();
  data_activity_.windowClosed();
  ui_activity_.windowClosed();
  settings_activity_.windowClosed();
  probes_.quit();
}

void AppController::authorizeFinished(const QString& outcome) {
  if (main_content_) main_content_->showAuthorizeOutcome(outcome);
  // The cast gives null when no settings are open and when a probe supplied some other widget, so
  // the outcome goes to the real form alone.
  if (auto* form = qobject_cast<SettingsView*>(settings_content_.data())) form->showAuthorizeOutcome(outcome);
}

}  // namespace ondara::ui
