/*
 * Answers newline-ended JSON requests on a Unix stream socket from a table of prepared results,
 * driven by socket notifiers in the Qt event loop. Each accepted client gets a Peer with its own
 * input and output buffers: reading cuts whole lines out of the first, and replies and pushed
 * lines leave through the second, which keeps them in order. The socket has to be bound by start()
 * before listen() can work. Stopping drops the connections and the socket file but keeps the
 * scripted results, the errors and the recorded methods.
 */
#include "ondara/testkit/scripted_daemon.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSocketNotifier>

namespace ondara::testkit {

ScriptedDaemon::ScriptedDaemon(std::map<std::string, std::string> results, QObject* parent)
    : QObject(parent), results_(std::move(results)) {
  path_ = dir_.filePath(QStringLiteral("daemon.sock"));
  start();
}

ScriptedDaemon::ScriptedDaemon(std::map<std::string, std::string> results, QString socketPath, QObject* parent)
    : QObject(parent), results_(std::move(results)), path_(std::move(socketPath)) {}

ScriptedDaemon::~ScriptedDaemon() { stop(); }

void ScriptedDaemon::stop() {
  // Each notifier goes before its descriptor is closed, so that Qt does not watch a number that is
  // closed or already reused.
  listening_.reset();
  for (auto& peer : peers_) {
    peer->notifier.reset();
    peer->writable.reset();
    if (peer->fd >= 0) ::close(peer->fd);
  }
  peers_.clear();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // With -1 here a second stop(), such as the destructor's, skips this block.
    listen_fd_ = -1;
    ::unlink(path_.toUtf8().constData());
  }
}

bool ScriptedDaemon::start(bool listening) {
  // A bind to a path that exists fails, so the socket file of an earlier start has to go first.
  stop();
  QDir().mkpath(QFileInfo(path_).absolutePath());
  const QByteArray path = path_.toUtf8();
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a closing zero, which the zeroed address supplies: where sun_path
  // has 108 bytes, 107 bytes of path fit and 108 are refused.
  if (listen_fd_ < 0 || std::size_t(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // Without listening the start counts as done once the socket is bound; no notifier exists until
  // listen() makes it.
  return !listening || listen();
}

bool ScriptedDaemon::listen() {
  if (listen_fd_ < 0 || ::listen(listen_fd_, 8) != 0) return false;
  listening_ = std::make_unique<QSocketNotifier>(listen_fd_, QSocketNotifier::Read);
  connect(listening_.get(), &QSocketNotifier::activated, this, [this] { acceptOne(); });
  return true;
}

void ScriptedDaemon::acceptOne() {
  // Takes one client per signal; if more are queued, the notifier fires again. A client that left
  // meanwhile gives a negative value and no Peer.
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  auto peer = std::make_unique<Peer>();
  peer->fd = fd;
  peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // The handler keeps the descriptor rather than the Peer, and readFrom looks the peer up by it on
  // each signal.
  connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
  peers_.push_back(std::move(peer));
}

namespace {

// As the daemon does, a request that names a process gets only that process's rows of a result
// that lists rows by process (the traffic of one process); any other result goes out as scripted.
std::string scripted_result_for(const std::string& result, const QJsonObject& request) {
  // A missing "params" or "process" reads as an undefined value here, which is not a string, so
  // the result goes out unfiltered.
  const QJsonValue process = request.value(QStringLiteral("params")).toObject().value(QStringLiteral("process"));
  if (!process.isString()) return result;
  const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(result));
  if (!parsed.isArray()) return result;
  QJsonArray kept;
  for (const auto& row : parsed.array()) {
    const QJsonValue owner = row.toObject().value(QStringLiteral("process"));
    // One row without a process name is enough to treat the result as no list by process and send
    // all of it. With rows of a, b and a, a request for a gets two rows, and one for c gets an
    // empty array.
    if (!owner.isString()) return result;
    if (owner == process) kept.append(row);
  }
  return QJsonDocument(kept).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

void ScriptedDaemon::readFrom(int fd) {
  Peer* peer = nullptr;
  for (auto& p : peers_) {
    if (p->fd == fd) peer = p.get();
  }
  if (!peer) return;
  char chunk[4096];
  // Reads at most 4096 bytes per signal; what is left in the socket raises the signal again.
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // At end of stream the socket stays readable for good, so a notifier left on would fire at
    // every turn of the loop. The Peer itself stays in the list until stop().
    peer->notifier->setEnabled(false);
    return;
  }
  peer->buffer.append(chunk, std::size_t(n));
  // A chunk may hold several requests or part of one: from "A", a line feed and "B", A is handled
  // now and B waits in the buffer for its own line feed.
  for (std::size_t end; (end = peer->buffer.find('\n')) != std::string::npos;) {
    const std::string line = peer->buffer.substr(0, end);
    peer->buffer.erase(0, end + 1);
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string method = request.value(QStringLiteral("method")).toString().toStdString();
    // Recorded before the lookup, so methods() also lists requests that get no answer.
    methods_.push_back(method);
    const auto error = errors_.find(method);
    const auto answer = results_.find(method);
    if (error == errors_.end() && answer == results_.end()) continue;
    // An error wins over a result for the same method. The stored text is spliced in as it is and
    // so must be valid JSON by itself; an id that is missing or not an integer is answered as 0.
    const std::string reply = R"({"jsonrpc":"2.0","id":)" +
                              std::to_string(request.value(QStringLiteral("id")).toInteger()) +
                              (error != errors_.end() ? R"(,"error":)" + error->second
                                                      : R"(,"result":)" + scripted_result_for(answer->second, request)) +
                              "}\n";
    sendTo(*peer, reply);
  }
}

void ScriptedDaemon::sendTo(Peer& peer, const std::string& bytes) {
  // New bytes go behind those still waiting, so a pushed line cannot land in the middle of a
  // reply.
  peer.out += bytes;
  flush(peer);
}

// Writes what the socket takes now; the rest waits for it to take more, so that a large reply
// (a week of history) reaches the client whole and in order, without blocking the loop.
void ScriptedDaemon::flush(Peer& peer) {
  while (!peer.out.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would end the process.
    const ssize_t n = ::send(peer.fd, peer.out.data(), peer.out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) peer.out.clear();  // the client is gone
      break;
    }
    peer.out.erase(0, std::size_t(n));
  }
  if (peer.out.empty()) {
    // Kept, only disabled: this may run inside the notifier's own signal.
    if (peer.writable) peer.writable->setEnabled(false);
    return;
  }
  if (!peer.writable) {
    peer.writable = std::make_unique<QSocketNotifier>(peer.fd, QSocketNotifier::Write);
    const int fd = peer.fd;
    connect(peer.writable.get(), &QSocketNotifier::activated, this, [this, fd] {
      for (auto& p : peers_) {
        if (p->fd == fd) flush(*p);
      }
    });
  }
  // On only while bytes wait: a socket with room is writable nearly all the time and would keep
  // waking the loop.
  peer.writable->setEnabled(true);
}

void ScriptedDaemon::refuse(const std::string& method, int code, const std::string& message) {
  // Stored beside any result for the method, not in its place; the error is used as long as it is
  // in the table.
  const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), QString::fromStdString(message)}};
  errors_[method] = QJsonDocument(error).toJson(QJsonDocument::Compact).toStdString();
}

void ScriptedDaemon::push(const std::string& line) {
  const std::string bytes = line + "\n";
  for (const auto& peer : peers_) sendTo(*peer, bytes);
}

}  // namespace ondara::testkit
