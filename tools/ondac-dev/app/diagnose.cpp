// ondac-dev app diagnose: the app's network diagnosis without a window. It starts one run of the
// diagnose session against a daemon, prints the requests the app sends, and when the run ends
// the route rows, the ping figures and the verdict as the Diagnose view shows them. It exits 0
// only when the daemon reports the run finished. Host names are never looked up and no resolver
// comparison is asked.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "ondara/core/diagnose/diagnose_session.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/diagnose/diagnose_texts.hpp"
#include "ondara/model/diagnose/path_verdict.hpp"

namespace ondara::core::diagnose_commands {
namespace {

using ondac::dev::Command;
using ondac::dev::Registrar;

constexpr const char* kUsage = "usage: ondac-dev app diagnose TARGET [--socket S] [--seconds N]\n";

// Prints from the state the session and client hold now, so it works after a finished run and also
// for a partial one when the time runs out.
void print_results(const DaemonClient& client, const DiagnoseSession& session) {
  // Set when the interface the target is reached through is among the client's known tunnels. It
  // stays empty if the network paths have not arrived, and the readings are then made without a
  // tunnel.
  std::optional<std::string> tunnel;
  if (session.interface() && client.networkPaths()) {
    for (const auto& t : client.networkPaths()->tunnels) {
      if (t.interface == *session.interface()) tunnel = t.interface;
    }
  }
  // The route lines, the subtitle and the verdict are all drawn from these readings, so they
  // cannot disagree with one another.
  const auto readings = model::PathVerdict::readings(session.route(), client.places(), session.targetIP(), tunnel);
  std::printf("route: %s\n", model::route_subtitle(readings).c_str());
  for (const auto& r : readings) {
    const auto t = model::hop_texts(r);
    // A hop without an address keeps its row and shows "no reply", so the numbering has no gaps.
    std::printf("  %s  %s  loss %s  added %s  %s  (%s; %s)\n", t.number.c_str(), r.stats.ip.value_or("no reply").c_str(),
                t.loss.c_str(), t.added.c_str(), t.state.c_str(), t.bar_help.c_str(), r.segment.phrase().c_str());
  }
  std::string tiles;
  for (const auto& tile : model::diagnose_tiles(session.ping())) {
    // The separator goes in front of every tile but the first, so there is none at the ends. A
    // figure without a value prints a dash.
    if (!tiles.empty()) tiles += " · ";
    tiles += tile.title + " " + tile.value.value_or("—");
  }
  std::printf("ping: %s\n", tiles.c_str());
  // The name shown for the ping falls back to the target, and to an empty text when neither is
  // set.
  const std::string name = session.pingTarget().value_or(session.target().value_or(""));
  const auto verdict = model::diagnose_verdict(readings, session.ping(), name, session.target().value_or(""),
                                               session.targetIP(), session.routeSettled());
  // The verdict is optional; with too little data a fixed sentence takes its place.
  std::printf("%s\n", verdict ? verdict->sentence.c_str() : "Not enough data for a verdict.");
}

// Returns 0 for a run that the daemon reports as finished, 2 for wrong arguments, and 1 for a
// refused start, a lost connection, a timeout or another end.
int diagnose_command(std::span<char* const> args) {
  // The target comes first, so a leading flag means it was forgotten; without this test "--socket"
  // would be taken as the target.
  if (args.empty() || std::string_view(args[0]).starts_with("--")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string target = args[0];
  long seconds = 80;
  std::optional<QString> socket;
  // Starts after the target and steps by flag and value; a last flag without a value is refused
  // before args[i + 1] is read.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string_view flag(args[i]);
    if (i + 1 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (flag == "--seconds") {
      char* end = nullptr;
      seconds = std::strtol(args[i + 1], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 86'400) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (flag == "--socket") {
      socket = QString::fromLocal8Bit(args[i + 1]);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Checked before the client exists, so a malformed target costs no connection.
  if (!DiagnoseSession::validTarget(target)) {
    std::fprintf(stderr, "ondac-dev: %s\n", DiagnoseSession::kInvalidTarget);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  DaemonClient client;
  if (socket) client.setSocketPath(*socket);
  client.onRequestLine = [](std::string_view line) {
    // Status requests are left out so that the output shows the requests that belong to the
    // diagnosis.
    if (line.find("\"GetStatus\"") != std::string_view::npos) return;
    std::printf("request: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  };
  // The session does not call the client itself: it hands out requests, and this function passes
  // them on. Start carries the target, run and trace; any other kind stops the run.
  DiagnoseSession session([&client](const DiagnoseSession::Request& r) {
    if (r.kind == DiagnoseSession::Request::Kind::Start) {
      client.startDiagnose(r.target, r.run, r.trace);
    } else {
      client.stopDiagnose();
    }
  });
  // Starts as a failure, so an end that did not go through finish() does not report success.
  int code = 1;
  // The quit is posted to the loop and not made at once. The handler that called it can return
  // first, and a call made before app.exec() still takes effect.
  const auto finish = [&](int exit_code) {
    code = exit_code;
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
  };
  client.onDiagnoseEvent = [&](const model::DiagnoseEvent& e) {
    // The session takes in the event before anything is printed, so that the results printed for
    // "done" include it. Events of another run are then skipped, and so cannot end this one.
    session.receive(e);
    if (e.run != session.run()) return;
    if (e.event == "resolved") {
      std::printf("resolved: %s%s\n", e.ip.value_or("-").c_str(), e.interface ? (" via " + *e.interface).c_str() : "");
      // Asked for once the address is known; the answer is what lets print_results recognise a
      // tunnel.
      client.fetchNetworkPaths(session.targetIP());
    } else if (e.event == "done") {
      std::printf("done: %s%s\n", e.reason.value_or("-").c_str(), e.error ? (" (" + *e.error + ")").c_str() : "");
      print_results(client, session);
      // The reason is optional, and a missing one does not equal "finished", so it gives 1.
      finish(e.reason == "finished" ? 0 : 1);
    }
    std::fflush(stdout);
  };
  // Keeps a later reconnect from starting a second run, and tells a lost connection from one that
  // was never made.
  bool started = false;
  QObject::connect(&client, &DaemonClient::isConnectedChanged, &app, [&](bool connected) {
    if (connected && !started) {
      started = true;
      session.start(target);
    } else if (!connected && started) {
      // Told first, because the failure text printed next is read from the session.
      session.connectionClosed();
      std::printf("failure: %s\n", session.failure().value_or("").c_str());
      finish(1);
    }
  });
  QObject::connect(&client, &DaemonClient::failuresChanged, &app, [&](const DaemonClient::Failures& failures) {
    // The signal carries the failures of other requests as well; one of those does not end the
    // run.
    if (auto it = failures.find(QStringLiteral("StartDiagnose")); it != failures.end()) {
      session.startRefused();
      std::printf("failure: %s\n", it->toStdString().c_str());
      finish(1);
    }
  });
  QObject::connect(&client, &DaemonClient::lastErrorChanged, &app, [&](const std::optional<QString>&) {
    // Covers a daemon that cannot be reached at the start. After the start, the connection handler
    // above reports the loss.
    if (!started && !client.isConnected()) {
      std::fprintf(stderr, "ondac-dev: cannot reach the daemon at %s\n", client.socketPath().toLocal8Bit().constData());
      finish(1);
    }
  });
  // The limit counts from here, so it includes the time taken to connect. What was gathered so far
  // is printed, but the exit code is 1.
  QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] {
    std::printf("no end after %ld s\n", seconds);
    session.stop();
    print_results(client, session);
    finish(1);
  });
  // Comes after the handlers are in place, so an early result of the attempt is not missed.
  client.connect();
  app.exec();
  // The handler refers to the session and other locals, which are destroyed before the client
  // because they were declared after it. Clearing it keeps a late event from reaching them.
  client.onDiagnoseEvent = nullptr;
  std::fflush(stdout);
  return code;
}

constexpr Command kCommands[] = {
    {"app", "diagnose", "TARGET [--socket S] [--seconds N]: one network diagnosis as the app runs it", diagnose_command},
};
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::diagnose_commands
