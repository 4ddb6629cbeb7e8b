#pragma once
// The filter field of the app's lists: a magnifying glass, a borderless line edit with a prompt and,
// while there is text, a clear button, on a rounded card. Setting the text from code is silent;
// typing, the clear button and Esc emit `textEdited`. Ctrl+F anywhere in the window focuses the
// field while it is visible; Esc in the field clears it.

#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLineEdit;
class QToolButton;

namespace ondara::ui {

class SymbolView;

class SearchField : public QWidget {
  Q_OBJECT

 public:
  explicit SearchField(const QString& prompt, QWidget* parent = nullptr);

  QString text() const;
  // Replaces the text without emitting `textEdited`.
  void setText(const QString& text);
  QString prompt() const;

  QLineEdit* lineEdit() const { return edit_; }
  QToolButton* clearButton() const { return clear_; }

 signals:
  // The user changed the text: a keystroke, a paste, a cut or the clear button.
  void textEdited(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showClear();
  // Clears a non-empty text as the user would; false when there was nothing to clear.
  bool clearByKey();

  SymbolView* glass_;
  QLineEdit* edit_;
  QToolButton* clear_;
};

}  // namespace ondara::ui
