#pragma once
// Widgets as pictures: what a view looks like, for tests and for people reviewing it.

#include <QtCore/QString>
#include <QtGui/QImage>

class QWidget;

namespace ondara::testkit {

// The widget drawn at `scale` device pixels per point (its size times the scale), laid out and
// polished first; a widget never shown is drawn at its current size.
QImage grab(QWidget& widget, qreal scale = 1.0);

// grab() written as a PNG file; false when the file cannot be written.
bool save_png(QWidget& widget, const QString& path, qreal scale = 1.0);

}  // namespace ondara::testkit
