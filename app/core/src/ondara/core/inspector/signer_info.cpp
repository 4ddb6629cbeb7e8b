#include "ondara/core/inspector/signer_info.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

namespace ondara::core {
namespace {

// Signature reads wait behind everything else the machine does.
QThreadPool* low_priority_pool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process: reads may outlast any owner
    p->setMaxThreadCount(2);
    p->setThreadPriority(QThread::LowPriority);
    return p;
  }();
  return pool;
}

}  // namespace

SignerInfo::SignerInfo(std::shared_ptr<model::SignatureReader> reader, QThreadPool* pool,
                       QObject* parent)
    : QObject(parent), reader_(std::move(reader)), pool_(pool != nullptr ? pool : low_priority_pool()) {}

SignerInfo::~SignerInfo() = default;

SignerInfo& SignerInfo::shared() {
  static SignerInfo* const instance =
      new SignerInfo(std::make_shared<model::UnsignedSystemReader>());
  return *instance;
}

std::optional<SignerInfo::Info> SignerInfo::info(const QString& path) {
  if (const auto it = cache_.find(path); it != cache_.end()) return it->second;
  if (path.isEmpty() || pending_.contains(path)) return std::nullopt;
  pending_.insert(path);
  // The read holds the reader, never this object: the result finds it through a guard on the GUI
  // thread, or nobody when it is gone.
  pool_->start([reader = reader_, path, guard = QPointer<SignerInfo>(this)] {
    const Info result = reader->read(path.toStdString());
    QObject* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [guard, path, result] {
          if (guard) guard->store(path, result);
        },
        Qt::QueuedConnection);
  });
  return std::nullopt;
}

void SignerInfo::store(const QString& path, const Info& info) {
  cache_.insert_or_assign(path, info);
  pending_.erase(path);
  emit changed(path);
}

}  // namespace ondara::core
