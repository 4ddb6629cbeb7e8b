// The shell's own costs on the GUI thread (offscreen): a published change of the client to an
// updated and repainted main window, and the 5 s connection tick while linked to the user daemon
// with no system daemon present (the tick's root probe is a stat of the missing socket).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/shell/app_controller.hpp"
#include "ondara/ui/shell/main_window.hpp"

namespace {

// A listening socket that is never read: enough for the client to count as linked.
struct Listener {
  QTemporaryDir dir;
  std::string path = dir.filePath(QStringLiteral("d.sock")).toStdString();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Listener() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
  }
  ~Listener() { ::close(fd); }
};

ondara::ui::AlertPreferences::Store memory_store() {
  ondara::ui::AlertPreferences::Store s;
  s.readBool = [](const QString&) -> std::optional<bool> { return true; };
  return s;
}

void BM_ChangedToUpdatedWindow(benchmark::State& state) {
  Listener daemon;
  ondara::core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.path));
  client.connect();
  ondara::ui::AlertPreferences alerts(memory_store());
  ondara::ui::MainWindow::Hooks hooks;
  hooks.alerts = &alerts;
  ondara::ui::MainWindow window(client, hooks);
  window.resize(1120, 760);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    emit client.changed();
    window.repaint();
  }
}
BENCHMARK(BM_ChangedToUpdatedWindow)->Unit(benchmark::kMillisecond);

void BM_ConnectionTick(benchmark::State& state) {
  Listener daemon;
  ondara::ui::AlertPreferences alerts(memory_store());
  ondara::ui::AppController::Probes p;
  p.userSocket = QString::fromStdString(daemon.path);
  p.systemSocket = QStringLiteral("/nonexistent/ondac/daemon.sock");
  p.shown = [](QWidget* w) { return w != nullptr; };
  p.sendHistory = [] {};
  p.sample = [](ondara::core::DaemonClient&, const ondara::model::AlertHealth&) {};
  p.quit = [] {};
  p.alerts = &alerts;
  ondara::ui::AppController shell(std::move(p));
  shell.launch();
  if (!shell.client().isConnected()) state.SkipWithError("not linked");
  for (auto _ : state) shell.connectionTick();
}
BENCHMARK(BM_ConnectionTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral("1.0.3"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
