// ondac-dev app prefs: the app's shared preferences from a shell, in a settings file named on the
// command line (never the user's own). `get` prints keys, `set` writes one and posts the change
// as the app does, `watch` prints each key that a change signal shows changed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core::prefs_commands {
namespace {

using ondac::dev::Command;
using ondac::dev::Registrar;

// Sets the order in which `get` and `watch` print, and the keys they know; `set` does not check
// its key against it. Pointers are held instead of copies, so building the table does not depend
// on the QStrings being constructed already.
const QString* const kKeys[] = {
    &SharedPreferences::kMenuBarConfigKey, &SharedPreferences::kMenuBarEnabledKey,
    &SharedPreferences::kAlertsEnabledKey, &SharedPreferences::kAlertsProblemKey,
    &SharedPreferences::kLoginItemStatusKey, &SharedPreferences::kLoginItemFailureKey,
    &SharedPreferences::kPublicLookupKey, &SharedPreferences::kReverseDnsKey};

// A key's value as its reader takes it.
QString typed(PreferenceStore& store, const QString& key) {
  // The default passed to readBool differs by key: true for these three, false for the alerts
  // switch below. A new boolean key needs a branch here, or it would be read as a string at the
  // end.
  if (key == SharedPreferences::kMenuBarEnabledKey || key == SharedPreferences::kPublicLookupKey ||
      key == SharedPreferences::kReverseDnsKey) {
    return SharedPreferences::readBool(store, key, true) ? QStringLiteral("true") : QStringLiteral("false");
  }
  if (key == SharedPreferences::kAlertsEnabledKey) {
    return SharedPreferences::readBool(store, key, false) ? QStringLiteral("true") : QStringLiteral("false");
  }
  if (key == SharedPreferences::kLoginItemStatusKey) return QString::number(SharedPreferences::readInt(store, key));
  if (key == SharedPreferences::kMenuBarConfigKey) {
    const auto data = SharedPreferences::readData(store, key);
    // Absent data prints "(default)", whereas data that is present but empty prints nothing after
    // the equals sign.
    return data ? QString::fromUtf8(*data) : QStringLiteral("(default)");
  }
  return SharedPreferences::readString(store, key);
}

void print(PreferenceStore& store, const QString& key) {
  std::printf("%s=%s\n", qPrintable(key), qPrintable(typed(store, key)));
  std::fflush(stdout);
}

int usage() {
  std::fputs("usage: ondac-dev app prefs --settings FILE get [KEY] | set KEY VALUE | watch [--seconds N]\n",
             stderr);
  return 2;
}

int prefs_command(std::span<char* const> args) {
  // Three arguments are the least that hold the flag, the file and the verb, which keeps args[2]
  // and subspan(3) in range. `rest` may be empty.
  if (args.size() < 3 || std::string_view(args[0]) != "--settings") return usage();
  const QString file = QString::fromLocal8Bit(args[1]);
  const std::string_view verb = args[2];
  const auto rest = args.subspan(3);

  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto store = std::make_shared<SettingsFileStore>(file);
  // The store is also installed as the default because observe(), used by `watch`, is not handed
  // one.
  SharedPreferences::setDefaults(store);

  if (verb == "get" && rest.size() <= 1) {
    for (const QString* key : kKeys) {
      // A KEY that matches nothing in kKeys prints nothing, and the exit code is still 0.
      if (rest.empty() || *key == QString::fromUtf8(rest[0])) print(*store, *key);
    }
    return 0;
  }
  if (verb == "set" && rest.size() == 2) {
    const QString key = QString::fromUtf8(rest[0]);
    const QString text = QString::fromUtf8(rest[1]);
    // The text picks the stored type and the key is looked at last: "true" becomes a bool, "42" an
    // int, other text for the menu bar configuration key bytes, and the rest a string. 3000000000
    // does not fit an int, so toInt fails and it stays a string.
    QVariant value = text;
    bool is_number = false;
    const int number = text.toInt(&is_number, 10);
    if (text == QLatin1String("true") || text == QLatin1String("false")) {
      value = text == QLatin1String("true");
    } else if (is_number) {
      value = number;
    } else if (key == SharedPreferences::kMenuBarConfigKey) {
      value = text.toUtf8();
    }
    // The value is synced before the change is posted, so that a listener that reads the file on
    // the signal finds the new value. If either step fails, nothing is posted.
    if (!SharedPreferences::write(*store, key, value) || !store->sync()) return 1;
    SharedPreferences::postChanged(*store);
    // The value is already stored at this point, so a missing bus is only reported and does not
    // change the exit code.
    if (!SharedPreferences::bus().connected()) std::fputs("no session bus: written, not signalled\n", stderr);
    return 0;
  }
  if (verb == "watch") {
    // -1 means no time limit and can't be asked for, since negative numbers are refused. 0 is
    // accepted and ends the watch as soon as the event loop runs.
    long seconds = -1;
    if (rest.size() == 2 && std::string_view(rest[0]) == "--seconds") {
      char* end = nullptr;
      seconds = std::strtol(rest[1], &end, 10);
      if (*end != '\0' || seconds < 0) return usage();
    } else if (!rest.empty()) {
      return usage();
    }
    std::map<QString, QString> last;
    // The starting values are recorded without being printed, so the output holds only what
    // differs from them later.
    for (const QString* key : kKeys) last[*key] = typed(*store, *key);
    std::fprintf(stderr, "watching %s %s\n", qPrintable(file),
                 SharedPreferences::bus().connected() ? "on the session bus" : "by its folder (no bus)");
    // The callback is not told which key changed, so it reads them all and compares; a signal that
    // alters no value prints nothing. `token` is declared after `last` and `store`, which the
    // callback uses, so it is destroyed before them.
    const auto token = SharedPreferences::observe([&] {
      for (const QString* key : kKeys) {
        QString now = typed(*store, *key);
        if (now != last[*key]) {
          last[*key] = now;
          print(*store, *key);
        }
      }
    });
    if (seconds >= 0) QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
  }
  // Reached by an unknown verb, and by `get` or `set` with the wrong number of arguments.
  return usage();
}

constexpr Command kCommands[] = {
    {"app", "prefs",
     "--settings FILE get [KEY] | set KEY VALUE | watch [--seconds N]: the shared preferences "
     "and their change signal",
     prefs_command},
};
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::prefs_commands
