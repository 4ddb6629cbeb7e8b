/*
 * Writes one thread or one open descriptor as a flat JSON object, passing the fields to the sink
 * in the order the structs declare them.
 */
#include "lib/process_detail.hpp"

#include "lib/json_sink.hpp"

namespace ondac {

void write_json(JsonSink& s, const ThreadSample& v) {
  s.begin_object();
  member(s, "tid", v.tid);
  member(s, "name", v.name);
  member(s, "user_time_ns", v.user_time_ns);
  member(s, "system_time_ns", v.system_time_ns);
  member(s, "cpu_usage_pct", v.cpu_usage_pct);
  member(s, "run_state", v.run_state);
  member(s, "qos_band", v.qos_band);
  member(s, "base_priority", v.base_priority);
  member(s, "current_priority", v.current_priority);
  member(s, "sleep_time_secs", v.sleep_time_secs);
  member(s, "idle", v.idle);
  s.end_object();
}

// kind is passed beside description so that a reader can tell a path from socket endpoints.
void write_json(JsonSink& s, const OpenFile& v) {
  s.begin_object();
  member(s, "fd", v.fd);
  member(s, "kind", v.kind);
  member(s, "description", v.description);
  s.end_object();
}

}  // namespace ondac
