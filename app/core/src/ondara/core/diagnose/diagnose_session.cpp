/*
 * Turns a typed target or a chosen hop into a numbered run at the daemon and folds the events
 * pushed back into the state the view reads. start and pingHop both go through begin, which takes
 * a new number, and receive drops events carrying any other, so late events of a replaced run
 * change nothing. stop keeps the number, so what still arrives for that run is applied. The free
 * function at the end collects this machine's router and resolver addresses.
 */
#include "ondara/core/diagnose/diagnose_session.hpp"

#include <algorithm>
#include <map>

#include <QtCore/QDateTime>
#include <QtCore/QRandomGenerator>

#include "sys/netconfig.hpp"
#include "sys/routes.hpp"

namespace ondara::core {

const char* const DiagnoseSession::kInvalidTarget = "Enter a host name or an IPv4 address.";
const char* const DiagnoseSession::kProbeFailed = "The probe failed.";
const char* const DiagnoseSession::kConnectionGone = "The connection to the daemon closed.";

DiagnoseSession::DiagnoseSession(Send send, Random random, QObject* parent)
    : QObject(parent), send_(std::move(send)) {
  const std::uint64_t r = random ? random() : QRandomGenerator::global()->generate64();
  // Gives 1 to 2^40. begin raises it before sending, so a random value of 0 makes 2 the first
  // number on the wire.
  run_ = r % kRunRange + 1;
  clock_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
}

void DiagnoseSession::start(const std::string& text) {
  const auto target = validTarget(text);
  // A bad target changes only the failure text; a run under way and its results stay.
  if (!target) {
    failure_ = kInvalidTarget;
    emit changed();
    return;
  }
  target_ = target;
  ping_target_ = target;
  target_ip_.reset();
  interface_.reset();
  ping_ = {};
  route_ = {};
  route_settled_ = false;
  failure_.reset();
  begin(*target, true);
}

void DiagnoseSession::begin(const std::string& target, bool trace) {
  // Raised before the request goes out, so that an answer arriving during send_ already matches.
  ++run_;
  is_running_ = true;
  ended_by_daemon_ = false;
  started_at_ = clock_();
  emit changed();
  // Last: the request may fail at once and end the run through startRefused.
  if (send_) send_(Request::start(run_, target, trace));
}

void DiagnoseSession::stop() {
  if (!is_running_) return;
  // Cleared before the request is sent: the daemon's later "stopped" event then finds no run under
  // way, and a closing connection is not reported as a failure.
  is_running_ = false;
  ended_by_daemon_ = false;
  emit changed();
  if (send_) send_(Request::stop());
}

void DiagnoseSession::pingHop(const std::string& ip) {
  // Asking again for the hop already pinged does nothing, even when its run has ended.
  if (ping_target_ && *ping_target_ == ip) return;
  ping_target_ = ip;
  // Only the ping series restarts; the route and the target's address stay, since this run does
  // not trace.
  ping_ = {};
  failure_.reset();
  begin(ip, false);
}

void DiagnoseSession::connectionClosed() {
  // A daemon that shuts down gracefully first ends the run as stopped, then closes.
  if (!is_running_ && !ended_by_daemon_) return;
  is_running_ = false;
  // With both flags down, a second close returns early.
  ended_by_daemon_ = false;
  failure_ = kConnectionGone;
  emit changed();
}

void DiagnoseSession::startRefused() {
  if (!is_running_) return;
  is_running_ = false;
  emit changed();
}

void DiagnoseSession::receive(const model::DiagnoseEvent& event) {
  if (event.run != run_) return;
  if (event.event == "resolved") {
    // While a hop is pinged the two differ, and the hop's address must not replace the target's.
    if (ping_target_ != target_) return;
    target_ip_ = event.ip;
    interface_ = event.interface;
  } else if (event.event == "hop") {
    // A TTL is one byte on the wire; anything else is not a probe of this trace.
    if (!event.ttl || *event.ttl < 1 || *event.ttl > 255) return;
    model::TraceProbe probe;
    probe.hop = static_cast<int>(*event.ttl);
    // A probe without a reply is still added, with no address or time.
    if (event.reply) {
      probe.ip = event.reply->from;
      probe.ms = event.reply->rtt_ms;
    }
    route_.add(probe);
  } else if (event.event == "ping") {
    if (!event.seq) return;
    ping_.add(*event.seq, event.rtt_ms);
    // This also settles a trace cut short by pingHop, whose own events no longer match run_.
    route_settled_ = true;
  } else if (event.event == "done") {
    // Stopped while still running here: nobody on this side asked for it.
    ended_by_daemon_ = is_running_ && event.reason == "stopped";
    // Cleared only after the line above has read it; the other way round ended_by_daemon_ could
    // never become true.
    is_running_ = false;
    if (event.reason == "failed") {
      failure_ = event.error.value_or(kProbeFailed);
    } else if (event.reason == "finished") {
      route_settled_ = true;
    }
  } else {
    return;
  }
  emit changed();
}

std::vector<model::QuickTarget> system_quick_targets() {
  model::GlobalRoute global;
  // Each interface's preferred default route, and the main table's.
  std::map<std::string, ondac::sys::DefaultRoute> own_default;
  std::optional<ondac::sys::DefaultRoute> main_default;
  constexpr std::uint32_t kMainTable = 254;
  if (auto routes = ondac::sys::read_default_routes(); routes.ok()) {
    for (const auto& r : routes.value()) {
      auto it = own_default.find(r.interface);
      // The lowest metric wins and a tie keeps the first route read: metrics 600, then 100, leave
      // 100.
      if (it == own_default.end() || r.metric < it->second.metric) own_default[r.interface] = r;
      // Routes of other tables count for their interface above but never for the primary one.
      if (r.table == kMainTable && (!main_default || r.metric < main_default->metric)) main_default = r;
    }
  }
  if (main_default) {
    global.primary_interface = main_default->interface;
    if (main_default->gateway) global.router = main_default->gateway->to_string();
  }
  std::map<std::string, std::string> kinds;
  if (auto read = ondac::sys::read_link_kinds(); read.ok()) kinds = read.value();
  std::vector<model::NetworkService> services;
  if (auto addresses = ondac::sys::read_interface_addresses(); addresses.ok()) {
    for (const auto& [name, address] : addresses.value()) {
      auto it = std::find_if(services.begin(), services.end(),
                             [&name](const model::NetworkService& s) { return s.interface_name == name; });
      if (it == services.end()) {
        model::NetworkService service;
        service.interface_name = name;
        if (auto d = own_default.find(name); d != own_default.end() && d->second.gateway) {
          service.router = d->second.gateway->to_string();
        }
        if (auto k = kinds.find(name); k != kinds.end()) service.link_kind = k->second;
        services.push_back(std::move(service));
        // push_back may move the elements, so the iterator is taken anew before the address is
        // added.
        it = services.end() - 1;
      }
      it->addresses.push_back(address.to_string());
    }
  }
  std::sort(services.begin(), services.end(),
            [](const model::NetworkService& a, const model::NetworkService& b) { return a.interface_name < b.interface_name; });
  std::vector<std::string> dns;
  if (auto servers = ondac::sys::read_resolver_addresses(ondac::sys::Roots::live()); servers.ok()) {
    for (const auto& s : servers.value()) dns.push_back(s.to_string());
  }
  return model::system_targets(global, services, dns);
}

}  // namespace ondara::core
