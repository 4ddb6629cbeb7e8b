// Ondara: the desktop app.

#include <csignal>

#include <QtWidgets/QApplication>

#include "ondara/ui/app_controller.hpp"

int main(int argc, char** argv) {
  // A daemon that goes away mid-write must cost an error code, not the app.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ondara"));
  QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));
  ondara::ui::AppController shell;
  shell.launch();
  QStringList urls;
  for (const QString& arg : app.arguments().mid(1)) {
    if (arg.contains(QStringLiteral("://"))) urls << arg;
  }
  if (!urls.isEmpty()) shell.openUrls(urls);
  return QApplication::exec();
}
