#pragma once
// The Monitor tab: the attention banner, the metric strip and the three notes above the daemon-
// sorted process list and, while the selected process is among the rows, its inspector in a
// 320 px slot beside the list. The tab owns the selection and the sort, pins the selected pid into
// the process view, holds the left-behind poll while shown and rebuilds the strip every 5 s.
//
// The list and the inspector come from factories: the process list by default, and a plain stand-in
// inspector (name and "Close") until the inspector plugs in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QtWidgets/QWidget>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/monitor_notes.hpp"
#include "ondara/ui/monitor/attention_banner.hpp"

class QHBoxLayout;
class QLabel;
class QTimer;

namespace ondara::core {
class DaemonClient;
class OpenView;
}  // namespace ondara::core

namespace ondara::ui {

class MetricStrip;

// The process list as the tab drives it. The list reports only the user's own choices.
struct MonitorList {
  QWidget* widget = nullptr;
  std::function<void(std::optional<std::int32_t>)> setSelectedProcessId;
  std::function<void(const model::ProcessSort&)> setSort;
  std::function<void(bool)> setCompact;
  std::function<void(std::optional<std::uint64_t>)> setTotalRam;
  std::function<void(ProcessMenuHook)> setProcessMenu;
};
struct MonitorListEvents {
  std::function<void(std::optional<std::int32_t>)> selected;
  std::function<void(const model::ProcessSort&)> sorted;
};
using MonitorListFactory = std::function<MonitorList(core::DaemonClient&, MonitorListEvents, QWidget* parent)>;
// The inspector of one live process; `onClose` clears the selection.
using InspectorFactory = std::function<QWidget*(const model::ScoredProcess&, std::function<void()> onClose)>;
// Hands newer figures of the same process to an inspector made by the factory.
using InspectorRefresh = std::function<void(QWidget* inspector, const model::ScoredProcess&)>;

struct MonitorTabParts {
  MonitorListFactory list;
  InspectorFactory inspector;
  InspectorRefresh refreshInspector;
  AttentionBanner::RemedySlot remedies;
  // The process menu of the list's rows and of the left-behind rows.
  ProcessMenuHook processMenu;
};

class MonitorTabView final : public QWidget {
 public:
  static constexpr int kInspectorWidth = 320;
  static constexpr std::chrono::milliseconds kStripPeriod{5000};

  explicit MonitorTabView(core::DaemonClient& client, MonitorTabParts parts = {}, QWidget* parent = nullptr);
  ~MonitorTabView() override;

  const std::optional<std::int32_t>& selectedProcessId() const { return selected_; }
  const model::ProcessSort& sort() const { return sort_; }
  // The user's choices, from the list, the tiles or the inspector's close.
  void selectProcess(std::optional<std::int32_t> pid);
  void chooseSort(const model::ProcessSort& sort);

  // The strip's own tick (5 s unless a test shortens it).
  void setStripPeriod(std::chrono::milliseconds period);
  // Evaluates the tab now (otherwise once per event-loop turn after the client changed).
  void refresh();
  int refreshes() const { return refreshes_; }
  int stripBuilds() const { return strip_builds_; }

  AttentionBanner* banner() const { return banner_; }
  // The row the banner stands in, of one height whether a banner is up or not.
  QWidget* attentionRow() const { return attention_row_; }
  // What the row says while no banner is up.
  QLabel* quietLine() const { return quiet_; }
  MetricStrip* strip() const { return strip_; }
  RaisedThresholdsNote* raisedThresholds() const { return raised_; }
  NetworkHealthNote* networkHealth() const { return network_; }
  LeftBehindNote* leftBehind() const { return left_behind_note_; }
  QWidget* list() const { return list_.widget; }
  // The inspector while it is shown.
  QWidget* inspector() const { return inspector_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRefresh();
  void rebuildStrip();
  void placeInspector();
  // The line that stands where the banner would: all quiet, or muted until when.
  QString quietLine(double now) const;
  // The banner's row at the height it keeps at its width.
  void fitAttentionRow();

  core::DaemonClient& client_;
  MonitorTabParts parts_;
  std::optional<std::int32_t> selected_;
  model::ProcessSort sort_;
  model::AlertHealth health_;
  bool shown_once_ = false;
  bool refresh_scheduled_ = false;
  int refreshes_ = 0;
  int strip_builds_ = 0;
  std::unique_ptr<core::OpenView> left_behind_open_;
  QTimer* strip_timer_ = nullptr;
  AttentionBanner* banner_ = nullptr;
  QWidget* attention_row_ = nullptr;
  QLabel* quiet_ = nullptr;
  // When the tab last had live readings (Unix seconds): the stale note names it while the daemon is
  // down.
  std::optional<double> last_live_;
  MetricStrip* strip_ = nullptr;
  RaisedThresholdsNote* raised_ = nullptr;
  NetworkHealthNote* network_ = nullptr;
  LeftBehindNote* left_behind_note_ = nullptr;
  MonitorList list_;
  QHBoxLayout* work_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* inspector_ = nullptr;
  std::optional<std::int32_t> inspector_pid_;
};

// The Monitor tab as the main window makes it each time its tab becomes current.
QWidget* make_monitor_tab(core::DaemonClient& client);

// The process list, wired to the tab.
MonitorList make_process_list(core::DaemonClient& client, MonitorListEvents events, QWidget* parent);
// The plain inspector shown until the inspector plugs in: the name and "Close".
QWidget* make_standin_inspector(const model::ScoredProcess& process, std::function<void()> onClose);

}  // namespace ondara::ui
