#include "lib/push.hpp"

#include "lib/json_sink.hpp"

namespace ondac {

std::string notification_line(std::string_view method,
                              const std::function<void(JsonSink&)>& write_params) {
  TextWriter w;
  w.begin_object();
  member(w, "jsonrpc", "2.0");
  member(w, "method", method);
  w.key("params");
  write_params(w);
  w.end_object();
  return std::move(w).text();
}

std::string notification_line(const PushEvent& event) {
  return notification_line(event.method(), [&](JsonSink& s) {
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, ProcessSnapshotList>) {
            if (payload) {
              put(s, *payload);
            } else {
              s.begin_array();
              s.end_array();
            }
          } else {
            put(s, payload);
          }
        },
        event.payload);
  });
}

std::string notification_line(const diagnose::DiagnoseEvent& event) {
  return notification_line(kDiagnoseEventMethod, [&](JsonSink& s) { put(s, event); });
}

}  // namespace ondac
