/*
 * Runs the sampling client as a child process and hands its outcome to a callback once. start
 * wires the signals and launches it, readOutput and readErrors gather bounded output, and both a
 * failed start and a finished child lead to end, which reports and schedules the deletion that
 * takes the run out of the registry.
 */
#include "ondara/core/inspector/sample_run.hpp"

#include <set>

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#ifndef ONDARA_ONDAC_PATH
#define ONDARA_ONDAC_PATH "/usr/bin/ondac"
#endif

namespace ondara::core {
namespace {

std::set<SampleRun*>& sample_registry() {
  static std::set<SampleRun*> runs;
  return runs;
}

}  // namespace

SampleRun::SampleRun(QString executable, QObject* context, Done done)
    : executable_(std::move(executable)),
      context_(context),
      has_context_(context != nullptr),
      done_(std::move(done)) {}

SampleRun::~SampleRun() { sample_registry().erase(this); }

std::size_t SampleRun::running() { return sample_registry().size(); }

QString SampleRun::ondacPath() {
  const auto dir = QCoreApplication::instance() != nullptr
                       ? QCoreApplication::applicationDirPath().toStdString()
                       : std::string();
  return QString::fromStdString(model::ondac_executable(
      dir, ONDARA_ONDAC_PATH, [](const std::string& p) { return ::access(p.c_str(), X_OK) == 0; }));
}

void SampleRun::start(std::int32_t pid, const QString& socket, const QString& executable,
                      QObject* context, Done done) {
  // Owned by the registry, never by a window: it deletes itself once the child has ended.
  auto* run = new SampleRun(executable, context, std::move(done));
  sample_registry().insert(run);
  const auto command = model::sample_command(executable.toStdString(), pid, socket.toStdString());
  QStringList arguments;
  for (const auto& a : command.arguments) arguments << QString::fromStdString(a);
  run->process_ = new QProcess(run);
  QProcess* const p = run->process_;
  p->setProcessChannelMode(QProcess::SeparateChannels);
  p->setInputChannelMode(QProcess::ManagedInputChannel);
  QObject::connect(p, &QProcess::readyReadStandardOutput, run, &SampleRun::readOutput);
  QObject::connect(p, &QProcess::readyReadStandardError, run, &SampleRun::readErrors);
  QObject::connect(p, &QProcess::errorOccurred, run, [run](QProcess::ProcessError error) {
    // A crash is also followed by finished, which reports it; after a failed start finished never
    // comes.
    if (error != QProcess::FailedToStart) return;
    run->end({model::SampleExit::How::NotStarted, 0, run->process_->errorString().toStdString()});
  });
  QObject::connect(p, &QProcess::finished, run, [run](int code, QProcess::ExitStatus status) {
    // Takes what is still buffered before judging the exit; this last read can itself set
    // overflowed_.
    run->readOutput();
    run->readErrors();
    // Tested first, because the kill in readOutput also shows up as a crash exit.
    if (run->overflowed_) {
      run->end({model::SampleExit::How::TooMuchOutput, 0, {}});
    } else if (status == QProcess::CrashExit) {
      run->end({model::SampleExit::How::Signalled, code, {}});
    } else {
      run->end({model::SampleExit::How::Exited, code, {}});
    }
  });
  p->start(QString::fromStdString(command.program), arguments, QIODevice::ReadOnly);
  p->closeWriteChannel();
}

void SampleRun::readOutput() {
  // Drained even after an overflow, so that late output does not pile up in the process object.
  const QByteArray chunk = process_->readAllStandardOutput();
  if (overflowed_) return;
  if (static_cast<std::size_t>(out_.size()) + static_cast<std::size_t>(chunk.size()) >
      model::kSampleMaxOutputBytes) {
    overflowed_ = true;
    out_.clear();
    process_->kill();
    return;
  }
  out_ += chunk;
}

void SampleRun::readErrors() {
  const QByteArray chunk = process_->readAllStandardError();
  // Keeps the beginning: with 65536 allowed and 65000 held, a chunk of 1000 adds 536 bytes.
  const auto room = static_cast<qsizetype>(model::kSampleMaxErrorBytes) - err_.size();
  if (room > 0) err_ += chunk.left(room);
}

void SampleRun::end(const model::SampleExit& exit) {
  if (ended_) return;
  ended_ = true;
  // Decoded only now, as a multibyte character may be split between two chunks.
  const QString out = QString::fromUtf8(out_);
  const QString err = QString::fromUtf8(err_);
  const auto outcome =
      model::sample_outcome(exit, executable_.toStdString(), out.toStdString(), err.toStdString());
  if (done_ && !(has_context_ && context_.isNull())) done_(outcome);
  // Deferred, because end runs inside a signal of the child process object this run owns, and
  // start may still use that object after a failed launch.
  deleteLater();
}

}  // namespace ondara::core
