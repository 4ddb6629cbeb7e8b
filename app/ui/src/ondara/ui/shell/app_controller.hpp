#pragma once
// The app's shell: it owns the one daemon client, the main and settings windows and the three
// gates that follow their visibility. The app talks to the daemon and samples only while one of
// its windows is really shown; while the data gate is open a 5 s tick keeps the link (moving from
// the user daemon to the system daemon once that answers) and a 2 s tick feeds the sampler. Between
// ticks the folders of the two sockets are watched, so that a daemon that starts (or makes its
// socket) is reached at once rather than at the next tick.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMainWindow>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/shell/daemon_choice.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/shell/main_window.hpp"

class QFileSystemWatcher;
class QTimer;
class QWidget;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

// A gate: opening runs its start work in order and keeps the stops they hand back; closing runs
// those stops last first. Opening an open gate or closing a closed one does nothing.
class UIActivity {
 public:
  using Stop = std::function<void()>;
  using Start = std::function<Stop()>;
  explicit UIActivity(std::vector<Start> work) : work_(std::move(work)) {}
  void windowOpened();
  void windowClosed();
  bool isActive() const { return active_; }

 private:
  std::vector<Start> work_;
  std::vector<Stop> stops_;
  bool active_ = false;
};

// The host of a URL as written (case kept): the text between "//" and the path, without user
// information or port; empty when the URL has no authority.
QString url_host(const QString& url);

// Where a window with the frame `frame` is put so that it can be seen and reached: as it is when
// its title bar lies on one of the `screens` (their available areas), else the first screen's
// middle, no larger than that screen (a frame saved on a screen that is gone).
QRect frame_on_screen(const QRect& frame, const QList<QRect>& screens);

class AppController final : public QObject {
  Q_OBJECT

 public:
  // Everything the shell asks of the world and of its neighbours, each replaceable in tests.
  struct Probes {
    // The sockets of the two daemons.
    QString systemSocket;
    QString userSocket;
    // Whether each daemon answers; by default the system socket's owner and a test connect, and a
    // test connect to the user socket.
    std::function<bool()> rootAnswers;
    std::function<bool()> userAnswers;
    // Whether a window counts as shown: visible, not minimised and exposed.
    std::function<bool(QWidget*)> shown;
    // Whether the tray icon is shown (as last found: read at every redraw), and whether the tray's
    // own poll feeds the sampler.
    std::function<bool()> trayShown;
    // The same asked of the tray host now, for the one decision that cannot wait for the next look:
    // whether closing the window ends the app. Unset: `trayShown`.
    std::function<bool()> trayShownNow;
    std::function<bool()> trayPolling;
    // Why there is no tray, shown in the sidebar when there is none.
    QString noTrayNote;
    // One sampler pass over the client's live state.
    std::function<void(core::DaemonClient&, const model::AlertHealth&)> sample;
    // Asks the agent for its history of the menu-bar readings.
    std::function<void()> sendHistory;
    // Asks the agent to install and start the system daemon, and whether that can work here.
    std::function<void()> authorize;
    std::function<bool()> authorizeAvailable;
    // Network watching, started and stopped with the data gate and refreshed with the data.
    std::function<void()> networkStart;
    std::function<void()> networkStop;
    std::function<void()> networkRefresh;
    // The settings window's content.
    std::function<QWidget*(core::DaemonClient&)> settingsContent;
    // What the main window's views are made from.
    MainWindow::Hooks windowHooks;
    AlertPreferences* alerts = nullptr;
    // Ends the application.
    std::function<void()> quit;
    // Where the main window's frame is kept between its closing and its next opening, in this run
    // and the next (empty: none yet). By default in the app's settings.
    std::function<QByteArray()> loadFrame;
    std::function<void(const QByteArray&)> saveFrame;
    // After a socket appeared but refused the connection (a daemon between binding its socket and
    // listening on it), the attempt is made again this often, this many times; the tick goes on.
    std::chrono::milliseconds socketRetry{100};
    int socketRetries = 20;
    // The connection tick's period (tests make it long, to see what happens between ticks).
    std::chrono::milliseconds connectionPeriod{5000};
  };

  static constexpr int kConnectionPeriodMs = 5000;
  static constexpr int kSamplePeriodMs = 2000;

  AppController();
  explicit AppController(Probes probes, QObject* parent = nullptr);
  ~AppController() override;

  core::DaemonClient& client() { return *client_; }
  // Makes the main window and shows it (unless `background`), installs the hooks.
  void launch(bool background = false);

  void updateActivity();
  void connectionTick();
  void sampleTick();
  void showSettings();
  void showMainWindow();
  // URLs handed to the app: the main window comes forward, and the settings window once when a
  // URL's host is exactly "settings".
  void openUrls(const QStringList& urls);
  // "Quit Ondara": keeps the main window's frame, closes the data, main and settings gates and
  // ends the application.
  void quit();
  // The agent's outcome of an authorization run, shown under the limited-mode banner ("" when
  // it succeeded).
  void authorizeFinished(const QString& outcome);
  // The tray icon appeared or went: the main window's no-tray note follows at once.
  void trayChanged();

  QMainWindow* mainWindow() const { return window_; }
  QMainWindow* settingsWindow() const { return settings_window_; }
  MainWindow* mainContent() const { return main_content_; }
  QWidget* settingsContent() const { return settings_content_; }
  UIActivity& uiActivity() { return ui_activity_; }
  UIActivity& settingsActivity() { return settings_activity_; }
  UIActivity& dataActivity() { return data_activity_; }
  model::DaemonMode mode() const { return mode_; }
  bool timersRunning() const;
  // The folders watched for a daemon's socket now: none while the data gate is closed or the link
  // is on the system daemon.
  QStringList watchedFolders() const;

 private:
  friend class ShellWindowAccess;
  void makeMainWindow();
  void installMenus(QMainWindow& window);
  void attachMainContent();
  void attachSettingsContent();
  void refreshSteps();
  UIActivity::Stop startConnection();
  void stopConnection();
  void connectDaemon();
  void mainWindowClosing();
  // Keeps the main window's frame for its next opening.
  void keepFrame();
  void settingsWindowClosing();
  void closeAllGates();
  void linkChanged(bool connected);
  void watchSockets();
  void socketsChanged();
  void retrySocket();

  Probes probes_;
  std::unique_ptr<AlertPreferences> owned_alerts_;
  std::unique_ptr<core::DaemonClient> client_;
  QPointer<QMainWindow> window_;
  QPointer<QMainWindow> settings_window_;
  QPointer<MainWindow> main_content_;
  QPointer<QWidget> settings_content_;
  model::DaemonMode mode_ = model::DaemonMode::User;
  model::DaemonConnectionPolicy policy_;
  UIActivity ui_activity_;
  UIActivity settings_activity_;
  UIActivity data_activity_;
  QTimer* connection_timer_ = nullptr;
  QTimer* sample_timer_ = nullptr;
  // Keeps the main window's frame a second after the user last moved or sized it.
  QTimer* frame_timer_ = nullptr;
  QFileSystemWatcher* socket_watch_ = nullptr;
  QTimer* socket_retry_ = nullptr;
  int socket_retries_left_ = 0;
  bool linked_ = false;
  bool awaiting_readings_ = false;
  bool quitting_ = false;
};

}  // namespace ondara::ui
