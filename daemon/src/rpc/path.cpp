/*
 * Answers three network requests by checking their parameters and then doing the system reads on
 * the probe pool, awaited from the handler's coroutine. `start_diagnose` spawns a run and replies
 * at once, while `compare_dns` and `get_network_paths` wait for their results and reply with them.
 * A pool task that fails and a system read that fails are told apart: both end in the internal
 * error code, each with its own text. The parameter helpers return none or a default instead of
 * throwing, so each handler chooses its own error reply.
 */
#include "rpc/path.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "lib/jsonrpc.hpp"
#include "path/blocking.hpp"
#include "path/dns.hpp"
#include "path/routes.hpp"
#include "path/run.hpp"
#include "path/settings.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc {

namespace {

// Shared by `path::target` and `get_network_paths`, so both reject a bad target with the same
// text.
constexpr const char* kTargetRule = "'target' must be a host name or an IPv4 address";
constexpr std::chrono::milliseconds kDnsQueryLimit{2000};

using Routes = ::ondac::platform::PlatformResult<std::vector<diagnose::Route>>;
using Interfaces = ::ondac::platform::PlatformResult<std::vector<diagnose::NetInterface>>;
using Resolvers = ::ondac::platform::PlatformResult<std::vector<diagnose::Resolver>>;

// Each handler returns this before it looks at the parameters, so without a prober even a
// malformed request is answered with -32003.
JsonRpcResponse path_not_served(std::optional<Json> id) {
  return JsonRpcResponse::err(kNotSupported, "network diagnose is not available on this daemon", std::move(id));
}

// A present, non-null member.
const Json* path_member(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(key);
  if (found == params.end() || found->is_null()) return nullptr;
  // Points into `params`, so the result may be used only while the request lives unchanged.
  return &*found;
}

// A value that is no string and a string that breaks the host-name rule both give none, so callers
// need one error text for the two.
std::optional<std::string> path_host_name(const Json& value) {
  const auto* text = value.get_ptr<const std::string*>();
  if (text == nullptr) return std::nullopt;
  return ::ondac::daemon::path::host_name(*text);
}

}  // namespace

namespace path {

Result<std::string, std::string> target(const Json& params) {
  // The `contains` check has to come first: reading a missing key through a const object is not
  // allowed. A null target gets through here and is then rejected by `path_host_name` as a
  // non-string.
  const Json* value = params.is_object() && params.contains("target") ? &params["target"] : nullptr;
  auto name = value ? path_host_name(*value) : std::nullopt;
  if (!name) return Failure{std::string(kTargetRule)};
  return std::move(*name);
}

std::uint64_t run_number(const Json& params) {
  const Json* value = path_member(params, "run");
  if (value == nullptr) return 1;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A non-negative number may also be held as signed. The sign is checked before the cast, since
  // -1 would otherwise become 2^64-1.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return 1;
}

}  // namespace path

// Checks the whole request before touching the connection's current run, so a rejected request
// leaves that run going. The reply does not wait for the new run; it repeats the run number and
// target and gives the plan's figures.
asio::awaitable<JsonRpcResponse> start_diagnose(ConnectionContext& context, const JsonRpcRequest& request) {
  const Services& services = *context.services;
  if (!services.prober) co_return path_not_served(request.id);
  auto checked = path::target(request.params);
  if (!checked.ok()) co_return invalid_params(checked.error(), request.id);
  const std::uint64_t run = path::run_number(request.params);
  const Json* trace_value = path_member(request.params, "trace");
  // Only a JSON `false` turns tracing off; 0, "no" and null all count as true.
  const bool trace = trace_value != nullptr && trace_value->is_boolean() ? trace_value->get<bool>() : true;

  // Comes before the spawn and `arm` below, so that it applies to the earlier run and not to the
  // new one.
  context.diagnose.stop();
  // One token goes both into the run's inputs and to `arm`. Being a child of the shutdown token,
  // it is cancelled with the daemon's shutdown too.
  const sync::CancellationToken token = services.shutdown.child();
  ::ondac::daemon::path::RunInputs inputs(context.diagnose.events());
  inputs.prober = services.prober;
  inputs.target = checked.value();
  inputs.run = run;
  inputs.token = token;
  inputs.plan = services.plan;
  // Changes the run's own copy of the plan; the plan in the services stays as it is for later
  // runs.
  inputs.plan.trace = trace;
  inputs.pool = services.probe_pool;
  inputs.names = services.names;
  inputs.ids = services.echo_ids;
  inputs.pid = services.daemon_pid;
  auto executor = co_await asio::this_coro::executor;
  // With `detached` nothing awaits the run, and an exception that leaves it is dropped.
  asio::co_spawn(executor, ::ondac::daemon::path::run(std::move(inputs)), asio::detached);
  context.diagnose.arm(token);

  Json result = Json::object();
  result["run"] = run;
  result["target"] = std::move(checked).value();
  result["trace"] = trace;
  result["probes_per_hop"] = services.plan.probes_per_hop;
  result["max_hops"] = services.plan.max_hops;
  result["pings"] = services.plan.pings;
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

// One pool task reads the network, the checks are derived from the resolvers and the configured
// public servers, and one query is posted for each check. A failed query becomes an entry in the
// comparison instead of failing the whole reply.
asio::awaitable<JsonRpcResponse> compare_dns(ConnectionContext& context, const JsonRpcRequest& request) {
  const Services& services = *context.services;
  if (!services.prober) co_return path_not_served(request.id);
  std::string name = services.dns.default_name;
  // An absent or null name keeps the default; a present one that breaks the rule is an error and
  // does not fall back.
  if (const Json* value = path_member(request.params, "name")) {
    auto checked = path_host_name(*value);
    if (!checked) co_return invalid_params("'name' must be a host name", request.id);
    name = std::move(*checked);
  }

  // The routes and resolvers decide; the interfaces only add the link kinds of tunnels.
  struct Network {
    Routes routes;
    Resolvers resolvers;
    Interfaces interfaces;
  };
  // The reads may block, so they run together as one pool task that holds its own copy of the
  // prober handle.
  std::function<Network()> read = [prober = services.prober]() {
    auto routes = prober->routes();
    auto resolvers = prober->resolvers();
    auto interfaces = prober->interfaces();
    return Network{std::move(routes), std::move(resolvers), std::move(interfaces)};
  };
  auto network = co_await ::ondac::daemon::path::blocking<Network>(services.probe_pool, std::move(read));
  // Tells whether the task itself came through; whether each read worked is asked separately
  // below.
  if (!network.ok()) {
    co_return JsonRpcResponse::err(kInternalError, fmt::format("probe task failed: {}", network.error()), request.id);
  }
  const Network& net = network.value();
  if (!net.routes.ok()) {
    co_return JsonRpcResponse::err(kInternalError, fmt::format("cannot read the network: {}", net.routes.error().text()),
                                   request.id);
  }
  if (!net.resolvers.ok()) {
    co_return JsonRpcResponse::err(kInternalError,
                                   fmt::format("cannot read the network: {}", net.resolvers.error().text()), request.id);
  }
  // A named local lets `interfaces` bind to either list without a copy. It has to outlive the loop
  // at the end, which still reads through that reference.
  const std::vector<diagnose::NetInterface> no_interfaces;
  const auto& interfaces = net.interfaces.ok() ? net.interfaces.value() : no_interfaces;
  const auto checks = ::ondac::daemon::path::dns::checks(net.resolvers.value(), services.dns.publics());

  // Every query starts now; the answers are taken in check order.
  using Query = ::ondac::platform::PlatformResult<diagnose::DnsProbe>;
  auto executor = co_await asio::this_coro::executor;
  std::vector<::ondac::daemon::path::Pending<Query>> queries;
  queries.reserve(checks.size());
  for (const auto& check : checks) {
    // The query runs later on a pool thread, so the check and the name are captured by value.
    // `via` then points into the lambda's own copy of the check.
    std::function<Query()> ask = [prober = services.prober, check, name]() {
      const std::optional<std::string_view> via =
          check.interface ? std::optional<std::string_view>(*check.interface) : std::nullopt;
      return prober->dns_query(check.address, name, via, kDnsQueryLimit);
    };
    // All queries are posted before the first is awaited. With enough free threads, three
    // resolvers that each use up the 2000 ms limit cost about 2 seconds together, not 6.
    queries.push_back(::ondac::daemon::path::post_blocking<Query>(services.probe_pool, executor, std::move(ask)));
  }
  diagnose::DnsComparison comparison;
  comparison.name = name;
  // `queries[i]` belongs to `checks[i]`, so the results keep the order of the checks whichever
  // answer arrives first.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    ::ondac::daemon::path::Pending<Query> pending = std::move(queries[i]);
    auto answer = co_await ::ondac::daemon::path::await_blocking<Query>(std::move(pending));
    ::ondac::daemon::path::dns::QueryOutcome outcome;
    // Both kinds of failure become a text and a success keeps the probe, so each check yields one
    // result.
    if (!answer.ok()) {
      outcome = fmt::format("query task failed: {}", answer.error());
    } else if (!answer.value().ok()) {
      outcome = answer.value().error().text();
    } else {
      outcome = answer.value().value();
    }
    comparison.results.push_back(::ondac::daemon::path::dns::result(checks[i], outcome, net.routes.value(), interfaces));
  }
  co_return serialize_ok(comparison, request.id);
}

// The target is optional: without one the paths are built from the routes and interfaces alone. A
// given name is resolved before the network is read, and one that does not resolve is answered as
// an invalid parameter.
asio::awaitable<JsonRpcResponse> get_network_paths(ConnectionContext& context, const JsonRpcRequest& request) {
  const Services& services = *context.services;
  if (!services.prober) co_return path_not_served(request.id);
  std::optional<std::pair<std::string, Ipv4Addr>> target;
  if (const Json* value = path_member(request.params, "target")) {
    auto checked = path_host_name(*value);
    if (!checked) co_return invalid_params(kTargetRule, request.id);
    auto address = co_await ::ondac::daemon::path::resolve(*checked, services.probe_pool, services.names);
    if (!address.ok()) co_return invalid_params(address.error(), request.id);
    // The name is moved only now, after the awaited resolve has finished with it.
    target.emplace(std::move(*checked), address.value());
  }
  struct Network {
    Routes routes;
    Interfaces interfaces;
  };
  std::function<Network()> read = [prober = services.prober]() {
    auto routes = prober->routes();
    auto interfaces = prober->interfaces();
    return Network{std::move(routes), std::move(interfaces)};
  };
  auto network = co_await ::ondac::daemon::path::blocking<Network>(services.probe_pool, std::move(read));
  if (!network.ok()) {
    co_return JsonRpcResponse::err(kInternalError, fmt::format("probe task failed: {}", network.error()), request.id);
  }
  const Network& net = network.value();
  if (!net.routes.ok()) {
    co_return JsonRpcResponse::err(kInternalError, fmt::format("cannot read the network: {}", net.routes.error().text()),
                                   request.id);
  }
  // Here the interfaces are required, whereas `compare_dns` goes on without them.
  if (!net.interfaces.ok()) {
    co_return JsonRpcResponse::err(kInternalError,
                                   fmt::format("cannot read the network: {}", net.interfaces.error().text()), request.id);
  }
  co_return serialize_ok(::ondac::daemon::path::routes::paths(net.routes.value(), net.interfaces.value(), target),
                         request.id);
}

}  // namespace ondac::daemon::rpc
