#pragma once
// The app's palette and text styles. Surface colours come from the running style's palette;
// accent colours have a light and a dark variant, and the variant is chosen when a colour is drawn,
// by the palette of the widget that draws it: a window colour of lightness below 128 is dark.

#include <string_view>

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QRgb>
#include <QtCore/QString>

class QWidget;

namespace ondara::ui {

// An accent colour: sRGB components of its light and dark variants, opacity 1.
class AccentColor {
 public:
  constexpr AccentColor(double lr, double lg, double lb, double dr, double dg, double db)
      : light_{lr, lg, lb}, dark_{dr, dg, db} {}
  // One colour for both appearances.
  explicit AccentColor(const QColor& both)
      : light_{both.redF(), both.greenF(), both.blueF()}, dark_{both.redF(), both.greenF(), both.blueF()} {}

  QColor light() const;
  QColor dark() const;
  // The variant for the appearance of this palette or of this widget's palette.
  QColor in(const QPalette& palette) const;
  QColor in(const QWidget& widget) const;

 private:
  struct Rgb {
    double r, g, b;
  };
  Rgb light_;
  Rgb dark_;
};

// The translucent backgrounds of floating and bar surfaces, over the window colour.
enum class Material { UltraThin, Thin, Regular, Bar };

// Text styles at the desktop's designed pixel sizes.
enum class TextStyle {
  LargeTitle,   // 26
  Title,        // 22
  Title2,       // 17
  Title3,       // 15
  Headline,     // 13 semibold
  Body,         // 13
  Callout,      // 12
  Subheadline,  // 11
  Footnote,     // 10
  Caption,      // 10
  Caption2,     // 10
};

class AppTheme {
 public:
  AppTheme() = delete;

  static bool isDark(const QPalette& palette);
  static bool isDark(const QWidget& widget);

  // Surfaces and secondary text, from the palette (Window, Base, a darker Window, PlaceholderText).
  static QColor background(const QPalette& palette);
  static QColor cardBackground(const QPalette& palette);
  static QColor sidebarBackground(const QPalette& palette);
  static QColor secondaryText(const QPalette& palette);
  // Hairlines between and around surfaces.
  static QColor separator(const QPalette& palette);
  // A translucent fill standing in for the material: the window colour, partly see-through.
  static QColor material(const QPalette& palette, Material material);

  static constexpr AccentColor cyan{0, 0.6, 0.7, 0, 0.9, 1.0};
  static constexpr AccentColor green{0.2, 0.65, 0.3, 0.2, 0.9, 0.4};
  static constexpr AccentColor orange{0.85, 0.5, 0.1, 1.0, 0.6, 0.2};
  static constexpr AccentColor purple{0.5, 0.3, 0.7, 0.7, 0.4, 1.0};
  static constexpr AccentColor red{0.85, 0.2, 0.2, 1.0, 0.3, 0.3};
  static constexpr AccentColor yellow{0.75, 0.65, 0.0, 1.0, 0.85, 0.2};
  static constexpr AccentColor blue{0.2, 0.4, 0.8, 0.3, 0.55, 1.0};
  static constexpr AccentColor indigo{0.35, 0.25, 0.65, 0.5, 0.4, 0.9};

  // Chart and sparkline series.
  static constexpr const AccentColor& batteryLine = green;
  static constexpr const AccentColor& amperageLine = cyan;
  static constexpr const AccentColor& memoryLine = blue;
  static constexpr const AccentColor& cpuLine = blue;
  static constexpr const AccentColor& ioLine = purple;
  static constexpr const AccentColor& netLine = cyan;
  static constexpr const AccentColor& scoreLine = orange;

  // The battery symbol's name for a charge in percent ("battery.0" ... "battery.100").
  static QString batteryIcon(double percent);
  // The colour of a TCP state as the daemon spells it, exact case; others in the secondary colour.
  static QColor connectionStateColor(std::string_view state, const QPalette& palette);

  // The application font at the style's pixel size and weight.
  static QFont font(TextStyle style);
  static int pixelSize(TextStyle style);
};

}  // namespace ondara::ui
