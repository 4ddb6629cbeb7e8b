#pragma once
// The stored history of one process as four stacked charts over one time axis: CPU in cores, disk
// traffic, memory footprint, and the impact score with its bucket maximum dashed over it. An
// optional header carries a Back button and the name. It fetches nothing: the host hands it the
// points and the time domain, and it updates its charts in place.

#include <functional>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/chart_math.hpp"
#include "ondara/model/wire/history_records.hpp"

class QLabel;

namespace ondara::ui {

class AreaLineChart;

class ProcessDetailView : public QWidget {
  Q_OBJECT

 public:
  ProcessDetailView(const QString& processName, std::function<void()> onBack, bool showsHeader,
                    QWidget* parent = nullptr);

  void setHistory(const std::vector<model::HistoryPoint>& history, model::ValueRange domain);
  // Names what the charts sum: every process of this name.
  void setScope(const QString& processName);
  QLabel* scopeLabel() const { return scope_; }

  // The four charts in order, for tests and tools (empty while there is no history).
  std::vector<AreaLineChart*> charts() const;
  QLabel* emptyLabel() const { return empty_; }
  QWidget* header() const { return header_; }

 private:
  std::function<void()> on_back_;
  QWidget* header_ = nullptr;
  QLabel* empty_;
  QWidget* charts_box_;
  QLabel* scope_ = nullptr;
  std::vector<AreaLineChart*> charts_;
};

}  // namespace ondara::ui
