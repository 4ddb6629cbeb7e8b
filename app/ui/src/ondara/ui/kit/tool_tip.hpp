#pragma once
// Tool-tip texts as the app sets them.

#include <QtCore/QString>

namespace ondara::ui {

// A tool-tip that shows `text` exactly as written, whatever markup it holds, each of its lines on a
// line of its own. (A tool-tip is read as rich text whenever its first line looks like markup, and
// then its line feeds count as spaces.)
QString plain_tool_tip(const QString& text);
// The same for a few short lines that should each stay whole (a wrapped tool-tip is narrow and
// breaks even short lines).
QString unbroken_tool_tip(const QString& text);

}  // namespace ondara::ui
