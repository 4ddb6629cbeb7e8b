#pragma once
// What a network diagnose needs beside the prober: the pacing of a path run, the pool its blocking
// calls run on, the host-name lookup, the public resolvers of a DNS comparison, and the echo
// identifiers held by the runs in progress. Free of Asio, so that the connection context can hold
// them.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/ipv4.hpp"
#include "lib/result.hpp"

namespace ondac::daemon::path {

// The pacing and limits of one path run.
struct ProbePlan {
  std::chrono::milliseconds interval{1000};  // from the start of one ping to the start of the next
  std::chrono::milliseconds timeout{1000};   // of each echo
  std::uint16_t pings = 60;
  bool trace = true;
  std::uint8_t max_hops = 30;
  std::uint8_t probes_per_hop = 3;
  std::uint8_t silent_hops = 3;  // consecutive hops without any answer that end the trace
};

// Runs one job on the probe pool.
using Pool = std::function<void(std::function<void()>)>;

// The IPv4 address of a host name: none when it has only others; the error is the system's text.
using HostLookup = std::function<Result<std::optional<Ipv4Addr>, std::string>(const std::string& host)>;

// The system resolver (getaddrinfo), blocking: run it on the probe pool.
Result<std::optional<Ipv4Addr>, std::string> system_lookup(const std::string& host);

// How a target's name is found: the lookup and how long a run or a request waits for it.
struct NameLookup {
  HostLookup lookup = system_lookup;
  std::chrono::milliseconds limit{8000};
};

struct PublicResolver {
  std::string_view label;
  Ipv4Addr address;
};

// The public resolvers of a DNS comparison, in their fixed order, and the name it queries when
// the caller names none.
struct DnsSettings {
  static constexpr std::array<std::string_view, 4> kLabels = {"Google", "Cloudflare", "Quad9", "OpenDNS"};
  static constexpr std::array<Ipv4Addr, 4> kDefaultAddresses = {
      Ipv4Addr{{8, 8, 8, 8}}, Ipv4Addr{{1, 1, 1, 1}}, Ipv4Addr{{9, 9, 9, 9}}, Ipv4Addr{{208, 67, 222, 222}}};
  static constexpr std::string_view kDefaultName = "example.com";

  std::array<Ipv4Addr, 4> addresses = kDefaultAddresses;
  std::string default_name{kDefaultName};

  std::array<PublicResolver, 4> publics() const {
    return {PublicResolver{kLabels[0], addresses[0]}, PublicResolver{kLabels[1], addresses[1]},
            PublicResolver{kLabels[2], addresses[2]}, PublicResolver{kLabels[3], addresses[3]}};
  }
};

// The echo identifiers of the runs in progress. Raw sockets see every echo answer of the machine,
// so two runs sharing an identifier would take each other's answers: each run holds its own.
class EchoIds {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<EchoIds> owner, std::uint16_t id) : owner_(std::move(owner)), id_(id) {}
    Lease(Lease&& other) noexcept : owner_(std::move(other.owner_)), id_(other.id_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (owner_) owner_->release(id_);
    }
    std::uint16_t id() const { return id_; }

   private:
    std::shared_ptr<EchoIds> owner_;
    std::uint16_t id_;
  };

  // `wanted` when no run holds it, else the next free value above it (wrapping); none when all
  // 65536 are held.
  static std::optional<Lease> take(const std::shared_ptr<EchoIds>& ids, std::uint16_t wanted) {
    std::lock_guard lock(ids->mutex_);
    std::uint16_t id = wanted;
    for (std::uint32_t tries = 0; tries < 65536; ++tries, ++id) {
      if (ids->held_.insert(id).second) return Lease(ids, id);
    }
    return std::nullopt;
  }

  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  void release(std::uint16_t id) {
    std::lock_guard lock(mutex_);
    held_.erase(id);
  }

  mutable std::mutex mutex_;
  std::set<std::uint16_t> held_;
};

}  // namespace ondac::daemon::path
