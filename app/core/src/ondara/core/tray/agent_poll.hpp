#pragma once
// The tray's own daemon polling: every 5 s keep the link and ask for the CPU breakdown and the
// status, every 2 s ask for the machine state and draw each state once when it arrives (or the
// old one when a reply is late or the link is down). The window never runs this; it has its own
// timers. Main thread only.

#include <chrono>
#include <functional>
#include <string>

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include "ondara/model/shell/daemon_choice.hpp"

namespace ondara::core {

class DaemonClient;

// How often the poller draws and asks for the status.
struct AgentPollPeriods {
  std::chrono::milliseconds draw{2000};
  std::chrono::milliseconds status{5000};
};

class AgentPoll final : public QObject {
  Q_OBJECT

 public:
  using Action = std::function<void()>;
  using Periods = AgentPollPeriods;

  // Sets the client's onSystemState (replacing what it had) to clear the wait and draw. The client
  // must outlive the poller.
  AgentPoll(DaemonClient& client, Action connect, Action draw, Action evaluate,
            Periods periods = {}, QObject* parent = nullptr);
  ~AgentPoll() override;

  // Starts both timers and runs the status step, then the state step, at once.
  void start();
  void stop();
  bool polling() const { return status_timer_.isActive(); }
  bool awaitingState() const { return awaiting_state_; }

  // connect; when connected, GetCpuBreakdown then GetStatus; evaluate.
  void statusStep();
  // Draws now when disconnected or still waiting; when connected, asks for GetSystemState.
  void stateStep();

 private:
  DaemonClient& client_;
  Action connect_, draw_, evaluate_;
  QTimer draw_timer_;
  QTimer status_timer_;
  bool awaiting_state_ = false;
};

// The tray's connect action: on the user daemon, leave it once the system daemon answers; when
// disconnected, ask the connection policy over both daemons and connect to the one it picks. A
// live link is never reconnected.
class AgentLink {
 public:
  struct Probes {
    std::function<bool()> root_answers;
    std::function<bool()> user_answers;
    std::string system_socket;
    std::string user_socket;
  };
  // The real probes and sockets.
  static Probes systemProbes();

  AgentLink(DaemonClient& client, Probes probes);
  void tick();
  model::DaemonMode mode() const { return mode_; }

 private:
  void connect();

  DaemonClient& client_;
  Probes probes_;
  model::DaemonConnectionPolicy policy_;
  model::DaemonMode mode_ = model::DaemonMode::User;
};

}  // namespace ondara::core
