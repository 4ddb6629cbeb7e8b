#pragma once
// Readings that are no longer live (the daemon is down) keep their last values but are drawn dimmed,
// so that nobody reads them as the machine as it is now.

class QWidget;

namespace ondara::ui {

// Dims `widget` and all it holds while `stale`; drawn as usual again once it is not.
void show_stale(QWidget& widget, bool stale);
// Whether show_stale() dims the widget now.
bool shown_stale(const QWidget& widget);

}  // namespace ondara::ui
