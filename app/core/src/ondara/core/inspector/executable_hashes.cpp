#include "ondara/core/inspector/executable_hashes.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include "ondara/core/inspector/process_run.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {
namespace {

// Digests are asked for by a user's click and read at normal priority, two files at a time.
QThreadPool* hashing_pool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process: reads may outlast any owner
    p->setMaxThreadCount(2);
    return p;
  }();
  return pool;
}

QString errno_words(int e) { return QString::fromStdString(std::generic_category().message(e)); }

// An open file descriptor or the words that say why there is none.
struct OpenedFile {
  int fd = -1;
  QString error;
};

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

QString exited_text(std::int32_t pid) {
  return QStringLiteral("pid %1 exited before its executable was read").arg(pid);
}

OpenedFile open_path(const QString& path) {
  if (path.endsWith(QStringLiteral(" (deleted)"))) {
    return {-1, QStringLiteral("the file was deleted after the process started")};
  }
  const QByteArray native = path.toLocal8Bit();
  const int fd = ::open(native.constData(), kReadFlags);
  if (fd < 0) return {-1, errno_words(errno)};
  return {fd, {}};
}

// The image the run executes, through one handle on /proc/PID so that a pid reused meanwhile never
// lends its image; the path only when the image is refused.
OpenedFile open_image(const ExecutableHashes::Target& target) {
  const auto& run = *target.run;
  const QByteArray proc = QByteArray("/proc/") + QByteArray::number(run.pid);
  const int dir = ::open(proc.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {-1, exited_text(run.pid)};
  auto same_run = [&] {
    const auto ticks = start_ticks_at(dir);
    return ticks && *ticks == run.start_ticks;
  };
  if (!same_run()) {
    ::close(dir);
    return {-1, exited_text(run.pid)};
  }
  const int exe = ::openat(dir, "exe", kReadFlags);
  const int open_errno = errno;
  if (exe >= 0) {
    // The link was followed while the pid still named this run.
    const bool still = same_run();
    ::close(dir);
    if (still) return {exe, {}};
    ::close(exe);
    return {-1, exited_text(run.pid)};
  }
  ::close(dir);
  if (open_errno == EACCES || open_errno == EPERM) return open_path(target.path);
  return {-1, exited_text(run.pid)};
}

}  // namespace

ExecutableHashes::Key ExecutableHashes::key_of(const struct stat& st) {
  return Key{static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino),
             static_cast<std::int64_t>(st.st_size),
             st.st_mtim.tv_sec,
             st.st_mtim.tv_nsec,
             st.st_ctim.tv_sec,
             st.st_ctim.tv_nsec};
}

ExecutableHashes::ExecutableHashes(Reader reader, QThreadPool* pool, QObject* parent)
    : QObject(parent),
      reader_(reader ? std::move(reader) : Reader(&ondac::hashing::sha256_fd)),
      pool_(pool != nullptr ? pool : hashing_pool()) {}

ExecutableHashes::~ExecutableHashes() = default;

ExecutableHashes& ExecutableHashes::shared() {
  static ExecutableHashes* const instance = new ExecutableHashes;
  return *instance;
}

bool ExecutableHashes::readable(const Target& target) {
  const OpenedFile opened = target.run ? open_image(target) : open_path(target.path);
  if (opened.fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(opened.fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(opened.fd);
  return regular;
}

void ExecutableHashes::sha256(const Target& target, QObject* context, Done done) {
  Waiter waiter{QPointer<QObject>(context), context != nullptr, std::move(done)};
  const OpenedFile opened = target.run ? open_image(target) : open_path(target.path);
  struct stat st {};
  QString error = opened.error;
  if (opened.fd >= 0) {
    if (::fstat(opened.fd, &st) != 0) {
      error = errno_words(errno);
    } else if (!S_ISREG(st.st_mode)) {
      error = QStringLiteral("not a regular file");
    }
    if (!error.isEmpty()) ::close(opened.fd);
  }
  if (!error.isEmpty()) {
    deliver({std::move(waiter)}, Outcome{std::nullopt, error});
    return;
  }
  const Key key = key_of(st);
  if (const auto it = digests_.find(key); it != digests_.end()) {
    ::close(opened.fd);
    deliver({std::move(waiter)}, Outcome{it->second, {}});
    return;
  }
  if (const auto it = reads_.find(key); it != reads_.end()) {
    ::close(opened.fd);
    it->second.waiters.push_back(std::move(waiter));
    return;
  }
  Read read{target.path, {}};
  read.waiters.push_back(std::move(waiter));
  reads_.emplace(key, std::move(read));
  ++computing_[target.path];
  ++reads_started_;
  emit changed();
  // The worker holds the descriptor and the reader, never this object: the result finds it
  // through a guard on the GUI thread, or nobody when it is gone.
  pool_->start([fd = opened.fd, reader = reader_, key, guard = QPointer<ExecutableHashes>(this)] {
    auto digest = reader(fd);
    // Kept only when the file is still what was asked about: a change between the open and the
    // read gives the digest of the new contents, which must not answer for the old key.
    struct stat after {};
    const bool unchanged = ::fstat(fd, &after) == 0 && key_of(after) == key;
    ::close(fd);
    Outcome outcome;
    if (digest.ok()) {
      outcome.sha256 = QString::fromStdString(digest.value());
    } else {
      outcome.error = QString::fromStdString(digest.error().text);
    }
    QObject* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [guard, key, outcome, unchanged] {
          if (guard) guard->finish(key, outcome, unchanged);
        },
        Qt::QueuedConnection);
  });
}

void ExecutableHashes::finish(const Key& key, const Outcome& outcome, bool cacheable) {
  const auto it = reads_.find(key);
  if (it == reads_.end()) return;
  Read read = std::move(it->second);
  reads_.erase(it);
  // The reader refuses a file that changed while it was read, so a digest is always the file's.
  if (outcome.sha256 && cacheable) digests_.insert_or_assign(key, *outcome.sha256);
  if (auto c = computing_.find(read.path); c != computing_.end() && --c.value() <= 0) {
    computing_.erase(c);
  }
  emit changed();
  deliver(std::move(read.waiters), outcome);
}

void ExecutableHashes::deliver(std::vector<Waiter> waiters, const Outcome& outcome) {
  QTimer::singleShot(0, this, [waiters = std::move(waiters), outcome] {
    for (const auto& w : waiters) {
      if (w.has_context && w.context.isNull()) continue;
      if (w.done) w.done(outcome);
    }
  });
}

QUrl ExecutableHashes::reputationUrl(const QString& base, const QString& sha256) {
  QString text = base;
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return QUrl(text + QStringLiteral("/gui/file/") + sha256);
}

QUrl ExecutableHashes::virusTotalUrl(const QString& sha256) {
  QString base = SharedPreferences::readString(SharedPreferences::defaults(), kReputationBaseKey);
  if (base.trimmed().isEmpty()) base = kDefaultReputationBase;
  return reputationUrl(base.trimmed(), sha256);
}

}  // namespace ondara::core
