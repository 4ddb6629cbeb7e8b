#pragma once
// A stand-in for ondacd inside the calling thread's event loop, for screenshots and tools: it
// listens on a Unix socket in a fresh temporary directory and answers each request line with the
// result given for its method (others stay unanswered); a request naming a `process` gets only
// that process's rows of a row list. It never blocks the loop: what the socket does not take at
// once goes out, in order, as it takes more.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

class QSocketNotifier;

namespace ondara::testkit {

class ScriptedDaemon final : public QObject {
 public:
  // Method name to the JSON text of its "result".
  explicit ScriptedDaemon(std::map<std::string, std::string> results, QObject* parent = nullptr);
  // A daemon not started yet, whose socket will be at `socketPath` (its folder made at start).
  ScriptedDaemon(std::map<std::string, std::string> results, QString socketPath, QObject* parent = nullptr);
  ~ScriptedDaemon() override;

  // Ends as a daemon does: its connections close and its socket file goes.
  void stop();
  // Makes the socket again at the same path, as a daemon that starts; without `listening` the file
  // is there but refuses connections (a daemon between binding and listening) until listen().
  bool start(bool listening = true);
  bool listen();

  QString socketPath() const { return path_; }
  // Sends one line (a notification, without its line feed) to every client connected now.
  void push(const std::string& line);
  // From now on `method` is answered with this result (the JSON text of its "result").
  void setResult(const std::string& method, std::string result) { results_[method] = std::move(result); }
  // Methods answered with an error object (its JSON text) instead of a result.
  void setErrors(std::map<std::string, std::string> errors) { errors_ = std::move(errors); }
  // Every method received so far, in order.
  const std::vector<std::string>& methods() const { return methods_; }
  // From now on `method` is refused with this JSON-RPC error instead of answered.
  void refuse(const std::string& method, int code, const std::string& message);

 private:
  struct Peer;
  void acceptOne();
  void readFrom(int fd);
  void sendTo(Peer& peer, const std::string& bytes);
  void flush(Peer& peer);

  std::map<std::string, std::string> results_;
  std::map<std::string, std::string> errors_;
  QTemporaryDir dir_;
  QString path_;
  int listen_fd_ = -1;
  std::unique_ptr<QSocketNotifier> listening_;
  struct Peer {
    int fd = -1;
    std::string buffer;
    std::string out;  // written as the socket takes it
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QSocketNotifier> writable;  // while `out` waits
  };
  std::vector<std::unique_ptr<Peer>> peers_;
  std::vector<std::string> methods_;
};

}  // namespace ondara::testkit
