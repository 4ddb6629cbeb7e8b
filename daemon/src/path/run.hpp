#pragma once
// One network path run: resolve the target, find the interface its route leaves on, trace the
// hops with echoes of rising time-to-live, then ping the target at a steady pace. Every finding
// goes out as a diagnose event on the connection's channel; the last event says how it ended.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "diagnose/diagnose.hpp"
#include "lib/ipv4.hpp"
#include "lib/result.hpp"
#include "path/plan.hpp"
#include "sync/cancellation.hpp"
#include "sync/channel.hpp"

namespace ondac::platform {
class PathProber;
}

namespace ondac::daemon::path {

using EventSender = sync::ChannelSender<diagnose::DiagnoseEvent>;

struct RunInputs {
  explicit RunInputs(EventSender sender) : events(std::move(sender)) {}

  std::shared_ptr<::ondac::platform::PathProber> prober;
  std::string target;  // checked and trimmed
  std::uint64_t run = 1;
  EventSender events;
  sync::CancellationToken token;  // a child of the daemon's shutdown token
  ProbePlan plan;
  Pool pool;
  NameLookup names;
  std::shared_ptr<EchoIds> ids;  // none: the designed identifier as it is
  std::int32_t pid = 0;          // the daemon's, for the echo identifier
};

struct Outcome {
  enum class Kind { Finished, Closed, Failed };
  Kind kind = Kind::Finished;
  std::string error;
};

// A dotted IPv4 target as it is; otherwise the lookup's first IPv4 address, waited for at most
// the lookup's limit.
asio::awaitable<Result<Ipv4Addr, std::string>> resolve(const std::string& target, const Pool& pool,
                                                       const NameLookup& names);

// One echo on the pool: the answer, none after the timeout, or "probe failed: {}" /
// "probe task failed: {}".
asio::awaitable<Result<std::optional<diagnose::EchoReply>, std::string>> echo(
    std::shared_ptr<::ondac::platform::PathProber> prober, const Pool& pool, Ipv4Addr address,
    std::uint8_t ttl, std::uint16_t identifier, std::uint16_t sequence, std::chrono::milliseconds timeout);

// The run's work without its stop and its done event.
asio::awaitable<Outcome> measure(RunInputs in);

// The whole run, raced against its token, ending with one done event (dropped when the channel
// has closed).
asio::awaitable<void> run(RunInputs in);

}  // namespace ondac::daemon::path
