/*
 * Runs a network path diagnosis against one host and shows it as a scrolling stack of cards:
 * target, verdict, ping chart, route table, VPN tunnels and resolver comparison. The view holds no
 * run of its own: a DiagnoseSession keeps it, and a DaemonClient carries its start and stop
 * requests to the daemon and brings events, paths, places and resolver answers back. Events go
 * from the handler set in showEvent into the session, and the changed signals of session and
 * client lead to scheduleRedraw. That folds a burst of signals into one redraw, which reads both
 * objects afresh and rebuilds the cards from them. The small widgets are handed finished values to
 * draw, while texts, scales and verdicts come from the model functions.
 */
#include "ondara/ui/diagnose/diagnose_view.hpp"

#include <algorithm>
#include <cmath>

#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/wrapping_row_layout.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace diagnose_view_detail {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Plain text format keeps Qt from reading markup in names that come from the network. Without a
// colour the label follows the palette it inherits; with one, the colour is fixed in the label's
// own palette until the label is built again. The label has no parent yet, so the caller must put
// it into a layout.
QLabel* label(const QString& content, TextStyle style, std::optional<QColor> color = std::nullopt) {
  auto* l = new QLabel(content);
  l->setTextFormat(Qt::PlainText);
  l->setFont(AppTheme::font(style));
  if (color) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, *color);
    l->setPalette(p);
  }
  return l;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A plain line is drawn in the widget's foreground role, so this makes it fainter than text
  // while still following the theme.
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// The width of each column of the route table.
// Together with their spacing they fit the view of a window of the default size (1120 wide), so
// that the State column is never cut or scrolled to.
constexpr int kColumns[] = {28, 170, 230, 44, 110, 64, 130};
// How far each column gives way in a narrower view: the least ones with their spacing fit the view
// of a window of the least size (860 wide), the State column still whole.
constexpr int kLeastColumns[] = {28, 110, 120, 44, 60, 52, 100};
// The most a host, process or service name takes in a quick target or a tunnel's row.
constexpr int kQuickNameWidth = 200;

// The widget is passed for its palette, so the colours fit the current theme. A rate-limited hop
// gets the neutral grey and not a warning colour. The return after the switch covers a value
// outside the four named states.
QColor state_color(model::HopState state, const QWidget& w) {
  switch (state) {
    case model::HopState::Good: return palette::green(w);
    case model::HopState::Slow: return palette::orange(w);
    case model::HopState::Losing: return palette::red(w);
    case model::HopState::RateLimited: return palette::secondary(w);
  }
  return palette::secondary(w);
}

// A figure tile: a caption over a large value on a light rounded surface.
class Tile final : public QWidget {
 public:
  // The colours are taken from the theme widget because the tile has no parent yet and so has not
  // inherited the view's palette. A missing value is shown as a dash, and the accessible name says
  // the same. An alert turns just the value red; the caption stays grey.
  Tile(const model::DiagnoseTile& tile, const QWidget& theme) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    column->addWidget(label(q(tile.title), TextStyle::Caption, palette::secondary(theme)));
    auto* value = label(q(tile.value.value_or("—")), TextStyle::Title3,
                        tile.alert ? std::optional<QColor>(palette::red(theme)) : std::nullopt);
    QFont f = value->font();
    f.setWeight(QFont::DemiBold);
    value->setFont(f);
    value->setObjectName(QStringLiteral("tileValue"));
    column->addWidget(value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(q(tile.title + ": " + tile.value.value_or("—")));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Taken from the tile's own palette at paint time, unlike the text colours, which were fixed
    // in the constructor.
    p.setBrush(palette::faded(AppTheme::cardBackground(palette()), 0.5));
    // The half-pixel inset keeps the antialiased edge inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// One hop of the route: focusable, a click or Enter pings its address.
class HopRow final : public QWidget {
 public:
  // An empty ping function marks a hop that never gave an address. Such a row takes no focus and
  // keeps the arrow cursor, and both event handlers test the function before calling it, since
  // calling an empty std::function throws.
  HopRow(std::function<void()> ping, bool highlighted) : ping_(std::move(ping)), highlighted_(highlighted) {
    setFocusPolicy(ping_ ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(ping_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (highlighted_) p.fillRect(rect(), palette::faded(palette::blue(*this), 0.15));
    if (hasFocus()) {
      p.setPen(QPen(palette::faded(palette::blue(*this), 0.6), 1));
      p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }
  // Any mouse button counts. The call to ping_ comes last because it leads into the session, whose
  // change signal has this table rebuilt; scheduleRedraw puts that off to the event loop, so the
  // row is not replaced while its own handler still runs.
  void mousePressEvent(QMouseEvent* event) override {
    QWidget::mousePressEvent(event);
    if (ping_) ping_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Return is the main key and Enter the one on the number pad; Qt reports them as different
    // keys. Other keys go to the base class, which lets them travel up to the view, where Escape
    // stops a run.
    if (ping_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
      ping_();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  std::function<void()> ping_;
  bool highlighted_;
};

// The green dot beside the running clock.
class RunningDot final : public QWidget {
 public:
  RunningDot() { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::green(*this));
    p.drawEllipse(QRectF(rect()));
  }
};

// The heading and the hop rows are separate layouts that know nothing of each other. They line up
// because both take their margins and spacing from here and their column widths from add_cell.
QHBoxLayout* table_row(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(12);
  return layout;
}

// Every row gives each column the same share whatever its cells hold, so the columns stay lined up.
void add_cell(QHBoxLayout* row, QWidget* cell, int column) {
  cell->setMinimumWidth(kLeastColumns[column]);
  cell->setMaximumWidth(kColumns[column]);
  cell->setSizePolicy(QSizePolicy::Ignored, cell->sizePolicy().verticalPolicy());
  row->addWidget(cell, kColumns[column]);
}

}  // namespace diagnose_view_detail

using namespace diagnose_view_detail;

// ---- the ping chart

PingChart::PingChart(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends move events only while a button is held, and the hover tag would
  // not follow the pointer.
  setMouseTracking(true);
  setAccessibleName(QStringLiteral("Ping round trip, last 2 minutes"));
  // Equal minimum and maximum fix the height, while the width is left to the layout. The geometry
  // is therefore worked out anew from the current size at each use.
  setMinimumHeight(170);
  setMaximumHeight(170);
}

void PingChart::setSeries(model::PingSeries series) {
  series_ = std::move(series);
  update();
}

// Stores the pointer's horizontal position in pixels, not a sample index. When new samples arrive
// under a resting pointer, the tag thus shows the sample that now lies there. An empty value takes
// the rule and the tag away.
void PingChart::setHover(std::optional<double> x) {
  hover_ = x;
  update();
}

// Turns the stored position into a sample by the same geometry that paintEvent uses, so the tag
// and the rule speak of the same sample. The result is empty when nothing is hovered or no sample
// belongs to the position, and "lost" for a sample without a round trip.
QString PingChart::hoverText() const {
  if (!hover_) return {};
  const model::PingChartGeometry g{double(width()), double(height())};
  const auto index = g.hover_index(*hover_, series_.samples.size());
  if (!index) return {};
  const auto& sample = series_.samples[*index];
  return sample.ms ? q(model::format_number("%.1f ms", *sample.ms)) : QStringLiteral("lost");
}

void PingChart::mouseMoveEvent(QMouseEvent* event) {
  setHover(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void PingChart::leaveEvent(QEvent* event) {
  setHover(std::nullopt);
  QWidget::leaveEvent(event);
}

// Paints from back to front: grid and axis figures, loss marks, the round trip line, the time
// labels, then the hover rule and its tag. The early return leaves the widget blank when the
// geometry reports that it has no room to draw in.
void PingChart::paintEvent(QPaintEvent*) {
  const model::PingChartGeometry g{double(width()), double(height())};
  if (!g.drawable()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = palette::secondary(*this);
  // The grid and the line must use the same axis top; otherwise the line would not match the
  // figures beside it.
  const double top = model::ping_axis_top(series_);
  QFont small = font();
  small.setPixelSize(9);
  p.setFont(small);
  const QFontMetricsF metrics(small);
  for (const std::int64_t v : model::ping_grid(top)) {
    const double y = g.y(double(v), top);
    p.setPen(QPen(palette::faded(secondary, 0.2), 1));
    p.drawLine(QPointF(g.plot_left(), y), QPointF(g.plot_right(), y));
    const QString text = QString::number(v) + QStringLiteral(" ms");
    const double w = metrics.horizontalAdvance(text);
    p.setPen(secondary);
    // The figure's box ends 4 pixels left of the plot and is centred on its grid line. Its width
    // is the measured text width, so longer figures grow to the left.
    p.drawText(QRectF(g.plot_left() - 4 - w, y - metrics.height() / 2, w, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
               text);
  }
  const auto& samples = series_.samples;
  const std::size_t n = samples.size();
  const QColor red = palette::red(*this);
  for (std::size_t i = 0; i < n; ++i) {
    // The mark is 3 pixels wide and centred on the sample's position, over the full height of the
    // plot, as a lost packet has no round trip to place it by. It is painted before the line, so
    // the line stays on top.
    if (!samples[i].ms) p.fillRect(QRectF(g.x(i, n) - 1.5, g.plot_top(), 3, g.plot_height()), palette::faded(red, 0.55));
  }
  QPainterPath line;
  // Says whether the next answered sample continues the current stroke. A lost packet ends the
  // stroke, so the line never bridges a gap: samples of 20, 22, lost, 21 and 23 ms give one stroke
  // from 20 to 22 and another from 21 to 23.
  bool open = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!samples[i].ms) {
      open = false;
      continue;
    }
    const QPointF at(g.x(i, n), g.y(*samples[i].ms, top));
    if (open) {
      line.lineTo(at);
    } else {
      line.moveTo(at);
      open = true;
    }
  }
  QPen pen(palette::cyan(*this), 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);
  p.setPen(secondary);
  const double below = g.plot_bottom() + 2;
  p.drawText(QRectF(g.plot_left(), below, 100, 14), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("\u22122 min"));
  p.drawText(QRectF(g.plot_right() - 100, below, 100, 14), Qt::AlignRight | Qt::AlignTop, QStringLiteral("now"));

  // What follows belongs to the hover alone. The index is looked up again here because the rule
  // snaps to the sample's position and not to the pointer.
  if (!hover_) return;
  const auto index = g.hover_index(*hover_, n);
  if (!index) return;
  const double rule_x = g.x(*index, n);
  p.fillRect(QRectF(rule_x, g.plot_top(), 1, g.plot_height()), secondary);
  const QString tag = hoverText();
  QFont caption = AppTheme::font(TextStyle::Caption);
  caption.setWeight(QFont::DemiBold);
  p.setFont(caption);
  const QFontMetricsF tm(caption);
  // The tag sits 6 pixels right of the rule but starts no further right than 70 pixels before the
  // plot's end. With the plot ending at 600, a rule at 500 puts the tag at 506, while a rule at
  // 550 puts it at 530, across the rule. The extra 8 pixels each way are the 4 pixel padding that
  // the text's box takes off again.
  const QRectF box(std::min(g.plot_right() - 70, rule_x + 6), g.plot_top(), tm.horizontalAdvance(tag) + 8,
                   tm.height() + 8);
  p.setPen(Qt::NoPen);
  p.setBrush(AppTheme::material(palette(), Material::Regular));
  p.drawRoundedRect(box, 4, 4);
  p.setPen(samples[*index].ms ? palette().color(QPalette::WindowText) : red);
  p.drawText(box.adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignVCenter, tag);
}

// ---- one hop's latency bar

LatencyRange::LatencyRange(model::HopStats stats, double scale, QColor color, QWidget* parent)
    : QWidget(parent), stats_(std::move(stats)), scale_(scale), color_(std::move(color)) {
  setFixedSize(200, 14);
}

void LatencyRange::paintEvent(QPaintEvent*) {
  // Nothing is drawn for a hop without answers, which also keeps the mean below from dividing by
  // zero. Writing the scale test as a negation rejects not-a-number along with zero and negative
  // scales.
  if (stats_.received == 0 || !stats_.min || !stats_.max || !(scale_ > 0)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  // Odd round trips (negative, not a number) are drawn at the left edge.
  const auto share = [this](double ms) { return std::isfinite(ms) ? std::clamp(ms / scale_, 0.0, 1.0) : 0.0; };
  // The band runs from the least to the greatest round trip and the dot marks the mean. At a scale
  // of 50 ms and a width of 100, a hop with 10 to 30 ms and a total of 100 ms over 5 answers gets
  // a band from 20 to 60 and a dot at 40.
  const double x0 = w * share(*stats_.min);
  const double x1 = w * share(*stats_.max);
  p.setPen(Qt::NoPen);
  p.setBrush(palette::faded(palette::secondary(*this), 0.5));
  // At least 2 pixels wide, so the band does not vanish when the least and the greatest round trip
  // are equal.
  p.drawRoundedRect(QRectF(x0, h / 2 - 2, std::max(x1 - x0, 2.0), 4), 2, 2);
  p.setBrush(color_);
  p.drawEllipse(QPointF(w * share(stats_.total / stats_.received), h / 2), 5, 5);
}

// ---- the view

DiagnoseView::DiagnoseView(core::DaemonClient& client, QWidget* leading, Options options, QWidget* parent)
    : QWidget(parent), client_(client), options_(std::move(options)) {
  setObjectName(QStringLiteral("diagnoseView"));
  // Options left empty get working defaults here, so the rest of the view can use them without
  // testing.
  hosts_ = options_.hosts ? options_.hosts : &core::HostNames::shared();
  if (!options_.systemTargets) options_.systemTargets = [] { return core::system_quick_targets(); };
  if (!options_.publicResolvers) {
    // Reads the settings at each call, and quickTargets calls it on each redraw, so an edited list
    // shows up without rebuilding the view.
    options_.publicResolvers = [] {
      std::vector<std::string> out;
      for (const auto& a : QSettings().value(QStringLiteral("diagnose/publicResolvers")).toStringList()) {
        out.push_back(a.trimmed().toStdString());
      }
      return out;
    };
  }
  // The session reaches the daemon only while the client lives.
  QPointer<core::DaemonClient> weak(&client_);
  // The session knows the daemon just through this function. A start carries the target, the run
  // and the trace; the other kind of request is a stop and needs none of them.
  session_ = std::make_unique<core::DiagnoseSession>(
      [weak](const core::DiagnoseSession::Request& r) {
        if (!weak) return;
        if (r.kind == core::DiagnoseSession::Request::Kind::Start) {
          weak->startDiagnose(r.target, r.run, r.trace);
        } else {
          weak->stopDiagnose();
        }
      },
      options_.random);
  if (options_.clock) session_->setClock(options_.clock);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(12, 6, 12, 6);
  header_row->setSpacing(8);
  // Adding the widget to the header's layout makes the header its parent, so the view then owns
  // it.
  if (leading) header_row->addWidget(leading);
  header_row->addStretch(1);
  column->addWidget(header);
  column->addWidget(divider());

  auto* scroll = new QScrollArea(this);
  // Lets the body follow the width of the scroll area. The wrapping texts, the quick targets and
  // the shrinking route columns depend on this; otherwise the body would keep its own preferred
  // width.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* stack = new QVBoxLayout(body);
  stack->setContentsMargins(18, 18, 18, 18);
  stack->setSpacing(14);
  stack->addWidget(buildTargetCard());

  failure_ = new QWidget;
  auto* failure_row = new QHBoxLayout(failure_);
  failure_row->setContentsMargins(0, 0, 0, 0);
  failure_row->setSpacing(6);
  failure_row->addWidget(new SymbolView("exclamationmark.triangle", palette::orange(*this), 14));
  failure_text_ = label({}, TextStyle::Callout, palette::orange(*this));
  failure_text_->setObjectName(QStringLiteral("failureLine"));
  failure_text_->setWordWrap(true);
  failure_row->addWidget(failure_text_, 1);
  stack->addWidget(failure_);

  // Verdict.
  auto* verdict = new QWidget;
  auto* verdict_column = new QVBoxLayout(verdict);
  verdict_column->setContentsMargins(0, 0, 0, 0);
  verdict_column->setSpacing(10);
  auto* sentence_row = new QHBoxLayout;
  sentence_row->setSpacing(10);
  verdict_icon_ = new SymbolView("hourglass", palette::secondary(*this), 20);
  sentence_row->addWidget(verdict_icon_, 0, Qt::AlignTop);
  verdict_text_ = label({}, TextStyle::Headline);
  verdict_text_->setObjectName(QStringLiteral("verdictText"));
  verdict_text_->setWordWrap(true);
  sentence_row->addWidget(verdict_text_, 1);
  verdict_column->addLayout(sentence_row);
  // A layout of its own, so that rebuildVerdict can clear the tiles without touching the sentence
  // above them.
  tiles_ = new QHBoxLayout;
  tiles_->setSpacing(10);
  verdict_column->addLayout(tiles_);
  verdict_card_ = new SectionCard(QStringLiteral("Verdict"), std::nullopt, verdict);
  stack->addWidget(verdict_card_);

  // Ping.
  auto* ping = new QWidget;
  auto* ping_column = new QVBoxLayout(ping);
  ping_column->setContentsMargins(0, 0, 0, 0);
  ping_column->setSpacing(6);
  chart_ = new PingChart;
  ping_column->addWidget(chart_);
  auto* ping_note = label(
      QStringLiteral("One packet per second, 60 packets. Red marks are lost packets; hover for the exact value."),
      TextStyle::Caption2, palette::secondary(*this));
  ping_note->setWordWrap(true);
  ping_column->addWidget(ping_note);
  ping_card_ = new SectionCard(QStringLiteral("Ping"), std::nullopt, ping);
  stack->addWidget(ping_card_);

  // Route.
  auto* route = new QWidget;
  auto* route_column = new QVBoxLayout(route);
  route_column->setContentsMargins(0, 0, 0, 0);
  route_column->setSpacing(6);
  // The rows have their own layout inside the card: rebuildRoute empties it on each redraw, and
  // the note below must survive that.
  route_rows_ = new QVBoxLayout;
  route_rows_->setSpacing(6);
  route_column->addLayout(route_rows_);
  route_note_ = label(q(model::route_note({})), TextStyle::Caption2, palette::secondary(*this));
  route_note_->setObjectName(QStringLiteral("routeNote"));
  route_note_->setWordWrap(true);
  route_column->addWidget(route_note_);
  route_card_ = new SectionCard(QStringLiteral("Route"), std::nullopt, route);
  stack->addWidget(route_card_);

  // VPN and route.
  auto* vpn = new QWidget;
  vpn_rows_ = new QVBoxLayout(vpn);
  vpn_rows_->setContentsMargins(0, 0, 0, 0);
  vpn_rows_->setSpacing(6);
  vpn_card_ = new SectionCard(QStringLiteral("VPN and route"), std::nullopt, vpn);
  stack->addWidget(vpn_card_);

  // DNS.
  auto* dns = new QWidget;
  auto* dns_column = new QVBoxLayout(dns);
  dns_column->setContentsMargins(0, 0, 0, 0);
  dns_column->setSpacing(8);
  auto* compare_row = new QHBoxLayout;
  compare_row->setSpacing(8);
  auto* compare = new QPushButton(QStringLiteral("Compare resolvers"));
  compare->setObjectName(QStringLiteral("compareResolvers"));
  connect(compare, &QPushButton::clicked, this, [this] { client_.compareDns(); });
  compare_row->addWidget(compare);
  auto* compare_note = label(
      QStringLiteral("One query to every configured resolver and to Google, Cloudflare, Quad9 and OpenDNS."),
      TextStyle::Caption2, palette::secondary(*this));
  compare_note->setWordWrap(true);
  compare_row->addWidget(compare_note, 1);
  dns_column->addLayout(compare_row);
  dns_failure_ = label({}, TextStyle::Callout, palette::orange(*this));
  dns_failure_->setObjectName(QStringLiteral("dnsFailure"));
  dns_failure_->setWordWrap(true);
  dns_column->addWidget(dns_failure_);
  dns_rows_ = new QVBoxLayout;
  dns_rows_->setSpacing(4);
  dns_column->addLayout(dns_rows_);
  dns_card_ = new SectionCard(QStringLiteral("DNS"), std::nullopt, dns);
  stack->addWidget(dns_card_);
  stack->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  tick_ = new QTimer(this);
  // The timer does no measuring. Once a second it refreshes the running clock, and updateControls
  // starts and stops it along with that clock.
  tick_->setInterval(1000);
  connect(tick_, &QTimer::timeout, this, [this] { updateControls(); });

  connect(session_.get(), &core::DiagnoseSession::changed, this, [this] { afterSessionChange(); });
  connect(&client_, &core::DaemonClient::changed, this, [this] { scheduleRedraw(); });
  connect(&client_, &core::DaemonClient::isConnectedChanged, this, [this](bool connected) {
    // Tells the session before the controls are brought up to date, so that they already show the
    // state after the lost connection.
    if (!connected) session_->connectionClosed();
    updateControls();
  });
  // A refused or unsent start ends the run: no events will come for it.
  connect(&client_, &core::DaemonClient::failuresChanged, this, [this](const core::DaemonClient::Failures& failures) {
    if (failures.contains(QStringLiteral("StartDiagnose"))) session_->startRefused();
  });
  connect(hosts_, &core::HostNames::namesChanged, this, [this] { scheduleRedraw(); });
  // Gives the cards their first state. The system targets are still missing here, since showEvent
  // is what reads them.
  redraw();
}

// Takes the event handler off the client, which lives on, and gives up the visibility token while
// the session that issued it still exists. Members are destroyed after this body has run.
DiagnoseView::~DiagnoseView() {
  client_.onDiagnoseEvent = nullptr;
  visible_.reset();
}

// Creates the field, the button, the dot and the clock text that updateControls works on, so it
// has to run before the first redraw.
QWidget* DiagnoseView::buildTargetCard() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("targetField"));
  field_->setPlaceholderText(QStringLiteral("Host name or IPv4 address"));
  field_->setMaximumWidth(280);
  field_->setClearButtonEnabled(false);
  connect(field_, &QLineEdit::textChanged, this, [this] { updateControls(); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { startInput(); });
  row->addWidget(field_, 1);
  start_ = new QPushButton(QStringLiteral("Start"));
  start_->setObjectName(QStringLiteral("startStop"));
  start_->setDefault(true);
  // One button does both jobs. It asks the session at the moment of the click and not its own
  // caption, so what it does follows the actual state of the run.
  connect(start_, &QPushButton::clicked, this, [this] {
    if (session_->isRunning()) {
      session_->stop();
    } else {
      startInput();
    }
  });
  row->addWidget(start_);
  running_dot_ = new RunningDot;
  row->addWidget(running_dot_);
  running_ = label({}, TextStyle::Body, palette::secondary(*this));
  running_->setObjectName(QStringLiteral("runningText"));
  row->addWidget(running_);
  row->addStretch(1);
  column->addLayout(row);

  // The quick targets go on in a new line when the card is too narrow for all of them.
  auto* quick = new QWidget;
  quick->setObjectName(QStringLiteral("quickTargets"));
  quick_row_ = new WrappingRowLayout(quick);
  quick_row_->setContentsMargins(0, 0, 0, 0);
  quick_row_->setSpacing(8);
  column->addWidget(quick);
  return new SectionCard(QStringLiteral("Target"), std::nullopt, content);
}

QString DiagnoseView::input() const { return field_->text(); }
void DiagnoseView::setInput(const QString& text) { field_->setText(text); }
void DiagnoseView::startInput() { session_->start(field_->text().toStdString()); }

// Puts the targets together in the order they are shown: the system's own, the public resolvers
// from the options, then those drawn from the client's busiest hosts. Equal addresses from two
// sources are not merged here.
std::vector<model::QuickTarget> DiagnoseView::quickTargets() const {
  std::vector<model::QuickTarget> out = system_targets_;
  for (auto& t : model::public_resolver_targets(options_.publicResolvers())) out.push_back(std::move(t));
  for (auto& t : model::connection_targets(client_.topHosts(), 3)) out.push_back(std::move(t));
  return out;
}

// Gives the run's interface if it is one of the active VPN tunnels. With tunnels on utun3 and
// utun4, a run over utun4 gives utun4, and one over en0 gives nothing. The result is also empty
// while the interface or the network paths are still unknown, so it can change during a run.
std::optional<std::string> DiagnoseView::tunnel() const {
  const auto& iface = session_->interface();
  const auto& paths = client_.networkPaths();
  if (!iface || !paths) return std::nullopt;
  for (const auto& t : paths->tunnels) {
    if (t.interface == *iface) return iface;
  }
  return std::nullopt;
}

// Worked out afresh at each call from the session's route and the client's places, so places that
// arrive late are taken in at the next redraw. The redraw calls it once and hands the list on,
// which makes the verdict and the table rest on the same readings.
std::vector<model::HopReading> DiagnoseView::readings() const {
  return model::PathVerdict::readings(session_->route(), client_.places(), session_->targetIP(), tunnel());
}

std::optional<model::PathVerdict> DiagnoseView::verdict() const { return verdictOf(readings()); }

std::optional<model::PathVerdict> DiagnoseView::verdictOf(const std::vector<model::HopReading>& current) const {
  const auto& s = *session_;
  // A run the lost connection cut short proves nothing about the path.
  if (cutShort()) return std::nullopt;
  // The verdict's name is the address being pinged, as the ping figures belong to it; the run's
  // target stands in until there is one.
  const std::string name = s.pingTarget().value_or(s.target().value_or(""));
  return model::diagnose_verdict(current, s.ping(), name, s.target().value_or(""), s.targetIP(), s.routeSettled());
}

// Told by comparing the failure with the session's constant for a lost connection. Other failures
// do not count, so they do not hold back a verdict.
bool DiagnoseView::cutShort() const {
  const auto& failure = session_->failure();
  return failure && *failure == core::DiagnoseSession::kConnectionGone;
}

// Asks isHidden and not isVisible: the latter is also false when just a parent is hidden, which
// would lose the text while the whole view is off screen.
QString DiagnoseView::failureText() const { return failure_->isHidden() ? QString() : failure_text_->text(); }

// Empty when no name is known for the address, in which case callers show the address. Names found
// later come in through the namesChanged connection, which schedules a redraw.
QString DiagnoseView::hostName(const std::string& ip) const {
  if (auto name = hosts_->name(ip)) return q(*name);
  return {};
}

void DiagnoseView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, as when a minimized window returns. The
  // matching hide left the handler and the token in place, so there is nothing to set up again.
  if (event->spontaneous()) return;
  system_targets_ = options_.systemTargets();
  QPointer<core::DiagnoseSession> session(session_.get());
  // The client has one slot for this handler. The guarded pointer makes an event that comes after
  // the session's end do nothing.
  client_.onDiagnoseEvent = [session](const model::DiagnoseEvent& e) {
    if (session) session->receive(e);
  };
  client_.fetchNetworkPaths(std::nullopt);
  // The token is taken once and kept until the view is hidden or destroyed; a second show without
  // a hide between them must not take another.
  if (!visible_) visible_ = session_->whileVisible();
  redraw();
}

void DiagnoseView::keyPressEvent(QKeyEvent* event) {
  // Escape stops a run from anywhere in the view; the field and the buttons pass it on.
  if (event->key() == Qt::Key_Escape && session_->isRunning()) {
    session_->stop();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Undoes what showEvent set up, in a state from which showEvent can start again.
void DiagnoseView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimizing the window hides it spontaneously: a run goes on.
  if (event->spontaneous()) return;
  client_.onDiagnoseEvent = nullptr;
  visible_.reset();
}

// Puts the rebuild off to the next turn of the event loop and lets further calls before then fall
// away, so ten signals in a row cost one redraw. The delay also matters for clicks: the redraw
// replaces buttons and rows whose handlers may still be running. The view is the timer's context,
// so a destroyed view is not called.
void DiagnoseView::scheduleRedraw() {
  if (redraw_scheduled_) return;
  redraw_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct redraw, as in showEvent, clears the flag. The pending call then has nothing left to
    // do.
    if (redraw_scheduled_) redraw();
  });
}

void DiagnoseView::afterSessionChange() {
  // Asks for the paths again only when the target's address has changed. The session signals far
  // more often than that, and without the comparison each signal would send a request. A target
  // that loses its address counts as a change too and asks without one.
  if (session_->targetIP() != last_target_ip_) {
    last_target_ip_ = session_->targetIP();
    client_.fetchNetworkPaths(last_target_ip_);
  }
  // The button and the clock react at once, since they are cheap and replace no widgets; the cards
  // wait for the scheduled redraw.
  updateControls();
  scheduleRedraw();
}

// Derives the button, the dot, the clock and the timer from the session's state alone and replaces
// no widgets. That makes it cheap enough for each keystroke and each tick.
void DiagnoseView::updateControls() {
  const bool running = session_->isRunning();
  start_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
  // Stop stays available during a run whatever the field holds and even without a connection.
  // Start needs both a valid target and a connected client.
  start_->setEnabled(running || (core::DiagnoseSession::validTarget(field_->text().toStdString()) && client_.isConnected()));
  // A run may be under way before its start time is known. The clock waits for that time, which is
  // also what makes reading it below valid.
  const bool show_clock = running && session_->startedAt().has_value();
  running_dot_->setVisible(show_clock);
  running_->setVisible(show_clock);
  if (show_clock) {
    running_->setText(q(model::running_text(*session_->startedAt(), session_->now(), session_->interface())));
    // Starting an active timer would restart its interval, and frequent session changes could then
    // keep putting the tick off.
    if (!tick_->isActive()) tick_->start();
  } else {
    tick_->stop();
  }
}

void DiagnoseView::redraw() {
  // Cleared first, so that a change signalled while the cards are being rebuilt schedules another
  // redraw and is not lost.
  redraw_scheduled_ = false;
  updateControls();
  rebuildQuickTargets();

  // The session's own failure comes first. The client's failure for the start request fills in
  // when the session has none, and the line is hidden when neither has one.
  std::optional<std::string> failure = session_->failure();
  if (!failure) {
    if (auto it = client_.failures().find(QStringLiteral("StartDiagnose")); it != client_.failures().end()) {
      failure = it->toStdString();
    }
  }
  failure_->setVisible(failure.has_value());
  failure_text_->setText(failure ? q(*failure) : QString());

  const auto current = readings();
  std::vector<std::string> hop_ips;
  // Hops that never answered have no address and are left out; the order along the route is kept.
  for (const auto& r : current) {
    if (r.stats.ip) hop_ips.push_back(*r.stats.ip);
  }
  // Redraw runs on each change of the client, so without remembering the last list the same lookup
  // would go out again and again. The list is stored even when empty, so a route that is cleared
  // and then found again is looked up anew.
  if (hop_ips != last_hop_ips_) {
    last_hop_ips_ = hop_ips;
    if (!hop_ips.empty()) (void)client_.lookupGeo(hop_ips);
  }

  const bool has_target = session_->target().has_value();
  verdict_card_->setVisible(has_target);
  ping_card_->setVisible(has_target);
  route_card_->setVisible(has_target);
  // Without a target the three cards are hidden and their contents left as they were; they are
  // rebuilt once a target is set.
  if (has_target) {
    rebuildVerdict(current);
    ping_card_->setSubtitle(session_->pingTarget() ? std::optional<QString>(q(*session_->pingTarget())) : std::nullopt);
    chart_->setSeries(session_->ping());
    rebuildRoute(current);
  }
  rebuildVpn();
  rebuildDns();
}

void DiagnoseView::rebuildQuickTargets() {
  const auto targets = quickTargets();
  // A button's text: the kind, the address or its host name, and the process that used it.
  // A host or process name from outside is cut in the middle to a part of the card's width: a long
  // one must not make the card, and the view, scroll sideways.
  const QFontMetrics caption(AppTheme::font(TextStyle::Caption));
  const auto cut = [&caption](const QString& text) { return caption.elidedText(text, Qt::ElideMiddle, kQuickNameWidth); };
  std::vector<QString> texts;
  for (const auto& t : targets) {
    QString text = q(t.label) + QStringLiteral("  ");
    const QString name = hostName(t.address);
    text += name.isEmpty() ? q(t.address) : cut(name);
    if (t.detail) text += QStringLiteral("  · ") + cut(q(*t.detail));
    texts.push_back(text);
  }
  // Unchanged texts leave the buttons standing, so a button keeps its focus and a press in
  // progress survives the frequent redraws. The count test lets the very first call through: with
  // no targets both lists are empty and equal, yet the title still has to be made.
  if (texts == shown_targets_ && quick_row_->count() > 0) return;
  shown_targets_ = texts;
  clear_layout(quick_row_);
  auto* title = label(QStringLiteral("Quick targets:"), TextStyle::Caption, palette::secondary(*this));
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  quick_row_->addWidget(title);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // An ampersand in a button's text marks a shortcut letter and would vanish from a process
    // name, so it has to be made literal.
    auto* button = new QPushButton(literal_ampersands(texts[i]));
    button->setObjectName(QStringLiteral("quickTarget"));
    button->setFont(AppTheme::font(TextStyle::Caption));
    button->setToolTip(plain_tool_tip(q(targets[i].address)));
    // The address is copied into the handler, because the list of targets ends with this function.
    // The field is filled as well, so it shows what is being run.
    connect(button, &QPushButton::clicked, this, [this, address = targets[i].address] {
      field_->setText(q(address));
      session_->start(address);
    });
    quick_row_->addWidget(button);
    // As high as the buttons, so the title sits level with the first line's texts.
    title->setFixedHeight(button->sizeHint().height());
  }
}

void DiagnoseView::rebuildVerdict(const std::vector<model::HopReading>& current) {
  const auto& s = *session_;
  const auto v = verdictOf(current);
  using K = model::PathVerdict::Kind;
  // Three cases have no verdict, tested in this order: a run still under way, a run ended by the
  // lost connection, and a finished one with too little data.
  if (!v) {
    verdict_icon_->setSymbol("hourglass");
    verdict_icon_->setColor(palette::secondary(*this));
    verdict_text_->setText(s.isRunning() ? QStringLiteral("Measuring the route…")
                           : cutShort()  ? QStringLiteral("No verdict: the run ended before it finished.")
                                         : QStringLiteral("Not enough data for a verdict."));
  } else {
    switch (v->kind) {
      case K::Healthy:
        verdict_icon_->setSymbol("checkmark.circle.fill");
        verdict_icon_->setColor(palette::green(*this));
        break;
      case K::Delay:
        verdict_icon_->setSymbol("tortoise.fill");
        verdict_icon_->setColor(palette::orange(*this));
        break;
      case K::Loss:
      case K::Unreachable:
        verdict_icon_->setSymbol("exclamationmark.triangle.fill");
        verdict_icon_->setColor(palette::red(*this));
        break;
    }
    verdict_text_->setText(q(v->sentence));
  }
  clear_layout(tiles_);
  for (const auto& tile : model::diagnose_tiles(s.ping())) tiles_->addWidget(new Tile(tile, *this));
}

// Builds the table anew from the readings it is given. Heading and hop rows use the same seven
// column indexes, and the fifth heading is empty because the latency bars stand there without a
// title.
void DiagnoseView::rebuildRoute(const std::vector<model::HopReading>& current) {
  route_card_->setSubtitle(q(model::route_subtitle(current)));
  route_note_->setText(q(model::route_note(current)));
  clear_layout(route_rows_);
  // One scale for the whole table, so a bar twice as long means twice the round trip from row to
  // row.
  const double scale = model::route_scale(current);
  auto* head = new QWidget;
  auto* head_row = table_row(head);
  const char* const titles[] = {"#", "Host", "Network", "Loss", "", "Added", "State"};
  for (int c = 0; c < 7; ++c) add_cell(head_row, label(QString::fromUtf8(titles[c]), TextStyle::Caption, palette::secondary(*this)), c);
  head_row->addStretch(1);
  route_rows_->addWidget(head);
  route_rows_->addWidget(divider());
  const auto& places = client_.places();
  for (const auto& reading : current) {
    const auto& stats = reading.stats;
    const auto texts = model::hop_texts(reading);
    const QColor color = state_color(reading.state, *this);
    // Stays empty for a silent hop, which makes its row neither clickable nor focusable.
    std::function<void()> ping;
    if (stats.ip) {
      ping = [this, ip = *stats.ip] { session_->pingHop(ip); };
    }
    // The first test is needed: two empty optionals compare equal, so without it each silent hop
    // would be highlighted as long as nothing is being pinged.
    auto* row = new HopRow(ping, stats.ip && stats.ip == session_->pingTarget());
    row->setObjectName(QStringLiteral("hopRow"));
    row->setToolTip(plain_tool_tip(q(texts.row_help)));
    row->setAccessibleName(q("Hop " + texts.number + ", " + stats.ip.value_or("no reply") + ", " + texts.state));
    auto* cells = table_row(row);
    add_cell(cells, label(q(texts.number), TextStyle::Callout), 0);

    auto* host = new QWidget;
    auto* host_column = new QVBoxLayout(host);
    host_column->setContentsMargins(0, 0, 0, 0);
    host_column->setSpacing(1);
    const QString name = stats.ip ? hostName(*stats.ip) : QString();
    const QString first = !stats.ip ? QStringLiteral("no reply") : (name.isEmpty() ? q(*stats.ip) : name);
    // Cut at the width its cell gives it, whole where there is room.
    auto* first_line = new CutLabel(Qt::ElideMiddle);
    first_line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    first_line->setFont(AppTheme::font(TextStyle::Callout));
    first_line->setFullText(first);
    host_column->addWidget(first_line);
    // The address gets a line of its own only when a name has taken the first one.
    if (!name.isEmpty()) host_column->addWidget(label(q(*stats.ip), TextStyle::Caption2, palette::secondary(*this)));
    add_cell(cells, host, 1);

    auto* network = new QWidget;
    auto* network_row = new QHBoxLayout(network);
    network_row->setContentsMargins(0, 0, 0, 0);
    network_row->setSpacing(4);
    // Points into the client's map and is used just within this pass of the loop. It stays null
    // for a silent hop and for an address without a known place, and the flag and the AS link are
    // then left out.
    const model::GeoPlace* place = nullptr;
    if (stats.ip) {
      if (auto it = places.find(*stats.ip); it != places.end()) place = &it->second;
    }
    if (place && place->country) network_row->addWidget(label(q(model::country_flag(place->country)), TextStyle::Callout));
    const auto network_label = model::GroupKey::network(place);
    auto* network_text = new CutLabel(Qt::ElideRight);
    network_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    network_text->setFont(AppTheme::font(TextStyle::Callout));
    {
      QPalette p = network_text->palette();
      p.setColor(QPalette::WindowText, palette::cyan(*this));
      network_text->setPalette(p);
    }
    // No wider than before, leaving room for the flag and the AS number.
    network_text->setMaximumWidth(kColumns[2] - 50);
    network_text->setFullText(q(network_label.value_or("—")));
    network_row->addWidget(network_text);
    if (place && place->asn) network_row->addWidget(new ASNLink(*place->asn));
    network_row->addStretch(1);
    add_cell(cells, network, 2);

    add_cell(cells,
             label(q(texts.loss), TextStyle::Callout,
                   reading.state == model::HopState::Losing ? std::optional<QColor>(palette::red(*this)) : std::nullopt),
             3);
    auto* bar = new LatencyRange(stats, scale, color);
    bar->setToolTip(plain_tool_tip(q(texts.bar_help)));
    add_cell(cells, bar, 4);
    add_cell(cells, label(q(texts.added), TextStyle::Callout), 5);

    auto* state = new QWidget;
    auto* state_row = new QHBoxLayout(state);
    state_row->setContentsMargins(0, 0, 0, 0);
    state_row->setSpacing(4);
    state_row->addWidget(new SymbolView(texts.icon, color, 13));
    auto* state_text = label(q(texts.state), TextStyle::Callout, color);
    state_text->setObjectName(QStringLiteral("hopState"));
    state_row->addWidget(state_text);
    state_row->addStretch(1);
    add_cell(cells, state, 6);
    cells->addStretch(1);
    route_rows_->addWidget(row);
  }
}

// Shows one of two states: a single message while the paths are unknown, or a row for each tunnel
// followed by the way to the target. An empty tunnel list gets a sentence of its own, and the
// target's line can still follow it.
void DiagnoseView::rebuildVpn() {
  clear_layout(vpn_rows_);
  const auto& paths = client_.networkPaths();
  vpn_card_->setSubtitle(paths && paths->default_interface
                             ? std::optional<QString>(QStringLiteral("default route: ") + q(*paths->default_interface))
                             : std::nullopt);
  const QColor secondary = palette::secondary(*this);
  if (!paths) {
    // Without paths, a recorded failure of the request tells why; if there is none, the answer is
    // still awaited.
    const auto it = client_.failures().find(QStringLiteral("GetNetworkPaths"));
    auto* text = label(it != client_.failures().end() ? *it : QStringLiteral("Reading the routing table…"),
                       TextStyle::Callout, secondary);
    text->setObjectName(QStringLiteral("vpnMessage"));
    text->setWordWrap(true);
    vpn_rows_->addWidget(text);
    return;
  }
  if (paths->tunnels.empty()) vpn_rows_->addWidget(label(QStringLiteral("No VPN tunnel is active."), TextStyle::Callout, secondary));
  for (const auto& t : paths->tunnels) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new SymbolView("lock.shield", palette::blue(*this), 14));
    const QString full_name = q(t.service.value_or(t.interface));
    auto* name = label(full_name, TextStyle::Callout);
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    // A service's name comes from outside: cut in the middle, whole in its tool-tip.
    const QString shown_name = QFontMetrics(medium).elidedText(full_name, Qt::ElideMiddle, kQuickNameWidth);
    // Elided text differs from the full name only when something was cut, so a name that fits gets
    // no tool-tip.
    if (shown_name != full_name) {
      name->setText(shown_name);
      name->setToolTip(plain_tool_tip(full_name));
    }
    row->addWidget(name);
    row->addWidget(label(q(t.interface), TextStyle::Callout, secondary));
    row->addWidget(label(q(model::tunnel_mode_text(t)), TextStyle::Callout,
                         t.mode == "full" ? palette::orange(*this) : palette::green(*this)));
    if (!t.networks.empty()) {
      std::string joined;
      // The comma goes before each network but the first, so a, b and c become "a, b, c". The row
      // shows at most 360 pixels of this, and the tool-tip holds the whole list.
      for (std::size_t i = 0; i < t.networks.size(); ++i) joined += (i ? ", " : "") + t.networks[i];
      auto* networks = label(QFontMetrics(AppTheme::font(TextStyle::Caption)).elidedText(q(joined), Qt::ElideRight, 360),
                             TextStyle::Caption, secondary);
      networks->setToolTip(plain_tool_tip(q(joined)));
      row->addWidget(networks);
    }
    row->addStretch(1);
    vpn_rows_->addLayout(row);
  }
  if (paths->target) {
    auto* text = label(q(model::target_route_text(*paths->target)), TextStyle::Callout);
    text->setObjectName(QStringLiteral("targetRoute"));
    vpn_rows_->addWidget(text);
  }
}

// The failure line and the table are independent: after a failed request, a comparison the client
// still holds stays visible below the failure.
void DiagnoseView::rebuildDns() {
  const auto& comparison = client_.dnsComparison();
  dns_card_->setSubtitle(comparison ? std::optional<QString>(QStringLiteral("query: ") + q(comparison->name)) : std::nullopt);
  const auto it = client_.failures().find(QStringLiteral("CompareDns"));
  dns_failure_->setVisible(it != client_.failures().end());
  dns_failure_->setText(it != client_.failures().end() ? *it : QString());
  clear_layout(dns_rows_);
  if (!comparison) return;
  auto* grid_widget = new QWidget;
  auto* grid = new QGridLayout(grid_widget);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  const QColor secondary = palette::secondary(*this);
  const char* const titles[] = {"Resolver", "Address", "Scope", "Route", "Result"};
  for (int c = 0; c < 5; ++c) grid->addWidget(label(QString::fromUtf8(titles[c]), TextStyle::Caption, secondary), 0, c);
  grid->addWidget(divider(), 1, 0, 1, 5);
  // Row 0 holds the headings and row 1 the divider across the five columns, so three results take
  // rows 2, 3 and 4.
  int r = 2;
  for (const auto& result : comparison->results) {
    grid->addWidget(label(q(result.label), TextStyle::Callout), r, 0);
    grid->addWidget(label(q(result.address), TextStyle::Callout), r, 1);
    grid->addWidget(label(q(model::dns_scope_text(result)), TextStyle::Callout, secondary), r, 2);
    grid->addWidget(label(q(model::dns_route_text(result)), TextStyle::Callout), r, 3);
    // Only the outcome "answered" keeps the normal text colour; whatever else the daemon reports
    // is shown in red.
    auto* outcome = label(q(model::dns_result_text(result)), TextStyle::Callout,
                          result.outcome == "answered" ? std::nullopt : std::optional<QColor>(palette::red(*this)));
    outcome->setObjectName(QStringLiteral("dnsResult"));
    outcome->setWordWrap(true);
    grid->addWidget(outcome, r, 4);
    ++r;
  }
  // The results take the room the other columns leave: a wrapping label in a column without
  // stretch gets no more than a word's width, beside an empty one.
  grid->setColumnStretch(4, 1);
  dns_rows_->addWidget(grid_widget);
}

}  // namespace ondara::ui
