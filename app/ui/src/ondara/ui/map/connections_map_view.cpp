/*
 * Shows traffic per country on a clickable, shaded world map, with filter chips above, lists
 * beside it and totals below. The view holds one filter and reads the client's top hosts; when
 * either changes, rebuild fills the bar, map, panel and footer afresh. Clicks on countries, totals
 * and list rows go through toggle, the chips through clear, and both queue the rebuild. The canvas
 * gets its data through setTraffic and setSelected and paints from a stored image, drawn again
 * only when its look has changed. Hovering touches only the tooltip, a child widget, and leaves
 * that image as it is.
 */
#include "ondara/ui/map/connections_map_view.hpp"

#include <algorithm>
#include <cmath>

#include <QtCore/QLocale>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextDocument>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"
#include "ondara/ui/kit/traffic_bar.hpp"
#include "ondara/ui/kit/traffic_filter_bar.hpp"

namespace ondara::ui {
namespace world_map_detail {

QString map_shown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

// Plain text matters here because the labels also show names that come from data, which must not
// be read as rich text.
QLabel* map_text(const QString& content, TextStyle style, bool secondary = false, QWidget* parent = nullptr) {
  auto* label = new QLabel(content, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  if (secondary) {
    QPalette grey = label->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*label));
    label->setPalette(grey);
  }
  return label;
}

QString map_rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QString map_bytes(std::uint64_t n) { return QString::fromStdString(model::format::bytes(n)); }

// A line of text cut in the middle to fit, for host names.
class MiddleElidedLine final : public QLabel {
 public:
  explicit MiddleElidedLine(const QString& whole) : whole_(whole) {
    setTextFormat(Qt::PlainText);
    // The ignored policy lets the layout make the line narrower than its text, down to 40; the
    // accessible name keeps the whole text however much is cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
    setAccessibleName(whole);
    setText(whole);
  }
  // Measured from the whole text: a hint taken from the cut text would shrink with it, and the
  // line would not ask for its full width again.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(whole_) + 2, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cut afresh from the whole text each time, so widening the line brings the lost characters
    // back.
    setText(fontMetrics().elidedText(whole_, elide_, width()));
  }

 public:
  // Read only when the line is resized, so it should be set before the line is laid out, as
  // destinationRow does.
  Qt::TextElideMode elide_ = Qt::ElideMiddle;

 private:
  QString whole_;
};

// "less", five swatches from the faintest to the full shade, "more traffic".
class MapLegend final : public QWidget {
 public:
  MapLegend() {
    setObjectName(QStringLiteral("mapLegend"));
    setToolTip(QStringLiteral("Darker means more bytes, on a log scale: a 1 KB country stays visible beside a 10 GB one"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(map_text(QStringLiteral("less"), TextStyle::Caption2, true));
    for (double s : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      auto* swatch = new QWidget;
      swatch->setFixedSize(14, 8);
      swatch->setAutoFillBackground(true);
      QPalette p = swatch->palette();
      // The same formula as in WorldMapCanvas::look, from 0.25 for the faintest to 1 for the full
      // shade. Change both together, or the legend no longer matches the map.
      p.setColor(QPalette::Window, with_alpha(AppTheme::blue.in(*this), 0.25 + 0.75 * s));
      swatch->setPalette(p);
      row->addWidget(swatch);
    }
    row->addWidget(map_text(QStringLiteral("more traffic"), TextStyle::Caption2, true));
  }
  static QColor with_alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
  }
};

// How many bands of the map are drawn at the same time, at most.
constexpr int kMapBands = 4;

// Every country filled with its shade and bordered, then the selected one outlined, onto a
// painter that maps points to device pixels.
void draw_countries(QPainter& painter, const std::vector<QPainterPath>& paths, const WorldMapCanvas::Look& look) {
  // Half a point in device pixels, drawn by the cosmetic line drawer (a path stroker per country
  // costs more than the fills).
  QPen border(QColor::fromRgba64(look.border), 0.5 * look.scale);
  // A cosmetic pen ignores the painter's scale, which is why the width was multiplied by it: at
  // scale 2 the border is 1 device pixel.
  border.setCosmetic(true);
  // A path and its fill share an index, the country's place in the paint order.
  for (std::size_t i = 0; i < paths.size() && i < look.fills.size(); ++i) {
    painter.fillPath(paths[i], QColor::fromRgba64(look.fills[i]));
    painter.strokePath(paths[i], border);
  }
  // The selected outline last, so no neighbour's border covers it.
  if (look.selected >= 0 && static_cast<std::size_t>(look.selected) < paths.size()) {
    // This pen is not cosmetic, so the painter scales it: 1.5 points become 3 device pixels at
    // scale 2. A negative index means no outline.
    painter.strokePath(paths[static_cast<std::size_t>(look.selected)], QPen(QColor::fromRgba64(look.outline), 1.5));
  }
}

}  // namespace world_map_detail

using namespace world_map_detail;

// ---- the map

WorldMapCanvas::WorldMapCanvas(QWidget* parent) : QWidget(parent), shapes_(model::CountryShapes::world()) {
  setObjectName(QStringLiteral("worldMap"));
  // Without tracking, Qt sends move events only while a button is held, and hovering would do
  // nothing.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("World map of traffic per country"));
  tooltip_ = new QFrame(this);
  tooltip_->setObjectName(QStringLiteral("mapTooltip"));
  // The tooltip lies on top of the map; if it took mouse events, the countries beneath it could be
  // neither hovered nor clicked.
  tooltip_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* column = new QVBoxLayout(tooltip_);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(2);
  tip_name_ = map_text(QString(), TextStyle::Caption);
  QFont semibold = tip_name_->font();
  semibold.setWeight(QFont::DemiBold);
  tip_name_->setFont(semibold);
  tip_bytes_ = map_text(QString(), TextStyle::Caption);
  tip_hosts_ = map_text(QString(), TextStyle::Caption, true);
  column->addWidget(tip_name_);
  column->addWidget(tip_bytes_);
  column->addWidget(tip_hosts_);
  tooltip_->hide();
}

// `nameOf` is kept and called later, whenever the tooltip is filled, so whatever it captures must
// live as long as the canvas uses it.
void WorldMapCanvas::setTraffic(model::CountryTraffic countries, std::function<QString(const std::string&)> nameOf) {
  countries_ = std::move(countries);
  name_of_ = std::move(nameOf);
  // A country that lost its traffic no longer answers the pointer.
  if (hovered_ && !countries_.countries.contains(*hovered_)) hovered_.reset();
  // Needed even when the hovered country stays the same, as its numbers or its name may have
  // changed.
  updateTooltip();
  update();
}

void WorldMapCanvas::setSelected(std::optional<std::string> code) {
  selected_ = std::move(code);
  update();
}

model::MapRect WorldMapCanvas::mapRect() const { return model::MapRect::fitted(width(), height()); }

// Uses the same mapRect as paintEvent, so the pointer and the picture agree at each widget size.
std::optional<std::string> WorldMapCanvas::codeAt(const QPointF& point) const {
  return model::map_country_at(point.x(), point.y(), mapRect(), shapes_, countries_);
}

QWidget* WorldMapCanvas::tooltip() const { return tooltip_; }

void WorldMapCanvas::hoverAt(std::optional<QPointF> point) {
  auto code = point ? codeAt(*point) : std::nullopt;
  // Moves within one country end here, so the tooltip is refilled only when the country changes.
  // No point, as sent by leaveEvent, clears the hover.
  if (code == hovered_) return;
  hovered_ = std::move(code);
  updateTooltip();
}

void WorldMapCanvas::updateTooltip() {
  if (!hovered_) {
    tooltip_->hide();
    return;
  }
  const auto found = countries_.countries.find(*hovered_);
  // A code without an entry gives zero bytes and zero hosts.
  const model::TrafficBytes traffic = found == countries_.countries.end() ? model::TrafficBytes{} : found->second;
  tip_name_->setText(name_of_ ? name_of_(*hovered_) : QString::fromStdString(*hovered_));
  tip_bytes_->setText(QString::fromStdString(model::map_traffic_line(traffic.bytes_in, traffic.bytes_out)));
  tip_hosts_->setText(QString::number(traffic.rows) + (traffic.rows == 1 ? QStringLiteral(" host") : QStringLiteral(" hosts")));
  const QColor fill = AppTheme::material(palette(), Material::Regular);
  // The selector names the object because QLabel is itself a QFrame: a rule for plain QFrame would
  // also style the labels inside.
  tooltip_->setStyleSheet(QStringLiteral("QFrame#mapTooltip { background: %1; border-radius: 6px; }").arg(map_rgba(fill)));
  // Resized after the texts are set, since no layout outside the tooltip does it. The tooltip
  // stays in the map's top left corner and does not follow the pointer.
  tooltip_->adjustSize();
  tooltip_->move(8, 8);
  tooltip_->raise();
  tooltip_->show();
}

// The paths are kept until the rectangle or the number of bands changes. They are in widget
// points, so a change of scale alone does not rebuild them. The returned reference shows new
// content after a call with other arguments.
const std::vector<std::vector<QPainterPath>>& WorldMapCanvas::bandPaths(const model::MapRect& rect, int bands) {
  if (paths_rect_ == rect && static_cast<int>(band_paths_.size()) == bands) return band_paths_;
  QTransform to_view;
  to_view.translate(rect.x, rect.y);
  // Points are scaled first and then moved: (0.5, 0.5) in a rectangle at (10, 20), 200 by 100,
  // lands at (110, 70).
  to_view.scale(rect.width, rect.height);
  band_paths_.assign(static_cast<std::size_t>(bands), {});
  // Each code in the paint order needs an entry in rings(), even an empty one, because at() throws
  // for a missing key.
  for (const auto& code : shapes_.paint_order()) {
    // One path per code, an empty one for a code without rings, so the paths line up with the
    // fills of a look.
    const auto& rings = shapes_.rings().at(code);
    QPainterPath unit;
    // With the winding rule an area covered by two rings that run the same way stays filled; the
    // odd-even rule would leave a hole there.
    unit.setFillRule(Qt::WindingFill);
    for (const auto& ring : rings) {
      QPolygonF polygon;
      polygon.reserve(static_cast<qsizetype>(ring.size()));
      for (const auto& p : ring) polygon.append(QPointF(p.x, p.y));
      unit.addPolygon(polygon);
      unit.closeSubpath();
    }
    // The path is carried to the view, not the painter, so strokes keep their widths. Each band
    // gets a path of its own: a painter caches things inside the path it fills.
    for (auto& paths : band_paths_) paths.push_back(to_view.map(unit));
  }
  paths_rect_ = rect;
  return band_paths_;
}

// Gathers what the picture depends on, so that comparing two looks tells whether it must be drawn
// again. Anything new that draw_countries uses has to go in here too, or a change to it will not
// reach the screen.
WorldMapCanvas::Look WorldMapCanvas::look(const model::MapRect& rect, double scale) const {
  Look out;
  out.rect = rect;
  out.scale = scale;
  const QColor blue = AppTheme::blue.in(*this);
  QColor none = palette().color(QPalette::WindowText);
  none.setAlphaF(0.08F);
  const std::uint64_t largest = countries_.largest();
  const auto& order = shapes_.paint_order();
  out.fills.reserve(order.size());
  for (const auto& code : order) {
    const auto found = countries_.countries.find(code);
    const std::uint64_t bytes = found == countries_.countries.end() ? 0 : found->second.total();
    const double level = model::TrafficShade::level(bytes, largest);
    QColor fill = blue;
    if (level != 0) {
      // Even the smallest nonzero level stays visible at 0.25; level 0.5 gives 0.625 and level 1
      // the full blue. Level 0 gets the faint text colour instead.
      fill.setAlphaF(static_cast<float>(0.25 + 0.75 * level));
    } else {
      fill = none;
    }
    // Taken before the fill is appended, so it is this country's own index. A selected code that
    // is not in the paint order, such as \"local\", gets no outline.
    if (selected_ == code) out.selected = static_cast<int>(out.fills.size());
    out.fills.push_back(fill.rgba64());
  }
  out.border = AppTheme::background(palette()).rgba64();
  out.outline = AppTheme::orange.in(*this).rgba64();
  return out;
}

void WorldMapCanvas::draw(const Look& look) {
  const model::MapRect& rect = look.rect;
  const double scale = look.scale;
  // The drawing covers the map and the outline's overhang, on whole device pixels, so copying it
  // puts every pixel where drawing straight onto the widget would.
  constexpr double kOverhang = 2;
  // Rounded outwards to whole pixels: with rect.x at 10.5 and a scale of 1.5, (10.5 - 2) * 1.5 =
  // 12.75 becomes 12, and drawing_at_ starts at 12 / 1.5 = 8 points.
  const double left = std::floor((rect.x - kOverhang) * scale);
  const double top = std::floor((rect.y - kOverhang) * scale);
  const double right = std::ceil((rect.x + rect.width + kOverhang) * scale);
  const double bottom = std::ceil((rect.y + rect.height + kOverhang) * scale);
  const QSize pixels(static_cast<int>(right - left), static_cast<int>(bottom - top));
  // An image of the right size is used again; its old content does not matter, as each band clears
  // its own rows.
  if (drawing_.size() != pixels) drawing_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  drawing_.setDevicePixelRatio(scale);
  drawing_at_ = QPointF(left / scale, top / scale);

  // Horizontal bands of the drawing are drawn at the same time, each on a thread of the global
  // pool: there Qt's raster engine fills spans itself instead of handing every batch of them to
  // that pool and waiting, which costs more than the filling at this size. A reserved thread
  // starts even when the pool is busy, so the wait below always ends.
  const int bands = std::clamp(QThread::idealThreadCount(), 1, kMapBands);
  const auto& paths = bandPaths(rect, bands);
  // Taken once, before the tasks start: bits() may detach the image, which must not happen while
  // other threads write to it.
  uchar* const bits = drawing_.bits();
  const qsizetype stride = drawing_.bytesPerLine();
  QThreadPool* pool = QThreadPool::globalInstance();
  QSemaphore drawn;
  for (int b = 0; b < bands; ++b) {
    // Neighbouring bands share their limits, so no row is missed or drawn twice: 10 rows in 4
    // bands give 0-2, 2-5, 5-7 and 7-10, each end excluded.
    const int from = pixels.height() * b / bands;
    const int to = pixels.height() * (b + 1) / bands;
    pool->reserveThread();
    // The shared locals are captured by reference, which holds only because this function waits
    // for all bands before it returns. The loop's values are copied, as they change with the next
    // round.
    pool->startOnReservedThread([&, b, from, to] {
      if (to > from) {
        // This image is a view of the band's rows in drawing_ and owns no memory, so bands write
        // side by side without copying.
        QImage band(bits + from * stride, pixels.width(), to - from, stride, QImage::Format_ARGB32_Premultiplied);
        band.fill(Qt::transparent);
        QPainter painter(&band);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The shift is in device pixels and therefore comes before the scale. It puts row `top +
        // from` of the whole drawing on the band's first row.
        painter.translate(-left, -(top + from));
        painter.scale(scale, scale);
        draw_countries(painter, paths[static_cast<std::size_t>(b)], look);
      }
      // Outside the condition, so that an empty band counts too; without it the wait below would
      // never end. The band's painter has already finished here.
      drawn.release();
    });
  }
  drawn.acquire(bands);
  ++drawings_;
}

void WorldMapCanvas::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const model::MapRect rect = mapRect();
  // A widget without room for the map paints nothing and keeps the stored drawing.
  if (rect.width <= 0 || rect.height <= 0) return;
  // Drawn at the resolution the pixels land at: the device's pixel ratio, or the scale of the
  // painter the widget is rendered with.
  const QTransform to_device = painter.deviceTransform();
  // m11 is the plain horizontal scale only while the transform has no rotation or shear;
  // otherwise, or when mirrored, the device's pixel ratio is used.
  const double scale = to_device.type() <= QTransform::TxScale && to_device.m11() > 0 ? to_device.m11()
                                                                                       : painter.device()->devicePixelRatioF();
  Look now = look(rect, scale);
  // An empty drawn_look_, as at first and after hiding, differs from any look and so forces a
  // drawing.
  if (drawn_look_ != now) {
    draw(now);
    drawn_look_ = std::move(now);
  }
  painter.drawImage(drawing_at_, drawing_);
}

void WorldMapCanvas::hideEvent(QHideEvent* event) {
  // A hidden map keeps no drawing (at scale 2 it takes some megabytes); showing draws it again.
  drawing_ = QImage();
  // Must go together with the image: with the old look kept, paintEvent would take the empty image
  // for a finished drawing.
  drawn_look_.reset();
  QWidget::hideEvent(event);
}

void WorldMapCanvas::mouseMoveEvent(QMouseEvent* event) {
  hoverAt(event->position());
  QWidget::mouseMoveEvent(event);
}

void WorldMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The country is the one under the pointer at release, not at the press. A point that belongs
    // to no country emits nothing.
    if (auto code = codeAt(event->position())) emit countryClicked(*code);
  }
  QWidget::mouseReleaseEvent(event);
}

void WorldMapCanvas::leaveEvent(QEvent* event) {
  hoverAt(std::nullopt);
  QWidget::leaveEvent(event);
}

// ---- the view

ConnectionsMapView::ConnectionsMapView(core::DaemonClient& client, QWidget* leading, Options options, QWidget* parent)
    : QWidget(parent), client_(client), options_(std::move(options)) {
  // An empty locale means the system's, in Qt's form such as en_GB.
  if (options_.locale.empty()) options_.locale = QLocale::system().name().toStdString();
  setObjectName(QStringLiteral("connectionsMap"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The bar's organisation chip stays hidden in this view, as rebuildChips passes no title for it,
  // so that signal is left unconnected.
  bar_ = new TrafficFilterBar(client_, leading, QStringLiteral("Click a country or an app to filter"), this);
  // The member pointer names the filter field, which lets clear and toggle serve both the app and
  // the country.
  connect(bar_, &TrafficFilterBar::appCleared, this, [this] { clear(&model::TrafficFilter::process); });
  connect(bar_, &TrafficFilterBar::countryCleared, this, [this] { clear(&model::TrafficFilter::country); });
  column->addWidget(bar_);
  column->addWidget(traffic_divider(Qt::Horizontal));

  // The body: a note while there are no rows, else the map column beside the side panel.
  body_ = new QStackedWidget(this);
  // The note has to be added first: rebuild selects the pages by index, 0 for the note and 1 for
  // the content.
  body_->addWidget(no_traffic_note());

  auto* content = new QWidget;
  auto* content_row = new QHBoxLayout(content);
  content_row->setContentsMargins(0, 0, 0, 0);
  content_row->setSpacing(0);
  auto* map_column = new QWidget;
  auto* map_layout = new QVBoxLayout(map_column);
  map_layout->setContentsMargins(12, 12, 12, 12);
  map_layout->setSpacing(8);
  canvas_ = new WorldMapCanvas;
  map_layout->addWidget(canvas_, 1);
  connect(canvas_, &WorldMapCanvas::countryClicked, this, [this](const std::string& code) { clickCountry(code); });
  totals_ = new QHBoxLayout;
  totals_->setSpacing(8);
  map_layout->addLayout(totals_);
  content_row->addWidget(map_column, 1);
  content_row->addWidget(traffic_divider(Qt::Vertical));

  auto* panel_scroll = new QScrollArea;
  panel_scroll->setObjectName(QStringLiteral("mapSidePanel"));
  panel_scroll->setFixedWidth(280);
  // The panel takes the scroll area's width instead of its own hint. With no horizontal scroll
  // bar, long rows must shrink, as MiddleElidedLine can.
  panel_scroll->setWidgetResizable(true);
  panel_scroll->setFrameShape(QFrame::NoFrame);
  panel_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* panel = new QWidget;
  auto* panel_column = new QVBoxLayout(panel);
  panel_column->setContentsMargins(12, 12, 12, 12);
  panel_column->setSpacing(12);
  // Stores the new list's layout in the given member and returns the widget for the card, so the
  // rebuild can later refill the list without touching the card.
  auto make_list = [](QVBoxLayout*& into, int spacing) {
    auto* list = new QWidget;
    into = new QVBoxLayout(list);
    into->setContentsMargins(0, 0, 0, 0);
    into->setSpacing(spacing);
    return list;
  };
  destinations_card_ = new SectionCard(QStringLiteral("Destinations"), QString(), make_list(destinations_, 6));
  destinations_card_->setObjectName(QStringLiteral("destinationsCard"));
  panel_column->addWidget(destinations_card_);
  apps_card_ = new SectionCard(QStringLiteral("Apps"), QStringLiteral("↓ received ↑ sent"), make_list(apps_, 2));
  apps_card_->setObjectName(QStringLiteral("appsCard"));
  panel_column->addWidget(apps_card_);
  countries_card_ = new SectionCard(QStringLiteral("Countries"), QStringLiteral("0"), make_list(countries_, 2));
  countries_card_->setObjectName(QStringLiteral("countriesCard"));
  panel_column->addWidget(countries_card_);
  panel_column->addStretch(1);
  panel_scroll->setWidget(panel);
  content_row->addWidget(panel_scroll);
  body_->addWidget(content);
  column->addWidget(body_, 1);
  column->addWidget(traffic_divider(Qt::Horizontal));

  // The footer.
  auto* footer = new QWidget(this);
  auto* footer_row = new QHBoxLayout(footer);
  footer_row->setContentsMargins(16, 8, 16, 8);
  footer_row->setSpacing(24);
  footer_in_ = map_text(QString(), TextStyle::Body, true, footer);
  footer_in_->setObjectName(QStringLiteral("footerIn"));
  footer_total_ = map_text(QString(), TextStyle::Title3, false, footer);
  footer_total_->setObjectName(QStringLiteral("footerTotal"));
  QFont total_font = AppTheme::font(TextStyle::Title3);
  total_font.setWeight(QFont::DemiBold);
  footer_total_->setFont(total_font);
  footer_out_ = map_text(QString(), TextStyle::Body, true, footer);
  footer_out_->setObjectName(QStringLiteral("footerOut"));
  credit_ = map_text(QString::fromStdString(model::map_credit_line()), TextStyle::Caption, true, footer);
  credit_->setObjectName(QStringLiteral("creditLine"));
  credit_->setWordWrap(true);
  credit_->setMinimumWidth(0);
  // The credit's width is ignored, so a long line wraps instead of making the view wider.
  credit_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  credit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  footer_row->addWidget(footer_in_);
  footer_row->addWidget(footer_total_);
  footer_row->addWidget(footer_out_);
  footer_row->addStretch(1);
  footer_row->addWidget(credit_, 4);
  column->addWidget(footer);

  connect(&client_, &core::DaemonClient::topHostsChanged, this, [this] { rebuild(); });
  if (options_.names != nullptr) {
    // Only the panel is rebuilt, because host names appear nowhere else in this view.
    connect(options_.names, &core::HostNames::namesChanged, this, [this] { rebuildPanel(); });
  }
  // Comes last, since it uses the widgets created above.
  rebuild();
}

// Rebuilds at once, unlike toggle, and so deletes the current rows before it returns; a row's own
// click handler must not call it.
void ConnectionsMapView::setFilter(model::TrafficFilter filter) {
  filter_ = std::move(filter);
  rebuild();
}

void ConnectionsMapView::clickCountry(const std::string& code) {
  toggle(&model::TrafficFilter::country, code);
}

void ConnectionsMapView::clear(std::optional<std::string> model::TrafficFilter::*field) {
  (filter_.*field).reset();
  // The filter has already changed when this returns, but the display follows from the event loop.
  // With `this` as the context, Qt drops the queued call if the view is destroyed first.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ConnectionsMapView::toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value) {
  auto& slot = filter_.*field;
  // A second click on the same value clears it: with DE set, DE empties the field and FR replaces
  // it.
  if (slot == value) {
    slot.reset();
  } else {
    slot = value;
  }
  // The row that was clicked is deleted by the rebuild: let its click end first.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

QString ConnectionsMapView::nameOf(const std::string& code) const {
  return map_shown(model::filter_value_label(client_.topHosts(), code, model::GroupDimension::Country, options_.locale));
}

void ConnectionsMapView::rebuild() {
  // Decided by the unfiltered rows, so a filter that admits nothing still shows the map and a way
  // to clear it.
  body_->setCurrentIndex(client_.topHosts().empty() ? 0 : 1);
  rebuildChips();
  rebuildMap();
  rebuildPanel();
  rebuildFooter();
}

void ConnectionsMapView::rebuildChips() {
  std::optional<QString> country;
  if (filter_.country) country = nameOf(*filter_.country);
  bar_->setFilter(filter_, std::nullopt, country);
}

QWidget* ConnectionsMapView::totalButton(const model::GroupKey& key, const model::TrafficBytes& traffic) {
  auto* button = new QToolButton;
  const bool selected = filter_.country == key.id;
  // An id other than \"local\" is named as the unknown total; rebuildMap passes just these two.
  button->setObjectName(key.id == "local" ? QStringLiteral("totalLocal") : QStringLiteral("totalUnknown"));
  button->setText(literal_ampersands(QString::fromStdString(key.icon.value_or("")) + QStringLiteral(" ") +
                                     QString::fromStdString(key.label) + QStringLiteral("  ") + map_bytes(traffic.total())));
  button->setAccessibleName(QString::fromStdString(key.label));
  button->setFont(AppTheme::font(TextStyle::Caption));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  QColor tint = selected ? palette::faded(palette::blue(*this), 0.15) : palette().color(QPalette::WindowText);
  if (!selected) tint.setAlphaF(0.06F);
  button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; padding: 4px 8px; }")
                            .arg(map_rgba(tint)));
  // The click needs its own copy, as `key` refers to a local of rebuildMap that is gone by then.
  const std::string id = key.id;
  connect(button, &QToolButton::clicked, this, [this, id] { toggle(&model::TrafficFilter::country, id); });
  return button;
}

void ConnectionsMapView::rebuildMap() {
  // The map ignores the country filter, so a chosen country never hides the others.
  std::vector<model::HostTraffic> rows;
  for (const auto& row : client_.topHosts()) {
    // Rows are tested with the country dimension left out, while an app filter still applies, so
    // the shades show the chosen app's traffic.
    if (filter_.admits(row, model::GroupDimension::Country)) rows.push_back(row);
  }
  const model::CountryTraffic countries(rows);
  // The canvas gets a copy, as the local and unknown sums are still read below.
  canvas_->setTraffic(countries, [this](const std::string& code) { return nameOf(code); });
  canvas_->setSelected(filter_.country);

  // The whole row, with its stretch and legend, is made anew, so the old one must go first or the
  // widgets would pile up.
  clear_layout(totals_);
  // The ids double as filter values: clicking a total puts \"local\" or \"unknown\" in the country
  // field.
  const model::GroupKey local{"local", "Local Network", std::string("🏠"), std::nullopt, std::nullopt};
  const model::GroupKey unknown{"unknown", "Unknown country", std::string("🌐"), std::nullopt, std::nullopt};
  totals_->addWidget(totalButton(local, countries.local));
  totals_->addWidget(totalButton(unknown, countries.unknown));
  totals_->addStretch(1);
  totals_->addWidget(new MapLegend);
}

QWidget* ConnectionsMapView::destinationRow(const model::Destination& destination) {
  std::optional<std::string> label;
  if (options_.hostName) label = options_.hostName(destination.ip);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("destinationRow"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  // The first line is the host's name, or its address when no name is known.
  auto* first = new MiddleElidedLine(map_shown(label.value_or(destination.ip)));
  first->setObjectName(QStringLiteral("destinationName"));
  first->setFont(AppTheme::font(TextStyle::Caption));
  texts->addWidget(first);
  std::string apps;
  for (const auto& app : destination.apps) apps += (apps.empty() ? "" : ", ") + app;
  std::vector<std::string> parts;
  // The address moves to the second line only when a name took the first. With a name, the line
  // reads \"address · organisation · app1, app2\", and missing parts leave no separator behind.
  if (label) parts.push_back(destination.ip);
  if (destination.place.org) parts.push_back(*destination.place.org);
  if (!apps.empty()) parts.push_back(apps);
  std::string details;
  for (const auto& part : parts) details += (details.empty() ? "" : " · ") + part;
  auto* second = new MiddleElidedLine(map_shown(details));
  second->elide_ = Qt::ElideRight;
  second->setObjectName(QStringLiteral("destinationDetails"));
  second->setFont(AppTheme::font(TextStyle::Caption2));
  QPalette grey = second->palette();
  grey.setColor(QPalette::WindowText, palette::secondary(*this));
  second->setPalette(grey);
  texts->addWidget(second);
  line->addLayout(texts, 1);
  auto* total = map_text(map_bytes(destination.total), TextStyle::Caption, true);
  total->setObjectName(QStringLiteral("destinationTotal"));
  line->addWidget(total, 0, Qt::AlignTop);
  // Tooltips guess at rich text, so the text is converted: markup in it shows literally and the
  // line break is kept.
  row->setToolTip(Qt::convertFromPlainText(map_shown(destination.ip) + QStringLiteral("\n") + map_shown(apps)));
  return row;
}

void ConnectionsMapView::rebuildPanel() {
  clear_layout(destinations_);
  clear_layout(apps_);
  clear_layout(countries_);
  const auto& rows = client_.topHosts();
  // An organisation in the filter does not count here, so on its own it leaves both cards hidden.
  const bool filtered = filter_.country || filter_.process;
  destinations_card_->setVisible(filtered);
  apps_card_->setVisible(filtered);
  // Gets the full number of entries, not the number left over, and returns null when there is no
  // text to show.
  auto more_line = [](std::size_t count, const QString& name) -> QLabel* {
    const auto more = model::map_more_text(count);
    if (!more) return nullptr;
    auto* label = map_text(QString::fromStdString(*more), TextStyle::Caption, true);
    label->setObjectName(name);
    return label;
  };
  if (filtered) {
    std::vector<model::HostTraffic> admitted;
    for (const auto& row : rows) {
      if (filter_.admits(row)) admitted.push_back(row);
    }
    const auto destinations = model::Destination::merge(admitted);
    // The subtitle counts all merged destinations, while the list below stops at kMapListRows.
    destinations_card_->setSubtitle(QString::fromStdString(model::hosts_subtitle(destinations.size())));
    for (std::size_t i = 0; i < destinations.size() && i < model::kMapListRows; ++i) {
      destinations_->addWidget(destinationRow(destinations[i]));
    }
    if (auto* more = more_line(destinations.size(), QStringLiteral("moreDestinations"))) destinations_->addWidget(more);

    // Gets all rows together with the filter, not the admitted ones, so slices applies the filter
    // in its own way for this dimension.
    const auto apps = model::TrafficBreakdown::slices(rows, model::GroupDimension::App, filter_, options_.locale);
    // The first slice sets the scale for the bars, which relies on the slices coming largest
    // first. An empty list gives 0.
    const std::uint64_t largest = apps.empty() ? 0 : apps.front().total();
    for (std::size_t i = 0; i < apps.size() && i < model::kMapListRows; ++i) {
      const auto& slice = apps[i];
      auto* row = new SliceRow(slice, largest, filter_.process == slice.id(),
                               QString::fromStdString(model::map_traffic_line(slice.bytes_in, slice.bytes_out)),
                               std::nullopt);
      row->setObjectName(QStringLiteral("appRow"));
      // Copied because `slice` refers into a local list that ends with this method, while the row
      // lives on.
      const std::string id = slice.id();
      connect(row, &SliceRow::clicked, this, [this, id] { toggle(&model::TrafficFilter::process, id); });
      apps_->addWidget(row);
    }
    if (auto* more = more_line(apps.size(), QStringLiteral("moreApps"))) apps_->addWidget(more);
  }

  // Countries are listed with or without a filter and are not cut at kMapListRows.
  const auto countries = model::TrafficBreakdown::slices(rows, model::GroupDimension::Country, filter_, options_.locale);
  countries_card_->setSubtitle(QString::number(countries.size()));
  const std::uint64_t largest = countries.empty() ? 0 : countries.front().total();
  for (const auto& slice : countries) {
    auto* row = new SliceRow(slice, largest, filter_.country == slice.id(), std::nullopt, std::nullopt);
    row->setObjectName(QStringLiteral("countryRow"));
    const std::string id = slice.id();
    connect(row, &SliceRow::clicked, this, [this, id] { toggle(&model::TrafficFilter::country, id); });
    countries_->addWidget(row);
  }
}

void ConnectionsMapView::rebuildFooter() {
  // Sums the rows through the whole filter, the country included, so the footer can show less than
  // the map, which leaves that field out.
  const auto totals = model::TrafficBreakdown::totals(client_.topHosts(), filter_);
  footer_in_->setText(QStringLiteral("↓ ") + map_bytes(totals.bytes_in));
  footer_total_->setText(map_bytes(totals.total()));
  footer_out_->setText(QStringLiteral("↑ ") + map_bytes(totals.bytes_out));
}

}  // namespace ondara::ui
