/*
 * Answers name queries from memory and fills the gaps with blocking lookups on background threads.
 * name checks the cache, marks an unknown address as pending and queues it in Workers; runLookups
 * takes it from there and posts the answer back to finish on the owner's thread. entries_ and
 * pending_ are used on that thread alone and need no lock, while the state in Workers is touched
 * under its mutex once the constructor is done.
 */
#include "ondara/core/network/host_names.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/model/network/host_name_rules.hpp"

namespace ondara::core {

// What the lookup threads share with the cache: the addresses waiting, how many threads run, and
// where answers go. The cache clears `receiver` when it goes, under the lock, so a thread that
// ends later posts nothing.
struct HostNames::Workers {
  std::mutex mutex;
  std::deque<std::string> waiting;
  // Counted up before the thread starts, so that quick calls in a row cannot start more than
  // kMaxLookups threads.
  int running = 0;
  HostNames* receiver = nullptr;
  Resolver resolver;
};

HostNames::HostNames(Resolver resolver, QObject* parent)
    : QObject(parent), workers_(std::make_shared<Workers>()) {
  workers_->resolver = std::move(resolver);
  workers_->receiver = this;
}

HostNames::~HostNames() {
  const std::lock_guard lock(workers_->mutex);
  workers_->receiver = nullptr;
  workers_->waiting.clear();
}

HostNames& HostNames::shared() {
  // Never destroyed: views may ask until the very end, and a lookup may still be running.
  static HostNames* const instance = [] {
    auto* names = new HostNames();
    names->followPreferences(SharedPreferences::defaults(), SharedPreferences::bus());
    return names;
  }();
  return *instance;
}

void HostNames::setLookupsEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  emit namesChanged();
}

void HostNames::followPreferences(PreferenceStore& store, const SignalBus& over) {
  setLookupsEnabled(SharedPreferences::reverseDnsEnabled(store));
  // store is held by reference, so it must outlive this observer.
  preferences_ = SharedPreferences::observe(
      [this, &store] { setLookupsEnabled(SharedPreferences::reverseDnsEnabled(store)); }, over, store);
}

double HostNames::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<std::string> HostNames::name(const std::string& ip) {
  if (!enabled_) return std::nullopt;
  if (isPrivate(ip)) return std::nullopt;
  if (const auto it = entries_.find(ip); it != entries_.end()) {
    // A found name has no age limit; it stays until the whole cache is emptied. A failure stored
    // at 1000 s answers absent until 1600 s, then falls through to a new lookup.
    if (it->second.name) return it->second.name;
    if (now() - it->second.at < kRetryAfterSecs) return std::nullopt;
  }
  if (pending_.contains(ip)) return std::nullopt;

  pending_.insert(ip);
  bool start_thread = false;
  {
    const std::lock_guard lock(workers_->mutex);
    workers_->waiting.push_back(ip);
    if (workers_->running < kMaxLookups) {
      ++workers_->running;
      start_thread = true;
    }
  }
  if (start_thread) {
    try {
      // The thread holds the shared Workers and not this, so the cache can be destroyed during a
      // lookup.
      std::thread([workers = workers_] { runLookups(workers); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this address counts as a failed lookup, to be tried again later.
      {
        const std::lock_guard lock(workers_->mutex);
        --workers_->running;
        std::erase(workers_->waiting, ip);
      }
      finish(ip, std::nullopt);
    }
  }
  return std::nullopt;
}

void HostNames::finish(const std::string& ip, std::optional<std::string> name) {
  if (entries_.size() >= kCapacity) entries_.clear();
  entries_[ip] = Entry{std::move(name), now()};
  // The address leaves pending_ before the signal, so a listener that asks again at once meets a
  // settled entry.
  pending_.erase(ip);
  emit namesChanged();
}

bool HostNames::isPrivate(const std::string& ip) { return model::HostNameRules::is_private(ip); }

std::optional<std::string> HostNames::rangeLabel(const std::string& ip) {
  return model::HostNameRules::range_label(ip);
}

std::optional<std::string> HostNames::sanitize(const std::string& text) {
  return model::HostNameRules::sanitize(text);
}

std::optional<std::string> HostNames::systemLookup(const std::string& ip) {
  addrinfo hints{};
  // AI_NUMERICHOST keeps getaddrinfo from resolving anything: it only turns the text into a socket
  // address.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(ip.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  char host[1025];
  std::memset(host, 0, sizeof host);
  const int rc = getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  freeaddrinfo(found);
  if (rc != 0) return std::nullopt;
  // Invalid UTF-8 cannot pass the host-name check, so the bytes are checked as they are.
  return sanitize(std::string(host, ::strnlen(host, sizeof host)));
}

void HostNames::runLookups(const std::shared_ptr<Workers>& workers) {
  for (;;) {
    std::string ip;
    Resolver resolver;
    {
      const std::lock_guard lock(workers->mutex);
      if (workers->waiting.empty() || !workers->receiver) {
        // The empty check and the count change share one lock: name either sees this thread still
        // counted and the address gets taken, or sees a free slot and starts another. Split apart,
        // an address could wait with no thread to take it.
        --workers->running;
        return;
      }
      ip = std::move(workers->waiting.front());
      workers->waiting.pop_front();
      // A copy, so that the slow call below runs without the lock and does not hold up name.
      resolver = workers->resolver;
    }
    std::optional<std::string> name = resolver ? resolver(ip) : std::nullopt;
    // The lock is held while posting, so the destructor cannot clear the receiver between the test
    // and the post; a call already posted is dropped by Qt along with its receiver.
    const std::lock_guard lock(workers->mutex);
    if (auto* receiver = workers->receiver) {
      QMetaObject::invokeMethod(
          receiver,
          [receiver, ip = std::move(ip), name = std::move(name)]() mutable {
            receiver->finish(ip, std::move(name));
          },
          Qt::QueuedConnection);
    }
  }
}

}  // namespace ondara::core
