#pragma once
// The row of six live machine tiles under the attention banner (Load, CPU, Memory, Disk, Network,
// Energy) and the sparkline inside each. A tile is a button: a click sorts the process list by its
// column, largest first. The texts, levels and series come from the pure tile rules.

#include <vector>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "ondara/model/monitor/monitor_overview.hpp"

class QPainter;

namespace ondara::ui {

// The line of a short series: nothing with fewer than two values or a value that is not finite;
// lo on the bottom edge, no fill.
class Sparkline final : public QWidget {
 public:
  explicit Sparkline(QWidget* parent = nullptr);
  void setValues(std::vector<double> values, const QColor& colour);
  const std::vector<double>& values() const { return values_; }
  static void paint(QPainter& painter, const QRectF& box, const std::vector<double>& values, const QColor& colour);
  QSize sizeHint() const override { return {80, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<double> values_;
  QColor colour_;
};

class MetricTile final : public QAbstractButton {
 public:
  explicit MetricTile(QWidget* parent = nullptr);
  void setTile(const model::MetricStrip::Tile& tile);
  const model::MetricStrip::Tile& tile() const { return tile_; }
  // The value's font after shrinking (at most to 0.8 of 14 px) to fit the width.
  int valuePixelSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  model::MetricStrip::Tile tile_;
};

class MetricStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit MetricStrip(QWidget* parent = nullptr);
  void setTiles(const std::vector<model::MetricStrip::Tile>& tiles);
  const std::vector<MetricTile*>& tiles() const { return tiles_; }

 signals:
  // A tile was clicked: its key, descending.
  void sortChosen(const ondara::model::ProcessSort& sort);

 private:
  std::vector<MetricTile*> tiles_;
};

}  // namespace ondara::ui
