/*
 * Thin layer between Qt strings and the model's prompt text, plus a check of what a symbolic link
 * stores.
 */
#include "ondara/core/advice/ai_connect_prompt.hpp"

#include <unistd.h>

#include <array>

#include <QtCore/QFile>

#include "ondara/core/inspector/sample_run.hpp"
#include "ondara/model/advice/agent_prompt.hpp"

namespace ondara::core::AIConnectPrompt {

QString ondac_path() { return SampleRun::ondacPath(); }

bool is_linked(const QString& path, const QString& link) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  const QByteArray link_name = QFile::encodeName(link);
  // readlink adds no closing zero byte and does not report a cut: a full buffer of 4097 bytes
  // counts as too long, so 4096 is the longest destination compared.
  std::array<char, 4097> buffer{};
  const ssize_t n = ::readlink(link_name.constData(), buffer.data(), buffer.size());
  // Not a link, or a destination longer than any path this could equal.
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  return QByteArray(buffer.data(), n) == QFile::encodeName(path);
}

QString text(const QString& path, bool linked) {
  return QString::fromStdString(model::AgentPrompt::text(path.toStdString(), linked));
}

}  // namespace ondara::core::AIConnectPrompt
