/*
 * Resolves each of the shell's colours for the widget passed in. The named colours come from
 * AppTheme entries, secondary() and card() work from the widget's palette, and pink() picks one of
 * two fixed values through is_dark(). Nothing is stored here, so each call resolves its colour
 * afresh.
 */
#include "ondara/ui/kit/shell_palette.hpp"

#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include "ondara/ui/kit/app_theme.hpp"

namespace ondara::ui::palette {

bool is_dark(const QWidget& widget) { return AppTheme::isDark(widget); }

QColor green(const QWidget& w) { return AppTheme::green.in(w); }
QColor orange(const QWidget& w) { return AppTheme::orange.in(w); }
QColor red(const QWidget& w) { return AppTheme::red.in(w); }
QColor blue(const QWidget& w) { return AppTheme::blue.in(w); }
QColor cyan(const QWidget& w) { return AppTheme::cyan.in(w); }
QColor purple(const QWidget& w) { return AppTheme::purple.in(w); }
// The system pink of the sent-traffic half, which the theme does not name.
QColor pink(const QWidget& w) { return QColor(is_dark(w) ? 0xff375f : 0xd6336c); }
QColor cpu_line(const QWidget& w) { return AppTheme::cpuLine.in(w); }
QColor io_line(const QWidget& w) { return AppTheme::ioLine.in(w); }
QColor secondary(const QWidget& w) { return AppTheme::secondaryText(w.palette()); }
QColor card(const QWidget& w) { return AppTheme::cardBackground(w.palette()); }

// `c` is a copy, so the caller's colour stays as it was. The new alpha replaces the old one and is
// not multiplied with it.
QColor faded(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

}  // namespace ondara::ui::palette
