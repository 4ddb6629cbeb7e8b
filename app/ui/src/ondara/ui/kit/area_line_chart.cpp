/*
 * Draws a time series, with an optional second one, and follows the pointer over it. The host's
 * fields yield a time domain and a value domain; mapping() joins them with the plot rectangle, and
 * painting, labels and hover go through that same mapping so that they line up. The title, grid,
 * labels and series are painted into a cached image, over which each paint adds the hover rule and
 * its annotation. Pointer events turn a position back into a date with dateAt(), keep it for the
 * next paint and report it to the host's callbacks. A change that the cache key does not hold must
 * advance generation_, or the old image stays on screen.
 */
#include "ondara/ui/kit/area_line_chart.hpp"

#include <algorithm>
#include <cmath>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "ondara/core/kit/locale_texts.hpp"

namespace ondara::ui {

namespace {

constexpr int kTitleSpacing = 4;        // between the title and the chart
constexpr int kXLabelBand = 14;    // under the plot, for the time labels
constexpr int kYLabelGap = 4;      // between the plot and the value labels
constexpr double kLabelSpace = 6;  // the least room between two time labels

// Starts from the body font to get the application's family, then overrides size and weight. Text
// must be measured and painted with the same size and weight, or the label rectangles no longer
// fit.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont f = AppTheme::font(TextStyle::Body);
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QDateTime localTime(double date) {
  // Seconds are rounded to the nearest millisecond, not cut off, so the small error of a binary
  // fraction cannot move a time back by one. The date must be finite, since llround() has no
  // defined result for anything else.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date * 1000)), Qt::LocalTime);
}

bool finitePoint(const ChartDataPoint& p) { return std::isfinite(p.date) && std::isfinite(p.value); }

// Thinned to at most four points a pixel column, which draws the same line (a week of minutes on
// a few hundred pixels would otherwise cost tens of milliseconds a paint).
QPolygonF thinned(const std::vector<model::PlotPoint>& points) {
  const auto kept = model::reduce_to_columns(points);
  QPolygonF out;
  out.reserve(qsizetype(kept.size()));
  for (const auto& p : kept) out << QPointF(p.x, p.y);
  return out;
}

}  // namespace

AreaLineChart::AreaLineChart(AreaLineChartFields fields, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)),
      clock_([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }) {
  // Without mouse tracking, move events would arrive only while a button is held, and hovering
  // would show nothing.
  setMouseTracking(true);
  // The fixed vertical policy holds a layout to the height in sizeHint(), which comes from the
  // fields.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

void AreaLineChart::setFields(AreaLineChartFields fields) {
  fields_ = std::move(fields);
  // The fields are not part of BodyKey, so this count is what tells paintEvent() that the cached
  // image is out of date. The layout is told as well, because the new fields may ask for another
  // height.
  ++generation_;
  updateGeometry();
  update();
}

ValueRange AreaLineChart::timeDomain() const { return model::time_domain(fields_.data, fields_.xDomain, clock_()); }

int AreaLineChart::titleHeight() const { return QFontMetrics(AppTheme::font(TextStyle::Caption)).height(); }

// Measures the same texts in the same 9 pixel font that valueLabels() uses. The result is taken
// off the plot's width, so a longer unit or wider numbers make the plot narrower and move the time
// positions with it.
int AreaLineChart::yLabelWidth() const {
  const QFontMetricsF metrics(pixelFont(9));
  int widest = 0;
  const auto ticks = model::value_ticks(fields_.yDomain);
  for (const auto& text : model::value_axis_labels(ticks, fields_.yUnit.toStdString())) {
    widest = std::max(widest, int(std::ceil(metrics.horizontalAdvance(fromStd(text)))));
  }
  return widest + kYLabelGap;
}

QSize AreaLineChart::sizeHint() const { return {360, titleHeight() + kTitleSpacing + fields_.height}; }
QSize AreaLineChart::minimumSizeHint() const { return {120, titleHeight() + kTitleSpacing + fields_.height}; }

QRectF AreaLineChart::plotRect() const {
  const double top = titleHeight() + kTitleSpacing;
  // The half pixel offsets put one pixel wide lines at the plot's edges on pixel centres, which
  // keeps them sharp. With the default height of 120 the plot is 120 - 14 - 1 = 105 high. The
  // lower limit of 1 keeps the size positive in a very small widget, as dateAt() divides by the
  // width.
  return {0.5, top + 0.5, std::max(1.0, double(width()) - yLabelWidth() - 1.0),
          std::max(1.0, double(fields_.height) - kXLabelBand - 1.0)};
}

AreaLineChart::Mapping AreaLineChart::mapping() const {
  // Mapping::map() divides by the span of each range, so upper must differ from lower in both; the
  // domains go through the drawable_ functions before they are used here.
  return {plotRect(), model::drawable_time_range(timeDomain()), model::drawable_value_range(fields_.yDomain)};
}

QPointF AreaLineChart::toPoint(double date, double value) const { return mapping().map(date, value); }

const QString AreaLineChart::kNoData = QStringLiteral("No data");
const QString AreaLineChart::kNoReading = QStringLiteral("Nothing recorded at this time");

bool AreaLineChart::showsNoData() const {
  // Tests against the time domain itself, not the drawable range of mapping(). Both ends count as
  // inside, and points with a non-finite date or value are not counted as data.
  const ValueRange t = timeDomain();
  const auto in_window = [&t](const ChartDataPoint& p) {
    return finitePoint(p) && p.date >= t.lower && p.date <= t.upper;
  };
  // Either series drawn in the window is data: no "No data" over a line.
  if (std::any_of(fields_.data.begin(), fields_.data.end(), in_window)) return false;
  // A missing overlay and one without a point in the window lead to the same answer, because
  // none_of() is also true for an empty list.
  return !fields_.overlay || std::none_of(fields_.overlay->begin(), fields_.overlay->end(), in_window);
}

// Callers from outside get a fresh mapping; a paint passes its own, so the labels are placed by
// the same rectangle and ranges as the grid.
std::vector<AreaLineChart::AxisLabel> AreaLineChart::valueLabels() const { return valueLabels(mapping()); }
std::vector<AreaLineChart::AxisLabel> AreaLineChart::timeLabels() const { return timeLabels(mapping()); }

std::vector<AreaLineChart::AxisLabel> AreaLineChart::valueLabels(const Mapping& m) const {
  const QFontMetricsF metrics(pixelFont(9));
  const double height = metrics.height();
  const auto ticks = model::value_ticks(fields_.yDomain);
  const auto texts = model::value_axis_labels(ticks, fields_.yUnit.toStdString());
  std::vector<AxisLabel> out;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (texts[i].empty()) continue;
    const QString text = fromStd(texts[i]);
    // Just the height of the tick matters here, so any date in the range would do.
    const double py = m.map(m.time.lower, ticks[i]).y();
    const QRectF rect(m.plot.right() + kYLabelGap, py - height / 2, metrics.horizontalAdvance(text), height);
    // Upward from the lowest tick: one that would touch the label below it is left out.
    if (!out.empty() && rect.bottom() > out.back().rect.top()) continue;
    out.push_back({text, rect});
  }
  return out;
}

std::vector<AreaLineChart::AxisLabel> AreaLineChart::timeLabels(const Mapping& m) const {
  const QFontMetricsF metrics(pixelFont(10));
  const QString format = axisTimeFormat(model::time_axis_shows_days(timeDomain()));
  const QLocale locale;
  std::vector<AxisLabel> out;
  // One UTC offset, the one at the start of the range, is used for all ticks. paintBody() makes
  // the same call for the grid lines; the two must stay alike, or labels and lines part.
  for (const double tick : model::time_ticks(timeDomain(), 4, localTime(m.time.lower).offsetFromUtc())) {
    const QString text = locale.toString(localTime(tick), format);
    const double px = m.map(tick, m.value.lower).x();
    const double w = metrics.horizontalAdvance(text) + 1;
    // Centres the label on its tick, then moves it inside the chart: a tick at 2 with a label 31
    // wide would start at -13.5 and starts at 0 instead. The inner max() keeps the upper bound
    // from falling below 0, which std::clamp() does not allow.
    const double left = std::clamp(px - w / 2, 0.0, std::max(0.0, m.plot.right() - w));
    const QRectF rect(left, m.plot.bottom() + 1, w, kXLabelBand);
    // From the left: one that would touch the label before it is left out.
    if (!out.empty() && rect.left() < out.back().rect.right() + kLabelSpace) continue;
    out.push_back({text, rect});
  }
  return out;
}

std::optional<double> AreaLineChart::dateAt(double x) const {
  // The inverse of Mapping::map() along the horizontal axis: with the plot starting at 0.5 and 300
  // wide, x = 150.5 gives an offset of 150 and so the middle of the time range. It must use the
  // same drawable range as mapping(), or the hover rule would be drawn away from the pointer. Both
  // edges still belong to the plot.
  const QRectF plot = plotRect();
  const double offset = x - plot.left();
  if (offset < 0 || offset > plot.width()) return std::nullopt;
  const ValueRange t = model::drawable_time_range(timeDomain());
  return t.lower + offset / plot.width() * (t.upper - t.lower);
}

QString AreaLineChart::axisTimeFormat(bool days) {
  const QLocale locale;
  if (days) {
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    // Takes just the order of day and month from the locale's short date: "M/d/yy" has M at 0 and
    // d at 2, giving "MMM d"; "dd.MM.yy" has M at 3 and d at 0, giving "d MMM".
    return date.indexOf(QLatin1Char('M')) < date.indexOf(QLatin1Char('d')) ? QStringLiteral("MMM d")
                                                                           : QStringLiteral("d MMM");
  }
  // Hour and minute only, whatever the locale's short format adds (the C locale's has seconds).
  return core::hour_minute_format(locale);
}

QString AreaLineChart::annotationTimeFormat() {
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1Char('s'))) {
    // Seconds go right behind the minutes so that a trailing day-half marker stays last: in "h:mm
    // AP" the minutes are at 2, the insertion is at 4 and the result is "h:mm:ss AP". A format
    // without "mm" is left as it is.
    const qsizetype minutes = format.lastIndexOf(QStringLiteral("mm"));
    if (minutes >= 0) format.insert(minutes + 2, QStringLiteral(":ss"));
  }
  return format;
}

HoverAnnotation AreaLineChart::hoverAnnotation(double at) const {
  HoverAnnotation note;
  note.time = QLocale().toString(localTime(at), annotationTimeFormat());
  // Only a reading that holds at the pointer's time: a far point's figures under this time would
  // read as what happened then.
  if (const auto i = model::reading_at(fields_.data, at, fields_.reach)) {
    note.value = fromStd(model::annotation_value_text(fields_.data[*i].value, fields_.yUnit.toStdString()));
  }
  // An overlay without a label is still drawn as a line but gets no line in the annotation, as
  // there would be nothing to name its figure by.
  if (fields_.overlay && !fields_.overlayLabel.isEmpty()) {
    if (const auto i = model::reading_at(*fields_.overlay, at, fields_.reach)) {
      note.overlay = fromStd(
          model::annotation_overlay_text(fields_.overlayLabel.toStdString(), (*fields_.overlay)[*i].value));
    }
  }
  // Decides whether a missing reading is worth a line. A chart with no points at all shows just
  // the time here, and an overlay without a label does not count, matching the condition above.
  const bool any_point =
      !fields_.data.empty() || (fields_.overlay && !fields_.overlayLabel.isEmpty() && !fields_.overlay->empty());
  if (!note.value && !note.overlay && any_point) note.none = kNoReading;
  return note;
}

void AreaLineChart::paintEvent(QPaintEvent*) {
  const Mapping m = mapping();
  const qreal ratio = devicePixelRatioF();
  // The time range is in the key because the domain can follow the clock when there is no data,
  // and so can change without new fields. The value range needs no entry: it comes from the
  // fields, which generation_ covers.
  const BodyKey key{size(), ratio, m.time, palette().cacheKey(), generation_};
  if (!body_key_ || !(*body_key_ == key)) {
    // The image is sized in device pixels, so 200 by 150 at a ratio of 2 is 400 by 300; setting
    // the ratio lets paintBody() go on using widget coordinates. A new QImage holds undefined
    // pixels, hence the transparent fill. The painter on it ends with this block, before the image
    // is drawn below.
    body_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    body_.setDevicePixelRatio(ratio);
    body_.fill(Qt::transparent);
    QPainter body(&body_);
    paintBody(body, m);
    body_key_ = key;
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), body_);

  // The hover rule, dashed 3 on 3 off.
  if (hover_date_) {
    painter.save();
    // The hover date outlives a change of fields, so it may lie outside the new time range; the
    // clip then keeps the rule off the labels.
    painter.setClipRect(m.plot);
    painter.setRenderHint(QPainter::Antialiasing);
    const double x = m.map(*hover_date_, m.value.lower).x();
    QColor rule(128, 128, 128);
    rule.setAlphaF(0.5f);
    QPen pen(rule, 1, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths are in units of the pen's width, so at width 1 they are pixels; another width
    // would stretch the pattern too.
    pen.setDashPattern({3, 3});
    painter.setPen(pen);
    painter.drawLine(QPointF(x, m.plot.top()), QPointF(x, m.plot.bottom()));
    painter.restore();
    paintAnnotation(painter, *hover_date_);
  }
}

void AreaLineChart::paintBody(QPainter& painter, const Mapping& m) const {
  const QPalette& pal = palette();
  const QColor secondary = AppTheme::secondaryText(pal);

  painter.setFont(AppTheme::font(TextStyle::Caption));
  painter.setPen(secondary);
  painter.drawText(QRect(0, 0, width(), titleHeight()), Qt::AlignLeft | Qt::AlignVCenter, fields_.title);

  const QRectF plot = m.plot;
  const ValueRange y = m.value;
  const ValueRange t = m.time;
  QColor grid = AppTheme::separator(pal);

  // Value grid and labels at the trailing edge.
  painter.setFont(pixelFont(9));
  for (const double tick : model::value_ticks(fields_.yDomain)) {
    const double py = m.map(t.lower, tick).y();
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
  }
  painter.setPen(secondary);
  for (const auto& label : valueLabels(m)) painter.drawText(label.rect, Qt::AlignLeft | Qt::AlignVCenter, label.text);
  // Time grid and labels under the plot.
  for (const double tick : model::time_ticks(timeDomain(), 4, localTime(t.lower).offsetFromUtc())) {
    const double px = m.map(tick, y.lower).x();
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
  }
  painter.setFont(pixelFont(10));
  painter.setPen(secondary);
  for (const auto& label : timeLabels(m)) painter.drawText(label.rect, Qt::AlignLeft | Qt::AlignVCenter, label.text);

  // Nothing of the series falls in the window: say so rather than leave a blank plot.
  if (showsNoData()) {
    painter.setFont(AppTheme::font(TextStyle::Caption));
    painter.drawText(plot, Qt::AlignCenter, kNoData);
  }

  painter.save();
  // Points outside the ranges are mapped as well and cut off here, so a line towards a neighbour
  // beyond the window runs on to the plot's edge.
  painter.setClipRect(plot);
  painter.setRenderHint(QPainter::Antialiasing);

  // The main series: an area down to zero at 20 %, then the line.
  std::vector<model::PlotPoint> mapped;
  mapped.reserve(fields_.data.size());
  for (const auto& point : fields_.data) {
    // A skipped point leaves no gap: the line joins the points on either side of it.
    if (!finitePoint(point)) continue;
    const QPointF at = m.map(point.date, point.value);
    mapped.push_back({at.x(), at.y()});
  }
  const QPolygonF line = thinned(mapped);
  const QColor color = fields_.color.in(pal);
  if (!line.isEmpty()) {
    // Zero need not lie in the value range. With a mapped range of 20 to 100 it falls a quarter of
    // the plot's height below the bottom edge, and the clip ends the area there.
    const double zero = m.map(t.lower, 0).y();
    QPolygonF area;
    area.reserve(line.size() + 2);
    // The two added corners, at zero under the first and the last point, close the area down to
    // the baseline; they are the 2 in the reserve above.
    area << QPointF(line.front().x(), zero) << line << QPointF(line.back().x(), zero);
    QColor fill = color;
    fill.setAlphaF(0.2f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(area);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPolyline(line);
  }

  // The second series, dashed 4 on 2 off.
  if (fields_.overlay) {
    mapped.clear();
    for (const auto& point : *fields_.overlay) {
      if (!finitePoint(point)) continue;
      // The mapping knows just the main series' value range, so an overlay value is converted into
      // that range first. The annotation reads the unconverted value instead.
      const QPointF at =
          m.map(point.date, model::overlay_plot_value(point.value, fields_.overlayDomain, fields_.yDomain));
      mapped.push_back({at.x(), at.y()});
    }
    const QPolygonF dashed = thinned(mapped);
    QPen pen(fields_.overlayColor.in(pal), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({4, 2});
    painter.setPen(pen);
    painter.drawPolyline(dashed);
  }
  painter.restore();
}

void AreaLineChart::paintAnnotation(QPainter& painter, double date) const {
  const HoverAnnotation note = hoverAnnotation(date);
  const QPalette& pal = palette();
  struct Line {
    QString text;
    QFont font;
    QColor color;
  };
  std::vector<Line> lines{{note.time, pixelFont(9), AppTheme::secondaryText(pal)}};
  if (note.value) lines.push_back({*note.value, pixelFont(10, QFont::Medium), fields_.color.in(pal)});
  if (note.overlay) lines.push_back({*note.overlay, pixelFont(10, QFont::Medium), fields_.overlayColor.in(pal)});
  if (note.none) lines.push_back({*note.none, pixelFont(10), AppTheme::secondaryText(pal)});
  double w = 0;
  double h = 0;
  for (const auto& line : lines) {
    const QFontMetricsF metrics(line.font);
    w = std::max(w, metrics.horizontalAdvance(line.text));
    h += metrics.height();
  }
  // Adds 2 pixels between lines and 4 at top and bottom: two lines of 12 and 13 make 25 + 2 + 8 =
  // 35. The time line is present in all cases, so size() - 1 cannot wrap around.
  h += 2.0 * double(lines.size() - 1) + 8;
  w += 8;
  const QRectF plot = plotRect();
  const double x = toPoint(date, 0).x();
  // At the top of the plot, its leading edge at the rule; turned to the rule's other side when it
  // would leave the chart.
  double left = x + 4;
  // In a chart 300 wide with the rule at 250, a box of 90 would end at 344, so it starts at 250 -
  // 4 - 90 = 156. In a chart too narrow for either side it starts at 0.
  if (left + w > width()) left = std::max(0.0, x - 4 - w);
  const QRectF box(left, plot.top(), w, h);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(AppTheme::material(pal, Material::UltraThin));
  painter.drawRoundedRect(box, 4, 4);
  double top = box.top() + 4;
  for (const auto& line : lines) {
    painter.setFont(line.font);
    painter.setPen(line.color);
    const double lh = QFontMetricsF(line.font).height();
    painter.drawText(QRectF(box.left() + 4, top, w, lh), Qt::AlignLeft | Qt::AlignVCenter, line.text);
    top += lh + 2;
  }
  painter.restore();
}

void AreaLineChart::mouseMoveEvent(QMouseEvent* event) {
  const auto date = dateAt(event->position().x());
  // Beside the plot, as over the value labels, the last hover date stays and nothing is reported;
  // leaveEvent() is what clears it.
  if (!date) return;
  hover_date_ = date;
  update();
  if (fields_.onHoverTimestamp) fields_.onHoverTimestamp(date);
  // The shared cursor needs a metric name to report under. The callback is tested too, because
  // calling an empty std::function throws.
  if (fields_.metric && cursor_ && cursor_->hover) cursor_->hover(date, *fields_.metric);
}

void AreaLineChart::leaveEvent(QEvent*) {
  hover_date_.reset();
  update();
  // An empty date tells the host and the charts' shared cursor that the pointer has gone, so they
  // can drop what they show for it.
  if (fields_.onHoverTimestamp) fields_.onHoverTimestamp(std::nullopt);
  if (fields_.metric && cursor_ && cursor_->hover) cursor_->hover(std::nullopt, *fields_.metric);
}

void AreaLineChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !fields_.metric) return;
  // Pins the date under the release itself, not the stored hover date, so a release outside the
  // plot's width pins nothing.
  const auto date = dateAt(event->position().x());
  if (!date) return;
  if (cursor_ && cursor_->pin) cursor_->pin(*date, *fields_.metric);
}

void AreaLineChart::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::LocaleChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ApplicationFontChange:
      // The cached image holds finished text and colours, and its key has no entry for locale,
      // font or style. Without this step a repaint would find the key unchanged and draw the old
      // image.
      ++generation_;
      update();
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

}  // namespace ondara::ui
