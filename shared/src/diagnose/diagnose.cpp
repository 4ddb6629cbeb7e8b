/*
 * Writes the network path and DNS records as JSON objects, one write_json overload per record. An
 * event of a path run takes two steps: write_json opens the object, visits the variant and writes
 * the kind's name, then the matching event_members overload adds that kind's fields. The other
 * records go straight from struct to object, field by field in a fixed order.
 */
#include "diagnose/diagnose.hpp"

#include <type_traits>

#include "lib/json_sink.hpp"

namespace ondac::diagnose {

namespace {

// The event_members overloads write members only; the caller has opened the object and closes it
// afterwards.
void event_members(JsonSink& s, const ResolvedEvent& v) {
  member(s, "run", v.run);
  member(s, "target", v.target);
  member(s, "ip", v.ip);
  member(s, "interface", v.interface);
}

void event_members(JsonSink& s, const PingEvent& v) {
  member(s, "run", v.run);
  member(s, "seq", v.seq);
  member(s, "rtt_ms", v.rtt_ms);
}

void event_members(JsonSink& s, const HopEvent& v) {
  member(s, "run", v.run);
  member(s, "ttl", v.ttl);
  member(s, "probe", v.probe);
  member(s, "reply", v.reply);
}

void event_members(JsonSink& s, const DoneEvent& v) {
  member(s, "run", v.run);
  member(s, "reason", v.reason);
  member(s, "error", v.error);
}

}  // namespace

void write_json(JsonSink& s, const EchoReply& v) {
  s.begin_object();
  member(s, "from", v.from);
  member(s, "rtt_ms", v.rtt_ms);
  member(s, "icmp_type", v.icmp_type);
  member(s, "icmp_code", v.icmp_code);
  s.end_object();
}

void write_json(JsonSink& s, const DiagnoseEvent& v) {
  s.begin_object();
  std::visit(
      [&s](const auto& event) {
        // `event` is a const reference, so its type must be stripped of both before kEvent can be
        // named. A ping starts {"event":"ping","run":...
        member(s, "event", std::remove_cvref_t<decltype(event)>::kEvent);
        // The overload is chosen at compile time, so a kind added to DiagnoseEvent without its own
        // event_members does not build.
        event_members(s, event);
      },
      v);
  s.end_object();
}

void write_json(JsonSink& s, const Tunnel& v) {
  s.begin_object();
  member(s, "interface", v.interface);
  member(s, "service", v.service);
  member(s, "addresses", v.addresses);
  member(s, "mode", v.mode);
  member(s, "networks", v.networks);
  s.end_object();
}

void write_json(JsonSink& s, const TargetRoute& v) {
  s.begin_object();
  member(s, "target", v.target);
  member(s, "ip", v.ip);
  member(s, "interface", v.interface);
  member(s, "gateway", v.gateway);
  member(s, "tunnel", v.tunnel);
  s.end_object();
}

void write_json(JsonSink& s, const NetPaths& v) {
  s.begin_object();
  member(s, "tunnels", v.tunnels);
  member(s, "default_interface", v.default_interface);
  member(s, "target", v.target);
  s.end_object();
}

void write_json(JsonSink& s, const DnsResult& v) {
  s.begin_object();
  member(s, "address", v.address);
  member(s, "label", v.label);
  member(s, "scope", v.scope);
  member(s, "domains", v.domains);
  member(s, "interface", v.interface);
  member(s, "gateway", v.gateway);
  member(s, "tunnel", v.tunnel);
  member(s, "outcome", v.outcome);
  member(s, "ms", v.ms);
  member(s, "detail", v.detail);
  s.end_object();
}

void write_json(JsonSink& s, const DnsComparison& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "results", v.results);
  s.end_object();
}

}  // namespace ondac::diagnose
