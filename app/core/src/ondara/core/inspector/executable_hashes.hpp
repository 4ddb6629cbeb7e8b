#pragma once
// SHA-256 digests of the executables processes run, so that the user can look one up on a
// file-reputation page without uploading it. The file is opened on the GUI thread (cheap, never
// blocking: no FIFO or device is ever read) and read on a worker thread; finished digests are kept
// for the life of the app under the file's identity, so the same unchanged file is read once.
//
// For a process the digest is that of the image it runs, read through /proc/PID of the run that
// started at the given clock tick; only when that image is refused (another user's process) is
// the file at the executable's path read instead.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "hashing/file_digest.hpp"

class QThreadPool;
struct stat;

namespace ondara::core {

class ExecutableHashes final : public QObject {
  Q_OBJECT

 public:
  // One run of a process: its pid and its start in clock ticks since boot.
  struct Run {
    std::int32_t pid = 0;
    std::uint64_t start_ticks = 0;
  };
  // What is digested: the image `run` executes (then `path` is only the fallback and the name in
  // `computing`), or with no run the regular file at `path`.
  struct Target {
    QString path;
    std::optional<Run> run;
  };
  // The hex digest, or the reason there is none, in words for the user.
  struct Outcome {
    std::optional<QString> sha256;
    QString error;
  };
  using Done = std::function<void(const Outcome&)>;
  // The blocking read of one open file, on a worker thread; tests count or hold it.
  using Reader = std::function<ondac::Result<std::string, ondac::hashing::ReadError>(int fd)>;

  // The setting that holds the file-reputation service's address, and its default.
  static inline const QString kReputationBaseKey = QStringLiteral("network.fileReputationBase");
  static inline const QString kDefaultReputationBase = QStringLiteral("https://www.virustotal.com");

  explicit ExecutableHashes(Reader reader = {}, QThreadPool* pool = nullptr,
                            QObject* parent = nullptr);
  ~ExecutableHashes() override;
  ExecutableHashes(const ExecutableHashes&) = delete;
  ExecutableHashes& operator=(const ExecutableHashes&) = delete;

  // The app's one instance; created on first use (GUI thread).
  static ExecutableHashes& shared();

  // Asks for the digest of `target`. `done` runs later on the GUI thread, never inside this call,
  // and only while `context` lives. A file that cannot be opened fails at once and never enters
  // `computing`; requests for a file being read share that one read.
  void sha256(const Target& target, QObject* context, Done done);

  // Whether the target opens as a regular file: the menu offers its digest only then.
  static bool readable(const Target& target);

  // Whether a digest of the file at `path` is being read now.
  bool isComputing(const QString& path) const { return computing_.contains(path); }
  QStringList computing() const { return computing_.keys(); }
  // How many files have been read so far (reads shared by requests count once).
  std::size_t readsStarted() const { return reads_started_; }

  // base + "/gui/file/" + digest.
  static QUrl reputationUrl(const QString& base, const QString& sha256);
  // The same with the base from the app's settings (default kDefaultReputationBase).
  static QUrl virusTotalUrl(const QString& sha256);

 signals:
  // After every change of `computing`.
  void changed();

 private:
  // The file's identity: a change of contents changes one of these (ctime also catches a
  // rewrite that restores size and mtime).
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t,
                         std::int64_t, std::int64_t>;
  struct Waiter {
    QPointer<QObject> context;
    bool has_context = false;
    Done done;
  };
  struct Read {
    QString path;
    std::vector<Waiter> waiters;
  };

  static Key key_of(const struct stat& st);
  void finish(const Key& key, const Outcome& outcome, bool cacheable);
  void deliver(std::vector<Waiter> waiters, const Outcome& outcome);

  Reader reader_;
  QThreadPool* pool_;
  std::map<Key, QString> digests_;
  std::map<Key, Read> reads_;
  QMap<QString, int> computing_;
  std::size_t reads_started_ = 0;
};

}  // namespace ondara::core
