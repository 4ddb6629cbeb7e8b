/*
 * Chooses the shell's colours for a given widget: fixed light and dark pairs go through pick(),
 * while the secondary and card colours derive from the widget's own palette.
 */
#include "ondara/ui/shell_palette.hpp"

#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

namespace ondara::ui::palette {
namespace {

// QColor ignores the alpha byte of a QRgb, so these six-digit values come out opaque.
QColor pick(const QWidget& w, QRgb light, QRgb dark) { return QColor(is_dark(w) ? dark : light); }

}  // namespace

// Lightness runs from 0 to 255: a window of #202020 has 32 and counts as dark.
bool is_dark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

QColor green(const QWidget& w) { return pick(w, 0x28a745, 0x32d74b); }
QColor orange(const QWidget& w) { return pick(w, 0xe07b00, 0xff9f0a); }
QColor red(const QWidget& w) { return pick(w, 0xd70015, 0xff453a); }
QColor blue(const QWidget& w) { return pick(w, 0x0a64d6, 0x0a84ff); }
QColor cyan(const QWidget& w) { return pick(w, 0x0097a7, 0x64d2ff); }
QColor purple(const QWidget& w) { return pick(w, 0x8e44ad, 0xbf5af2); }
QColor pink(const QWidget& w) { return pick(w, 0xd6336c, 0xff375f); }
QColor cpu_line(const QWidget& w) { return blue(w); }
QColor io_line(const QWidget& w) { return purple(w); }
QColor secondary(const QWidget& w) { return w.palette().color(QPalette::PlaceholderText); }
QColor card(const QWidget& w) {
  const QColor base = w.palette().color(QPalette::Base);
  return is_dark(w) ? base.lighter(130) : base.darker(104);
}

QColor faded(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

}  // namespace ondara::ui::palette
