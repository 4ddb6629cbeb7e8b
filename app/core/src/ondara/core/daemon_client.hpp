#pragma once
// The app's one client of ondacd: a Unix socket link on the GUI thread that writes the views'
// requests, reads replies and pushes, and publishes what they carry as Qt state. Every failure
// ends as text in `lastError`, `failures` or `lastActionResult`, never as a crash.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include "ondara/core/stream_handler.hpp"
#include "ondara/model/message.hpp"
#include "ondara/model/records.hpp"

class QSocketNotifier;

namespace ondara::core {

class DaemonClient final : public QObject {
  Q_OBJECT

 public:
  // Requests waiting to be written beyond this many bytes mean the daemon stopped reading.
  static constexpr std::size_t kMaxQueuedRequestBytes = 1'048'576;

  using Failures = QMap<QString, QString>;
  // Completion of a geo lookup: address to place.
  using GeoDone = std::function<void(const std::map<std::string, model::GeoPlace>&)>;

  explicit DaemonClient(QObject* parent = nullptr);
  ~DaemonClient() override;
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  // The socket the next connect opens; the user daemon's by default.
  const QString& socketPath() const { return socket_path_; }
  void setSocketPath(const QString& path) { socket_path_ = path; }

  // --- the link
  void connect();
  void disconnect();
  void disconnectWhenIdle();
  void keepOpen();
  void unsubscribe();

  void fetchStatus();
  void fetchSystemState();
  void fetchCpuBreakdown();

  // --- published state
  bool isConnected() const { return is_connected_; }
  const std::optional<QString>& lastError() const { return last_error_; }
  const Failures& failures() const { return failures_; }
  const std::optional<QString>& lastActionResult() const { return last_action_result_; }
  bool privileged() const { return privileged_; }
  std::int64_t processCount() const { return process_count_; }
  const std::optional<QString>& daemonVersion() const { return daemon_version_; }
  // --- notified state (through changed() only)
  const std::optional<model::CpuBreakdown>& cpuBreakdown() const { return cpu_breakdown_; }
  const std::optional<model::BatteryState>& battery() const { return battery_; }
  const std::optional<model::SystemState>& systemState() const { return system_state_; }
  void setCpuBreakdown(std::optional<model::CpuBreakdown> value);
  void setBattery(std::optional<model::BatteryState> value);
  void setSystemState(std::optional<model::SystemState> value);

  bool viewSent() const { return view_sent_; }
  std::size_t pendingCount() const { return pending_methods_.size(); }

  // --- hooks, called synchronously
  std::function<void()> onConnected;
  std::function<void()> onStatus;
  std::function<void()> onSystemState;

 signals:
  // After every change of a published or notified value, equal values included.
  void changed();
  void isConnectedChanged(bool value);
  void lastErrorChanged(const std::optional<QString>& value);
  void failuresChanged(const ondara::core::DaemonClient::Failures& value);
  void lastActionResultChanged(const std::optional<QString>& value);
  void privilegedChanged(bool value);
  void processCountChanged(qint64 value);
  void daemonVersionChanged(const std::optional<QString>& value);

 private:
  friend class DaemonClientTestAccess;

  struct GeoRequest {
    std::vector<std::string> ips;
    GeoDone done;
  };

  std::int64_t sendRequest(const std::string& method, const nlohmann::json& params);
  void handleLine(const std::string& line);
  void handleResponse(const nlohmann::json& reply);
  void applyResult(const std::string& method, const nlohmann::json& result);
  void handleNotification(const model::Notification& notification);
  void reportDecodeFailure(const std::string& what, const std::string& error);
  void linkEnded(StreamEnd end);
  void writeQueued();
  // Drops a request whose line could not be written: the link goes down with `error`.
  void writeFailed(std::int64_t id, const std::string& method, const QString& error);
  void refuse(const std::string& method);
  void closeLink();

  void setConnected(bool value);
  void setLastError(std::optional<QString> value);
  void setFailure(const std::string& method, const QString& text);
  void clearFailure(const std::string& method);
  void setLastActionResult(std::optional<QString> value);

  QString socket_path_;
  int fd_ = -1;
  std::unique_ptr<StreamHandler> stream_handler_;
  QSocketNotifier* write_notifier_ = nullptr;
  std::string write_queue_;
  // Which link the handler's queued lines and end belong to: a late one of a closed link is dropped.
  std::uint64_t link_ = 0;

  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::string> pending_methods_;
  std::map<std::int64_t, GeoRequest> geo_requests_;
  bool close_when_idle_ = false;
  bool view_sent_ = false;
  int connections_open_ = 0;

  bool is_connected_ = false;
  std::optional<QString> last_error_;
  Failures failures_;
  std::optional<QString> last_action_result_;
  bool privileged_ = false;
  std::int64_t process_count_ = 0;
  std::optional<QString> daemon_version_;
  std::optional<model::CpuBreakdown> cpu_breakdown_;
  std::optional<model::BatteryState> battery_;
  std::optional<model::SystemState> system_state_;
};

}  // namespace ondara::core
