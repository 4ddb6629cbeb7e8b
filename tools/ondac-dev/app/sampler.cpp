// ondac-dev app sampler: the tray's polling and the menu-bar sampler from a shell. Every drawn
// snapshot is printed as one line: current=true load=7% cpu=6% mem=41% disk=183G ...
// It reads no preferences of the user's: only the file given with --settings.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/tray/agent_poll.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"

namespace ondara::core {
namespace {

constexpr const char* kUsage =
    "usage: ondac-dev app sampler --seconds N [--settings FILE] [--socket S]\n";

// Items follow the order of kItems, and one without a reading is left out instead of printed
// empty. With a CPU reading of 6% alone and a snapshot that is not current, the line is
// "current=false cpu=6%".
std::string line_of(const model::MenuBarSnapshot& snapshot) {
  std::string line = snapshot.current ? "current=true" : "current=false";
  for (auto item : model::menu_bar::kItems) {
    const auto it = snapshot.readings.find(item);
    if (it == snapshot.readings.end()) continue;
    line += ' ';
    line += model::menu_bar::raw(item);
    line += '=';
    line += it->second.text;
  }
  return line;
}

int sampler_command(std::span<char* const> args) {
  std::string socket, settings;
  long seconds = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--seconds" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtol(args[++i], &end, 10);
      if (*end != '\0') seconds = -1;
    } else if (arg == "--settings" && i + 1 < args.size()) {
      settings = args[++i];
    } else if (arg == "--socket" && i + 1 < args.size()) {
      socket = args[++i];
    } else {
      // Every bad argument, including a flag without its value, ends as seconds = -1, so one range
      // check refuses them all. 0 passes that check and ends the run as soon as the loop starts.
      seconds = -1;
      break;
    }
  }
  if (seconds < 0 || seconds > 86'400) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  MenuBarSampler sampler(settings.empty() ? MenuBarSampler::Preferences{}
                                          : MenuBarSampler::settingsFile(QString::fromStdString(settings)));
  DaemonClient client;
  auto probes = AgentLink::systemProbes();
  if (!socket.empty()) {
    // A named socket replaces the probes: the root daemon is reported as not answering and the
    // user probe tries only this path, so the link is not drawn to another daemon. The lambda
    // holds its own copy of the path.
    probes.root_answers = [] { return false; };
    probes.user_socket = socket;
    probes.user_answers = [socket] { return model::accepts(socket); };
  }
  AgentLink link(client, probes);
  // The first callback lets the link do its step; the second samples and then prints, in that
  // order, so the line shows the reading just taken. Unchanged snapshots are printed again.
  // `client`, `link` and `sampler` are declared earlier because the callbacks refer to them.
  AgentPoll poll(
      client, [&] { link.tick(); },
      [&] {
        sampler.sample(client, client.health());
        std::printf("%s\n", line_of(sampler.snapshot()).c_str());
        std::fflush(stdout);
      },
      {});
  poll.start();
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
  app.exec();
  // Polling ends before the objects its callbacks use are destroyed.
  poll.stop();
  return 0;
}

constexpr ondac::dev::Command kCommands[] = {
    {"app", "sampler",
     "--seconds N [--settings FILE] [--socket S]: the tray's polling, one menu-bar snapshot a line",
     sampler_command},
};
const ondac::dev::Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core
