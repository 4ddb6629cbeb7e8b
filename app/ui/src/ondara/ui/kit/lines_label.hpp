#pragma once
// A plain-text label that keeps to a few lines at any width: the text is broken where it must be
// (a long name from outside is broken inside the word), and what does not fit ends the last line
// with "…", the whole text then in the tool-tip. It never widens what holds it, nor is it drawn
// over the lines around it.

#include <QtCore/QString>
#include <QtWidgets/QLabel>

namespace ondara::ui {

class LinesLabel final : public QLabel {
 public:
  explicit LinesLabel(int most_lines, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  int mostLines() const { return most_lines_; }
  // Whether the text was cut to fit (its whole in the tool-tip).
  bool cut() const { return cut_; }
  // The height of `lines` lines of `font` as this label draws them.
  static int linesHeight(const QFont& font, int lines);

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit();
  // No taller than its most lines (and its margins).
  void bound();

  int most_lines_;
  QString full_;
  bool cut_ = false;
};

}  // namespace ondara::ui
