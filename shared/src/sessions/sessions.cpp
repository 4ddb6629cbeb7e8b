/*
 * Writes a session usage report as nested JSON, from SessionUsage through its session rows to the
 * processes of each row, with keys in call order.
 */
#include "sessions/sessions.hpp"

#include "lib/json_sink.hpp"

namespace ondac::sessions {

void write_json(JsonSink& s, const SessionProcess& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "cores", v.cores);
  member(s, "memory_bytes", v.memory_bytes);
  member(s, "energy_watts", v.energy_watts);
  s.end_object();
}

void write_json(JsonSink& s, const SessionRow& v) {
  s.begin_object();
  member(s, "session", v.session);
  member(s, "project", v.project);
  // Null when no product was recognised; the key itself is always present.
  member(s, "agent", v.agent);
  member(s, "started_by", v.started_by);
  member(s, "cores", v.cores);
  member(s, "memory_bytes", v.memory_bytes);
  member(s, "energy_watts", v.energy_watts);
  member(s, "processes", v.processes);
  s.end_object();
}

void write_json(JsonSink& s, const SessionUsage& v) {
  s.begin_object();
  member(s, "since", v.since);
  member(s, "until", v.until);
  member(s, "covered_secs", v.covered_secs);
  // Written in the vector's order; nothing here sorts, so the rows must already stand with most
  // cores first.
  member(s, "sessions", v.sessions);
  s.end_object();
}

}  // namespace ondac::sessions
