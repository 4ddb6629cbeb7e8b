// ondac-dev app hash|sample: what the process menu does for one pid, from a shell. `hash` reads the
// digest of the image the process runs exactly as the menu's "Copy SHA-256" does; `sample` runs
// the command-line client's native sample as the menu's sample window does and prints its outcome.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "ondara/core/inspector/executable_hashes.hpp"
#include "ondara/core/inspector/process_run.hpp"
#include "ondara/core/inspector/sample_run.hpp"
#include "ondara/model/shell/daemon_choice.hpp"

// A namespace of its own: the driver's app sources share one unity file.
namespace ondara::core::process_menu_commands {
namespace {

constexpr const char* kHashUsage = "usage: ondac-dev app hash --pid P\n";
constexpr const char* kSampleUsage =
    "usage: ondac-dev app sample --pid P [--socket S] [--ondac PATH]\n";

std::optional<std::int32_t> pid_of(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0 || v > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

int hash_command(std::span<char* const> args) {
  std::optional<std::int32_t> pid;
  if (args.size() == 2 && std::string(args[0]) == "--pid") pid = pid_of(args[1]);
  if (!pid) {
    std::fputs(kHashUsage, stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // The run and the path as the daemon reports them: the start in clock ticks since boot and the
  // exe link.
  const auto ticks = start_ticks_of(*pid);
  if (!ticks) {
    std::fprintf(stderr, "pid %d: no such process\n", *pid);
    return 1;
  }
  const QString path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(*pid)).symLinkTarget();
  int status = 1;
  ExecutableHashes::shared().sha256(
      {path, ExecutableHashes::Run{*pid, *ticks}}, nullptr,
      [&](const ExecutableHashes::Outcome& o) {
        if (o.sha256) {
          std::printf("%s  %s\n", qPrintable(*o.sha256), qPrintable(path));
          status = 0;
        } else {
          std::fprintf(stderr, "No SHA-256 for %s: %s\n", qPrintable(QFileInfo(path).fileName()),
                       qPrintable(o.error));
        }
        QCoreApplication::quit();
      });
  app.exec();
  return status;
}

int sample_command(std::span<char* const> args) {
  std::optional<std::int32_t> pid;
  std::string socket = model::user_socket_path();
  std::string ondac;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string arg = args[i];
    if (arg == "--pid") {
      pid = pid_of(args[i + 1]);
    } else if (arg == "--socket") {
      socket = args[i + 1];
    } else if (arg == "--ondac") {
      ondac = args[i + 1];
    } else {
      pid.reset();
      break;
    }
  }
  if (!pid || args.size() % 2 != 0) {
    std::fputs(kSampleUsage, stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const QString program = ondac.empty() ? SampleRun::ondacPath() : QString::fromStdString(ondac);
  std::fprintf(stderr, "running %s\n", qPrintable(program));
  int status = 1;
  // Started from the running loop, so that even an immediate failure finds it to end.
  QTimer::singleShot(0, &app, [&] {
    SampleRun::start(*pid, QString::fromStdString(socket), program, nullptr,
                     [&](const model::SampleOutcome& o) {
                       const bool report = o.kind == model::SampleOutcome::Kind::Report;
                       std::printf("%s\n%s", report ? "report" : "failed", o.text.c_str());
                       if (!o.text.empty() && o.text.back() != '\n') std::printf("\n");
                       status = report ? 0 : 1;
                       QCoreApplication::quit();
                     });
  });
  app.exec();
  return status;
}

constexpr ondac::dev::Command kCommands[] = {
    {"app", "hash", "--pid P: the SHA-256 of the image P runs, as the process menu reads it",
     hash_command},
    {"app", "sample",
     "--pid P [--socket S] [--ondac PATH]: the menu's native sample, outcome and text",
     sample_command},
};
const ondac::dev::Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::process_menu_commands
