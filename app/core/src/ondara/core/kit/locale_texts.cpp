/*
 * Gives texts that depend on Qt's application object or locale: bundle() hands out the application
 * version, and peak_line joins a moment, formatted through hour_minute_format, with the largest
 * finite entry of a result.
 */
#include "ondara/core/kit/locale_texts.hpp"

#include <cmath>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include "ondara/model/kit/shown_text.hpp"

namespace ondara::core {

namespace daemon_version {
std::optional<std::string> bundle() {
  const QString version = QCoreApplication::applicationVersion();
  if (version.isEmpty()) return std::nullopt;
  return version.toStdString();
}
}  // namespace daemon_version

QString hour_minute_format(const QLocale& locale) {
  QString f = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[:.]?s+(\\.z+)?"));
  static const QRegularExpression zone(QStringLiteral("\\s*t+"));
  // The separator goes along with the seconds: h:mm:ss AP becomes h:mm AP, and HH:mm:ss t becomes
  // HH:mm once the zone is removed as well.
  f.remove(seconds);
  f.remove(zone);
  return f.trimmed();
}

std::optional<std::string> peak_line(const model::TopAtResult& r, const QLocale& locale) {
  if (r.entries.empty()) return std::nullopt;
  // The moment is in seconds and Qt counts milliseconds; the time shown is local time.
  const auto msecs = static_cast<qint64>(r.at * 1000.0);
  const QTime time = QDateTime::fromMSecsSinceEpoch(msecs).time();
  const std::string when = locale.toString(time, hour_minute_format(locale)).toStdString();
  // The largest, whatever order the list came in; the first of equals, and a figure that is not a
  // number never leads.
  const model::TopAtEntry* largest = nullptr;
  for (const auto& e : r.entries) {
    if (!std::isfinite(e.value)) continue;
    if (!largest || e.value > largest->value) largest = &e;
  }
  // There were entries, but none with a finite value.
  if (!largest) return std::nullopt;
  return "Peak " + when + ": " + model::shown_text(largest->name) + ", " + r.format(largest->value);
}

std::optional<std::string> peak_line(const model::TopAtResult& r) {
  return peak_line(r, QLocale::system());
}

}  // namespace ondara::core
