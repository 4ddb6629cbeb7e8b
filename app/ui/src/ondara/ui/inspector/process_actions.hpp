#pragma once
// What the process menu, the remedy buttons and the sample windows act through: the one daemon
// client, the one digest cache, the desktop's applications, and the few desktop calls (opening a
// link, choosing where to save) that tests replace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include "ondara/core/inspector/process_run.hpp"
#include "ondara/model/inspector/process_menu.hpp"

class QWidget;

namespace ondara::model {
class AppRegistry;
}  // namespace ondara::model

namespace ondara::core {
class DaemonClient;
class ExecutableHashes;
}  // namespace ondara::core

namespace ondara::ui {

struct ProcessActions {
  // Asks where to save `proposed` and calls `chosen` with the path, or never when cancelled.
  using SaveDialog = std::function<void(QWidget* parent, const QString& proposed,
                                        std::function<void(const QString& path)> chosen)>;

  core::DaemonClient* client = nullptr;
  core::ExecutableHashes* hashes = nullptr;
  model::AppRegistry* apps = nullptr;
  core::StartTicksProbe startTicks;          // default: /proc/PID/stat
  std::function<void(const QUrl&)> openUrl;  // default: QDesktopServices::openUrl
  std::function<QString()> ondacPath;        // default: SampleRun::ondacPath
  SaveDialog saveDialog;                     // default: a QFileDialog, opened window-modal
  // How long ago the desktop was asked about an app's windows.
  std::function<std::chrono::steady_clock::time_point()> now;  // default: steady_clock

  // The app's: the shared digest cache, the X11 desktop's applications, the desktop's calls.
  static ProcessActions forApp(core::DaemonClient& client);
  // Any call left empty gets its default.
  ProcessActions withDefaults() const;
};

// Shows a confirmation for `texts` over `parent` (window-modal, never blocking) and runs `then`
// only when its confirming button is pressed. A destructive confirmation has Cancel as its default
// button. Closing the parent closes the box: that is a cancel. Returns the box, which deletes
// itself when it closes.
QWidget* confirmProcessAction(QWidget* parent, const model::ConfirmTexts& texts,
                              std::function<void()> then);

// Why this copy offers no actions, naming the installed program the daemon trusts and where this
// copy runs from; and the short form for the process menu.
QString untrustedNote();
QString untrustedMenuItem();

// A failure shown in a window-modal box over `parent`, with plain-text title and details.
void showProcessActionFailure(QWidget* parent, const QString& title, const QString& details);

// The quit request of a confirmed choice: nothing is asked of a pid that names another run (or
// none) now; the outcome becomes the client's result line.
void quitConfirmed(const ProcessActions& actions, std::int32_t pid, std::uint64_t startTime,
                   const QString& name);

}  // namespace ondara::ui
