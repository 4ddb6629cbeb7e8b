/*
 * Checks how the kit turns states into colours, charge into battery icons and symbol names into
 * drawings. Colours are resolved against a palette or widget at the moment of use, so the tests
 * build small palettes by hand instead of switching the application's theme. Symbols are rendered
 * to images and judged by their pixels, and unknown names must fail quietly with a null result or
 * false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui {
namespace {

// Sets just the roles the tests compare; the others keep QPalette's defaults. Base is made 10%
// lighter than the window so that the two surfaces can be told apart.
QPalette paletteWithWindow(const QColor& window) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::Base, window.lighter(110));
  p.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
  return p;
}

// Each step begins at its lower bound: 12.99 is still battery.0 and 13 is already battery.25, with
// further steps at 38, 63 and 88. Values that make no sense as a charge, such as -1, 150 or NaN,
// give the full icon.
TEST(AppTheme, BatteryIconByCharge) {
  const struct {
    double percent;
    const char* symbol;
  } cases[] = {{0, "battery.0"},    {12.99, "battery.0"},   {13, "battery.25"},
               {37.9, "battery.25"}, {38, "battery.50"},  {63, "battery.75"},
               {87.99, "battery.75"}, {88, "battery.100"}, {150, "battery.100"},
               {-1, "battery.100"},  {std::numeric_limits<double>::quiet_NaN(), "battery.100"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AppTheme::batteryIcon(c.percent), QString::fromLatin1(c.symbol)) << c.percent;
    // Ties the returned name to a symbol that exists, so a misspelt one cannot slip through as an
    // empty icon.
    EXPECT_TRUE(hasSymbol(c.symbol)) << c.symbol;
  }
}

TEST(AppTheme, ConnectionStateColours) {
  const QPalette light = paletteWithWindow(QColor(236, 236, 236));
  const struct {
    const char* state;
    const AccentColor* colour;  // null: the secondary text colour
  } cases[] = {{"Established", &AppTheme::green}, {"Listen", &AppTheme::blue},
               {"TimeWait", &AppTheme::yellow},   {"FinWait1", &AppTheme::yellow},
               {"FinWait2", &AppTheme::yellow},   {"CloseWait", &AppTheme::orange},
               {"Closing", &AppTheme::orange},    {"LastAck", &AppTheme::orange},
               {"SynSent", &AppTheme::cyan},      {"SynReceived", &AppTheme::cyan},
               {"established", nullptr},          {"Closed", nullptr},
               {"", nullptr}};
  // Matching is exact and case-sensitive: "established" gets the secondary text colour, as do
  // "Closed" and an empty state.
  for (const auto& c : cases) {
    const QColor expected = c.colour ? c.colour->in(light) : AppTheme::secondaryText(light);
    EXPECT_EQ(AppTheme::connectionStateColor(c.state, light), expected) << c.state;
  }
}

TEST(AppTheme, AccentVariantFollowsThePaintedWidgetLightAndDarkAtOnce) {
  QWidget lightWidget;
  QWidget darkWidget;
  lightWidget.setPalette(paletteWithWindow(QColor(128, 128, 128)));  // lightness 128: light
  // One step below the other widget's grey: lightness 127 counts as dark and 128 as light, which
  // pins the boundary.
  darkWidget.setPalette(paletteWithWindow(QColor(127, 127, 127)));
  EXPECT_FALSE(AppTheme::isDark(lightWidget));
  EXPECT_TRUE(AppTheme::isDark(darkWidget));
  // One colour object, two appearances at the same moment.
  const AccentColor& red = AppTheme::red;
  EXPECT_EQ(red.in(lightWidget), QColor::fromRgbF(0.85f, 0.2f, 0.2f));
  EXPECT_EQ(red.in(darkWidget), QColor::fromRgbF(1.0f, 0.3f, 0.3f));
  EXPECT_EQ(AppTheme::cpuLine.in(darkWidget), AppTheme::blue.dark());
  // Compares addresses: the battery line is the same object as green, not a copy with equal
  // values.
  EXPECT_EQ(&AppTheme::batteryLine, &AppTheme::green);

  // Surfaces come from the palette; materials are see-through.
  const QPalette dark = darkWidget.palette();
  EXPECT_EQ(AppTheme::background(dark), dark.color(QPalette::Window));
  EXPECT_EQ(AppTheme::cardBackground(dark), dark.color(QPalette::Base));
  EXPECT_LT(AppTheme::sidebarBackground(dark).lightness(), dark.color(QPalette::Window).lightness());
  // An alpha below 1 lets what lies behind show through.
  EXPECT_LT(AppTheme::material(dark, Material::UltraThin).alphaF(), 1.0f);
  EXPECT_EQ(AppTheme::font(TextStyle::Caption).pixelSize(), 10);
  EXPECT_EQ(AppTheme::font(TextStyle::Headline).weight(), QFont::DemiBold);
  EXPECT_EQ(AppTheme::font(TextStyle::Title3).pixelSize(), 15);
}

TEST(Symbols, EveryDesignedSymbolIsDrawnInItsTint) {
  // The tray's nine, the shell's, the kit's.
  const char* designed[] = {
      "gauge.with.dots.needle.33percent", "cpu", "memorychip", "internaldrive", "arrow.up.arrow.down",
      "network", "display", "thermometer.medium", "battery.100percent",
      "gauge.with.dots.needle.bottom.50percent", "clock.arrow.circlepath", "chart.pie", "xmark.circle",
      "arrow.clockwise", "gearshape", "lock.shield", "laptopcomputer", "lock.laptopcomputer",
      "network.badge.shield.half.filled", "battery.100.bolt", "powerplug.fill", "bell.fill",
      "bell.slash", "bell.badge.slash", "arrow.up.right.square"};
  // Red and green are far apart, so black, white or grey ink would be noticed by the comparison of
  // those two channels.
  const QColor tint(10, 200, 30);
  for (const char* name : designed) {
    ASSERT_TRUE(hasSymbol(name)) << name;
    // 24 logical pixels at a ratio of 2.0 make the 48 by 48 image checked next.
    const QImage image = symbolPixmap(name, QSize(24, 24), tint, 2.0).toImage();
    ASSERT_EQ(image.size(), QSize(48, 48)) << name;
    int inked = 0;
    bool foreign = false;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 0) continue;
        ++inked;
        // Nearly opaque pixels alone are compared, because faint edge pixels lose colour
        // precision. The margin of 3 absorbs rounding in the rest.
        if (c.alpha() > 200 && (std::abs(c.red() - tint.red()) > 3 || std::abs(c.green() - tint.green()) > 3))
          foreign = true;
      }
    }
    // Of 2304 pixels, the two limits work out to 115 and 2073, so between 116 and 2072 must carry
    // ink.
    EXPECT_GT(inked, 48 * 48 / 20) << name;   // something substantial is drawn
    EXPECT_LT(inked, 48 * 48 * 9 / 10) << name;  // and not a filled square
    EXPECT_FALSE(foreign) << name << " draws a colour other than its tint";
  }
  EXPECT_FALSE(hasSymbol("no.such.symbol"));
  EXPECT_TRUE(symbolPixmap("no.such.symbol", QSize(16, 16), tint).isNull());
  EXPECT_TRUE(symbolIcon("no.such.symbol", tint).isNull());
  QImage blank(16, 16, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  QPainter painter(&blank);
  // The painter is active on a valid image, so the false result comes from the unknown name.
  EXPECT_FALSE(drawSymbol(painter, QRectF(0, 0, 16, 16), "no.such.symbol", tint));
}

TEST(Symbols, IconOnlyButtonsCarryAnAccessibleName) {
  QWidget host;
  // The button belongs to `host`, which deletes it.
  QToolButton* button = makeSymbolButton("gearshape", Qt::black, QStringLiteral("Settings"), &host);
  // With no text on the button, this name is what a screen reader has to announce.
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Settings"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Settings"));
  EXPECT_TRUE(button->text().isEmpty());
  EXPECT_FALSE(button->icon().isNull());
  EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
  // The disabled look is the same drawing, fainter.
  const QImage normal = button->icon().pixmap(QSize(16, 16), QIcon::Normal).toImage();
  const QImage disabled = button->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage();
  // Equal images would mean that a disabled button looks just like an enabled one.
  EXPECT_NE(normal, disabled);
}

}  // namespace
}  // namespace ondara::ui
