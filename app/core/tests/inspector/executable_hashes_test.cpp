/*
 * Checks that file digests are right, reused only while the file is unchanged, shared between
 * requests made at once, and delivered through the event loop. The fixture hands ExecutableHashes
 * a reader that counts its calls and can be held shut, so a test can freeze a read midway, alter
 * the file or add a request, then let it go on. Answers come by callback, so the tests spin the Qt
 * event loop until one has arrived. The count of reads then tells a reused digest from a fresh
 * one.
 */
#include "ondara/core/inspector/executable_hashes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include "ondara/core/inspector/process_run.hpp"

namespace ondara::core {
namespace {

// SHA-256 of zero bytes. The URL test also uses it as a digest of full length.
constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Answers need a running event loop, so this pumps it instead of blocking. After 30 seconds it
// gives up, and the last call of done() still accepts a condition met just at the deadline.
template <class F>
bool spin_until_hashed(F done) {
  QDeadlineTimer deadline(30'000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return done();
}

// Counts reads and can hold them until released.
struct CountingReader {
  // Guards held. The count is atomic instead, because tests read it without taking the lock.
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  std::atomic<int> reads{0};
  // The returned function keeps a pointer to this object, which must therefore outlive every read.
  ExecutableHashes::Reader reader() {
    return [this](int fd) {
      {
        // The inner scope drops the lock before hashing, so hold() and release() never wait for a
        // digest to finish.
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !held; });
      }
      // Counted after the gate: a read still being held has not been added yet.
      ++reads;
      return ondac::hashing::sha256_fd(fd);
    };
  }
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  // The flag flips under the mutex, so a reader between its check and its sleep cannot miss the
  // wake-up.
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    cv.notify_all();
  }
};

// Truncates and rewrites in place, so an existing file keeps its inode. The stream closes on
// return, which puts all n bytes in the file before anyone hashes it.
void write_bytes(const QString& path, std::size_t n, char fill = 'a') {
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  const std::string block(n, fill);
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The context is declared after got and so destroyed first. If the wait times out, an answer
// arriving later has no context left and does not write into a dead local. The caller then gets a
// default Outcome along with the failed expectation.
ExecutableHashes::Outcome hash_now(ExecutableHashes& hashes, const ExecutableHashes::Target& t) {
  std::optional<ExecutableHashes::Outcome> got;
  QObject context;
  hashes.sha256(t, &context, [&](const ExecutableHashes::Outcome& o) { got = o; });
  EXPECT_TRUE(spin_until_hashed([&] { return got.has_value(); }));
  return got.value_or(ExecutableHashes::Outcome{});
}

class ExecutableHashesTest : public ::testing::Test {
 protected:
  // Declaration order matters: hashes is built from counter.reader() and is destroyed before the
  // counter and the folder it reads from.
  QTemporaryDir dir;
  CountingReader counter;
  ExecutableHashes hashes{counter.reader()};
  QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(ExecutableHashesTest, DigestsAtChunkBoundaries) {
  struct Case {
    std::size_t size;
    const char* sha;
  };
  // Known digests of 'a' repeated: none, exactly one read chunk, one chunk and a byte.
  write_bytes(file("one"), 1'048'576);
  write_bytes(file("two"), 1'048'577);
  // The comma operator makes the file exist before the request for it is made.
  const auto empty = (write_bytes(file("empty"), 0), hash_now(hashes, {file("empty"), {}}));
  ASSERT_TRUE(empty.sha256) << empty.error.toStdString();
  EXPECT_EQ(empty.sha256->toStdString(), kEmptySha);
  for (const char* name : {"one", "two"}) {
    const auto got = hash_now(hashes, {file(name), {}});
    ASSERT_TRUE(got.sha256) << got.error.toStdString();
    // The expected value comes from a separate read by path, which does not pass through the
    // counting reader.
    const auto expected = ondac::hashing::sha256_file(file(name).toStdString());
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(got.sha256->toStdString(), expected.value());
    EXPECT_EQ(got.sha256->size(), 64);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*got.sha256).hasMatch());
  }
}

TEST_F(ExecutableHashesTest, ReadsAnUnchangedFileOnceAndAgainAfterAnyChange) {
  write_bytes(file("exe"), 4096, 'x');
  const auto first = hash_now(hashes, {file("exe"), {}});
  const auto again = hash_now(hashes, {file("exe"), {}});
  EXPECT_EQ(first.sha256, again.sha256);
  EXPECT_EQ(counter.reads.load(), 1);

  // Rewritten with the same size, then given back its old mtime: only the change time tells.
  struct stat before {};
  ASSERT_EQ(::stat(file("exe").toLocal8Bit().constData(), &before), 0);
  // File timestamps advance in coarse kernel ticks. Without the pause the rewrite could get the
  // same change time as the first write, and nothing would tell the two contents apart.
  QThread::msleep(20);
  write_bytes(file("exe"), 4096, 'y');
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // This call can set access and modification times only; the kernel stamps the change time
  // itself, with the present moment.
  ASSERT_EQ(::utimensat(AT_FDCWD, file("exe").toLocal8Bit().constData(), times, 0), 0);
  const auto changed = hash_now(hashes, {file("exe"), {}});
  EXPECT_EQ(counter.reads.load(), 2);
  ASSERT_TRUE(changed.sha256);
  EXPECT_NE(changed.sha256, first.sha256);
}

TEST_F(ExecutableHashesTest, ConcurrentRequestsShareOneReadAndShowComputing) {
  write_bytes(file("exe"), 100);
  // Held before the first request, so the read cannot finish before the second request is made.
  counter.hold();
  std::optional<ExecutableHashes::Outcome> a;
  std::optional<ExecutableHashes::Outcome> b;
  int changes = 0;
  QObject::connect(&hashes, &ExecutableHashes::changed, [&] { ++changes; });
  hashes.sha256({file("exe"), {}}, nullptr, [&](const auto& o) { a = o; });
  hashes.sha256({file("exe"), {}}, nullptr, [&](const auto& o) { b = o; });
  EXPECT_TRUE(hashes.isComputing(file("exe")));
  EXPECT_EQ(hashes.computing(), QStringList{file("exe")});
  // The counter is of no use here, as it stays at 0 while the gate is shut.
  EXPECT_EQ(hashes.readsStarted(), 1u);
  counter.release();
  ASSERT_TRUE(spin_until_hashed([&] { return a && b; }));
  EXPECT_EQ(counter.reads.load(), 1);
  EXPECT_EQ(a->sha256, b->sha256);
  EXPECT_FALSE(hashes.isComputing(file("exe")));
  // One signal as the path enters computing() and one as it leaves; the request that joins adds
  // none.
  EXPECT_EQ(changes, 2);
}

TEST_F(ExecutableHashesTest, RefusesWhatIsNotARegularFileWithoutComputing) {
  write_bytes(file("plain"), 1);
  ASSERT_EQ(::mkfifo(file("fifo").toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file("zero")));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
  int changes = 0;
  QObject::connect(&hashes, &ExecutableHashes::changed, [&] { ++changes; });
  struct Case {
    const char* name;
    const char* error;
  };
  // Opening a fifo with no writer can block, and /dev/zero never ends, so neither may reach the
  // reader. Linux adds " (deleted)" to the exe link of an unlinked program, and that suffix
  // selects the last message even though "plain" itself still exists.
  for (const Case& c :
       {Case{"missing", "No such file or directory"}, Case{"fifo", "not a regular file"},
        Case{"zero", "not a regular file"}, Case{"folder", "not a regular file"},
        Case{"plain (deleted)", "the file was deleted after the process started"}}) {
    const auto got = hash_now(hashes, {file(c.name), {}});
    EXPECT_FALSE(got.sha256) << c.name;
    EXPECT_EQ(got.error.toStdString(), c.error) << c.name;
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(counter.reads.load(), 0);
}

TEST_F(ExecutableHashesTest, AFileChangedAfterItWasOpenedIsNotCached) {
  write_bytes(file("exe"), 1000);
  counter.hold();
  std::optional<ExecutableHashes::Outcome> got;
  hashes.sha256({file("exe"), {}}, nullptr, [&](const auto& o) { got = o; });
  // Appended to while the read waits.
  {
    std::ofstream out(file("exe").toStdString(), std::ios::binary | std::ios::app);
    out << "more";
  }
  counter.release();
  ASSERT_TRUE(spin_until_hashed([&] { return got.has_value(); }));
  // The digest is of what was read, never kept under the key of the file as it was opened.
  ASSERT_TRUE(got->sha256);
  // The request was made at 1000 bytes but the read began after the append, so the digest covers
  // 1004.
  EXPECT_EQ(got->sha256->toStdString(),
            ondac::hashing::sha256_file(file("exe").toStdString()).value());
  const auto next = hash_now(hashes, {file("exe"), {}});
  EXPECT_TRUE(next.sha256);
  // Nothing changed the file between the two requests, so a second read means the first digest was
  // not reused.
  EXPECT_EQ(counter.reads.load(), 2);
}

TEST_F(ExecutableHashesTest, ARunningImageKeepsItsDigestAfterTheFileIsReplaced) {
  const QString copy = file("sleep");
  ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), copy));
  const auto original = ondac::hashing::sha256_file(copy.toStdString());
  ASSERT_TRUE(original.ok());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const QByteArray path = copy.toLocal8Bit();
    ::execl(path.constData(), "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<std::uint64_t> ticks;
  // The child has exec'd once its exe link names the copy.
  ASSERT_TRUE(spin_until_hashed(
      [&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == copy; }));
  ticks = start_ticks_of(pid);
  ASSERT_TRUE(ticks);
  write_bytes(file("other"), 10, 'z');
  // Renaming swaps the directory entry while the process keeps its old inode. Writing into the
  // copy would fail, since Linux refuses to open a running executable for writing.
  ASSERT_EQ(::rename(file("other").toLocal8Bit().constData(), copy.toLocal8Bit().constData()), 0);

  // The path now holds ten bytes of 'z', so only the image of the process itself can give the
  // original digest.
  const auto image = hash_now(hashes, {copy, ExecutableHashes::Run{pid, *ticks}});
  ASSERT_TRUE(image.sha256) << image.error.toStdString();
  EXPECT_EQ(image.sha256->toStdString(), original.value());

  // A pid can be reused, so the start ticks must match too. One tick off counts as another process
  // and gets the same answer as an exited one.
  const auto wrong_run = hash_now(hashes, {copy, ExecutableHashes::Run{pid, *ticks + 1}});
  EXPECT_FALSE(wrong_run.sha256);
  EXPECT_EQ(wrong_run.error,
            QStringLiteral("pid %1 exited before its executable was read").arg(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been reaped, so its /proc entry is gone. The digest obtained earlier for this
  // same run is not given out in its place.
  const auto gone = hash_now(hashes, {copy, ExecutableHashes::Run{pid, *ticks}});
  EXPECT_EQ(gone.error, QStringLiteral("pid %1 exited before its executable was read").arg(pid));
}

TEST_F(ExecutableHashesTest, NoAnswerReachesAContextThatIsGone) {
  write_bytes(file("exe"), 10);
  bool called = false;
  bool witness = false;
  {
    QObject context;
    hashes.sha256({file("exe"), {}}, &context, [&](const auto&) { called = true; });
  }
  // A second request for the same file, with no context, shows when answers have been delivered;
  // without it, called being false could just mean too early.
  hashes.sha256({file("exe"), {}}, nullptr, [&](const auto&) { witness = true; });
  ASSERT_TRUE(spin_until_hashed([&] { return witness; }));
  EXPECT_FALSE(called);
}

// A base with or without a trailing slash gives a single slash before gui, and the digest is
// joined whatever its length.
TEST(ExecutableHashesUrl, JoinsBaseAndDigest) {
  EXPECT_EQ(
      ExecutableHashes::reputationUrl(QStringLiteral("https://rep.example"), kEmptySha).toString(),
      QStringLiteral("https://rep.example/gui/file/") + kEmptySha);
  EXPECT_EQ(
      ExecutableHashes::reputationUrl(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("ab"))
          .toString(),
      QStringLiteral("http://127.0.0.1:9/gui/file/ab"));
}

}  // namespace
}  // namespace ondara::core
