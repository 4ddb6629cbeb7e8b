#pragma once
// One Ondara per session. With a session bus the running copy owns the name "org.ondara.Ondara"
// and serves Quit() and Activate(as urls) at /org/ondara/Ondara; a starting copy that gives way
// hands its URLs over with Activate, one that takes over asks Quit and waits for the name. Without
// a bus an flock on "ondara.lock" in $XDG_RUNTIME_DIR (else ~/.ondac) decides, and the URLs of a
// copy that gives way are dropped.

#include <sys/types.h>

#include <optional>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "ondara/core/shell/signal_bus.hpp"
#include "ondara/model/shell/single_instance.hpp"

namespace ondara::core {

class InstanceGuard final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.ondara.Ondara")

 public:
  struct Claim {
    bool run = false;   // this process is now the one copy
    int exit_code = 0;  // otherwise: exit with this
    QString message;    // printed before exiting (or a note while running)
  };

  static inline const QString kYieldText = QStringLiteral("Ondara is already running (pid %1).");
  static inline const QString kNoAnswerText =
      QStringLiteral("Ondara is already running but does not answer.");

  explicit InstanceGuard(SignalBus bus, QObject* parent = nullptr);
  ~InstanceGuard() override;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Decides once, blocking for at most the answer and take-over bounds.
  Claim claim(bool supervised, const QStringList& urls);

  // The folders tried for the lock, in order: $XDG_RUNTIME_DIR when absolute, owned by this user
  // and 0700, then ~/.ondac (made 0700 when missing). Only looked at without a bus.
  static QStringList lockFolders();
  void setLockFolders(QStringList folders) { lock_folders_ = std::move(folders); }
  // The lock file in use while running without a bus; empty otherwise.
  const QString& lockPath() const { return lock_path_; }

  // Test bounds: how long the running copy may take to answer, how long to wait for it to quit.
  void setAnswerTimeoutMs(int ms) { answer_timeout_ms_ = ms; }
  void setTakeOverWaitMs(int ms) { take_over_wait_ms_ = ms; }

 public slots:
  Q_SCRIPTABLE void Quit();
  Q_SCRIPTABLE void Activate(const QStringList& urls);

 signals:
  void activated(const QStringList& urls);
  void quitRequested();

 private:
  Claim claimOnBus(bool supervised, const QStringList& urls);
  Claim claimByLock(bool supervised, const QStringList& urls);
  bool ownName();
  void releaseName();
  std::optional<int> takeLock();  // the lock's fd, or none when another holds it
  pid_t lockHolder() const;

  SignalBus bus_;
  QStringList lock_folders_;
  QString lock_path_;
  int lock_fd_ = -1;
  bool owns_name_ = false;
  int answer_timeout_ms_ = 1000;
  int take_over_wait_ms_ = 5000;
};

}  // namespace ondara::core
