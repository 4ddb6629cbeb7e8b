#pragma once
// A path prober whose answers the test scripts: echoes by time-to-live, a routing table, the
// interfaces, the resolvers and DNS answers by server. Every call is recorded.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "traits.hpp"

namespace ondac::daemon::path::test {

struct EchoCall {
  Ipv4Addr target;
  std::uint8_t ttl = 0;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};

class FakeProber final : public ::ondac::platform::PathProber {
 public:
  template <class T>
  using R = ::ondac::platform::PlatformResult<T>;
  using PlatformError = ::ondac::platform::PlatformError;

  // The answer to an echo of this time-to-live (64 for pings) and probe sequence.
  std::function<R<std::optional<diagnose::EchoReply>>(const EchoCall&)> on_echo =
      [](const EchoCall&) { return R<std::optional<diagnose::EchoReply>>(std::optional<diagnose::EchoReply>{}); };
  R<std::vector<diagnose::Route>> route_table = std::vector<diagnose::Route>{};
  R<std::vector<diagnose::NetInterface>> interface_list = std::vector<diagnose::NetInterface>{};
  R<std::vector<diagnose::Resolver>> resolver_list = std::vector<diagnose::Resolver>{};
  // By server; a server without an entry times out. Runs on the query's worker.
  std::function<R<diagnose::DnsProbe>(Ipv4Addr, std::string_view, std::optional<std::string_view>)> on_query;

  R<std::optional<diagnose::EchoReply>> echo(Ipv4Addr target, std::uint8_t ttl, std::uint16_t identifier,
                                             std::uint16_t sequence, std::chrono::milliseconds) override {
    EchoCall call{target, ttl, identifier, sequence};
    {
      std::lock_guard lock(mutex_);
      echoes.push_back(call);
    }
    return on_echo(call);
  }
  R<std::vector<diagnose::Route>> routes() override { return route_table; }
  R<std::vector<diagnose::NetInterface>> interfaces() override { return interface_list; }
  R<std::vector<diagnose::Resolver>> resolvers() override { return resolver_list; }
  R<diagnose::DnsProbe> dns_query(Ipv4Addr server, std::string_view name, std::optional<std::string_view> interface,
                                  std::chrono::milliseconds) override {
    {
      std::lock_guard lock(mutex_);
      queries.push_back({server, std::string(name)});
    }
    if (on_query) return on_query(server, name, interface);
    return diagnose::DnsProbe{diagnose::DnsTimeout{}};
  }

  std::vector<EchoCall> echoes;
  std::vector<std::pair<Ipv4Addr, std::string>> queries;

 private:
  std::mutex mutex_;
};

inline diagnose::EchoReply reply_from(Ipv4Addr from, std::uint8_t type, double rtt = 1.5) {
  return diagnose::EchoReply{from, rtt, type, 0};
}

}  // namespace ondac::daemon::path::test
