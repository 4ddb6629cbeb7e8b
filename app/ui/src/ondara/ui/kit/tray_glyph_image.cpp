/*
 * Chooses the tray's glyph and paints it into a transparent square image. Marks works out the
 * geometry and layout for the requested size once, and its draw then runs over them up to twice:
 * first widened and in one colour for the halo, then in the marks' own colours on top. Rings and
 * dials are drawn directly in draw; other kinds go through drawLayout, which paints the layout's
 * boxes, line, dot, symbol and texts, mostly as filled regions. Both passes share the same code,
 * so the halo follows the shape of the marks.
 */
#include "ondara/ui/kit/tray_glyph_image.hpp"

#include <algorithm>

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPainterPathStroker>

#include "ondara/ui/kit/menu_bar_drawing.hpp"

namespace ondara::ui {
namespace {

// Opacity is clamped to the range setAlphaF accepts, so 1.2 becomes 1 and a negative value becomes
// 0.
QColor colour(const model::Rgb& rgb, double opacity) {
  QColor c(rgb.r, rgb.g, rgb.b);
  c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return c;
}

// The glyph's marks, each once as itself and once, wider by the halo on each side, as the halo.
class Marks {
 public:
  Marks(const model::TrayGlyph& glyph, const model::TrayGlyphColours& colours, int size)
      : glyph_(glyph), colours_(colours), g_(model::tray_glyph_geometry(size)),
        layout_(model::tray_glyph_layout(glyph, size)) {}

  // In the marks' own colours, or all in `halo`, widened.
  void draw(QPainter& p, const QColor* halo) const {
    const QColor track = colour(colours_.ink, colours_.track_opacity);
    const QColor value = colour(colours_.value, colours_.value_opacity);
    // A stroke is centred on its path, so the pen grows by twice the halo to gain one halo on each
    // side: a stroke of 3 with a halo of 1 is drawn 5 wide.
    const double extra = halo ? 2 * g_.halo : 0;
    const auto pen = [&](const QColor& c, double width, Qt::PenCapStyle cap) {
      return QPen(halo ? *halo : c, width + extra, Qt::SolidLine, cap, Qt::RoundJoin);
    };
    switch (glyph_.kind) {
      case model::TrayGlyphKind::Ring: {
        const QRectF box(g_.cx - g_.radius, g_.cy - g_.radius, 2 * g_.radius, 2 * g_.radius);
        if (layout_.pie) {
          // The GPU's pie: a thin outline and the share as a wedge filling it.
          const QRectF outer = box.adjusted(-g_.stroke / 2, -g_.stroke / 2, g_.stroke / 2, g_.stroke / 2);
          // `outer` is the outside edge of the ring's stroke, so a pie is as large as a ring of
          // the same size. The outline is then inset by half its width to end exactly on that
          // edge.
          const double edge = layout_.outline;
          p.setPen(pen(track, edge, Qt::FlatCap));
          p.setBrush(Qt::NoBrush);
          p.drawEllipse(outer.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2));
          if (const double sweep = model::ring_sweep(glyph_.fraction); sweep != 0) {
            // The outline covers one `edge` inwards from `outer` and the wedge starts at 1.8,
            // which leaves a gap of 0.8 of the outline's width between them.
            const QRectF inner = outer.adjusted(edge * 1.8, edge * 1.8, -edge * 1.8, -edge * 1.8);
            QPainterPath wedge;
            wedge.moveTo(inner.center());
            wedge.arcTo(inner, 90, sweep);
            wedge.closeSubpath();
            // The wedge has no stroke of its own, so its halo pen is only `extra` wide, half of it
            // outside the wedge.
            p.setPen(halo ? QPen(*halo, extra) : Qt::NoPen);
            p.setBrush(halo ? *halo : value);
            p.drawPath(wedge);
          }
          break;
        }
        p.setPen(pen(track, g_.track, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
        // Qt measures from three o'clock, counterclockwise, so 90 is the top and a negative sweep
        // runs clockwise. A zero sweep is skipped, as round caps could leave a dot for an empty
        // ring.
        if (const double sweep = model::ring_sweep(glyph_.fraction); sweep != 0) {
          QPainterPath arc;
          arc.arcMoveTo(box, 90);
          arc.arcTo(box, 90, sweep);
          // A closed ring has no ends to round, so flat caps are used from a full turn on.
          p.setPen(pen(value, g_.stroke, sweep <= -360 ? Qt::FlatCap : Qt::RoundCap));
          p.drawPath(arc);
        }
        break;
      }
      case model::TrayGlyphKind::Dial: {
        const QRectF box(g_.cx - g_.radius, g_.dial_cy - g_.radius, 2 * g_.radius, 2 * g_.radius);
        QPainterPath whole;
        whole.arcMoveTo(box, 210);
        // The scale starts at the lower left (210 degrees) and runs 240 degrees clockwise over the
        // top to -30 at the lower right, leaving 120 degrees open below.
        whole.arcTo(box, 210, -240);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen(track, g_.track, Qt::RoundCap));
        p.drawPath(whole);
        const double angle = model::dial_angle(glyph_.fraction);
        if (angle < 210) {
          QPainterPath filled;
          filled.arcMoveTo(box, 210);
          // An angle of 90 gives a sweep of -120, half the scale. At 210 no arc is filled, but the
          // needle is still drawn.
          filled.arcTo(box, 210, angle - 210);
          p.setPen(pen(value, g_.stroke, Qt::RoundCap));
          p.drawPath(filled);
        }
        const QPointF centre(g_.cx, g_.dial_cy);
        QLineF needle(centre, centre + QPointF(g_.needle, 0));
        // The needle is built pointing right at its full length; setAngle turns it about its
        // start, keeps the length and counts angles as arcTo does.
        needle.setAngle(angle);
        p.setPen(pen(value, g_.stroke * 0.7, Qt::RoundCap));
        p.drawLine(needle);
        // Drawn last, so the hub covers the needle's inner end.
        p.setPen(halo ? QPen(*halo, extra) : Qt::NoPen);
        p.setBrush(halo ? *halo : value);
        p.drawEllipse(centre, g_.hub / 2, g_.hub / 2);
        break;
      }
      default:
        drawLayout(p, halo);
        break;
    }
  }

 private:
  // A region filled in `c`, or in the halo widened by the halo's reach.
  void mark(QPainter& p, const QPainterPath& region, const QColor& c, const QColor* halo) const {
    // The stroke reaches one halo beyond the region's edge, and the fill covers the middle that
    // the stroke alone would leave open.
    if (halo) {
      p.strokePath(region, QPen(*halo, 2 * g_.halo, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.fillPath(region, *halo);
    } else {
      p.fillPath(region, c);
    }
  }

  static QPainterPath rounded(const model::TrayBox& b, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(b.x, b.y, b.width, b.height), radius, radius);
    return path;
  }

  void drawLayout(QPainter& p, const QColor* halo) const {
    // Track outlines get an opacity of at least 0.7 here, so 0.3 is raised to 0.7; the ring and
    // the dial use the given value.
    const QColor track = colour(colours_.ink, std::max(colours_.track_opacity, 0.7));
    const QColor value = colour(colours_.value, colours_.value_opacity);
    const QColor hot = colour(colours_.hot, colours_.value_opacity);
    const QColor ink = colour(colours_.ink, colours_.value_opacity);
    // The corner radius is 8% of the size but at least 1: a size of 32 gives 2.56, a size of 10
    // gives 1.
    const double corner = std::max(1.0, g_.size * 0.08);
    QPainterPathStroker outline;
    outline.setWidth(layout_.outline);
    outline.setJoinStyle(Qt::RoundJoin);
    for (const auto& b : layout_.tracks) {
      // The outline's middle on the box's edge inset by half its width, so it stays inside the box.
      const double h = layout_.outline / 2;
      // createStroke turns the outline into a region of its own, since mark fills what it gets;
      // the box's inside stays open for the fills.
      mark(p, outline.createStroke(rounded({b.x + h, b.y + h, b.width - 2 * h, b.height - 2 * h}, corner)), track,
           halo);
    }
    // The radius is held to half the shorter side, so a bar 2 high gets at most 1.
    for (const auto& b : layout_.fills) mark(p, rounded(b, std::min(corner, std::min(b.width, b.height) / 2)), value, halo);
    for (const auto& b : layout_.hot) mark(p, rounded(b, std::min(corner, std::min(b.width, b.height) / 2)), hot, halo);
    if (layout_.line.size() >= 2) {
      QPainterPath line;
      line.moveTo(layout_.line.front().first, layout_.line.front().second);
      for (std::size_t i = 1; i < layout_.line.size(); ++i) line.lineTo(layout_.line[i].first, layout_.line[i].second);
      QPainterPathStroker stroke;
      stroke.setWidth(std::max(1.5, layout_.outline));
      stroke.setCapStyle(Qt::RoundCap);
      stroke.setJoinStyle(Qt::RoundJoin);
      mark(p, stroke.createStroke(line), value, halo);
    }
    if (layout_.dot) {
      QPainterPath dot;
      dot.addEllipse(QRectF(layout_.dot->x, layout_.dot->y, layout_.dot->width, layout_.dot->height));
      mark(p, dot, value, halo);
    }
    if (layout_.symbol) drawSymbol(p, *layout_.symbol, halo ? *halo : value, halo != nullptr);
    for (const auto& t : layout_.texts) mark(p, fitted(t), t.value ? value : ink, halo);
  }

  // The item's symbol, drawn in its designed 13-point box scaled to `box`, its lines thick enough
  // to be seen in a slot (and thicker still as its own halo).
  void drawSymbol(QPainter& p, const model::TrayBox& box, const QColor& c, bool as_halo) const {
    const double scale = box.width / 13;
    const QSizeF designed = MenuBarDrawing::symbolSize(glyph_.item);
    // The width is in the symbol's own units and is multiplied by `scale` when painted, so
    // dividing by `scale` gives pixels: at least 1.3 on screen, and a halo that is equally wide at
    // each size.
    double line = std::max(1.1, 1.3 / scale);
    if (as_halo) line += 2 * g_.halo / scale;
    p.save();
    p.translate(box.x, box.y);
    p.scale(scale, scale);
    const YUp up{13};
    MenuBarDrawing::symbol(p, up, glyph_.item, (13 - designed.width()) / 2, (13 - designed.height()) / 2, c, line);
    p.restore();
  }

  // The text's outline, the largest that fits its box, centred in it.
  static QPainterPath fitted(const model::TrayText& t) {
    const QString text = QString::fromStdString(t.text);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    QPainterPath path;
    // Digits' ink is about three quarters of the font's pixel size: start where they fill the box.
    for (double px = std::max(4.0, t.box.height / 0.7); px >= 4; px -= 0.5) {
      // A box 14 high starts at 14 / 0.7 = 20 pixels and goes down until the ink fits. If nothing
      // fits, the 4-pixel path is kept and may reach beyond the box.
      font.setPixelSize(std::max(1, int(px)));
      path = QPainterPath();
      path.addText(0, 0, font, text);
      const QRectF b = path.boundingRect();
      if (b.width() <= t.box.width + 0.01 && b.height() <= t.box.height + 0.01) break;
    }
    const QRectF b = path.boundingRect();
    // The text was laid on a baseline at the origin; centring uses the bounds of its ink, not the
    // font's line height.
    path.translate(t.box.x + t.box.width / 2 - b.center().x(), t.box.y + t.box.height / 2 - b.center().y());
    return path;
  }

  // Both are references, so the glyph and the colours must outlive this object; trayGlyphImage
  // keeps it only for the length of its call.
  const model::TrayGlyph& glyph_;
  const model::TrayGlyphColours& colours_;
  model::TrayGlyphGeometry g_;
  model::TrayGlyphLayout layout_;
};

}  // namespace

model::TrayGlyph trayGlyphOf(const model::MenuBarConfig& shown, const model::MenuBarSnapshot& snapshot) {
  // The visible items and the glyph must both come from this derived configuration, not from
  // `shown`.
  const auto config = MenuBarRenderer::statusConfig(shown, snapshot);
  return model::tray_glyph(MenuBarRenderer::visibleItems(config, snapshot), snapshot, config);
}

// `size` must be above zero, because a painter cannot draw on a null image.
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
      // The inner block ends this painter before the layer is drawn onto the image.
      QPainter h(&layer);
      h.setRenderHint(QPainter::Antialiasing);
      const QColor halo = colour(*colours.halo, 1);
      marks.draw(h, &halo);
    }
    p.setOpacity(colours.halo_opacity);
    p.drawImage(0, 0, layer);
    // Back to full opacity, or the marks themselves would be faded like the halo.
    p.setOpacity(1);
  }
  marks.draw(p, nullptr);
  return image;
}

}  // namespace ondara::ui
