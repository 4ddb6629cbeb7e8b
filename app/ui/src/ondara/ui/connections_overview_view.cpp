/*
 * Shows the traffic of the client's top hosts as lists of apps, organizations, countries and
 * hosts, with totals in a footer, all narrowed by one shared filter. Each rebuild reads `topHosts`
 * afresh and refills the widgets in place: lists grow when they need more rows and hide the
 * surplus. A click on a row or an app button changes one field of `filter_` and queues a rebuild,
 * while a change in the client rebuilds directly. Host rows must be filled before `refilled` is
 * called on their table, which measures them and places their cells.
 */
#include "ondara/ui/connections_overview_view.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/daemon_client.hpp"
#include "ondara/core/shared_preferences.hpp"
#include "ondara/model/format.hpp"
#include "ondara/model/network_views.hpp"
#include "ondara/model/shown_text.hpp"
#include "ondara/model/usage.hpp"
#include "ondara/ui/layout_clearing.hpp"
#include "ondara/ui/app_theme.hpp"
#include "ondara/ui/as_link.hpp"
#include "ondara/ui/section_card.hpp"
#include "ondara/ui/shell_palette.hpp"
#include "ondara/ui/traffic_bar.hpp"
#include "ondara/ui/traffic_filter_bar.hpp"

namespace ondara::ui {
namespace overview_detail {

// For display only: the filter compares raw strings, so a text from here must not be used as a
// filter value.
QString shown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

QLabel* text(const QString& content, TextStyle style, bool secondary = false, QWidget* parent = nullptr) {
  auto* label = new QLabel(content, parent);
  // Without this, QLabel would guess the format and could read a name from the traffic data as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  if (secondary) {
    // The grey is put into the label's own palette once, when the label is made.
    QPalette grey = label->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*label));
    label->setPalette(grey);
  }
  return label;
}

// Figures in the text style; the app's fonts give every digit one advance.
QFont figures(TextStyle style) { return AppTheme::font(style); }

// A line of text cut in the middle to fit, for host names.
class MiddleElided final : public QLabel {
 public:
  // The ignored policy lets the label be narrower than its text. The minimum of 60 is also what
  // `widths` of a host row reserves for a name.
  explicit MiddleElided(const QString& whole) : whole_(whole) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(60);
    // Tool-tips detect rich text by themselves, so the name is escaped to appear literally.
    setToolTip(whole.toHtmlEscaped());
    setText(whole);
  }
  void setWhole(const QString& whole) {
    if (whole == whole_) return;
    whole_ = whole;
    setToolTip(whole.toHtmlEscaped());
    updateGeometry();
    // Cut here as well as in `resizeEvent`, because a new name at an unchanged width brings no
    // resize.
    setText(fontMetrics().elidedText(whole_, Qt::ElideMiddle, width()));
  }
  // Measured on the whole name, not on the cut text being shown; otherwise one cut would shrink
  // the hint and the label could not ask for its full width again.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(whole_) + 2, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(whole_, Qt::ElideMiddle, width()));
  }

 private:
  QString whole_;
};

// An app of a host row: a flat button titled with the process and its bytes; it remembers the
// process it filters by, so it can be reused for another app.
class HostAppButton final : public QToolButton {
 public:
  HostAppButton() {
    setObjectName(QStringLiteral("hostApp"));
    setAutoRaise(true);
    setFont(AppTheme::font(TextStyle::Caption));
    setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
    setCursor(Qt::PointingHandCursor);
  }
  void setApp(const model::HostUsage::App& app) {
    // The raw name is kept apart from the title: a click handler reads it through `process()` at
    // that moment, so one connection serves whichever app the button shows.
    process_ = app.process;
    setText(literal_ampersands(shown(model::host_app_title(app.process, app.bytes_in, app.bytes_out))));
  }
  const std::string& process() const { return process_; }

 private:
  std::string process_;
};

// The index of the row that has the keyboard focus, if any.
std::optional<std::size_t> focused_row(const std::vector<SliceRow*>& rows) {
  // Ask before the rows are refilled: the index is useful only while that row still holds the
  // slice the user was on.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->isVisible() && rows[i]->hasFocus()) return i;
  }
  return std::nullopt;
}

// After a list moved, the focus goes to the row that now shows the slice it was on.
void follow_focus(const std::vector<SliceRow*>& rows, const std::string& id, std::size_t count) {
  // The search stops at `count`, because hidden rows beyond it still hold slices of an earlier
  // refill. If the slice is gone, the focus is left alone.
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) {
    if (rows[i]->slice().id() == id) {
      if (!rows[i]->hasFocus()) rows[i]->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

// The flag of a host row. Colour emoji are bitmaps that the font engine decodes again each time
// they are measured or drawn, so each flag is drawn once into a picture that every row then
// shows; the text stays the label's accessible name.
class FlagLabel final : public QLabel {
 public:
  explicit FlagLabel(QWidget* parent) : QLabel(parent) { setFont(AppTheme::font(TextStyle::Caption)); }
  void setFlag(const QString& flag) {
    if (flag == flag_) return;
    flag_ = flag;
    setAccessibleName(flag);
    setPixmap(picture(flag));
  }
  const QString& flag() const { return flag_; }

 private:
  QPixmap picture(const QString& flag) const {
    // One store shared by all flag labels, so a country that appears in many rows is drawn once
    // per pixel ratio and font.
    static QHash<QString, QPixmap> drawn;
    const qreal ratio = devicePixelRatioF();
    // A picture fits only the ratio and font it was drawn for, so both are part of the key: a flag
    // at ratio 2 is kept as the flag, "@2@" and the font's key.
    const QString key = flag + QLatin1Char('@') + QString::number(ratio) + QLatin1Char('@') + font().key();
    if (auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
    const QFontMetrics metrics(font());
    // At least 1 px wide, because an empty flag has no advance and a painter cannot open a pixmap
    // without size.
    const QSize size(std::max(1, metrics.horizontalAdvance(flag)), metrics.height());
    // The size is in layout units and the pixmap in device pixels: 16 by 14 at a ratio of 2
    // becomes 32 by 28. With the ratio set on it, the painter works in layout units again.
    QPixmap made(size * ratio);
    made.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it is cleared before the flag is drawn on it.
    made.fill(Qt::transparent);
    QPainter painter(&made);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, flag);
    // The painter has to let go of the pixmap before it is copied into the store.
    painter.end();
    drawn.insert(key, made);
    return made;
  }

  QString flag_;
};

// One row of the hosts table. Its cells are children placed by the table, with no layout of
// their own, so that new texts move only the row's own widgets and never lay out the whole list.
class OverviewHostRow final : public QWidget {
 public:
  static constexpr int kColumns = 6;
  using Columns = std::array<int, kColumns>;

  // The badge, the name and the link start hidden, and their hidden state records whether the host
  // has them. The measuring and placing code asks `isHidden`, which does not depend on the row
  // itself being shown, so a row can be measured at any time.
  OverviewHostRow(const QColor& badge_colour, const QColor& secondary) {
    flag = new FlagLabel(this);
    address = text(QString(), TextStyle::Caption, false, this);
    address->setFont(figures(TextStyle::Caption));
    address->setObjectName(QStringLiteral("hostAddress"));
    badge = new QLabel(QStringLiteral("CDN"), this);
    badge->setObjectName(QStringLiteral("cdnBadge"));
    QFont small = badge->font();
    small.setPixelSize(9);
    small.setWeight(QFont::DemiBold);
    badge->setFont(small);
    // The 4 px at each side are part of the badge's size hint, so `widths` and `place` add just
    // the gap before it.
    badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 3px; padding: 0 4px; }")
                             .arg(badge_colour.name()));
    badge->setToolTip(QStringLiteral("Anycast or CDN network: the country shows where the address is registered, "
                                     "not where the server is"));
    badge->hide();
    name = new MiddleElided(QString());
    name->setParent(this);
    name->setObjectName(QStringLiteral("hostName"));
    name->setFont(AppTheme::font(TextStyle::Caption2));
    QPalette grey = name->palette();
    grey.setColor(QPalette::WindowText, secondary);
    name->setPalette(grey);
    name->hide();
    network_name = text(QString(), TextStyle::Caption, true, this);
    link = new ASNLink(0, QString(), this);
    link->hide();
    in = text(QString(), TextStyle::Caption, false, this);
    in->setFont(figures(TextStyle::Caption));
    // These labels fill their whole column, so the alignment is what lines the figures up under
    // each other.
    in->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    out = text(QString(), TextStyle::Caption, false, this);
    out->setFont(figures(TextStyle::Caption));
    out->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }

  // Shows the first `count` app buttons, making more as needed; `made` is called on each new one.
  void showApps(std::size_t count, const std::function<void(HostAppButton*)>& made) {
    while (app_buttons.size() < count) {
      auto* button = new HostAppButton;
      // Setting a parent leaves the button hidden; the loop below shows it.
      button->setParent(this);
      // Runs once per button, not once per refill, so a handler connected here is not doubled when
      // the button is reused.
      made(button);
      app_buttons.push_back(button);
    }
    // Surplus buttons stay for a later host with more apps and keep their old app until then.
    for (std::size_t a = 0; a < app_buttons.size(); ++a) app_buttons[a]->setVisible(a < count);
    apps_shown = count;
  }

  // The width each column needs for this row, and the row's height.
  Columns widths() const {
    // The gaps of 6 here and 4 before the link must match those in `place`. An address of 100 with
    // a badge of 30 needs 136.
    const int address_width = address->sizeHint().width() + (badge->isHidden() ? 0 : 6 + badge->sizeHint().width());
    // A long name is cut to fit; it never widens the column.
    const int cell = std::max(address_width, name->isHidden() ? 0 : name->minimumWidth());
    const int network = network_name->sizeHint().width() + (link->isHidden() ? 0 : 4 + link->sizeHint().width());
    int apps = 0;
    // Buttons past `apps_shown` are skipped, or a leftover title could widen the column.
    for (std::size_t a = 0; a < apps_shown; ++a) apps = std::max(apps, app_buttons[a]->sizeHint().width());
    return {flag->sizeHint().width(), cell, network, apps, in->sizeHint().width(), out->sizeHint().width()};
  }
  int naturalHeight() const {
    // The tallest cell decides. The table passes this height to `place`, which centres the cells
    // in it.
    int height = std::max({flag->sizeHint().height(), cellHeight(), network_name->sizeHint().height(),
                           in->sizeHint().height(), out->sizeHint().height(), appsHeight()});
    if (!link->isHidden()) height = std::max(height, link->sizeHint().height());
    return height;
  }

  // Puts the cells at the columns' left edges `x`, `w` wide, each centred in the row's height.
  void place(const Columns& x, const Columns& w, int height) {
    // The flag gets the full row height and is centred by the label's own vertical alignment.
    flag->setGeometry(x[0], 0, w[0], height);
    const int address_height = addressHeight();
    // The address and the name below it are centred together: in a row 40 high, a block of 28
    // starts at 6.
    int top = (height - cellHeight()) / 2;
    // The label is only as wide as its text, so that the badge can sit right behind it.
    const int address_width = std::min(address->sizeHint().width(), w[1]);
    address->setGeometry(x[1], top, address_width, address_height);
    if (!badge->isHidden()) {
      const QSize hint = badge->sizeHint();
      badge->setGeometry(x[1] + address_width + 6, top + (address_height - hint.height()) / 2, hint.width(), hint.height());
    }
    // The name takes the full column, and the resize this causes cuts it to that width.
    if (!name->isHidden()) name->setGeometry(x[1], top + address_height, w[1], name->sizeHint().height());
    const QSize link_hint = link->isHidden() ? QSize() : link->sizeHint();
    // The link keeps its size and the text gives way: a column of 120 with a link of 30 leaves 86
    // for the network. A network 50 wide puts the link at 54.
    const int name_width =
        std::max(0, std::min(network_name->sizeHint().width(), w[2] - (link->isHidden() ? 0 : 4 + link_hint.width())));
    network_name->setGeometry(x[2], 0, name_width, height);
    if (!link->isHidden()) {
      link->setGeometry(x[2] + name_width + 4, (height - link_hint.height()) / 2, link_hint.width(), link_hint.height());
    }
    top = (height - appsHeight()) / 2;
    for (std::size_t a = 0; a < apps_shown; ++a) {
      const QSize hint = app_buttons[a]->sizeHint();
      // A button is never wider than its title needs, so in a wide column the empty space beside
      // it does not react to clicks.
      app_buttons[a]->setGeometry(x[3], top, std::min(hint.width(), w[3]), hint.height());
      top += hint.height() + 1;
    }
    in->setGeometry(x[4], 0, w[4], height);
    out->setGeometry(x[5], 0, w[5], height);
  }

  FlagLabel* flag = nullptr;
  QLabel* address = nullptr;
  QLabel* badge = nullptr;
  MiddleElided* name = nullptr;
  QLabel* network_name = nullptr;
  ASNLink* link = nullptr;
  // Can be longer than `apps_shown`; the buttons beyond it belong to no app of the current host.
  std::vector<HostAppButton*> app_buttons;
  std::size_t apps_shown = 0;
  QLabel* in = nullptr;
  QLabel* out = nullptr;

 private:
  int addressHeight() const {
    return std::max(address->sizeHint().height(), badge->isHidden() ? 0 : badge->sizeHint().height());
  }
  int cellHeight() const { return addressHeight() + (name->isHidden() ? 0 : name->sizeHint().height()); }
  int appsHeight() const {
    int height = 0;
    // One pixel between buttons and none before the first, the same steps `place` takes: two
    // buttons of 14 need 29.
    for (std::size_t a = 0; a < apps_shown; ++a) height += app_buttons[a]->sizeHint().height() + (a > 0 ? 1 : 0);
    return height;
  }
};

}  // namespace overview_detail

// The hosts list: a header, a rule and one row per host, in six columns as wide as their widest
// cell; the host and network columns take the spare width, two to one. Rows are made once,
// refilled in place and hidden past the list; the table places every cell itself, once per
// refill or resize.
class OverviewHostsTable final : public QWidget {
 public:
  using Columns = overview_detail::OverviewHostRow::Columns;

  OverviewHostsTable() {
    // Must have `kColumns` entries in the order of the cells, because `refilled` and `arrange` use
    // a header's index as its column.
    const QStringList headers = {QString(), QStringLiteral("Host / IP"), QStringLiteral("Network"), QStringLiteral("Apps"),
                                 QStringLiteral("↓ received"), QStringLiteral("↑ sent")};
    for (int c = 0; c < headers.size(); ++c) {
      auto* header = overview_detail::text(headers[c], TextStyle::Caption, true, this);
      // Columns 4 and 5 hold right-aligned figures, so their headers are aligned to match.
      if (c >= 4) header->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      headers_.push_back(header);
    }
    rule_ = traffic_divider(Qt::Horizontal);
    rule_->setParent(this);
    // The height follows the hint, so the table changes its height only through `updateGeometry`
    // in `refilled`.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  // The row at `index`, made (hidden) if the list has not been that long before.
  overview_detail::OverviewHostRow& row(std::size_t index) {
    // Also makes any rows missing before `index`. The list holds pointers, so a reference given
    // out earlier stays valid when it grows.
    while (rows_.size() <= index) {
      auto* made = new overview_detail::OverviewHostRow(AppTheme::indigo.in(*this), palette::secondary(*this));
      made->setParent(this);
      // Stays hidden until `refilled` counts it in, so a row without texts does not appear.
      made->hide();
      rows_.push_back(made);
    }
    return *rows_[index];
  }

  // The first `count` rows show (their texts set); the rest hide. Measures and places everything.
  void refilled(std::size_t count) {
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setVisible(i < count);
    // Limits a count larger than the rows made so far, so the loops below stay inside `rows_`.
    shown_ = std::min(count, rows_.size());
    Columns natural{};
    // No column gets narrower than its header, even when there are no rows.
    for (std::size_t c = 0; c < headers_.size(); ++c) natural[c] = headers_[c]->sizeHint().width();
    heights_.resize(shown_);
    // Has to add up the same steps as `arrange`: header 14, gap 6, rule 1 and one row of 20 with
    // its gap of 6 make 47.
    int height = headers_[1]->sizeHint().height() + kSpacing + rule_->sizeHint().height();
    for (std::size_t i = 0; i < shown_; ++i) {
      const auto widths = rows_[i]->widths();
      for (int c = 0; c < overview_detail::OverviewHostRow::kColumns; ++c) natural[c] = std::max(natural[c], widths[c]);
      heights_[i] = rows_[i]->naturalHeight();
      height += kSpacing + heights_[i];
    }
    // Six columns have five gaps between them.
    const QSize hint(std::accumulate(natural.begin(), natural.end(), 0) + kGap * 5, height);
    natural_ = natural;
    // Asks for a new layout only when the size really differs, so a refill with equal sizes leaves
    // the surroundings alone.
    if (hint != hint_) {
      hint_ = hint;
      updateGeometry();
    }
    // Done on every refill: if the hint is unchanged no resize follows, yet the new texts may need
    // other places.
    arrange();
  }

  QSize sizeHint() const override { return hint_; }
  // Being the same as the size hint, it asks layouts not to squeeze the table, so `arrange` only
  // has to hand out spare width.
  QSize minimumSizeHint() const override { return hint_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }

 private:
  static constexpr int kGap = 12;
  static constexpr int kSpacing = 6;

  // Uses the sizes kept by the last `refilled`, so a resize does not go through the rows'
  // measuring again.
  void arrange() {
    Columns w = natural_;
    const int spare = width() - hint_.width();
    if (spare > 0) {
      // The two share their width two to one, neither below what it needs.
      const int shared = w[1] + w[2] + spare;
      // Needs of 120 and 90 with 60 spare share 270 and get 180 and 90. Needs of 100 and 200 with
      // 30 spare get 130 and 200, because two thirds would leave the network column too little.
      w[1] = std::max(natural_[1], std::min(shared - natural_[2], shared * 2 / 3));
      w[2] = shared - w[1];
    }
    Columns x{};
    // Each column starts after the one before it and a gap: with a flag column of 16, the second
    // starts at 28.
    for (int c = 1; c < overview_detail::OverviewHostRow::kColumns; ++c) x[c] = x[c - 1] + w[c - 1] + kGap;
    const int header_height = headers_[1]->sizeHint().height();
    for (std::size_t c = 0; c < headers_.size(); ++c) headers_[c]->setGeometry(x[c], 0, w[c], header_height);
    int y = header_height + kSpacing;
    const int rule_height = rule_->sizeHint().height();
    rule_->setGeometry(0, y, width(), rule_height);
    y += rule_height;
    for (std::size_t i = 0; i < shown_; ++i) {
      y += kSpacing;
      rows_[i]->setGeometry(0, y, width(), heights_[i]);
      // Called for each shown row even if its geometry did not change, since the column widths or
      // its texts may have.
      rows_[i]->place(x, w, heights_[i]);
      y += heights_[i];
    }
  }

  std::vector<QLabel*> headers_;
  QFrame* rule_ = nullptr;
  std::vector<overview_detail::OverviewHostRow*> rows_;
  std::size_t shown_ = 0;
  Columns natural_{};
  std::vector<int> heights_;
  QSize hint_;
};

using namespace overview_detail;

ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, QWidget* parent)
    : ConnectionsOverviewView(client, leading, Options{}, parent) {}

ConnectionsOverviewView::~ConnectionsOverviewView() = default;

// Builds the fixed parts once and leaves the contents to `rebuild`, which uses nearly all of these
// members and so comes last.
ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, Options options,
                                                 QWidget* parent)
    : QWidget(parent), client_(client), options_(std::move(options)) {
  // A function rather than a stored value, so each footer refill reads the current preference.
  if (!options_.reverseDns) options_.reverseDns = [] { return core::SharedPreferences::reverseDnsEnabled(); };
  if (options_.locale.empty()) options_.locale = QLocale::system().name().toStdString();
  setObjectName(QStringLiteral("connectionsOverview"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new TrafficFilterBar(client_, leading, QStringLiteral("Click an app, a network or a country to filter"), this);
  // Each signal is tied to the filter field it clears through a pointer to member, so one `clear`
  // serves all three.
  connect(bar_, &TrafficFilterBar::appCleared, this, [this] { clear(&model::TrafficFilter::process); });
  connect(bar_, &TrafficFilterBar::organizationCleared, this, [this] { clear(&model::TrafficFilter::organization); });
  connect(bar_, &TrafficFilterBar::countryCleared, this, [this] { clear(&model::TrafficFilter::country); });
  column->addWidget(bar_);
  column->addWidget(traffic_divider(Qt::Horizontal));

  // The body: a note while there are no rows, else the apps column beside the cards.
  body_ = new QStackedWidget(this);
  // The note is page 0 and the content, added later, page 1; `rebuild` chooses the page by these
  // numbers.
  body_->addWidget(no_traffic_note());

  auto* content = new QWidget;
  auto* content_row = new QHBoxLayout(content);
  content_row->setContentsMargins(0, 0, 0, 0);
  content_row->setSpacing(0);
  auto* apps_column = new QWidget;
  apps_column->setFixedWidth(230);
  auto* apps_layout = new QVBoxLayout(apps_column);
  apps_layout->setContentsMargins(12, 12, 12, 12);
  apps_layout->setSpacing(8);
  auto* apps_head = new QHBoxLayout;
  auto* apps_title = text(QStringLiteral("Apps"), TextStyle::Subheadline);
  QFont semibold = apps_title->font();
  semibold.setWeight(QFont::DemiBold);
  apps_title->setFont(semibold);
  apps_head->addWidget(apps_title);
  apps_head->addStretch(1);
  apps_head->addWidget(new TrafficLegend);
  apps_layout->addLayout(apps_head);
  auto* apps_scroll = new QScrollArea;
  apps_scroll->setWidgetResizable(true);
  apps_scroll->setFrameShape(QFrame::NoFrame);
  // Without a horizontal bar the rows have to fit the column: 230 less the two margins of 12
  // leaves 206 px.
  apps_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* apps_list = new QWidget;
  apps_list->setObjectName(QStringLiteral("appsList"));
  apps_ = new QVBoxLayout(apps_list);
  apps_->setContentsMargins(0, 0, 0, 0);
  apps_->setSpacing(2);
  // The stretch must stay last to keep the rows at the top; `rebuildApps` therefore inserts new
  // rows before it.
  apps_->addStretch(1);
  apps_scroll->setWidget(apps_list);
  apps_layout->addWidget(apps_scroll, 1);
  content_row->addWidget(apps_column);
  content_row->addWidget(traffic_divider(Qt::Vertical));

  auto* cards_scroll = new QScrollArea;
  cards_scroll->setWidgetResizable(true);
  cards_scroll->setFrameShape(QFrame::NoFrame);
  auto* cards = new QWidget;
  auto* cards_column = new QVBoxLayout(cards);
  cards_column->setContentsMargins(12, 12, 12, 12);
  cards_column->setSpacing(12);
  auto* top_row = new QHBoxLayout;
  top_row->setSpacing(12);
  auto* organizations = new QWidget;
  organizations_ = new QVBoxLayout(organizations);
  organizations_->setContentsMargins(0, 0, 0, 0);
  organizations_->setSpacing(2);
  // The long tail's toggle and its rows follow the top rows.
  tail_toggle_ = new QPushButton;
  tail_toggle_->setObjectName(QStringLiteral("tailToggle"));
  tail_toggle_->setFlat(true);
  tail_toggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tail_toggle_->setToolTip(QStringLiteral("Small networks, where unusual traffic hides"));
  tail_toggle_->setFont(AppTheme::font(TextStyle::Caption));
  tail_toggle_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"));
  connect(tail_toggle_, &QPushButton::clicked, this, [this] {
    show_tail_ = !show_tail_;
    // Queued so that the button's click is over before its text and visibility change.
    // `show_tail_` itself flips at once.
    QMetaObject::invokeMethod(this, [this] { rebuildOrganizations(); }, Qt::QueuedConnection);
  });
  // The toggle and then the tail go in first. The lines for the top organizations are inserted at
  // the index equal to their number so far, which keeps them above both.
  organizations_->addWidget(tail_toggle_);
  tail_ = new QWidget;
  tail_->setObjectName(QStringLiteral("tailRows"));
  tail_column_ = new QVBoxLayout(tail_);
  tail_column_->setContentsMargins(0, 0, 0, 0);
  tail_column_->setSpacing(2);
  organizations_->addWidget(tail_);
  organizations_card_ = new SectionCard(QStringLiteral("By organization"), QStringLiteral("share of bytes"), organizations);
  organizations_card_->setObjectName(QStringLiteral("organizationsCard"));
  top_row->addWidget(organizations_card_, 1, Qt::AlignTop);
  auto* countries = new QWidget;
  countries_ = new QVBoxLayout(countries);
  countries_->setContentsMargins(0, 0, 0, 0);
  countries_->setSpacing(2);
  auto* countries_card = new SectionCard(QStringLiteral("Countries"), std::nullopt, countries);
  countries_card->setObjectName(QStringLiteral("countriesCard"));
  // Both cards have a stretch of 1, but this one stops growing at 300 and leaves further width to
  // the organizations.
  countries_card->setMaximumWidth(300);
  top_row->addWidget(countries_card, 1, Qt::AlignTop);
  cards_column->addLayout(top_row);
  auto* hosts = new QWidget;
  auto* hosts_column = new QVBoxLayout(hosts);
  hosts_column->setContentsMargins(0, 0, 0, 0);
  hosts_ = new OverviewHostsTable;
  hosts_column->addWidget(hosts_);
  more_ = text(QString(), TextStyle::Caption, true);
  more_->setObjectName(QStringLiteral("moreHosts"));
  hosts_column->addWidget(more_);
  // The subtitle is replaced by `rebuildHosts` before the constructor returns.
  hosts_card_ = new SectionCard(QStringLiteral("Hosts"), QStringLiteral("0 hosts"), hosts);
  hosts_card_->setObjectName(QStringLiteral("hostsCard"));
  cards_column->addWidget(hosts_card_);
  cards_column->addStretch(1);
  cards_scroll->setWidget(cards);
  content_row->addWidget(cards_scroll, 1);
  body_->addWidget(content);
  column->addWidget(body_, 1);
  column->addWidget(traffic_divider(Qt::Horizontal));

  // The footer.
  auto* footer = new QWidget(this);
  auto* footer_row = new QHBoxLayout(footer);
  footer_row->setContentsMargins(16, 8, 16, 8);
  footer_row->setSpacing(24);
  footer_in_ = text(QString(), TextStyle::Body, true, footer);
  footer_in_->setObjectName(QStringLiteral("footerIn"));
  footer_in_->setFont(figures(TextStyle::Body));
  footer_total_ = text(QString(), TextStyle::Title3, false, footer);
  footer_total_->setObjectName(QStringLiteral("footerTotal"));
  QFont total_font = figures(TextStyle::Title3);
  total_font.setWeight(QFont::DemiBold);
  footer_total_->setFont(total_font);
  footer_out_ = text(QString(), TextStyle::Body, true, footer);
  footer_out_->setObjectName(QStringLiteral("footerOut"));
  footer_out_->setFont(figures(TextStyle::Body));
  credit_ = text(QString(), TextStyle::Caption, true, footer);
  credit_->setObjectName(QStringLiteral("creditLine"));
  credit_->setMinimumWidth(0);
  // The ignored policy and the minimum of 0 let a long line be cut off instead of forcing the
  // window wider.
  credit_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  credit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  footer_row->addWidget(footer_in_);
  footer_row->addWidget(footer_total_);
  footer_row->addWidget(footer_out_);
  footer_row->addStretch(1);
  footer_row->addWidget(credit_, 4);
  column->addWidget(footer);

  connect(&client_, &core::DaemonClient::topHostsChanged, this, [this] { rebuild(); });
  // Fills the view at once, since the client may already have rows and its signal comes only with
  // the next change.
  rebuild();
}

// Rebuilds directly, whereas `toggle` and `clear` wait, because they run inside signals of widgets
// that the rebuild changes.
void ConnectionsOverviewView::setFilter(model::TrafficFilter filter) {
  filter_ = std::move(filter);
  rebuild();
}

// The tail affects just the organizations card, so the other lists are left as they are.
void ConnectionsOverviewView::setShowTail(bool show) {
  show_tail_ = show;
  rebuildOrganizations();
}

// The field is empty on return, but the lists follow once control is back in the event loop and
// the bar has finished its signal.
void ConnectionsOverviewView::clear(std::optional<std::string> model::TrafficFilter::*field) {
  (filter_.*field).reset();
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// With "a" set, a click on "a" clears the field and a click on "b" replaces it. The other two
// fields are untouched, so an app, an organization and a country can be filtered together.
void ConnectionsOverviewView::toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value) {
  // The value is copied into the filter before the function returns; the queued call does not use
  // `value`, which may refer to something that is gone by then.
  auto& slot = filter_.*field;
  if (slot == value) {
    slot.reset();
  } else {
    slot = value;
  }
  // Let the click that led here end before its row is given another slice.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ConnectionsOverviewView::rebuild() {
  // Looks at the unfiltered rows, so a filter that matches nothing still shows the lists and not
  // the note.
  body_->setCurrentIndex(client_.topHosts().empty() ? 0 : 1);
  rebuildChips();
  rebuildApps();
  rebuildOrganizations();
  rebuildCountries();
  rebuildHosts();
  rebuildFooter();
}

// The filter stores raw keys, so the labels for the organization and the country are looked up
// among all rows. An unset field passes no label.
void ConnectionsOverviewView::rebuildChips() {
  const auto& rows = client_.topHosts();
  std::optional<QString> organization;
  if (filter_.organization) {
    organization =
        shown(model::filter_value_label(rows, *filter_.organization, model::GroupDimension::Organization, options_.locale));
  }
  std::optional<QString> country;
  if (filter_.country) {
    country = shown(model::filter_value_label(rows, *filter_.country, model::GroupDimension::Country, options_.locale));
  }
  bar_->setFilter(filter_, organization, country);
}

SliceRow* ConnectionsOverviewView::makeSliceRow(const QString& name,
                                                std::optional<std::string> model::TrafficFilter::*field) {
  // Starts with an empty slice, so the caller has to give it one through `setSlice` before it is
  // shown.
  auto* row = new SliceRow(model::TrafficSlice{}, 0, false, std::nullopt, std::nullopt);
  row->setObjectName(name);
  // The row stays; the slice it shows changes, so the click reads it then.
  connect(row, &SliceRow::clicked, this, [this, row, field] { toggle(field, row->slice().id()); });
  return row;
}

void ConnectionsOverviewView::rebuildApps() {
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::App, filter_, options_.locale);
  // Takes the first slice as the largest, which relies on the slices coming in falling order of
  // their totals. Every row gets this value along with its own slice.
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  const auto focused = focused_row(app_rows_);
  // Copied now, because the refill below gives the rows other slices.
  const std::string focused_id = focused ? app_rows_[*focused]->slice().id() : std::string();
  while (app_rows_.size() < slices.size()) {
    auto* row = makeSliceRow(QStringLiteral("appRow"), &model::TrafficFilter::process);
    // The index equals the number of rows so far, which is the place just before the stretch.
    apps_->insertWidget(static_cast<int>(app_rows_.size()), row);
    app_rows_.push_back(row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    // The comparison is false while no app is filtered, so then no row is marked.
    app_rows_[i]->setSlice(slice, largest, filter_.process == slice.id(),
                           QString::fromStdString(model::app_traffic_subtitle(slice.bytes_in, slice.bytes_out)),
                           std::nullopt);
    app_rows_[i]->setVisible(true);
  }
  // Surplus rows are hidden and not deleted, and serve again when the list grows.
  for (std::size_t i = slices.size(); i < app_rows_.size(); ++i) app_rows_[i]->setVisible(false);
  // Comes last, when the rows hold their new slices and are shown.
  if (focused) follow_focus(app_rows_, focused_id, slices.size());
}

ConnectionsOverviewView::OrganizationLine ConnectionsOverviewView::makeOrganizationLine(int indent) {
  OrganizationLine made;
  made.line = new QWidget;
  auto* line_row = new QHBoxLayout(made.line);
  line_row->setContentsMargins(indent, 0, 0, 0);
  line_row->setSpacing(4);
  // The row and the link are neighbours in the line, so a click on the link does not reach the row
  // and leaves the filter alone.
  made.row = makeSliceRow(QStringLiteral("organizationRow"), &model::TrafficFilter::organization);
  line_row->addWidget(made.row, 1);
  made.link = new ASNLink(0, QString());
  line_row->addWidget(made.link);
  return made;
}

// Fills either the top list or the tail, depending on the pool and layout passed. Each pool has to
// keep its own layout, since a line is put into one only when it is made.
void ConnectionsOverviewView::showOrganizations(std::vector<OrganizationLine>& pool, QVBoxLayout* into,
                                                const model::OrganizationShare& share,
                                                const std::vector<model::TrafficSlice>& slices,
                                                std::uint64_t largest, int indent, const QString& base) {
  std::vector<SliceRow*> rows;
  // A list of just the rows, in the pool's order, for the focus helpers; it has to grow along with
  // the pool below.
  for (const auto& line : pool) rows.push_back(line.row);
  const auto focused = focused_row(rows);
  const std::string focused_id = focused ? rows[*focused]->slice().id() : std::string();
  while (pool.size() < slices.size()) {
    // The indent applies only when a line is made, so each pool must be called with the same one
    // every time.
    auto made = makeOrganizationLine(indent);
    // Before the tail's toggle and rows, in the top list.
    into->insertWidget(static_cast<int>(pool.size()), made.line);
    pool.push_back(made);
    rows.push_back(made.row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    const auto& line = pool[i];
    // The share is taken of the common total, for the top and the tail alike: 250 of 1000 gives
    // 0.25. A total of 0 gives 0 and avoids the division.
    const double fraction = share.total > 0 ? static_cast<double>(slice.total()) / static_cast<double>(share.total) : 0;
    std::optional<QString> subtitle;
    if (slice.key.detail) subtitle = shown(*slice.key.detail);
    line.row->setSlice(slice, largest, filter_.organization == slice.id(), subtitle, fraction);
    // Without an AS number the link keeps its old target, but the next line hides it.
    if (slice.key.asn) line.link->setTarget(*slice.key.asn, base);
    line.link->setVisible(slice.key.asn.has_value());
    line.line->setVisible(true);
  }
  // Hides the whole line, so the link beside the row goes too.
  for (std::size_t i = slices.size(); i < pool.size(); ++i) pool[i].line->setVisible(false);
  if (focused) follow_focus(rows, focused_id, slices.size());
}

void ConnectionsOverviewView::rebuildOrganizations() {
  const auto share = model::TrafficBreakdown::organizations(client_.topHosts(), filter_);
  std::uint64_t largest = 0;
  if (!share.top.empty()) {
    // One reference value for both lists, so the tail's rows compare with the top ones. The tail's
    // own first slice is used only when there are no top rows.
    largest = share.top.front().total();
  } else if (!share.tail.empty()) {
    largest = share.tail.front().total();
  }
  const QString base = ASDetails::base();
  showOrganizations(top_lines_, organizations_, share, share.top, largest, 0, base);
  tail_toggle_->setVisible(!share.tail.empty());
  // `show_tail_` keeps the user's choice while there is no tail, so the rows open again when one
  // returns. When the tail is not shown, an empty list goes to `showOrganizations`, which hides
  // its lines.
  const bool tail_shown = !share.tail.empty() && show_tail_;
  if (!share.tail.empty()) {
    const QString chevron = show_tail_ ? QStringLiteral("⌄") : QStringLiteral("›");
    const QString tail_text = QString::fromStdString(model::long_tail_text(share.tail.size()));
    tail_toggle_->setText(chevron + QStringLiteral("  ") + tail_text + QStringLiteral("    ") +
                          QString::fromStdString(model::format::bytes(share.tail_bytes())) + QStringLiteral("  ") +
                          QString::fromStdString(model::tail_share_text(share.tail_bytes(), share.total)));
    // Leaves out the chevron and the figures, so a screen reader gets plain words.
    tail_toggle_->setAccessibleName(tail_text);
  }
  // The tail's rows are filled only while they show.
  showOrganizations(tail_lines_, tail_column_, share, tail_shown ? share.tail : std::vector<model::TrafficSlice>{},
                    largest, 14, base);
  tail_->setVisible(tail_shown);
}

void ConnectionsOverviewView::rebuildCountries() {
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::Country, filter_, options_.locale);
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  const auto focused = focused_row(country_rows_);
  const std::string focused_id = focused ? country_rows_[*focused]->slice().id() : std::string();
  while (country_rows_.size() < slices.size()) {
    auto* row = makeSliceRow(QStringLiteral("countryRow"), &model::TrafficFilter::country);
    // This layout holds nothing but the rows, so new ones can be added at the end; the apps list
    // has to insert before its stretch.
    countries_->addWidget(row);
    country_rows_.push_back(row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    // The id compared here is the same one that `toggle` stores on a click, so the chosen country
    // is marked on the next rebuild.
    country_rows_[i]->setSlice(slice, largest, filter_.country == slice.id(), std::nullopt, std::nullopt);
    country_rows_[i]->setVisible(true);
  }
  for (std::size_t i = slices.size(); i < country_rows_.size(); ++i) country_rows_[i]->setVisible(false);
  if (focused) follow_focus(country_rows_, focused_id, slices.size());
}

void ConnectionsOverviewView::rebuildHosts() {
  std::vector<model::HostTraffic> rows;
  for (const auto& row : client_.topHosts()) {
    if (filter_.admits(row)) rows.push_back(row);
  }
  const auto groups = model::HostUsage::group(rows);
  // Counts all groups that pass the filter, including those beyond the rows shown below.
  hosts_card_->setSubtitle(QString::fromStdString(model::hosts_subtitle(groups.size())));
  const std::size_t shown_rows = std::min(groups.size(), model::kOverviewHostRows);
  // Needed only for AS links, so it is not fetched when there are no rows.
  const QString base = shown_rows > 0 ? ASDetails::base() : QString();
  const auto made_app = [this](HostAppButton* button) {
    // The button is captured, not its process, so the click filters by the app the button shows at
    // that time.
    connect(button, &QToolButton::clicked, this,
            [this, button] { toggle(&model::TrafficFilter::process, button->process()); });
  };
  for (std::size_t i = 0; i < shown_rows; ++i) {
    const auto& host = groups[i];
    OverviewHostRow& line = hosts_->row(i);
    const bool local = host.place.scope == model::GeoScope::Local;
    // Local addresses get a house in place of a country flag.
    line.flag->setFlag(QString::fromStdString(local ? std::string("🏠") : model::country_flag(host.place.country)));
    line.address->setText(shown(host.remote_ip));
    line.badge->setVisible(host.place.cdn);
    std::optional<std::string> name;
    // The lookup is optional. Without it, or without a result, the name label is emptied and
    // hidden, and the row then reserves no space for it.
    if (options_.hostName) name = options_.hostName(host.remote_ip);
    line.name->setWhole(name ? shown(*name) : QString());
    line.name->setVisible(name.has_value());
    line.network_name->setText(shown(model::GroupKey::network(&host.place).value_or("—")));
    if (host.place.asn) line.link->setTarget(*host.place.asn, base);
    line.link->setVisible(host.place.asn.has_value());
    line.showApps(host.apps.size(), made_app);
    // Must follow `showApps`, which makes sure that this many buttons exist.
    for (std::size_t a = 0; a < host.apps.size(); ++a) line.app_buttons[a]->setApp(host.apps[a]);
    line.in->setText(QString::fromStdString(model::format::bytes(host.bytes_in())));
    line.out->setText(QString::fromStdString(model::format::bytes(host.bytes_out())));
  }
  // Comes after the loop because the table measures the filled labels. With no rows it still has
  // to run, to hide those of the last refill.
  hosts_->refilled(shown_rows);
  const auto more = model::more_hosts_text(groups.size());
  more_->setVisible(more.has_value());
  more_->setText(QString::fromStdString(more.value_or("")));
}

void ConnectionsOverviewView::rebuildFooter() {
  // Sums every row that the filter lets through, so the totals also cover hosts that the table
  // leaves out.
  const auto totals = model::TrafficBreakdown::totals(client_.topHosts(), filter_);
  footer_in_->setText(QStringLiteral("↓ ") + QString::fromStdString(model::format::bytes(totals.bytes_in)));
  footer_total_->setText(QString::fromStdString(model::format::bytes(totals.total())));
  footer_out_->setText(QStringLiteral("↑ ") + QString::fromStdString(model::format::bytes(totals.bytes_out)));
  credit_->setText(QString::fromStdString(model::overview_credit_line(options_.reverseDns())));
}

}  // namespace ondara::ui
