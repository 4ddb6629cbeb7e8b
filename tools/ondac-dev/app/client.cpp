// ondac-dev app client: the app's DaemonClient from a shell. It connects as the app does, sends
// the first requests and prints every change of the client's state as name=<JSON>.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "lib/json_value.hpp"
#include "ondara/core/link/daemon_client.hpp"

namespace ondara::core {
namespace {

using ondac::Json;

// A present value is dumped as a JSON string with quotes and escapes, so the text null prints as
// "null" in quotes and stays distinct from an absent value.
std::string text(const std::optional<QString>& value) {
  return value ? Json(value->toStdString()).dump() : "null";
}

void print(const char* name, const std::string& json) {
  std::printf("%s=%s\n", name, json.c_str());
  // Flushed line by line so that a script reading through a pipe sees a change when it happens and
  // not when the buffer fills.
  std::fflush(stdout);
}

constexpr const char* kUsage =
    "usage: ondac-dev app client [--socket S] --seconds N [--view] [--connections] [--left-behind] "
    "[--restart]\n";

// Parses the flags, attaches a printer to the client's signals and callbacks, then connects and
// lets the event loop run for the given time. Returns 2 for wrong arguments, 0 when the client is
// connected at the end and 1 otherwise.
int client_command(std::span<char* const> args) {
  std::string socket;
  long seconds = -1;
  bool restart = false, view = false, connections = false, left_behind = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--socket" && i + 1 < args.size()) {
      socket = args[++i];
    } else if (arg == "--seconds" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtol(args[++i], &end, 10);
      if (*end != '\0') seconds = -1;
    } else if (arg == "--restart") {
      restart = true;
    } else if (arg == "--view") {
      view = true;
    } else if (arg == "--connections") {
      connections = true;
    } else if (arg == "--left-behind") {
      left_behind = true;
    } else {
      // An unknown flag, or --socket or --seconds without a value, is turned into the invalid -1,
      // so the one range test below covers these cases and a missing --seconds.
      seconds = -1;
      break;
    }
  }
  if (seconds < 0 || seconds > 86'400) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // QCoreApplication refers to argc and argv for its whole life, so they are locals declared ahead
  // of it.
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // Created after the application object and so destroyed before it.
  DaemonClient client;
  // Set before connect(); without --socket the client keeps its own choice.
  if (!socket.empty()) client.setSocketPath(QString::fromStdString(socket));
  client.onRequestLine = [](std::string_view line) {
    // The view need not end in a NUL, so its length is passed with %.*s.
    std::printf("> %.*s\n", int(line.size()), line.data());
    std::fflush(stdout);
  };

  // The printers from here on are attached before connect(), so that the first changes are printed
  // too.
  QObject::connect(&client, &DaemonClient::isConnectedChanged,
                   [](bool v) { print("isConnected", v ? "true" : "false"); });
  QObject::connect(&client, &DaemonClient::lastErrorChanged,
                   [](const std::optional<QString>& v) { print("lastError", text(v)); });
  QObject::connect(&client, &DaemonClient::failuresChanged, [](const DaemonClient::Failures& f) {
    Json all = Json::object();
    // The map is printed whole on each change, so a failure that has gone shows by its absence
    // from the next line.
    for (auto it = f.begin(); it != f.end(); ++it) all[it.key().toStdString()] = it.value().toStdString();
    print("failures", all.dump());
  });
  QObject::connect(&client, &DaemonClient::lastActionResultChanged,
                   [](const std::optional<QString>& v) { print("lastActionResult", text(v)); });
  QObject::connect(&client, &DaemonClient::daemonVersionChanged,
                   [](const std::optional<QString>& v) { print("daemonVersion", text(v)); });
  QObject::connect(&client, &DaemonClient::processCountChanged,
                   [](qint64 v) { print("processCount", std::to_string(v)); });
  QObject::connect(&client, &DaemonClient::privilegedChanged,
                   [](bool v) { print("privileged", v ? "true" : "false"); });
  QObject::connect(&client, &DaemonClient::leftBehindChanged,
                   [](const std::vector<model::LeftBehindProcess>& list) {
                     // Starts as an array so that an empty list prints as [] and not as null.
                     Json rows = Json::array();
                     for (const auto& p : list) {
                       // Three fields are enough to tell the rows apart in the output; the rest of
                       // the record is not printed.
                       rows.push_back({{"pid", p.pid}, {"name", p.name}, {"agent", p.agent}});
                     }
                     print("leftBehind", rows.dump());
                   });
  // A callback and not a property signal, so the battery line is printed whenever it is called,
  // even with unchanged values.
  client.onStatus = [&client] {
    const auto& b = client.battery();
    print("battery", b ? Json{{"current_capacity", b->current_capacity},
                              {"max_capacity", b->max_capacity},
                              {"is_charging", b->is_charging},
                              {"timestamp", b->timestamp}}.dump()
                       : "null");
  };
  client.onSystemState = [&client] {
    const auto& s = client.systemState();
    print("systemState", s ? Json{{"timestamp", s->timestamp},
                                  {"total_ram", s->total_ram},
                                  {"available_ram", s->available_ram},
                                  {"swap_used", s->swap_used}}.dump()
                           : "null");
  };
  // The hand-notified values, printed when they differ from what was printed last.
  std::optional<std::uint64_t> last_breakdown;
  // These hold the last printed JSON. `changed` does not say which value changed, so without the
  // comparison a change elsewhere would print these lines again.
  std::string last_view, last_connections;
  QObject::connect(&client, &DaemonClient::changed, [&] {
    const auto& c = client.cpuBreakdown();
    // The breakdown is compared by its observed_at alone, so two breakdowns with the same time
    // print once. Going from a value to none also differs and prints null.
    const std::optional<std::uint64_t> observed = c ? std::optional(c->observed_at) : std::nullopt;
    if (observed != last_breakdown) {
      last_breakdown = observed;
      print("cpuBreakdown", c ? Json{{"observed_at", c->observed_at},
                                     {"busy_cores", c->busy_cores},
                                     {"apps", c->apps.size()}}.dump()
                              : "null");
    }
    if (const auto& v = client.processView()) {
      Json names = Json::array();
      // At most the first five names go in, which shows the order of the rows and keeps the line
      // short. A change further down that leaves the counts and observed_at as they were prints
      // nothing.
      for (std::size_t i = 0; i < v->rows.size() && i < 5; ++i) names.push_back(v->rows[i].sample.name);
      const std::string now = Json{{"observed_at", v->observed_at}, {"total", v->total},
                                   {"rows", v->rows.size()}, {"extra", v->extra.size()},
                                   {"first", names}}.dump();
      // The assignment inside the call stores the new text and passes it on in one step.
      if (now != last_view) print("processView", last_view = now);
    }
    // Without --connections the count is not looked at, since no view was opened to ask for the
    // data.
    if (connections) {
      const std::string now = Json{{"count", client.liveConnections().size()}}.dump();
      if (now != last_connections) print("liveConnections", last_connections = now);
    }
  });

  // From here the order follows the app: connect, the first requests, then what the flags add. The
  // answers are handled once the loop runs.
  client.connect();
  client.fetchStatus();
  client.fetchSystemState();
  client.fetchCpuBreakdown();
  if (view) client.sendProcessView();
  // Owning handles that keep the views open. They must live through app.exec(); as temporaries
  // they would be destroyed at once and the views closed before any data came.
  std::unique_ptr<OpenView> connections_view, left_behind_view;
  if (connections) connections_view = client.connectionsWhileOpen();
  if (left_behind) left_behind_view = client.leftBehindWhileOpen();
  if (restart) client.restartDaemon();
  // The one planned end of the run. Losing the connection does not end it, so a reconnect within
  // the time can be watched.
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
  app.exec();
  // Read before the views are released, so the exit code tells the state at the end of the watched
  // time.
  const bool connected = client.isConnected();
  // Released explicitly while the client still exists.
  connections_view.reset();
  left_behind_view.reset();
  return connected ? 0 : 1;
}

constexpr ondac::dev::Command kCommands[] = {
    {"app", "client",
     "[--socket S] --seconds N [--view] [--connections] [--left-behind] [--restart]: the app's "
     "daemon client, its requests and changes printed",
     client_command},
};
// Registers the command during static initialisation; kCommands is constexpr and needs no earlier
// step.
const ondac::dev::Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core
