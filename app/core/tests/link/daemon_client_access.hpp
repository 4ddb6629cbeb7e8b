#pragma once
// What the client's tests reach inside DaemonClient: requests no public operation sends yet, and
// the pending tables.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/link/daemon_client.hpp"

namespace ondara::core {

class DaemonClientTestAccess {
 public:
  static std::int64_t send(DaemonClient& client, const std::string& method,
                           const std::string& params_json) {
    auto params = ondac::read_json(params_json);
    return client.sendRequest(method, params.ok() ? *params : ondac::Json::object());
  }
  static std::int64_t send_geo(DaemonClient& client, std::vector<std::string> ips,
                               DaemonClient::GeoDone done) {
    const auto id = client.sendRequest("LookupGeo", {{"ips", ips}});
    client.geo_requests_[id] = {std::move(ips), std::move(done)};
    return id;
  }
  static std::size_t geo_pending(const DaemonClient& client) { return client.geo_requests_.size(); }
  static void forget(DaemonClient& client, const std::string& method) {
    std::erase_if(client.pending_methods_, [&](const auto& e) { return e.second == method; });
  }
  static void set_connections_open(DaemonClient& client, int count) {
    client.connections_open_ = count;
  }
  static void handle_line(DaemonClient& client, const std::string& line) { client.handleLine(line); }
  static std::vector<model::ProcessAlert> current_alerts(const DaemonClient& client) {
    return client.currentAlerts();
  }
  static std::size_t top_at_pending(const DaemonClient& client) { return client.pending_top_at_.size(); }
  static std::size_t traffic_pending(const DaemonClient& client) {
    return client.process_traffic_requests_.size();
  }
  static std::optional<std::int64_t> latest_traffic_id(const DaemonClient& client) {
    if (!client.latest_process_traffic_) return std::nullopt;
    return client.latest_process_traffic_->id;
  }
  static bool view_send_scheduled(const DaemonClient& client) { return client.view_send_scheduled_; }
};

// Runs the event loop until `done` holds; bounded so that a fault fails instead of hanging.
template <class F>
bool run_until(F done) {
  using namespace std::chrono_literals;
  // Generous: live tests talk to a sanitized daemon on a machine that may be busy.
  const QDeadlineTimer deadline(60s);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// A client linked to a stand-in that answers nothing and logs every request; replies and pushes
// are handed in as lines.
struct WiredClient {
  ondac::cli::testing::FakeDaemon daemon{ondac::cli::testing::by_method,
                                         ondac::cli::testing::MethodScript{}};
  DaemonClient client;
  WiredClient() {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
  }
  void line(const std::string& text) { DaemonClientTestAccess::handle_line(client, text); }
  void reply(std::int64_t id, const std::string& body) {
    line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + "," + body + "}");
  }
  void result(std::int64_t id, const std::string& json) { reply(id, R"("result":)" + json); }
  void push(const std::string& method, const std::string& params) {
    line(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}");
  }
  // The requests that reached the daemon, as parsed JSON, up to a status request sent now: they
  // arrive in order, so "nothing else was sent" is checked without waiting for a time. Status
  // requests are left out.
  std::vector<ondac::Json> requests() {
    using namespace std::chrono_literals;
    QCoreApplication::processEvents();
    const auto mark = DaemonClientTestAccess::send(client, "GetStatus", "{}");
    for (std::size_t n = 1; daemon.wait_for_requests(n, 10s); ++n) {
      const auto lines = daemon.requests();
      auto last = ondac::read_json(lines[n - 1]);
      if (!last.ok() || (*last)["id"] != mark) continue;
      std::vector<ondac::Json> out;
      for (std::size_t i = 0; i + 1 < n; ++i) {
        auto j = ondac::read_json(lines[i]);
        if (j.ok() && (*j)["method"] != "GetStatus") out.push_back(*j);
      }
      return out;
    }
    return {};
  }
  // The id of the last request of `method` the daemon received (0 when none).
  std::int64_t last_id(const std::string& method) {
    std::int64_t id = 0;
    for (const auto& r : requests()) {
      if (r["method"] == method) id = r["id"].get<std::int64_t>();
    }
    return id;
  }
};

}  // namespace ondara::core
