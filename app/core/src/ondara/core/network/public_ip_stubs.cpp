/*
 * Answers DNS, STUN and HTTPS requests on a loopback address with the address each request came
 * from, or misbehaves in the way the caller chose. The two UDP stubs bind in their constructors
 * and let readyRead drive serve(), which drains the socket and builds each reply from the
 * request's own bytes. The HTTPS stub loads a certificate made once per process and answers each
 * connection from its own buffer. All of it runs from Qt signals, so the owning thread needs an
 * event loop. The modes, the TXT text and the body callback are read per request and can change
 * between requests.
 */
#include "ondara/core/network/public_ip_stubs.hpp"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QUdpSocket>

#include "ondara/model/network/public_ip.hpp"

namespace ondara::core {

namespace public_ip_stubs_detail {
namespace {

// Port 0 lets the system pick a free port, which port() reads back. The socket is a child of
// `owner`, which deletes it.
QUdpSocket* bind_udp(QObject* owner, const QString& loopback) {
  auto* socket = new QUdpSocket(owner);
  socket->bind(QHostAddress(loopback), 0);
  return socket;
}

// The asker's address as raw bytes of its own family (a v4 peer on a v6 socket as v4).
QByteArray raw_address(const QHostAddress& peer, bool v6) {
  bool is_v4 = false;
  const quint32 v4 = peer.toIPv4Address(&is_v4);
  if (!v6) {
    if (!is_v4) return {};
    const char bytes[4] = {static_cast<char>(v4 >> 24), static_cast<char>(v4 >> 16), static_cast<char>(v4 >> 8),
                           static_cast<char>(v4)};
    return QByteArray(bytes, 4);
  }
  if (is_v4) return {};
  const Q_IPV6ADDR a = peer.toIPv6Address();
  return QByteArray(reinterpret_cast<const char*>(a.c), 16);
}

QString peer_text(const QHostAddress& peer) {
  bool is_v4 = false;
  const quint32 v4 = peer.toIPv4Address(&is_v4);
  return is_v4 ? QHostAddress(v4).toString() : peer.toString();
}

void put16(QByteArray& out, int v) {
  out.append(static_cast<char>((v >> 8) & 0xFF));
  out.append(static_cast<char>(v & 0xFF));
}

}  // namespace
}  // namespace public_ip_stubs_detail

using namespace public_ip_stubs_detail;

DnsStub::DnsStub(const QString& loopback, QObject* parent)
    : QObject(parent), socket_(bind_udp(this, loopback)) {
  connect(socket_, &QUdpSocket::readyRead, this, &DnsStub::serve);
}
DnsStub::~DnsStub() = default;
quint16 DnsStub::port() const { return socket_->localPort(); }

void DnsStub::serve() {
  while (socket_->hasPendingDatagrams()) {
    const QNetworkDatagram query = socket_->receiveDatagram();
    const QByteArray q = query.data();
    // Counted before the checks, so a silent stub still shows that it was asked.
    ++queries;
    // 17 bytes is the shortest query: a 12-byte header, the 0 byte of an empty name, two of type
    // and two of class.
    if (mode == Mode::silent || q.size() < 17) continue;
    // The question: its name up to the 0 byte, then type and class.
    const qsizetype name_end = q.indexOf('\0', 12);
    if (name_end < 0 || name_end + 5 > q.size()) continue;
    // For the name a.b the 0 byte sits at 16, so the question is the 9 bytes from 12 to 20: five
    // of name, then type and class.
    const QByteArray question = q.mid(12, name_end + 5 - 12);
    const int type = (static_cast<quint8>(q[name_end + 1]) << 8) | static_cast<quint8>(q[name_end + 2]);
    QByteArray data;
    if (type == model::dns_message::kTypeTXT) {
      const QByteArray text =
          txt ? QByteArray::fromStdString(*txt) : peer_text(query.senderAddress()).toUtf8();
      data.append(static_cast<char>(text.size()));
      data.append(text);
    } else if (type == model::dns_message::kTypeA || type == model::dns_message::kTypeAAAA) {
      data = raw_address(query.senderAddress(), type == model::dns_message::kTypeAAAA);
    }
    QByteArray reply;
    const int id = (static_cast<quint8>(q[0]) << 8) | static_cast<quint8>(q[1]);
    // The XOR changes every id: 0x1234 goes back as 0x486E.
    put16(reply, mode == Mode::wrong_id ? (id ^ 0x5A5A) : id);
    // Both values mark a response with recursion desired and available; the lowest four bits are
    // the result code, 2 for server failure.
    put16(reply, mode == Mode::server_failure ? 0x8182 : 0x8180);
    put16(reply, 1);
    put16(reply, data.isEmpty() ? 0 : 1);
    put16(reply, 0);
    put16(reply, 0);
    reply.append(question);
    if (!data.isEmpty()) {
      // The two top bits mark a pointer; the rest is offset 12, where the question's name starts
      // right after the header.
      reply.append(static_cast<char>(0xC0));  // the name: a pointer to the question's
      reply.append(static_cast<char>(0x0C));
      reply.append(question.right(4));        // type and class as asked
      // The TTL is 32 bits wide, hence two halves; zero keeps the asker from caching the answer.
      put16(reply, 0);                        // TTL
      put16(reply, 0);
      put16(reply, static_cast<int>(data.size()));
      reply.append(data);
    }
    socket_->writeDatagram(query.makeReply(reply));
  }
}

StunStub::StunStub(const QString& loopback, QObject* parent)
    : QObject(parent), socket_(bind_udp(this, loopback)) {
  connect(socket_, &QUdpSocket::readyRead, this, &StunStub::serve);
}
StunStub::~StunStub() = default;
quint16 StunStub::port() const { return socket_->localPort(); }

void StunStub::serve() {
  while (socket_->hasPendingDatagrams()) {
    const QNetworkDatagram request = socket_->receiveDatagram();
    const QByteArray r = request.data();
    ++queries;
    // A STUN header is 20 bytes with the transaction id in bytes 8 to 19, so this check also keeps
    // the copy below in bounds.
    if (mode == Mode::silent || r.size() < 20) continue;
    model::stun_message::TransactionId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(r[static_cast<qsizetype>(8 + i)]);
    if (mode == Mode::wrong_transaction) id[0] ^= 0xFF;
    // A v4-mapped peer reports the IPv6 protocol but has no v6 bytes here, so it is answered as v4
    // with 4 bytes.
    const bool v6 = request.senderAddress().protocol() == QAbstractSocket::IPv6Protocol &&
                    !raw_address(request.senderAddress(), true).isEmpty();
    const QByteArray mapped = raw_address(request.senderAddress(), v6);
    const auto reply = model::stun_message::response(
        id, {reinterpret_cast<const std::uint8_t*>(mapped.constData()), static_cast<std::size_t>(mapped.size())},
        static_cast<std::uint16_t>(request.senderPort()));
    socket_->writeDatagram(
        request.makeReply(QByteArray(reinterpret_cast<const char*>(reply.data()), static_cast<qsizetype>(reply.size()))));
  }
}

namespace public_ip_stubs_detail {
namespace {

struct Credentials {
  QByteArray certificate;
  QByteArray key;
  QString error;
};

// One certificate per process: openssl takes a moment, and every stub may share it.
const Credentials& credentials() {
  // Built on the first call and kept, failure included: a later stub gets the same error without
  // running openssl again.
  static const Credentials made = [] {
    Credentials c;
    QTemporaryDir dir;
    if (!dir.isValid()) {
      c.error = QStringLiteral("cannot make a temporary folder for the stub's certificate");
      return c;
    }
    QProcess openssl;
    // With stderr merged into stdout, readAll() below also picks up openssl's complaints for the
    // error text.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, and the ec key type must match the QSsl::Ec that
    // the HttpsStub constructor parses it with.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,IP:::1"),
                   QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   dir.filePath(QStringLiteral("cert.pem"))});
    // False for a failed start as well as for a run over 30 seconds; the calling thread blocks
    // meanwhile.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
      c.error = QStringLiteral("openssl could not make the stub's certificate: ") +
                (openssl.error() == QProcess::FailedToStart ? QStringLiteral("openssl is not installed")
                                                            : QString::fromLocal8Bit(openssl.readAll()).trimmed());
      return c;
    }
    QFile cert(dir.filePath(QStringLiteral("cert.pem")));
    QFile key(dir.filePath(QStringLiteral("key.pem")));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
      c.error = QStringLiteral("cannot read the stub's certificate");
      return c;
    }
    // Read into memory now, because the temporary folder goes away with `dir` on return.
    c.certificate = cert.readAll();
    c.key = key.readAll();
    return c;
  }();
  return made;
}

}  // namespace
}  // namespace public_ip_stubs_detail

HttpsStub::HttpsStub(const QString& loopback, QObject* parent) : QObject(parent) {
  const auto& made = credentials();
  // server_ stays null here, which makes port() 0 and ok() false.
  if (!made.error.isEmpty()) {
    error_ = made.error;
    return;
  }
  certificate_ = made.certificate;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(made.certificate, QSsl::Pem));
  tls.setPrivateKey(QSslKey(made.key, QSsl::Ec, QSsl::Pem));
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_ = new QSslServer(this);
  server_->setSslConfiguration(tls);
  // QSslServer queues a connection only after its TLS handshake, so accept() gets sockets ready
  // for the request.
  connect(server_, &QSslServer::pendingConnectionAvailable, this, &HttpsStub::accept);
  if (!server_->listen(QHostAddress(loopback), 0)) error_ = server_->errorString();
}
HttpsStub::~HttpsStub() = default;
quint16 HttpsStub::port() const { return server_ != nullptr && server_->isListening() ? server_->serverPort() : 0; }

void HttpsStub::accept() {
  while (server_->hasPendingConnections()) {
    auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection());
    if (socket == nullptr) continue;
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
      ++closed;
      socket->deleteLater();
    });
    // Shared with the lambda, so the buffer outlives this function and collects a request that
    // arrives in several pieces.
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, request] {
      request->append(socket->readAll());
      // The blank line ends the headers; until it arrives, wait for more bytes.
      if (!request->contains("\r\n\r\n")) return;
      ++requests;
      const QString peer = peer_text(socket->peerAddress());
      // Without a callback the answer is an empty array, not null, so it falls through to the
      // asker's address.
      std::optional<QByteArray> answer = body ? body(peer) : std::optional<QByteArray>(QByteArray());
      if (!answer) return;  // holds the connection open without a word
      if (answer->isEmpty()) answer = peer.toUtf8() + "\n";
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(answer->size()) + "\r\n\r\n" + *answer);
      // Closes only after the pending bytes are written; the disconnected handler then counts and
      // deletes the socket.
      socket->disconnectFromHost();
    });
  }
}

}  // namespace ondara::core
