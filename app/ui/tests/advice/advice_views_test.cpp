// The why-slow card, the explained advice and the AI button.
#include <gtest/gtest.h>

#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <clocale>
#include <memory>
#include <optional>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "ondara/testkit/fake_advice_model.hpp"
#include "ondara/ui/advice/ai_connect_view.hpp"
#include "ondara/ui/advice/explained_advice_view.hpp"
#include "ondara/ui/advice/why_slow_view.hpp"
#include "ondara/ui/inspector/process_live_detail_view.hpp"
#include "ondara/ui/kit/section_card.hpp"

namespace ondara::ui {
namespace {

using testkit::FakeAdviceModel;

// Runs the Qt event loop until done() holds or ms runs out, 30 s by default. done() is called on
// every round, so it must be cheap and free of side effects. Child processes and the advice view's
// answers come in through this loop, so a plain sleep here would never see them.
template <class F>
bool advice_spin_until(F done, int ms = 30'000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending, so this short sleep keeps the wait
    // from using a whole core.
    QThread::msleep(1);
  }
  // Asked once more, so that a condition met in the last round before the deadline still counts as
  // success.
  return done();
}

// Three members that add up to the figures the card must show: 3 x 0.5 = 1.5 cores, 3 x 100 MB =
// 300 MB, and 3 x 1 MB over 1 s = 3.0 MB/s. The markup in the product name must come out as
// literal text.
model::SecurityAgents::Group scanner_group() {
  model::SecurityAgents::Group g;
  g.product = "Guard <b>Endpoint</b>";
  // Out of order on purpose: the card lists the names sorted, as "a, b, c".
  const char* names[] = {"c", "a", "b"};
  for (int i = 0; i < 3; ++i) {
    model::ProcessSample s;
    s.pid = 100 + i;
    s.name = names[i];
    s.interval_secs = 1.0;
    s.cpu_time_delta = 500'000'000;  // half a core each
    s.mem_resident = 100 * 1024 * 1024;
    s.disk_read_delta = 1024 * 1024;
    g.members.push_back(s);
  }
  return g;
}

// Each call builds a new view, so no state of one case can leak into the next. The texts come back
// in reading order, which the comparisons rely on.
std::vector<QString> card_texts(const std::optional<model::SecurityAgents::Group>& group,
                                const std::optional<model::ScanCorrelation>& correlation,
                                const std::optional<QString>& failure) {
  WhySlowView view;
  view.set(group, correlation, failure);
  return view.texts();
}

// Walks the card through its states: no scanner, history pending, history failed, suspects found,
// nothing moved, and no answer. Without a group, the correlation and the failure passed along
// leave no trace in the texts.
TEST(WhySlowView, StatesOfTheCard) {
  const auto group = scanner_group();
  model::ScanCorrelation found;
  // The peak is taken from the second point: 187.5 % is 1.875 cores, shown as 1.9. The third point
  // has no value and the fourth, with its last field set, is left out; counted, it would make the
  // peak 9.0 cores.
  found.scanner_cpu = {{1, 40}, {2, 187.5}, {3}, {4, 900, 1}};
  // Megabytes are 1024-based here, so 12.3 * 1024 * 1024 bytes reads as 12.3 MB/s. The second
  // suspect covers a negative r, a zero rate and a name that looks like markup.
  found.suspects = {{"mds_stores", 0.8734, 12.3 * 1024 * 1024}, {"<b>x</b>", -0.5, 0}};
  found.note = "correlation is not causation";
  model::ScanCorrelation none_moved = found;
  none_moved.suspects.clear();
  // Keeps the suspects and the scanner's points of the copied value, which shows that a set
  // no_answer suppresses both the peak line and the suspect list. The note is still shown.
  model::ScanCorrelation no_answer = found;
  no_answer.no_answer = "too few samples in the window";
  no_answer.note = "\u00e9tat: only one hour";

  using V = std::vector<QString>;
  // No scanner: what was checked and where the causes are, never a bare "none found".
  EXPECT_EQ(card_texts(std::nullopt, found, QStringLiteral("ignored")),
            (V{QStringLiteral("Checked the running processes for a known security scanner (Microsoft Defender): "
                              "none runs, so no scanner is slowing this machine."),
               QStringLiteral("That is not an all-clear: what keeps the machine busy now is on the Monitor tab, "
                              "whose banner names the causes and whose tiles sort the processes by them.")}));
  const V figures{QStringLiteral("CPU now"), QStringLiteral("1.5 cores"), QStringLiteral("Memory"),
                  QStringLiteral("300 MB"),  QStringLiteral("Disk"),      QStringLiteral("3.0 MB/s"),
                  QStringLiteral("3 processes: a, b, c")};
  // The live figures come from the group alone, so they lead every state that has one; only the
  // tail depends on the history.
  auto with = [&](V tail) {
    V out = figures;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // A group with neither correlation nor failure means that the answer is still on its way.
  EXPECT_EQ(card_texts(group, std::nullopt, std::nullopt), with({QStringLiteral("Reading history\u2026")}));
  EXPECT_EQ(card_texts(group, std::nullopt, QStringLiteral("Method not found")),
            with({QStringLiteral("History unavailable: Method not found")}));
  // A correlation that arrives replaces the failure.
  EXPECT_EQ(card_texts(group, found, QStringLiteral("Method not found")),
            with({QStringLiteral("Scanner peak in this window: 1.9 cores."),
                  QStringLiteral("Disk activity that rose and fell with it:"), QStringLiteral("mds_stores"),
                  QStringLiteral("r 0.87 \u00b7 12.3 MB/s avg"), QStringLiteral("<b>x</b>"),
                  QStringLiteral("r -0.50 \u00b7 0 B/s avg"), QStringLiteral("Correlation is not causation.")}));
  // An empty suspect list is a result in its own right: the peak stays and one sentence takes the
  // place of the list.
  EXPECT_EQ(card_texts(group, none_moved, std::nullopt),
            with({QStringLiteral("Scanner peak in this window: 1.9 cores."),
                  QStringLiteral("No process's disk activity moved with the scanner in this window."),
                  QStringLiteral("Correlation is not causation.")}));
  EXPECT_EQ(card_texts(group, no_answer, std::nullopt),
            with({QStringLiteral("No answer: too few samples in the window."),
                  QStringLiteral("\u00c9tat: only one hour.")}));

  WhySlowView view;
  view.set(group, found, std::nullopt);
  EXPECT_EQ(view.card()->title(), QStringLiteral("Why is it slow?"));
  EXPECT_EQ(view.card()->subtitle(), QStringLiteral("Guard <b>Endpoint</b>, as one consumer"));
  // Product and process names are foreign text. With Qt's automatic format a QLabel would render
  // "<b>x</b>" as bold x, so each label has to be set to plain text.
  for (auto* label : view.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // The same view goes from a scanner to none, so the subtitle naming the old product has to be
  // cleared, not just left unset.
  view.set(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(view.card()->subtitle(), std::nullopt);
}

TEST(WhySlowView, GermanLocaleKeepsTheFigures) {
  // Copied into a string because setlocale returns a pointer to storage that a later call may
  // overwrite.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  // Both locales are switched, since printf-style formatting follows the C locale and Qt's follows
  // QLocale. Either could turn 0.87 into 0,87.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(WhySlowView::suspectFigures({"x", 0.8734, 12.3 * 1024 * 1024}), QStringLiteral("r 0.87 \u00b7 12.3 MB/s avg"));
  EXPECT_EQ(WhySlowView::memberLine(scanner_group()), QStringLiteral("3 processes: a, b, c"));
  // Both settings are process-wide and would change the number formatting in the tests that run
  // after this one.
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, before.c_str());
}

TEST(WhySlowView, NoteTakesAnUpperCaseFirstLetterAndAFullStop) {
  EXPECT_EQ(WhySlowView::noteLine(QStringLiteral("weak link")), QStringLiteral("Weak link."));
  // An empty note has no first letter to raise and still gets its full stop.
  EXPECT_EQ(WhySlowView::noteLine(QString()), QStringLiteral("."));
  // This letter lies outside the 16-bit range and takes two QChars, so upper-casing only the first
  // QChar would leave it unchanged.
  EXPECT_EQ(WhySlowView::noteLine(QStringLiteral("\U00010428x")), QStringLiteral("\U00010400x."));  // Deseret
}

class ExplainedAdviceTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  model::Advice::Text stored{"It uses the CPU.", "Quit it when it is not needed.", false};

  // Writes a shell script that stands in for the ondac program and returns its path. A second call
  // in the same test overwrites the first script, as both use the same name in the fixture's
  // temporary directory.
  QString stub(const std::string& body) {
    const QString path = dir.filePath(QStringLiteral("ondac"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").c_str());
    // Closed before use: this flushes the script, and Linux refuses to execute a file that is
    // still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  // The pid and the start time together identify a run. The tests vary the start time alone to
  // stand for a pid that was reused.
  static model::ProcessSample run(std::int32_t pid, std::uint64_t start) {
    model::ProcessSample s;
    s.name = "cc1plus";
    s.pid = pid;
    s.start_time = start;
    return s;
  }
};

TEST_F(ExplainedAdviceTest, NoExplainWithoutAUsableModel) {
  // Three ways to have no usable model: no object at all, the system's model, and a model made
  // with nullopt. All must leave the stored advice readable with no button to press.
  for (auto model : {std::shared_ptr<core::AdviceModel>(), std::shared_ptr<core::AdviceModel>(
                                                               std::make_shared<core::SystemAdviceModel>()),
                     std::shared_ptr<core::AdviceModel>(std::make_shared<FakeAdviceModel>(std::nullopt))}) {
    ExplainedAdviceView view(model);
    view.set(run(1, 2), stored, QStringLiteral("/s"));
    EXPECT_EQ(view.explainButton(), nullptr);
    EXPECT_EQ(view.findChildren<QPushButton*>().size(), 0);
    EXPECT_EQ(view.meaningLabel()->text(), QStringLiteral("It uses the CPU."));
    EXPECT_EQ(view.actionLabel()->text(), QStringLiteral("Quit it when it is not needed."));
  }
}

TEST_F(ExplainedAdviceTest, ExplainAsksWithTheDigestAndShowsTheAnswer) {
  auto model = std::make_shared<FakeAdviceModel>();
  // Holds the answer back until release(), so that the state while asking can be examined without
  // a race.
  model->hold = true;
  model->answer = {QStringLiteral(" It compiles one large file. "), QStringLiteral("Let it finish.")};
  ExplainedAdviceView view(model);
  // The shell's printf turns \033 into a real escape character. In the prompt it must arrive as
  // U+FFFD, so that process data cannot carry control characters to the model; the harmless rest,
  // "[31m", stays.
  view.setOndacPath(stub("printf 'cc1plus (by_name), window 1h\\nname: \\033[31mred\\n'"));
  view.set(run(812, 98765), stored, QStringLiteral("/s"));
  ASSERT_NE(view.explainButton(), nullptr);
  // The view is never shown here, so isVisible() would be false for every child. isVisibleTo asks
  // whether the child would appear if the view did.
  EXPECT_FALSE(view.attributionLabel()->isVisibleTo(&view));
  EXPECT_FALSE(view.busyIndicator()->isVisibleTo(&view));
  view.explainButton()->click();
  EXPECT_TRUE(view.asking());
  // Disabled while asking, so a second click cannot start a second question.
  EXPECT_FALSE(view.explainButton()->isEnabled());
  EXPECT_TRUE(view.busyIndicator()->isVisibleTo(&view));
  // The prompt is built from the child's output, so it exists only after the event loop has seen
  // the child finish.
  ASSERT_TRUE(advice_spin_until([&] { return !model->prompts.empty(); }));
  const QString& prompt = model->prompts.front();
  EXPECT_TRUE(prompt.startsWith(QStringLiteral("BEGIN EVIDENCE ")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("\nname: \uFFFD[31mred\nEND EVIDENCE ")));
  // Still asking: the stored text stays on screen.
  EXPECT_EQ(view.meaningLabel()->text(), QStringLiteral("It uses the CPU."));
  model->release();
  ASSERT_TRUE(advice_spin_until([&] { return !view.asking(); }));
  // The blanks around the model's answer are trimmed.
  EXPECT_EQ(view.meaningLabel()->text(), QStringLiteral("It compiles one large file."));
  EXPECT_EQ(view.actionLabel()->text(), QStringLiteral("Let it finish."));
  EXPECT_TRUE(view.attributionLabel()->isVisibleTo(&view));
  EXPECT_EQ(view.attributionLabel()->text(),
            QStringLiteral("Written on this computer by a local language model from the evidence."));
  EXPECT_TRUE(view.explainButton()->isEnabled());

  // A newer sample of the same run keeps the explanation; another run drops it.
  model::Advice::Text newer = stored;
  newer.meaning = "It uses the CPU a lot.";
  // Same pid and start time, so the explanation stays on screen while advice() already returns the
  // newer stored text.
  view.set(run(812, 98765), newer, QStringLiteral("/s"));
  EXPECT_TRUE(view.explained().has_value());
  EXPECT_EQ(view.advice(), newer);
  // Only the start time differs, 99999 instead of 98765, which makes it another run: the
  // explanation goes and the newest stored text shows.
  view.set(run(812, 99999), newer, QStringLiteral("/s"));
  EXPECT_FALSE(view.explained().has_value());
  EXPECT_EQ(view.meaningLabel()->text(), QStringLiteral("It uses the CPU a lot."));
  EXPECT_FALSE(view.attributionLabel()->isVisibleTo(&view));
}

// Each case must end with the stored text, no explanation and no attribution. The asked flag
// separates failures of the model from those of the digest: without a digest, the model gets no
// prompt. A non-zero exit voids the digest even when there was output.
TEST_F(ExplainedAdviceTest, FallbacksShowNoExplanation) {
  struct Case {
    const char* what;
    const char* script;
    core::AdviceSuggestion answer;
    std::optional<QString> error;
    bool asked;
  };
  const Case cases[] = {
      {"equal to the stored advice", "echo digest", {"It uses the CPU.", "Quit it when it is not needed."}, {}, true},
      {"model error", "echo digest", {"x", "y"}, QStringLiteral("busy"), true},
      {"empty answer", "echo digest", {" ", "y"}, {}, true},
      {"no digest: exit 1", "echo digest; exit 1", {"x", "y"}, {}, false},
      {"no digest: empty", "true", {"x", "y"}, {}, false},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<FakeAdviceModel>();
    model->answer = c.answer;
    model->error = c.error;
    ExplainedAdviceView view(model);
    view.setOndacPath(stub(c.script));
    view.set(run(1, 2), stored, QStringLiteral("/s"));
    view.explain();
    ASSERT_TRUE(advice_spin_until([&] { return !view.asking(); })) << c.what;
    EXPECT_EQ(model->prompts.size(), c.asked ? 1u : 0u) << c.what;
    EXPECT_FALSE(view.explained().has_value()) << c.what;
    EXPECT_FALSE(view.attributionLabel()->isVisibleTo(&view)) << c.what;
    EXPECT_EQ(view.meaningLabel()->text(), QStringLiteral("It uses the CPU.")) << c.what;
  }
}

// With the hands-off flag set, the model may reword the meaning but not the action: its "Quit it."
// must not replace "Leave it running."
TEST_F(ExplainedAdviceTest, HandsOffKeepsTheStoredAction) {
  auto model = std::make_shared<FakeAdviceModel>();
  model->answer = {QStringLiteral("It scans new files."), QStringLiteral("Quit it.")};
  ExplainedAdviceView view(model);
  view.setOndacPath(stub("echo digest"));
  const model::Advice::Text hands_off{"A security agent.", "Leave it running.", true};
  view.set(run(1, 2), hands_off, QStringLiteral("/s"));
  view.explain();
  ASSERT_TRUE(advice_spin_until([&] { return !view.asking(); }));
  EXPECT_EQ(view.meaningLabel()->text(), QStringLiteral("It scans new files."));
  EXPECT_EQ(view.actionLabel()->text(), QStringLiteral("Leave it running."));
}

TEST_F(ExplainedAdviceTest, AViewClosedWhileAskingKillsTheChildAndStaysUntouched) {
  auto model = std::make_shared<FakeAdviceModel>();
  const QString pidfile = dir.filePath(QStringLiteral("pid"));
  // exec replaces the shell with sleep under the same pid, so the pid written to the file is that
  // of the process that has to end.
  const QString path = stub("echo $$ > '" + QFile::encodeName(pidfile).toStdString() + "'; exec sleep 30");
  auto view = std::make_unique<ExplainedAdviceView>(model);
  view->setOndacPath(path);
  view->set(run(1, 2), stored, QStringLiteral("/s"));
  view->explain();
  // The redirection creates the file before echo fills it, so the wait is for content and not for
  // mere existence.
  ASSERT_TRUE(advice_spin_until([&] { return QFile(pidfile).size() > 0; }));
  QFile f(pidfile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString pid = QString::fromLatin1(f.readAll().trimmed());
  view.reset();
  // Gives late signals of the child or the model a chance to arrive after the view is gone; one
  // that still reached it would touch freed memory.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  // The exe link of a zombie has no target, so a child that is killed but not yet reaped counts as
  // gone too.
  EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)));
  EXPECT_TRUE(model->prompts.empty());
}

TEST_F(ExplainedAdviceTest, AHungChildEndsAtItsTimeOutAndTheGuiStaysLive) {
  auto model = std::make_shared<FakeAdviceModel>();
  ExplainedAdviceView view(model);
  // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM either and has
  // to be killed. The "partial" it printed must not be taken for a digest.
  view.setOndacPath(stub("trap '' TERM; echo partial; exec sleep 30"));
  // Short limits end the wait long before the child's own 30 s are over.
  view.setLimits({200, 200, 1 << 20});
  view.set(run(1, 2), stored, QStringLiteral("/s"));
  view.explain();
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  ASSERT_TRUE(advice_spin_until([&] { return !view.asking(); }));
  // At one tick per 10 ms, a wait of 200 ms leaves room for about 20; more than 5 allows for a
  // slow machine, while a blocking wait would give next to none.
  EXPECT_GT(ticks, 5);  // the event loop ran while the child hung
  EXPECT_TRUE(model->prompts.empty());
  EXPECT_TRUE(view.explainButton()->isEnabled());
}

TEST_F(ExplainedAdviceTest, TheLiveDetailKeepsItsExplanationAcrossPushesOfTheSameRun) {
  ProcessLiveDetailView detail;
  ProcessLiveDetailView::Fields f;
  f.process.sample = run(812, 98765);
  f.process.sample.interval_secs = 1.0;
  f.process.sample.cpu_time_delta = 900'000'000;
  detail.setFields(f);
  ASSERT_NE(detail.adviceView(), nullptr);
  EXPECT_EQ(detail.adviceView()->explainButton(), nullptr);  // the system's model: none here
  auto model = std::make_shared<FakeAdviceModel>();
  model->answer = {QStringLiteral("It compiles."), QStringLiteral("Let it finish.")};
  detail.setAdviceModel(model);
  // Fetched after the model is set and then kept across setFields, so the detail has to update
  // this view in place; a rebuilt one would lose the explanation and leave the pointer dangling.
  ExplainedAdviceView* view = detail.adviceView();
  ASSERT_NE(view->explainButton(), nullptr);
  view->setOndacPath(stub("echo digest"));
  view->explain();
  ASSERT_TRUE(advice_spin_until([&] { return !view->asking(); }));
  EXPECT_EQ(view->meaningLabel()->text(), QStringLiteral("It compiles."));
  f.process.sample.cpu_time_delta = 950'000'000;  // a push of the same run
  detail.setFields(f);
  EXPECT_EQ(view->meaningLabel()->text(), QStringLiteral("It compiles."));
  f.process.sample.start_time = 1;  // the pid now names another run
  detail.setFields(f);
  EXPECT_FALSE(view->explained().has_value());
}

class AIConnectTest : public ::testing::Test {
 protected:
  std::vector<QString> copies;
  // Replaces what the button asks of its surroundings: the program's path, whether it is linked,
  // and where copied text goes. Path and flag are captured by value because the button calls these
  // later, when it opens.
  void probe(AIConnectButton& button, const QString& path, bool linked) {
    button.setProbes({[path] { return path; }, [linked](const QString&) { return linked; },
                      [this](const QString& t) { copies.push_back(t); }});
  }
};

TEST_F(AIConnectTest, CopyThenCopiedUntilClosed) {
  AIConnectButton button;
  EXPECT_EQ(button.toolTip(), QStringLiteral("Prompt that tells an AI agent how to query Ondara"));
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Connect an AI agent"));
  probe(button, QStringLiteral("/opt/a b$c/ondac"), false);
  button.show();
  button.click();
  ASSERT_NE(button.popup(), nullptr);
  EXPECT_EQ(button.popup()->width(), 520);
  EXPECT_TRUE(button.popup()->windowFlags().testFlag(Qt::Popup));
  const QString text = button.promptText();
  // The path holds a space and a dollar sign, so it must stand in single quotes for a shell to
  // take it as it is.
  EXPECT_EQ(text.count(QStringLiteral("'/opt/a b$c/ondac'")), 2);
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
  ASSERT_NE(button.copyButton(), nullptr);
  EXPECT_EQ(button.copyButton()->text(), QStringLiteral("Copy"));
  EXPECT_EQ(button.copyButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  button.copyButton()->click();
  EXPECT_EQ(copies, std::vector<QString>{text});
  EXPECT_EQ(button.copyButton()->text(), QStringLiteral("Copied"));
  // Qt replaces a button's shortcut whenever its text is set, so the shortcut has to be set again
  // after the change to "Copied".
  EXPECT_EQ(button.copyButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  // Closing and opening again: "Copy", and the block written anew.
  button.popup()->close();
  QCoreApplication::processEvents();
  // A bare name instead of a full path: the text must now ask for the path. Changing the probes
  // between two openings also shows that the text is not kept from the first.
  probe(button, QStringLiteral("ondac"), false);
  button.click();
  ASSERT_NE(button.popup(), nullptr);
  EXPECT_EQ(button.copyButton()->text(), QStringLiteral("Copy"));
  EXPECT_TRUE(button.promptText().contains(QStringLiteral("ask the user for the full path")));
  // The keyboard reaches the copy button: it has the focus when the pop-up opens.
  EXPECT_EQ(button.copyButton()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  // On an open pop-up, toggle closes it.
  button.toggle();
  QCoreApplication::processEvents();
  EXPECT_EQ(button.popup(), nullptr);
}

// A long program path makes long lines: the pop-up grows for them as far as the screen allows and
// wraps the rest; no part of a line is left past the edge.
TEST_F(AIConnectTest, ALongProgramPathIsShownWhole) {
  AIConnectButton button;
  probe(button, QStringLiteral("/home/someone/src/ondara/build/release/daemon/ondac"), false);
  button.show();
  button.click();
  ASSERT_NE(button.popup(), nullptr);
  EXPECT_GT(button.popup()->width(), 520);
  auto* text = button.popup()->findChild<QPlainTextEdit*>(QStringLiteral("aiConnectText"));
  ASSERT_NE(text, nullptr);
  QCoreApplication::processEvents();
  // A maximum of 0 means there is nothing to scroll to sideways, so every line fits or is wrapped.
  // The events are processed first so that the layout is settled.
  EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
  EXPECT_NE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
  // Wrapping is for display only: the prompt text still holds the path unbroken, both times.
  EXPECT_EQ(button.promptText().count(QStringLiteral("/home/someone/src/ondara/build/release/daemon/ondac")), 2);
}

}  // namespace
}  // namespace ondara::ui
