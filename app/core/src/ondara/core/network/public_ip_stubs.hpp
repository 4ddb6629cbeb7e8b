#pragma once
// Stand-ins for the outside services the public-address lookup asks, listening on a loopback
// address only: a DNS resolver (TXT, A, AAAA), a STUN server and an HTTPS echo. Each answers with
// the address it sees the asker at, or misbehaves as told. For the tests and `ondac-dev app
// echo-stubs`; the app never starts them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

class QUdpSocket;
class QSslServer;

namespace ondara::core {

class DnsStub final : public QObject {
  Q_OBJECT
 public:
  enum class Mode { answer, silent, wrong_id, server_failure };
  // Binds a UDP port on `loopback` ("127.0.0.1" or "::1"); port() is 0 when that failed.
  explicit DnsStub(const QString& loopback = QStringLiteral("127.0.0.1"), QObject* parent = nullptr);
  ~DnsStub() override;
  quint16 port() const;
  Mode mode = Mode::answer;
  std::optional<std::string> txt;  // a TXT answer's text instead of the asker's address
  int queries = 0;

 private:
  void serve();
  QUdpSocket* socket_;
};

class StunStub final : public QObject {
  Q_OBJECT
 public:
  enum class Mode { answer, silent, wrong_transaction };
  explicit StunStub(const QString& loopback = QStringLiteral("127.0.0.1"), QObject* parent = nullptr);
  ~StunStub() override;
  quint16 port() const;
  Mode mode = Mode::answer;
  int queries = 0;

 private:
  void serve();
  QUdpSocket* socket_;
};

class HttpsStub final : public QObject {
  Q_OBJECT
 public:
  // Makes a certificate for 127.0.0.1 and ::1 with `openssl` (an IP subject-alternative name)
  // and listens on `loopback`; ok() is false with error() when either failed.
  explicit HttpsStub(const QString& loopback = QStringLiteral("127.0.0.1"), QObject* parent = nullptr);
  ~HttpsStub() override;
  bool ok() const { return port() != 0; }
  QString error() const { return error_; }
  quint16 port() const;
  // The stub's self-signed certificate, the one authority a client must trust (PEM).
  QByteArray certificate() const { return certificate_; }
  // The body for an asker at `peer`; empty: the asker's address and a line feed. Null: no answer.
  std::function<std::optional<QByteArray>(const QString& peer)> body;
  int requests = 0;
  int closed = 0;  // connections the client closed or that were answered

 private:
  void accept();
  QSslServer* server_ = nullptr;
  QByteArray certificate_;
  QString error_;
};

}  // namespace ondara::core
