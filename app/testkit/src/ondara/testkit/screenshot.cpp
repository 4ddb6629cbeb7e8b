/*
 * Renders a widget off screen into an image of its size times the scale, and writes such an image
 * as a PNG.
 */
#include "ondara/testkit/screenshot.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

namespace ondara::testkit {

QImage grab(QWidget& widget, qreal scale) {
  widget.ensurePolished();
  if (widget.layout() != nullptr) widget.layout()->activate();
  if (widget.size().isEmpty()) widget.resize(widget.sizeHint());
  QCoreApplication::processEvents();
  const QSize pixels = widget.size() * scale;
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, painting stays in the widget's own coordinates: 300 by 200 at scale 2
  // fills 600 by 400 pixels.
  image.setDevicePixelRatio(scale);
  image.fill(widget.palette().color(widget.backgroundRole()));
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  image.setDevicePixelRatio(1.0);
  return image;
}

bool save_png(QWidget& widget, const QString& path, qreal scale) {
  return grab(widget, scale).save(path, "PNG");
}

}  // namespace ondara::testkit
