#pragma once
// Which daemon the app talks to: the system daemon (root, sees every process) when it answers,
// else the user daemon in the user's home.

#include <cstddef>
#include <string>
#include <string_view>

namespace ondara::model {

// Longest Unix socket path, in bytes without its NUL: a longer path is refused, never cut.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

enum class DaemonMode { System, Prompt, User };

inline constexpr std::string_view kSystemSocketPath = "/var/run/ondac/daemon.sock";

// The home folder as the daemon finds it: $HOME when absolute, else the user database's entry;
// "" when neither is known. Work sessions show their project in it as "~".
std::string home_folder();
// The user daemon's socket: the home folder (by the daemon's own rule) + "/.ondac/daemon.sock".
std::string user_socket_path();
std::string socket_path(DaemonMode mode);

// Registration of the system daemon's service as the service manager reports it. The app itself
// never resolves a mode; this serves the programs that offer to install the system daemon.
enum class ServiceStatus { NotRegistered, Enabled, RequiresApproval, NotFound };

DaemonMode resolve(ServiceStatus status, bool prompt_answered, bool root_daemon_answers = false);

struct ConnectAction {
  enum class Kind { Connect, LaunchUser, Wait };
  Kind kind = Kind::Wait;
  DaemonMode mode = DaemonMode::User;  // meaningful only for Connect
  static ConnectAction connect(DaemonMode m) { return {Kind::Connect, m}; }
  static ConnectAction launch_user() { return {Kind::LaunchUser, DaemonMode::User}; }
  static ConnectAction wait() { return {Kind::Wait, DaemonMode::User}; }
  bool operator==(const ConnectAction& o) const {
    return kind == o.kind && (kind != Kind::Connect || mode == o.mode);
  }
};

// Picks the next step from what answers, carrying how long an approved system daemon that does
// not answer has been waited for.
class DaemonConnectionPolicy {
 public:
  static constexpr int kRestartGrace = 6;
  ConnectAction next(bool root_answers, bool root_approved, bool user_answers, bool may_launch_user);
  int root_misses() const { return root_misses_; }

 private:
  int root_misses_ = 0;
};

// A test connection to the socket succeeds. Non-blocking: a listener with a full backlog, a path
// that is too long or anything but a listening socket gives false at once. Nothing is sent.
bool accepts(const std::string& path);

// The system daemon answers: its folder (symbolic links followed) and the socket itself (not
// followed) are owned by root, the path is a socket, and it accepts a connection.
bool root_daemon_answers(const std::string& path = std::string(kSystemSocketPath));

}  // namespace ondara::model
