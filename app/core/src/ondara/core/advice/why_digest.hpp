#pragma once
// The evidence about one process run, turned into a short explanation written on this computer.
// `WhyDigest` runs the command-line client's `why` as a child process (no shell; standard input
// and standard error on the null device) and returns what it prints: the plain-text evidence
// digest. `AdviceExplainer` cuts that digest to what fits the model's context, wraps it between
// evidence markers that carry a fresh nonce, asks an `AdviceModel` for a meaning and an action, and
// merges the answer with the stored advice, which comes back whenever anything is missing, fails
// or looks unsafe to show. The digest is never parsed, only forwarded.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "ondara/core/advice/advice_model.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/wire/records.hpp"

class QProcess;
class QTimer;

namespace ondara::core {

// A child that runs longer is asked to stop (SIGTERM), then killed (SIGKILL); more output than
// `max_output` bytes also kills it. Either way there is no digest.
struct WhyDigestLimits {
  int term_after_ms = 60'000;
  int kill_after_ms = 5'000;
  qint64 max_output = 1 << 20;
};

class WhyDigest final : public QObject {
  Q_OBJECT

 public:
  using Limits = WhyDigestLimits;
  using Done = std::function<void(const std::optional<QString>& digest)>;

  // `ondac why` for the sample's run against the daemon at `socket`, with the program
  // `executable` (SampleRun::ondacPath() when empty).
  static void fetch(const model::ProcessSample& process, const QString& socket, QObject* context,
                    Done done, const QString& executable = {}, Limits limits = {});

  // Runs `executable` with `arguments`: a path as it is, a bare name through "/usr/bin/env";
  // `done` gets the trimmed standard output, or none when the child did not start, exited with
  // another status than 0, was stopped, printed too much or printed only white space. `done`
  // runs on the GUI thread, later, and only while `context` lives: destroying the context kills
  // the child and nothing is called.
  static void run(const QString& executable, const QStringList& arguments, QObject* context, Done done,
                  Limits limits = {});

  ~WhyDigest() override;

 private:
  WhyDigest(QObject* context, Done done, Limits limits);
  void start(const QString& executable, const QStringList& arguments);
  void readOutput();
  void finish(bool ok);

  Done done_;
  Limits limits_;
  QProcess* process_ = nullptr;
  QTimer* term_timer_ = nullptr;
  QByteArray out_;
  bool failed_ = false;
  bool finished_ = false;
};

namespace AdviceExplainer {

// Characters as the user sees them (grapheme clusters).
int visible_length(const QString& text);

// A fresh marker nonce: 16 hex digits from the system's random source.
QString new_nonce();

// The digest made safe to hand on: every control and direction-changing character other than
// the line feed and the tab becomes U+FFFD, as does anything that was not UTF-8.
QString sanitized(const QString& digest);

// The prompt: the longest run of whole leading lines of the sanitised digest within
// max(context_size - 1500, 0) x 3 characters, trimmed, between "BEGIN EVIDENCE <nonce>" and
// "END EVIDENCE <nonce>" lines; none when nothing is left.
std::optional<QString> prompt(const QString& digest, int context_size, const QString& nonce = new_nonce());

// The answer merged with the stored advice; the stored advice itself whenever the answer is
// empty, too long (meaning over 600, action over 300 characters) or not plain text. The stored
// action stays for hands-off advice and for an action that looks like a command or a link.
model::Advice::Text merged(const AdviceSuggestion& answer, const model::Advice::Text& fallback);

using Done = std::function<void(const model::Advice::Text& text)>;
// Asks `model` (none: no question) and hands the result to `done`, on the GUI thread and only
// while `context` lives. Every failure gives `fallback`.
void explain(const QString& digest, const model::Advice::Text& fallback, std::shared_ptr<AdviceModel> model,
             QObject* context, Done done);

}  // namespace AdviceExplainer

}  // namespace ondara::core
