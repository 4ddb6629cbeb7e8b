/*
 * Shows the leaders of one moment in a floating surface that the code paints itself. The host
 * calls set() with a model, a time and a pinned flag. The row widgets are rebuilt when the model
 * differs from the stored one, while a change of pin or time updates the existing widgets in
 * place. Clicks on rows and the close button, and Escape while pinned, leave through the onSelect
 * and onClose callbacks. fittingHeight() adds up the same margins and spacings that the
 * constructor gives the layouts, so the two must change together.
 */
#include "ondara/ui/history/top_at_panel.hpp"

#include <algorithm>
#include <cmath>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/kit/locale_texts.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/plain_label.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

namespace {

constexpr int kShadow = 4;    // the room the shadow takes around the surface
constexpr int kInset = 10;    // the content's inset inside the surface
constexpr int kSpacing = 6;
constexpr double kRadius = 10;
constexpr int kBarHeight = 3;

// Plain text, so that markup in a process name or title is shown as typed instead of being
// rendered.
QLabel* panel_label(TextStyle style, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  return label;
}

// Starts from the label's own palette, so only the text colour changes.
void panel_secondary(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, AppTheme::secondaryText(p));
  label->setPalette(p);
}

}  // namespace

// ---- a row ----

TopAtRow::TopAtRow(model::history::TopAtPanelRow row, QWidget* parent) : QAbstractButton(parent), row_(std::move(row)) {
  // As a menu text: an "&" in a name would otherwise be taken as a shortcut mark and dropped.
  setText(plain_menu_text(QString::fromStdString(row_.name)));
  // Taken from the name itself and not from text(), which holds the menu form.
  setAccessibleName(shownName(row_.name));
  setToolTip(plain_tool_tip(shownName(row_.name)));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Each replaced character becomes one space, so "a\nb" turns into "a b" between the two isolate
// marks. Surrogate halves belong to another category and pass through untouched.
QString TopAtRow::shownName(const std::string& name) {
  QString out = QString::fromStdString(name);
  for (auto& c : out) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  }
  // Isolated, so that a right-to-left override in a name cannot turn the row around.
  return QChar(0x2068) + out + QChar(0x2069);
}

// Computed from the current width on each call, so the bar follows a resize without any stored
// state.
double TopAtRow::barWidth() const { return model::history::bar_width(row_.fraction, width()); }

// The sum mirrors paintEvent: text from y = 1, bar at line + 3. With a caption height of 15 the
// row is 24 high and the bar covers 18 to 21, which leaves 3 pixels below it.
QSize TopAtRow::sizeHint() const {
  return {120, QFontMetrics(AppTheme::font(TextStyle::Caption)).height() + 2 + kBarHeight + 4};
}

void TopAtRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = AppTheme::secondaryText(palette());
  // Readable while the rows only follow the pointer (disabled): the active colours.
  const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
  // The half-pixel inset centres the one-pixel pen on whole pixels and keeps the ring inside the
  // widget.
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }
  const QFont name_font = AppTheme::font(TextStyle::Caption);
  const QFont value_font = digits_font(12);
  const QFontMetrics name_metrics(name_font);
  const int line = name_metrics.height();
  const QString value = QString::fromStdString(row_.value);
  // The value is measured first and keeps its full width; the name gets what is left after a gap
  // of 8. At width 200 with a value 50 wide the name has 142 and is elided beyond that. In a very
  // narrow row the room stops at 0 and does not go negative.
  const int value_width = QFontMetrics(value_font).horizontalAdvance(value);
  const int name_room = std::max(0, width() - value_width - 8);
  p.setFont(name_font);
  p.setPen(text);
  p.drawText(QRect(0, 1, name_room, line), Qt::AlignLeft | Qt::AlignVCenter,
             name_metrics.elidedText(shownName(row_.name), Qt::ElideRight, name_room));
  p.setFont(value_font);
  p.setPen(secondary);
  p.drawText(QRect(width() - value_width, 1, value_width, line), Qt::AlignRight | Qt::AlignVCenter, value);
  QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
  accent.setAlphaF(0.5f);
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  const double bar = barWidth();
  // A bar of no width is skipped.
  if (bar > 0) p.drawRoundedRect(QRectF(0, line + 3, bar, kBarHeight), 1.5, 1.5);
}

// ---- the panel ----

TopAtPanel::TopAtPanel(QWidget* parent)
    : QWidget(parent),
      title_(panel_label(TextStyle::Headline, this)),
      time_(panel_label(TextStyle::Caption, this)),
      close_(makeSymbolButton("xmark", AppTheme::secondaryText(palette()), QStringLiteral("Close"), this)),
      scroll_(new QScrollArea(this)),
      body_(new QWidget),
      body_layout_(new QVBoxLayout(body_)) {
  setObjectName(QStringLiteral("topAtPanel"));
  setAttribute(Qt::WA_TranslucentBackground);
  title_->setObjectName(QStringLiteral("topAtTitle"));
  time_->setObjectName(QStringLiteral("topAtTime"));
  panel_secondary(time_);
  close_->setIconSize(QSize(12, 12));
  // Hidden until set() is called with a pinned moment.
  close_->hide();
  connect(close_, &QToolButton::clicked, this, [this] {
    // Looked up at the click, so the host may assign or replace onClose after construction.
    if (onClose) onClose();
  });
  auto* column = new QVBoxLayout(this);
  // 4 + 10 = 14 pixels on each side: the content has to clear the shadow as well as the surface's
  // own inset.
  column->setContentsMargins(kShadow + kInset, kShadow + kInset, kShadow + kInset, kShadow + kInset);
  column->setSpacing(kSpacing);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(title_);
  header->addWidget(time_);
  header->addStretch(1);
  header->addWidget(close_);
  column->addLayout(header);
  body_layout_->setContentsMargins(0, 0, 0, 0);
  body_layout_->setSpacing(kSpacing);
  body_->setAutoFillBackground(false);
  // body_ was created without a parent; the scroll area takes ownership here. Its layout is
  // already in place, which QScrollArea needs in order to show and size the content.
  scroll_->setWidget(body_);
  // The body follows the viewport's width, and with it the rows and their bars.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // With both bars off, the list still scrolls by wheel when it is taller than the viewport.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  // The surface is the panel's own drawing: the list shows through.
  QPalette clear = scroll_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  clear.setColor(QPalette::Window, Qt::transparent);
  scroll_->setPalette(clear);
  scroll_->viewport()->setPalette(clear);
  // Keyboard focus goes to the rows and the close button, without a stop at the scroll area.
  scroll_->setFocusPolicy(Qt::NoFocus);
  column->addWidget(scroll_, 1);
}

QString TopAtPanel::timeOf(double at) {
  // Rejects NaN, infinities and times whose milliseconds might not fit the integer: 1e14 seconds
  // is 1e17 ms, still well inside qint64. The cast below would be undefined for a value out of
  // range. The header then shows an empty time.
  if (!std::isfinite(at) || std::abs(at) > 1e14) return {};
  const QTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0)).time();
  const QLocale locale = QLocale::system();
  return locale.toString(time, core::hour_minute_format(locale));
}

// Cheap to call repeatedly, as when the pointer moves. The time is compared as shown, not as a
// number, so 12:04:10 and 12:04:50 count as the same and nothing is touched.
void TopAtPanel::set(const model::history::TopAtPanelModel& model, double at, bool pinned) {
  const QString time = timeOf(at);
  if (built_ && model == model_ && pinned == pinned_ && time == time_->text()) return;
  // Decided before model_ is overwritten below; afterwards the comparison would find no
  // difference.
  const bool rebuild = !built_ || !(model == model_);
  model_ = model;
  pinned_ = pinned;
  built_ = true;
  title_->setText(QString::fromStdString(model_.title));
  title_->setVisible(!model_.title.empty());
  time_->setText(time);
  close_->setVisible(pinned_);
  // While unpinned, mouse events pass through the panel and its children to whatever lies
  // underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents, !pinned_);
  if (rebuild) {
    // The stored pointers are dropped together with the layout's content. hint_ and line_ must be
    // null again because the code below, fittingHeight() and the text getters test them to learn
    // which one exists.
    clear_layout(body_layout_);
    rows_.clear();
    hint_ = nullptr;
    line_ = nullptr;
    for (const auto& r : model_.rows) {
      auto* row = new TopAtRow(r, body_);
      // The name is captured by value, so the click does not depend on the model as it stands
      // later.
      connect(row, &QAbstractButton::clicked, this, [this, name = r.name] {
        if (onSelect) onSelect(name);
      });
      rows_.push_back(row);
      body_layout_->addWidget(row);
    }
    // After a rebuild exactly one of hint_ and line_ is set: the hint under a list, or the line in
    // place of one.
    if (!model_.rows.empty()) {
      hint_ = panel_label(TextStyle::Caption2, body_);
      hint_->setObjectName(QStringLiteral("topAtHint"));
      panel_secondary(hint_);
      body_layout_->addWidget(hint_);
    } else {
      line_ = panel_label(TextStyle::Caption, body_);
      line_->setObjectName(QStringLiteral("topAtLine"));
      line_->setWordWrap(true);
      panel_secondary(line_);
      line_->setText(QString::fromStdString(model_.line));
      body_layout_->addWidget(line_);
    }
    // Takes up spare height, so the rows stay together at the top.
    body_layout_->addStretch(1);
  }
  if (hint_) hint_->setText(QString::fromStdString(model_.hint));
  // Runs without a rebuild too, because pinning the same model keeps its row widgets. Unpinned
  // rows take neither clicks nor focus.
  for (auto* row : rows_) {
    row->setEnabled(pinned_);
    row->setFocusPolicy(pinned_ ? Qt::StrongFocus : Qt::NoFocus);
  }
  update();
}

// Two rows of 24, a hint of 14 and a header of 18 give 28 for the margins, 18 + 6 for the header
// and its gap, and 62 + 12 for three items with two gaps: 126 in all.
int TopAtPanel::fittingHeight(int width) const {
  const int inner = std::max(0, width - 2 * (kShadow + kInset));
  // isVisibleTo asks whether the button would show with the panel, so the height is also right
  // while the panel itself is hidden.
  const int header = std::max({title_->sizeHint().height(), time_->sizeHint().height(),
                               close_->isVisibleTo(this) ? close_->sizeHint().height() : 0});
  int body = 0;
  int items = 0;
  for (auto* row : rows_) {
    body += row->sizeHint().height();
    ++items;
  }
  if (hint_) {
    body += hint_->sizeHint().height();
    ++items;
  }
  if (line_) {
    // The line wraps, so its height depends on the inner width; the size hint serves when the
    // label gives no height for that width.
    body += line_->heightForWidth(inner) > 0 ? line_->heightForWidth(inner) : line_->sizeHint().height();
    ++items;
  }
  if (items > 1) body += (items - 1) * kSpacing;
  return 2 * (kShadow + kInset) + header + kSpacing + body;
}

QString TopAtPanel::titleText() const { return title_->isVisibleTo(this) ? title_->text() : QString(); }
QString TopAtPanel::timeText() const { return time_->text(); }
QString TopAtPanel::hintText() const { return hint_ ? hint_->text() : QString(); }
QString TopAtPanel::lineText() const { return line_ ? line_->text() : QString(); }
std::vector<TopAtRow*> TopAtPanel::rows() const { return rows_; }

void TopAtPanel::paintEvent(QPaintEvent*) {
  // Drawn here rather than through a graphics effect, which would blur again on every move.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF surface = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  p.setPen(Qt::NoPen);
  // Painted from the outermost ring inwards, so the overlapping layers darken towards the surface.
  // The alpha runs from 0.033 at i = 4 to 0.132 at i = 1, and the radius grows with i to keep the
  // corners concentric.
  for (int i = kShadow; i >= 1; --i) {
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(static_cast<float>(0.33 / (kShadow + 1) * (kShadow + 1 - i) / 2.0));
    p.setBrush(shadow);
    p.drawRoundedRect(surface.adjusted(-i, -i, i, i), kRadius + i, kRadius + i);
  }
  // The material over the card colour: nothing of the charts underneath shows through the text.
  QColor base = AppTheme::cardBackground(palette());
  base.setAlpha(255);
  p.setBrush(base);
  p.drawRoundedRect(surface, kRadius, kRadius);
  p.setBrush(AppTheme::material(palette(), Material::Regular));
  p.drawRoundedRect(surface, kRadius, kRadius);
}

void TopAtPanel::keyPressEvent(QKeyEvent* event) {
  // Any other case goes to the base class, which leaves the key unaccepted so that a parent can
  // handle it.
  if (event->key() == Qt::Key_Escape && pinned_ && onClose) {
    onClose();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ondara::ui
