#include "ondara/testkit/scripted_daemon.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSocketNotifier>

namespace ondara::testkit {

ScriptedDaemon::ScriptedDaemon(std::map<std::string, std::string> results, QObject* parent)
    : QObject(parent), results_(std::move(results)) {
  path_ = dir_.filePath(QStringLiteral("daemon.sock"));
  const QByteArray path = path_.toUtf8();
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listen_fd_ < 0 || std::size_t(path.size()) >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    return;
  }
  listening_ = std::make_unique<QSocketNotifier>(listen_fd_, QSocketNotifier::Read);
  connect(listening_.get(), &QSocketNotifier::activated, this, [this] { acceptOne(); });
}

ScriptedDaemon::~ScriptedDaemon() {
  listening_.reset();
  for (auto& peer : peers_) {
    peer->notifier.reset();
    if (peer->fd >= 0) ::close(peer->fd);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void ScriptedDaemon::acceptOne() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  auto peer = std::make_unique<Peer>();
  peer->fd = fd;
  peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
  peers_.push_back(std::move(peer));
}

void ScriptedDaemon::readFrom(int fd) {
  Peer* peer = nullptr;
  for (auto& p : peers_) {
    if (p->fd == fd) peer = p.get();
  }
  if (!peer) return;
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    peer->notifier->setEnabled(false);
    return;
  }
  peer->buffer.append(chunk, std::size_t(n));
  for (std::size_t end; (end = peer->buffer.find('\n')) != std::string::npos;) {
    const std::string line = peer->buffer.substr(0, end);
    peer->buffer.erase(0, end + 1);
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string method = request.value(QStringLiteral("method")).toString().toStdString();
    methods_.push_back(method);
    const auto answer = results_.find(method);
    const auto error = errors_.find(method);
    if (answer == results_.end() && error == errors_.end()) continue;
    const bool failed = error != errors_.end();
    const std::string reply = R"({"jsonrpc":"2.0","id":)" +
                              std::to_string(request.value(QStringLiteral("id")).toInteger()) +
                              (failed ? R"(,"error":)" + error->second : R"(,"result":)" + answer->second) + "}\n";
    // Replies are small; a full socket buffer would only cut a screenshot's data short.
    [[maybe_unused]] const ssize_t written = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
}

void ScriptedDaemon::push(const std::string& line) {
  const std::string bytes = line + "\n";
  for (const auto& peer : peers_) {
    [[maybe_unused]] const ssize_t written = ::send(peer->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

}  // namespace ondara::testkit
