/*
 * Escapes the text before wrapping it in markup, so the tags added here are the ones a tool-tip
 * acts on.
 */
#include "ondara/ui/kit/tool_tip.hpp"

#include <QtCore/QStringList>

namespace ondara::ui {

QString plain_tool_tip(const QString& text) {
  if (text.isEmpty()) return {};
  QStringList lines = text.split(QLatin1Char('\n'));
  for (auto& line : lines) line = line.toHtmlEscaped();
  // Joined after escaping; the other way round the break tags would show as text.
  return QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

QString unbroken_tool_tip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace ondara::ui
