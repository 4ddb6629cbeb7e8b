#pragma once
// Emptying a layout that is rebuilt in place.

#include <QtCore/QString>

class QLayout;

namespace ondara::ui {

// Takes every item out of `layout` (nested layouts too). Widgets are hidden and taken out of the
// tree at once, and freed once the event that led here is over.
void clear_layout(QLayout* layout);

// Menus and buttons read "&" as a shortcut mark; a name shows it as it is.
QString literal_ampersands(QString text);

}  // namespace ondara::ui
