/*
 * Empties layouts recursively, and doubles ampersands in names.
 */
#include "ondara/ui/kit/layout_clearing.hpp"

#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

namespace ondara::ui {

void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A nested layout is its own item, so it must be emptied before the delete below frees it.
    if (QLayout* inner = item->layout()) clear_layout(inner);
    delete item;
  }
}

QString literal_ampersands(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

}  // namespace ondara::ui
