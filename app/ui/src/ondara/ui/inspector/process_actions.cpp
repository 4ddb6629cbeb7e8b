/*
 * Supplies the calls that process actions run through, and the message boxes around them. An
 * action is first confirmed in a box that returns control at once; its callback then does the
 * work, such as quitConfirmed(), which checks that the pid still names the same run. The outcome
 * of a quit goes to the client as its last action result, while showProcessActionFailure() reports
 * failures in a box of its own.
 */
#include "ondara/ui/inspector/process_actions.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "ondara/core/inspector/executable_hashes.hpp"
#include "ondara/core/inspector/sample_run.hpp"
#include "ondara/core/inspector/x11_app_registry.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/inspector/action_outcome.hpp"
#include "ondara/model/kit/shown_text.hpp"

namespace ondara::ui {
namespace {

// Every label of the box shows outside text (process names, paths) as it stands.
void plain_labels(QMessageBox& box) {
  // Wide enough that a consequence reads as two or three lines, not a column.
  box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 300px; }"));
  // Sets the format of the main text only; the informative text has a label of its own, which the
  // loop below reaches. That label exists only once the text is set, so callers run this after
  // setInformativeText. Labels with a pixmap, such as the icon, are skipped.
  box.setTextFormat(Qt::PlainText);
  for (auto* label : box.findChildren<QLabel*>()) {
    if (label->pixmap().isNull()) label->setTextFormat(Qt::PlainText);
  }
}

}  // namespace

// The registry is created at the first call and kept for the life of the program, so the raw
// pointer in each returned copy stays valid. The client is held by pointer and must outlive the
// actions.
ProcessActions ProcessActions::forApp(core::DaemonClient& client) {
  static core::X11AppRegistry* const registry = new core::X11AppRegistry;
  ProcessActions actions;
  actions.client = &client;
  actions.hashes = &core::ExecutableHashes::shared();
  actions.apps = registry;
  return actions.withDefaults();
}

// Works on a copy and fills only the empty calls, so a test can replace one and keep the rest.
// client, hashes and apps have no default here and may stay null.
ProcessActions ProcessActions::withDefaults() const {
  ProcessActions out = *this;
  if (!out.startTicks) out.startTicks = &core::start_ticks_of;
  if (!out.openUrl) out.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!out.ondacPath) out.ondacPath = &core::SampleRun::ondacPath;
  if (!out.now) out.now = &std::chrono::steady_clock::now;
  if (!out.saveDialog) {
    out.saveDialog = [](QWidget* parent, const QString& proposed,
                        std::function<void(const QString&)> chosen) {
      auto* dialog = new QFileDialog(parent, QStringLiteral("Save Sample"));
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setNameFilter(QStringLiteral("Plain text (*.txt)"));
      dialog->setDefaultSuffix(QStringLiteral("txt"));
      dialog->selectFile(proposed);
      QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) {
        // Cancelling emits no fileSelected, so chosen is not called then.
        if (!path.isEmpty()) chosen(path);
      });
      dialog->open();
    };
  }
  return out;
}

QWidget* confirmProcessAction(QWidget* parent, const model::ConfirmTexts& texts,
                              std::function<void()> then) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Ondara"));
  box->setText(QString::fromStdString(texts.title));
  box->setInformativeText(QString::fromStdString(texts.message));
  auto* confirm =
      box->addButton(QString::fromStdString(texts.button),
                     texts.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirm"));
  auto* cancel = box->addButton(QMessageBox::Cancel);
  // For a destructive choice Enter lands on Cancel, so a reflexive key press does no harm.
  box->setDefaultButton(texts.destructive ? cancel : confirm);
  // Escape and the window's close button count as Cancel.
  box->setEscapeButton(cancel);
  plain_labels(*box);
  // The work runs from the box's own signal, so a box closed with its parent never runs it.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [box, confirm, then](QAbstractButton* b) {
    // The signal fires for Cancel too, so the pressed button has to be compared.
    if (b == confirm && then) then();
    (void)box;
  });
  box->open();
  return box;
}

// The running program's own path passes through shown_text before it goes into the note.
QString untrustedNote() {
  return QString::fromStdString(model::untrusted_note(
      ONDARA_TRUSTED_APP_PATH, model::shown_text(QCoreApplication::applicationFilePath().toStdString())));
}

QString untrustedMenuItem() { return QString::fromStdString(model::untrusted_menu_item(ONDARA_TRUSTED_APP_PATH)); }

void showProcessActionFailure(QWidget* parent, const QString& title, const QString& details) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Ondara"));
  box->setText(title);
  box->setInformativeText(details);
  box->setStandardButtons(QMessageBox::Ok);
  plain_labels(*box);
  box->open();
}

// A pid can be reused while the confirmation is open. If pid 4242 started at tick 1000 when the
// user chose it and now reports 5000, it is another process: no quit is sent, and the result says
// the chosen one is no longer running.
void quitConfirmed(const ProcessActions& actions, std::int32_t pid, std::uint64_t startTime,
                   const QString& name) {
  // Without a client there is nowhere to put the result.
  if (actions.client == nullptr) return;
  const auto now = actions.startTicks ? actions.startTicks(pid) : std::nullopt;
  // An empty start time means that no such process could be read.
  if (!now || *now != startTime || actions.apps == nullptr) {
    actions.client->setLastActionResult(
        QString::fromStdString(model::no_longer_running(name.toStdString())));
    return;
  }
  actions.client->setLastActionResult(
      QString::fromStdString(model::RemedyOffer::quit(pid, name.toStdString(), *actions.apps)));
}

}  // namespace ondara::ui
