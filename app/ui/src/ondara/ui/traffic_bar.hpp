#pragma once
// The small pieces of the traffic overview, also drawn by the world map: the two-colour received
// and sent bar scaled against the largest row of its list, the key to its colours, and one
// clickable row of a slice (its icon, label, bytes, share and bar).

#include <cstdint>
#include <functional>
#include <optional>

#include <QtCore/QString>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "ondara/model/traffic_breakdown.hpp"

class QLabel;

namespace ondara::ui {
class ElidedLabel;
}

namespace ondara::ui {

class TrafficBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 4;
  TrafficBar(std::uint64_t bytesIn, std::uint64_t bytesOut, std::uint64_t largest, QWidget* parent = nullptr);
  // New figures; drawn again only when they differ.
  void setBytes(std::uint64_t bytesIn, std::uint64_t bytesOut, std::uint64_t largest);

  // The received colour (the theme's yellow) and the sent colour (pink), in `on`'s variant.
  static QColor received(const QWidget& on);
  static QColor sent(const QWidget& on);

  QSize sizeHint() const override { return {120, kHeight}; }
  QSize minimumSizeHint() const override { return {0, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uint64_t in_;
  std::uint64_t out_;
  std::uint64_t largest_;
};

// "↓ ■  ↑ ■" in the bar's colours.
class TrafficLegend final : public QWidget {
  Q_OBJECT

 public:
  explicit TrafficLegend(QWidget* parent = nullptr);
};

// One slice as a focusable flat button: a row of the key's icon, its label (and subtitle), the
// slice's total and share, and a traffic bar under it. Selected rows have a blue background.
// A row is reused for another slice with `setSlice`: its texts change in place, nothing is rebuilt.
class SliceRow final : public QAbstractButton {
  Q_OBJECT

 public:
  SliceRow(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
           const std::optional<QString>& subtitle, std::optional<double> share, QWidget* parent = nullptr);

  void setSlice(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                const std::optional<QString>& subtitle, std::optional<double> share);
  bool selected() const { return selected_; }
  const model::TrafficSlice& slice() const { return slice_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  model::TrafficSlice slice_;
  bool selected_ = false;
  QLabel* icon_ = nullptr;
  ElidedLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* share_ = nullptr;
  TrafficBar* bar_ = nullptr;
};

}  // namespace ondara::ui
