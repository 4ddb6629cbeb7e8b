#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>

#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/shell/sidebar.hpp"
#include "shell_test_support.hpp"

namespace ondara::ui {
namespace {

// The x columns of the image in which some pixel is not transparent.
std::vector<int> inked_columns(const QImage& image) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qAlpha(image.pixel(x, y)) > 0 && image.pixelColor(x, y) != image.pixelColor(0, 0)) {
        columns.push_back(x);
        break;
      }
    }
  }
  return columns;
}

QImage draw(QWidget& w, int width) {
  w.setFixedWidth(width);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setAutoFillBackground(false);
  QImage image(width, w.height(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

TEST(SidebarBars, FortyOfAHundredValuesFillTheSlotsAtTheRight) {
  MetricBars bars;
  bars.setValues(std::vector<double>(100, 60.0), 100, Qt::red);
  const QImage image = draw(bars, 120);
  const auto columns = inked_columns(image);
  // 40 bars of 2 pixels, 1 apart: 80 inked columns, the last at 118.
  EXPECT_EQ(columns.size(), 80u);
  ASSERT_FALSE(columns.empty());
  EXPECT_EQ(columns.front(), 0);
  EXPECT_EQ(columns.back(), 118);
  // 60 % of 36 pixels, standing on the bottom.
  EXPECT_EQ(qAlpha(image.pixel(118, 35)), 255);
  EXPECT_EQ(qAlpha(image.pixel(118, 36 - 22)), 255);
  EXPECT_EQ(qAlpha(image.pixel(118, 36 - 23)), 0);
}

TEST(SidebarBars, NothingForNaNNegativesOrANarrowCanvas) {
  MetricBars bars;
  bars.setValues({std::numeric_limits<double>::quiet_NaN(), -4.0}, 100, Qt::red);
  EXPECT_TRUE(inked_columns(draw(bars, 30)).empty());
  bars.setValues({50.0}, 100, Qt::red);
  EXPECT_TRUE(inked_columns(draw(bars, 2)).empty());
  bars.setValues({500.0}, 100, Qt::red);
  const QImage full = draw(bars, 30);
  EXPECT_EQ(qAlpha(full.pixel(27, 0)), 255);  // above the scale: full height
}

// A chart names what a full bar stands for: the label takes a column at the right, the bars end
// before it, and a chart too narrow for it shows bars only.
TEST(SidebarBars, TheScaleStandsBesideTheBars) {
  MetricBars bars;
  bars.setValues(std::vector<double>(100, 100.0), 100, Qt::red, QStringLiteral("100%"));
  const QImage image = draw(bars, 160);
  int lastBar = -1;  // on the bottom row, below the label
  for (int x = 0; x < 160; ++x) {
    if (qAlpha(image.pixel(x, image.height() - 1)) > 0) lastBar = x;
  }
  ASSERT_GE(lastBar, 0);
  const int room = 160 - 1 - lastBar;
  EXPECT_GE(room, QFontMetrics(bars.font()).horizontalAdvance(QStringLiteral("100")) / 2);
  int red = 0;
  int label = 0;
  for (int x = 160 - room + 1; x < 160; ++x) {
    for (int y = 0; y < 14; ++y) {
      const QRgb px = image.pixel(x, y);
      if (qAlpha(px) == 0) continue;
      (qRed(px) > 200 && qGreen(px) < 60 ? red : label) += 1;
    }
  }
  EXPECT_EQ(red, 0);
  EXPECT_GT(label, 5);  // the label's ink

  TrafficBars traffic;
  traffic.setSamples({{2'000'000, 30'000}, {1'000'000, 10'000}});
  const QImage wide = draw(traffic, 160);
  // At the middle line, between the two labels, only bars: the newest ends before the labels' column.
  int newest = -1;
  for (int x = 0; x < 160; ++x) {
    if (qAlpha(wide.pixel(x, wide.height() / 2)) > 0 || qAlpha(wide.pixel(x, wide.height() / 2 - 1)) > 0) newest = x;
  }
  ASSERT_GE(newest, 0);
  EXPECT_LT(newest, 160 - QFontMetrics(traffic.font()).horizontalAdvance(QStringLiteral("2.0 MB/s")) / 2);
  int labels = 0;
  for (int x = newest + 2; x < 160; ++x) {
    for (int y = 0; y < wide.height(); ++y) labels += qAlpha(wide.pixel(x, y)) > 0 ? 1 : 0;
  }
  EXPECT_GT(labels, 10);
}

TEST(SidebarBars, TrafficHalvesMeetAtTheMiddle) {
  TrafficBars bars;
  bars.setSamples({{1000, 0}, {0, 5}});
  const QImage image = draw(bars, 6);
  // Received (first sample) hangs below the middle; sent (second) stands above it.
  EXPECT_EQ(qAlpha(image.pixel(0, 20)), 255);
  EXPECT_EQ(qAlpha(image.pixel(0, 15)), 0);
  EXPECT_EQ(qAlpha(image.pixel(3, 15)), 255);
  EXPECT_EQ(qAlpha(image.pixel(3, 20)), 0);
}

TEST(AlertPreferences, WritesAndAnnouncesOnlyRealChangesAndNeverOnReload) {
  testing::MemoryPreferences prefs;
  AlertPreferences alerts(prefs.store());
  EXPECT_FALSE(alerts.enabled());
  EXPECT_EQ(alerts.problem(), std::nullopt);

  alerts.setEnabled(false);
  EXPECT_EQ(prefs.writes, 0);
  EXPECT_EQ(prefs.posts, 0);
  alerts.setEnabled(true);
  EXPECT_EQ(prefs.writes, 1);
  EXPECT_EQ(prefs.posts, 1);
  EXPECT_TRUE(prefs.bools[QString::fromLatin1(AlertPreferences::kEnabledKey)]);

  // The agent turns it off and reports a problem: re-read, nothing written back or announced.
  prefs.bools[QString::fromLatin1(AlertPreferences::kEnabledKey)] = false;
  prefs.strings[QString::fromLatin1(AlertPreferences::kProblemKey)] = QStringLiteral("No notification service");
  ASSERT_TRUE(prefs.reload);
  prefs.reload();
  EXPECT_FALSE(alerts.enabled());
  EXPECT_EQ(alerts.problem(), QStringLiteral("No notification service"));
  EXPECT_EQ(prefs.writes, 1);
  EXPECT_EQ(prefs.posts, 1);
}

TEST(AlertToggle, AClickWritesAndPostsOnceAndTheLookFollows) {
  testing::MemoryPreferences prefs;
  AlertPreferences alerts(prefs.store());
  AlertToggle toggle(alerts);
  EXPECT_EQ(toggle.look(), AlertToggle::Look::Off);
  EXPECT_EQ(toggle.toolTip(), plain_tool_tip(AlertToggle::kOffHelp));
  toggle.click();
  EXPECT_EQ(prefs.writes, 1);
  EXPECT_EQ(prefs.posts, 1);
  EXPECT_EQ(toggle.look(), AlertToggle::Look::On);
  EXPECT_EQ(toggle.toolTip(), plain_tool_tip(AlertToggle::kOnHelp));
  prefs.strings[QString::fromLatin1(AlertPreferences::kProblemKey)] = QStringLiteral("<b>blocked</b> & off");
  prefs.reload();
  EXPECT_EQ(toggle.look(), AlertToggle::Look::Problem);
  // The agent's text is shown as written, markup and all.
  EXPECT_EQ(toggle.toolTip(), QStringLiteral("<p>&lt;b&gt;blocked&lt;/b&gt; &amp; off</p>"));
  EXPECT_FALSE(toggle.accessibleName().isEmpty());
}

TEST(SidebarRows, BatteryAndUptime) {
  BatteryRow battery;
  model::BatteryState b;
  b.current_capacity = 1999;
  b.max_capacity = 10000;
  b.cycle_count = 12;
  b.timestamp = 1;
  battery.setBattery(b);
  EXPECT_EQ(battery.tone(), model::BatteryTone::Red);
  EXPECT_TRUE(battery.text().startsWith(QStringLiteral("19% ")));
  EXPECT_EQ(battery.toolTip(), QStringLiteral("12 cycles"));

  UptimeRow uptime;
  uptime.setBootTime(1000.0, 1000.0 + 11520);
  EXPECT_EQ(uptime.text(), QStringLiteral("up 3h 12m"));
  EXPECT_FALSE(uptime.isHidden());
  uptime.setBootTime(std::nullopt, 5);
  EXPECT_TRUE(uptime.isHidden());
  uptime.setBootTime(-1e300, 1e300);
  EXPECT_TRUE(uptime.isHidden());
}

}  // namespace
}  // namespace ondara::ui
