/*
 * Shows remote hosts as rows in six aligned columns, using measured text widths instead of Qt
 * layouts. The caller fills a row through `setHost`, `showApps` and each button's `setApp`, which
 * cache widths as the texts change, and then calls `refilled`. That takes the widest need of each
 * column over the headers and the shown rows, and `arrange` turns it into one set of column edges
 * and widths that every shown row gets through `place`. Painting and tool-tips then work from the
 * rectangles and cut texts that `place` stored, so texts changed without a following `refilled`
 * would be drawn in old positions.
 */
#include "ondara/ui/connections/overview_hosts_table.hpp"

#include <algorithm>
#include <numeric>

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>

#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/traffic_bar.hpp"
#include "ondara/ui/kit/traffic_filter_bar.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace overview_hosts_detail {

// The gaps inside a host cell and beside the AS link, and the narrowest a name is cut to.
constexpr int kBadgeGap = 6;
constexpr int kLinkGap = 4;
constexpr int kNameMinimum = 60;
constexpr int kBadgePadding = 4;

// The baseline that centres a line `line` high with `ascent` in a band `height` high from `top`.
int hosts_baseline(int line, int ascent, int top, int height) { return top + (height - line) / 2 + ascent; }

// The badge's size: its text, 4 px either side and 1 px above and below.
QSize cdn_badge_size(const QFont& font) {
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(QStringLiteral("CDN")) + 2 * kBadgePadding, metrics.height() + 2};
}

}  // namespace overview_hosts_detail

// The font and style are the same for every button, and `setApp` counts on it: its size cache is
// keyed by the title alone.
HostAppButton::HostAppButton(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("hostApp"));
  setAutoRaise(true);
  setFont(AppTheme::font(TextStyle::Caption));
  setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
  setCursor(Qt::PointingHandCursor);
}

// The raw process name is stored before the early return, because two processes may be shown with
// the same title and a click must still filter by the right one.
void HostAppButton::setApp(const model::HostUsage::App& app) {
  process_ = app.process;
  const QString name = QString::fromStdString(model::shown_text(app.process));
  // The title's tail is built with an empty name and the name is put in front here, so dropping
  // `name_.size()` characters from `full` gives back exactly that tail as `figures_`.
  const QString full = name + QString::fromStdString(model::host_app_title({}, app.bytes_in, app.bytes_out));
  // `hint_` is invalid until the first call, so a new button is measured even if its title is
  // empty. On an equal title the text stays as `fitTo` last left it, perhaps cut, until the next
  // `place`.
  if (full == full_ && hint_.isValid()) return;
  full_ = full;
  name_ = name;
  figures_ = full.mid(name_.size());
  // Measured on the name as the user sees it, not on the button text, where Qt reads a single & as
  // a shortcut mark.
  name_width_ = fontMetrics().horizontalAdvance(name_);
  const QString title = literal_ampersands(full);
  setText(title);
  setToolTip(QString());
  // Measured once per title: the same apps and byte counts come back with every refill.
  static QHash<QString, QSize> hints;
  if (auto found = hints.constFind(title); found != hints.constEnd()) {
    hint_ = *found;
    return;
  }
  // Byte counts keep making new titles, so the shared cache is dropped whole at 4096 entries;
  // titles still in use are simply measured again.
  if (hints.size() >= 4096) hints.clear();
  // `sizeHint` measures the current text, so it must follow `setText` with the whole title.
  hint_ = sizeHint();
  hints.insert(title, hint_);
}

// Takes the name's width out of the hint and puts back at most 60 px: a hint of 150 with a name of
// 90 gives 120, while a name of 40 leaves the 150 as it is.
int HostAppButton::leastWidth() const {
  return hint_.width() - name_width_ + std::min(name_width_, overview_hosts_detail::kNameMinimum);
}

// Needs a title from `setApp` first. With a hint of 150, a name of 90 and `width` 130, the title
// is 20 too long, so the name is cut to 70 and the figures follow it. At the hint's width or more
// the whole title comes back.
void HostAppButton::fitTo(int width) {
  QString title = full_;
  if (width < hint_.width()) {
    const int room = std::max(0, name_width_ - (hint_.width() - width));
    title = fontMetrics().elidedText(name_, Qt::ElideMiddle, room) + figures_;
  }
  const QString shown = literal_ampersands(title);
  if (shown != text()) setText(shown);
  // Compared before the ampersand step, so the tool-tip appears just when the name was really cut.
  const QString tip = title == full_ ? QString() : plain_tool_tip(name_);
  if (tip != toolTip()) setToolTip(tip);
}

// The fonts are fixed here and their line heights taken once. The cached widths and heights hold
// only while these fonts stay the same.
OverviewHostRow::OverviewHostRow(const QColor& badge_colour, QWidget* parent)
    : QWidget(parent), badge_colour_(badge_colour) {
  setObjectName(QStringLiteral("hostRow"));
  text_font_ = AppTheme::font(TextStyle::Caption);
  // `place` cuts the network name with the widget's own `fontMetrics()`, so the widget font must
  // equal `text_font_`.
  setFont(text_font_);
  name_font_ = AppTheme::font(TextStyle::Caption2);
  badge_font_ = text_font_;
  badge_font_.setPixelSize(9);
  badge_font_.setWeight(QFont::DemiBold);
  badge_size_ = overview_hosts_detail::cdn_badge_size(badge_font_);
  line_height_ = fontMetrics().height();
  ascent_ = fontMetrics().ascent();
  const QFontMetrics name(name_font_);
  name_height_ = name.height();
  name_ascent_ = name.ascent();
  const QFontMetrics badge(badge_font_);
  badge_line_ = badge.height();
  badge_ascent_ = badge.ascent();
  link_ = new ASNLink(0, QString(), this);
  link_->hide();
  // Measured with AS number 0 and used for every later target, so the link's size must not depend
  // on the number.
  link_size_ = link_->sizeHint();
}

// Compares each text with the stored host and measures again only those that differ. It moves
// nothing: new widths take effect when the table calls `place`.
void OverviewHostRow::setHost(const Host& host, const QString& base) {
  bool changed = false;
  bool described = false;
  if (host.flag != host_.flag) {
    // A pixel ratio of 1 makes the picture's width a layout width; `paintEvent` asks for the
    // picture again in the real colour and ratio.
    flag_width_ = host.flag.isEmpty() ? 0 : emoji_picture(host.flag, text_font_, Qt::black, 1).width();
    changed = true;
  }
  if (host.address != host_.address) {
    address_width_ = text_width(host.address, text_font_);
    changed = true;
  }
  if (host.network != host_.network) {
    network_width_ = text_width(host.network, text_font_);
    changed = true;
  }
  if (host.bytes_in != host_.bytes_in) {
    in_width_ = text_width(host.bytes_in, text_font_);
    changed = true;
  }
  if (host.bytes_out != host_.bytes_out) {
    out_width_ = text_width(host.bytes_out, text_font_);
    changed = true;
  }
  // Neither needs measuring here: the badge has one fixed size, and `place` fits the name to the
  // column.
  if (host.name != host_.name || host.cdn != host_.cdn) {
    changed = true;
  }
  // Set even when the number is unchanged, because `base` may differ from the last refill.
  if (host.asn) link_->setTarget(*host.asn, base);
  if (host.asn.has_value() != host_.asn.has_value()) link_->setVisible(host.asn.has_value());
  described = changed || host.asn != host_.asn;
  // Must come after the comparisons above, which need the old host.
  host_ = host;
  if (described) describe();
  // The table places the row (and so draws it again) after every refill.
  if (changed) update();
}

// The texts are painted, not held by child labels, so assistive tools learn them from here: the
// address is the name and the other cells, joined by commas, are the description. Equal texts are
// not set again, so an unchanged refill announces nothing.
void OverviewHostRow::describe() {
  QStringList parts;
  if (!host_.flag.isEmpty()) parts << host_.flag;
  if (host_.name) parts << *host_.name;
  if (host_.cdn) parts << QStringLiteral("CDN");
  // `+` binds tighter than `<<`, so each arrow and its figure form one part.
  parts << host_.network << QStringLiteral("↓ ") + host_.bytes_in << QStringLiteral("↑ ") + host_.bytes_out;
  if (accessibleName() != host_.address) setAccessibleName(host_.address);
  const QString description = parts.join(QStringLiteral(", "));
  if (accessibleDescription() != description) setAccessibleDescription(description);
}

void OverviewHostRow::showApps(std::size_t count, const std::function<void(HostAppButton*)>& made) {
  while (app_buttons_.size() < count) {
    auto* button = new HostAppButton(this);
    // Hidden explicitly, so that it does not appear along with its parent and `isHidden` is true
    // for the check below.
    button->hide();
    // Called once in a button's life, so a click handler connected here is not doubled when the
    // button is reused for another app.
    made(button);
    app_buttons_.push_back(button);
  }
  for (std::size_t a = 0; a < app_buttons_.size(); ++a) {
    const bool shown = a < count;
    // `isHidden` is the button's own state, whereas `isVisible` would also be false while the row
    // is hidden. The two being equal means the state has to change.
    if (app_buttons_[a]->isHidden() == shown) app_buttons_[a]->setVisible(shown);
  }
  apps_shown_ = count;
}

// Buttons past `apps_shown_` are kept for later and still hold an earlier app, so they are left
// out.
std::vector<HostAppButton*> OverviewHostRow::apps() const {
  return {app_buttons_.begin(), app_buttons_.begin() + static_cast<std::ptrdiff_t>(apps_shown_)};
}

OverviewHostRow::Columns OverviewHostRow::leastWidths() const {
  using namespace overview_hosts_detail;
  Columns least = widths();
  // Just the network text and the apps give way; the link stays whole. A network 140 wide with a
  // link of 30 may go down to 60 + 4 + 30 = 94.
  least[2] = std::min(network_width_, kNameMinimum) + (host_.asn ? kLinkGap + link_size_.width() : 0);
  int apps = 0;
  for (std::size_t a = 0; a < apps_shown_; ++a) apps = std::max(apps, app_buttons_[a]->leastWidth());
  least[3] = apps;
  return least;
}

// Uses the same gaps as `place`: an address of 100 with a badge of 26 needs 100 + 6 + 26 = 132.
// The buttons' hints must be set by `setApp` before this is called.
OverviewHostRow::Columns OverviewHostRow::widths() const {
  using namespace overview_hosts_detail;
  const int address = address_width_ + (host_.cdn ? kBadgeGap + badge_size_.width() : 0);
  // A long name is cut to fit; it never widens the column.
  const int cell = std::max(address, host_.name ? kNameMinimum : 0);
  const int network = network_width_ + (host_.asn ? kLinkGap + link_size_.width() : 0);
  int apps = 0;
  for (std::size_t a = 0; a < apps_shown_; ++a) apps = std::max(apps, app_buttons_[a]->hint().width());
  return {flag_width_, cell, network, apps, in_width_, out_width_};
}

int OverviewHostRow::addressHeight() const {
  return std::max(line_height_, host_.cdn ? badge_size_.height() : 0);
}

int OverviewHostRow::cellHeight() const {
  return addressHeight() + (host_.name ? name_height_ : 0);
}

// One pixel between buttons and none after the last: three buttons of 14 take 44. `place` steps
// down by the same amounts.
int OverviewHostRow::appsHeight() const {
  int height = 0;
  for (std::size_t a = 0; a < apps_shown_; ++a) height += app_buttons_[a]->hint().height() + (a > 0 ? 1 : 0);
  return height;
}

int OverviewHostRow::naturalHeight() const {
  int height = std::max({line_height_, cellHeight(), appsHeight()});
  if (host_.asn) height = std::max(height, link_size_.height());
  return height;
}

// Expects the height from `naturalHeight`; with less, the centred blocks would start above the
// row.
void OverviewHostRow::place(const Columns& x, const Columns& w, int height) {
  using namespace overview_hosts_detail;
  // Compared before the old values are overwritten below.
  const bool moved = x != x_ || w != w_ || height != placed_height_;
  x_ = x;
  w_ = w;
  placed_height_ = height;
  // The address line and the name under it are centred as one block: in a row 40 high, a block of
  // 28 starts at 6.
  address_top_ = (height - cellHeight()) / 2;
  const int address_height = addressHeight();
  const int address_width = std::min(address_width_, w[1]);
  // The badge follows the address text, not the column's edge. Without a badge the rectangle is
  // empty and contains no point, so `event` finds no tool-tip there.
  badge_rect_ = host_.cdn ? QRect(QPoint(x[1] + address_width + kBadgeGap,
                                         address_top_ + (address_height - badge_size_.height()) / 2),
                                  badge_size_)
                          : QRect();
  if (host_.name) {
    name_rect_ = QRect(x[1], address_top_ + address_height, w[1], name_height_);
    shown_name_ = text_width(*host_.name, name_font_) <= w[1]
                      ? *host_.name
                      : QFontMetrics(name_font_).elidedText(*host_.name, Qt::ElideMiddle, w[1]);
  } else {
    name_rect_ = QRect();
    shown_name_.clear();
  }
  const int link_space = host_.asn ? kLinkGap + link_size_.width() : 0;
  // The link's space comes off first: in a column of 120 with a link of 30, a network 140 wide is
  // cut to 86. One 50 wide stays whole and the link starts at 54.
  network_width_shown_ = std::max(0, std::min(network_width_, w[2] - link_space));
  shown_network_ = network_width_shown_ < network_width_
                       ? fontMetrics().elidedText(host_.network, Qt::ElideRight, network_width_shown_)
                       : host_.network;
  if (host_.asn) {
    link_->setGeometry(x[2] + network_width_shown_ + kLinkGap, (height - link_size_.height()) / 2, link_size_.width(),
                       link_size_.height());
  }
  int top = (height - appsHeight()) / 2;
  for (std::size_t a = 0; a < apps_shown_; ++a) {
    const QSize hint = app_buttons_[a]->hint();
    const int width = std::min(hint.width(), w[3]);
    app_buttons_[a]->fitTo(width);
    app_buttons_[a]->setGeometry(x[3], top, width, hint.height());
    top += hint.height() + 1;
  }
  // New texts have asked for their own repaint.
  if (moved) update();
}

// Draws with the positions from the last `place`. The text colours are read from the palette each
// time, while the badge keeps the colour it was made with.
void OverviewHostRow::paintEvent(QPaintEvent*) {
  using namespace overview_hosts_detail;
  QPainter p(this);
  const QColor text = palette().color(QPalette::WindowText);
  const QColor grey = palette::secondary(*this);
  const int height = this->height();
  if (!host_.flag.isEmpty()) {
    const QPixmap flag = emoji_picture(host_.flag, text_font_, text, devicePixelRatioF());
    // A pixmap's height counts device pixels: 32 at a ratio of 2 is drawn 16 high.
    const qreal flag_height = flag.height() / flag.devicePixelRatio();
    p.drawPixmap(QPointF(x_[0], std::floor((height - flag_height) / 2)), flag);
  }
  p.setFont(text_font_);
  p.setPen(text);
  const int address_height = addressHeight();
  p.save();
  // The address is not shortened with an ellipsis, so the clip keeps a long one from running into
  // the next column.
  p.setClipRect(QRect(x_[1], 0, w_[1], height));
  p.drawText(QPointF(x_[1], hosts_baseline(line_height_, ascent_, address_top_, address_height)), host_.address);
  p.restore();
  if (host_.cdn) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(badge_colour_);
    p.drawRoundedRect(QRectF(badge_rect_), 3, 3);
    p.setFont(badge_font_);
    p.setPen(Qt::white);
    const QString cdn = QStringLiteral("CDN");
    p.drawText(QPointF(badge_rect_.x() + (badge_rect_.width() - text_width(cdn, badge_font_)) / 2,
                       hosts_baseline(badge_line_, badge_ascent_, badge_rect_.y(), badge_rect_.height())),
               cdn);
    p.restore();
  }
  p.setPen(grey);
  if (host_.name) {
    p.setFont(name_font_);
    p.drawText(QPointF(name_rect_.x(), name_rect_.y() + name_ascent_), shown_name_);
    p.setFont(text_font_);
  }
  p.drawText(QPointF(x_[2], hosts_baseline(line_height_, ascent_, 0, height)), shown_network_);
  p.setPen(text);
  const int baseline = hosts_baseline(line_height_, ascent_, 0, height);
  // Right-aligned by hand: in a column at 400 and 70 wide, a figure of 50 starts at 420.
  p.drawText(QPointF(x_[4] + w_[4] - in_width_, baseline), host_.bytes_in);
  p.drawText(QPointF(x_[5] + w_[5] - out_width_, baseline), host_.bytes_out);
}

// The badge and the name are painted, not widgets, so their tool-tips are found by position.
// Passing the rectangle lets Qt close the tip once the pointer leaves it.
bool OverviewHostRow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (badge_rect_.contains(help->pos())) {
      QToolTip::showText(help->globalPos(), kCdnHelp.toHtmlEscaped(), this, badge_rect_);
    } else if (host_.name && name_rect_.contains(help->pos())) {
      QToolTip::showText(help->globalPos(), plain_tool_tip(*host_.name), this, name_rect_);
    } else {
      QToolTip::hideText();
      // An ignored tool-tip event goes on to the parent widget.
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

OverviewHostsTable::OverviewHostsTable(QWidget* parent) : QWidget(parent) {
  // One header per column, in column order: `refilled` and `arrange` index the `Columns` arrays by
  // header, so the count must equal `kColumns`.
  const QStringList headers = {QString(), QStringLiteral("Host / IP"), QStringLiteral("Network"), QStringLiteral("Apps"),
                               QStringLiteral("↓ received"), QStringLiteral("↑ sent")};
  for (int c = 0; c < headers.size(); ++c) {
    auto* header = new QLabel(headers[c], this);
    header->setTextFormat(Qt::PlainText);
    header->setFont(AppTheme::font(TextStyle::Caption));
    QPalette grey = header->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*header));
    header->setPalette(grey);
    if (c >= 4) header->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headers_.push_back(header);
  }
  rule_ = traffic_divider(Qt::Horizontal);
  rule_->setParent(this);
  // With a fixed vertical policy the height comes from the hint alone, so `updateGeometry` in
  // `refilled` is what makes the table grow or shrink.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The list holds pointers, so a returned reference stays valid when later calls add rows.
OverviewHostRow& OverviewHostsTable::row(std::size_t index) {
  while (rows_.size() <= index) {
    auto* made = new OverviewHostRow(AppTheme::indigo.in(*this), this);
    made->hide();
    rows_.push_back(made);
  }
  return *rows_[index];
}

// Call it after the rows' texts and apps are set, since it reads their cached widths. A count of 0
// hides all rows and leaves the header and the rule.
void OverviewHostsTable::refilled(std::size_t count) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const bool shown = i < count;
    if (rows_[i]->isHidden() == shown) rows_[i]->setVisible(shown);
  }
  shown_ = std::min(count, rows_.size());
  Columns natural{};
  // The headers set the lower limit of each column, so an empty table still has usable widths.
  for (std::size_t c = 0; c < headers_.size(); ++c) natural[c] = headers_[c]->sizeHint().width();
  Columns least = natural;
  heights_.resize(shown_);
  // Adds up the same steps as `arrange`: header 14, gap 6, rule 1 and two rows of 20 with a gap of
  // 6 before each make 73.
  int height = headers_[1]->sizeHint().height() + kSpacing + rule_->sizeHint().height();
  for (std::size_t i = 0; i < shown_; ++i) {
    const auto widths = rows_[i]->widths();
    const auto least_widths = rows_[i]->leastWidths();
    for (int c = 0; c < OverviewHostRow::kColumns; ++c) {
      natural[c] = std::max(natural[c], widths[c]);
      least[c] = std::max(least[c], least_widths[c]);
    }
    heights_[i] = rows_[i]->naturalHeight();
    height += kSpacing + heights_[i];
  }
  const QSize hint(std::accumulate(natural.begin(), natural.end(), 0) + kGap * 5, height);
  natural_ = natural;
  least_ = least;
  const QSize least_hint(std::accumulate(least.begin(), least.end(), 0) + kGap * 5, height);
  if (hint != hint_ || least_hint != least_hint_) {
    hint_ = hint;
    least_hint_ = least_hint;
    updateGeometry();
    // A new height resizes the table, which places everything then.
    if (isVisible() && hint.height() != this->height()) return;
  }
  // Reached when the height stays the same or the table is not visible, when no resize can be
  // counted on to place the new texts.
  arrange();
}

std::vector<OverviewHostRow*> OverviewHostsTable::shownRows() const {
  return {rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(shown_)};
}

void OverviewHostsTable::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

// Works from the widths and heights of the last `refilled`, so a resize measures no row again.
void OverviewHostsTable::arrange() {
  Columns w = natural_;
  const int spare = width() - hint_.width();
  if (spare < 0) {
    // Too narrow for every name whole: the apps, then the networks, are cut within their columns.
    int short_by = -spare;
    for (const int c : {3, 2}) {
      // If the table is 50 too narrow, apps of 120 with a least of 90 give 30, and the networks
      // give the other 20. Once both are at their least, the rest runs past the right edge.
      const int cut = std::min(short_by, w[c] - std::min(w[c], least_[c]));
      w[c] -= cut;
      short_by -= cut;
    }
  } else if (spare > 0) {
    // The two share their width two to one, neither below what it needs.
    const int shared = w[1] + w[2] + spare;
    // Needs of 150 and 100 with 50 spare share 300 and get 200 and 100. Needs of 100 and 200 with
    // 30 spare get 130 and 200, as the network column must keep its 200.
    w[1] = std::max(natural_[1], std::min(shared - natural_[2], shared * 2 / 3));
    w[2] = shared - w[1];
  }
  Columns x{};
  for (int c = 1; c < OverviewHostRow::kColumns; ++c) x[c] = x[c - 1] + w[c - 1] + kGap;
  const int header_height = headers_[1]->sizeHint().height();
  for (std::size_t c = 0; c < headers_.size(); ++c) headers_[c]->setGeometry(x[c], 0, w[c], header_height);
  int y = header_height + kSpacing;
  const int rule_height = rule_->sizeHint().height();
  rule_->setGeometry(0, y, width(), rule_height);
  y += rule_height;
  for (std::size_t i = 0; i < shown_; ++i) {
    y += kSpacing;
    rows_[i]->setGeometry(0, y, width(), heights_[i]);
    // Called even when the row's geometry is unchanged, because its texts may be new.
    rows_[i]->place(x, w, heights_[i]);
    y += heights_[i];
  }
}

}  // namespace ondara::ui
