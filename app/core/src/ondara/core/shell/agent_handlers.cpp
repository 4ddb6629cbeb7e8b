/*
 * Serves requests to switch the login item, authorize the daemon and send the history, each
 * registered in the constructor and held by a token. The login path changes the autostart entry on
 * disk, then stores what is really there along with any failure text, and posts the change. The
 * authorization path runs pkexec asynchronously under a time limit; exit, failed start and timeout
 * all end in finishAuthorize(), which emits the outcome. A non-null process_ marks a run in
 * progress and keeps a second one from starting.
 */
#include "ondara/core/shell/agent_handlers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {
namespace {

enum class EntryKind { Absent, File, Symlink, Folder, Other };

// lstat looks at the path itself, so a link is reported as a link even when its target is missing.
// Any failure of the call counts as Absent.
EntryKind entry_kind(const QString& path) {
  struct stat st {};
  if (::lstat(path.toLocal8Bit().constData(), &st) != 0) return EntryKind::Absent;
  if (S_ISLNK(st.st_mode)) return EntryKind::Symlink;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

// Whether the entry at `path` asks not to be started: Hidden=true or X-GNOME-Autostart-enabled=false
// in its [Desktop Entry] group.
bool entry_switched_off(const QString& path) {
  QFile file(path);
  // An entry that cannot be read counts as not switched off.
  if (!file.open(QIODevice::ReadOnly)) return false;
  bool in_entry = false;
  // Reads at most 1 MiB, however large the file is.
  const QList<QByteArray> lines = file.read(1 << 20).split('\n');
  for (QByteArray line : lines) {
    line = line.trimmed();
    if (line.startsWith('[')) {
      // Any other group header turns this off again, so a Hidden=true under another group is
      // ignored.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    const QByteArray value = line.mid(eq + 1).trimmed();
    // Spaces around the equals sign were trimmed, so "Hidden = true" matches; the comparison is
    // case-sensitive.
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

// A path the entry cannot carry: a control character, or bytes that were not valid text.
bool unfit_for_entry(const QString& path) {
  for (const QChar c : path) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter) return true;
  }
  return false;
}

// 300000 gives "300" and 1500 gives "1.5".
QString seconds_text(int ms) {
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0);
}

}  // namespace

AgentHandlers::AgentHandlers(SignalBus bus, std::shared_ptr<PreferenceStore> store, Options options,
                             QObject* parent)
    : QObject(parent), bus_(std::move(bus)), store_(std::move(store)), options_(std::move(options)) {
  // The defaults are in place before any handler is registered, since the handlers rely on them.
  if (options_.autostart_path.isEmpty()) options_.autostart_path = autostartPath();
  if (options_.executable.isEmpty()) options_.executable = QCoreApplication::applicationFilePath();
  if (!options_.can_authorize) options_.can_authorize = &AgentHandlers::systemdAndPkexec;

  login_request_ = AgentRequest::handle(
      AgentRequest::kSetLoginItem,
      [this](const QVariantMap& info) {
        const QVariant enabled = info.value(QStringLiteral("enabled"));
        // Only a real Bool passes; a text "true" or a number 1 is not converted.
        if (enabled.typeId() != QMetaType::Bool) {
          qWarning("Ondara: a setLoginItem request without a Bool \"enabled\" was ignored");
          return;
        }
        setLoginItem(enabled.toBool());
      },
      bus_);
  authorize_request_ = AgentRequest::handle(
      AgentRequest::kAuthorizeDaemon, [this](const QVariantMap&) { authorizeDaemon(); }, bus_);
  // One sampler per process: its own requests would only hand it its own history.
  history_request_ = AgentRequest::handleFromOthers(
      AgentRequest::kSendHistory,
      [this](const QVariantMap&) {
        // Looked up at each request, so the callback can be set after construction.
        if (history_payload) AgentRequest::send(AgentRequest::kHistory, history_payload(), bus_);
      },
      bus_);
}

AgentHandlers::~AgentHandlers() {
  if (process_ != nullptr) {
    // Disconnected first, so that the kill cannot call back into an object being destroyed or emit
    // an outcome.
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(1000);
  }
}

QString AgentHandlers::autostartPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/autostart/ondara.desktop");
}

QString AgentHandlers::execLine(const QString& executable) {
  // Inside the quotes ", `, $ and \ take a backslash; % is doubled for the field codes; then the
  // value's own escape doubles every backslash.
  QString quoted;
  for (const QChar c : executable) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    } else if (c == QLatin1Char('%')) {
      quoted += QLatin1Char('%');
    }
    quoted += c;
  }
  // Runs after the loop so that it doubles the added backslashes too: /opt/a$b becomes /opt/a\$b
  // above and /opt/a\\$b here. A backslash in the path ends up as four.
  quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  // An Exec line is not run by a shell, so env is what sets the variable.
  return QStringLiteral("env ONDARA_SUPERVISED=ondara-autostart \"%1\" --background").arg(quoted);
}

bool AgentHandlers::systemdAndPkexec() {
  // This folder exists only where systemd is the running init, not merely installed.
  return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
         !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
}

void AgentHandlers::storeLoginItem(const QString& failure) {
  // Taken from the disk, not from what was asked: a removal that failed still stores 1.
  const int status = entry_kind(options_.autostart_path) == EntryKind::File ? 1 : 0;
  SharedPreferences::write(*store_, SharedPreferences::kLoginItemStatusKey, status);
  SharedPreferences::write(*store_, SharedPreferences::kLoginItemFailureKey, failure);
  // Posted after both writes, so an observer that reloads now reads a status and failure that
  // belong together.
  SharedPreferences::postChanged(*store_, bus_);
}

void AgentHandlers::setLoginItem(bool enabled) {
  const QString& path = options_.autostart_path;
  const QByteArray native = path.toLocal8Bit();
  const QString why = enabled ? QStringLiteral("Could not turn on opening at login: ")
                              : QStringLiteral("Could not turn off opening at login: ");
  QString failure;
  if (enabled && unfit_for_entry(options_.executable)) {
    // Checked before anything on disk changes.
    storeLoginItem(why + QStringLiteral("the program's path has a line break, a control character or bytes "
                                        "that are not text"));
    return;
  }
  switch (entry_kind(path)) {
    case EntryKind::Folder:
      storeLoginItem(why + QStringLiteral("%1 is a folder, not a file").arg(path));
      return;
    case EntryKind::Other:
      storeLoginItem(why + QStringLiteral("%1 is not a regular file").arg(path));
      return;
    case EntryKind::Symlink:
      // Never written through: the save would replace whatever the link points at.
      if (::unlink(native.constData()) != 0) {
        storeLoginItem(why + QStringLiteral("cannot remove the link %1: %2").arg(path, qt_error_string(errno)));
        return;
      }
      // With the link gone the path is absent: turning on writes a new file below, turning off has
      // nothing left to do.
      break;
    case EntryKind::Absent:
    case EntryKind::File:
      break;
  }
  if (enabled) {
    const QString exec = execLine(options_.executable);
    // The result is not needed: if the folder is missing, opening the file fails and that error is
    // reported.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Writes to a temporary file and renames it on commit(), so a failed write leaves an existing
    // entry as it was.
    QSaveFile file(path);
    const QByteArray entry = QStringLiteral(
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Ondara\n"
                                 "Comment=System monitor: the tray status at login\n"
                                 "Exec=%1\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n")
                                 .arg(exec)
                                 .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
      failure = why + QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
  } else if (entry_kind(path) == EntryKind::File && ::unlink(native.constData()) != 0) {
    failure = why + QStringLiteral("cannot remove %1: %2").arg(path, qt_error_string(errno));
  }
  if (!failure.isEmpty()) qWarning("Ondara: login item: %s", qPrintable(failure));
  // Stored on success too, where the empty text clears an earlier failure.
  storeLoginItem(failure);
}

int AgentHandlers::derivedLoginItemStatus() const {
  const QString& program = options_.executable;
  // Linux adds " (deleted)" to the path of a running program whose file was removed. This test
  // comes first, so a missing program gives 3 whatever the entry says.
  if (program.endsWith(QLatin1String(" (deleted)")) || !QFileInfo(program).isFile()) return 3;
  if (entry_kind(options_.autostart_path) != EntryKind::File) return 0;
  return entry_switched_off(options_.autostart_path) ? 0 : 1;
}

void AgentHandlers::correctLoginItemStatus() {
  const int status = derivedLoginItemStatus();
  // An unchanged status writes and posts nothing. The stored failure text is left alone in either
  // case.
  if (SharedPreferences::loginItemStatus(*store_) == status) return;
  SharedPreferences::write(*store_, SharedPreferences::kLoginItemStatusKey, status);
  SharedPreferences::postChanged(*store_, bus_);
}

void AgentHandlers::authorizeDaemon() {
  if (process_ != nullptr) {
    qInfo("Ondara: an authorization is already waiting for an answer");
    return;
  }
  if (!options_.can_authorize()) {
    emit authorizeFinished(notAvailableText(::geteuid() == 0));
    return;
  }
  // Looked up again because can_authorize may be a caller's own check, and because the full path
  // is needed to start it.
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    emit authorizeFinished(notAvailableText(::geteuid() == 0));
    return;
  }
  // From here on authorizing() is true, until finishAuthorize() clears the pointer.
  process_ = new QProcess(this);
  bound_ = new QTimer(this);
  bound_->setSingleShot(true);
  // A fixed argument list, no shell: nothing outside can change what runs as root.
  process_->setProgram(pkexec);
  process_->setArguments({QStringLiteral("systemctl"), QStringLiteral("enable"),
                          QStringLiteral("--now"), QStringLiteral("ondacd.service")});
  process_->setStandardInputFile(QProcess::nullDevice());
  connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    // Read before finishAuthorize(), which sets process_ to null.
    const QString err = QString::fromLocal8Bit(process_->readAllStandardError()).trimmed();
    if (status == QProcess::NormalExit && code == 0) {
      finishAuthorize(QString());
      return;
    }
    // Exit code 126 with "dismissed" on stderr gives "Not authorized: exit status 126: dismissed".
    QString reason = status == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(code)
                                                    : QStringLiteral("pkexec crashed");
    if (!err.isEmpty()) reason += QStringLiteral(": ") + err;
    finishAuthorize(QStringLiteral("Not authorized: ") + reason);
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A failed start never emits finished, so it is handled here. A crash does emit it and is left
    // to the handler above.
    if (error == QProcess::FailedToStart) {
      finishAuthorize(QStringLiteral("Not authorized: cannot start pkexec: ") + process_->errorString());
    }
  });
  connect(bound_, &QTimer::timeout, this, [this] {
    finishAuthorize(QStringLiteral("Not authorized: no answer within %1 s")
                        .arg(seconds_text(options_.authorize_timeout_ms)));
  });
  // The timer starts first: start() may report a failure at once, and finishAuthorize() would then
  // already have cleared bound_.
  bound_->start(options_.authorize_timeout_ms);
  process_->start();
}

void AgentHandlers::finishAuthorize(const QString& outcome) {
  // The first outcome wins; a later call finds no process and emits nothing.
  if (process_ == nullptr) return;
  // Cleared before the signal goes out, so a listener may call authorizeDaemon() again straight
  // away.
  QProcess* process = std::exchange(process_, nullptr);
  QTimer* bound = std::exchange(bound_, nullptr);
  // Without this, the kill below would bring the finished handler in while process_ is already
  // null.
  process->disconnect(this);
  bound->stop();
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(1000);
  }
  // Deleted later because this call may come from a signal of the process or the timer itself.
  process->deleteLater();
  bound->deleteLater();
  emit authorizeFinished(outcome);
}

}  // namespace ondara::core
