#pragma once
// Readings that are no longer live (the daemon is down) keep their last values but are drawn dimmed,
// so that nobody reads them as the machine as it is now.
//
// The dimming is a veil: a child drawn over the widget in its window colour, partly see-through,
// that lets every click and key through. It is painted with the rest of the window at every update,
// so it never shows an old picture of what it covers (an opacity effect keeps one, and a scrolling
// or refilled list under it was drawn twice, one copy offset from the other).

class QWidget;

namespace ondara::ui {

// Dims `widget` and all it holds while `stale`; drawn as usual again once it is not.
void show_stale(QWidget& widget, bool stale);
// Whether show_stale() dims the widget now.
bool shown_stale(const QWidget& widget);

}  // namespace ondara::ui
