#pragma once
// The app's one client of ondacd: a Unix socket link on the GUI thread that writes the views'
// requests, reads replies and pushes, and publishes what they carry as Qt state. Every failure
// ends as text in `lastError`, `failures` or `lastActionResult`, never as a crash.
//
// Published values emit `<name>Changed(value)` and then `changed()` after every assignment, equal
// values included; the hand-notified ones (battery, topProcesses, systemState, cpuBreakdown,
// liveConnections) emit `changed()` only. Hooks are called synchronously.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include "ondara/core/link/stream_handler.hpp"
#include "ondara/model/inspector/action_outcome.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/process_names.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/monitor/live_trend.hpp"
#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/model/network/network_texts.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/message.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"
#include "ondara/model/wire/tool_records.hpp"

class QSocketNotifier;
class QTimer;

namespace ondara::core {

class DaemonClient;

// A view's hold on one of the client's open-view loops: the loop runs while the handle lives, and
// destroying the handle closes the view (its data is cleared unless another view still holds it).
class OpenView {
 public:
  ~OpenView();
  OpenView(const OpenView&) = delete;
  OpenView& operator=(const OpenView&) = delete;

 private:
  friend class DaemonClient;
  OpenView() = default;
  QPointer<DaemonClient> client_;
  std::unique_ptr<QTimer> timer_;
  std::function<void(DaemonClient&)> on_close_;
};

class DaemonClient final : public QObject {
  Q_OBJECT

 public:
  // Requests waiting to be written beyond this many bytes mean the daemon stopped reading.
  static constexpr std::size_t kMaxQueuedRequestBytes = 1'048'576;
  // Addresses one LookupGeo asks about at most.
  static constexpr std::size_t kMaxGeoAddresses = 512;
  // New-network alerts kept, newest first.
  static constexpr std::size_t kMaxNewNetworks = 100;

  // The parts of the app that pin processes into the process view (Action: the run the last
  // action's result is for, so that its absence from the daemon's answers tells that it ended).
  enum class PinOwner { Monitor, History, Usage, Alert, Action };

  using Failures = QMap<QString, QString>;
  using SeverityFactors = std::map<std::string, double>;
  using Places = std::map<std::string, model::GeoPlace>;
  using PeakCauses = std::map<std::string, model::TopAtResult>;
  // Completion of a geo lookup: address to place.
  using GeoDone = std::function<void(const Places&)>;
  // Unix seconds, with fraction.
  using WallClock = std::function<double()>;

  // How often the open-view loops ask again.
  struct PollPeriods {
    std::chrono::milliseconds inspector{5000};
    std::chrono::milliseconds left_behind{5000};
    std::chrono::milliseconds full_recording{5000};
  };

  explicit DaemonClient(QObject* parent = nullptr);
  ~DaemonClient() override;
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  // The socket the next connect opens; the user daemon's by default.
  const QString& socketPath() const { return socket_path_; }
  void setSocketPath(const QString& path) { socket_path_ = path; }

  // The clock behind "now" everywhere (trends, ages, history spans), and the loops' pace.
  void setWallClock(WallClock clock);
  void setPollPeriods(PollPeriods periods) { periods_ = periods; }
  double now() const;

  // --- the link
  // Opens the link to socketPath(). A server run by a user other than root or this one is refused
  // before anything is sent, the reason in lastError(), as ondac refuses it.
  void connect();
  void disconnect();
  void disconnectWhenIdle();
  void keepOpen();
  void unsubscribe();

  void fetchStatus();
  void fetchSystemState();
  void fetchCpuBreakdown();

  // --- requests
  void fetchProcessHistory(const std::string& name);
  void fetchBatteryHistory();
  void fetchTopConsumers(std::int64_t limit = 5);
  // `at` in Unix seconds; its fraction is dropped. A time that is not a finite 64-bit second count
  // sends nothing.
  void fetchTopAt(double at, const std::string& metric, std::int64_t span_secs, bool peak = false);
  void fetchClassBreakdown();
  void fetchSystemStateHistory();
  void fetchSystemResourceHistory();
  void fetchSessionUsage();
  void fetchAllHistory(std::int64_t top_limit = 5);
  void fetchScanCorrelation();
  void startFullRecording(model::RecordingLength length);
  void stopFullRecording();
  void fetchActionSettings();
  void setActionSetting(model::RemedyKind kind, bool enabled, bool cli);
  // Acts on the process of `to`, or without a process (purge).
  void apply(model::RemedyAction action, const std::optional<model::ProcessSample>& to = std::nullopt);
  void fetchNetworkDetail();
  void setNetworkDetail(bool on);
  void setNetworkInterval(const model::NetworkInterval& interval);
  void fetchNewNetworks();
  void acknowledge(const std::vector<model::NewNetworkAlert>& alerts);
  void fetchBuildWarning();
  void setBuildWarning(std::int64_t min_builds, std::int64_t min_minutes);
  void restartDaemon();
  void fetchConnections(const std::optional<std::string>& process = std::nullopt);
  void fetchConnectionHistory(const std::string& process);
  void fetchTopHosts(std::int64_t limit = 500);
  // Asks the daemon where addresses are; `done` gets the places of all of `ips` that are known
  // once the answer (or the failure) is in. The request id, or none when nothing was sent.
  std::optional<std::int64_t> lookupGeo(const std::vector<std::string>& ips, GeoDone done = {});
  void startDiagnose(const std::string& target, std::uint64_t run, bool trace);
  void stopDiagnose();
  void fetchNetworkPaths(const std::optional<std::string>& target = std::nullopt);
  void compareDns();

  // --- open views: each runs while its handle lives
  [[nodiscard]] std::unique_ptr<OpenView> inspectWhileOpen(model::ProcessInspect::Target target);
  [[nodiscard]] std::unique_ptr<OpenView> leftBehindWhileOpen();
  [[nodiscard]] std::unique_ptr<OpenView> fullRecordingWhileOpen();
  [[nodiscard]] std::unique_ptr<OpenView> connectionsWhileOpen();

  // --- the process view
  void updateView(const std::function<void(model::ProcessViewSpec&)>& edit);
  void pin(PinOwner owner, std::vector<std::int32_t> pids = {}, std::vector<std::string> names = {});
  void sendProcessView();
  const model::ProcessViewSpec& viewSpec() const { return view_spec_; }
  const std::optional<model::ProcessView>& processView() const { return process_view_; }

  // --- derived values
  std::optional<model::CpuBreakdown> liveBreakdown() const { return liveBreakdown(now()); }
  std::optional<model::CpuBreakdown> liveBreakdown(double now) const;
  std::optional<double> busyPct() const { return busyPct(now()); }
  std::optional<double> busyPct(double now) const;
  std::optional<double> diskIo() const;
  std::optional<std::int64_t> swapGrowth() const { return swap_trend_.growth(now()); }
  // The settled alert levels of the machine and the processes; settling keeps state, so this is
  // not const.
  model::AlertHealth health() { return health(now()); }
  model::AlertHealth health(double now);
  const model::SwapTrend& swapTrend() const { return swap_trend_; }
  const model::LiveTrend& trend() const { return trend_; }
  // The process alerts that health() rates: one per row of the live view, else the status's.
  std::vector<model::ProcessAlert> alerts() const { return currentAlerts(); }
  const model::ProcessNames& processNames();

  // --- published state
  bool isConnected() const { return is_connected_; }
  // Connected, and the readings the views draw came over this link. After a reconnect the readings
  // of the earlier link stay as they were until the new link has brought both a process view and a
  // system state with readings in them; the two are then published together, so that the first
  // frame's list and banner come from the same daemon. A daemon that has not read anything yet
  // answers empty records: those are not a frame.
  bool readingsCurrent() const { return is_connected_ && !frame_pending_; }
  const std::optional<QString>& lastError() const { return last_error_; }
  bool privileged() const { return privileged_; }
  // Who this app is to the daemon (its effective uid; the link admits only a daemon of root or of
  // this user) and the lowest uid of a login account, as the daemon reads it from
  // /etc/login.defs: the daemon's action rules depend on both.
  std::uint32_t callerUid() const { return caller_uid_; }
  void setCallerUid(std::uint32_t uid) { caller_uid_ = uid; }
  std::uint32_t loginUidMin() const { return login_uid_min_; }
  void setLoginUidMin(std::uint32_t uid) { login_uid_min_ = uid; }
  // Every process's readings are there: a system daemon, or a user-mode one started by root, the
  // only daemon a root caller connects to.
  bool seesEveryProcess() const { return privileged_ || caller_uid_ == 0; }
  std::int64_t processCount() const { return process_count_; }
  const std::optional<QString>& daemonVersion() const { return daemon_version_; }
  const SeverityFactors& severityFactors() const { return severity_factors_; }
  const std::optional<model::NetworkHealth>& networkHealth() const { return network_health_; }
  const std::optional<model::ProcessInspect>& inspected() const { return inspected_; }
  const std::optional<model::ScanCorrelation>& scanCorrelation() const { return scan_correlation_; }
  const std::optional<model::SessionUsageReply>& sessionUsage() const { return session_usage_; }
  const std::vector<model::LeftBehindProcess>& leftBehind() const { return left_behind_; }
  const std::optional<model::FullRecording>& fullRecording() const { return full_recording_; }
  const std::optional<model::RecordingCost>& recordingCost() const { return recording_cost_; }
  const std::optional<model::RemedySettings>& remedySettings() const { return remedy_settings_; }
  const std::optional<bool>& networkDetail() const { return network_detail_; }
  const std::optional<model::NetworkInterval>& networkInterval() const { return network_interval_; }
  const std::vector<model::NewNetworkAlert>& newNetworks() const { return new_networks_; }
  const std::optional<model::NewNetworkAlert>& lastNewNetwork() const { return last_new_network_; }
  const std::optional<model::ParallelBuildsWarning>& parallelBuilds() const { return parallel_builds_; }
  const std::vector<model::ProcessAlert>& processAlerts() const { return process_alerts_; }
  const std::optional<double>& diskIoBytesPerSec() const { return disk_io_bytes_per_sec_; }
  const std::optional<model::Sampling>& sampling() const { return sampling_; }
  // Set while the daemon reports that it moved a damaged store aside at its start.
  const std::optional<model::DamagedStore>& damagedStore() const { return damaged_store_; }
  const std::optional<model::BuildWarningSettings>& buildWarningSettings() const {
    return build_warning_settings_;
  }
  // The outcome of the last action. It lasts while it still says something: a result over an
  // earlier link goes when a new link brings its first process view (the daemon restarted or the
  // link was lost), and a result for a run goes once the daemon's answers, pinned to that run, no
  // longer hold it (the process ended).
  const std::optional<QString>& lastActionResult() const { return last_action_result_; }
  // The run the last result is for: it is shown only under that process. None for a result on
  // the whole machine (or one set without a target).
  const std::optional<model::ActionTarget>& lastActionTarget() const { return last_action_target_; }
  void setLastActionResult(std::optional<QString> value);
  void setLastActionResult(std::optional<QString> value, std::optional<model::ActionTarget> target);
  const std::optional<model::NetPaths>& networkPaths() const { return network_paths_; }
  const std::optional<model::DnsComparison>& dnsComparison() const { return dns_comparison_; }
  const std::vector<model::HistoryPoint>& processHistory() const { return process_history_; }
  const std::optional<model::ProcessHistoryScope>& processHistoryScope() const {
    return process_history_scope_;
  }
  const std::vector<model::BatteryHistoryPoint>& batteryHistory() const { return battery_history_; }
  const std::vector<model::TopConsumerSeries>& topConsumerSeries() const { return top_consumer_series_; }
  const std::vector<model::ClassBreakdown>& classBreakdown() const { return class_breakdown_; }
  const std::optional<model::TopAtResult>& topAt() const { return top_at_; }
  const PeakCauses& peakCauses() const { return peak_causes_; }
  const std::vector<model::SystemState>& systemStateHistory() const { return system_state_history_; }
  const std::vector<model::SystemResourcePoint>& systemResourceHistory() const {
    return system_resource_history_;
  }
  model::TimeWindow selectedWindow() const { return selected_window_; }
  void setSelectedWindow(model::TimeWindow window);
  const std::vector<model::HostTraffic>& connectionHistory() const { return connection_history_; }
  const std::optional<model::ProcessHistoryScope>& connectionHistoryScope() const {
    return connection_history_scope_;
  }
  const std::optional<QString>& connectionHistoryFailure() const { return connection_history_failure_; }
  const std::vector<model::HostTraffic>& topHosts() const { return top_hosts_; }
  const Places& places() const { return places_; }
  const Failures& failures() const { return failures_; }

  // --- notified state (through changed() only)
  const std::optional<model::CpuBreakdown>& cpuBreakdown() const { return cpu_breakdown_; }
  const std::optional<model::BatteryState>& battery() const { return battery_; }
  const std::vector<model::ScoredProcess>& topProcesses() const { return top_processes_; }
  const std::optional<model::SystemState>& systemState() const { return system_state_; }
  const std::vector<model::ConnectionSnapshot>& liveConnections() const { return live_connections_; }
  void setCpuBreakdown(std::optional<model::CpuBreakdown> value);
  void setBattery(std::optional<model::BatteryState> value);
  void setTopProcesses(std::vector<model::ScoredProcess> value);
  void setSystemState(std::optional<model::SystemState> value);
  void setLiveConnections(std::vector<model::ConnectionSnapshot> value);

  bool viewSent() const { return view_sent_; }
  std::size_t pendingCount() const { return pending_methods_.size(); }

  // --- hooks, called synchronously
  std::function<void()> onConnected;
  std::function<void()> onStatus;
  std::function<void()> onSystemState;
  std::function<void(const model::DiagnoseEvent&)> onDiagnoseEvent;
  // Every request line as it is handed to the socket (without its line feed); for tools.
  std::function<void(std::string_view)> onRequestLine;

 signals:
  // After every change of a published or notified value, equal values included.
  void changed();
  void isConnectedChanged(bool value);
  void lastErrorChanged(const std::optional<QString>& value);
  void privilegedChanged(bool value);
  void processCountChanged(qint64 value);
  void daemonVersionChanged(const std::optional<QString>& value);
  void severityFactorsChanged(const ondara::core::DaemonClient::SeverityFactors& value);
  void networkHealthChanged(const std::optional<ondara::model::NetworkHealth>& value);
  void inspectedChanged(const std::optional<ondara::model::ProcessInspect>& value);
  void scanCorrelationChanged(const std::optional<ondara::model::ScanCorrelation>& value);
  void sessionUsageChanged(const std::optional<ondara::model::SessionUsageReply>& value);
  void leftBehindChanged(const std::vector<ondara::model::LeftBehindProcess>& value);
  void fullRecordingChanged(const std::optional<ondara::model::FullRecording>& value);
  void recordingCostChanged(const std::optional<ondara::model::RecordingCost>& value);
  void remedySettingsChanged(const std::optional<ondara::model::RemedySettings>& value);
  void networkDetailChanged(const std::optional<bool>& value);
  void networkIntervalChanged(const std::optional<ondara::model::NetworkInterval>& value);
  void newNetworksChanged(const std::vector<ondara::model::NewNetworkAlert>& value);
  void lastNewNetworkChanged(const std::optional<ondara::model::NewNetworkAlert>& value);
  void parallelBuildsChanged(const std::optional<ondara::model::ParallelBuildsWarning>& value);
  void processAlertsChanged(const std::vector<ondara::model::ProcessAlert>& value);
  void diskIoBytesPerSecChanged(const std::optional<double>& value);
  void samplingChanged(const std::optional<ondara::model::Sampling>& value);
  void damagedStoreChanged(const std::optional<ondara::model::DamagedStore>& value);
  void buildWarningSettingsChanged(const std::optional<ondara::model::BuildWarningSettings>& value);
  void lastActionResultChanged(const std::optional<QString>& value);
  void networkPathsChanged(const std::optional<ondara::model::NetPaths>& value);
  void dnsComparisonChanged(const std::optional<ondara::model::DnsComparison>& value);
  void processHistoryChanged(const std::vector<ondara::model::HistoryPoint>& value);
  void processHistoryScopeChanged(const std::optional<ondara::model::ProcessHistoryScope>& value);
  void batteryHistoryChanged(const std::vector<ondara::model::BatteryHistoryPoint>& value);
  void topConsumerSeriesChanged(const std::vector<ondara::model::TopConsumerSeries>& value);
  void classBreakdownChanged(const std::vector<ondara::model::ClassBreakdown>& value);
  void topAtChanged(const std::optional<ondara::model::TopAtResult>& value);
  void peakCausesChanged(const ondara::core::DaemonClient::PeakCauses& value);
  void systemStateHistoryChanged(const std::vector<ondara::model::SystemState>& value);
  void systemResourceHistoryChanged(const std::vector<ondara::model::SystemResourcePoint>& value);
  void selectedWindowChanged(ondara::model::TimeWindow value);
  void connectionHistoryChanged(const std::vector<ondara::model::HostTraffic>& value);
  void connectionHistoryScopeChanged(const std::optional<ondara::model::ProcessHistoryScope>& value);
  void connectionHistoryFailureChanged(const std::optional<QString>& value);
  void topHostsChanged(const std::vector<ondara::model::HostTraffic>& value);
  void placesChanged(const ondara::core::DaemonClient::Places& value);
  void failuresChanged(const ondara::core::DaemonClient::Failures& value);

 private:
  friend class DaemonClientTestAccess;
  friend class OpenView;

  struct GeoRequest {
    std::vector<std::string> ips;
    GeoDone done;
  };
  struct TopAtAsk {
    double at = 0;
    std::string metric;
    bool peak = false;
  };
  struct LatestScope {
    std::int64_t id = 0;
    model::ProcessHistoryScope scope;
  };
  // One point of a history list as the peak follow-up reads it.
  struct PeakPoint {
    double value = 0;
    double timestamp = 0;
    double span_secs = 0;
  };

  std::int64_t sendRequest(const std::string& method, const nlohmann::json& params);
  void handleLine(const std::string& line);
  void handleResponse(const nlohmann::json& reply);
  void applyResult(const std::string& method, std::int64_t id, const std::optional<TopAtAsk>& top_at,
                   bool process_traffic, const nlohmann::json& result);
  void applyStatus(const model::StatusResponse& status);
  void applyHostTraffic(bool process_traffic, std::vector<model::HostTraffic> rows);
  void handleNotification(model::Notification notification);
  void addNewNetwork(const model::NewNetworkAlert& alert);
  void askPeakCauses(const std::vector<PeakPoint>& points, const std::string& metric);
  void reportDecodeFailure(const std::string& what, const std::string& error);
  void linkEnded(StreamEnd end);
  void writeQueued();
  // Drops a request whose line could not be written: the link goes down with `error`.
  void writeFailed(std::int64_t id, const std::string& method, const QString& error);
  void refuse(const std::string& method);
  void closeLink();
  // Makes a connected, non-blocking stream socket the open link.
  void adopt(int fd);
  nlohmann::json hostTrafficParams(std::int64_t limit, const std::optional<std::string>& process) const;
  nlohmann::json windowParams() const;

  // The process view.
  void applyView(model::ProcessView view);
  // A view or a system state that came over the link: published at once, or held for the first
  // frame after a reconnect.
  void takeView(model::ProcessView view);
  void takeSystemState(model::SystemState state);
  // A breakdown that came over the link (a push, or the answer to GetCpuBreakdown: none when the
  // daemon has none yet): published at once, or held with the first frame.
  // `pushed`: a notification, which the live trend records.
  void takeBreakdown(std::optional<model::CpuBreakdown> breakdown, bool pushed);
  // Releases the held frame once its list and machine state are in (or one half keeps coming
  // without the other).
  void completeFrame();
  void releaseFrame();
  void scheduleViewSend();
  model::ProcessViewSpec::Pins mergedPins() const;
  std::vector<model::ProcessAlert> currentAlerts() const;

  std::unique_ptr<OpenView> openView(std::chrono::milliseconds period,
                                     std::function<void(DaemonClient&)> turn,
                                     std::function<void(DaemonClient&)> on_close);

  void setConnected(bool value);
  void setLastError(std::optional<QString> value);
  void setFailure(const std::string& method, const QString& text);
  void clearFailure(const std::string& method);
  // Stores a published value, then emits its signal and changed().
  template <class T, class V>
  void publish(T& member, V&& value, void (DaemonClient::*signal)(const T&));

  // --- state, in the order views and requests meet it
  bool is_connected_ = false;
  std::optional<QString> last_error_;
  bool privileged_ = false;
  std::uint32_t caller_uid_ = 0;
  std::uint32_t login_uid_min_ = 1000;
  std::int64_t process_count_ = 0;
  std::optional<QString> daemon_version_;
  SeverityFactors severity_factors_;
  std::optional<model::NetworkHealth> network_health_;
  std::optional<model::ProcessInspect> inspected_;
  std::optional<model::ScanCorrelation> scan_correlation_;
  int connections_open_ = 0;
  std::optional<model::SessionUsageReply> session_usage_;
  std::vector<model::LeftBehindProcess> left_behind_;
  int left_behind_open_ = 0;
  std::optional<model::FullRecording> full_recording_;
  std::optional<model::RecordingCost> recording_cost_;
  int full_recording_open_ = 0;
  std::optional<std::int64_t> latest_scan_request_;
  std::optional<model::RemedySettings> remedy_settings_;
  std::optional<bool> network_detail_;
  std::optional<model::NetworkInterval> network_interval_;
  std::vector<model::NewNetworkAlert> new_networks_;
  std::optional<model::NewNetworkAlert> last_new_network_;
  std::optional<model::ParallelBuildsWarning> parallel_builds_;
  std::vector<model::ProcessAlert> process_alerts_;
  std::optional<double> disk_io_bytes_per_sec_;
  std::optional<model::Sampling> sampling_;
  std::optional<model::DamagedStore> damaged_store_;
  std::optional<model::BuildWarningSettings> build_warning_settings_;
  std::optional<QString> last_action_result_;
  std::optional<model::ActionTarget> last_action_target_;
  // The link the last result was given over, and when its run was pinned (wall-clock seconds).
  std::uint64_t action_result_link_ = 0;
  double action_pinned_at_ = 0;
  void dropStaleActionResult();
  // An action asked of the daemon: what, for which run, under which name, until its answer.
  struct ActionAsk {
    model::RemedyAction action = model::RemedyAction::Background;
    std::optional<model::ActionTarget> target;
    std::string name;
  };
  std::map<std::int64_t, ActionAsk> pending_actions_;
  std::optional<ActionAsk> asking_action_;  // while its request is being sent
  std::optional<model::NetPaths> network_paths_;
  std::optional<model::DnsComparison> dns_comparison_;
  std::optional<model::ProcessInspect::Target> inspect_target_;
  model::SwapTrend swap_trend_;
  model::LiveTrend trend_;
  bool view_sums_current_ = false;  // the view came over the present link
  // From a reconnect until its first frame: the halves that came, and how many of each came while
  // the other did not (a daemon whose system or process readings fail must not hold the other).
  bool frame_pending_ = false;
  std::optional<model::ProcessView> held_view_;
  std::optional<model::SystemState> held_system_;
  std::optional<model::CpuBreakdown> held_breakdown_;
  bool breakdown_in_ = false;  // the new link's breakdown (or its word that it has none) came
  int held_views_ = 0;
  int held_systems_ = 0;
  std::optional<model::CpuBreakdown> cpu_breakdown_;
  model::SettledLevels settled_;
  std::optional<model::BatteryState> battery_;
  std::vector<model::ScoredProcess> top_processes_;
  std::optional<model::ProcessNames> cached_names_;
  std::optional<model::SystemState> system_state_;
  std::vector<model::ConnectionSnapshot> live_connections_;
  std::optional<model::ProcessView> process_view_;
  model::ProcessViewSpec view_spec_;
  std::map<PinOwner, model::ProcessViewSpec::Pins> pins_by_owner_;
  bool view_send_scheduled_ = false;
  bool view_sent_ = false;
  bool close_when_idle_ = false;
  std::vector<model::HistoryPoint> process_history_;
  std::optional<model::ProcessHistoryScope> process_history_scope_;
  std::optional<LatestScope> latest_process_history_;
  std::vector<model::BatteryHistoryPoint> battery_history_;
  std::vector<model::TopConsumerSeries> top_consumer_series_;
  std::vector<model::ClassBreakdown> class_breakdown_;
  std::optional<model::TopAtResult> top_at_;
  PeakCauses peak_causes_;
  std::map<std::int64_t, TopAtAsk> pending_top_at_;
  std::vector<model::SystemState> system_state_history_;
  std::vector<model::SystemResourcePoint> system_resource_history_;
  model::TimeWindow selected_window_ = model::TimeWindow::LastHour;
  std::vector<model::HostTraffic> connection_history_;
  std::optional<model::ProcessHistoryScope> connection_history_scope_;
  std::optional<QString> connection_history_failure_;
  std::optional<LatestScope> latest_process_traffic_;
  std::vector<model::HostTraffic> top_hosts_;
  std::set<std::int64_t> process_traffic_requests_;
  Places places_;
  std::map<std::int64_t, GeoRequest> geo_requests_;

  // --- the link
  int fd_ = -1;
  std::int64_t next_id_ = 1;
  std::unique_ptr<StreamHandler> stream_handler_;
  QSocketNotifier* write_notifier_ = nullptr;
  std::string write_queue_;
  // Which link the handler's queued lines and end belong to: a late one of a closed link is dropped.
  std::uint64_t link_ = 0;
  std::map<std::int64_t, std::string> pending_methods_;
  Failures failures_;
  QString socket_path_;

  WallClock wall_clock_;
  PollPeriods periods_;
};

}  // namespace ondara::core
