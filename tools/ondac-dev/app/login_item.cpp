// ondac-dev app login-item: the app's own login-item handler from a shell. `on` writes the
// autostart entry under $XDG_CONFIG_HOME (run it with a temporary one), `off` removes it, `status`
// prints what the app derives at start. Preferences go to an in-memory store unless a settings
// file is named (never the user's own).

#include <cstdio>
#include <memory>
#include <string_view>

#include <QtCore/QCoreApplication>

#include "../commands.hpp"
#include "ondara/core/shell/agent_handlers.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core::login_item_commands {
namespace {

using ondac::dev::Command;
using ondac::dev::Registrar;

int usage() {
  std::fputs("usage: ondac-dev app login-item on|off|status [--program PATH] [--settings FILE]\n", stderr);
  return 2;
}

int login_item_command(std::span<char* const> args) {
  if (args.empty()) return usage();
  const std::string_view verb = args[0];
  if (verb != "on" && verb != "off" && verb != "status") return usage();
  QString program;
  QString settings;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--program" && i + 1 < args.size()) {
      program = QString::fromLocal8Bit(args[++i]);
    } else if (arg == "--settings" && i + 1 < args.size()) {
      settings = QString::fromLocal8Bit(args[++i]);
    } else {
      return usage();
    }
  }
#ifdef ONDARA_APP_PATH
  if (program.isEmpty()) program = QStringLiteral(ONDARA_APP_PATH);
#endif
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::shared_ptr<PreferenceStore> store;
  if (settings.isEmpty()) {
    store = std::make_shared<MemoryPreferenceStore>();
  } else {
    store = std::make_shared<SettingsFileStore>(settings);
  }
  AgentHandlers::Options options;
  options.executable = program;
  AgentHandlers handlers(SignalBus(), store, options);
  if (verb == "status") {
    std::printf("status %d\n", handlers.derivedLoginItemStatus());
    return 0;
  }
  handlers.setLoginItem(verb == "on");
  std::printf("status %d\n", SharedPreferences::loginItemStatus(*store));
  const QString failure = SharedPreferences::loginItemFailure(*store);
  if (!failure.isEmpty()) std::printf("failure %s\n", qPrintable(failure));
  std::printf("entry %s\n", qPrintable(AgentHandlers::autostartPath()));
  return failure.isEmpty() ? 0 : 1;
}

constexpr Command kCommands[] = {
    {"app", "login-item",
     "on|off|status [--program PATH] [--settings FILE]: the app's login-item handler over "
     "$XDG_CONFIG_HOME/autostart",
     login_item_command},
};
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::login_item_commands
