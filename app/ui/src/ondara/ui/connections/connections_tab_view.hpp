#pragma once
// The Connections tab: a mode picker (Table, Overview, Map, Diagnose), the network-statistics
// note, the note when the daemon collects no network detail, the new-network alerts card, and in
// table mode a header (search, process and host filter, grouping, count, Live) over the live
// connection table. Beside everything, the inspector of the alert the user chose.
//
// While it is shown it keeps the live connection list flowing, and asks the daemon for the stored
// traffic (once on showing, once per change of the history window) and for the places of the
// addresses it shows. The overview, map, diagnose, alert and health views come through hooks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/connections/connection_groups.hpp"
#include "ondara/model/connections/connection_rows.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/process_menu_hook.hpp"
#include "ondara/ui/kit/tab_entry.hpp"

class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;
class QTimer;

namespace ondara::core {
class DaemonClient;
class HostNames;
class OpenView;
}  // namespace ondara::core

namespace ondara::ui {

class ConnectionTable;
class SegmentedControl;
class SearchField;

class ConnectionsTabView final : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { Table, Overview, Map, Diagnose };
  static QString modeTitle(Mode mode);  // "Table", "Overview", "Map", "Diagnose"
  static std::optional<Mode> modeFromTitle(const QString& title);

  static const QString kSearchPrompt;   // "Filter connections"
  static const QString kDetailOffNote;  // the note when network detail is off

  using OpenConnectionsInTab = std::function<void(std::optional<std::string> process, std::optional<std::string> host)>;
  // A mode's view, given the mode picker for the leading end of its header; built on each entry.
  using ModeView = std::function<QWidget*(core::DaemonClient& client, QWidget* modePicker)>;

  struct Hooks {
    ModeView overview;
    ModeView map;
    ModeView diagnose;
    // The network-statistics health note over the client.
    std::function<QWidget*(core::DaemonClient&)> healthNote;
    // The new-network alerts card; `choose` opens an alert's inspector.
    std::function<QWidget*(core::DaemonClient&, std::function<void(const model::NewNetworkAlert&)> choose)> alertsCard;
    // The inspector of one alert, 360 wide; `onClose` closes it.
    std::function<QWidget*(core::DaemonClient&, const model::NewNetworkAlert&, std::function<void()> onClose,
                           OpenConnectionsInTab open)>
        alertInspector;
    // The history window to show an alert in; the alert rule by default.
    std::function<model::TimeWindow(const model::NewNetworkAlert&, model::TimeWindow current, double now)> alertWindow;
    // The process menu of a leaf row.
    ProcessMenuHook rowMenu;
    // Opens the details page of an AS number; the AS link's page by default.
    std::function<void(std::uint32_t asn)> openAsDetails;
    // The reverse-DNS cache; the app's shared one when null.
    core::HostNames* hosts = nullptr;
    // The locale of country names ("de_DE"); the system's when empty.
    std::string locale;
  };

  ConnectionsTabView(core::DaemonClient& client, std::optional<model::ConnectionsFocus> focus, Hooks hooks,
                     QWidget* parent = nullptr);
  ConnectionsTabView(core::DaemonClient& client, std::optional<model::ConnectionsFocus> focus);
  ~ConnectionsTabView() override;

  // A new request from the main window: table mode, its filter, no search.
  void applyFocus(const std::optional<model::ConnectionsFocus>& focus);
  const std::optional<model::ConnectionsFocus>& focusRequest() const { return focus_; }

  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  std::optional<model::GroupDimension> grouping() const { return grouping_; }
  void setGrouping(std::optional<model::GroupDimension> grouping);
  const QString& searchText() const { return search_text_; }
  void setSearchText(const QString& text);
  const model::ConnectionsFilter& filter() const { return filter_; }
  void setFilter(model::ConnectionsFilter filter);
  const model::ConnectionSortOrder& sortOrder() const { return sort_order_; }
  void setSortOrder(model::ConnectionSortOrder order);
  // A header click: the column's key first, its direction turned when it already was first.
  void sortBy(model::ConnectionSortKey key);

  // From the alert inspector: table mode, filtered to the process and host, no search.
  void openConnections(std::optional<std::string> process, std::optional<std::string> host);
  void chooseAlert(const model::NewNetworkAlert& alert);
  void closeAlert();
  const std::optional<model::NewNetworkAlert>& chosenAlert() const { return alert_; }

  // The live sockets after the filter and the search, in the daemon's order.
  std::vector<model::ConnectionSnapshot> filteredConnections();
  // The distinct process names and addresses of every live socket, in text order.
  std::vector<std::string> uniqueProcesses() const;
  std::vector<std::string> liveAddresses() const;
  // "12 connections to 9 process–host pairs".
  QString countText() const;

  // Redraws now instead of at the next turn of the event loop.
  void redraw();

  ConnectionTable* table() const { return table_; }
  QWidget* modePicker() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* buildHeader();
  // The count shows only where it fits whole beside the header's controls.
  void fitCount();
  void scheduleRedraw();
  void updateHeader();
  void updateNotes();
  void showModeContent();
  void lookUpPlaces();
  void rebuildProcessMenu();
  void markAlertInCard();
  bool matchesSearch(const model::ConnectionSnapshot& socket, const QString& text);

  core::DaemonClient& client_;
  Hooks hooks_;
  core::HostNames* hosts_ = nullptr;
  std::string locale_;
  std::optional<model::ConnectionsFocus> focus_;
  std::optional<model::NewNetworkAlert> alert_;
  Mode mode_ = Mode::Table;
  std::optional<model::GroupDimension> grouping_;
  QString search_text_;
  model::ConnectionsFilter filter_;
  model::ConnectionSortOrder sort_order_ = model::default_connection_sort();

  std::unique_ptr<core::OpenView> live_;
  std::vector<std::string> last_addresses_;
  std::optional<model::TimeWindow> shown_window_;
  QTimer* redraw_timer_ = nullptr;

  QHBoxLayout* outer_ = nullptr;
  QWidget* health_note_ = nullptr;
  QWidget* off_note_ = nullptr;
  QWidget* alerts_card_ = nullptr;
  QStackedWidget* modes_ = nullptr;
  QWidget* table_page_ = nullptr;
  QWidget* mode_page_ = nullptr;  // the current non-table mode's view
  SegmentedControl* picker_ = nullptr;
  QHBoxLayout* header_row_ = nullptr;
  SearchField* search_ = nullptr;
  QToolButton* process_menu_ = nullptr;
  QWidget* process_chip_ = nullptr;
  QLabel* process_chip_text_ = nullptr;
  QWidget* host_chip_ = nullptr;
  QLabel* host_chip_text_ = nullptr;
  QToolButton* group_menu_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* live_label_ = nullptr;
  QStackedWidget* table_stack_ = nullptr;
  ConnectionTable* table_ = nullptr;
  QWidget* inspector_divider_ = nullptr;
  QWidget* inspector_ = nullptr;
};

// The main window's entry for the Connections tab: this view over the client and the window's
// current focus. The view asks for its own data when shown, so the window's tab fetch is skipped.
TabEntry connections_tab_entry(ConnectionsTabView::Hooks hooks = {});
// The window's focus as the model keeps it.
std::optional<model::ConnectionsFocus> model_focus(const std::optional<ConnectionsFocus>& focus);

}  // namespace ondara::ui
