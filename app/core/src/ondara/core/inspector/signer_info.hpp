#pragma once
// Who signed an executable, read once per path off the GUI thread and kept for the life of the
// app. Linux executables carry no code signatures: the reader of this system answers "no
// developer, not notarized" without opening the file, and available() tells the views to say
// "unavailable" instead of "not signed".

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QtCore/QObject>
#include <QtCore/QString>

#include "ondara/model/inspector/code_signer.hpp"

class QThreadPool;

namespace ondara::core {

// Lives on the GUI thread; only the reads run elsewhere.
class SignerInfo final : public QObject {
  Q_OBJECT

 public:
  using Info = model::SignerDetails;

  // `reader` is called on a worker thread. `pool` defaults to a shared low-priority pool.
  explicit SignerInfo(std::shared_ptr<model::SignatureReader> reader, QThreadPool* pool = nullptr,
                      QObject* parent = nullptr);
  ~SignerInfo() override;
  SignerInfo(const SignerInfo&) = delete;
  SignerInfo& operator=(const SignerInfo&) = delete;

  // The app's one instance, over this system's reader; created on first use (GUI thread).
  static SignerInfo& shared();

  bool available() const { return reader_->available(); }

  // The kept Info of `path`, or none while it is not known yet; the first call for a path starts
  // its one read (never for ""), whose result arrives with changed(path).
  std::optional<Info> info(const QString& path);

 signals:
  void changed(const QString& path);

 private:
  void store(const QString& path, const Info& info);

  std::shared_ptr<model::SignatureReader> reader_;
  QThreadPool* pool_;
  std::map<QString, Info> cache_;
  std::set<QString> pending_;
};

}  // namespace ondara::core
