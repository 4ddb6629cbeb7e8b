// Ondara: the desktop app.

#include <csignal>

#include <QtWidgets/QApplication>

#include "ondara/ui/main_window.hpp"

int main(int argc, char** argv) {
  // A daemon that goes away mid-write must cost an error code, not the app.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ondara"));
  QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));
  ondara::ui::MainWindow window;
  window.show();
  return QApplication::exec();
}
