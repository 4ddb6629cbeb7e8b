#pragma once
// Text from outside the app (process, host, network, user and file names, command paths) is shown
// as written: never as markup, a link or a picture, and never losing an "&" to a shortcut mark.

#include <QtCore/QString>
#include <QtWidgets/QLabel>

namespace ondara::ui {

// A label whose text is plain from the start: what a name holds is what the label shows. Every
// label that may show outside text is one of these (a QLabel's own default guesses rich text
// from what the text looks like).
class PlainLabel : public QLabel {
 public:
  explicit PlainLabel(QWidget* parent = nullptr);
  explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

// The text for a menu item or a button: every "&" stays an ampersand.
QString plain_menu_text(QString text);

}  // namespace ondara::ui
