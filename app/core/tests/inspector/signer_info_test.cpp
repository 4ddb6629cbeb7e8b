/*
 * Drives SignerInfo with a fake reader whose reads stop on a condition variable, so that a test
 * can look at the state while a read is still running on the pool. The first info() for a path
 * returns nullopt and starts a read; the result is announced by the changed signal once the event
 * loop runs, and a later info() returns it. The tests therefore wait for the read to start,
 * release the reader, and then process events. The last test uses the shared instance, whose
 * results outlive the test.
 */
#include "ondara/core/inspector/signer_info.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThreadPool>

namespace ondara::core {
namespace {

// Blocks every read until released; counts reads started and finished.
class BlockingReader final : public model::SignatureReader {
 public:
  bool available() const override { return true; }
  model::SignerDetails read(const std::string& path) override {
    std::unique_lock lock(mutex_);
    paths_.push_back(path);
    ++started_;
    changed_.notify_all();
    // The wait gives up mutex_ while it sleeps, so release(), wait_started() and paths() can run
    // while a read is held.
    changed_.wait(lock, [&] { return released_; });
    ++finished_;
    changed_.notify_all();
    return {"Dev of " + path, true};
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= n; });
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int started_ = 0;
  int finished_ = 0;
  std::vector<std::string> paths_;
};

// Runs the event loop until `done` or 30 s.
template <class F>
bool spin_until(F done) {
  QDeadlineTimer deadline(30'000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

TEST(SignerInfo, ReadsEachPathOnceOffTheGuiThreadAndKeepsTheResult) {
  auto reader = std::make_shared<BlockingReader>();
  QThreadPool pool;
  SignerInfo signers(reader, &pool);
  std::vector<QString> changed;
  QObject::connect(&signers, &SignerInfo::changed, [&](const QString& p) { changed.push_back(p); });

  EXPECT_EQ(signers.info(QStringLiteral("/opt/app")), std::nullopt);
  ASSERT_TRUE(reader->wait_started(1));
  EXPECT_EQ(signers.info(QStringLiteral("/opt/app")), std::nullopt);  // pending: no second read
  EXPECT_EQ(signers.info(QString()), std::nullopt);                   // "" is never read
  // Events are processed while the reader is still held, so a signal sent too early would be
  // delivered and caught by the next check.
  QCoreApplication::processEvents();
  EXPECT_TRUE(changed.empty());

  reader->release();
  ASSERT_TRUE(spin_until([&] { return !changed.empty(); }));
  // One signal has arrived by now; emptying the pool and running the loop again lets a second read
  // or a duplicate signal show up before the exact comparisons.
  pool.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(changed, std::vector<QString>{QStringLiteral("/opt/app")});
  EXPECT_EQ(signers.info(QStringLiteral("/opt/app")), (SignerInfo::Info{"Dev of /opt/app", true}));
  EXPECT_EQ(reader->paths(), std::vector<std::string>{"/opt/app"});
  EXPECT_TRUE(signers.available());
}

TEST(SignerInfo, DestroyedWhileAReadRunsGetsNothingLater) {
  auto reader = std::make_shared<BlockingReader>();
  QThreadPool pool;
  auto* signers = new SignerInfo(reader, &pool);
  int changed = 0;
  QObject::connect(signers, &SignerInfo::changed, [&] { ++changed; });
  EXPECT_EQ(signers->info(QStringLiteral("/opt/app")), std::nullopt);
  ASSERT_TRUE(reader->wait_started(1));
  // Deleting before release() makes the read end after its owner is gone. A destructor that waited
  // for the read would hang here.
  delete signers;
  reader->release();
  pool.waitForDone();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(changed, 0);
}

TEST(SignerInfo, ThisSystemHasNoSignatures) {
  SignerInfo& shared = SignerInfo::shared();
  EXPECT_FALSE(shared.available());
  EXPECT_EQ(&shared, &SignerInfo::shared());
  int changed = 0;
  const auto connection = QObject::connect(&shared, &SignerInfo::changed, [&] { ++changed; });
  const QString path = QStringLiteral("/usr/bin/env");
  // An earlier call in this process may have left the result in the shared instance; then no
  // signal comes, and waiting for one would time out.
  if (!shared.info(path)) {
    ASSERT_TRUE(spin_until([&] { return changed == 1; }));
  }
  EXPECT_EQ(shared.info(path), SignerInfo::Info{});
  // The shared object outlives `changed`, which the lambda holds by reference, so the connection
  // must not survive this scope.
  QObject::disconnect(connection);
}

}  // namespace
}  // namespace ondara::core
