/*
 * Races sources for the public address and reports the first usable text through the event loop.
 * ask() wraps the tiers in a Run, which starts a tier's sources together and moves on when they
 * have failed or the tier's timer fires. The DNS and STUN sources send one datagram through
 * udp_exchange(), the HTTPS source reads a short body, and each hands back a Cancel with which the
 * Run stops the losers. Callbacks carry the generation they were started in, so a late one is
 * recognised and dropped. The sources hold the options and the HTTPS manager jointly with the
 * lookup object, and the tiers come from settings or built-in lists.
 */
#include "ondara/core/network/public_ip_lookup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {

#ifdef ONDARA_PUBLIC_LOOKUP_DEFAULTS
const bool PublicIpLookup::kShippedDefaults = true;
#else
const bool PublicIpLookup::kShippedDefaults = false;
#endif

// The sources made by dns(), stun() and https() capture this by shared_ptr, so they keep working
// after the PublicIpLookup that made them is gone. The options are set in its constructor, before
// a source can read them.
struct public_ip_detail::LookupShared {
  using Options = PublicIpLookup::Options;
  Options options;
  std::unique_ptr<QNetworkAccessManager> network;  // made on first HTTPS ask, on that thread

  LookupShared() = default;
  LookupShared(const LookupShared&) = delete;
  LookupShared& operator=(const LookupShared&) = delete;
  // The last run may end inside one of the manager's reply signals: the manager goes later.
  ~LookupShared() {
    if (network) network.release()->deleteLater();
  }

  QNetworkAccessManager& manager() {
    if (!network) {
      network = std::make_unique<QNetworkAccessManager>();
      // Through a proxy the echo service would see the proxy's address and report that one.
      network->setProxy(QNetworkProxy::NoProxy);
    }
    return *network;
  }
};

namespace public_ip_detail {
namespace {

// Calls `done` from the event loop, never from inside the caller.
void later(std::function<void()> done) { QTimer::singleShot(0, std::move(done)); }

// One run of ask(): a tier at a time, its sources raced.
class Run : public std::enable_shared_from_this<Run> {
 public:
  // Must be created by make_shared and then own()ed: the callbacks reach the run through
  // weak_from_this(), and without own() nothing would hold it once start() has returned.
  Run(IPFamily family, std::vector<PublicIpTier> tiers, std::function<void(PublicIpResult)> completion)
      : family_(family), tiers_(std::move(tiers)), completion_(std::move(completion)) {}

  // The run owns itself until it ends: the sources' and timers' callbacks hold it only weakly,
  // and each of them holds it strongly while it runs, so letting go here is safe.
  void own() { self_ = shared_from_this(); }
  void start() {
    if (!ended_) next_tier();  // cancelled before it began
  }

  // Raising the generation comes before stopping the sources, so an answer arriving during or
  // after the stop no longer matches. Letting go of self_ comes last; the handle's callback holds
  // a strong reference meanwhile, so the object outlives this call. Once the run has ended this
  // does nothing.
  void cancel() {
    if (ended_) return;
    ended_ = true;
    ++generation_;
    stop_sources();
    completion_ = nullptr;
    self_.reset();
  }

 private:
  // Starts the next tier that has sources, passing over empty ones without waiting for their
  // timeouts. With no DNS or STUN source but one HTTPS source, tier_ goes from 0 straight to 2.
  // When the tiers run out, asked_ tells "nothing was set" from "nothing answered".
  void next_tier() {
    while (tier_ < tiers_.size() && tiers_[tier_].sources.empty()) ++tier_;
    if (tier_ == tiers_.size()) {
      end(PublicIpUnavailable{.no_source = !asked_});
      return;
    }
    asked_ = true;
    // Names this tier's round. The first tier runs as generation 1; when it fails the number goes
    // to 2 as it is closed and to 3 as the next one opens, so nothing left over from the first can
    // match.
    const unsigned generation = ++generation_;
    const auto& tier = tiers_[tier_];
    failed_ = 0;
    // Both lists need their full size before the first ask, because a source may answer from
    // inside it and settle() writes at that source's index.
    running_.assign(tier.sources.size(), Cancel{});
    settled_.assign(tier.sources.size(), false);
    const std::weak_ptr<Run> weak = weak_from_this();
    // This timer is not stopped when the tier ends early. It then fires with an old generation and
    // does nothing, and the weak pointer keeps it from prolonging the run's life.
    QTimer::singleShot(tier.timeout, [weak, generation] {
      if (const auto run = weak.lock(); run && run->generation_ == generation) run->tier_over();
    });
    for (std::size_t i = 0; i < tier.sources.size(); ++i) {
      const auto& source = tier.sources[i];
      Cancel cancel = source.ask(family_, [weak, generation, i](std::optional<std::string> text) {
        // An answer already queued when its source was cancelled still arrives here; the
        // generation check discards it.
        if (const auto run = weak.lock(); run && run->generation_ == generation) run->settle(i, std::move(text));
      });
      // A source that settled the tier while being started: stop this one, start no more.
      if (generation_ != generation) {
        if (cancel) cancel();
        return;
      }
      // A source that failed inside its own ask has nothing left to stop, so its cancel is dropped
      // instead of stored over the cleared slot.
      if (!settled_[i]) running_[i] = std::move(cancel);
    }
  }

  // Takes one source's outcome. No text and text that is no address of this family both count as a
  // failure. In a tier of three, two failures leave the race open for the third source or the
  // timer; the third failure opens the next tier without waiting for the timeout.
  void settle(std::size_t index, std::optional<std::string> text) {
    running_[index] = nullptr;
    settled_[index] = true;  // read by next_tier() when this comes from inside the source's ask
    const auto& tier = tiers_[tier_];
    if (text) {
      if (auto ip = model::canonical_address(family_, *text)) {
        // The generation goes up before the other sources are stopped, so an answer from one of
        // them cannot start a second ending.
        ++generation_;
        stop_sources();
        end(PublicIpAnswer{std::move(*ip), tier.sources[index].name});
        return;
      }
    }
    if (++failed_ >= tier.sources.size()) {
      ++generation_;
      stop_sources();
      ++tier_;
      next_tier();
    }
  }

  // Sources that are still silent count as failed: they are stopped and their answers are no
  // longer accepted, even if they would have come a moment later.
  void tier_over() {
    ++generation_;
    stop_sources();
    ++tier_;
    next_tier();
  }

  // Callers raise generation_ first. Afterwards running_ is empty, and a settle() let through with
  // the old generation would index past its end. The list is moved out before the cancels run, so
  // one that calls back into the run cannot change it during the loop.
  void stop_sources() {
    auto running = std::move(running_);
    running_.clear();
    for (auto& cancel : running) {
      if (cancel) cancel();
    }
  }

  // The completion is posted rather than called, so it runs after the run has unwound and may
  // freely start another ask. Callers hold a strong reference, which makes the reset at the end
  // safe.
  void end(PublicIpResult result) {
    if (ended_) return;
    ended_ = true;
    if (auto completion = std::exchange(completion_, nullptr)) {
      later([completion = std::move(completion), result = std::move(result)] { completion(result); });
    }
    self_.reset();
  }

  IPFamily family_;
  std::vector<PublicIpTier> tiers_;
  std::function<void(PublicIpResult)> completion_;
  std::size_t tier_ = 0;
  bool asked_ = false;  // some tier had a source
  // Goes up when a tier opens, when it closes and on cancel; a callback counts only while its own
  // number is still the current one.
  unsigned generation_ = 0;
  std::size_t failed_ = 0;
  std::vector<Cancel> running_;
  // Tells next_tier() that a source finished before its cancel was returned; an empty slot in
  // running_ alone could not show that.
  std::vector<bool> settled_;
  bool ended_ = false;
  // A deliberate cycle that keeps the run alive while only weak callbacks refer to it; end() and
  // cancel() break it.
  std::shared_ptr<Run> self_;
};

// One datagram out, the first datagram back, over a connected non-blocking socket: the kernel
// drops datagrams from other peers, and an ICMP refusal fails the next receive at once.
class UdpCall : public std::enable_shared_from_this<UdpCall> {
 public:
  explicit UdpCall(std::function<void(std::optional<QByteArray>)> done) : done_(std::move(done)) {}
  ~UdpCall() { close(); }
  UdpCall(const UdpCall&) = delete;
  UdpCall& operator=(const UdpCall&) = delete;

  // Takes a numeric address of the given family, not a name; anything else ends as a failure. The
  // limit starts once the datagram is sent, so time spent resolving is not part of it.
  void start(const QByteArray& datagram, const std::string& host, std::uint16_t port, IPFamily family,
             std::chrono::milliseconds limit) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == IPFamily::v4) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      if (::inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) return finish(std::nullopt);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) return finish(std::nullopt);
      length = sizeof(sockaddr_in6);
    }
    fd_ = ::socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Connecting a datagram socket sends nothing, but it fails here when the system has no route,
    // for instance without IPv6, so such a source need not wait for its limit.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::send(fd_, datagram.constData(), static_cast<std::size_t>(datagram.size()), MSG_NOSIGNAL) !=
            datagram.size()) {
      return finish(std::nullopt);
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    const std::weak_ptr<UdpCall> weak = weak_from_this();
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [weak] {
      if (const auto call = weak.lock()) call->receive();
    });
    // The notifier is the timer's context, so the timer goes with it once the exchange is over.
    // With the default 3000 ms limit and a 2000 ms DNS or STUN tier, the tier's timer ends the
    // wait first.
    QTimer::singleShot(limit, notifier_, [weak] {
      if (const auto call = weak.lock()) call->finish(std::nullopt);
    });
  }

  // Dropping done_ before closing means that an exchange still waiting ends without reporting
  // anything.
  void cancel() {
    done_ = nullptr;
    close();
  }

 private:
  void receive() {
    if (fd_ < 0) return;
    // A UDP payload is shorter than 65536 bytes, so no reply is cut off.
    QByteArray buffer(65536, Qt::Uninitialized);
    const ssize_t n = ::recv(fd_, buffer.data(), static_cast<std::size_t>(buffer.size()), 0);
    // The notifier can wake without a datagram to read; the exchange then goes on waiting until
    // the limit.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return finish(std::nullopt);  // a refusal, another error, or an empty datagram
    buffer.truncate(static_cast<qsizetype>(n));
    // The first datagram ends the exchange even if the source's parser then refuses it; there is
    // no second receive.
    finish(std::move(buffer));
  }

  // Ends the exchange once: the socket is closed first, and taking done_ out leaves a second call,
  // such as the limit after a reply, nothing to report.
  void finish(std::optional<QByteArray> data) {
    close();
    if (auto done = std::exchange(done_, nullptr)) {
      // Failures found while starting still reach the caller from the event loop.
      later([done = std::move(done), data = std::move(data)] { done(data); });
    }
  }

  void close() {
    if (notifier_ != nullptr) {
      // The notifier may be inside its own signal, so it goes later, and the descriptor with it:
      // closed now, its number could be reused by the next exchange while the event dispatcher
      // still knows the old notifier by that number, and the new one would never fire.
      notifier_->setEnabled(false);
      // The descriptor is captured by value because fd_ is reset just below, which also keeps the
      // second block from closing it a second time.
      QObject::connect(notifier_, &QObject::destroyed, [fd = fd_] { ::close(fd); });
      notifier_->deleteLater();
      notifier_ = nullptr;
      fd_ = -1;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::function<void(std::optional<QByteArray>)> done_;
  int fd_ = -1;
  // Owned by this call without a parent object; close() disposes of it.
  QPointer<QSocketNotifier> notifier_;
};

// Sends `datagram` to host:port in `family`, resolving a host name first.
Cancel udp_exchange(const std::shared_ptr<LookupShared>& shared, QByteArray datagram,
                    const std::string& host, std::uint16_t port, IPFamily family,
                    std::function<void(std::optional<QByteArray>)> done);

Cancel resolve(const std::shared_ptr<LookupShared>& shared, const std::string& host, IPFamily family,
               std::function<void(std::optional<std::string>)> done) {
  if (auto literal = model::canonical_address(family, host)) {
    later([done = std::move(done), literal = std::move(*literal)] { done(literal); });
    return [] {};
  }
  if (shared->options.resolver) return shared->options.resolver(QString::fromStdString(host), family, std::move(done));
  auto alive = std::make_shared<bool>(true);
  // The application object is the context of the callback, so it must exist and the callback runs
  // in its thread.
  const int id = QHostInfo::lookupHost(
      QString::fromStdString(host), QCoreApplication::instance(), [alive, family, done](const QHostInfo& info) {
        // The flag is shared with the cancel below: whichever comes first clears it, and the other
        // then does nothing.
        if (!*alive) return;
        *alive = false;
        const auto wanted = family == IPFamily::v4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
        for (const auto& a : info.addresses()) {
          if (a.protocol() == wanted) return done(a.toString().toStdString());
        }
        // The name may resolve and still have no address in the wanted family; that is a failure
        // too, with no fallback to the other family.
        done(std::nullopt);
      });
  return [alive, id] {
    if (!*alive) return;
    *alive = false;
    QHostInfo::abortHostLookup(id);
  };
}

Cancel udp_exchange(const std::shared_ptr<LookupShared>& shared, QByteArray datagram,
                    const std::string& host, std::uint16_t port, IPFamily family,
                    std::function<void(std::optional<QByteArray>)> done) {
  // Joins the two stages, resolving and exchanging, under one cancel. The cancel shares ownership
  // of this state and so of the socket, so it has to be kept until the answer has come.
  struct State {
    Cancel resolving;
    std::shared_ptr<UdpCall> call;
    bool cancelled = false;
  };
  auto state = std::make_shared<State>();
  const auto limit = shared->options.udp_limit;
  state->resolving = resolve(shared, host, family,
                             [state, datagram, port, family, limit, done](std::optional<std::string> address) {
                               // Needed because a resolver's callback may already be queued when
                               // the exchange is cancelled; without it a socket would be opened
                               // for nobody.
                               if (state->cancelled) return;
                               if (!address) return done(std::nullopt);
                               state->call = std::make_shared<UdpCall>(done);
                               state->call->start(datagram, *address, port, family, limit);
                             });
  return [state] {
    if (state->cancelled) return;
    state->cancelled = true;
    if (state->resolving) state->resolving();
    if (state->call) state->call->cancel();
  };
}

QByteArray bytes_of(const std::vector<std::uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}
// A view, not a copy: the byte array must outlive its use. The callers below parse it while the
// reply is still in scope.
std::span<const std::uint8_t> span_of(const QByteArray& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())};
}

// Fails from the event loop; returns the cancel of nothing.
Cancel fail_later(SourceDone done) {
  auto alive = std::make_shared<bool>(true);
  later([alive, done = std::move(done)] {
    if (*alive) done(std::nullopt);
  });
  return [alive] { *alive = false; };
}

}  // namespace
}  // namespace public_ip_detail

using namespace public_ip_detail;

PublicIpLookup::PublicIpLookup() : PublicIpLookup(Options{}) {}
PublicIpLookup::PublicIpLookup(Options options) : shared_(std::make_shared<LookupShared>()) {
  shared_->options = std::move(options);
}
PublicIpLookup::~PublicIpLookup() = default;

// The start is posted, so the caller has its handle before a source is asked. The handle refers to
// the run weakly: dropping it stops nothing, and cancelling after the run is gone has no effect.
PublicIpLookup::Handle PublicIpLookup::ask(IPFamily family, std::vector<PublicIpTier> tiers,
                                           std::function<void(PublicIpResult)> completion) const {
  auto run = std::make_shared<Run>(family, std::move(tiers), std::move(completion));
  run->own();
  later([run] { run->start(); });
  const std::weak_ptr<Run> weak = run;
  return Handle([weak] {
    if (const auto r = weak.lock()) r->cancel();
  });
}

PublicIpSource PublicIpLookup::dns(const model::DnsSourceSpec& spec) const {
  const auto shared = shared_;
  return {spec.name, [shared, spec](IPFamily family, SourceDone done) -> Cancel {
            const auto& resolver = family == IPFamily::v4 ? spec.v4 : spec.v6;
            // A random number per query; the reply parser gets it too, along with the family.
            const auto id = static_cast<std::uint16_t>(QRandomGenerator::global()->generate64() & 0xFFFF);
            // A TXT source asks for TXT in both families. Otherwise the record follows the family:
            // A for IPv4, AAAA for IPv6.
            const std::uint16_t type = spec.txt ? model::dns_message::kTypeTXT
                                       : family == IPFamily::v4 ? model::dns_message::kTypeA
                                                                : model::dns_message::kTypeAAAA;
            const auto query = model::dns_message::query(spec.query, type, spec.klass, id);
            if (!resolver || !query) return fail_later(std::move(done));
            // The query goes to the resolver's address in the asked family, so it leaves over that
            // family and the resolver sees the address that is wanted.
            return udp_exchange(shared, bytes_of(*query), *resolver, spec.port, family,
                                [done, id, family](std::optional<QByteArray> reply) {
                                  done(reply ? model::dns_message::address(span_of(*reply), id, family)
                                             : std::nullopt);
                                });
          }};
}

// The server is given by one host for both families; resolving it in the asked family decides over
// which one the request travels. A fresh random transaction id goes with each request and is
// handed to the reply parser.
PublicIpSource PublicIpLookup::stun(const model::StunSourceSpec& spec) const {
  const auto shared = shared_;
  return {spec.name, [shared, spec](IPFamily family, SourceDone done) -> Cancel {
            model::stun_message::TransactionId id{};
            for (auto& b : id) b = static_cast<std::uint8_t>(QRandomGenerator::global()->generate() & 0xFF);
            return udp_exchange(shared, bytes_of(model::stun_message::request(id)), spec.host, spec.port, family,
                                [done, id, family](std::optional<QByteArray> reply) {
                                  done(reply ? model::stun_message::address(span_of(*reply), id, family)
                                             : std::nullopt);
                                });
          }};
}

PublicIpSource PublicIpLookup::https(const model::HttpsSourceSpec& spec) const {
  const auto shared = shared_;
  return {spec.name, [shared, spec](IPFamily family, SourceDone done) -> Cancel {
            const auto& tail = family == IPFamily::v4 ? spec.v4 : spec.v6;
            if (!tail) return fail_later(std::move(done));
            // The setting holds what follows the scheme, so "api.ipify.org" becomes an https URL
            // and an entry cannot choose plain http. Strict parsing refuses malformed text instead
            // of repairing it.
            const QUrl url(QStringLiteral("https://") + QString::fromStdString(*tail), QUrl::StrictMode);
            if (!url.isValid() || url.host().isEmpty()) return fail_later(std::move(done));
            QNetworkRequest request(url);
            // A cached reply could still show the address from before a network change.
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            // Qt aborts the request when no bytes move for this long; that arrives below as a
            // cancelled operation and counts as a failure.
            request.setTransferTimeout(static_cast<int>(kHttpsTimeout.count()));
            // A redirect is followed only to another https:// URL: the address never travels in clear.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            if (shared->options.ca_certificates) {
              // The given certificates replace the system's authorities for this request instead
              // of adding to them.
              QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
              tls.setCaCertificates(QSslCertificate::fromData(*shared->options.ca_certificates, QSsl::Pem));
              request.setSslConfiguration(tls);
            }
            QNetworkReply* reply = shared->manager().get(request);
            // Shared by the reply's signals and the returned cancel. Once over is set, no path
            // reports anything more.
            struct State {
              QByteArray body;
              bool over = false;
              SourceDone done;
            };
            auto state = std::make_shared<State>();
            state->done = std::move(done);
            // Marks the request over before calling out, because the receiver may cancel this very
            // source in turn.
            const auto give = [state](std::optional<std::string> text) {
              if (state->over) return;
              state->over = true;
              if (auto d = std::exchange(state->done, nullptr)) d(std::move(text));
            };
            QObject::connect(reply, &QIODevice::readyRead, reply, [reply, state, give] {
              if (state->over) return;
              state->body += reply->readAll();
              if (static_cast<std::size_t>(state->body.size()) > kMaxHttpsBody) {
                // The failure is reported before the abort: abort() emits finished at once, and
                // that handler then finds the request over and only disposes of the reply.
                give(std::nullopt);
                reply->abort();
              }
            });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, give] {
              reply->deleteLater();
              if (state->over) return;
              state->body += reply->readAll();
              // Without a status code no HTTP response came at all, as when the connection or the
              // TLS handshake failed.
              const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
              // A cancelled transfer may have left part of a body, which must not be taken for an
              // answer.
              if (static_cast<std::size_t>(state->body.size()) > kMaxHttpsBody || !answered ||
                  reply->error() == QNetworkReply::OperationCanceledError) {
                return give(std::nullopt);
              }
              // The status is not looked at: a body that is no address fails the race's check.
              give(QString::fromUtf8(state->body).trimmed().toStdString());
            });
            const QPointer<QNetworkReply> guarded(reply);
            // Setting over first keeps the finished signal caused by abort() from reporting. The
            // guarded pointer covers a reply that has already been deleted.
            return [state, guarded] {
              if (state->over) return;
              state->over = true;
              state->done = nullptr;
              if (guarded) guarded->abort();
            };
          }};
}

// Gives three tiers in the order DNS, STUN, HTTPS, even when some are empty; the run passes over
// those. A single HTTPS source gives sizes 0, 0 and 1.
std::vector<PublicIpTier> PublicIpLookup::tiers(const model::PublicIpSources& sources) const {
  std::vector<PublicIpTier> out(3);
  out[0].timeout = kDnsTimeout;
  out[1].timeout = kStunTimeout;
  out[2].timeout = kHttpsTimeout;
  for (const auto& s : sources.dns) out[0].sources.push_back(dns(s));
  for (const auto& s : sources.stun) out[1].sources.push_back(stun(s));
  for (const auto& s : sources.https) out[2].sources.push_back(https(s));
  return out;
}

std::vector<PublicIpTier> PublicIpLookup::standard() const { return standard(SharedPreferences::defaults()); }

// Built-in sources stand in only when the settings yield none; the two are not mixed, so one
// configured source is enough to leave out the built-in ones.
std::vector<PublicIpTier> PublicIpLookup::standard(PreferenceStore& store) const {
  auto sources = read_settings(store);
  if (sources.empty()) sources = shipped_defaults();
  return tiers(sources);
}

// Reads the QSettings array layout, whose entries count from 1: "publicAddress/dns/size", then
// "publicAddress/dns/1/name" and so on. A bad list or entry adds a line to refused and reading
// goes on with the next.
model::PublicIpSources PublicIpLookup::read_settings(PreferenceStore& store) {
  // More entries than this in one list is a damaged file, not a wish to open that many sockets.
  constexpr int kMaxSourcesPerKind = 32;
  struct Kind {
    const char* key;
    model::SourceKind kind;
    std::vector<const char*> fields;
  };
  const Kind kinds[] = {
      {"dns", model::SourceKind::dns, {"name", "query", "type", "class", "v4", "v6", "port"}},
      {"stun", model::SourceKind::stun, {"name", "host", "port"}},
      {"https", model::SourceKind::https, {"name", "v4", "v6"}},
  };
  model::PublicIpSources sources;
  store.sync();
  for (const auto& kind : kinds) {
    const QString list = QStringLiteral("publicAddress/") + QString::fromLatin1(kind.key);
    const QVariant size_value = store.value(list + QStringLiteral("/size"));
    // A list without a size is simply not set, so it is no refusal.
    if (!size_value.isValid()) continue;
    bool whole = false;
    const int size = size_value.toString().toInt(&whole);
    if (!whole || size < 0) {
      sources.refused.push_back(std::string("\"") + kind.key + "\" has no readable size");
      continue;
    }
    if (size > kMaxSourcesPerKind) {
      sources.refused.push_back(std::string("\"") + kind.key + "\" lists more than 32 sources; the rest are left out");
    }
    // With a size of 40, entries 1 to 32 are read and 33 to 40 are passed over under the one
    // refusal noted above.
    for (int i = 1; i <= std::min(size, kMaxSourcesPerKind); ++i) {
      model::SourceEntry entry;
      bool readable = true;
      for (const char* field : kind.fields) {
        const QVariant v = store.value(list + QLatin1Char('/') + QString::number(i) + QLatin1Char('/') +
                                       QString::fromLatin1(field));
        // An absent field is left out of the entry; whether the entry can do without it is for
        // read_source() to decide.
        if (!v.isValid()) continue;
        // Numbers are accepted beside texts because a port may be stored as either; a value of
        // another type, such as a list, drops the whole entry.
        if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
            v.typeId() == QMetaType::UInt) {
          entry[field] = v.toString().toStdString();
        } else {
          readable = false;
        }
      }
      if (!readable) {
        sources.refused.push_back(std::string("a \"") + kind.key + "\" entry whose values are not texts");
        continue;
      }
      // The result holds either a source of one kind or the reason for refusing it, so at most one
      // of the four tests below applies.
      auto read = model::read_source(kind.kind, entry);
      if (auto* d = std::get_if<model::DnsSourceSpec>(&read)) sources.dns.push_back(std::move(*d));
      if (auto* s = std::get_if<model::StunSourceSpec>(&read)) sources.stun.push_back(std::move(*s));
      if (auto* h = std::get_if<model::HttpsSourceSpec>(&read)) sources.https.push_back(std::move(*h));
      if (auto* r = std::get_if<std::string>(&read)) sources.refused.push_back(std::move(*r));
    }
  }
  return sources;
}

model::PublicIpSources PublicIpLookup::shipped_defaults() {
  model::PublicIpSources sources;
#ifdef ONDARA_PUBLIC_LOOKUP_DEFAULTS
  using model::DnsSourceSpec;
  using model::HttpsSourceSpec;
  using model::StunSourceSpec;
  using namespace model::dns_message;
  // The resolvers are given as numeric addresses, so asking them needs no name lookup first. The
  // first two are asked for TXT records, the third for an A or AAAA record.
  sources.dns = {
      DnsSourceSpec{"Cloudflare DNS", "whoami.cloudflare", true, kClassCH, "1.1.1.1", "2606:4700:4700::1111", 53},
      DnsSourceSpec{"Google DNS", "o-o.myaddr.l.google.com", true, kClassIN, "216.239.32.10",
                    "2001:4860:4802:32::a", 53},
      DnsSourceSpec{"OpenDNS", "myip.opendns.com", false, kClassIN, "208.67.222.222", "2620:119:35::35", 53},
  };
  // These are names, so each is resolved in the asked family before its request is sent.
  sources.stun = {
      StunSourceSpec{"Cloudflare STUN", "stun.cloudflare.com", 3478},
      StunSourceSpec{"Nextcloud STUN", "stun.nextcloud.com", 3478},
      StunSourceSpec{"Sipgate STUN", "stun.sipgate.net", 3478},
      StunSourceSpec{"Twilio STUN", "global.stun.twilio.com", 3478},
      StunSourceSpec{"Google STUN", "stun.l.google.com", 19302},
  };
  // Each service has a separate host name per family, and the family asked for picks the name.
  sources.https = {
      HttpsSourceSpec{"ipify", "api.ipify.org", "api6.ipify.org"},
      HttpsSourceSpec{"icanhazip", "ipv4.icanhazip.com", "ipv6.icanhazip.com"},
      HttpsSourceSpec{"ident.me", "v4.ident.me", "v6.ident.me"},
      HttpsSourceSpec{"seeip", "ipv4.seeip.org", "ipv6.seeip.org"},
  };
#endif
  return sources;
}

}  // namespace ondara::core
