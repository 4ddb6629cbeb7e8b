/*
 * Runs SampleRun against small shell scripts and checks how a child's exit, output and errors
 * become a SampleOutcome. Each script is written to a temporary folder and started as the client;
 * the event loop then spins until the callback has fired. SampleRun::running() is shared by the
 * whole process, so the helper also waits for it to reach zero, which keeps one case's child out
 * of the next one's count.
 */
#include "ondara/core/inspector/sample_run.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

namespace ondara::core {
namespace {

using Kind = model::SampleOutcome::Kind;

// Pumps events because the outcome arrives through the loop; 60 seconds bounds a child that never
// ends.
template <class F>
bool spin_until_ended(F done) {
  QDeadlineTimer deadline(60'000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return done();
}

class SampleRunTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;

  // A stand-in for the command-line client: a shell script.
  QString stub(const char* name, const std::string& body) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").c_str());
    // Closing flushes the script and drops the write handle; Linux will not execute a file that is
    // still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  // No context object guards the callback, which writes to a local, so the helper waits for the
  // answer before returning.
  model::SampleOutcome run(const QString& executable, std::int32_t pid = 812) {
    std::optional<model::SampleOutcome> got;
    SampleRun::start(pid, QStringLiteral("/run/test.sock"), executable, nullptr,
                     [&](const model::SampleOutcome& o) { got = o; });
    EXPECT_TRUE(spin_until_ended([&] { return got.has_value(); }));
    EXPECT_TRUE(spin_until_ended([] { return SampleRun::running() == 0; }));
    return got.value_or(model::SampleOutcome{Kind::Failed, "no answer"});
  }
};

TEST_F(SampleRunTest, ChildExitsAreOutcomes) {
  struct Case {
    const char* name;
    const char* body;
    model::SampleOutcome expected;
  };
  // Exit 0 reports stdout, even when empty. Any other exit fails with trimmed stderr, or with the
  // status if nothing is left: in status3 stderr is one newline, so the status is named and
  // "report" is dropped. Octal 351 is byte 0xE9, invalid UTF-8 before a space, hence U+FFFD. The
  // flood's 100,000,000 bytes pass the limit of 8,388,608, and the loud case keeps 65,536 of its
  // million bytes.
  const Case cases[] = {
      {"empty", "exit 0", {Kind::Report, ""}},
      {"args",
       "printf '%s|' \"$@\"",
       {Kind::Report,
        "sample|--pid|812|--seconds|10|--socket|/run/"
        "test.sock|--inline|--max-output-bytes|4194304|"}},
      {"status3",
       "echo report; printf '\\n' >&2; exit 3",
       {Kind::Failed, "ondac sample ended with status 3"}},
      {"refused",
       "printf '  no such process: 812\\n' >&2; exit 1",
       {Kind::Failed, "no such process: 812"}},
      {"signal", "kill -9 $$", {Kind::Failed, "ondac sample was stopped by signal 9"}},
      {"latin1", "printf 'caf\\351 ok\\n'", {Kind::Report, "caf\uFFFD ok\n"}},
      {"flood",
       "head -c 100000000 /dev/zero",
       {Kind::Failed, "ondac sample printed more than 8 MiB"}},
      {"loud",
       "head -c 1000000 /dev/zero | tr '\\0' e >&2; exit 2",
       {Kind::Failed, std::string(65536, 'e')}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(stub(c.name, c.body)), c.expected) << c.name;
}

TEST_F(SampleRunTest, AMissingProgramCannotRun) {
  const QString missing = dir.filePath(QStringLiteral("nowhere/ondac"));
  const auto got = run(missing);
  EXPECT_EQ(got.kind, Kind::Failed);
  // Only the prefix is compared, since the reason after it comes from the system.
  EXPECT_TRUE(got.text.starts_with("Cannot run " + missing.toStdString() + ": ")) << got.text;
}

TEST_F(SampleRunTest, ABareNameGoesThroughEnv) {
  const auto got = run(QStringLiteral("ondara-no-such-program-here"));
  EXPECT_EQ(got.kind, Kind::Failed);
  EXPECT_NE(got.text.find("ondara-no-such-program-here"), std::string::npos) << got.text;
}

TEST_F(SampleRunTest, TheChildOutlivesTheWindowThatAsked) {
  const QString go = dir.filePath(QStringLiteral("go"));
  const QString marker = dir.filePath(QStringLiteral("finished"));
  // The script loops until the go file exists, so the child is sure to be alive when the window is
  // destroyed.
  const QString script =
      stub("slow", "while [ ! -e '" + go.toStdString() + "' ]; do sleep 0.05; done\n" +
                       "echo done > '" + marker.toStdString() + "'\necho report");
  bool called = false;
  {
    QObject window;
    SampleRun::start(1, QStringLiteral("/s"), script, &window, [&](const auto&) { called = true; });
    QCoreApplication::processEvents();
    EXPECT_EQ(SampleRun::running(), 1u);
  }
  // Opening for writing creates the file, which is all the loop in the script waits for.
  QFile(go).open(QIODevice::WriteOnly);
  ASSERT_TRUE(spin_until_ended([] { return SampleRun::running() == 0; }));
  // The marker is written after the loop, so it proves the child ran on and was not killed with
  // the window.
  EXPECT_TRUE(QFile::exists(marker));
  EXPECT_FALSE(called);
}

TEST(SampleRunPath, FallsBackToTheBuildSetting) {
  // The test program's folder holds no ondac; the build tree's client is the setting here.
#ifdef ONDAC_PATH
  EXPECT_EQ(SampleRun::ondacPath(), QStringLiteral(ONDAC_PATH));
#endif
}

}  // namespace
}  // namespace ondara::core
