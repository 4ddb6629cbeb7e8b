// One Ondara per session, with two real processes: the second gives way (handing its URLs over),
// a supervised one takes over, a first copy that does not answer makes the second fail, and
// without a bus the lock file decides.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusPendingCallWatcher>

#include "ondara/core/shell/instance_guard.hpp"
#include "ondara/core/shell/signal_bus.hpp"
#include "shell/private_bus.hpp"

namespace {

using ondara::core::SignalBus;
using ondara::core::testing::PrivateBus;
using ondara::core::testing::spin_until;

// No socket can exist under this path, so a copy started with this address gets no session bus and
// has to fall back on the lock file.
constexpr const char* kNoBus = "unix:path=/nonexistent/ondara-test-bus";

// Gives each test a temporary home of its own. The copies a test starts share that home and its
// runtime folder, so they compete with each other and not with a copy in the user's real session.
class TwoCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(QDir().mkpath(runtime()));
    // mkpath leaves the mode to the umask, while a runtime folder has to be private to its user
    // (0700) under the XDG rules.
    ASSERT_EQ(::chmod(runtime().toLocal8Bit().constData(), 0700), 0);
  }
  void TearDown() override {
    // Runs after a failed ASSERT too, so no copy outlives its test. A copy may still be stopped by
    // SIGSTOP at this point, hence the SIGCONT ahead of the kill.
    for (auto& p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(p->processId()), SIGCONT);
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  QString runtime() const { return home_.filePath(QStringLiteral("run")); }

  // Starts a real copy of the program with its folders, bus and display redirected. The returned
  // reference stays valid when later copies are started: the vector may move its unique_ptrs, but
  // the QProcess objects stay where they are.
  QProcess& start(const QString& bus_address, const QStringList& args = {}, bool supervised = false) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The environment that runs the tests may carry this variable itself; without the removal, an
    // ordinary copy could pass for a supervised one.
    env.remove(QStringLiteral("ONDARA_SUPERVISED"));
    if (supervised) env.insert(QStringLiteral("ONDARA_SUPERVISED"), QStringLiteral("ondara-autostart"));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // With both channels merged, a test finds a message in readAll() whether the copy wrote it to
    // standard output or standard error.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(ONDARA_PATH), args);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  // Waits for the process to end; its exit code, or -1 when it did not end.
  static int finish(QProcess& p, QByteArray* output = nullptr) {
    const bool ended = spin_until([&] { return p.state() == QProcess::NotRunning; }, 30000);
    if (output != nullptr) *output += p.readAll();
    // A copy ended by a signal also gives -1, so a crash can never pass for the exit codes 0 and 1
    // that the tests expect.
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  QTemporaryDir home_;
  // Declared after home_ and therefore destroyed before it: the process objects are gone by the
  // time the temporary folder is removed.
  std::vector<std::unique_ptr<QProcess>> processes_;
};

class TwoCopiesOnABus : public TwoCopies {
 protected:
  void SetUp() override {
    TwoCopies::SetUp();
    // A skip in SetUp also keeps the test body from running, so no test uses watcher_ while it is
    // still the placeholder.
    if (!bus_.available()) GTEST_SKIP() << bus_.reason().toStdString();
    watcher_ = bus_.connect();
  }
  bool name_owned() {
    return watcher_.interface()->isServiceRegistered(SignalBus::kServiceName).value();
  }
  uint owner_pid() { return watcher_.interface()->servicePid(SignalBus::kServiceName).value(); }

  PrivateBus bus_;
  // QDBusConnection has no default constructor, so the member starts as a placeholder until SetUp
  // assigns the real connection.
  QDBusConnection watcher_{QString()};
};

TEST_F(TwoCopiesOnABus, TheSecondGivesWayAndHandsItsUrlsToTheFirst) {
  QProcess& first = start(bus_.address());
  // The second copy may start only once the name is owned; otherwise the two would race and either
  // could become the first.
  ASSERT_TRUE(spin_until([&] { return name_owned(); }, 30000));
  EXPECT_EQ(owner_pid(), static_cast<uint>(first.processId()));

  QProcess& second = start(bus_.address(), {QStringLiteral("ondara://process/42")});
  QByteArray said;
  EXPECT_EQ(finish(second, &said), 0);
  EXPECT_TRUE(said.contains(QStringLiteral("Ondara is already running (pid %1).")
                                .arg(first.processId())
                                .toUtf8()))
      << said.constData();

  QByteArray log;
  // readAll() empties the channel, so the pieces are collected in `log`: the word may arrive split
  // over two reads, and the URL is looked for in the same text afterwards.
  ASSERT_TRUE(spin_until([&] {
    log += first.readAll();
    return log.contains("activated");
  }, 30000)) << log.constData();
  EXPECT_TRUE(log.contains("ondara://process/42"));
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(TwoCopiesOnABus, ASupervisedCopyTakesOver) {
  QProcess& first = start(bus_.address());
  ASSERT_TRUE(spin_until([&] { return name_owned(); }, 30000));
  QProcess& second = start(bus_.address(), {QStringLiteral("--background")}, true);
  EXPECT_EQ(finish(first), 0);
  // The name may have no owner for a moment between the two copies. The pid is therefore asked for
  // only once there is an owner, and the wait goes on until that owner is the second copy.
  ASSERT_TRUE(spin_until([&] { return name_owned() && owner_pid() == uint(second.processId()); }, 30000));
  EXPECT_EQ(second.state(), QProcess::Running);
}

// Asked to quit, the running copy lets the name go as soon as it has answered, while it is still
// closing: a newer copy waits only a few seconds for the name.
TEST_F(TwoCopiesOnABus, QuitLetsTheNameGoBeforeTheCopyHasClosed) {
  // The guard lives in the test's own process, which does not exit here. If the name goes, it is
  // because the guard released it and not because a process ended.
  ondara::core::InstanceGuard guard(SignalBus(bus_.connect()));
  ASSERT_TRUE(guard.claim(false, {}).run);
  ASSERT_TRUE(name_owned());
  int quits = 0;
  QObject::connect(&guard, &ondara::core::InstanceGuard::quitRequested, [&] { ++quits; });
  const auto quit = QDBusMessage::createMethodCall(SignalBus::kServiceName, SignalBus::kPath,
                                                   SignalBus::kInterface, QStringLiteral("Quit"));
  // Sent without blocking, because the guard answers from this same thread: a blocking call would
  // keep it from handling the request it waits for.
  QDBusPendingCallWatcher answer(watcher_.asyncCall(quit));
  ASSERT_TRUE(spin_until([&] { return answer.isFinished() && !name_owned(); }, 30000));
  EXPECT_FALSE(answer.isError()) << answer.error().message().toStdString();
  EXPECT_EQ(quits, 1);
}

TEST_F(TwoCopiesOnABus, AFirstCopyThatDoesNotAnswerMakesTheSecondFail) {
  QProcess& first = start(bus_.address());
  ASSERT_TRUE(spin_until([&] { return name_owned(); }, 30000));
  // A stopped process keeps its bus connection open, so it still owns the name but cannot answer a
  // call.
  ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);
  QProcess& second = start(bus_.address());
  QByteArray said;
  EXPECT_EQ(finish(second, &said), 1);
  EXPECT_TRUE(said.contains("Ondara is already running but does not answer.")) << said.constData();
  ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
}

TEST_F(TwoCopiesOnABus, TheRunningCopyAnswersLoginItemRequests) {
  QProcess& first = start(bus_.address());
  ASSERT_TRUE(spin_until([&] { return name_owned(); }, 30000));
  const QString entry = home_.filePath(QStringLiteral("config/autostart/ondara.desktop"));
  const SignalBus app(bus_.connect());
  // The name is owned a moment before the copy subscribes to requests, and a signal nobody listens
  // for is gone: ask again until the entry appears (the request is idempotent).
  ASSERT_TRUE(spin_until([&] {
    if (QFileInfo(entry).isFile()) return true;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // a bool.
    EXPECT_TRUE(app.post(QStringLiteral("setLoginItem"), {{QStringLiteral("enabled"), true}}));
    // Spaces the requests about half a second apart, so the 30 seconds allow some 60 attempts at
    // most.
    spin_until([&] { return QFileInfo(entry).isFile(); }, 500);
    return QFileInfo(entry).isFile();
  }, 30000));
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString exec = QStringLiteral("Exec=env ONDARA_SUPERVISED=ondara-autostart \"%1\" --background")
                           .arg(QFileInfo(QStringLiteral(ONDARA_PATH)).canonicalFilePath());
  EXPECT_TRUE(f.readAll().contains(exec.toUtf8())) << exec.toStdString();
  // Posted once, without the retry above: the entry has appeared, so the copy is known to be
  // listening by now.
  ASSERT_TRUE(app.post(QStringLiteral("setLoginItem"), {{QStringLiteral("enabled"), false}}));
  EXPECT_TRUE(spin_until([&] { return !QFileInfo::exists(entry); }, 30000));
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(TwoCopies, WithoutABusTheLockInTheRuntimeFolderDecides) {
  QProcess& first = start(QString::fromLatin1(kNoBus));
  const QString lock = runtime() + QStringLiteral("/ondara.lock");
  const QByteArray pid = QByteArray::number(first.processId());
  // Compares the content and not just the existence of the file, since the file may be there a
  // moment before the pid is written to it.
  ASSERT_TRUE(spin_until([&] {
    QFile f(lock);
    return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == pid;
  }, 30000));

  QProcess& second = start(QString::fromLatin1(kNoBus), {QStringLiteral("ondara://x")});
  QByteArray said;
  EXPECT_EQ(finish(second, &said), 0);
  EXPECT_TRUE(said.contains("Ondara is already running (pid " + pid + ").")) << said.constData();
  // With no bus there is no way to pass the URL on, so the second copy reports it as dropped, yet
  // still ends with 0.
  EXPECT_TRUE(said.contains("dropped: ondara://x")) << said.constData();
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(TwoCopies, ASymlinkedLockPathMeansTheHomeFallback) {
  const QString planted = home_.filePath(QStringLiteral("elsewhere"));
  {
    QFile f(planted);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("untouched");
  }
  const QString lock = runtime() + QStringLiteral("/ondara.lock");
  // The lock path now leads to a file with known content. A copy that followed the link would
  // overwrite that content with its pid.
  ASSERT_EQ(::symlink(planted.toLocal8Bit().constData(), lock.toLocal8Bit().constData()), 0);

  QProcess& first = start(QString::fromLatin1(kNoBus));
  const QString fallback = home_.filePath(QStringLiteral(".ondac/ondara.lock"));
  const QByteArray pid = QByteArray::number(first.processId());
  ASSERT_TRUE(spin_until([&] {
    QFile f(fallback);
    return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == pid;
  }, 30000));
  QFile f(planted);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("untouched"));

  QProcess& second = start(QString::fromLatin1(kNoBus));
  // The second copy meets the same link, goes to the same fallback and finds the first copy's lock
  // there, so it gives way with 0.
  EXPECT_EQ(finish(second), 0);
}

// The app's own settings (the attention banner's mute, the diagnose targets) land in the shared
// file under $XDG_CONFIG_HOME/Ondara; what an earlier version left under "Unknown Organization" is
// moved there at start-up.
TEST_F(TwoCopies, TheAppsOwnSettingsMoveIntoTheOndaraFolder) {
  const QString old_folder = home_.filePath(QStringLiteral("config/Unknown Organization"));
  ASSERT_TRUE(QDir().mkpath(old_folder));
  {
    QFile f(old_folder + QStringLiteral("/Ondara.conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nattentionBannerMutedUntil=1700000000\n");
  }
  QProcess& app = start(QString::fromLatin1(kNoBus));
  const QString file = home_.filePath(QStringLiteral("config/Ondara/Ondara.conf"));
  // Both halves of the move have to be seen: the old folder is gone and the value is in the new
  // file. Either one alone could be a move still under way.
  ASSERT_TRUE(spin_until([&] {
    QFile f(file);
    return !QFileInfo::exists(old_folder) && f.open(QIODevice::ReadOnly) &&
           f.readAll().contains("attentionBannerMutedUntil=1700000000");
  }, 30000));
  // Nothing under $HOME/.config, which XDG_CONFIG_HOME replaces.
  EXPECT_FALSE(QFileInfo::exists(home_.filePath(QStringLiteral(".config/Ondara"))));
  EXPECT_FALSE(QFileInfo::exists(home_.filePath(QStringLiteral(".config/Unknown Organization"))));
  EXPECT_EQ(app.state(), QProcess::Running);
}

}  // namespace
