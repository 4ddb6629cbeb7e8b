/*
 * Lets one copy run and makes a later one either replace it or give way. claim() picks the route
 * by whether the bus is connected: there, owning the service name decides, and without it an flock
 * on a file that also carries the holder's pid. Both routes first try to become the owner and ask
 * SingleInstance::decide only when that fails. On the bus the owner then answers Quit and Activate
 * from later copies, and the destructor gives back whatever is held.
 */
#include "ondara/core/shell/instance_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

namespace ondara::core {
namespace {

// An absolute folder of this user's alone: owned by it, not a symlink, no access for others.
bool private_folder(const QString& folder) {
  if (folder.isEmpty() || QDir::isRelativePath(folder)) return false;
  struct stat st {};
  if (::lstat(folder.toLocal8Bit().constData(), &st) != 0) return false;
  // The mask 077 keeps the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and
  // fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

constexpr int kPollMs = 100;

}  // namespace

InstanceGuard::InstanceGuard(SignalBus bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

InstanceGuard::~InstanceGuard() {
  releaseName();
  // Closing the descriptor ends the flock. The file stays in place for the next copy to lock.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceGuard::releaseName() {
  // After a Quit this is reached twice, from the queued call and from the destructor; the flag
  // makes the second one do nothing.
  if (!owns_name_) return;
  owns_name_ = false;
  QDBusConnection connection = bus_.connection();
  connection.unregisterObject(SignalBus::kPath);
  bus_.connection().interface()->unregisterService(SignalBus::kServiceName);
}

QStringList InstanceGuard::lockFolders() {
  QStringList folders;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (private_folder(runtime)) folders << runtime;
  const QString home = QDir::homePath() + QStringLiteral("/.ondac");
  if (!QFileInfo::exists(home)) ::mkdir(home.toLocal8Bit().constData(), 0700);
  folders << home;
  return folders;
}

InstanceGuard::Claim InstanceGuard::claim(bool supervised, const QStringList& urls) {
  return bus_.connected() ? claimOnBus(supervised, urls) : claimByLock(supervised, urls);
}

bool InstanceGuard::ownName() {
  auto* bus = bus_.connection().interface();
  // Without queueing, a taken name fails at once instead of lining this copy up for it. Without
  // replacement, the name changes hands only when its owner lets it go.
  const auto reply = bus->registerService(SignalBus::kServiceName,
                                          QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) return false;
  owns_name_ = true;
  QDBusConnection connection = bus_.connection();
  // A failed export is only logged, as the name alone settles who runs. Later copies then get an
  // error instead of a reply and report kNoAnswerText.
  if (!connection.registerObject(SignalBus::kPath, this, QDBusConnection::ExportScriptableSlots)) {
    qWarning("Ondara: cannot serve Quit and Activate on the session bus");
  }
  return true;
}

InstanceGuard::Claim InstanceGuard::claimOnBus(bool supervised, const QStringList& urls) {
  if (ownName()) return {true, 0, {}};
  auto decision = model::SingleInstance::decide(supervised, 1);
  const QDBusConnection& connection = bus_.connection();
  if (decision == model::InstanceDecision::TakeOver) {
    const auto quit = QDBusMessage::createMethodCall(SignalBus::kServiceName, SignalBus::kPath,
                                                     SignalBus::kInterface, QStringLiteral("Quit"));
    const auto reply = connection.call(quit, QDBus::Block, answer_timeout_ms_);
    // Anything but a proper reply, be it an error or no answer within answer_timeout_ms_, ends the
    // attempt here without waiting for the name.
    if (reply.type() != QDBusMessage::ReplyMessage) return {false, 1, kNoAnswerText};
    const QDeadlineTimer deadline(take_over_wait_ms_);
    // The name is tried at least once even with a wait of 0. The default 5000 ms in steps of 100
    // ms allows about 50 tries.
    do {
      if (ownName()) return {true, 0, {}};
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    } while (!deadline.hasExpired());
    decision = model::InstanceDecision::Yield;  // it did not go: give way after all
  }
  // Asked only for the message; if the owner's pid cannot be found, the text shows "?".
  const auto pid = connection.interface()->servicePid(SignalBus::kServiceName);
  auto activate = QDBusMessage::createMethodCall(SignalBus::kServiceName, SignalBus::kPath,
                                                 SignalBus::kInterface, QStringLiteral("Activate"));
  activate << urls;
  const auto reply = connection.call(activate, QDBus::Block, answer_timeout_ms_);
  if (reply.type() != QDBusMessage::ReplyMessage) return {false, 1, kNoAnswerText};
  return {false, 0, kYieldText.arg(pid.isValid() ? QString::number(pid.value()) : QStringLiteral("?"))};
}

// Three outcomes: a descriptor that holds the lock, -1 when no folder offers a usable file, and
// nullopt when the lock is taken. Folders are skipped only for an unusable file. A busy lock ends
// the search, because going on to the next folder would let two copies run, each with its own
// lock.
std::optional<int> InstanceGuard::takeLock() {
  for (const QString& folder : lock_folders_) {
    const QString path = folder + QStringLiteral("/ondara.lock");
    // O_NOFOLLOW: a symlink planted at the path is refused, never followed.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat st {};
    // Checked on the open descriptor rather than the path, so the file examined is the very one
    // that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    // Set before trying the lock, because lockHolder() reads the pid from this path when the lock
    // turns out to be taken.
    lock_path_ = path;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      // Done only with the lock held, so a losing copy cannot wipe the holder's pid. Truncating
      // first matters for shorter pids: "123\n" written over "45678\n" would leave "123\n8\n".
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        qWarning("Ondara: cannot write the pid into %s", qPrintable(path));
      }
      return fd;
    }
    ::close(fd);
    return std::nullopt;
  }
  lock_path_.clear();
  return -1;  // no usable folder: run unguarded
}

// 0 means unknown: no readable file, or text that is not a positive number. Zero and negative
// values must not get through, since kill() takes them as process groups.
pid_t InstanceGuard::lockHolder() const {
  QFile file(lock_path_);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  bool ok = false;
  const long pid = QString::fromLatin1(file.read(32)).trimmed().toLong(&ok);
  return ok && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

InstanceGuard::Claim InstanceGuard::claimByLock(bool supervised, const QStringList& urls) {
  // Folders given through setLockFolders() take precedence; the default list is built only when
  // there are none.
  if (lock_folders_.isEmpty()) lock_folders_ = lockFolders();
  if (auto fd = takeLock()) {
    lock_fd_ = *fd;
    if (lock_fd_ < 0) return {true, 0, QStringLiteral("no private folder for the instance lock: not guarded")};
    return {true, 0, {}};
  }
  pid_t holder = lockHolder();
  if (model::SingleInstance::decide(supervised, 1) == model::InstanceDecision::TakeOver && holder > 0) {
    // No bus to ask it to quit: the lock's holder is this user's own Ondara, so a TERM is the ask.
    ::kill(holder, SIGTERM);
    const QDeadlineTimer deadline(take_over_wait_ms_);
    // Sleeps before the first try, to give the signalled process time to exit.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      if (auto fd = takeLock()) {
        lock_fd_ = *fd;
        return {true, 0, {}};
      }
    } while (!deadline.hasExpired());
    // Read again, because yet another copy may have taken the lock during the wait.
    holder = lockHolder();
  }
  QString text = kYieldText.arg(holder > 0 ? QString::number(holder) : QStringLiteral("?"));
  if (!urls.isEmpty()) {
    text += QStringLiteral("\nNo session bus to hand these to it; dropped: ") + urls.join(QLatin1Char(' '));
  }
  return {false, 0, text};
}

// Only asks: closing the app is up to whoever is connected to quitRequested. If this object is
// destroyed before the queued call runs, Qt drops that call and the destructor releases the name.
void InstanceGuard::Quit() {
  qInfo("Ondara: asked to quit by a newer copy");
  // The name goes as soon as this call is answered, not when this copy has finished closing: the
  // newer copy waits a few seconds for it, and closing a busy app can take longer. Queued: the
  // bus does not let an object be unregistered from inside a call to it.
  QMetaObject::invokeMethod(this, [this] { releaseName(); }, Qt::QueuedConnection);
  emit quitRequested();
}

void InstanceGuard::Activate(const QStringList& urls) {
  qInfo("Ondara: activated%s%s", urls.isEmpty() ? "" : " with ",
        qPrintable(urls.join(QLatin1Char(' '))));
  emit activated(urls);
}

}  // namespace ondara::core
