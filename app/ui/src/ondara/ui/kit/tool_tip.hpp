#pragma once
// Tool-tip texts as the app sets them.

#include <QtCore/QString>

namespace ondara::ui {

// A tool-tip that shows `text` exactly as written, whatever markup it holds.
QString plain_tool_tip(const QString& text);

}  // namespace ondara::ui
