// The overview's widgets on their own: sparkline and tile pixels, the summary's rows by width, and
// the notes' show-nothing rule and process menu.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/monitor_notes.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/monitor/metric_strip.hpp"
#include "ondara/ui/monitor/system_summary_view.hpp"

namespace ondara::ui {
namespace {

// The tolerance is a total over red, green and blue, and alpha is ignored. For example (255, 0, 0)
// and (240, 10, 10) differ by 15 + 10 + 10 = 35, which passes at the default 40.
bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage draw_line(const std::vector<double>& values) {
  QImage image(60, 18, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels. Clearing it to transparent first means that any alpha
  // found later was put there by the sparkline.
  image.fill(Qt::transparent);
  QPainter p(&image);
  Sparkline::paint(p, QRectF(0, 0, 60, 18), values, Qt::red);
  // The return value is made before the local painter is destroyed, so the painter is ended by
  // hand to let go of the image first.
  p.end();
  return image;
}

// Counts the rows holding at least one pixel that isn't fully transparent. The break stops a row
// from counting twice, and empty rows between painted ones are not counted, so this is a number of
// rows, not an extent.
int painted_rows(const QImage& image) {
  int rows = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST(SparklinePixels, AFlatSeriesLiesOnTheBottomEdgeAndShortOrBadOnesDrawNothing) {
  const QImage flat = draw_line({5, 5, 5, 5});
  // Rows run from 0 to 17, so 17 is the bottom one, and column 30 is far from both ends of the
  // line. The empty rows 8 and 0 rule out a line centred in the height or laid along the top.
  EXPECT_GT(qAlpha(flat.pixel(30, 17)), 100) << "the bottom row carries the line";
  EXPECT_EQ(qAlpha(flat.pixel(30, 8)), 0);
  EXPECT_EQ(qAlpha(flat.pixel(30, 0)), 0);
  EXPECT_EQ(painted_rows(draw_line({5})), 0);
  EXPECT_EQ(painted_rows(draw_line({})), 0);
  // One value that isn't finite suppresses the whole series: the two good numbers around the NaN
  // are not joined up.
  EXPECT_EQ(painted_rows(draw_line({1, std::nan(""), 3})), 0);
  EXPECT_EQ(painted_rows(draw_line({1, INFINITY})), 0);
  // A rising series spans the height, with no fill under it.
  const QImage rising = draw_line({0, 10});
  EXPECT_GT(painted_rows(rising), 15);
  // Column 55 of 60 is about nine tenths of the way along, where the rising line is already near
  // the top. Paint in row 16 there could come only from a fill.
  EXPECT_EQ(qAlpha(rising.pixel(55, 16)), 0);
}

TEST(MetricTilePixels, TheBarTakesTheLevelColourAndTheValueShrinksBeforeEliding) {
  for (const auto level : {model::Level::Normal, model::Level::Warning, model::Level::Critical}) {
    MetricTile tile;
    tile.resize(180, tile.sizeHint().height());
    model::MetricStrip::Tile t;
    t.title = "Memory";
    t.value = "Warning";
    t.detail = "swap +0.3 GB/5 min";
    t.level = level;
    tile.setTile(t);
    const QImage image = testkit::grab(tile);
    // The grabbed image is measured in device pixels, so the logical x of 1, just inside the left
    // edge, is scaled by the ratio. The image's height is already in device pixels and is simply
    // halved.
    const QColor bar = image.pixelColor(int(1 * image.devicePixelRatio()), image.height() / 2);
    EXPECT_TRUE(near(bar, level_colour(level, tile))) << int(level) << " " << bar.name().toStdString();
    EXPECT_EQ(tile.valuePixelSize(), 14);
  }
  MetricTile narrow;
  model::MetricStrip::Tile t;
  t.value = "123456789.0 GB/s";
  narrow.setTile(t);
  // The resize comes after the tile is set, so the value's size has to follow the current width
  // and not just the moment the text arrived.
  narrow.resize(90, narrow.sizeHint().height());
  // The floor is 0.8 × 14 = 11.2, which is 11 in whole pixels. Sixteen characters in a 90-pixel
  // tile push the text down to it.
  EXPECT_EQ(narrow.valuePixelSize(), 11) << "never below 0.8 of 14";
  EXPECT_EQ(narrow.toolTip(), QString());
}

// A machine with 16 GiB of memory, 6 of them available, and 6 + 2 + 1 = 9 GiB in the three named
// segments. Swap is a quarter used, and a load of 2.4 on 8 cores is 0.3 per core. The ull suffix
// matters: 16 shifted left by 30 does not fit in a 32-bit int.
model::SystemState summary_state() {
  model::SystemState s;
  s.total_ram = 16ull << 30;
  s.available_ram = 6ull << 30;
  s.active_ram = 6ull << 30;
  s.wired_ram = 2ull << 30;
  s.compressed_ram = 1ull << 30;
  s.swap_total = 4ull << 30;
  s.swap_used = 1ull << 30;
  s.load_avg = {2.4};
  s.logical_cores = 8;
  s.memory_pressure_level = 2;
  return s;
}

TEST(SystemSummaryWidget, WaitsForAStateThenPicksTheWidestRowThatFits) {
  SystemSummaryView view;
  view.resize(1600, 30);
  // Even 1600 pixels of room give no tier until a state arrives; a label stands in for the row.
  EXPECT_EQ(view.tier(), std::nullopt);
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("summaryWaiting"))->text(),
            QStringLiteral("Waiting for system telemetry"));

  view.setState(summary_state(), 300ll << 20);
  EXPECT_EQ(view.tier(), model::SystemSummary::Tier::Full);
  EXPECT_TRUE(view.showsStrip());
  std::vector<std::string> ids;
  for (const auto* pill : view.shownPills()) ids.push_back(pill->pill().id);
  // Swap and memory pressure are in warning, so they lead.
  EXPECT_EQ(ids, (std::vector<std::string>{"pressure", "swap", "load", "thermal"}));
  EXPECT_TRUE(near(view.shownPills()[0]->colour(), AppTheme::orange.in(view)));

  // From here the state stays the same and the width alone changes, so each new tier comes from
  // the resize. The two pills left at 120 pixels match the two that led the full row, pressure and
  // swap.
  view.resize(560, 30);
  EXPECT_EQ(view.tier(), model::SystemSummary::Tier::Reduced);
  EXPECT_FALSE(view.showsStrip());
  view.resize(120, 30);
  EXPECT_EQ(view.tier(), model::SystemSummary::Tier::Minimal);
  EXPECT_EQ(view.shownPills().size(), 2u) << "the flagged pills only";

  // No pressure reading: a neutral "?" pill.
  auto state = summary_state();
  state.memory_pressure_level.reset();
  view.setState(state, std::nullopt);
  // The view is still 120 pixels wide, where unflagged pills are dropped, so it is widened again
  // before the neutral pill is looked for. The loop searches by id because a pill's place depends
  // on its level.
  view.resize(1600, 30);
  const MetricPill* memory = nullptr;
  for (const auto* pill : view.shownPills()) {
    if (pill->pill().id == "pressure") memory = pill;
  }
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->pill().value, "?");
  EXPECT_TRUE(near(memory->colour(), AppTheme::secondaryText(view.palette())));
  EXPECT_EQ(memory->accessibleName(), QStringLiteral("Memory: ?"));
}

TEST(SystemSummaryWidget, FollowsTheClientOnlyWhileOnScreen) {
  core::DaemonClient client;
  QWidget slot;  // the header's slot, hidden on the Monitor tab
  slot.resize(1600, 30);
  auto* view = static_cast<SystemSummaryView*>(make_system_summary(client));
  // The slot now owns the view and deletes it. As the slot is declared after the client, it is
  // destroyed first, and the view is gone before the client it follows.
  view->setParent(&slot);
  view->resize(1600, 30);
  // Later checks are relative to this count, so it doesn't matter how many rows were built during
  // construction.
  const int built = view->rowBuilds();
  auto state = summary_state();
  for (int i = 1; i <= 5; ++i) {
    state.load_avg = {double(i)};
    client.setSystemState(state);
  }
  EXPECT_EQ(view->rowBuilds(), built) << "nothing is made while it is off screen";
  // Shown: the last state at once.
  slot.show();
  // Five states arrived while hidden, yet showing costs one build, made from the newest state,
  // whose load is 5.0.
  EXPECT_EQ(view->rowBuilds(), built + 1);
  ASSERT_TRUE(view->tier().has_value());
  const auto load = [](const SystemSummaryView& v) {
    for (const auto* pill : v.shownPills()) {
      if (pill->pill().id == "load") return pill->pill().value;
    }
    return std::string();
  };
  // A second view is given the last state directly and supplies the expected text, so the number
  // format isn't spelled out here.
  SystemSummaryView last;
  last.resize(1600, 30);
  last.setState(state, std::nullopt);
  EXPECT_EQ(load(*view), load(last)) << "the load of the last state";
  // The lambda returns an empty string when there is no load pill. Without this check, two missing
  // pills would compare as equal.
  EXPECT_FALSE(load(last).empty());
  // On screen it follows every change; hidden again, it stops.
  state.load_avg = {7.0};
  client.setSystemState(state);
  EXPECT_EQ(view->rowBuilds(), built + 2);
  slot.hide();
  state.load_avg = {1.0};
  client.setSystemState(state);
  EXPECT_EQ(view->rowBuilds(), built + 2);
}

TEST(SystemSummaryWidget, TheStripIsLeftOutWithoutSegments) {
  SystemSummaryView view;
  view.resize(1600, 30);
  auto state = summary_state();
  state.active_ram.reset();
  // A reading of zero counts the same as a missing one: neither yields a segment. The tier is
  // still Full, so it is the lack of segments and not of width that removes the strip.
  state.wired_ram = 0;
  state.compressed_ram.reset();
  view.setState(state, std::nullopt);
  EXPECT_EQ(view.tier(), model::SystemSummary::Tier::Full);
  EXPECT_FALSE(view.showsStrip());
}

TEST(MonitorNotesWidgets, EachDrawsNothingWithoutSomethingToSay) {
  RaisedThresholdsNote raised;
  // A factor of 1.0 leaves a threshold where it was, so there is nothing to report.
  raised.setFactors({{"cpu", 1.0}});
  EXPECT_TRUE(raised.isHidden());
  // The factors go in with memory first and the text names CPU first, so the note's order is not
  // that of its input. Each factor is shown with one decimal.
  raised.setFactors({{"memory", 2.0}, {"cpu", 1.3}});
  EXPECT_FALSE(raised.isHidden());
  EXPECT_EQ(raised.text(),
            QStringLiteral("Warning thresholds raised (many busy processes): CPU \u00d71.3, Memory \u00d72.0"));
  raised.setFactors({});
  EXPECT_TRUE(raised.isHidden());

  NetworkHealthNote network;
  network.setHealth(model::NetworkHealth{"ok", {}, {}});
  EXPECT_TRUE(network.isHidden());
  // The detail contains markup on purpose. A label that guesses its format would show it in
  // italics; as plain text the tags stay readable.
  network.setHealth(model::NetworkHealth{"broken", "<i>no</i>", {}});
  EXPECT_EQ(network.text(), QStringLiteral("Network traffic reads as zero: <i>no</i>"));
  EXPECT_EQ(network.findChild<QLabel*>()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(network.toolTip().contains(QStringLiteral("sock_diag")));
}

TEST(MonitorNotesWidgets, LeftBehindRowsOfferTheProcessMenuOnlyWithAMenu) {
  model::LeftBehindProcess p;
  p.pid = 812;
  p.name = "node";
  p.agent = "claude";
  p.agent_pid = 640;
  LeftBehindNote note;
  note.setProcesses({});
  EXPECT_TRUE(note.isHidden());
  // The same process given twice counts as two: the note neither merges nor drops duplicates.
  note.setProcesses({p, p});
  EXPECT_FALSE(note.isHidden());
  EXPECT_EQ(note.summary(), QStringLiteral("2 processes left behind by AI agents"));
  note.setExpanded(true);
  EXPECT_EQ(note.rowTexts().size(), 2u);
  EXPECT_EQ(note.findChild<QToolButton*>(QStringLiteral("leftBehindActions")), nullptr);

  std::vector<std::pair<std::int32_t, QString>> opened;
  // The menu is set while the rows are already open, so the note has to add the buttons to rows on
  // display. The button is looked up again afterwards, as the earlier search found none.
  note.setProcessMenu([&](std::int32_t pid, const QString& name, const QPoint&) { opened.emplace_back(pid, name); });
  auto* actions = note.findChild<QToolButton*>(QStringLiteral("leftBehindActions"));
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->text(), QStringLiteral("Actions"));
  actions->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::pair<std::int32_t, QString>{812, QStringLiteral("node")}));
  note.setExpanded(false);
  EXPECT_TRUE(note.rowTexts().empty());
}

}  // namespace
}  // namespace ondara::ui
