/*
 * Runs a child program for its evidence text and turns that text into advice. `run` creates an
 * object that manages itself: `start` launches the child from the event loop, `readOutput`
 * collects what it prints, and its end or failed launch leads to `finish`, which reports once and
 * schedules the deletion. Time and size limits only mark the run as failed and stop the child; the
 * result still comes through `finish`. `explain` then builds a bounded prompt, asks the model and
 * falls back to the stored advice when there is no question or no usable answer.
 */
#include "ondara/core/advice/why_digest.hpp"

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>

#include "ondara/core/inspector/sample_run.hpp"
#include "ondara/model/advice/agent_prompt.hpp"
#include "ondara/model/kit/shown_text.hpp"

namespace ondara::core {

WhyDigest::WhyDigest(QObject* context, Done done, Limits limits)
    : QObject(context), done_(std::move(done)), limits_(limits) {}

WhyDigest::~WhyDigest() {
  // The asker is gone (or the run ended): no answer is wanted, and no child is left behind.
  if (process_ != nullptr && process_->state() != QProcess::NotRunning) {
    // Has to come before the kill: waitForFinished can emit `finished`, which would call `finish`
    // and the asker's callback from inside this destructor.
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(2000);
  }
}

void WhyDigest::fetch(const model::ProcessSample& process, const QString& socket, QObject* context, Done done,
                      const QString& executable, Limits limits) {
  const auto args = model::WhyCommand::arguments(process.name, process.pid, process.start_time, socket.toStdString());
  QStringList arguments;
  for (const auto& a : args) arguments << QString::fromStdString(a);
  run(executable.isEmpty() ? SampleRun::ondacPath() : executable, arguments, context, std::move(done), limits);
}

void WhyDigest::run(const QString& executable, const QStringList& arguments, QObject* context, Done done,
                    Limits limits) {
  // The context is the parent, so destroying it destroys the run. Without a context the object
  // lives until `finish` schedules its deletion.
  auto* digest = new WhyDigest(context, std::move(done), limits);
  // Started from the event loop, so that even a launch that fails at once answers later.
  QTimer::singleShot(0, digest, [digest, executable, arguments] { digest->start(executable, arguments); });
}

void WhyDigest::start(const QString& executable, const QStringList& arguments) {
  process_ = new QProcess(this);
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardErrorFile(QProcess::nullDevice());
  connect(process_, &QProcess::readyReadStandardOutput, this, &WhyDigest::readOutput);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // Other errors are left alone here; a crash, for one, is followed by `finished`, which reports
    // it.
    if (error == QProcess::FailedToStart) finish(false);
  });
  connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    // Takes what is still in the pipe before the result is decided; otherwise the tail of the
    // output could be lost.
    readOutput();
    finish(status == QProcess::NormalExit && code == 0);
  });
  term_timer_ = new QTimer(this);
  term_timer_->setSingleShot(true);
  connect(term_timer_, &QTimer::timeout, this, [this] {
    // Set before the signal is sent, so a child that handles SIGTERM and exits with 0 still gives
    // no digest. With the default limits SIGTERM comes after 60 seconds and SIGKILL at 65.
    failed_ = true;
    process_->terminate();
    QTimer::singleShot(limits_.kill_after_ms, this, [this] {
      if (process_->state() != QProcess::NotRunning) process_->kill();
    });
  });
  term_timer_->start(limits_.term_after_ms);
  if (executable.contains(QLatin1Char('/'))) {
    process_->start(executable, arguments, QIODevice::ReadOnly);
  } else {
    // env looks the name up in PATH. If the program is missing, env itself has started and exits
    // with a non-zero status, so the failure arrives through `finished` and not as FailedToStart.
    process_->start(QStringLiteral("/usr/bin/env"), QStringList{executable} + arguments, QIODevice::ReadOnly);
  }
}

void WhyDigest::readOutput() {
  const QByteArray chunk = process_->readAllStandardOutput();
  if (failed_) return;
  // Exactly `max_output` bytes still pass; one more discards everything, so a cut digest is never
  // handed on.
  if (out_.size() + chunk.size() > limits_.max_output) {
    failed_ = true;
    out_.clear();
    process_->kill();
    return;
  }
  out_ += chunk;
}

void WhyDigest::finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  term_timer_->stop();
  std::optional<QString> digest;
  if (ok && !failed_) {
    const QString text = QString::fromUtf8(out_).trimmed();
    if (!text.isEmpty()) digest = text;
  }
  out_.clear();
  // Moved to a local because the callback may destroy the context and this object with it; nothing
  // of the object is touched after the call. deleteLater is needed since this can run inside a
  // signal of process_, which is a child of this object.
  const Done done = std::move(done_);
  deleteLater();
  if (done) done(digest);
}

namespace AdviceExplainer {
namespace {

constexpr int kHeldBackTokens = 1500;
constexpr int kCharsPerToken = 3;
constexpr int kMaxMeaning = 600;
constexpr int kMaxAction = 300;

// Shown as is only when it cannot be mistaken for a command or a link to follow.
bool plain_action(const QString& action) {
  for (const char* s : {"://", "`", "$(", "|", "\n", "\r"}) {
    if (action.contains(QLatin1String(s))) return false;
  }
  return true;
}

}  // namespace

int visible_length(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

QString new_nonce() {
  const quint64 n = QRandomGenerator::system()->generate64();
  return QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0'));
}

QString sanitized(const QString& digest) {
  QString out;
  out.reserve(digest.size());
  // Line feeds and tabs are split off first and put back by hand, so that shown_text never sees
  // them and the digest keeps its lines and columns.
  const QStringList lines = digest.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) out += QLatin1Char('\n');
    const QStringList cells = lines[i].split(QLatin1Char('\t'));
    for (qsizetype j = 0; j < cells.size(); ++j) {
      if (j > 0) out += QLatin1Char('\t');
      out += QString::fromStdString(model::shown_text(cells[j].toStdString()));
    }
  }
  return out;
}

std::optional<QString> prompt(const QString& digest, int context_size, const QString& nonce) {
  // For 4096 tokens this is (4096 - 1500) x 3 = 7788 characters; for 1500 or fewer it is 0, and no
  // prompt results.
  const qint64 budget = std::max<qint64>(qint64(context_size) - kHeldBackTokens, 0) * kCharsPerToken;
  const QStringList lines = sanitized(digest).split(QLatin1Char('\n'));
  QString kept;
  qint64 kept_length = 0;
  for (const QString& line : lines) {
    const qint64 length = visible_length(line);
    // The 1 counts the joining line feed. With a budget of 10, lines of 4 and 5 characters fit
    // exactly (4 + 1 + 5), and the next line ends the loop even if a later one were shorter.
    const qint64 candidate = kept.isEmpty() ? length : kept_length + 1 + length;
    if (candidate > budget) break;
    if (kept.isEmpty()) {
      kept = line;
    } else {
      kept += QLatin1Char('\n') + line;
    }
    kept_length = candidate;
  }
  kept = kept.trimmed();
  if (kept.isEmpty()) return std::nullopt;
  // Both values go in with one arg call, so a "%1" inside the evidence stays as it is and is not
  // replaced by the nonce.
  return QStringLiteral("BEGIN EVIDENCE %1\n%2\nEND EVIDENCE %1").arg(nonce, kept);
}

model::Advice::Text merged(const AdviceSuggestion& answer, const model::Advice::Text& fallback) {
  const QString meaning = answer.meaning.trimmed();
  const QString action = answer.action.trimmed();
  if (meaning.isEmpty() || action.isEmpty()) return fallback;
  if (visible_length(meaning) > kMaxMeaning || visible_length(action) > kMaxAction) return fallback;
  model::Advice::Text out;
  out.meaning = meaning.toStdString();
  out.hands_off = fallback.hands_off;
  // The meaning may come from the model while the action stays the stored one: an unsuitable
  // action does not discard the whole answer.
  out.action = fallback.hands_off || !plain_action(action) ? fallback.action : action.toStdString();
  return out;
}

void explain(const QString& digest, const model::Advice::Text& fallback, std::shared_ptr<AdviceModel> model,
             QObject* context, Done done) {
  // A null QPointer alone cannot tell "no context was given" from "the context is gone"; only the
  // second must silence the answer.
  const bool has_context = context != nullptr;
  QPointer<QObject> guard(context);
  auto answer = [has_context, guard, done = std::move(done)](const model::Advice::Text& text) {
    if (has_context && guard.isNull()) return;
    if (done) done(text);
  };
  std::optional<QString> question;
  if (model) {
    if (const auto size = model->context_size()) question = prompt(digest, *size);
  }
  if (!question) {
    QTimer::singleShot(0, context != nullptr ? context : QCoreApplication::instance(),
                       [answer, fallback] { answer(fallback); });
    return;
  }
  // The callback holds the shared pointer, so the model lives at least as long as the callback
  // does, even if the caller lets go of it.
  model->suggest(*question, [answer, fallback, model](const std::optional<AdviceSuggestion>& suggestion,
                                                      const QString&) {
    answer(suggestion ? merged(*suggestion, fallback) : fallback);
  });
}

}  // namespace AdviceExplainer

}  // namespace ondara::core
