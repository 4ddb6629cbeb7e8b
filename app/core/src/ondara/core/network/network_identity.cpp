/*
 * Finds out how the machine reaches the internet: the primary interface with its local address,
 * and the public address of each IP family with its place. NetlinkNetworkChanges turns kernel
 * events into a text snapshot and calls its handler only when the text differs. NetworkIdentity
 * reacts with refresh, which reads the local part at once and asks for the public part; answers
 * come back through answered and askPlace. generation_ ties public answers to the refresh that
 * asked. Callbacks that may outlive the object hold a QPointer to it.
 */
#include "ondara/core/network/network_identity.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "sys/netconfig.hpp"
#include "sys/routes.hpp"

namespace ondara::core {
namespace network_identity_detail {

// The numeric text of one interface address, or nothing.
std::optional<std::string> numeric_host(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  const socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(address, length, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

// (interface, address) of every address of an interface that is up, IPv4 and IPv6.
std::vector<std::pair<std::string, std::string>> interface_addresses(bool v4_only) {
  std::vector<std::pair<std::string, std::string>> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && (v4_only || family != AF_INET6)) continue;
    // Only the mixed listing asks for the interface to be up; with v4_only this test is skipped
    // and the caller picks one interface by name.
    if (!v4_only && (entry->ifa_flags & IFF_UP) == 0) continue;
    if (auto text = numeric_host(entry->ifa_addr)) found.emplace_back(entry->ifa_name, std::move(*text));
  }
  ::freeifaddrs(list);
  return found;
}

// Runs work once after delay, on a timer that belongs to owner and goes with it. The returned
// Cancel holds only a guarded pointer, so calling it after the timer has fired and been deleted
// does nothing.
Cancel timer_schedule(QObject* owner, std::chrono::milliseconds delay, std::function<void()> work) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
    timer->deleteLater();
    work();
  });
  timer->start(delay);
  return [guard = QPointer<QTimer>(timer)] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  };
}

}  // namespace network_identity_detail

// Fills what it can: without readable routes or a primary interface everything stays absent, while
// a missing address or link kind leaves only that field empty.
PrimaryAddress read_primary_address() {
  PrimaryAddress primary;
  auto routes = ondac::sys::read_default_routes();
  if (!routes.ok()) return primary;
  std::vector<model::DefaultRouteCandidate> candidates;
  for (const auto& r : routes.value()) candidates.push_back({r.interface, 0, r.metric, r.table});
  primary.interface = model::primary_interface(candidates);
  if (!primary.interface) return primary;
  for (auto& [name, address] : network_identity_detail::interface_addresses(true)) {
    if (name == *primary.interface) {
      primary.local_ip = std::move(address);
      break;
    }
  }
  if (auto kinds = ondac::sys::read_link_kinds(); kinds.ok()) {
    if (auto it = kinds.value().find(*primary.interface); it != kinds.value().end()) primary.link_kind = it->second;
  }
  return primary;
}

// ---- the kernel's network events

NetlinkNetworkChanges::NetlinkNetworkChanges(Snapshot snapshot, QObject* parent)
    : QObject(parent), snapshot_(snapshot ? std::move(snapshot) : Snapshot(&NetlinkNetworkChanges::systemSnapshot)) {}

NetlinkNetworkChanges::~NetlinkNetworkChanges() { close(); }

std::string NetlinkNetworkChanges::systemSnapshot() {
  // A sorted set makes the text independent of the order in which the kernel lists things, so a
  // mere reordering is no change. A route over wlan0 in table 254 with metric 600 and no gateway
  // becomes "default wlan0 254 600 -".
  std::set<std::string> lines;
  for (const auto& [name, address] : network_identity_detail::interface_addresses(false)) {
    lines.insert("address " + name + " " + address);
  }
  if (auto routes = ondac::sys::read_default_routes(); routes.ok()) {
    for (const auto& r : routes.value()) {
      lines.insert("default " + r.interface + " " + std::to_string(r.table) + " " + std::to_string(r.metric) + " " +
                   (r.gateway ? r.gateway->to_string() : std::string("-")));
    }
  }
  std::string snapshot;
  for (const auto& line : lines) snapshot += line + "\n";
  return snapshot;
}

// Replaces the watch before it, as there is one socket and one handler. When the socket or the
// bind fails there is no notifier, and only the first snapshot is taken.
Cancel NetlinkNetworkChanges::watch(std::function<void()> handler) {
  close();
  handler_ = std::move(handler);
  // The number of this watch. The deferred first check and the returned Cancel compare it, so
  // those left from an earlier watch cannot touch a later one.
  const std::uint64_t watch = ++watch_;
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ >= 0) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
  }
  // The first snapshot comes from the event loop, as a path monitor reports its first path.
  QTimer::singleShot(0, this, [this, watch] {
    if (watch == watch_ && handler_) check();
  });
  QPointer<NetlinkNetworkChanges> self(this);
  return [self, watch] {
    if (self && self->watch_ == watch) {
      self->close();
      self->handler_ = {};
      ++self->watch_;
    }
  };
}

// Reads until the socket is empty and does not parse the messages: however many events wait, one
// check follows.
void NetlinkNetworkChanges::drain() {
  bool news = false;
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    sockaddr_nl sender{};
    socklen_t length = sizeof sender;
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {  // events were lost: the snapshot tells what is true now
        news = true;
        continue;
      }
      break;  // EAGAIN: drained
    }
    // Only the kernel speaks for the network; anything another process sends is skipped.
    if (length == sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0 && got > 0) news = true;
  }
  if (news) check();
}

void NetlinkNetworkChanges::check() {
  std::string now = snapshot_();
  // An event that leaves the snapshot as it was ends here. While last_ is still empty, the
  // snapshot counts as new.
  if (last_ && *last_ == now) return;
  last_ = std::move(now);
  if (handler_) {
    // Called through a copy because the handler may cancel the watch, which empties handler_ while
    // it runs.
    auto handler = handler_;
    handler();
  }
}

void NetlinkNetworkChanges::close() {
  if (notifier_ != nullptr) {
    // The notifier goes before the descriptor, so that it never watches a closed or reused number.
    notifier_->setEnabled(false);
    delete notifier_;
    notifier_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// ---- the identity

NetworkIdentity::NetworkIdentity(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.primary) options_.primary = &read_primary_address;
  if (!options_.lookupEnabled) options_.lookupEnabled = [] { return SharedPreferences::publicLookupEnabled(); };
  if (!options_.schedule) {
    options_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      return network_identity_detail::timer_schedule(this, delay, std::move(work));
    };
  }
  if (!options_.fetchPublicIp) {
    lookup_ = std::make_unique<PublicIpLookup>();
    options_.fetchPublicIp = [this](IPFamily family, std::function<void(PublicIpResult)> done) -> Cancel {
      // std::function needs a copyable callable, so the handle sits in a shared_ptr and each copy
      // of the Cancel reaches the same lookup.
      auto handle = std::make_shared<PublicIpLookup::Handle>(lookup_->ask(family, lookup_->standard(), std::move(done)));
      return [handle] { handle->cancel(); };
    };
  }
}

NetworkIdentity::~NetworkIdentity() {
  cancelLookups();
  cancelRecheck();
  if (stop_watching_) std::exchange(stop_watching_, {})();
}

NetworkIdentity& NetworkIdentity::shared() {
  static QPointer<NetworkIdentity> instance;
  if (!instance) {
    Options options;
    options.changes = std::make_shared<NetlinkNetworkChanges>();
    instance = new NetworkIdentity(std::move(options), QCoreApplication::instance());
  }
  return *instance;
}

bool NetworkIdentity::tunnel() const {
  return primary_.interface && model::is_tunnel_interface(*primary_.interface, primary_.link_kind);
}

std::optional<model::IPFamily> NetworkIdentity::exitFamily() const {
  if (public_.contains(IPFamily::v6)) return IPFamily::v6;
  if (public_.contains(IPFamily::v4)) return IPFamily::v4;
  return std::nullopt;
}

bool NetworkIdentity::lookupEnabled() const { return options_.lookupEnabled(); }

std::string NetworkIdentity::flag(const std::optional<std::string>& code) { return model::country_flag(code); }

void NetworkIdentity::start() {
  if (stop_watching_) std::exchange(stop_watching_, {})();
  // This starts no public lookup. When changes is set, its first report leads to networkChanged,
  // and that forces one.
  refresh(false);
  if (options_.changes) {
    QPointer<NetworkIdentity> self(this);
    stop_watching_ = options_.changes->watch([self] {
      if (self) self->networkChanged();
    });
  }
}

void NetworkIdentity::stop() {
  if (stop_watching_) std::exchange(stop_watching_, {})();
  cancelRecheck();
}

// There are three ways through. With the lookup off, public data is dropped and running work
// cancelled; unforced, known addresses are kept and only missing places are asked for; forced,
// each family is looked up again, and its old address stays visible until the new answer arrives.
void NetworkIdentity::refresh(bool force) {
  primary_ = options_.primary();
  if (!lookupEnabled()) {
    public_.clear();
    problem_.reset();
    // Switching the lookup off ends what is still running: nothing asked before may show later.
    ++generation_;
    cancelLookups();
    cancelRecheck();
    emit changed();
    return;
  }
  if (!force) {
    emit changed();
    if (!resolvePlace) return;
    // Gathered first, because resolvePlace may answer at once and a listener may then alter
    // public_ in the middle of a loop over it.
    std::vector<std::pair<IPFamily, std::string>> missing;
    for (const auto& [family, address] : public_) {
      if (!address.place) missing.emplace_back(family, address.ip);
    }
    for (const auto& [family, ip] : missing) askPlace(family, ip);
    return;
  }
  // Raised before the cancelling, so an answer delivered from within a cancel is already out of
  // date.
  ++generation_;
  cancelLookups();  // a newer generation makes the older answers useless
  emit changed();
  const std::uint64_t generation = generation_;
  for (const IPFamily family : model::kIPFamilies) lookupPublic(family, generation);
}

// Acts at once and again after options_.settle, to catch what was still moving. Each new change
// restarts the wait: with a settle of 3 s, changes at 0 s and 2 s give one recheck at 5 s.
void NetworkIdentity::networkChanged() {
  refresh(true);
  cancelRecheck();
  QPointer<NetworkIdentity> self(this);
  recheck_ = options_.schedule(options_.settle, [self] {
    if (!self) return;
    self->recheck_ = {};
    self->refresh(true);
  });
}

void NetworkIdentity::lookupPublic(IPFamily family, std::uint64_t generation) {
  QPointer<NetworkIdentity> self(this);
  lookups_.push_back(options_.fetchPublicIp(family, [self, family, generation](PublicIpResult result) {
    if (self) self->answered(family, generation, result);
  }));
}

void NetworkIdentity::answered(IPFamily family, std::uint64_t generation, const PublicIpResult& result) {
  if (generation != generation_) return;  // a newer generation has started
  if (const auto* answer = std::get_if<PublicIpAnswer>(&result)) {
    auto it = public_.find(family);
    // The same address keeps the place already found; a different one starts without it, so an old
    // place is not shown with a new address.
    if (it == public_.end() || it->second.ip != answer->ip) {
      it = public_.insert_or_assign(family, PublicAddress{answer->ip, std::nullopt, std::nullopt}).first;
    }
    it->second.source = answer->source;
    problem_.reset();
    emit changed();
    askPlace(family, answer->ip);
    return;
  }
  // A failure drops this family's address, but the problem is set only when no family has one
  // left. If IPv6 fails while IPv4 holds an address, no problem is set; if IPv4 then fails too, it
  // is.
  public_.erase(family);
  if (public_.empty()) {
    problem_ = kUnavailablePrefix.toStdString() + std::string(std::get<PublicIpUnavailable>(result).text());
  }
  emit changed();
}

void NetworkIdentity::askPlace(IPFamily family, const std::string& ip) {
  if (!resolvePlace) return;
  QPointer<NetworkIdentity> self(this);
  resolvePlace(ip, [self, family, ip](std::optional<model::GeoPlace> place) {
    if (!self) return;
    auto it = self->public_.find(family);
    if (it == self->public_.end() || it->second.ip != ip) return;  // the address changed meanwhile
    // An absent place is stored as such, so the next unforced refresh asks again.
    it->second.place = std::move(place);
    emit self->changed();
  });
}

void NetworkIdentity::cancelLookups() {
  // Taken out of lookups_ first, so a cancel that leads back here cannot disturb the loop.
  auto running = std::exchange(lookups_, {});
  for (auto& cancel : running) {
    if (cancel) cancel();
  }
}

void NetworkIdentity::cancelRecheck() {
  if (recheck_) std::exchange(recheck_, {})();
}

}  // namespace ondara::core
