#pragma once
// What the client's tests reach inside DaemonClient: requests no public operation sends yet, and
// the pending tables.

#include <chrono>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/core/daemon_client.hpp"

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
};

// Runs the event loop until `done` holds; bounded so that a fault fails instead of hanging.
template <class F>
bool run_until(F done) {
  using namespace std::chrono_literals;
  const QDeadlineTimer deadline(20s);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

}  // namespace ondara::core
