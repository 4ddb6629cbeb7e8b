// ondac-dev app agent-prompt|why: the advice half of the app from a shell. `agent-prompt` prints
// the block the AI button copies, for the app's `ondac` or the one given; `why` asks the daemon
// for a process's name and start time, fetches its evidence digest as the Explain button does
// and reports what the model made of it (none here: the stored advice stays).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>

#include "../commands.hpp"
#include "ondara/core/advice/advice_model.hpp"
#include "ondara/core/advice/ai_connect_prompt.hpp"
#include "ondara/core/advice/why_digest.hpp"
#include "ondara/model/shell/daemon_choice.hpp"

// A namespace of its own: the driver's app sources share one unity file.
namespace ondara::core::advice_commands {
namespace {

constexpr const char* kPromptUsage = "usage: ondac-dev app agent-prompt [--ondac PATH]\n";
constexpr const char* kWhyUsage = "usage: ondac-dev app why --pid P [--socket S] [--ondac PATH]\n";

// Returns 2 for wrong arguments and 0 once the block is written. The accepted forms are no
// arguments at all or exactly `--ondac PATH`; a lone `--ondac` falls through to the usage text.
int agent_prompt_command(std::span<char* const> args) {
  std::optional<std::string> ondac;
  if (args.size() == 2 && std::string(args[0]) == "--ondac") {
    ondac = args[1];
  } else if (!args.empty()) {
    std::fputs(kPromptUsage, stderr);
    return 2;
  }
  // QCoreApplication keeps references to argc and argv, so these locals are declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // The same path goes into the link check and into the text, so the block describes the program
  // it names.
  const QString path = ondac ? QString::fromStdString(*ondac) : AIConnectPrompt::ondac_path();
  const QByteArray text = AIConnectPrompt::text(path, AIConnectPrompt::is_linked(path)).toUtf8();
  // Written by length with no newline added, so the output is byte for byte the UTF-8 form of the
  // block and can be compared or piped as it is.
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
  return 0;
}

// The name the daemon gives a process: its comm, or the executable's name when comm is that
// name cut at 15 bytes.
std::string daemon_style_name(std::int32_t pid) {
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  // The kernel ends comm with a newline; left in place it would become part of the name and also
  // break the 15-byte test below.
  std::string name = comm.readAll().trimmed().toStdString();
  const std::string exe = QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget())
                              .fileName()
                              .toStdString();
  // Linux keeps at most 15 bytes in comm. For an executable chrome_crashpad_handler, comm reads
  // chrome_crashpad, which is 15 bytes and a prefix of the file name, so the full name is used. A
  // process that renamed itself fails the prefix test and keeps its comm, and a shorter comm is
  // never replaced.
  if (name.size() == 15 && exe.starts_with(name)) name = exe;
  return name;
}

// One request over the daemon's socket; the reply's result, or none with the reason printed.
std::optional<QJsonObject> detail_of(const QString& socket, const std::string& name, std::int32_t pid) {
  QLocalSocket link;
  link.connectToServer(socket);
  // The waitFor calls drive the socket without an event loop, which matters because this runs
  // before app.exec().
  if (!link.waitForConnected(5000)) {
    std::fprintf(stderr, "cannot connect to %s: %s\n", qPrintable(socket), qPrintable(link.errorString()));
    return std::nullopt;
  }
  QJsonObject params{{QStringLiteral("name"), QString::fromStdString(name)}, {QStringLiteral("pid"), pid}};
  QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                      {QStringLiteral("id"), 1},
                      {QStringLiteral("method"), QStringLiteral("GetProcessDetail")},
                      {QStringLiteral("params"), params}};
  // A request is one compact JSON object ended by a newline; the compact form holds no newline of
  // its own, so the one added here marks the end.
  link.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
  link.waitForBytesWritten(5000);
  // A reply may arrive in several pieces, so they are joined until a newline shows up. A wait that
  // times out (15 s without new data) or a closed connection also ends the loop, and text that
  // does not parse then gives an empty object, which ends at "no answer" below.
  QByteArray line;
  while (!line.contains('\n') && link.waitForReadyRead(15000)) line += link.readAll();
  const QJsonObject reply = QJsonDocument::fromJson(line.left(line.indexOf('\n'))).object();
  // The error is looked at before the result, so that the daemon's own message is printed and not
  // the general "no answer".
  if (reply.contains(QStringLiteral("error"))) {
    std::fprintf(stderr, "GetProcessDetail: %s\n",
                 qPrintable(reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()));
    return std::nullopt;
  }
  if (!reply.value(QStringLiteral("result")).isObject()) {
    std::fputs("GetProcessDetail: no answer\n", stderr);
    return std::nullopt;
  }
  return reply.value(QStringLiteral("result")).toObject();
}

// Runs in two stages: a blocking request that identifies the process, then an event loop for the
// asynchronous digest and model steps. Returns 2 for wrong arguments, 1 when the process or its
// digest could not be had, and 0 when a digest was printed.
int why_command(std::span<char* const> args) {
  std::optional<std::int32_t> pid;
  // The default is the user daemon's socket, with no probe for a system daemon; another daemon has
  // to be named with --socket.
  std::string socket = model::user_socket_path();
  std::string ondac;
  // Arguments are read as flag and value pairs. The bound i + 1 keeps a trailing flag without a
  // value from being read past the end, and the parity test after the loop turns that case into
  // the usage text.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string arg = args[i];
    if (arg == "--pid") {
      char* end = nullptr;
      const long v = std::strtol(args[i + 1], &end, 10);
      // The value must be digits to its end and fit a positive 32-bit pid. "12x" stops at x and
      // "0" fails v > 0; both leave pid unset, which leads to the usage text.
      if (end != args[i + 1] && *end == '\0' && v > 0 && v <= 0x7fffffff) pid = static_cast<std::int32_t>(v);
    } else if (arg == "--socket") {
      socket = args[i + 1];
    } else if (arg == "--ondac") {
      ondac = args[i + 1];
    } else {
      // An unknown flag clears a pid that was already read, so `--pid 5 --foo x` is refused and
      // does not run for 5.
      pid.reset();
      break;
    }
  }
  if (!pid || args.size() % 2 != 0) {
    std::fputs(kWhyUsage, stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const auto detail = detail_of(QString::fromStdString(socket), daemon_style_name(*pid), *pid);
  if (!detail) return 1;
  // The run as the daemon knows it: its name and the instance's start time.
  const QJsonObject lifecycle = detail->value(QStringLiteral("lifecycle")).toObject();
  const QJsonObject instance = lifecycle.value(QStringLiteral("instance")).toObject();
  model::ProcessSample sample;
  sample.pid = *pid;
  sample.name = lifecycle.value(QStringLiteral("name")).toString().toStdString();
  // The JSON number is read as a double, which holds whole numbers exactly up to 2^53.
  sample.start_time = static_cast<std::uint64_t>(instance.value(QStringLiteral("start_time")).toDouble());
  // Name, pid and start time together pick out the run, so a reply without a name ends here,
  // before any program is started.
  if (sample.name.empty()) {
    std::fputs("GetProcessDetail: the reply names no process\n", stderr);
    return 1;
  }
  const QString program = ondac.empty() ? AIConnectPrompt::ondac_path() : QString::fromStdString(ondac);
  // This goes to stderr, which leaves stdout to the digest and the model's outcome.
  std::fprintf(stderr, "running %s for %s (pid %d, start %llu)\n", qPrintable(program), sample.name.c_str(),
               sample.pid, static_cast<unsigned long long>(sample.start_time));
  // Stays 1 unless a digest arrives. The model's outcome does not change it.
  int status = 1;
  // Marker texts passed as the stored advice. Getting the same value back from explain means that
  // the model contributed nothing, which is how the two outcomes are told apart below.
  const model::Advice::Text stored{"(stored meaning)", "(stored action)", false};
  // Deferred until the loop runs, because a quit() made before exec() has no effect and a callback
  // could otherwise come too early. The callbacks capture locals by reference; that holds because
  // this function stays in exec() until quit.
  QTimer::singleShot(0, &app, [&] {
    WhyDigest::fetch(sample, QString::fromStdString(socket), &app,
                     [&](const std::optional<QString>& digest) {
                       if (digest) {
                         std::printf("%s\n", digest->toUtf8().constData());
                         status = 0;
                       } else {
                         std::printf("no digest\n");
                       }
                       // Called with or without a digest, an empty string standing in for a
                       // missing one. The quit() sits in this call's callback, so skipping the
                       // call when there is no digest would leave the loop running.
                       AdviceExplainer::explain(digest.value_or(QString()), stored,
                                                std::make_shared<SystemAdviceModel>(), &app,
                                                [&](const model::Advice::Text& text) {
                                                  std::printf("%s\n", text == stored
                                                                          ? "model: unavailable; stored advice kept"
                                                                          : "model: answered");
                                                  QCoreApplication::quit();
                                                });
                     },
                     program);
  });
  app.exec();
  return status;
}

constexpr ondac::dev::Command kCommands[] = {
    {"app", "agent-prompt", "[--ondac PATH]: the block the AI button copies", agent_prompt_command},
    {"app", "why", "--pid P [--socket S] [--ondac PATH]: the Explain button's digest and model outcome",
     why_command},
};
// Constructing this object during static initialisation hands the table over, so nothing here
// calls the commands directly. The table is constexpr and therefore ready before it.
const ondac::dev::Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::advice_commands
