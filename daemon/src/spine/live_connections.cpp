/*
 * Renders the last scan and the last failure as one reply, each independently of the other.
 */
#include "live_connections.hpp"

#include "lib/json_value.hpp"

namespace ondac::daemon {

Json LiveConnections::view(std::optional<std::string_view> process_name) const {
  Json v = Json::object();
  v["observed_at"] = scan ? Json(scan->observed_at) : Json(nullptr);
  v["pids_scanned"] = scan ? Json(scan->pids_scanned) : Json(nullptr);
  v["pids_failed"] = scan ? Json(scan->pids_failed) : Json(nullptr);
  v["last_failure"] = last_failure ? to_json_value(*last_failure) : Json(nullptr);
  // Stays an empty array, not null, before the first scan or without a match.
  Json list = Json::array();
  if (scan) {
    for (const auto& c : scan->connections) {
      // Narrows only the list; the pid counts above stay whole-scan.
      if (process_name && c.process_name != *process_name) continue;
      list.push_back(to_json_value(c));
    }
  }
  v["connections"] = std::move(list);
  return v;
}

}  // namespace ondac::daemon
