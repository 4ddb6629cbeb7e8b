#pragma once
// Texts that need Qt: the app's own version and times in the user's locale.

#include <optional>
#include <string>

#include <QtCore/QLocale>
#include <QtCore/QString>

#include "ondara/model/wire/history_records.hpp"

namespace ondara::core {

namespace daemon_version {
// The app's own version, as the entry sets it on the application; absent when none is set.
std::optional<std::string> bundle();
}  // namespace daemon_version

// The locale's short time without seconds or zone: hour and minute, with the AM/PM marker where
// the locale uses one ("h:mm AP", "HH:mm"). Some locales' short form carries seconds.
QString hour_minute_format(const QLocale& locale);

// "Peak 3:42 PM: Safari, 2.5 cores": the time of the moment asked about, hour and minute in the
// user's locale, then the first entry; absent without entries.
std::optional<std::string> peak_line(const model::TopAtResult& r);
std::optional<std::string> peak_line(const model::TopAtResult& r, const QLocale& locale);

}  // namespace ondara::core
