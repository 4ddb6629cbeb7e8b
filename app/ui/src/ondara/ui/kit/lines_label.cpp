#include "ondara/ui/kit/lines_label.hpp"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QStringList>
#include <QtGui/QTextLayout>

#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

LinesLabel::LinesLabel(int most_lines, QWidget* parent) : QLabel(parent), most_lines_(std::max(1, most_lines)) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  // The lines are broken here, each one no wider than the label: the label's own wrapping then
  // keeps them as they are, and tells its height for a width.
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  bound();
}

void LinesLabel::bound() {
  const QMargins m = contentsMargins();
  const int most = linesHeight(font(), most_lines_) + m.top() + m.bottom();
  if (maximumHeight() != most) setMaximumHeight(most);
}

int LinesLabel::linesHeight(const QFont& font, int lines) { return QFontMetrics(font).lineSpacing() * lines + 2; }

void LinesLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  fit();
}

QSize LinesLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {12 + m.left() + m.right(), fontMetrics().lineSpacing() + 2 + m.top() + m.bottom()};
}

void LinesLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void LinesLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The bound follows the font, and so do the lines.
    fit();
  }
}

void LinesLabel::fit() {
  bound();
  const int width = contentsRect().width();
  QString shown = full_;
  bool cut = false;
  if (width > 0 && !full_.isEmpty()) {
    QTextLayout layout(full_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int last_start = 0;
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      if (int(lines.size()) == most_lines_) {
        cut = true;
        break;
      }
      last_start = line.textStart();
      lines << full_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (cut) {
      // The last line holds the rest, cut to the width.
      lines.back() = fontMetrics().elidedText(full_.mid(last_start).trimmed(), Qt::ElideRight, width);
    }
    shown = lines.join(QLatin1Char('\n'));
  }
  cut_ = cut;
  if (shown != text()) setText(shown);
  const QString tip = cut ? plain_tool_tip(full_) : QString();
  if (tip != toolTip()) setToolTip(tip);
}

}  // namespace ondara::ui
