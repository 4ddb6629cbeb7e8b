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

void TrafficBar::paintEvent(QPaintEvent*) {
  const auto w = model::traffic_bar_widths(in_, out_, largest_, width());
  if (w.bar <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, w.bar, height()), 2, 2);
  p.setClipPath(clip);
  p.fillRect(QRectF(0, 0, w.received, height()), received(*this));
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
    colours.setColor(QPalette::WindowText, in ? TrafficBar::received(*this) : TrafficBar::sent(*this));
    label->setPalette(colours);
    row->addWidget(label);
  }
  setAccessibleName(QStringLiteral("Received and sent"));
}

SliceRow::SliceRow(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                   const std::optional<QString>& subtitle, std::optional<double> share, QWidget* parent)
    : QAbstractButton(parent), slice_(slice), selected_(selected) {
  using traffic_bar_detail::plainLabel;
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setCheckable(false);
  const QString label = QString::fromStdString(model::shown_text(slice.key.label));
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(3);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  if (slice.key.icon) {
    row->addWidget(plainLabel(QString::fromStdString(*slice.key.icon), TextStyle::Caption, this));
  }
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  auto* title = plainLabel(label, TextStyle::Caption, this);
  title->setObjectName(QStringLiteral("sliceLabel"));
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title->setMinimumWidth(40);
  names->addWidget(title);
  if (subtitle) {
    auto* note = plainLabel(*subtitle, TextStyle::Caption2, this);
    note->setObjectName(QStringLiteral("sliceSubtitle"));
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette grey = note->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*this));
    note->setPalette(grey);
    names->addWidget(note);
  }
  row->addLayout(names, 1);
  auto* total = plainLabel(QString::fromStdString(model::format::bytes(slice.total())), TextStyle::Caption, this);
  total->setObjectName(QStringLiteral("sliceTotal"));
  total->setFont(traffic_bar_detail::figures(TextStyle::Caption));
  row->addWidget(total);
  if (share) {
    auto* percent = plainLabel(QString::fromStdString(model::share_text(*share)), TextStyle::Caption, this);
    percent->setObjectName(QStringLiteral("sliceShare"));
    percent->setFont(traffic_bar_detail::figures(TextStyle::Caption));
    percent->setFixedWidth(46);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette grey = percent->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*this));
    percent->setPalette(grey);
    row->addWidget(percent);
  }
  column->addLayout(row);
  column->addWidget(new TrafficBar(slice.bytes_in, slice.bytes_out, largest, this));
}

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
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
}

}  // namespace ondara::ui
