#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

QString plain_tool_tip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace ondara::ui
