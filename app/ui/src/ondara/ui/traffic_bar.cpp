/*
 * Draws traffic figures as a two-colour bar, a colour key and a clickable row that combines icon,
 * texts and bar. The row makes its child widgets once in its constructor and then fills them
 * through setSlice(), the same path a later reuse takes. Selection and focus are painted by the
 * row itself, beneath its children, which paint themselves. Labels and bar let mouse events
 * through, so a click anywhere on the row reaches the button.
 */
#include "ondara/ui/traffic_bar.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/format.hpp"
#include "ondara/model/network_views.hpp"
#include "ondara/model/shown_text.hpp"
#include "ondara/ui/app_theme.hpp"
#include "ondara/ui/section_card.hpp"
#include "ondara/ui/shell_palette.hpp"

namespace ondara::ui {
namespace traffic_bar_detail {

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Figures in the text style; the app's fonts give every digit one advance.
QFont figures(TextStyle style) { return AppTheme::font(style); }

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

void TrafficBar::paintEvent(QPaintEvent*) {
  // The widths are worked out at each paint, so a resize needs no stored geometry to be brought up
  // to date.
  const auto w = model::traffic_bar_widths(in_, out_, largest_, width());
  if (w.bar <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // The clip rounds only the bar's outer corners; the border between the two colours stays
  // straight.
  clip.addRoundedRect(QRectF(0, 0, w.bar, height()), 2, 2);
  p.setClipPath(clip);
  p.fillRect(QRectF(0, 0, w.received, height()), received(*this));
  // Sent takes whatever received leaves of the bar, so the parts meet without a gap: with a bar of
  // 60 and received at 45, it starts at 45 and is 15 wide.
  p.fillRect(QRectF(w.received, 0, w.bar - w.received, height()), sent(*this));
}

TrafficLegend::TrafficLegend(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (const bool in : {true, false}) {
    auto* label = traffic_bar_detail::plainLabel(in ? QStringLiteral("↓ ■") : QStringLiteral("↑ ■"),
                                                 TextStyle::Caption2, this);
    QPalette colours = label->palette();
    // Unlike the bar, which asks for its colours at each paint, the key takes them once, here.
    colours.setColor(QPalette::WindowText, in ? TrafficBar::received(*this) : TrafficBar::sent(*this));
    label->setPalette(colours);
    row->addWidget(label);
  }
  setAccessibleName(QStringLiteral("Received and sent"));
}

SliceRow::SliceRow(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                   const std::optional<QString>& subtitle, std::optional<double> share, QWidget* parent)
    : QAbstractButton(parent) {
  using traffic_bar_detail::plainLabel;
  // Strong focus accepts both Tab and a click, so the row can be reached from the keyboard.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setCheckable(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // Every part is made once; a part the slice lacks is hidden.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(3);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  icon_ = plainLabel(QString(), TextStyle::Caption, this);
  row->addWidget(icon_);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  // Long names end in an ellipsis; the row's tool-tip holds them whole.
  title_ = new ElidedLabel(this);
  title_->setObjectName(QStringLiteral("sliceLabel"));
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setFont(AppTheme::font(TextStyle::Caption));
  names->addWidget(title_);
  subtitle_ = plainLabel(QString(), TextStyle::Caption2, this);
  subtitle_->setObjectName(QStringLiteral("sliceSubtitle"));
  // The Ignored policy keeps a long subtitle from widening the row.
  subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QPalette grey = subtitle_->palette();
  grey.setColor(QPalette::WindowText, palette::secondary(*this));
  subtitle_->setPalette(grey);
  names->addWidget(subtitle_);
  row->addLayout(names, 1);
  total_ = plainLabel(QString(), TextStyle::Caption, this);
  total_->setObjectName(QStringLiteral("sliceTotal"));
  total_->setFont(traffic_bar_detail::figures(TextStyle::Caption));
  row->addWidget(total_);
  share_ = plainLabel(QString(), TextStyle::Caption, this);
  share_->setObjectName(QStringLiteral("sliceShare"));
  share_->setFont(traffic_bar_detail::figures(TextStyle::Caption));
  // A fixed width with right alignment lines the shares up from row to row.
  share_->setFixedWidth(46);
  share_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  share_->setPalette(grey);
  row->addWidget(share_);
  column->addLayout(row);
  // The zeros are placeholders until setSlice() below passes the real figures.
  bar_ = new TrafficBar(0, 0, 0, this);
  column->addWidget(bar_);
  // Must stay last: setSlice() uses every child pointer without a check.
  setSlice(slice, largest, selected, subtitle, share);
}

void SliceRow::setSlice(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                        const std::optional<QString>& subtitle, std::optional<double> share) {
  slice_ = slice;
  // The selected background is drawn in this widget's own paintEvent, so a change needs an
  // explicit update(); the child widgets see to their own repainting.
  if (selected != selected_) {
    selected_ = selected;
    update();
  }
  icon_->setVisible(slice.key.icon.has_value());
  if (slice.key.icon) icon_->setText(QString::fromStdString(*slice.key.icon));
  const QString label = QString::fromStdString(model::shown_text(slice.key.label));
  if (label != title_->text()) {
    setAccessibleName(label);
    setToolTip(label.toHtmlEscaped());
    title_->setText(label);
  }
  subtitle_->setVisible(subtitle.has_value());
  // Without a subtitle the text is emptied as well as hidden, so none is left over from the slice
  // shown before.
  subtitle_->setText(subtitle.value_or(QString()));
  total_->setText(QString::fromStdString(model::format::bytes(slice.total())));
  share_->setVisible(share.has_value());
  if (share) share_->setText(QString::fromStdString(model::share_text(*share)));
  bar_->setBytes(slice.bytes_in, slice.bytes_out, largest);
}

// The vertical policy is Fixed, so this height is the row's height. A layout leaves out hidden
// widgets, so a row without a subtitle can be lower.
QSize SliceRow::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(200, 30); }

void SliceRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette::faded(palette::blue(*this), 0.15));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  if (hasFocus()) {
    p.setPen(QPen(palette::faded(palette::blue(*this), 0.7), 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset is half the 1.5 pen width, which keeps the whole stroke inside the widget: at a
    // width of 200 the line runs from 0.75 to 199.25 and its ink covers 0 to 200.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
}

}  // namespace ondara::ui
