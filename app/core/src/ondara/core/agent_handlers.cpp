/*
 * Serves three requests that arrive through AgentRequest: switching the login item, authorizing
 * the daemon and sending the history. The login item is a desktop entry in the autostart folder.
 * The file on disk decides its status, and the preference store only mirrors it, followed by a
 * change post on the bus. Authorization runs pkexec as a child process under a timer, one at a
 * time, and its exit, its failure to start and the timeout all end in finishAuthorize. That method
 * emits the outcome, where an empty text means success.
 */
#include "ondara/core/agent_handlers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include "ondara/core/agent_request.hpp"
#include "ondara/core/shared_preferences.hpp"

namespace ondara::core {
namespace {

enum class EntryKind { Absent, File, Symlink, Folder, Other };

// Uses lstat, so a link is reported as a link whatever it points at. An lstat failure of any sort,
// not just a missing path, counts as Absent.
EntryKind entry_kind(const QString& path) {
  struct stat st {};
  if (::lstat(path.toLocal8Bit().constData(), &st) != 0) return EntryKind::Absent;
  if (S_ISLNK(st.st_mode)) return EntryKind::Symlink;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

// Whole seconds print without a fraction: 2000 gives "2", 1500 gives "1.5".
QString seconds_text(int ms) {
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0);
}

}  // namespace

AgentHandlers::AgentHandlers(SignalBus bus, std::shared_ptr<PreferenceStore> store, Options options,
                             QObject* parent)
    : QObject(parent), bus_(std::move(bus)), store_(std::move(store)), options_(std::move(options)) {
  // Empty options fall back to the real path, program and check, so a caller can replace each one
  // separately.
  if (options_.autostart_path.isEmpty()) options_.autostart_path = autostartPath();
  if (options_.executable.isEmpty()) options_.executable = QCoreApplication::applicationFilePath();
  if (!options_.can_authorize) options_.can_authorize = &AgentHandlers::systemdAndPkexec;

  login_request_ = AgentRequest::handle(
      AgentRequest::kSetLoginItem,
      [this](const QVariantMap& info) {
        // A missing value would turn into false through toBool() and remove the login item, so
        // only a real Bool is accepted.
        const QVariant enabled = info.value(QStringLiteral("enabled"));
        if (enabled.typeId() != QMetaType::Bool) {
          qWarning("Ondara: a setLoginItem request without a Bool \"enabled\" was ignored");
          return;
        }
        setLoginItem(enabled.toBool());
      },
      bus_);
  authorize_request_ = AgentRequest::handle(
      AgentRequest::kAuthorizeDaemon, [this](const QVariantMap&) { authorizeDaemon(); }, bus_);
  history_request_ = AgentRequest::handle(
      AgentRequest::kSendHistory,
      [this](const QVariantMap&) {
        // The answer is itself a request, sent over the same bus. Without a history_payload hook
        // nothing is sent.
        if (history_payload) AgentRequest::send(AgentRequest::kHistory, history_payload(), bus_);
      },
      bus_);
}

AgentHandlers::~AgentHandlers() {
  // Disconnecting comes before the kill, because waitForFinished can deliver finished, whose
  // lambda would use this half-destroyed object. The wait is limited to one second.
  if (process_ != nullptr) {
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(1000);
  }
}

QString AgentHandlers::autostartPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is treated like an unset one: "conf" still leads to
  // ~/.config/autostart/ondara.desktop.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/autostart/ondara.desktop");
}

QString AgentHandlers::execLine(const QString& executable) {
  // Inside the quotes ", `, $ and \ take a backslash; % is doubled for the field codes; then the
  // value's own escape doubles every backslash.
  QString quoted;
  // For example, /opt/a$b%c becomes /opt/a\$b%%c in this loop, and the replace below makes it
  // /opt/a\\$b%%c. The replace has to come after the loop, since it must double the backslashes
  // added here too.
  for (const QChar c : executable) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    } else if (c == QLatin1Char('%')) {
      quoted += QLatin1Char('%');
    }
    quoted += c;
  }
  quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  return QStringLiteral("env ONDARA_SUPERVISED=ondara-autostart \"%1\" --background").arg(quoted);
}

bool AgentHandlers::systemdAndPkexec() {
  return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
         !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
}

void AgentHandlers::storeLoginItem(const QString& failure) {
  // The status is read back from disk and not taken from the request, so after a failed change it
  // still tells what is there. An empty failure text overwrites the one from an earlier attempt.
  const int status = entry_kind(options_.autostart_path) == EntryKind::File ? 1 : 0;
  SharedPreferences::write(*store_, SharedPreferences::kLoginItemStatusKey, status);
  SharedPreferences::write(*store_, SharedPreferences::kLoginItemFailureKey, failure);
  SharedPreferences::postChanged(*store_, bus_);
}

// Each path through here ends in one storeLoginItem call, so the store is refreshed on failure as
// well. Whatever is not a regular file is dealt with first: a folder or special file is left alone
// with a failure text, and a link is removed. Disabling looks at the path again, so an absent
// entry or a link just removed counts as success.
void AgentHandlers::setLoginItem(bool enabled) {
  const QString& path = options_.autostart_path;
  const QByteArray native = path.toLocal8Bit();
  QString failure;
  switch (entry_kind(path)) {
    case EntryKind::Folder:
      storeLoginItem(QStringLiteral("%1 is a folder, not a file").arg(path));
      return;
    case EntryKind::Other:
      storeLoginItem(QStringLiteral("%1 is not a regular file").arg(path));
      return;
    case EntryKind::Symlink:
      // Never written through: the save would replace whatever the link points at.
      if (::unlink(native.constData()) != 0) {
        storeLoginItem(QStringLiteral("cannot remove the link %1: %2").arg(path, qt_error_string(errno)));
        return;
      }
      break;
    case EntryKind::Absent:
    case EntryKind::File:
      break;
  }
  if (enabled) {
    const QString exec = execLine(options_.executable);
    // A desktop entry is read line by line, so a line break in the path would end Exec early and
    // turn the rest into a line of its own.
    if (options_.executable.contains(QLatin1Char('\n')) || options_.executable.contains(QLatin1Char('\r'))) {
      storeLoginItem(QStringLiteral("the program's path has a line break"));
      return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves an
    // existing entry as it was.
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
      failure = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
  } else if (entry_kind(path) == EntryKind::File && ::unlink(native.constData()) != 0) {
    failure = QStringLiteral("cannot remove %1: %2").arg(path, qt_error_string(errno));
  }
  if (!failure.isEmpty()) qWarning("Ondara: login item: %s", qPrintable(failure));
  storeLoginItem(failure);
}

void AgentHandlers::correctLoginItemStatus() {
  // Catches up with an entry that was added or removed outside setLoginItem. It writes and posts
  // only on a difference, and leaves the stored failure text alone.
  const int status = entry_kind(options_.autostart_path) == EntryKind::File ? 1 : 0;
  if (SharedPreferences::loginItemStatus(*store_) == status) return;
  SharedPreferences::write(*store_, SharedPreferences::kLoginItemStatusKey, status);
  SharedPreferences::postChanged(*store_, bus_);
}

void AgentHandlers::authorizeDaemon() {
  // A non-null process_ marks an authorization in progress. A second request is dropped without a
  // signal of its own, and the first one's outcome serves both.
  if (process_ != nullptr) {
    qInfo("Ondara: an authorization is already waiting for an answer");
    return;
  }
  if (!options_.can_authorize()) {
    emit authorizeFinished(kNotAvailableText);
    return;
  }
  // Looked up again because can_authorize can be replaced by a check that says nothing about
  // pkexec.
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    emit authorizeFinished(kNotAvailableText);
    return;
  }
  process_ = new QProcess(this);
  bound_ = new QTimer(this);
  bound_->setSingleShot(true);
  // A fixed argument list, no shell: nothing outside can change what runs as root.
  process_->setProgram(pkexec);
  process_->setArguments({QStringLiteral("systemctl"), QStringLiteral("enable"),
                          QStringLiteral("--now"), QStringLiteral("ondacd.service")});
  // The child reads end of file at once instead of waiting for input.
  process_->setStandardInputFile(QProcess::nullDevice());
  connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    const QString err = QString::fromLocal8Bit(process_->readAllStandardError()).trimmed();
    if (status == QProcess::NormalExit && code == 0) {
      finishAuthorize(QString());
      return;
    }
    QString reason = status == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(code)
                                                    : QStringLiteral("pkexec crashed");
    if (!err.isEmpty()) reason += QStringLiteral(": ") + err;
    finishAuthorize(QStringLiteral("Not authorized: ") + reason);
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // Qt emits no finished after FailedToStart, so this case has to end the attempt here. A crash
    // does emit finished and is handled there.
    if (error == QProcess::FailedToStart) {
      finishAuthorize(QStringLiteral("Not authorized: cannot start pkexec: ") + process_->errorString());
    }
  });
  connect(bound_, &QTimer::timeout, this, [this] {
    finishAuthorize(QStringLiteral("Not authorized: no answer within %1 s")
                        .arg(seconds_text(options_.authorize_timeout_ms)));
  });
  // Started before the process, so a start failure finds a running timer to stop.
  bound_->start(options_.authorize_timeout_ms);
  process_->start();
}

void AgentHandlers::finishAuthorize(const QString& outcome) {
  // Clearing both members first makes a second call return here, so an attempt ends once.
  if (process_ == nullptr) return;
  QProcess* process = std::exchange(process_, nullptr);
  QTimer* bound = std::exchange(bound_, nullptr);
  process->disconnect(this);
  bound->stop();
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(1000);
  }
  // Deletion is deferred because this may be running inside a signal of the process or of the
  // timer.
  process->deleteLater();
  bound->deleteLater();
  // Emitted last, when process_ is already null, so a slot can begin a new authorization right
  // away.
  emit authorizeFinished(outcome);
}

}  // namespace ondara::core
