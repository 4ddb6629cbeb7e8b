#include "ondara/core/shell/agent_handlers.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "private_bus.hpp"

namespace ondara::core {
namespace {

using testing::spin_until;

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here; tests that care about absence ask QFileInfo::exists instead.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The parent folder must already exist, because opening a QFile does not create it. A failed
// ASSERT here leaves this helper but not the calling test, which runs on with the failure
// recorded.
void write_file(const QString& path, const QByteArray& data, bool executable = false) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
  f.close();
  // setPermissions replaces the whole set, so read and write are listed along with execute.
  if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

class LoginItem : public ::testing::Test {
 protected:
  // The autostart folder is not created here, so turning the item on has to make it. The space in
  // the program path forces quoting in the Exec line. No test creates this program, so tests that
  // expect status 1 from correctLoginItemStatus substitute one that exists.
  AgentHandlers::Options options() {
    AgentHandlers::Options o;
    o.autostart_path = dir_.filePath(QStringLiteral("autostart/ondara.desktop"));
    o.executable = QStringLiteral("/opt/On dara/bin/Ondara");
    return o;
  }
  QTemporaryDir dir_;
  std::shared_ptr<MemoryPreferenceStore> store_ = std::make_shared<MemoryPreferenceStore>();
};

TEST_F(LoginItem, OnWritesTheEntryOffRemovesItAndEachStoresStatusAndPosts) {
  AgentHandlers handlers(SignalBus(), store_, options());
  const QString path = options().autostart_path;

  // The entry is read straight after this call with no event loop in between, so the request has
  // to be handled before send returns.
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), true}}, SignalBus());
  const QByteArray entry = read_all(path);
  // The newlines at both ends make this match a complete line, so extra text before Exec or after
  // --background would fail.
  EXPECT_TRUE(entry.contains(
      "\nExec=env ONDARA_SUPERVISED=ondara-autostart \"/opt/On dara/bin/Ondara\" --background\n"))
      << entry.constData();
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
  EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 1);
  EXPECT_EQ(SharedPreferences::loginItemFailure(*store_), QString());
  // Turning the item on already synced the store; the count taken here makes the later check prove
  // that turning it off syncs again.
  const int syncs_after_on = store_->syncs;

  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), false}}, SignalBus());
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 0);
  EXPECT_GT(store_->syncs, syncs_after_on);

  // Not a Bool: ignored, nothing written.
  const int writes = store_->writes;
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), QStringLiteral("true")}},
                     SignalBus());
  AgentRequest::send(AgentRequest::kSetLoginItem, {}, SignalBus());
  // The item is already off, so a request misread as false would still pass the file check below.
  // The unchanged write count is what shows that it was ignored.
  EXPECT_EQ(store_->writes, writes);
  EXPECT_FALSE(QFileInfo::exists(path));
}

// Opening the path for writing would follow the link and overwrite the file behind it, so the link
// itself has to be replaced when turning on and removed when turning off.
TEST_F(LoginItem, ASymlinkedEntryIsReplacedAndItsTargetLeftAlone) {
  AgentHandlers handlers(SignalBus(), store_, options());
  const QString path = options().autostart_path;
  const QString target = dir_.filePath(QStringLiteral("precious.txt"));
  write_file(target, "keep me");
  QDir().mkpath(QFileInfo(path).absolutePath());
  ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);

  handlers.setLoginItem(true);
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  EXPECT_TRUE(read_all(path).contains("Exec="));
  EXPECT_EQ(read_all(target), QByteArray("keep me"));

  // The entry is now a regular file, and symlink fails on a name that exists, so it goes before
  // the link is made again.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
  handlers.setLoginItem(false);
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  EXPECT_EQ(read_all(target), QByteArray("keep me"));
  EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 0);
}

TEST_F(LoginItem, AFolderAtThePathIsAFailureAndStartCorrectsTheStatus) {
  const QString path = options().autostart_path;
  // mkpath makes a folder at the entry's own path, not just its parent, so the entry cannot be
  // written there.
  ASSERT_TRUE(QDir().mkpath(path));
  AgentHandlers handlers(SignalBus(), store_, options());
  handlers.setLoginItem(true);
  EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 0);
  EXPECT_TRUE(SharedPreferences::loginItemFailure(*store_).contains(QStringLiteral("is a folder")));
  EXPECT_TRUE(QFileInfo(path).isDir());

  ASSERT_TRUE(QDir(path).removeRecursively());
  write_file(path, "[Desktop Entry]\n");
  // A stale "off" beside an entry that exists: the 1 expected below can come only from
  // correctLoginItemStatus.
  store_->values[SharedPreferences::kLoginItemStatusKey] = 0;
  AgentHandlers::Options present = options();
  present.executable = dir_.filePath(QStringLiteral("Ondara"));
  write_file(present.executable, "#!/bin/sh\n", true);
  AgentHandlers restarted(SignalBus(), store_, present);
  restarted.correctLoginItemStatus();
  EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 1);
}

TEST_F(LoginItem, AtStartTheStatusFollowsTheEntryAndTheProgram) {
  const QString path = options().autostart_path;
  const QString program = dir_.filePath(QStringLiteral("Ondara"));
  write_file(program, "#!/bin/sh\n", true);
  QDir().mkpath(QFileInfo(path).absolutePath());
  struct Case {
    const char* what;
    std::optional<QByteArray> entry;  // none: no file
    QString program;
    // As the cases use it: 0 when there is no entry or it is disabled, 1 when it is in effect, 3
    // when the entry is there but its program is not.
    int status;
  };
  // Hidden counts only inside [Desktop Entry], so the same key under [Other] leaves the status at
  // 1. Linux adds " (deleted)" to the path of a running program whose file was unlinked; that path
  // gives 3 although a file exists under the plain name.
  const Case cases[] = {
      {"no entry", std::nullopt, program, 0},
      {"an entry", QByteArray("[Desktop Entry]\nType=Application\nExec=x\n"), program, 1},
      {"hidden", QByteArray("[Desktop Entry]\nType=Application\nHidden=true\n"), program, 0},
      {"switched off", QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"), program, 0},
      {"hidden elsewhere", QByteArray("[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n"), program, 1},
      {"program gone", QByteArray("[Desktop Entry]\nExec=x\n"), dir_.filePath(QStringLiteral("gone")), 3},
      {"program replaced", QByteArray("[Desktop Entry]\nExec=x\n"), program + QStringLiteral(" (deleted)"), 3},
  };
  for (const auto& c : cases) {
    QFile::remove(path);
    if (c.entry) write_file(path, *c.entry);
    // No case expects 7, so a call that failed to store a status cannot pass by leaving an earlier
    // value in place.
    store_->values[SharedPreferences::kLoginItemStatusKey] = 7;
    AgentHandlers::Options o = options();
    o.executable = c.program;
    AgentHandlers handlers(SignalBus(), store_, o);
    handlers.correctLoginItemStatus();
    EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), c.status) << c.what;
  }
}

TEST_F(LoginItem, APathWithQuotesDollarsAndPercentValidatesAndReadsBackEqual) {
  AgentHandlers::Options o = options();
  o.executable = dir_.filePath(QStringLiteral("On dara \"q\" $HOME 100% `x` back\\slash/Ondara"));
  AgentHandlers handlers(SignalBus(), store_, o);
  handlers.setLoginItem(true);
  ASSERT_EQ(SharedPreferences::loginItemStatus(*store_), 1) << SharedPreferences::loginItemFailure(*store_).toStdString();
  const QByteArray entry = read_all(o.autostart_path);

  // Back through the value's escapes, then the quoting of the Exec rules.
  QString exec;
  for (const QByteArray& line : entry.split('\n')) {
    if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5));
  }
  ASSERT_FALSE(exec.isEmpty());
  QString value;
  // First layer: a pair of backslashes becomes one. A quote in the path stands in the file as two
  // backslashes and a quote, and leaves this loop as one backslash and a quote; a backslash goes
  // from four to two.
  for (qsizetype i = 0; i < exec.size(); ++i) {
    if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('\\')) ++i;
    value += exec[i];
  }
  const qsizetype open = value.indexOf(QLatin1Char('"'));
  QString argument;
  qsizetype i = open + 1;
  // Second layer: a backslash is dropped and the character after it taken as it is, so an escaped
  // quote does not end the argument. The index is declared outside the loop because the rest of
  // the value is checked from the closing quote on.
  for (; i < value.size() && value[i] != QLatin1Char('"'); ++i) {
    if (value[i] == QLatin1Char('\\')) ++i;
    argument += value[i];
  }
  // Percent signs are doubled rather than backslashed, so "100%%" comes through both loops
  // unchanged and is reduced here.
  argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
  EXPECT_EQ(argument, o.executable);
  EXPECT_EQ(value.mid(i + 1), QStringLiteral(" --background"));

  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  // The round trip has been checked by now; skipping gives up only the external validator's
  // opinion.
  if (validate.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  QProcess run;
  run.start(validate, {o.autostart_path});
  ASSERT_TRUE(run.waitForFinished(30000));
  EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardOutput().constData() << run.readAllStandardError().constData();
}

// A line break would end the Exec line early, and a replacement character marks bytes that were
// already lost in decoding, so the real path could not be written back.
TEST_F(LoginItem, APathThatTheEntryCannotCarryIsRefusedWithNothingWritten) {
  for (const QString& bad : {QStringLiteral("/opt/On\ndara/Ondara"), QStringLiteral("/opt/On\tdara"),
                             QStringLiteral("/opt/") + QChar(QChar::ReplacementCharacter)}) {
    AgentHandlers::Options o = options();
    o.executable = bad;
    AgentHandlers handlers(SignalBus(), store_, o);
    handlers.setLoginItem(true);
    EXPECT_FALSE(QFileInfo::exists(o.autostart_path));
    EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 0);
    EXPECT_TRUE(SharedPreferences::loginItemFailure(*store_).startsWith(
        QStringLiteral("Could not turn on opening at login: ")));
  }
}

TEST_F(LoginItem, AFolderThatCannotBeWrittenNamesTheReason) {
  // Root ignores the permission bits that lock the folder below.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  const QString folder = dir_.filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  AgentHandlers::Options o = options();
  o.autostart_path = folder + QStringLiteral("/ondara.desktop");
  AgentHandlers handlers(SignalBus(), store_, o);
  handlers.setLoginItem(true);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(SharedPreferences::loginItemStatus(*store_), 0);
  // The expected prefix ends in a colon and a space; the system's own reason follows and is left
  // unchecked.
  EXPECT_TRUE(SharedPreferences::loginItemFailure(*store_).startsWith(
      QStringLiteral("Could not turn on opening at login: cannot write ") + o.autostart_path + QStringLiteral(": ")));
}

TEST(LoginItemExec, ThePathIsQuotedAsADesktopEntryArgument) {
  EXPECT_EQ(AgentHandlers::execLine(QStringLiteral("/usr/bin/Ondara")),
            QStringLiteral("env ONDARA_SUPERVISED=ondara-autostart \"/usr/bin/Ondara\" --background"));
  // " ` $ take one backslash, \ takes one that the value's escape doubles with it: four in all.
  EXPECT_EQ(AgentHandlers::execLine(QStringLiteral("/a \"b\" `c` $d \\e 100%")),
            QStringLiteral("env ONDARA_SUPERVISED=ondara-autostart "
                           "\"/a \\\\\"b\\\\\" \\\\`c\\\\` \\\\$d \\\\\\\\e 100%%\" --background"));
}

// A fake pkexec first on PATH: never the real one.
class Authorize : public ::testing::Test {
 protected:
  // The temporary folder goes in front and the old PATH stays behind it, because the fake scripts
  // still need sleep and touch.
  void SetUp() override {
    saved_path_ = qgetenv("PATH");
    qputenv("PATH", dir_.path().toLocal8Bit() + ":" + saved_path_);
  }
  // The environment belongs to the whole process, so a PATH left changed would reach later tests.
  void TearDown() override { qputenv("PATH", saved_path_); }

  // Writing truncates the file, so calling this again within a test swaps the behaviour for the
  // next run.
  void fake_pkexec(const QByteArray& body) {
    write_file(dir_.filePath(QStringLiteral("pkexec")), "#!/bin/sh\n" + body, true);
  }
  QString run(AgentHandlers& handlers) {
    std::optional<QString> outcome;
    // Connected before the call, since the outcome can be emitted before authorizeDaemon returns,
    // as happens when authorization is unavailable.
    QObject::connect(&handlers, &AgentHandlers::authorizeFinished,
                     [&](const QString& text) { outcome = text; });
    handlers.authorizeDaemon();
    EXPECT_TRUE(spin_until([&] { return outcome.has_value(); }, 30000));
    // Success is reported as an empty text, so a missing outcome needs a text of its own to fail
    // the comparison.
    return outcome.value_or(QStringLiteral("(no outcome)"));
  }
  AgentHandlers::Options options(bool available = true) {
    AgentHandlers::Options o;
    o.autostart_path = dir_.filePath(QStringLiteral("autostart/ondara.desktop"));
    // Availability is injected, so the result does not depend on whether the test machine runs
    // systemd.
    o.can_authorize = [available] { return available; };
    return o;
  }

  QTemporaryDir dir_;
  QByteArray saved_path_;
  std::shared_ptr<MemoryPreferenceStore> store_ = std::make_shared<MemoryPreferenceStore>();
};

TEST_F(Authorize, DoneRefusedAndUnanswered) {
  const QString args_file = dir_.filePath(QStringLiteral("args"));
  fake_pkexec("echo \"$@\" > '" + args_file.toLocal8Bit() + "'\nexit 0\n");
  {
    AgentHandlers handlers(SignalBus(), store_, options());
    EXPECT_EQ(run(handlers), QString());
    EXPECT_EQ(read_all(args_file), QByteArray("systemctl enable --now ondacd.service\n"));
  }
  fake_pkexec("echo 'Request dismissed' >&2\nexit 126\n");
  {
    AgentHandlers handlers(SignalBus(), store_, options());
    // The text joins the exit status with what the script wrote to stderr, without its trailing
    // newline.
    EXPECT_EQ(run(handlers), QStringLiteral("Not authorized: exit status 126: Request dismissed"));
  }
  // With exec, sleep takes over the shell's process instead of running as its child, so the
  // process the handlers started is the one that stays silent.
  fake_pkexec("exec sleep 60\n");
  {
    auto o = options();
    // 300 ms appears as "0.3 s" in the outcome and is far shorter than the 60 s sleep.
    o.authorize_timeout_ms = 300;
    AgentHandlers handlers(SignalBus(), store_, o);
    int outcomes = 0;
    QObject::connect(&handlers, &AgentHandlers::authorizeFinished, [&] { ++outcomes; });
    handlers.authorizeDaemon();
    handlers.authorizeDaemon();  // one at a time: the second is not a second run
    // run calls authorizeDaemon a third time while the first is still pending; it joins that wait,
    // and the three calls together give one outcome.
    EXPECT_EQ(run(handlers), QStringLiteral("Not authorized: no answer within 0.3 s"));
    EXPECT_EQ(outcomes, 1);
    EXPECT_FALSE(handlers.authorizing());
  }
}

TEST_F(Authorize, WithoutSystemdOrPkexecItSaysSoAtOnce) {
  const QString ran = dir_.filePath(QStringLiteral("ran"));
  // A working pkexec is on PATH, so the missing marker file at the end shows that the handlers
  // declined to start it, not that they failed to find it.
  fake_pkexec("touch '" + ran.toLocal8Bit() + "'\n");
  AgentHandlers handlers(SignalBus(), store_, options(false));
  std::optional<QString> outcome;
  QObject::connect(&handlers, &AgentHandlers::authorizeFinished, [&](const QString& t) { outcome = t; });
  AgentRequest::send(AgentRequest::kAuthorizeDaemon, {}, SignalBus());
  ASSERT_TRUE(outcome.has_value());  // synchronously, no process started
  // Root is not told to start ondacd as root.
  EXPECT_EQ(*outcome, AgentHandlers::notAvailableText(::geteuid() == 0));
  EXPECT_FALSE(AgentHandlers::notAvailableText(true).contains(QStringLiteral("as root")));
  EXPECT_TRUE(AgentHandlers::notAvailableText(false).contains(QStringLiteral("start ondacd as root")));
  EXPECT_FALSE(QFileInfo::exists(ran));
}

}  // namespace
}  // namespace ondara::core
