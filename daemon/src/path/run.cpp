/*
 * Drives one path run from the target's text to its final event. `run` races `measure` against the
 * stop token and alone writes the done event, so the steps inside `measure` only return an
 * outcome. Name lookup, route reading and echoes all go through `blocking`, which hands them to
 * the pool while the coroutine waits. Steps follow one another strictly: a single echo is awaited
 * at a time, and each event is queued before the next probe starts. Failures travel as values,
 * with the failure of the job kept apart from the failure of the work it did.
 */
#include "path/run.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <functional>

#include <chrono>
#include <cstring>
#include <utility>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "path/blocking.hpp"
#include "path/routes.hpp"
#include "traits.hpp"

namespace ondac::daemon::path {

namespace {

// Whole seconds are shown as such: 8000 ms reads "8 s", 1500 ms reads "1500 ms".
std::string run_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// Queues one event, waiting for room; false once the connection's end of the channel is gone.
asio::awaitable<bool> run_emit(EventSender& events, diagnose::DiagnoseEvent event) {
  const bool sent = co_await events.send(std::move(event));
  co_return sent;
}

}  // namespace

Result<std::optional<Ipv4Addr>, std::string> system_lookup(const std::string& host) {
  addrinfo hints{};
  // Asking for every family lets a host with only IPv6 addresses succeed with an empty result,
  // which `resolve` words differently from a failed lookup.
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the system from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "0", &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the real cause is in errno, which must be read before another call changes
    // it.
    std::string text = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    return Failure{std::move(text)};
  }
  std::optional<Ipv4Addr> out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    sockaddr_in in{};
    std::memcpy(&in, a->ai_addr, sizeof in);
    // The socket address is in network byte order, hence ntohl. The first IPv4 entry wins, in the
    // order the system gave.
    out = Ipv4Addr::from_bits(ntohl(in.sin_addr.s_addr));
    break;
  }
  ::freeaddrinfo(list);
  return out;
}

asio::awaitable<Result<Ipv4Addr, std::string>> resolve(const std::string& target, const Pool& pool,
                                                       const NameLookup& names) {
  using namespace asio::experimental::awaitable_operators;
  if (auto ip = Ipv4Addr::parse(target)) co_return *ip;
  using Lookup = Result<std::optional<Ipv4Addr>, std::string>;
  // The job holds its own copies of the lookup and the name, because it may still be running on
  // its worker after the limit has passed and this coroutine has ended.
  std::function<Lookup()> work = [lookup = names.lookup, target]() { return lookup(target); };
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer limit(executor, names.limit);
  auto asking = blocking<Lookup>(pool, std::move(work));
  auto expiring = limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // The first to finish cancels the other. Index 1 is the timer; a lookup that ends later has its
  // answer dropped.
  auto first = co_await (std::move(asking) || std::move(expiring));
  if (first.index() == 1) {
    co_return Failure{fmt::format("cannot resolve {}: no answer within {}", target, run_limit_text(names.limit))};
  }
  auto answer = std::move(std::get<0>(first));
  // Three layers are opened in turn: the job itself (it threw or was dropped), the lookup's own
  // error, and a lookup that worked but found no IPv4 address.
  if (!answer.ok()) co_return Failure{fmt::format("probe task failed: {}", answer.error())};
  if (!answer.value().ok()) co_return Failure{fmt::format("cannot resolve {}: {}", target, answer.value().error())};
  if (!answer.value().value()) co_return Failure{fmt::format("{} has no IPv4 address", target)};
  co_return *answer.value().value();
}

asio::awaitable<Result<std::optional<diagnose::EchoReply>, std::string>> echo(
    std::shared_ptr<::ondac::platform::PathProber> prober, const Pool& pool, Ipv4Addr address,
    std::uint8_t ttl, std::uint16_t identifier, std::uint16_t sequence, std::chrono::milliseconds timeout) {
  using Answer = ::ondac::platform::PlatformResult<std::optional<diagnose::EchoReply>>;
  // The shared pointer in the job keeps the prober alive if the wait is cancelled while the echo
  // is still under way.
  std::function<Answer()> work = [prober, address, ttl, identifier, sequence, timeout]() {
    return prober->echo(address, ttl, identifier, sequence, timeout);
  };
  auto answer = co_await blocking<Answer>(pool, std::move(work));
  if (!answer.ok()) co_return Failure{fmt::format("probe task failed: {}", answer.error())};
  if (!answer.value().ok()) co_return Failure{fmt::format("probe failed: {}", answer.value().error().text())};
  co_return std::move(answer.value()).value();
}

asio::awaitable<Outcome> measure(RunInputs in) {
  auto ip = co_await resolve(in.target, in.pool, in.names);
  if (!ip.ok()) co_return Outcome{Outcome::Kind::Failed, std::move(ip).error()};
  const Ipv4Addr address = ip.value();

  using Table = ::ondac::platform::PlatformResult<std::vector<diagnose::Route>>;
  std::function<Table()> read = [prober = in.prober]() { return prober->routes(); };
  auto table = co_await blocking<Table>(in.pool, std::move(read));
  std::optional<std::string> interface;
  // The interface is only information for the event: when the table cannot be read or holds no
  // route, the run goes on without it.
  if (table.ok() && table.value().ok()) {
    if (const auto* route = routes::route_for(table.value().value(), address)) interface = route->interface;
  }

  diagnose::ResolvedEvent resolved{in.run, in.target, address, std::move(interface)};
  // A false result means nobody receives the events any more, so the run ends before sending any
  // echo.
  const bool resolved_sent = co_await run_emit(in.events, std::move(resolved));
  if (!resolved_sent) co_return Outcome{Outcome::Kind::Closed, {}};

  // Mixes process and run number so that different daemons and runs tend to differ, then keeps 16
  // bits: pid 70000 with run 1 gives 70001, which is cut to 4465.
  const auto designed = static_cast<std::uint16_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(in.pid)) ^ in.run) & 0xffffu);
  // The lease lives in this coroutine's frame, so the identifier is given back on every way out,
  // cancellation included.
  std::optional<EchoIds::Lease> lease = in.ids ? EchoIds::take(in.ids, designed) : std::optional<EchoIds::Lease>{};
  if (in.ids && !lease) co_return Outcome{Outcome::Kind::Failed, "every echo identifier is held by a run"};
  const std::uint16_t identifier = lease ? lease->id() : designed;
  // One counter serves trace and pings, so the first ping continues where the trace stopped: after
  // 8 hops of 3 probes it carries 25.
  std::uint16_t sequence = 0;
  const ProbePlan& plan = in.plan;

  if (plan.trace) {
    unsigned silent = 0;
    // The counter is wider than the 8-bit `max_hops`; an 8-bit one would wrap at 255 and never
    // pass that limit.
    for (unsigned ttl = 1; ttl <= plan.max_hops; ++ttl) {
      bool answered = false;
      bool reached = false;
      for (unsigned probe = 0; probe < plan.probes_per_hop; ++probe) {
        ++sequence;
        auto reply = co_await echo(in.prober, in.pool, address, static_cast<std::uint8_t>(ttl), identifier,
                                   sequence, plan.timeout);
        if (!reply.ok()) co_return Outcome{Outcome::Kind::Failed, std::move(reply).error()};
        if (const auto& r = reply.value()) {
          answered = true;
          // The target is reached when it answers itself, or when a destination-unreachable
          // message (type 3) comes from another machine, since no later hop would get further. One
          // from 127.x.x.x is this machine's own and does not count.
          if (r->from == address || (r->icmp_type == 3 && r->from.octets[0] != 127)) reached = true;
        }
        diagnose::HopEvent hop{in.run, static_cast<std::uint8_t>(ttl), static_cast<std::uint8_t>(probe),
                               reply.value()};
        const bool hop_sent = co_await run_emit(in.events, std::move(hop));
        if (!hop_sent) co_return Outcome{Outcome::Kind::Closed, {}};
      }
      // One answer among a hop's probes resets the count. With a limit of 3, answers up to hop 4
      // and silence at 5, 6 and 7 end the trace after hop 7.
      silent = answered ? 0 : silent + 1;
      if (reached || silent >= plan.silent_hops) break;
    }
  }

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pace(executor);
  for (unsigned i = 0; i < plan.pings; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ++sequence;
    auto reply = co_await echo(in.prober, in.pool, address, 64, identifier, sequence, plan.timeout);
    if (!reply.ok()) co_return Outcome{Outcome::Kind::Failed, std::move(reply).error()};
    std::optional<double> rtt;
    // Only an echo reply (type 0) from the target itself gives a time; an ICMP error from a router
    // leaves the ping without one, like a timeout.
    if (const auto& r = reply.value(); r && r->icmp_type == 0 && r->from == address) rtt = r->rtt_ms;
    diagnose::PingEvent ping{in.run, static_cast<std::uint16_t>(i), rtt};
    const bool ping_sent = co_await run_emit(in.events, std::move(ping));
    if (!ping_sent) co_return Outcome{Outcome::Kind::Closed, {}};
    if (i + 1 < plan.pings) {
      // The deadline counts from the start of the ping: with a 1000 ms interval, an echo that took
      // 300 ms is followed by a 700 ms wait. A deadline already past lets the next ping start at
      // once.
      pace.expires_at(start + plan.interval);
      auto waited = co_await pace.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (std::get<0>(waited)) co_return Outcome{Outcome::Kind::Closed, {}};  // the run's stop
    }
  }
  co_return Outcome{};
}

asio::awaitable<void> run(RunInputs in) {
  using namespace asio::experimental::awaitable_operators;
  // Token, sender and run number are taken out first, because `in` is moved into `measure` and the
  // done event still needs them.
  const sync::CancellationToken token = in.token;
  EventSender events = in.events;
  const std::uint64_t number = in.run;
  auto stopping = token.cancelled();
  auto measuring = measure(std::move(in));
  auto first = co_await (std::move(stopping) || std::move(measuring));
  // "stopped" is the starting value and also stands for a closed channel, which neither branch
  // below changes.
  diagnose::DoneEvent done{number, "stopped", std::nullopt};
  if (first.index() == 1) {
    const Outcome& outcome = std::get<1>(first);
    if (outcome.kind == Outcome::Kind::Finished) done.reason = "finished";
    if (outcome.kind == Outcome::Kind::Failed) {
      done.reason = "failed";
      done.error = outcome.error;
    }
  }
  // A stop may come while the outcome was being written: stopped is what the caller asked for.
  if (token.is_cancelled()) {
    done.reason = "stopped";
    done.error.reset();
  }
  (void)co_await run_emit(events, std::move(done));
}

}  // namespace ondac::daemon::path
