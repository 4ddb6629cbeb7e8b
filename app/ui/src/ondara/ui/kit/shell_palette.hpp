#pragma once
// The shell's colours by use, over the app theme, each in the variant of the widget that draws it.

#include <QtGui/QColor>

class QWidget;

namespace ondara::ui::palette {

bool is_dark(const QWidget& widget);

QColor green(const QWidget& w);
QColor orange(const QWidget& w);
QColor red(const QWidget& w);
QColor blue(const QWidget& w);
QColor cyan(const QWidget& w);
QColor purple(const QWidget& w);
QColor pink(const QWidget& w);
QColor cpu_line(const QWidget& w);
QColor io_line(const QWidget& w);
// Secondary text: the palette's placeholder text colour.
QColor secondary(const QWidget& w);
// Card fill behind the sidebar's figure cards.
QColor card(const QWidget& w);

// `c` with `alpha` (0 to 1) as its opacity.
QColor faded(QColor c, double alpha);

}  // namespace ondara::ui::palette
