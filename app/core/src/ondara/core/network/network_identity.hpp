#pragma once
// How this computer meets the network: the primary interface and its local IPv4 address, read
// from the system, and the public IPv4 and IPv6 addresses as the outside sees them, each with its
// country and network from the daemon's geo-IP data. It watches the system's network and asks
// again when it changes, at once and once more after a settle delay; each round of public lookups
// is a generation, and answers of a generation that a newer one replaced are dropped.
//
// Main thread only. The watch, the public lookup, the settle timer, the primary-address reader
// and the preference are replaceable, for tests and tools.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QString>

#include "ondara/core/network/public_ip_lookup.hpp"
#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/network/public_ip.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::core {

class PreferenceStore;

// The primary interface as the system gives it: its name, its first IPv4 address and its link
// kind; all absent without a default route.
struct PrimaryAddress {
  std::optional<std::string> interface;
  std::optional<std::string> local_ip;
  std::optional<std::string> link_kind;
  bool operator==(const PrimaryAddress&) const = default;
};

// The interface of the main table's lowest-metric IPv4 default route and its first IPv4 address
// from getifaddrs; both absent when there is no such route or the routes cannot be read.
PrimaryAddress read_primary_address();

// What reports network changes: watch() calls `handler` on the main thread for each change and
// returns what ends the watch.
class NetworkChanges {
 public:
  virtual ~NetworkChanges() = default;
  virtual Cancel watch(std::function<void()> handler) = 0;
};

// The kernel's route, address and link events on a NETLINK_ROUTE socket. Any event (or an
// overrun of the socket) only makes it take a new snapshot of the interfaces' addresses and the
// default routes; the handler runs when that differs from the last one seen, which outlives a
// watch. The first snapshot after watch() is taken on the event loop; the first ever always
// counts as a change.
class NetlinkNetworkChanges final : public QObject, public NetworkChanges {
  Q_OBJECT

 public:
  // A snapshot of what matters; by default the addresses of every interface that is up and the
  // IPv4 default routes.
  using Snapshot = std::function<std::string()>;
  explicit NetlinkNetworkChanges(Snapshot snapshot = {}, QObject* parent = nullptr);
  ~NetlinkNetworkChanges() override;
  Cancel watch(std::function<void()> handler) override;
  static std::string systemSnapshot();

  // Takes a snapshot and calls the handler when it changed; what the socket's events run.
  void check();

 private:
  void drain();
  void close();
  Snapshot snapshot_;
  std::optional<std::string> last_;
  std::function<void()> handler_;
  int fd_ = -1;
  class QSocketNotifier* notifier_ = nullptr;
  std::uint64_t watch_ = 0;
};

class NetworkIdentity final : public QObject {
  Q_OBJECT

 public:
  using PublicAddress = model::PublicAddress;
  using IPFamily = model::IPFamily;
  // Asks the public address of one family; the completion runs on the main thread, never after
  // the returned cancel.
  using FetchPublicIp = std::function<Cancel(IPFamily, std::function<void(PublicIpResult)>)>;
  // Finds the place of one address; the completion runs on the main thread (absent: no place).
  using ResolvePlace =
      std::function<void(const std::string& ip, std::function<void(std::optional<model::GeoPlace>)>)>;
  // Runs `work` once after `delay` on the main thread unless cancelled first.
  using Schedule = std::function<Cancel(std::chrono::milliseconds delay, std::function<void()> work)>;

  static constexpr std::chrono::milliseconds kSettle{3000};
  static inline const QString kUnavailablePrefix = QStringLiteral("Public address unavailable: ");

  struct Options {
    std::shared_ptr<NetworkChanges> changes;  // none: no watch
    std::chrono::milliseconds settle = kSettle;
    FetchPublicIp fetchPublicIp;                     // none: PublicIpLookup with the standard tiers
    std::function<PrimaryAddress()> primary;         // none: read_primary_address
    std::function<bool()> lookupEnabled;             // none: "network.publicLookup" (absent: on)
    Schedule schedule;                               // none: a single-shot QTimer
  };

  explicit NetworkIdentity(Options options, QObject* parent = nullptr);
  ~NetworkIdentity() override;

  // The app's one identity over the system's network changes, the shared preferences and the
  // standard public lookup; created on first use, lives as long as the application.
  static NetworkIdentity& shared();

  const std::optional<std::string>& interface() const { return primary_.interface; }
  const std::optional<std::string>& localIP() const { return primary_.local_ip; }
  // Whether the primary interface is a tunnel, by its name or its link kind.
  bool tunnel() const;
  const std::map<IPFamily, PublicAddress>& publicAddresses() const { return public_; }
  const std::optional<std::string>& lookupProblem() const { return problem_; }
  std::uint64_t generation() const { return generation_; }
  bool watching() const { return static_cast<bool>(stop_watching_); }
  // v6 when there is a public IPv6 address, else v4 when there is an IPv4 one, else none.
  std::optional<IPFamily> exitFamily() const;
  bool lookupEnabled() const;

  // How a public address gets its place; set by the app shell.
  ResolvePlace resolvePlace;

  // Ends a running watch, refreshes without force, then watches the network changes.
  void start();
  // Ends the watch and the pending settling refresh; what is shown stays.
  void stop();
  // Reads the primary interface again; with `force` starts a new generation of public lookups,
  // without it only asks the places still missing. With public lookup off, the public addresses
  // and the problem are cleared, and lookups and a settling refresh still running are dropped.
  void refresh(bool force);

  static std::string help(IPFamily family, const PublicAddress& address, bool tunnel, bool exit) {
    return model::public_address_help(family, address, tunnel, exit);
  }
  static std::string flag(const std::optional<std::string>& code);

 signals:
  // Something shown changed: interface, local address, public addresses or problem.
  void changed();

 private:
  void networkChanged();
  void lookupPublic(IPFamily family, std::uint64_t generation);
  void answered(IPFamily family, std::uint64_t generation, const PublicIpResult& result);
  void askPlace(IPFamily family, const std::string& ip);
  void cancelLookups();
  void cancelRecheck();

  Options options_;
  PrimaryAddress primary_;
  std::map<IPFamily, PublicAddress> public_;
  std::optional<std::string> problem_;
  Cancel stop_watching_;
  Cancel recheck_;
  std::vector<Cancel> lookups_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<PublicIpLookup> lookup_;
};

}  // namespace ondara::core
