#pragma once
// The six chart cards of the History tab: memory pressure, CPU, disk, network, thermal and
// battery. Each is a titled card holding a placeholder until it has history, then an area chart
// and, for some, a row of figures. Series are rebuilt only when a history is handed in; live
// figures are cheap to refresh every second.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/history/history_board.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/area_line_chart.hpp"

class QHBoxLayout;
class QLabel;

namespace ondara::ui {

class LoadingOrContent;
class SectionCard;

// One card: title and optional subtitle, a placeholder or the chart with its rows under it.
class HistoryChartCard : public QWidget {
  Q_OBJECT

 public:
  static const QString kNoData;  // "No data yet"

  // The thermal-pressure row: caption and coloured state.
  struct Pressure {
    QString label;
    QColor colour;
    bool operator==(const Pressure&) const = default;
  };

  HistoryChartCard(const QString& title, int height, QWidget* parent = nullptr);

  SectionCard* card() const { return card_; }
  LoadingOrContent* slot() const { return slot_; }
  // The chart while there is data, else null.
  AreaLineChart* chart() const { return chart_; }
  void setChartCursor(std::optional<ChartCursor> cursor);
  // The figures as shown, "Label value" each; empty without a figure row.
  QStringList figureTexts() const;
  std::optional<QString> pressureText() const;

 protected:
  // Shows the placeholder (with or without its spinner) or the chart with these fields.
  void showEmpty(const QString& message, bool spinner);
  void showChart(AreaLineChartFields fields);
  void setSubtitle(const std::optional<std::string>& subtitle);
  void setFigures(std::vector<model::history::Figure> figures);
  void setPressure(std::optional<Pressure> pressure);

 private:
  QWidget* makeContent();
  void fillFigures();
  void fillPressure();

  SectionCard* card_;
  LoadingOrContent* slot_;
  QPointer<AreaLineChart> chart_;
  QPointer<QWidget> figures_row_;
  QPointer<QWidget> pressure_row_;
  AreaLineChartFields fields_;
  std::optional<ChartCursor> cursor_;
  std::vector<model::history::Figure> figures_;
  std::optional<Pressure> pressure_;
  bool figures_built_ = false;
  bool pressure_built_ = false;
};

class MemoryPressureChartView final : public HistoryChartCard {
  Q_OBJECT

 public:
  explicit MemoryPressureChartView(QWidget* parent = nullptr);
  void setHistory(const std::vector<model::SystemState>& history, model::ValueRange domain,
                  const std::optional<model::TopAtResult>& peak);
  // The figures' state: the live one, else the last of the history.
  void setLive(const std::optional<model::SystemState>& current, std::optional<std::int64_t> swap_growth);

 private:
  void refreshFigures();
  bool has_history_ = false;
  std::optional<model::SystemState> last_history_;
  std::optional<model::SystemState> current_;
  std::optional<std::int64_t> swap_growth_;
};

class BatteryChartView final : public HistoryChartCard {
  Q_OBJECT

 public:
  static const QString kNoBattery;  // "No battery found"

  explicit BatteryChartView(QWidget* parent = nullptr);
  void setHistory(const std::vector<model::BatteryHistoryPoint>& history, model::ValueRange domain);
  // Figures need a battery reading; without a battery, once connected, the card says so.
  void setBattery(const std::optional<model::BatteryState>& battery, bool connected);

 private:
  void refresh();
  bool has_history_ = false;
  std::optional<model::BatteryState> battery_;
  bool connected_ = false;
};

class SystemResourceChartsView final : public HistoryChartCard {
  Q_OBJECT

 public:
  using Resource = model::history::Resource;
  explicit SystemResourceChartsView(Resource resource, QWidget* parent = nullptr);
  Resource resource() const { return resource_; }
  void setHistory(const std::vector<model::SystemResourcePoint>& history,
                  const std::vector<model::SystemState>& system_history, model::ValueRange domain,
                  std::optional<std::int64_t> cores, const std::map<std::string, model::TopAtResult>& peaks);

 private:
  Resource resource_;
};

class ThermalChartView final : public HistoryChartCard {
  Q_OBJECT

 public:
  // The empty card on a machine whose state carries no CPU temperature: nothing to wait for.
  static const QString kNoSensor;

  explicit ThermalChartView(QWidget* parent = nullptr);
  void setHistory(const std::vector<model::SystemState>& history, model::ValueRange domain);
  void setLive(const std::optional<model::SystemState>& current);

 private:
  void refreshPressure();
  void showNoPoints();
  bool has_points_ = false;
  // Whether the latest machine state read a temperature; none before the first state.
  std::optional<bool> reads_temperature_;
  std::optional<model::ThermalState> last_history_;
  std::optional<model::ThermalState> current_;
};

}  // namespace ondara::ui
