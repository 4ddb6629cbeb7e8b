#pragma once
// The one-line machine summary of the window's header off the Monitor tab: small coloured pills
// (load, memory pressure, swap, CPU temperature, GPU, thermal state) and, when there is room, the
// RAM strip. A narrow header falls back to shorter rows that keep the pills needing attention.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QtWidgets/QWidget>

#include "ondara/model/monitor/system_summary.hpp"
#include "ondara/model/wire/records.hpp"

class QLabel;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

// One pill: symbol, short name, figure, on a faint fill of its colour.
class MetricPill final : public QWidget {
 public:
  MetricPill(const model::SystemSummary::Pill& pill, QWidget* parent = nullptr);
  const model::SystemSummary::Pill& pill() const { return pill_; }
  QColor colour() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  model::SystemSummary::Pill pill_;
};

// The 112 px bar of active, wired, compressed and purgeable RAM and its caption.
class MemoryPressureStrip final : public QWidget {
 public:
  explicit MemoryPressureStrip(const model::SystemState& state, QWidget* parent = nullptr);
  const std::vector<model::SystemSummary::Segment>& segments() const { return segments_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<model::SystemSummary::Segment> segments_;
  QString caption_;
};

class SystemSummaryView final : public QWidget {
 public:
  explicit SystemSummaryView(QWidget* parent = nullptr);
  void setState(const std::optional<model::SystemState>& state, std::optional<std::int64_t> swap_growth);

  // The row shown at the current width; none while waiting for the first state.
  std::optional<model::SystemSummary::Tier> tier() const;
  // The pills of the row shown, in order.
  std::vector<const MetricPill*> shownPills() const;
  bool showsStrip() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Runs `shown` each time the view comes on screen.
  void whenShown(std::function<void()> shown) { when_shown_ = std::move(shown); }
  // How many times its rows were made (each state that differs from the last).
  int rowBuilds() const { return row_builds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void chooseRow();

  std::optional<model::SystemState> state_;
  std::optional<std::int64_t> swap_growth_;
  QWidget* waiting_ = nullptr;
  std::array<QWidget*, 3> rows_{};
  std::optional<model::SystemSummary::Tier> tier_;
  std::function<void()> when_shown_;
  int row_builds_ = 0;
};

// The summary over the client: follows its system state and swap growth.
QWidget* make_system_summary(core::DaemonClient& client);

}  // namespace ondara::ui
