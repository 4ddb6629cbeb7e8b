#pragma once
// The model behind the network diagnosis: asks the daemon to trace and ping a target, ties the
// events it pushes back to the run it started, and keeps the ping series, the route statistics,
// the state and the failure text the view shows. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include "ondara/model/diagnose/path_verdict.hpp"
#include "ondara/model/diagnose/quick_target.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::core {

class DiagnoseSession final : public QObject {
  Q_OBJECT

 public:
  static const char* const kInvalidTarget;   // "Enter a host name or an IPv4 address."
  static const char* const kProbeFailed;     // "The probe failed."
  static const char* const kConnectionGone;  // "The connection to the daemon closed."
  // Run numbers start below this, plus one.
  static constexpr std::uint64_t kRunRange = std::uint64_t{1} << 40;

  struct Request {
    enum class Kind { Start, Stop };
    Kind kind = Kind::Stop;
    std::uint64_t run = 0;
    std::string target;
    bool trace = false;
    bool operator==(const Request& other) const {
      if (kind != other.kind) return false;
      return kind == Kind::Stop || (run == other.run && target == other.target && trace == other.trace);
    }
    static Request start(std::uint64_t run, std::string target, bool trace) {
      return {Kind::Start, run, std::move(target), trace};
    }
    static Request stop() { return {}; }
  };
  using Send = std::function<void(const Request&)>;
  // A uniformly random number; only its value below kRunRange counts.
  using Random = std::function<std::uint64_t()>;

  // While the guard lives the view is on screen; dropping it stops a run under way.
  class VisibleGuard {
   public:
    explicit VisibleGuard(DiagnoseSession* session) : session_(session) {}
    ~VisibleGuard() {
      if (session_) session_->stop();
    }
    VisibleGuard(const VisibleGuard&) = delete;
    VisibleGuard& operator=(const VisibleGuard&) = delete;

   private:
    QPointer<DiagnoseSession> session_;
  };

  explicit DiagnoseSession(Send send, Random random = {}, QObject* parent = nullptr);

  static std::optional<std::string> validTarget(const std::string& text) { return model::valid_target(text); }

  void start(const std::string& text);
  void stop();
  void pingHop(const std::string& ip);
  // The connection dropped: a run under way, or one the daemon stopped unasked just before
  // (as it does when it shuts down), ends with the failure text.
  void connectionClosed();
  // The daemon refused or never got the request that started the run under way.
  void startRefused();
  void receive(const model::DiagnoseEvent& event);
  std::unique_ptr<VisibleGuard> whileVisible() { return std::make_unique<VisibleGuard>(this); }

  const std::optional<std::string>& target() const { return target_; }
  const std::optional<std::string>& pingTarget() const { return ping_target_; }
  const std::optional<std::string>& targetIP() const { return target_ip_; }
  const std::optional<std::string>& interface() const { return interface_; }
  bool isRunning() const { return is_running_; }
  const model::PingSeries& ping() const { return ping_; }
  const model::RouteStats& route() const { return route_; }
  const std::optional<std::string>& failure() const { return failure_; }
  // Seconds since 1970 when the run under way was started.
  const std::optional<double>& startedAt() const { return started_at_; }
  // The trace of the target is over: its run sent a ping or finished.
  bool routeSettled() const { return route_settled_; }
  std::uint64_t run() const { return run_; }

  // The clock behind startedAt; the wall clock by default.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  double now() const { return clock_(); }

 signals:
  void changed();

 private:
  void begin(const std::string& target, bool trace);

  Send send_;
  std::function<double()> clock_;
  std::uint64_t run_ = 0;
  std::optional<std::string> target_;
  std::optional<std::string> ping_target_;
  std::optional<std::string> target_ip_;
  std::optional<std::string> interface_;
  bool is_running_ = false;
  // The last run was stopped by the daemon, not by this side: the connection is likely going.
  bool ended_by_daemon_ = false;
  bool route_settled_ = false;
  model::PingSeries ping_;
  model::RouteStats route_;
  std::optional<std::string> failure_;
  std::optional<double> started_at_;
};

// The router and DNS servers of this machine: the main table's preferred IPv4 default route,
// each interface with IPv4 addresses and the gateway of its own preferred default route, and the
// resolver's IPv4 servers. Fewer or none when they cannot be read.
std::vector<model::QuickTarget> system_quick_targets();

}  // namespace ondara::core
