#pragma once
// The block of Markdown that tells an AI agent on this computer how to use the command-line
// client: where the program is (the same `ondac` the app runs for samples and evidence digests),
// whether the command link names it, and the text itself.

#include <QtCore/QString>

namespace ondara::core::AIConnectPrompt {

// The client the app runs (SampleRun::ondacPath()): a path, or the bare name "ondac".
QString ondac_path();

// True only when `path` is absolute and the destination stored in the symbolic link `link` is
// exactly `path`, as stored (neither resolved nor normalised); no link, a plain file, a
// directory or any error gives false.
bool is_linked(const QString& path, const QString& link = QStringLiteral("/usr/local/bin/ondac"));

// The block for `path`; no line end after its last line.
QString text(const QString& path, bool linked);

}  // namespace ondara::core::AIConnectPrompt
