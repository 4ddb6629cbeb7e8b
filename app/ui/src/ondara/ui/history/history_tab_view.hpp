#pragma once
// The History tab: a toolbar (full recording, the time window) over a scrolling board of seven
// cards (security scanners, memory, CPU, disk, network, thermal, battery). Pointing at a chart
// asks the daemon which processes led at that moment, once per bucket and metric, and shows them
// in a panel beside the card; a click pins the panel, and choosing a process there opens its
// inspector in a 320-point column on the right.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/history/history_board.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"
#include "ondara/ui/kit/tab_entry.hpp"

class QFrame;
class QHBoxLayout;
class QScrollArea;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class BatteryChartView;
class FullRecordingBar;
class HistoryCardLayout;
class HistoryChartCard;
class MemoryPressureChartView;
class SystemResourceChartsView;
class ThermalChartView;
class TimeWindowPicker;
class TopAtPanel;

class HistoryTabView final : public QWidget {
  Q_OBJECT

 public:
  using HistoryCard = model::history::HistoryCard;

  static const QString kScannerTitle;  // "Why is it slow?"

  // The scanner card: made once, then handed the scanner group, the scan correlation and its
  // failure whenever they change. By default an empty card titled "Why is it slow?".
  struct ScannerSlot {
    std::function<QWidget*()> make;
    std::function<void(QWidget*, const std::optional<model::SecurityAgents::Group>&,
                       const std::optional<model::ScanCorrelation>&, const std::optional<QString>&)>
        set;
  };
  // The inspector of a chosen process; by default the app's.
  using MakeInspector = std::function<QWidget*(core::DaemonClient& client, const QString& name,
                                               std::optional<model::ScoredProcess> live, std::function<void()> onClose)>;

  struct Options {
    ScannerSlot scanner;
    MakeInspector inspector;
  };

  explicit HistoryTabView(core::DaemonClient& client, Options options = {}, QWidget* parent = nullptr);
  ~HistoryTabView() override;

  // --- for tests and tools
  QWidget* card(HistoryCard card) const;
  QWidget* scannerCard() const { return scanner_; }
  MemoryPressureChartView* memoryCard() const { return memory_; }
  SystemResourceChartsView* resourceCard(model::history::Resource r) const;
  ThermalChartView* thermalCard() const { return thermal_; }
  BatteryChartView* batteryCard() const { return battery_; }
  TopAtPanel* panel() const { return panel_; }
  QWidget* inspector() const { return inspector_; }
  FullRecordingBar* recordingBar() const { return bar_; }
  TimeWindowPicker* picker() const { return picker_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* board() const { return board_; }
  const model::history::MomentState& moments() const { return moments_; }
  const std::optional<QString>& selectedProcess() const { return selected_; }

  // The panel's choice of a process (also reachable by clicking a pinned row).
  void selectProcess(const QString& name);
  // The panel's close action.
  void closeMoment();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildToolbar(QWidget* column);
  void addCard(HistoryCard card, QWidget* widget);
  model::ValueRange domain() const;
  void rebuildMemory();
  void rebuildResources();
  void rebuildThermal();
  void rebuildBattery();
  void refreshScanner();
  void refreshLive();
  void windowChanged(model::TimeWindow window);
  void hover(HistoryCard card, std::optional<double> at, const QString& metric);
  void pin(HistoryCard card, double at, const QString& metric);
  void ask(const std::optional<model::history::TopAtQuestion>& question);
  void refreshPanel();
  void placePanel();
  void setSelected(std::optional<QString> name);
  void pinSelected();

  core::DaemonClient& client_;
  Options options_;
  model::history::MomentState moments_;
  model::TimeWindow window_;
  std::optional<QString> selected_;
  std::optional<std::int64_t> cores_;
  std::vector<std::string> scanner_names_;
  bool shown_ = false;

  QHBoxLayout* row_ = nullptr;
  FullRecordingBar* bar_ = nullptr;
  TimeWindowPicker* picker_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* board_ = nullptr;
  HistoryCardLayout* layout_ = nullptr;
  QWidget* scanner_ = nullptr;
  MemoryPressureChartView* memory_ = nullptr;
  SystemResourceChartsView* cpu_ = nullptr;
  SystemResourceChartsView* disk_ = nullptr;
  SystemResourceChartsView* network_ = nullptr;
  ThermalChartView* thermal_ = nullptr;
  BatteryChartView* battery_ = nullptr;
  std::map<HistoryCard, QWidget*> cards_;
  TopAtPanel* panel_ = nullptr;
  QFrame* inspector_rule_ = nullptr;
  QPointer<QWidget> inspector_;
};

// The shell's History entry: the tab asks for its own data when it is shown.
TabEntry history_tab_entry(HistoryTabView::Options options = {});

}  // namespace ondara::ui
