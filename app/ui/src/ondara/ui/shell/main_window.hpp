#pragma once
// The main window's content: the sidebar (status, tab buttons, live cards, machine rows, the link
// and a row of buttons) and, beside it, the selected tab's command header, the limited-mode banner,
// the version notice and the tab's own view. It decides what the client asks for when the tab
// changes, when the link really comes up or goes down, and on Refresh.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/tab_entry.hpp"
#include "ondara/ui/shell/sidebar.hpp"

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class AlertPreferences;
class HeadlineLabel;

enum class AppTab { Monitor, History, Usage, Connections };
inline constexpr AppTab kAppTabs[] = {AppTab::Monitor, AppTab::History, AppTab::Usage, AppTab::Connections};

QString tab_title(AppTab tab);
// The sidebar's one-line detail; the Usage tab's names the selected history window.
QString tab_detail(AppTab tab, model::TimeWindow window);
QString tab_description(AppTab tab);
QString tab_symbol(AppTab tab);
QColor tab_colour(AppTab tab, const QWidget& on);

// The sidebar's headline, mode and level.
struct HeaderStatus {
  QString headline;
  QString mode;
  std::optional<model::Level> level;
  QString mode_help;  // the mode in full, for its tool-tip; the mode when empty
  // Where the headline names a condition: that name, which a narrow sidebar cuts, and the level
  // words after it, which it keeps. Empty name: the headline is cut as a whole.
  QString headline_name;
  QString headline_level;
};

class MainWindow final : public QWidget {
 public:
  static const QString kCloseHelp;
  static const QString kMonitorHelp;
  static const QString kSettingsHelp;

  struct Hooks {
    std::function<HeaderStatus(bool connected, bool privileged, std::int64_t process_count,
                               const model::AlertHealth& health)>
        status;
    // Asks the agent to install and start the system daemon.
    std::function<void()> authorize;
    // Whether authorizing can work here (systemd and pkexec present).
    std::function<bool()> authorizeAvailable;
    // The shell's steps for closing the main window; without them the window closes itself.
    std::function<void()> closeWindow;
    std::function<void()> showSettings;
    // The path of a program on PATH, empty when there is none.
    std::function<QString(const QString& program)> which;
    std::function<void(const QString& path)> launch;
    // Why the app has no tray icon, when it has none.
    std::function<std::optional<QString>()> noTrayNote;
    // The machine summary shown in the header off the Monitor tab.
    std::function<QWidget*(core::DaemonClient&)> summary;
    // The live cards' readings, as the sampler last published them.
    std::function<SidebarReadings()> readings;
    AlertPreferences* alerts = nullptr;
    std::map<AppTab, TabEntry> tabs;
    // The local and public addresses under the machine rows.
    std::function<QWidget*()> sidebarNetwork;
  };

  explicit MainWindow(core::DaemonClient& client, QWidget* parent = nullptr);
  MainWindow(core::DaemonClient& client, Hooks hooks, QWidget* parent = nullptr);
  ~MainWindow() override;

  AppTab selectedTab() const { return selected_; }
  void selectTab(AppTab tab);
  const std::optional<ConnectionsFocus>& connectionsFocus() const { return focus_; }
  void openConnections(std::optional<QString> process, std::optional<QString> host);

  // The Refresh button's action.
  void refresh();
  // The selected tab's requests, when connected.
  void tabFetch();
  // The periodic redraws: the header every 10 s, the CPU card every 5 s.
  void redrawHeader();
  void redrawCpu();
  // The sampler published new readings.
  void setReadings(const SidebarReadings& readings);
  // The agent's outcome of an authorization run ("Not authorized: …"); empty clears it.
  void showAuthorizeOutcome(const QString& outcome);
  // Redraws everything that shows the client's state.
  void updateFromClient();
  // Shows or hides the sidebar's no-tray note as the tray is now.
  void updateNoTray();

  QWidget* tabView() const { return tab_view_; }
  HeaderStatus headerStatus() const { return status_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  // Shows the live cards that fit under the tabs at the sidebar's height, dropping the last first.
  void fitCards();
  QWidget* buildSidebar();
  QWidget* buildContent();
  void makeTabView();
  void connectionChanged(bool connected);

  core::DaemonClient& client_;
  Hooks hooks_;
  AppTab selected_ = AppTab::Monitor;
  std::optional<ConnectionsFocus> focus_;
  bool last_connected_ = false;
  HeaderStatus status_;

  QTimer* header_timer_ = nullptr;
  QTimer* cpu_timer_ = nullptr;
  HeadlineLabel* headline_ = nullptr;
  QLabel* mode_ = nullptr;
  std::map<AppTab, TabButton*> tab_buttons_;
  FigureCard* cpu_card_ = nullptr;
  QWidget* sidebar_ = nullptr;
  std::vector<QWidget*> live_cards_;
  MetricBars* cpu_bars_ = nullptr;
  ShrinkingLabel* cpu_value_ = nullptr;
  ShrinkingLabel* cpu_share_ = nullptr;
  MetricBars* io_bars_ = nullptr;
  ShrinkingLabel* io_value_ = nullptr;
  TrafficBars* traffic_bars_ = nullptr;
  ShrinkingLabel* net_in_ = nullptr;
  ShrinkingLabel* net_out_ = nullptr;
  BatteryRow* battery_ = nullptr;
  UptimeRow* uptime_ = nullptr;
  QLabel* link_dot_ = nullptr;
  std::optional<bool> link_dot_connected_;  // what the dot was last drawn for
  QLabel* link_text_ = nullptr;
  QLabel* no_tray_ = nullptr;
  QLabel* header_icon_ = nullptr;
  QLabel* header_title_ = nullptr;
  QLabel* header_description_ = nullptr;
  QWidget* summary_slot_ = nullptr;
  LimitedModeBanner* banner_ = nullptr;
  QWidget* banner_rule_ = nullptr;
  QLabel* notice_ = nullptr;
  QWidget* notice_rule_ = nullptr;
  QVBoxLayout* tab_host_ = nullptr;
  QWidget* tab_view_ = nullptr;
  SidebarReadings readings_;
};

}  // namespace ondara::ui
