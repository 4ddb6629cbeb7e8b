/*
 * Keeps outside text literal in labels and menu items.
 */
#include "ondara/ui/kit/plain_label.hpp"

namespace ondara::ui {

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

// "R&D" becomes "R&&D", which Qt draws as "R&D".
QString plain_menu_text(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace ondara::ui
