#include "ondara/ui/tray/tray_glyph_image.hpp"

#include <algorithm>

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace ondara::ui {
namespace {

QColor colour(const model::Rgb& rgb, double opacity) {
  QColor c(rgb.r, rgb.g, rgb.b);
  c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return c;
}

// The glyph's marks, each once as itself and once, wider by the halo on each side, as the halo.
class Marks {
 public:
  Marks(const model::TrayGlyph& glyph, const model::TrayGlyphColours& colours, int size)
      : glyph_(glyph), colours_(colours), g_(model::tray_glyph_geometry(size)) {}

  // In the marks' own colours, or all in `halo`, widened.
  void draw(QPainter& p, const QColor* halo) const {
    const QColor track = colour(colours_.ink, colours_.track_opacity);
    const QColor value = colour(colours_.value, colours_.value_opacity);
    const double extra = halo ? 2 * g_.halo : 0;
    const auto pen = [&](const QColor& c, double width, Qt::PenCapStyle cap) {
      return QPen(halo ? *halo : c, width + extra, Qt::SolidLine, cap, Qt::RoundJoin);
    };
    switch (glyph_.kind) {
      case model::TrayGlyphKind::Ring: {
        const QRectF box(g_.cx - g_.radius, g_.cy - g_.radius, 2 * g_.radius, 2 * g_.radius);
        p.setPen(pen(track, g_.track, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
        if (const double sweep = model::ring_sweep(glyph_.fraction); sweep != 0) {
          QPainterPath arc;
          arc.arcMoveTo(box, 90);
          arc.arcTo(box, 90, sweep);
          p.setPen(pen(value, g_.stroke, sweep <= -360 ? Qt::FlatCap : Qt::RoundCap));
          p.drawPath(arc);
        }
        break;
      }
      case model::TrayGlyphKind::Dial: {
        const QRectF box(g_.cx - g_.radius, g_.dial_cy - g_.radius, 2 * g_.radius, 2 * g_.radius);
        QPainterPath whole;
        whole.arcMoveTo(box, 210);
        whole.arcTo(box, 210, -240);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen(track, g_.track, Qt::RoundCap));
        p.drawPath(whole);
        const double angle = model::dial_angle(glyph_.fraction);
        if (angle < 210) {
          QPainterPath filled;
          filled.arcMoveTo(box, 210);
          filled.arcTo(box, 210, angle - 210);
          p.setPen(pen(value, g_.stroke, Qt::RoundCap));
          p.drawPath(filled);
        }
        const QPointF centre(g_.cx, g_.dial_cy);
        QLineF needle(centre, centre + QPointF(g_.needle, 0));
        needle.setAngle(angle);
        p.setPen(pen(value, g_.stroke * 0.7, Qt::RoundCap));
        p.drawLine(needle);
        p.setPen(halo ? QPen(*halo, extra) : Qt::NoPen);
        p.setBrush(halo ? *halo : value);
        p.drawEllipse(centre, g_.hub / 2, g_.hub / 2);
        break;
      }
      case model::TrayGlyphKind::Figure: {
        const QPainterPath path = figure();
        if (halo) {
          p.strokePath(path, QPen(*halo, extra, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        p.fillPath(path, halo ? *halo : value);
        break;
      }
    }
  }

 private:
  // The figure's outline, centred: the number in the largest size that fits inside the halo, its
  // unit letter (if any) small under it.
  QPainterPath figure() const {
    const auto [number, unit] = model::tray_figure_lines(glyph_.figure);
    const double room = g_.size - 2 * g_.halo - 1;
    const auto line = [&](const std::string& utf8, double px) {
      const QString text = QString::fromStdString(utf8);
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setStyleHint(QFont::SansSerif);
      font.setWeight(QFont::Bold);
      for (; px > 5; px -= 0.5) {
        font.setPixelSize(int(px));
        if (QFontMetricsF(font).horizontalAdvance(text) <= room) break;
      }
      font.setPixelSize(int(px));
      QPainterPath path;
      path.addText(0, 0, font, text);
      const QRectF b = path.boundingRect();
      path.translate(-b.center().x(), -b.top());  // centred on x = 0, its top at y = 0
      return path;
    };
    const double unit_px = unit.empty() ? 0 : g_.unit_px;
    // The number's size also leaves room for the unit's line under it.
    QPainterPath top = line(number, unit.empty() ? g_.figure_px : std::min(g_.figure_px, room - unit_px));
    QPainterPath path = top;
    double height = top.boundingRect().height();
    if (!unit.empty()) {
      QPainterPath below = line(unit, unit_px);
      const double gap = std::max(1.0, g_.size * 0.06);
      below.translate(0, height + gap);
      height += gap + below.boundingRect().height();
      path.addPath(below);
    }
    path.translate(g_.size / 2, (g_.size - height) / 2);
    return path;
  }

  const model::TrayGlyph& glyph_;
  const model::TrayGlyphColours& colours_;
  model::TrayGlyphGeometry g_;
};

}  // namespace

QImage trayGlyphImage(const model::TrayGlyph& glyph, const model::TrayGlyphColours& colours, int size) {
  const Marks marks(glyph, colours, size);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (colours.halo) {
    // The halo's marks overlap: drawn opaque on a layer of their own, then laid down at its
    // opacity once, so that no overlap is darker than the rest.
    QImage layer(size, size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
      QPainter h(&layer);
      h.setRenderHint(QPainter::Antialiasing);
      const QColor halo = colour(*colours.halo, 1);
      marks.draw(h, &halo);
    }
    p.setOpacity(colours.halo_opacity);
    p.drawImage(0, 0, layer);
    p.setOpacity(1);
  }
  marks.draw(p, nullptr);
  return image;
}

}  // namespace ondara::ui
