/*
 * Draws the energy-by-class card: one row per class with label, bar, watts, share and app count,
 * and a note below saying whether energy is measured. set() turns the breakdown into rows, keeps
 * them in rows_ and passes them to the bars, which work out their own height and column widths.
 * The slot shows either a placeholder message or the content, and its builder reads the same
 * rows_, so bars built late still start with the latest data.
 */
#include "ondara/ui/usage/class_breakdown_chart_view.hpp"

#include <algorithm>

#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/section_card.hpp"

namespace ondara::ui {
namespace class_chart_detail {

// The fixed columns beside the bar, and the spacing between the five columns.
constexpr int kClassLabelWidth = 80;   // the least
// The label column grows with its text up to this width; longer labels are elided when painted.
constexpr int kClassLabelLimit = 160;
constexpr int kClassWattsWidth = 60;
constexpr int kClassShareWidth = 38;
constexpr int kClassAppsWidth = 52;
constexpr int kClassSpacing = 8;

QString classQs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace class_chart_detail

using namespace class_chart_detail;

const QString ClassBreakdownChartView::kMeasuredNote =
    QStringLiteral("Average power over the window, of the processes Ondara stored.");
const QString ClassBreakdownChartView::kNotMeasuredNote = QStringLiteral("Per-process energy is not measured on Linux.");

ClassBars::ClassBars(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("classBars"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Equal rows return early, with no relayout or repaint. The fixed height depends on the row count
// alone, so it is set again only when that changes.
void ClassBars::setRows(std::vector<model::usage_views::ClassRow> rows) {
  if (rows == rows_) return;
  const bool resized = rows.size() != rows_.size();
  rows_ = std::move(rows);
  if (resized) setFixedHeight(kRowHeight * static_cast<int>(rows_.size()));
  updateGeometry();  // the label column follows the labels
  update();
}

// The widest label plus one pixel, held between 80 and 160: labels measuring 50 and 110 give 111,
// one of 200 gives 160. It must measure the font and the shown_text form that paintEvent draws, or
// labels would be cut too early.
int ClassBars::labelWidth() const {
  const QFontMetrics metrics(AppTheme::font(TextStyle::Caption));
  int widest = kClassLabelWidth;
  for (const auto& row : rows_) {
    widest = std::max(widest, metrics.horizontalAdvance(classQs(model::shown_text(row.label))) + 1);
  }
  return std::min(widest, kClassLabelLimit);
}

QRectF ClassBars::barRect(std::size_t index) const {
  if (index >= rows_.size()) return {};
  const int label_width = labelWidth();
  // What the four text columns and four gaps leave. At width 420 with an 80 pixel label column
  // that is 420 - 262 = 158, so a share of 0.5 gives a bar of 79 starting at x = 88.
  const int available = std::max(0, width() - (label_width + kClassWattsWidth + kClassShareWidth + kClassAppsWidth + 4 * kClassSpacing));
  // Even a share of zero keeps a visible bar.
  const double length = std::max<double>(kMinBar, rows_[index].share * available);
  const double top = static_cast<double>(index) * kRowHeight + (kRowHeight - kBarHeight) / 2.0;
  return {static_cast<double>(label_width + kClassSpacing), top, length, static_cast<double>(kBarHeight)};
}

QSize ClassBars::sizeHint() const { return {420, kRowHeight * static_cast<int>(rows_.size())}; }
// At this width the space left for the bar is exactly kMinBar, so the shortest bar still clears
// the watts column.
QSize ClassBars::minimumSizeHint() const {
  return {labelWidth() + kClassWattsWidth + kClassShareWidth + kClassAppsWidth + 4 * kClassSpacing + kMinBar,
          kRowHeight * static_cast<int>(rows_.size())};
}

void ClassBars::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(QPalette::WindowText);
  const QColor secondary = AppTheme::secondaryText(palette());
  QColor bar = AppTheme::orange.in(*this);
  bar.setAlphaF(0.75f);
  const QFont caption = AppTheme::font(TextStyle::Caption);
  const QFont caption2 = AppTheme::font(TextStyle::Caption2);
  const int right = width();
  const int label_width = labelWidth();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto& row = rows_[i];
    const int top = static_cast<int>(i) * kRowHeight;
    // Set again for each row, because the previous one ends with the smaller font and the
    // secondary colour.
    painter.setFont(caption);
    painter.setPen(ink);
    const QRect label(0, top, label_width, kRowHeight);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(classQs(model::shown_text(row.label)), Qt::ElideRight, label_width));

    QPainterPath path;
    path.addRoundedRect(barRect(i), 3, 3);
    painter.fillPath(path, bar);

    // The figures are placed from the right edge inwards: at width 420 they start at 368, 322 and
    // 254. A full bar then ends at 246, one gap before the watts, so these sums and barRect must
    // change together.
    const int apps_left = right - kClassAppsWidth;
    const int share_left = apps_left - kClassSpacing - kClassShareWidth;
    const int watts_left = share_left - kClassSpacing - kClassWattsWidth;
    painter.drawText(QRect(watts_left, top, kClassWattsWidth, kRowHeight), Qt::AlignRight | Qt::AlignVCenter, classQs(row.watts));
    painter.setPen(secondary);
    painter.drawText(QRect(share_left, top, kClassShareWidth, kRowHeight), Qt::AlignRight | Qt::AlignVCenter,
                     classQs(row.share_text));
    painter.setFont(caption2);
    painter.drawText(QRect(apps_left, top, kClassAppsWidth, kRowHeight), Qt::AlignRight | Qt::AlignVCenter, classQs(row.apps));
  }
}

ClassBreakdownChartView::ClassBreakdownChartView(bool energyMeasured, QWidget* parent)
    : QWidget(parent), measured_(energyMeasured) {
  setObjectName(QStringLiteral("classBreakdownChart"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // bars_ and note_ are set only once this builder runs; the note's wording is chosen then, from
  // measured_.
  slot_ = new LoadingOrContent(true, QStringLiteral("No data yet"), 80, [this]() -> QWidget* {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    bars_ = new ClassBars(content);
    bars_->setRows(rows_);
    rows->addWidget(bars_);
    note_ = new QLabel(measured_ ? kMeasuredNote : kNotMeasuredNote, content);
    note_->setObjectName(QStringLiteral("classNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->setFont(AppTheme::font(TextStyle::Caption2));
    QPalette grey = note_->palette();
    grey.setColor(QPalette::WindowText, AppTheme::secondaryText(note_->palette()));
    note_->setPalette(grey);
    rows->addWidget(note_);
    return content;
  });
  card_ = new SectionCard(QStringLiteral("Energy by Class"), std::nullopt, slot_, this);
  column->addWidget(card_);
}

void ClassBreakdownChartView::set(const std::vector<model::ClassBreakdown>& breakdown,
                                  const std::optional<QString>& failure) {
  // Stored before setEmpty, so content built from there on already has the new rows.
  rows_ = model::usage_views::class_rows(breakdown, measured_);
  // A refused request says why instead of turning for ever.
  const bool failed = breakdown.empty() && failure && !failure->isEmpty();
  // Written on every call, so an earlier failure's text does not linger. A failure that comes with
  // rows is not shown.
  slot_->setMessage(failed ? QString::fromStdString(model::shown_text(failure->toStdString()))
                           : QStringLiteral("No data yet"));
  // The spinner turns only while waiting, not beside a failure message.
  if (auto* spinner = slot_->placeholder()->findChild<Spinner*>()) spinner->setVisible(!failed);
  slot_->setEmpty(breakdown.empty());
  // Null until the content is built; the builder then takes rows_ itself.
  if (bars_) bars_->setRows(rows_);
}

}  // namespace ondara::ui
