/*
 * Polls the daemon on two timers and decides which daemon to talk to. AgentPoll runs its steps on
 * the timers: a state request sets awaiting_state_, and the client's callback clears it and draws.
 * AgentLink probes both sockets, lets the policy choose, and points the client at the chosen one.
 */
#include "ondara/core/tray/agent_poll.hpp"

#include <QtCore/QPointer>

#include "ondara/core/link/daemon_client.hpp"

namespace ondara::core {

AgentPoll::AgentPoll(DaemonClient& client, Action connect, Action draw, Action evaluate,
                     Periods periods, QObject* parent)
    : QObject(parent),
      client_(client),
      connect_(std::move(connect)),
      draw_(std::move(draw)),
      evaluate_(std::move(evaluate)) {
  QPointer<AgentPoll> self(this);
  client_.onSystemState = [self] {
    if (!self) return;
    self->awaiting_state_ = false;
    if (self->draw_) self->draw_();
  };
  draw_timer_.setInterval(periods.draw);
  status_timer_.setInterval(periods.status);
  // Queued, so that a tick's work runs after the timer's firing returns and never inside it.
  QObject::connect(&status_timer_, &QTimer::timeout, this, &AgentPoll::statusStep,
                   Qt::QueuedConnection);
  QObject::connect(&draw_timer_, &QTimer::timeout, this, &AgentPoll::stateStep,
                   Qt::QueuedConnection);
}

// The client's callback holds the poller weakly: once the poller is gone it does nothing.
AgentPoll::~AgentPoll() = default;

void AgentPoll::start() {
  status_timer_.start();
  draw_timer_.start();
  // A QTimer first fires after a full interval, so the first steps run here. Status goes first
  // because its connect action may bring up the link that stateStep() tests.
  statusStep();
  stateStep();
}

void AgentPoll::stop() {
  status_timer_.stop();
  draw_timer_.stop();
}

void AgentPoll::statusStep() {
  if (connect_) connect_();
  if (client_.isConnected()) {
    client_.fetchCpuBreakdown();
    client_.fetchStatus();
  }
  if (evaluate_) evaluate_();
}

void AgentPoll::stateStep() {
  // With a 2 s period and a reply after 3 s, the tick at 2 s draws the old state and asks again,
  // then the reply draws the new one.
  if (!client_.isConnected() || awaiting_state_) {
    if (draw_) draw_();
  }
  if (client_.isConnected()) {
    awaiting_state_ = true;
    client_.fetchSystemState();
  }
}

AgentLink::Probes AgentLink::systemProbes() {
  Probes p;
  p.system_socket = std::string(model::kSystemSocketPath);
  p.user_socket = model::user_socket_path();
  p.root_answers = [path = p.system_socket] { return model::root_daemon_answers(path); };
  p.user_answers = [path = p.user_socket] { return !path.empty() && model::accepts(path); };
  return p;
}

AgentLink::AgentLink(DaemonClient& client, Probes probes)
    : client_(client), probes_(std::move(probes)) {}

void AgentLink::tick() {
  // The probe comes last in the condition, so it runs only while a live link is on the user
  // daemon.
  if (client_.isConnected() && mode_ == model::DaemonMode::User && probes_.root_answers &&
      probes_.root_answers()) {
    client_.disconnect();  // leave the user daemon for the system one
  }
  if (!client_.isConnected()) connect();
}

void AgentLink::connect() {
  const bool root = probes_.root_answers && probes_.root_answers();
  const bool user = probes_.user_answers && probes_.user_answers();
  const auto action = policy_.next(root, false, user, false);
  // Leaves mode_ and the socket path as they were; a later tick() asks the policy again.
  if (action.kind != model::ConnectAction::Kind::Connect) return;
  mode_ = action.mode;
  // The path has to be set before connect(), which takes no socket of its own.
  client_.setSocketPath(QString::fromStdString(
      mode_ == model::DaemonMode::System ? probes_.system_socket : probes_.user_socket));
  client_.connect();
}

}  // namespace ondara::core
