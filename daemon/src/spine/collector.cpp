/*
 * Turns the health record into the `collector` JSON object. `CollectorHealth::view` only reads: it
 * works out ages and staleness from the monotonic instants and writes null for what was never
 * recorded. Wall-clock times are shown as stored, while ages come from the monotonic clock, so
 * setting the system clock does not shift them. The small helpers keep the null and rounding rules
 * the same for all fields.
 */
#include "collector.hpp"

#include "lib/json_value.hpp"

namespace ondac::daemon {
namespace {

// An instant at or after `now` gives 0 instead of wrapping round as unsigned. Part seconds are
// dropped: 2.9 s gives 2.
std::uint64_t whole_secs_since(Instant then, Instant now) {
  if (now <= then) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

std::string_view status_word(platform::NetHealth::Kind kind) {
  switch (kind) {
    case platform::NetHealth::Kind::Ok:
      return "ok";
    case platform::NetHealth::Kind::Unavailable:
      return "unavailable";
    case platform::NetHealth::Kind::Broken:
      return "broken";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "ok";
}

template <class T>
Json optional_value(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json failure_value(const std::optional<CollectorFailure>& f) {
  return f ? to_json_value(*f) : Json(nullptr);
}

}  // namespace

std::uint64_t epoch_secs(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before 1970 has a negative count, which would become a huge number when cast.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::uint64_t epoch_secs_now() { return epoch_secs(std::chrono::system_clock::now()); }

void write_json(JsonSink& s, const CollectorFailure& v) {
  s.begin_object();
  s.key("at");
  put(s, v.at);
  s.key("reason");
  put(s, v.reason);
  s.end_object();
}

Json CollectorHealth::view(std::uint64_t process_secs, std::uint64_t system_secs, Instant now) const {
  // Three configured periods may pass before the data counts as stale. With a period of 5 s the
  // bound is 15: an age of 15.9 s is cut to 15 and is still fresh, 16 s is stale.
  const std::uint64_t stale_after = 3 * process_secs;
  std::optional<std::uint64_t> sample_age;
  if (last_sample) sample_age = whole_secs_since(last_sample->at_instant, now);
  std::optional<std::uint64_t> system_age;
  if (last_system_instant) system_age = whole_secs_since(*last_system_instant, now);

  Json v = Json::object();
  v["sample_interval_secs"] = process_secs;
  v["system_interval_secs"] = system_secs;
  // With no sample yet the data is stale and its age null. The test for absence must stay first,
  // as it guards the dereference.
  v["stale"] = !sample_age || *sample_age > stale_after;
  v["stale_after_secs"] = stale_after;
  v["last_sample_at"] = last_sample ? Json(last_sample->at) : Json(nullptr);
  v["last_sample_age_secs"] = optional_value(sample_age);
  v["last_sample_duration_ms"] = last_sample ? Json(last_sample->duration_ms) : Json(nullptr);
  // Null in two cases: no sample at all, or a first pass that had no earlier one to measure from.
  v["last_sample_interval_secs"] =
      last_sample && last_sample->interval_secs ? Json(*last_sample->interval_secs) : Json(nullptr);
  v["pids_listed"] = last_sample ? Json(last_sample->pids_listed) : Json(nullptr);
  v["pids_sampled"] = last_sample ? Json(last_sample->pids_sampled) : Json(nullptr);
  // Shown independently of the last sample, so a failure and good values can appear together.
  v["last_sample_failure"] = failure_value(last_sample_failure);
  v["last_store_at"] = optional_value(last_store_at);
  v["last_store_failure"] = failure_value(last_store_failure);
  // `last_system_instant` decides for both system fields; without it their stored zeros would look
  // like real readings.
  v["last_system_at"] = last_system_instant ? Json(last_system_at) : Json(nullptr);
  v["system_age_secs"] = optional_value(system_age);
  v["system_tick_ms"] = last_system_instant ? Json(system_tick_ms) : Json(nullptr);
  v["subscriber_lagged_events"] = subscriber_lagged_events;
  Json net = Json::object();
  if (network) {
    net["status"] = status_word(network->status.kind);
    // An Ok status hides any reason text it still carries.
    net["reason"] = network->status.kind == platform::NetHealth::Kind::Ok ? Json(nullptr)
                                                                          : Json(network->status.reason);
    net["since"] = network->since;
  } else {
    // No network record yet reads as "ok", with null for `since` to tell it from a recorded Ok.
    net["status"] = "ok";
    net["reason"] = nullptr;
    net["since"] = nullptr;
  }
  v["network"] = std::move(net);
  return v;
}

}  // namespace ondac::daemon
