#pragma once
// The app's time-series chart: a caption over a plot of one series drawn as a line over a faint
// area down to zero, an optional second series drawn dashed (rescaled into the first one's range
// when it has its own), light grid lines with their labels, and a dashed hover rule with a small
// annotation of the nearest values. Charts of one view can share a cursor that the host passes in.

#include <functional>
#include <optional>
#include <vector>

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/chart_math.hpp"
#include "ondara/ui/kit/app_theme.hpp"

namespace ondara::ui {

using model::ChartDataPoint;
using model::ValueRange;

// The hover and pin callbacks shared by the charts of one view; a date of none means the pointer
// left the chart. Dates in seconds since 1970.
struct ChartCursor {
  std::function<void(std::optional<double> date, const QString& metric)> hover;
  std::function<void(double date, const QString& metric)> pin;
};

// What a chart shows; every field is the host's.
struct AreaLineChartFields {
  QString title;
  std::vector<ChartDataPoint> data;  // in time order
  AccentColor color = AppTheme::blue;
  ValueRange yDomain{0, 100};
  QString yUnit;
  std::optional<std::vector<ChartDataPoint>> overlay;
  AccentColor overlayColor = AppTheme::orange;
  QString overlayLabel;
  std::optional<ValueRange> overlayDomain;
  int height = 120;  // the chart's height in points, below the title
  std::optional<ValueRange> xDomain;
  // How many seconds either side of a point its reading holds under the pointer (a bucket's
  // length); none: the series' smallest step.
  std::optional<double> reach;
  std::optional<QString> metric;  // the name the chart reports to the shared cursor under
  std::function<void(std::optional<double>)> onHoverTimestamp;
};

// The annotation's lines for one hover date.
struct HoverAnnotation {
  QString time;                   // the hover date as hour, minute and second in the user's locale
  std::optional<QString> value;   // the nearest point's value, "%.1f" and the unit
  std::optional<QString> overlay; // the overlay's label and its nearest point's own value
  // Said where neither series has a reading at the hover date: before the first stored one,
  // after the last or in a gap.
  std::optional<QString> none;
};

class AreaLineChart : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<double()>;

  explicit AreaLineChart(AreaLineChartFields fields, QWidget* parent = nullptr);

  const AreaLineChartFields& fields() const { return fields_; }
  void setFields(AreaLineChartFields fields);
  void setChartCursor(std::optional<ChartCursor> cursor) { cursor_ = std::move(cursor); }
  // The clock of the time domain of a chart without data (tests pin it).
  void setClock(Clock clock) { clock_ = std::move(clock); }

  std::optional<double> hoverDate() const { return hover_date_; }
  ValueRange timeDomain() const;
  HoverAnnotation hoverAnnotation(double at) const;

  // Geometry, in the widget's coordinates.
  QRectF plotRect() const;
  QPointF toPoint(double date, double value) const;
  // The date at a horizontal position, none outside the plot.
  std::optional<double> dateAt(double x) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Said in the plot when no point of either series lies in the time domain.
  static const QString kNoData;
  bool showsNoData() const;
  // The annotation's line where nothing was recorded at the hover date.
  static const QString kNoReading;
  // The axis labels as drawn, in the widget's coordinates; a label that would touch its neighbour
  // is left out, so none overlap however narrow the chart.
  struct AxisLabel {
    QString text;
    QRectF rect;
  };
  std::vector<AxisLabel> valueLabels() const;
  std::vector<AxisLabel> timeLabels() const;
  // The time label formats of the current locale: axis (day and month, or hour and minute) and
  // annotation (hour, minute and second).
  static QString axisTimeFormat(bool days);
  static QString annotationTimeFormat();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The plot's rectangle and ranges for one paint or one pointer event.
  struct Mapping {
    QRectF plot;
    ValueRange time;
    ValueRange value;
    QPointF map(double date, double v) const {
      return {plot.left() + (date - time.lower) / (time.upper - time.lower) * plot.width(),
              plot.bottom() - (v - value.lower) / (value.upper - value.lower) * plot.height()};
    }
  };
  Mapping mapping() const;
  int titleHeight() const;
  int yLabelWidth() const;
  std::vector<AxisLabel> valueLabels(const Mapping& m) const;
  std::vector<AxisLabel> timeLabels(const Mapping& m) const;
  void paintBody(QPainter& painter, const Mapping& m) const;
  void paintAnnotation(QPainter& painter, double date) const;

  // Everything under the hover rule, drawn once and kept while nothing it depends on changes: a
  // pointer move then costs the rule and its annotation, not the series again.
  struct BodyKey {
    QSize size;
    qreal pixelRatio = 1;
    ValueRange time;
    qint64 palette = 0;
    int generation = 0;
    bool operator==(const BodyKey&) const = default;
  };
  QImage body_;
  std::optional<BodyKey> body_key_;
  int generation_ = 0;  // advanced by new fields and by locale, font and style changes

  AreaLineChartFields fields_;
  std::optional<ChartCursor> cursor_;
  Clock clock_;
  std::optional<double> hover_date_;
};

}  // namespace ondara::ui
