#pragma once
// Native sample runs: the command-line client's `sample` command as a child process, pointed at
// the socket the app's client uses. Each child is kept in a process-wide registry until it ends,
// so closing the window that asked never kills it; its output is read as it comes, without
// blocking the GUI thread, and bounded (standard output 8 MiB, then the child is killed;
// standard error 64 KiB).

#include <cstdint>
#include <functional>
#include <string>

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include "ondara/model/inspector/process_menu.hpp"

class QProcess;

namespace ondara::core {

class SampleRun final : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const model::SampleOutcome&)>;

  // Starts `ondac sample` for `pid`; `done` runs on the GUI thread when the child has ended, and
  // only while `context` lives (a null context: always).
  static void start(std::int32_t pid, const QString& socket, const QString& executable,
                    QObject* context, Done done);

  // Children started and not yet ended.
  static std::size_t running();

  // The client to run: "ondac" beside this program, else the build's ONDARA_ONDAC_PATH, else the
  // bare name (looked up on the search path by /usr/bin/env).
  static QString ondacPath();

  ~SampleRun() override;

 private:
  SampleRun(QString executable, QObject* context, Done done);
  void readOutput();
  void readErrors();
  void end(const model::SampleExit& exit);

  QString executable_;
  QPointer<QObject> context_;
  bool has_context_ = false;
  Done done_;
  QProcess* process_ = nullptr;
  QByteArray out_;
  QByteArray err_;
  bool overflowed_ = false;
  bool ended_ = false;
};

}  // namespace ondara::core
