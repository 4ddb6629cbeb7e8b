// ondac-dev app client: the app's DaemonClient from a shell. It connects as the app does, sends
// the first requests and prints every change of the client's state as name=<JSON>.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "lib/json_value.hpp"
#include "ondara/core/daemon_client.hpp"

namespace ondara::core {

// The requests no public operation of the client sends yet.
class DaemonClientTestAccess {
 public:
  static void send(DaemonClient& client, const std::string& method) {
    client.sendRequest(method, ondac::Json::object());
  }
};

namespace {

using ondac::Json;

std::string text(const std::optional<QString>& value) {
  return value ? Json(value->toStdString()).dump() : "null";
}

void print(const char* name, const std::string& json) {
  std::printf("%s=%s\n", name, json.c_str());
  std::fflush(stdout);
}

int client_command(std::span<char* const> args) {
  std::string socket;
  long seconds = -1;
  bool restart = false;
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
    } else {
      seconds = -1;
      break;
    }
  }
  if (seconds < 0 || seconds > 86'400) {
    std::fputs("usage: ondac-dev app client [--socket S] --seconds N [--restart]\n", stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  DaemonClient client;
  if (!socket.empty()) client.setSocketPath(QString::fromStdString(socket));

  QObject::connect(&client, &DaemonClient::isConnectedChanged,
                   [](bool v) { print("isConnected", v ? "true" : "false"); });
  QObject::connect(&client, &DaemonClient::lastErrorChanged,
                   [](const std::optional<QString>& v) { print("lastError", text(v)); });
  QObject::connect(&client, &DaemonClient::failuresChanged, [](const DaemonClient::Failures& f) {
    Json all = Json::object();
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
  std::optional<std::uint64_t> last_breakdown;
  QObject::connect(&client, &DaemonClient::changed, [&] {
    const auto& c = client.cpuBreakdown();
    const std::optional<std::uint64_t> now = c ? std::optional(c->observed_at) : std::nullopt;
    if (now == last_breakdown) return;
    last_breakdown = now;
    print("cpuBreakdown", c ? Json{{"observed_at", c->observed_at},
                                   {"busy_cores", c->busy_cores},
                                   {"apps", c->apps.size()}}.dump()
                            : "null");
  });

  client.connect();
  client.fetchStatus();
  client.fetchSystemState();
  client.fetchCpuBreakdown();
  if (restart) DaemonClientTestAccess::send(client, "Restart");
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
  app.exec();
  return client.isConnected() ? 0 : 1;
}

constexpr ondac::dev::Command kCommands[] = {
    {"app", "client", "[--socket S] --seconds N [--restart]: the app's daemon client, its changes printed",
     client_command},
};
const ondac::dev::Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core
