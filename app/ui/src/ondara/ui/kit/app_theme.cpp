/*
 * Turns a palette, a text style, a battery charge or a connection state into the colour, font or
 * icon name to draw with. Nothing is stored between calls: each answer is worked out from the
 * arguments, and for fonts from the application font. The light or dark choice rests on isDark(),
 * which AccentColor::in(), the sidebar shade and the separator consult, so changing its threshold
 * shifts them together.
 */
#include "ondara/ui/kit/app_theme.hpp"

#include <cmath>

#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

namespace ondara::ui {

QColor AccentColor::light() const { return QColor::fromRgbF(float(light_.r), float(light_.g), float(light_.b)); }
QColor AccentColor::dark() const { return QColor::fromRgbF(float(dark_.r), float(dark_.g), float(dark_.b)); }
QColor AccentColor::in(const QPalette& palette) const { return AppTheme::isDark(palette) ? dark() : light(); }
QColor AccentColor::in(const QWidget& widget) const { return in(widget.palette()); }

// QColor::lightness() runs from 0 to 255, so the threshold is the midpoint: a grey window of 127
// counts as dark, one of 128 as light.
bool AppTheme::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }
bool AppTheme::isDark(const QWidget& widget) { return isDark(widget.palette()); }

QColor AppTheme::background(const QPalette& palette) { return palette.color(QPalette::Window); }
QColor AppTheme::cardBackground(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor AppTheme::sidebarBackground(const QPalette& palette) {
  // darker() divides the colour's HSV value by factor/100, so 125 darkens more than 106: a light
  // window of value 240 becomes about 226.
  return palette.color(QPalette::Window).darker(isDark(palette) ? 125 : 106);
}

QColor AppTheme::secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QColor AppTheme::separator(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(isDark(palette) ? 0.18f : 0.12f);
  return c;
}

QColor AppTheme::material(const QPalette& palette, Material material) {
  QColor c = palette.color(QPalette::Window);
  switch (material) {
    case Material::UltraThin: c.setAlphaF(0.72f); break;
    case Material::Thin: c.setAlphaF(0.8f); break;
    case Material::Regular: c.setAlphaF(0.88f); break;
    case Material::Bar: c.setAlphaF(0.94f); break;
  }
  return c;
}

QString AppTheme::batteryIcon(double p) {
  // The bands are half open and meet without gaps: 12.9 gives "battery.0", 13 gives "battery.25".
  // Not-a-number fails both comparisons of each test and so reaches the last return.
  if (p >= 0 && p < 13) return QStringLiteral("battery.0");
  if (p >= 13 && p < 38) return QStringLiteral("battery.25");
  if (p >= 38 && p < 63) return QStringLiteral("battery.50");
  if (p >= 63 && p < 88) return QStringLiteral("battery.75");
  return QStringLiteral("battery.100");  // 88 and more, negative, not a number
}

QColor AppTheme::connectionStateColor(std::string_view state, const QPalette& palette) {
  if (state == "Established") return green.in(palette);
  if (state == "Listen") return blue.in(palette);
  if (state == "TimeWait" || state == "FinWait1" || state == "FinWait2") return yellow.in(palette);
  if (state == "CloseWait" || state == "Closing" || state == "LastAck") return orange.in(palette);
  if (state == "SynSent" || state == "SynReceived") return cyan.in(palette);
  return secondaryText(palette);
}

int AppTheme::pixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::LargeTitle: return 26;
    case TextStyle::Title: return 22;
    case TextStyle::Title2: return 17;
    case TextStyle::Title3: return 15;
    case TextStyle::Headline:
    case TextStyle::Body: return 13;
    case TextStyle::Callout: return 12;
    case TextStyle::Subheadline: return 11;
    case TextStyle::Footnote:
    case TextStyle::Caption:
    case TextStyle::Caption2: return 10;
  }
  // Reached for a value that is none of the enumerators; it gets the body size.
  return 13;
}

QFont AppTheme::font(TextStyle style) {
  QFont f = QGuiApplication::font();
  // Changes a copy of the application font, so the family stays the user's while the pixel size
  // replaces whatever size that font had.
  f.setPixelSize(pixelSize(style));
  if (style == TextStyle::Headline) f.setWeight(QFont::DemiBold);
  return f;
}

}  // namespace ondara::ui
