#pragma once
// The popup placement rule (ondara/model/kit/popup_placement) over the desktop's real screens.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

#include "ondara/model/kit/popup_placement.hpp"

namespace ondara::ui {

// The free area of the screen `anchor` (global, logical pixels) belongs to; the primary screen's
// when it belongs to none; empty when there is no screen at all.
QRect popupArea(const QRect& anchor);

// Where a popup of `size` goes below (or above) `anchor`, on its screen and inside its free area.
QPoint popupPosition(const QRect& anchor, const QSize& size, model::PopupAlign align = model::PopupAlign::Centre,
                     int gap = 4);

// `wanted` moved just enough that a popup of `size` lies inside the free area of `anchor`'s screen.
QPoint keptOnScreen(const QRect& anchor, const QPoint& wanted, const QSize& size);

// Where a window of `size` opened from the window at `anchor` goes: centred over it, inside the
// free area of its screen (the primary screen's middle without an anchor).
QPoint centredOver(const QRect& anchor, const QSize& size);

}  // namespace ondara::ui
