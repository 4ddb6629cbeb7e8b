/*
 * Turns the network records into events on a JsonSink, one object per record, with its members in
 * the order of the calls. A sink that builds a tree, such as TreeBuilder, ends up with them sorted
 * by name instead.
 */
#include "lib/network.hpp"

#include "lib/json_sink.hpp"

namespace ondac {

void write_json(JsonSink& s, const ConnectionSnapshot& v) {
  s.begin_object();
  member(s, "pid", v.pid);
  member(s, "process_name", v.process_name);
  member(s, "remote_ip", v.remote_ip);
  member(s, "remote_port", v.remote_port);
  member(s, "local_port", v.local_port);
  member(s, "protocol", v.protocol);
  member(s, "state", v.state);
  s.end_object();
}

void write_json(JsonSink& s, const ConnectionScan& v) {
  s.begin_object();
  member(s, "observed_at", v.observed_at);
  member(s, "pids_scanned", v.pids_scanned);
  member(s, "pids_failed", v.pids_failed);
  member(s, "connections", v.connections);
  s.end_object();
}

void write_json(JsonSink& s, const ConnectionScanFailure& v) {
  s.begin_object();
  member(s, "observed_at", v.observed_at);
  member(s, "reason", v.reason);
  s.end_object();
}

void write_json(JsonSink& s, const NewNetworkAlert& v) {
  s.begin_object();
  member(s, "at", v.at);
  member(s, "process", v.process);
  member(s, "asn", v.asn);
  // `org` is passed as the optional itself, so how an unset one appears is left to member().
  member(s, "org", v.org);
  s.end_object();
}

}  // namespace ondac
