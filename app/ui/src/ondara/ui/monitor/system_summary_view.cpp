/*
 * Shows the system's state as one line of pills and a memory strip, cut down as the view narrows.
 * Each new state deletes the old rows and builds three, from full to minimal; the view then
 * measures their size hints against its width and shows one. A resize only chooses again among the
 * rows already built. With no state there are no rows, and a waiting line takes their place. The
 * three row pointers are set and cleared together, so the first one stands for all.
 */
#include "ondara/ui/monitor/system_summary_view.hpp"

#include <algorithm>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

namespace {

namespace summary = model::SystemSummary;

constexpr int kPillPadX = 8;
constexpr int kPillPadY = 4;
constexpr int kPillIcon = 10;
constexpr int kRowSpacing = 10;

QFont pill_label_font() {
  QFont f = AppTheme::font(TextStyle::Caption2);
  // One pixel under Caption2 but never below 8: 10 gives 9, and 8 stays 8.
  f.setPixelSize(std::max(8, f.pixelSize() - 1));
  return f;
}
QFont pill_value_font() { return digits_font(AppTheme::pixelSize(TextStyle::Caption), QFont::Medium); }

QColor segment_colour(summary::SegmentColor c, const QWidget& on) {
  switch (c) {
    case summary::SegmentColor::Blue: return AppTheme::blue.in(on);
    case summary::SegmentColor::Orange: return AppTheme::orange.in(on);
    case summary::SegmentColor::Purple: return AppTheme::purple.in(on);
    case summary::SegmentColor::Green: break;
  }
  return AppTheme::green.in(on);
}

QWidget* make_row(const std::vector<summary::Pill>& pills, const std::optional<model::SystemState>& strip,
                  QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(kRowSpacing);
  for (const auto& pill : pills) line->addWidget(new MetricPill(pill, row));
  // A state without segments adds no strip, so the row carries no stray gap. The pills and the
  // strip belong to the row, and deleting it frees them.
  if (strip && !summary::segments(*strip).empty()) line->addWidget(new MemoryPressureStrip(*strip, row));
  line->addStretch(1);
  row->hide();
  return row;
}

}  // namespace

MetricPill::MetricPill(const summary::Pill& pill, QWidget* parent) : QWidget(parent), pill_(pill) {
  setObjectName(QStringLiteral("pill_") + QString::fromStdString(pill.id));
  setToolTip(plain_tool_tip(QString::fromStdString(pill.help)));
  setAccessibleName(QString::fromStdString(pill.label + ": " + pill.value));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor MetricPill::colour() const {
  return pill_.known ? level_colour(pill_.level, *this) : AppTheme::secondaryText(palette());
}

QSize MetricPill::sizeHint() const {
  const QFontMetrics lm(pill_label_font());
  const QFontMetrics vm(pill_value_font());
  // Must add up the same steps as paintEvent. A label of 30 and a value of 40 give 16 + 10 + 4 +
  // 30 + 4 + 40 = 104; painting puts the label at 22 and the value at 56, which ends at 96 and
  // leaves the right padding of 8.
  const int w = kPillPadX * 2 + kPillIcon + 4 + lm.horizontalAdvance(QString::fromStdString(pill_.label)) + 4 +
                vm.horizontalAdvance(QString::fromStdString(pill_.value));
  const int h = kPillPadY * 2 + std::max({kPillIcon, lm.height(), vm.height()});
  return {w, h};
}

void MetricPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = colour();
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(shape, with_opacity(c, 0.1));
  int x = kPillPadX;
  const QRectF icon(x, (height() - kPillIcon) / 2.0, kPillIcon, kPillIcon);
  // When no symbol is drawn, a dot of 6 px (10 less 2 on each side) takes its box, and the text
  // after it stays in place.
  if (!draw_overview_symbol(p, icon, pill_.icon, c)) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(icon.adjusted(2, 2, -2, -2));
  }
  x += kPillIcon + 4;
  const QString label = QString::fromStdString(pill_.label);
  p.setFont(pill_label_font());
  p.setPen(AppTheme::secondaryText(palette()));
  const int lw = QFontMetrics(p.font()).horizontalAdvance(label);
  p.drawText(QRect(x, 0, lw, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
  x += lw + 4;
  p.setFont(pill_value_font());
  p.setPen(palette().color(QPalette::Text));
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(pill_.value));
}

MemoryPressureStrip::MemoryPressureStrip(const model::SystemState& state, QWidget* parent)
    : QWidget(parent), segments_(summary::segments(state)), caption_(QString::fromStdString(summary::strip_caption(state))) {
  setObjectName(QStringLiteral("memoryStrip"));
  setToolTip(plain_tool_tip(QString::fromStdString(summary::strip_tooltip(segments_))));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MemoryPressureStrip::sizeHint() const {
  if (segments_.empty()) return {0, 0};
  const QFontMetrics fm(pill_label_font());
  return {int(summary::kStripWidth) + 6 + fm.horizontalAdvance(caption_), std::max(8, fm.height())};
}

void MemoryPressureStrip::paintEvent(QPaintEvent*) {
  if (segments_.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(0, (height() - 8) / 2.0, summary::kStripWidth, 8);
  QPainterPath clip;
  clip.addRoundedRect(bar, 3, 3);
  // The clip rounds the bar's ends while the joints between segments stay straight. It must be
  // lifted before the caption, which lies outside the bar and would be cut away.
  p.save();
  p.setClipPath(clip);
  p.fillRect(bar, with_opacity(AppTheme::secondaryText(palette()), 0.12));
  for (const auto& s : segments_) {
    p.fillRect(QRectF(bar.left() + s.x, bar.top(), s.width, bar.height()),
               with_opacity(segment_colour(s.color, *this), 0.85));
  }
  p.restore();
  p.setFont(pill_label_font());
  p.setPen(AppTheme::secondaryText(palette()));
  p.drawText(QRect(int(summary::kStripWidth) + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

SystemSummaryView::SystemSummaryView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("systemSummary"));
  waiting_ = new QWidget(this);
  auto* line = new QHBoxLayout(waiting_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* spinner = new QProgressBar(waiting_);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(28, 6);
  auto* text = new QLabel(QStringLiteral("Waiting for system telemetry"), waiting_);
  text->setObjectName(QStringLiteral("summaryWaiting"));
  text->setFont(AppTheme::font(TextStyle::Caption));
  QPalette pal = text->palette();
  pal.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  text->setPalette(pal);
  line->addWidget(spinner);
  line->addWidget(text);
  line->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  chooseRow();
}

void SystemSummaryView::setState(const std::optional<model::SystemState>& state,
                                 std::optional<std::int64_t> swap_growth) {
  // The same state again keeps the rows; the last test lets that pass only when rows exist or none
  // are due.
  if (state == state_ && swap_growth == swap_growth_ && (rows_[0] || !state)) return;
  state_ = state;
  swap_growth_ = swap_growth;
  // Deleted at once, so pills handed out by shownPills do not outlive the next change. The null
  // pointers tell chooseRow to show the waiting line when there is no state.
  for (auto*& row : rows_) {
    delete row;
    row = nullptr;
  }
  if (state_) {
    ++row_builds_;
    const auto sorted = summary::sorted(summary::pills(*state_, swap_growth_));
    // The result of tier() is cast to an index into rows_, so this order must match the numeric
    // order of Tier.
    constexpr summary::Tier kTiers[] = {summary::Tier::Full, summary::Tier::Reduced, summary::Tier::Minimal};
    for (std::size_t i = 0; i < 3; ++i) {
      rows_[i] = make_row(summary::row(sorted, kTiers[i]),
                          summary::has_strip(kTiers[i]) ? state_ : std::nullopt, this);
    }
  }
  // The size hint comes from the full row, so the layout around the view is told. The width may
  // stay the same and bring no resize, so the row is chosen here as well.
  updateGeometry();
  chooseRow();
}

std::optional<summary::Tier> SystemSummaryView::tier() const {
  if (!rows_[0]) return std::nullopt;
  // Size hints, not geometry: the two hidden rows have to be measured too.
  const double widths[3] = {double(rows_[0]->sizeHint().width()), double(rows_[1]->sizeHint().width()),
                            double(rows_[2]->sizeHint().width())};
  return summary::tier_for(width(), widths);
}

std::vector<const MetricPill*> SystemSummaryView::shownPills() const {
  std::vector<const MetricPill*> out;
  const auto shown = tier();
  if (!shown) return out;
  QWidget* row = rows_[std::size_t(*shown)];
  auto* line = row->layout();
  for (int i = 0; i < line->count(); ++i) {
    // The strip fails the cast, and the stretch has no widget, so neither is counted.
    if (auto* pill = dynamic_cast<MetricPill*>(line->itemAt(i)->widget())) out.push_back(pill);
  }
  return out;
}

bool SystemSummaryView::showsStrip() const {
  const auto shown = tier();
  // Relies on the object name that the strip sets in its constructor.
  return shown && rows_[std::size_t(*shown)]->findChild<QWidget*>(QStringLiteral("memoryStrip")) != nullptr;
}

QSize SystemSummaryView::sizeHint() const {
  if (!rows_[0]) return waiting_->sizeHint();
  return {rows_[0]->sizeHint().width(), rows_[0]->sizeHint().height()};
}

// A least width of 0 lets a layout squeeze the view below its full row, which is what brings the
// shorter ones into use.
QSize SystemSummaryView::minimumSizeHint() const { return {0, sizeHint().height()}; }

void SystemSummaryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  chooseRow();
}

void SystemSummaryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (when_shown_) when_shown_();
}

void SystemSummaryView::chooseRow() {
  if (!rows_[0]) {
    tier_.reset();
    waiting_->setGeometry(rect());
    waiting_->show();
    return;
  }
  waiting_->hide();
  // Never empty here: tier() gives none only without rows, and that case returned above.
  tier_ = tier();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i == std::size_t(*tier_)) {
      rows_[i]->setGeometry(rect());
      rows_[i]->show();
    } else {
      rows_[i]->hide();
    }
  }
}

QWidget* make_system_summary(core::DaemonClient& client) {
  // No parent is set, so the caller takes ownership. The client is held by reference and must
  // outlive the view, since showing the view reads it.
  auto* view = new SystemSummaryView;
  auto follow = [view, &client] { view->setState(client.systemState(), client.swapGrowth()); };
  follow();
  // Off screen (on the Monitor tab, in a closed window) it stays as it is and catches up when shown:
  // remaking its rows at every answer of the daemon cost CPU for nothing anyone sees.
  QObject::connect(&client, &core::DaemonClient::changed, view, [view, follow] {
    if (view->isVisible()) follow();
  });
  view->whenShown(follow);
  return view;
}

}  // namespace ondara::ui
