// ondac-dev app identity: the app's network identity from a shell. It watches the network as the
// app does and prints a line whenever what the sidebar shows changes: the primary interface, its
// local address, the public addresses and the lookup's problem. Settings (the public lookup
// switch and its sources) come only from the --settings file, else the defaults; never the
// user's.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core::identity_commands {
namespace {

using ondac::dev::Command;
using ondac::dev::Registrar;

constexpr const char* kUsage = "usage: ondac-dev app identity [--seconds N] [--settings FILE]\n";

// Builds the text that identity_command compares to decide whether anything changed. A missing
// interface or local address becomes "-", so with neither and the lookup switched off the line is
// "interface=- local=- (public lookup off)".
std::string line_of(const NetworkIdentity& identity) {
  std::string line = "interface=" + identity.interface().value_or("-") + " local=" + identity.localIP().value_or("-");
  if (identity.tunnel()) line += " tunnel";
  // Walking kIPFamilies fixes the order of the addresses, and a family without one is skipped.
  // Equal states must give equal text, or the duplicate check would print them again.
  for (const auto family : model::kIPFamilies) {
    const auto it = identity.publicAddresses().find(family);
    if (it == identity.publicAddresses().end()) continue;
    line += " public-" + std::string(family == model::IPFamily::v4 ? "v4" : "v6") + "=" + it->second.ip;
    if (it->second.source) line += " via " + *it->second.source;
  }
  if (!identity.lookupEnabled()) line += " (public lookup off)";
  // The problem goes on a second line, so one change can print two.
  if (identity.lookupProblem()) line += "\n" + *identity.lookupProblem();
  return line;
}

int identity_command(std::span<char* const> args) {
  long seconds = 5;
  const char* settings = nullptr;
  // Flags and values come in pairs, hence the step of two; a flag left without its value is
  // refused before it is even compared.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view flag(args[i]);
    if (i + 1 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (flag == "--seconds") {
      char* end = nullptr;
      seconds = std::strtol(args[i + 1], &end, 10);
      // "12x" stops strtol at the x and is refused by the first test. An empty value reads as 0
      // and is refused by the range.
      if (*end != '\0' || seconds < 1 || seconds > 86'400) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (flag == "--settings") {
      settings = args[i + 1];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  if (settings != nullptr) {
    if (!QFileInfo(QString::fromLocal8Bit(settings)).isReadable()) {
      std::fprintf(stderr, "ondac-dev: cannot read %s\n", settings);
      return 2;
    }
    SharedPreferences::setDefaults(std::make_shared<SettingsFileStore>(QString::fromLocal8Bit(settings)));
  } else {
    // The default store has to be in place before NetworkIdentity is constructed and started
    // below.
    SharedPreferences::setDefaults(std::make_shared<MemoryPreferenceStore>());
  }
  NetworkIdentity::Options options;
  options.changes = std::make_shared<NetlinkNetworkChanges>();
  NetworkIdentity identity(std::move(options));
  std::string last;
  // Connected before start(), so that a change signalled during start() is not missed. `last`
  // begins empty and line_of never returns an empty string, so the first signal is sure to print.
  QObject::connect(&identity, &NetworkIdentity::changed, &app, [&] {
    std::string now = line_of(identity);
    if (now == last) return;
    last = now;
    std::printf("%s\n", now.c_str());
    // A piped stdout is block buffered; without the flush a reader would see nothing until exit.
    std::fflush(stdout);
  });
  identity.start();
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
  app.exec();
  // Stopped while `last` still exists: it is declared after `identity`, so it is destroyed first,
  // and the handler writes to it.
  identity.stop();
  return 0;
}

constexpr Command kCommands[] = {
    {"app", "identity", "[--seconds N] [--settings FILE]: the network identity as the sidebar shows it",
     identity_command},
};
// kCommands is constexpr, so the table is ready when this constructor runs during static
// initialisation, whatever order the source files are initialised in.
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::identity_commands
