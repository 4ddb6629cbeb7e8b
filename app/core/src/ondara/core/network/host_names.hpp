#pragma once
// The app's one cache of reverse-DNS names. Views ask while they draw: a name not known yet comes
// back absent at once, a lookup starts in the background (at most four at a time, never for a
// private address), and `namesChanged` tells the views to draw again when it ends. A failed
// lookup is asked again after ten minutes; the cache is emptied whole when it reaches 4096
// entries.
//
// Main thread only. Lookups run on detached threads that touch none of the cache, so quitting
// never waits for a resolver that does not answer.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <QtCore/QObject>

#include "ondara/core/shell/signal_bus.hpp"

namespace ondara::core {

class PreferenceStore;

class HostNames final : public QObject {
  Q_OBJECT

 public:
  // A blocking reverse lookup of one address: the host name, or absent.
  using Resolver = std::function<std::optional<std::string>(const std::string& ip)>;
  // Seconds on any steady scale.
  using Clock = std::function<double()>;

  static constexpr double kRetryAfterSecs = 600;
  static constexpr std::size_t kCapacity = 4096;
  static constexpr int kMaxLookups = 4;

  // Over `resolver` (the system's by default), with reverse DNS on until told otherwise.
  explicit HostNames(Resolver resolver = systemLookup, QObject* parent = nullptr);
  ~HostNames() override;
  HostNames(const HostNames&) = delete;
  HostNames& operator=(const HostNames&) = delete;

  // The app's instance: the system resolver, following the shared preferences' switch.
  static HostNames& shared();

  // The name of `ip`, or absent: while reverse DNS is off, for a private address, while the
  // lookup runs, and for ten minutes after it found nothing. Never blocks.
  std::optional<std::string> name(const std::string& ip);

  // Reverse DNS on or off. Off hides every name from the next call on and starts no lookup; the
  // cache is kept, so switching it on again shows the old names at once.
  bool lookupsEnabled() const { return enabled_; }
  void setLookupsEnabled(bool on);
  // Takes the switch from "network.reverseDNS" of `store` now and again whenever the preferences
  // change, so that `name` reads a value in memory.
  void followPreferences(PreferenceStore& store, const SignalBus& over);

  void setClock(Clock clock) { clock_ = std::move(clock); }

  std::size_t size() const { return entries_.size(); }
  bool isPending(const std::string& ip) const { return pending_.contains(ip); }

  static bool isPrivate(const std::string& ip);
  static std::optional<std::string> rangeLabel(const std::string& ip);
  static std::optional<std::string> sanitize(const std::string& text);
  // getaddrinfo of the numeric address, then getnameinfo that insists on a name; sanitised.
  static std::optional<std::string> systemLookup(const std::string& ip);

 signals:
  void namesChanged();

 private:
  struct Entry {
    std::optional<std::string> name;
    double at = 0;
  };
  struct Workers;

  // One lookup thread: takes waiting addresses until none is left.
  static void runLookups(const std::shared_ptr<Workers>& workers);
  void finish(const std::string& ip, std::optional<std::string> name);
  double now() const;

  bool enabled_ = true;
  Clock clock_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_set<std::string> pending_;
  std::shared_ptr<Workers> workers_;
  ObserverToken preferences_;
};

}  // namespace ondara::core
