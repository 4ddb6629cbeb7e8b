#include "ondara/ui/kit/stale_look.hpp"

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QWidget>

namespace ondara::ui {
namespace {

constexpr qreal kStaleOpacity = 0.4;

}  // namespace

void show_stale(QWidget& widget, bool stale) {
  if (shown_stale(widget) == stale) return;
  if (!stale) {
    widget.setGraphicsEffect(nullptr);  // the widget deletes the effect
    return;
  }
  auto* dim = new QGraphicsOpacityEffect(&widget);
  dim->setOpacity(kStaleOpacity);
  widget.setGraphicsEffect(dim);
}

bool shown_stale(const QWidget& widget) {
  const auto* dim = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
  return dim && dim->isEnabled() && dim->opacity() < 1.0;
}

}  // namespace ondara::ui
