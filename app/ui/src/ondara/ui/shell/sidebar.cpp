/*
 * Builds and paints the sidebar's widgets from values that their owners push in through setters.
 * Several setters compare the new value with the one they hold and return early when nothing
 * changed, so repeated updates cost no repaint or new layout. The charts and tab buttons draw
 * themselves in paintEvent, while the cards, rows and banner arrange child labels, and the model
 * functions supply bar geometry and texts. Only the bell and the banner's button act on clicks:
 * the bell flips the shared preference, the button runs the callback it was given.
 */
#include "ondara/ui/shell/sidebar.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"

namespace ondara::ui {
namespace {

QString secondary_style(const QWidget& w) {
  // QColor::name gives #rrggbb without alpha, so the style sheet gets an opaque colour.
  return QStringLiteral("color: %1;").arg(palette::secondary(w).name());
}

QFont sidebar_font(QFont f, int pixels, bool bold = false) {
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

void fill_bars(QPainter& p, const std::vector<model::BarRect>& bars, const QColor& colour) {
  for (const auto& b : bars) p.fillRect(QRectF(b.x, b.y, b.width, b.height), colour);
}

// A bar chart's scale: small secondary text in a column at the right that the bars leave free.
QFont scale_font(const QWidget& w) {
  QFont f = w.font();
  f.setPixelSize(9);
  return f;
}

// The width to keep free at the right: the widest text plus a gap of 4 pixels, or 0 when all texts
// are empty. Texts 30 and 42 pixels wide give 46.
int scale_room(const QWidget& w, std::initializer_list<QString> texts) {
  const QFontMetrics metrics(scale_font(w));
  int widest = 0;
  for (const auto& t : texts) widest = std::max(widest, t.isEmpty() ? 0 : metrics.horizontalAdvance(t));
  return widest == 0 ? 0 : widest + 4;
}

// The room, or none when the labels would take more than half of a narrow chart.
int fitting_room(const QWidget& w, std::initializer_list<QString> texts) {
  const int room = scale_room(w, texts);
  // In a chart 100 pixels wide, a room of 46 is kept (92 <= 100), but a room of 52 becomes 0 (104
  // > 100). The paint methods take 0 to mean that no scale is drawn and the bars use the whole
  // width.
  return 2 * room <= w.width() ? room : 0;
}

void draw_scale(QPainter& p, const QWidget& w, const QString& text, Qt::Alignment vertical) {
  if (text.isEmpty()) return;
  p.setFont(scale_font(w));
  p.setPen(palette::secondary(w));
  p.drawText(w.rect(), int(Qt::AlignRight | vertical), text);
}

}  // namespace

std::optional<QString> find_system_monitor(const std::function<QString(const QString&)>& which) {
  for (const char* name : kSystemMonitors) {
    const QString path = which(QString::fromLatin1(name));
    if (!path.isEmpty()) return path;
  }
  return std::nullopt;
}

// --- bars

MetricBars::MetricBars(QWidget* parent) : QWidget(parent) { setFixedHeight(36); }

void MetricBars::setValues(std::vector<double> values, double scale, QColor color, QString scaleText) {
  // All four inputs count, so a new colour or label repaints the chart even when the numbers stay
  // the same.
  if (values == values_ && scale == scale_ && color == color_ && scaleText == scale_text_) return;
  values_ = std::move(values);
  scale_ = scale;
  color_ = color;
  scale_text_ = std::move(scaleText);
  update();
}

void MetricBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int room = fitting_room(*this, {scale_text_});
  // The bars are laid out in what the label leaves free. Both steps must use the same room, or the
  // text would lie over the newest bars.
  fill_bars(p, model::metric_bars(values_, scale_, width() - room, height()), color_);
  if (room > 0) draw_scale(p, *this, scale_text_, Qt::AlignTop);
}

TrafficBars::TrafficBars(QWidget* parent) : QWidget(parent) { setFixedHeight(36); }

void TrafficBars::setSamples(std::vector<model::TrafficPoint> samples) {
  if (samples == samples_) return;
  samples_ = std::move(samples);
  update();
}

void TrafficBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without samples the chart stays blank, with no scale labels either.
  if (samples_.empty()) return;
  // The room is measured with the scales of the whole width; the narrower canvas drops the oldest
  // samples, so its scales are no larger.
  const auto whole = model::traffic_bars(samples_, width(), height());
  const int room = fitting_room(*this, {QString::fromStdString(model::format::rate(whole.sent_scale)),
                                        QString::fromStdString(model::format::rate(whole.received_scale))});
  // The layout is computed again because the narrower canvas may hold fewer samples, which can
  // change the scales. The first result serves only to measure the labels.
  const auto bars = model::traffic_bars(samples_, width() - room, height());
  fill_bars(p, bars.sent, palette::pink(*this));
  fill_bars(p, bars.received, palette::blue(*this));
  if (room == 0) return;
  // The labels come from the second layout, the one whose bars are on screen, and not from the one
  // that was measured.
  draw_scale(p, *this, QString::fromStdString(model::format::rate(bars.sent_scale)), Qt::AlignTop);
  draw_scale(p, *this, QString::fromStdString(model::format::rate(bars.received_scale)), Qt::AlignBottom);
}

// --- the system monitor's icon

SystemMonitorIcon::SystemMonitorIcon(QWidget* parent) : QWidget(parent) {
  setFixedSize(18, 18);
  setAccessibleName(QStringLiteral("System monitor"));
  // Mouse events pass through to the widget beneath, so an icon laid over a button does not
  // swallow its clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SystemMonitorIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  p.setPen(QPen(palette::secondary(*this), 1.3));
  p.drawRoundedRect(QRectF(1, 2, w - 2, h - 4), 3, 3);
  // The pulse runs along the middle with one peak and one dip. At 18 by 18 it goes from (3, 9) to
  // (6.48, 9), up to (8.46, 4.5), down to (10.26, 13.5), back to (12.06, 9) and out to (15, 9).
  QPainterPath pulse;
  pulse.moveTo(3, h / 2);
  pulse.lineTo(0.36 * w, h / 2);
  pulse.lineTo(0.47 * w, 0.25 * h);
  pulse.lineTo(0.57 * w, 0.75 * h);
  pulse.lineTo(0.67 * w, h / 2);
  pulse.lineTo(w - 3, h / 2);
  QPen pen(palette::green(*this), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.drawPath(pulse);
}

// --- tab buttons

TabButton::TabButton(QString symbol, QColor colour, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), colour_(colour) {
  setCheckable(true);
  // Exclusive among the checkable buttons of the same parent: checking one unchecks the others,
  // and a click cannot uncheck the selected one. The tab buttons must therefore share a parent.
  setAutoExclusive(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void TabButton::setTexts(const QString& title, const QString& detail) {
  // The title is kept as the base class's text and only the detail in a field of its own. The
  // accessible texts change along with them, so screen readers get the detail in full even when
  // the painted one is cut.
  if (title == text() && detail == detail_) return;
  setText(title);
  detail_ = detail;
  setAccessibleName(title);
  setAccessibleDescription(detail);
  update();
}

QSize TabButton::sizeHint() const { return {160, 44}; }

QSize TabButton::minimumSizeHint() const { return {120, 44}; }

// QAbstractButton draws nothing itself, so the background, focus ring, symbol and both texts are
// painted here. The ring is drawn after the background so that it stays visible on the selected
// tab.
void TabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  if (isChecked()) {
    QPainterPath bg;
    bg.addRoundedRect(r, 8, 8);
    p.fillPath(bg, palette::faded(colour_, 0.12));
  }
  if (hasFocus()) {
    p.setPen(QPen(palette::faded(colour_, 0.6), 1));
    // The half-pixel inset puts the centre of the 1-pixel line in the middle of the edge pixels.
    // Without it half of the line would fall outside the widget and be clipped.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  const QRectF icon(10, (r.height() - 24) / 2, 24, 24);
  drawSymbol(p, icon.adjusted(4, 4, -4, -4), symbol_.toStdString(), isChecked() ? colour_ : palette::secondary(*this));
  const double left = icon.right() + 10;
  // What is left for the texts after the icon and a margin of 10 on the right. At a width of 160
  // the icon ends at 34, the texts start at 44 and 106 pixels remain.
  const double width = r.width() - left - 10;
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(sidebar_font(font(), 13, true));
  p.drawText(QRectF(left, 7, width, 17), Qt::AlignLeft | Qt::AlignVCenter, text());
  QFont small = sidebar_font(font(), 10);
  p.setFont(small);
  p.setPen(palette::secondary(*this));
  // Measured with the same font that is set on the painter, so the cut falls where the drawn text
  // would reach the edge.
  const QString shown = QFontMetrics(small).elidedText(detail_, Qt::ElideRight, int(width));
  p.drawText(QRectF(left, 24, width, 14), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// --- figure cards

FigureCard::FigureCard(const QString& title, QWidget* bars, QWidget* parent) : QFrame(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  auto* heading = new QLabel(title, this);
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(sidebar_font(font(), 11, true));
  heading->setObjectName(QStringLiteral("title"));
  layout->addWidget(heading);
  auto* values = new QWidget(this);
  // addValue finds this row by its object name, so the name must be the same in both places.
  values->setObjectName(QStringLiteral("values"));
  auto* row = new QHBoxLayout(values);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  layout->addWidget(values);
  // The card takes over the chart passed in and deletes it with its other children.
  bars->setParent(this);
  layout->addWidget(bars);
}

ShrinkingLabel::ShrinkingLabel(double smallest, QWidget* parent) : QLabel(parent), smallest_(smallest) {
  setTextFormat(Qt::PlainText);
  // Lets a layout squeeze the label below the width of its text; fit then shrinks or cuts what is
  // shown.
  setMinimumWidth(1);
}

void ShrinkingLabel::setFullText(const QString& text) {
  // The same text fits as it did: its size changes come through resizeEvent.
  if (text == full_) return;
  full_ = text;
  fit();
}

QSize ShrinkingLabel::sizeHint() const {
  QFont f = font();
  // Measured at the full size, not at the shrunk one now set. Otherwise a label that had shrunk
  // would ask only for its small width and would not grow back when room returns. The extra pixel
  // is slack for rounding.
  if (pixels_ > 0) f.setPixelSize(pixels_);
  const QMargins m = contentsMargins();
  return {QFontMetrics(f).horizontalAdvance(full_) + m.left() + m.right() + 1, QLabel::sizeHint().height()};
}

void ShrinkingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

// Tries whole pixel sizes downwards from the full size until the text fits. With 10 pixels and
// smallest 0.8 the lowest size is 8: sizes 10 and 9 are measured, and if neither fits the loop
// ends at 8, where the text is cut if it is still too wide.
void ShrinkingLabel::fit() {
  // The full size is taken once, at the first fit, because later calls see the font this method
  // has shrunk itself. The label's font must therefore be set before its first text or resize. A
  // font given in points reports no pixel size and counts as 11.
  if (pixels_ == 0) pixels_ = font().pixelSize() > 0 ? font().pixelSize() : 11;
  const int available = contentsRect().width();
  QFont f = font();
  const int lowest = std::max(1, int(std::ceil(pixels_ * smallest_)));
  int size = pixels_;
  for (; size > lowest; --size) {
    f.setPixelSize(size);
    if (QFontMetrics(f).horizontalAdvance(full_) <= available) break;
  }
  f.setPixelSize(size);
  setFont(f);
  // The tool-tip carries the full text only while the label shows it cut, and is removed once it
  // fits again.
  setToolTip(QFontMetrics(f).horizontalAdvance(full_) > available ? plain_tool_tip(full_) : QString());
  setText(QFontMetrics(f).elidedText(full_, Qt::ElideRight, std::max(available, 1)));
  // The size hint depends on the full text, so the layout has to be told to ask for it again.
  updateGeometry();
}

// Appends a label, with a dot before it if the colour is valid, to the right end of the value
// line. A default QColor is invalid and gives no dot. The row owns the returned label, and the
// caller only fills it through setFullText.
ShrinkingLabel* FigureCard::addValue(QColor dot, bool secondary, double smallest) {
  auto* row = findChild<QWidget*>(QStringLiteral("values"));
  // The cast holds because the constructor gives this row a QHBoxLayout.
  auto* layout = static_cast<QHBoxLayout*>(row->layout());
  if (dot.isValid()) {
    auto* mark = new QLabel(row);
    QPixmap pixmap(6, 6);
    // A new pixmap has undefined content, so the area around the dot must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(dot);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, 6, 6));
    // Painting has to end before the pixmap is handed to the label, since a pixmap should not be
    // copied while a painter is active on it.
    p.end();
    mark->setPixmap(pixmap);
    mark->setFixedSize(6, 6);
    layout->addWidget(mark);
  }
  auto* label = new ShrinkingLabel(smallest, row);
  // Set before any text arrives, because the first fit takes this size as the full one. Main
  // values are bold, secondary ones are not.
  label->setFont(sidebar_font(font(), 10, !secondary));
  if (secondary) label->setStyleSheet(secondary_style(*this));
  label->setMinimumWidth(1);
  // A secondary label takes the spare width of the line, while a main value stays near the width
  // of its text.
  layout->addWidget(label, secondary ? 1 : 0);
  return label;
}

void FigureCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath bg;
  bg.addRoundedRect(QRectF(rect()), 8, 8);
  // The card colour is laid on at half strength in a dark theme and at full strength in a light
  // one.
  p.fillPath(bg, palette::faded(palette::card(*this), 0.5 + (palette::is_dark(*this) ? 0.0 : 0.5)));
}

// --- battery

BatteryRow::BatteryRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setFixedWidth(18);
  icon_->setAlignment(Qt::AlignCenter);
  percent_ = new QLabel(this);
  percent_->setTextFormat(Qt::PlainText);
  percent_->setFont(sidebar_font(font(), 11, true));
  source_ = new QLabel(this);
  source_->setTextFormat(Qt::PlainText);
  source_->setFont(sidebar_font(font(), 11));
  source_->setStyleSheet(secondary_style(*this));
  row->addWidget(icon_);
  row->addWidget(percent_);
  row->addWidget(source_, 1);
}

void BatteryRow::setBattery(const model::BatteryState& battery) {
  const auto look = model::battery_look(battery);
  tone_ = look.tone;
  // Any tone other than red or orange is shown in green. The colour is drawn into the pixmap
  // below, so it stays as it is until the next call.
  const QColor colour = tone_ == model::BatteryTone::Red      ? palette::red(*this)
                        : tone_ == model::BatteryTone::Orange ? palette::orange(*this)
                                                              : palette::green(*this);
  // Charging and mains power have symbols of their own that go before the charge level. Only in
  // the remaining case does the percentage choose the icon.
  const QString symbol = look.symbol == model::BatterySymbol::Charging    ? QStringLiteral("battery.100.bolt")
                         : look.symbol == model::BatterySymbol::PowerPlug ? QStringLiteral("powerplug.fill")
                                                                          : AppTheme::batteryIcon(model::percentage(battery));
  icon_->setPixmap(symbolPixmap(symbol.toStdString(), {14, 14}, colour, 2.0));
  percent_->setText(QString::fromStdString(look.percent));
  source_->setText(QString::fromStdString(model::power_source_label(battery)));
  setToolTip(QString::fromStdString(look.cycles));
}

QString BatteryRow::text() const { return percent_->text() + QLatin1Char(' ') + source_->text(); }

// --- uptime

UptimeRow::UptimeRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setFixedWidth(18);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(symbolPixmap("clock.arrow.circlepath", {13, 13}, palette::secondary(*this), 2.0));
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(sidebar_font(font(), 11));
  row->addWidget(icon);
  row->addWidget(label_, 1);
}

void UptimeRow::setBootTime(std::optional<double> boot_unix_secs, double now_unix_secs) {
  // Empty in two cases: the boot time is not known, or the model gives no uptime for the two
  // times.
  const auto secs = boot_unix_secs ? model::uptime_seconds(now_unix_secs, *boot_unix_secs) : std::nullopt;
  if (!secs) {
    label_->clear();
    // Forgetting the boot time makes the next valid one write the tool-tip again, even if it is
    // the same as before. Without this the tool-tip cleared here would stay empty.
    boot_.reset();
    setToolTip({});
    hide();
    return;
  }
  const QString text = QStringLiteral("up ") + QString::fromStdString(model::uptime_text(*secs));
  if (label_->text() != text) label_->setText(text);
  // The boot time is the same at every answer: its tool-tip is written when it changes.
  if (boot_ != boot_unix_secs) {
    boot_ = boot_unix_secs;
    // Seconds with a fraction become whole milliseconds, so 1000.5 gives 1000500. The result is in
    // local time, which is what the tool-tip shows.
    const auto boot = QDateTime::fromMSecsSinceEpoch(qint64(*boot_unix_secs * 1000.0));
    const QLocale locale;
    setToolTip(QStringLiteral("Booted ") + locale.toString(boot.date(), QLocale::ShortFormat) +
               QLatin1Char(' ') + locale.toString(boot.time(), QLocale::ShortFormat));
  }
  show();
}

QString UptimeRow::text() const { return label_->text(); }

// --- limited mode

const QString LimitedModeBanner::kHeadline =
    QStringLiteral("Limited: other users' processes have no disk, network or wake-up readings");
const QString LimitedModeBanner::kDetail =
    QStringLiteral("Processes of root and other users, security agents among them, show no connections.");
const QString LimitedModeBanner::kUnavailable =
    QStringLiteral("Not available here: needs systemd and pkexec; start ondacd as root instead.");

LimitedModeBanner::LimitedModeBanner(std::function<void()> authorize, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("limitedBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 8, 18, 8);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolPixmap("lock.shield", {20, 20}, palette::orange(*this), 2.0));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* headline = new QLabel(kHeadline, this);
  headline->setObjectName(QStringLiteral("headline"));
  headline->setTextFormat(Qt::PlainText);
  headline->setFont(sidebar_font(font(), 12, true));
  headline->setWordWrap(true);
  auto* detail = new QLabel(kDetail, this);
  detail->setObjectName(QStringLiteral("detail"));
  detail->setTextFormat(Qt::PlainText);
  detail->setFont(sidebar_font(font(), 11));
  detail->setStyleSheet(secondary_style(*this));
  detail->setWordWrap(true);
  failure_ = new QLabel(this);
  failure_->setObjectName(QStringLiteral("failure"));
  failure_->setTextFormat(Qt::PlainText);
  failure_->setFont(sidebar_font(font(), 11));
  failure_->setStyleSheet(QStringLiteral("color: %1;").arg(palette::orange(*this).name()));
  failure_->setWordWrap(true);
  // Starts hidden, so the label takes no room in the banner until setOutcome is given a text.
  failure_->hide();
  texts->addWidget(headline);
  texts->addWidget(detail);
  texts->addWidget(failure_);
  row->addLayout(texts, 1);
  authorize_ = new QPushButton(QStringLiteral("Authorize…"), this);
  authorize_->setObjectName(QStringLiteral("authorize"));
  // An empty callback is allowed and makes the click do nothing. The connection is tied to the
  // banner and ends with it.
  connect(authorize_, &QPushButton::clicked, this, [authorize = std::move(authorize)] {
    if (authorize) authorize();
  });
  row->addWidget(authorize_, 0, Qt::AlignVCenter);
}

void LimitedModeBanner::setAuthorizeAvailable(bool available) {
  authorize_->setEnabled(available);
  // Qt shows tool-tips on disabled widgets too, so the reason can be read where the button cannot
  // be pressed.
  authorize_->setToolTip(available ? QString() : plain_tool_tip(kUnavailable));
}

void LimitedModeBanner::setOutcome(const QString& outcome) {
  if (outcome.isEmpty()) {
    failure_->clear();
    failure_->hide();
    return;
  }
  failure_->setText(outcome);
  failure_->show();
}

// isHidden tells whether the label itself was hidden. isVisible would also be false while the
// banner or its window is not on screen, and the outcome would then read as empty.
QString LimitedModeBanner::outcomeText() const { return failure_->isHidden() ? QString() : failure_->text(); }

void LimitedModeBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette::faded(palette::orange(*this), 0.08));
}

// --- alert toggle

const QString AlertToggle::kOnHelp = QStringLiteral(
    "Critical notifications on: memory pressure, swap, load, thermal, processes critical for over a "
    "minute and processes that use a new network");
const QString AlertToggle::kOffHelp = QStringLiteral("Critical notifications off");

// Keeps a reference to the preferences and does not own them, so they must outlive every click and
// refresh of this button.
AlertToggle::AlertToggle(AlertPreferences& alerts, QWidget* parent) : QToolButton(parent), alerts_(alerts) {
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Critical notifications"));
  // The click changes only the preference. The look follows through the changed signal below, so a
  // change made elsewhere reaches the bell in the same way.
  connect(this, &QToolButton::clicked, this, [this] { alerts_.setEnabled(!alerts_.enabled()); });
  connect(&alerts_, &AlertPreferences::changed, this, [this] { refresh(); });
  refresh();
}

void AlertToggle::refresh() {
  const bool on = alerts_.enabled();
  const auto& problem = alerts_.problem();
  // Off goes before a problem: with notifications turned off, a problem is not shown. With them
  // on, any problem replaces the normal bell.
  look_ = !on ? Look::Off : problem ? Look::Problem : Look::On;
  const char* symbol = look_ == Look::Off ? "bell.slash" : look_ == Look::Problem ? "bell.badge.slash" : "bell.fill";
  const QColor colour = look_ == Look::Problem ? palette::orange(*this) : palette().color(QPalette::WindowText);
  // The colour is passed in when the icon is made, so after a palette change the bell needs
  // another refresh to match.
  setIcon(symbolIcon(symbol, colour));
  // Follows the same order as the look, so the text and the symbol agree. In the problem case the
  // tool-tip is the problem's own text.
  const QString help = !on ? kOffHelp : problem ? *problem : kOnHelp;
  setToolTip(plain_tool_tip(help));
}

}  // namespace ondara::ui
