/*
 * Paints two-colour traffic bars, their legend and the slice rows that carry such a bar. A row
 * takes its data in `setSlice`, which measures just the texts that changed and marks the cut texts
 * stale; `placed` turns the stored widths into positions, and `paintEvent` cuts the texts again
 * when the room for them differs from last time. Pictures and text widths come from two
 * function-static tables shared by all rows; they have no lock, so calls must stay on the GUI
 * thread.
 */
#include "ondara/ui/kit/traffic_bar.hpp"

#include <QtCore/QHash>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace traffic_bar_detail {

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  // Lets clicks and hovering pass through to the widget underneath.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace traffic_bar_detail

TrafficBar::TrafficBar(std::uint64_t bytesIn, std::uint64_t bytesOut, std::uint64_t largest, QWidget* parent)
    : QWidget(parent), in_(bytesIn), out_(bytesOut), largest_(largest) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor TrafficBar::received(const QWidget& on) { return AppTheme::yellow.in(on); }
QColor TrafficBar::sent(const QWidget& on) { return palette::pink(on); }

void TrafficBar::setBytes(std::uint64_t bytesIn, std::uint64_t bytesOut, std::uint64_t largest) {
  if (bytesIn == in_ && bytesOut == out_ && largest == largest_) return;
  in_ = bytesIn;
  out_ = bytesOut;
  largest_ = largest;
  update();
}

void TrafficBar::draw(QPainter& p, const QRectF& area, std::uint64_t bytesIn, std::uint64_t bytesOut,
                      std::uint64_t largest, const QWidget& on) {
  // The fractional part of the area's width is dropped, and a bar of no width leaves the painter
  // untouched.
  const auto w = model::traffic_bar_widths(bytesIn, bytesOut, largest, static_cast<int>(area.width()));
  if (w.bar <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(area.x(), area.y(), w.bar, area.height()), 2, 2);
  // Intersecting keeps a clip the caller has already set. The rounded path shapes the bar's outer
  // corners while the join of the two colours stays straight: with bar 50 and received 30, the
  // fills cover 0 to 30 and 30 to 50.
  p.setClipPath(clip, Qt::IntersectClip);
  p.fillRect(QRectF(area.x(), area.y(), w.received, area.height()), received(on));
  p.fillRect(QRectF(area.x() + w.received, area.y(), w.bar - w.received, area.height()), sent(on));
  p.restore();
}

void TrafficBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw(p, QRectF(rect()), in_, out_, largest_, *this);
}

TrafficLegend::TrafficLegend(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (const bool in : {true, false}) {
    auto* label = traffic_bar_detail::plainLabel(in ? QStringLiteral("↓ ■") : QStringLiteral("↑ ■"),
                                                 TextStyle::Caption2, this);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, in ? TrafficBar::received(*this) : TrafficBar::sent(*this));
    label->setPalette(colours);
    row->addWidget(label);
  }
  setAccessibleName(QStringLiteral("Received and sent"));
}

QPixmap emoji_picture(const QString& emoji, const QFont& font, const QColor& colour, qreal ratio) {
  static QHash<QString, QPixmap> drawn;
  // Whatever alters the pixels is part of the key. HexArgb includes the alpha, so colours that
  // differ just in opacity get separate pictures.
  const QString key = emoji + QLatin1Char('@') + QString::number(ratio) + QLatin1Char('@') + font.key() +
                      QLatin1Char('@') + colour.name(QColor::HexArgb);
  if (auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
  const QFontMetrics metrics(font);
  // At least one point wide, since a painter cannot begin on a null pixmap.
  const QSize size(std::max(1, metrics.horizontalAdvance(emoji)), metrics.height());
  QPixmap made(size * ratio);
  // Set before painting, so the drawing below works in points: a 20 x 16 picture at ratio 2 has 40
  // x 32 pixels and still takes up 20 x 16.
  made.setDevicePixelRatio(ratio);
  made.fill(Qt::transparent);
  QPainter painter(&made);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, emoji);
  // Ended before the pixmap is shared with the table, as a pixmap should not be copied while a
  // painter is active on it.
  painter.end();
  drawn.insert(key, made);
  return made;
}

int text_width(const QString& text, const QFont& font) {
  static QHash<QFont, QHash<QString, int>> measured;
  auto& widths = measured[font];
  if (auto found = widths.constFind(text); found != widths.constEnd()) return *found;
  // Kept small: a long run of new texts starts the table afresh.
  if (widths.size() >= 8192) widths.clear();
  const int width = QFontMetrics(font).horizontalAdvance(text);
  widths.insert(text, width);
  return width;
}

namespace traffic_bar_detail {

// The row's insets, gaps and the share's fixed width.
constexpr int kSideInset = 6;
constexpr int kTopInset = 4;
constexpr int kGap = 6;
constexpr int kBarGap = 3;
constexpr int kShareWidth = 46;

}  // namespace traffic_bar_detail

SliceRow::SliceRow(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                   const std::optional<QString>& subtitle, std::optional<double> share, QWidget* parent)
    : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setCheckable(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The font must be set before the metrics below are read and before `setSlice` measures any text
  // with it.
  setFont(AppTheme::font(TextStyle::Caption));
  subtitle_font_ = AppTheme::font(TextStyle::Caption2);
  line_height_ = fontMetrics().height();
  ascent_ = fontMetrics().ascent();
  const QFontMetrics small(subtitle_font_);
  subtitle_height_ = small.height();
  subtitle_ascent_ = small.ascent();
  setSlice(slice, largest, selected, subtitle, share);
}

void SliceRow::setSlice(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                        const std::optional<QString>& subtitle, std::optional<double> share) {
  // `changed` asks for a repaint; `measure` stands for a text that can alter the layout, so it
  // also drops the cut texts and tells the parent layout.
  bool changed = false;
  bool measure = false;
  if (selected != selected_) {
    selected_ = selected;
    changed = true;
  }
  // Compared as numbers because the bar can change while the rounded total text stays the same;
  // that costs a repaint without new measuring.
  if (slice.bytes_in != slice_.bytes_in || slice.bytes_out != slice_.bytes_out || largest != largest_) changed = true;
  largest_ = largest;
  const QString icon = slice.key.icon ? QString::fromStdString(*slice.key.icon) : QString();
  if (icon != icon_) {
    icon_ = icon;
    // At ratio 1 the pixmap's pixel width equals its width in points, which is what the layout
    // needs.
    icon_width_ = icon_.isEmpty() ? 0 : emoji_picture(icon_, font(), palette().color(QPalette::WindowText), 1).width();
    measure = true;
  }
  const QString label = QString::fromStdString(model::shown_text(slice.key.label));
  if (label != label_) {
    label_ = label;
    label_width_ = text_width(label_, font());
    setAccessibleName(label_);
    setToolTip(plain_tool_tip(label_));
    measure = true;
  }
  const QString subtitle_text = subtitle.value_or(QString());
  // Presence is compared apart from the text: an absent and an empty subtitle both give an empty
  // string, but a present one takes up a second line.
  if (subtitle.has_value() != has_subtitle_ || subtitle_text != subtitle_) {
    has_subtitle_ = subtitle.has_value();
    subtitle_ = subtitle_text;
    measure = true;
  }
  const QString total = QString::fromStdString(model::format::bytes(slice.total()));
  if (total != total_) {
    total_ = total;
    total_width_ = text_width(total_, font());
    measure = true;
  }
  const QString share_text = share ? QString::fromStdString(model::share_text(*share)) : QString();
  if (share.has_value() != has_share_ || share_text != share_) {
    has_share_ = share.has_value();
    share_ = share_text;
    changed = true;
  }
  // Stored after the comparison above, which needs the previous byte counts.
  slice_ = slice;
  if (measure) {
    // `placed` never gives a width below 0, so -1 cannot match and the next paint cuts both texts
    // again.
    elided_width_ = -1;
    describe();
    updateGeometry();
    changed = true;
  } else if (changed) {
    describe();
  }
  if (changed) update();
}

void SliceRow::describe() {
  QStringList parts;
  // An empty subtitle is left out, or the description would start with a bare comma.
  if (has_subtitle_ && !subtitle_.isEmpty()) parts << subtitle_;
  parts << total_;
  if (has_share_) parts << share_;
  const QString description = parts.join(QStringLiteral(", "));
  if (description != accessibleDescription()) setAccessibleDescription(description);
}

// Works from the right edge inwards, leaving the label what remains. At width 300 with a 50 wide
// total, a 16 wide icon and a share: right is 294, share_x 248, total_x 192, the label starts at
// 28 and gets 158. Without a share, total_x is 244 and the label gets 210. share_x is filled in
// either way and has meaning just when there is a share.
SliceRow::Placed SliceRow::placed() const {
  using namespace traffic_bar_detail;
  Placed at;
  const int right = width() - kSideInset;
  at.share_x = right - kShareWidth;
  at.total_x = (has_share_ ? at.share_x - kGap : right) - total_width_;
  const int label_x = kSideInset + (icon_.isEmpty() ? 0 : icon_width_ + kGap);
  at.label_width = std::max(0, at.total_x - kGap - label_x);
  return at;
}

// Computed anew instead of read from the cut text kept by painting, so it is right even before the
// first paint.
QString SliceRow::shownLabel() const { return fontMetrics().elidedText(label_, Qt::ElideRight, placed().label_width); }

// Mirrors the sums in `placed` and `paintEvent`, so a change to an inset or gap must suit all
// three. With a line of 15 and a subtitle of 13 the height is 4 + 28 + 3 + 4 + 4 = 43. The extra
// point of width leaves the label slightly more room than it measures. A subtitle adds no width,
// as it is cut to the label's room.
QSize SliceRow::sizeHint() const {
  using namespace traffic_bar_detail;
  const int names = line_height_ + (has_subtitle_ ? subtitle_height_ : 0);
  const int height = kTopInset + std::max(line_height_, names) + kBarGap + TrafficBar::kHeight + kTopInset;
  const int width = kSideInset + (icon_.isEmpty() ? 0 : icon_width_ + kGap) + label_width_ + 1 + kGap + total_width_ +
                    (has_share_ ? kGap + kShareWidth : 0) + kSideInset;
  return {width, height};
}

QSize SliceRow::minimumSizeHint() const {
  using namespace traffic_bar_detail;
  const int ellipsis = text_width(QStringLiteral("…"), font()) + 1;
  const QSize hint = sizeHint();
  // Swaps the label's share of the hint for an ellipsis, so a long label does not stop the row
  // from shrinking.
  return {hint.width() - label_width_ - 1 + ellipsis, hint.height()};
}

void SliceRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  elided_width_ = -1;
}

void SliceRow::paintEvent(QPaintEvent*) {
  using namespace traffic_bar_detail;
  QPainter p(this);
  if (selected_ || hasFocus()) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette::faded(palette::blue(*this), 0.15));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    if (hasFocus()) {
      p.setPen(QPen(palette::faded(palette::blue(*this), 0.7), 1.5));
      p.setBrush(Qt::NoBrush);
      // Half of the 1.5 wide pen falls outside the outline, so an inset of 0.75 keeps the ring
      // inside the widget.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
    p.restore();
  }
  const Placed at = placed();
  const int line = line_height_;
  const int names = line + (has_subtitle_ ? subtitle_height_ : 0);
  const int band = std::max(line, names);
  // Comparing widths also catches a share column that appears or goes: it moves the total, and so
  // the label's room, without resetting the stored width.
  if (elided_width_ != at.label_width) {
    elided_width_ = at.label_width;
    // Cut only what does not fit.
    elided_label_ =
        label_width_ <= at.label_width ? label_ : fontMetrics().elidedText(label_, Qt::ElideRight, at.label_width);
    elided_subtitle_.clear();
    if (has_subtitle_) {
      elided_subtitle_ = text_width(subtitle_, subtitle_font_) <= at.label_width
                             ? subtitle_
                             : QFontMetrics(subtitle_font_).elidedText(subtitle_, Qt::ElideRight, at.label_width);
    }
  }
  const QColor text = palette().color(QPalette::WindowText);
  const QColor grey = palette::secondary(*this);
  int x = kSideInset;
  if (!icon_.isEmpty()) {
    // Asks for the picture at the widget's present ratio, so a move to a screen with another ratio
    // fetches a sharp one.
    const QPixmap picture = emoji_picture(icon_, font(), text, devicePixelRatioF());
    p.drawPixmap(QPointF(x, kTopInset + (band - line) / 2), picture);
    x += icon_width_ + kGap;
  }
  // The label on the first line, the subtitle under it.
  p.setFont(font());
  p.setPen(text);
  // Text drawn at a point sits on its baseline, hence the added ascent.
  p.drawText(QPointF(x, kTopInset + ascent_), elided_label_);
  if (has_subtitle_) {
    p.setFont(subtitle_font_);
    p.setPen(grey);
    p.drawText(QPointF(x, kTopInset + line + subtitle_ascent_), elided_subtitle_);
    p.setFont(font());
  }
  p.setPen(text);
  const int baseline = kTopInset + (band - line) / 2 + ascent_;
  p.drawText(QPointF(at.total_x, baseline), total_);
  if (has_share_) {
    p.setPen(grey);
    // Right-aligned in the fixed column: a share 30 wide starts 16 into its 46.
    p.drawText(QPointF(at.share_x + kShareWidth - text_width(share_, font()), baseline), share_);
  }
  const QRectF bar(kSideInset, kTopInset + band + kBarGap, width() - 2 * kSideInset, TrafficBar::kHeight);
  TrafficBar::draw(p, bar, slice_.bytes_in, slice_.bytes_out, largest_, *this);
}

}  // namespace ondara::ui
