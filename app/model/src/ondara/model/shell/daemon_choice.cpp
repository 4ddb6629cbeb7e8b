/*
 * Finds the daemon's socket and picks the next connection step. Paths come from the home folder or
 * the fixed system path. root_daemon_answers checks ownership and file type first and then hands
 * over to accepts, which tries a real connection. resolve and DaemonConnectionPolicy::next take
 * such answers as plain arguments and do no I/O themselves. The policy alone keeps state between
 * calls, a count of misses.
 */
#include "ondara/model/shell/daemon_choice.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondara::model {

// The home folder as the daemon finds it: $HOME when absolute, else the user database's entry.
std::string home_folder() {
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') return env;
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small: it doubles from 1024 bytes up to 1 MiB, after which
    // the lookup gives "".
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      return found->pw_dir;
    }
    return {};
  }
}

std::string user_socket_path() { return home_folder() + "/.ondac/daemon.sock"; }

std::string socket_path(DaemonMode mode) {
  return mode == DaemonMode::System ? std::string(kSystemSocketPath) : user_socket_path();
}

DaemonMode resolve(ServiceStatus status, bool prompt_answered, bool root_daemon_answers) {
  if (root_daemon_answers) return DaemonMode::System;
  if (status != ServiceStatus::NotRegistered || prompt_answered) return DaemonMode::User;
  return DaemonMode::Prompt;
}

ConnectAction DaemonConnectionPolicy::next(bool root_answers, bool root_approved,
                                           bool user_answers, bool may_launch_user) {
  if (root_answers) {
    root_misses_ = 0;
    return ConnectAction::connect(DaemonMode::System);
  }
  // With a grace of 6, a silent approved daemon gives six waits and the seventh call falls through
  // to the user daemon. The count then stays at 6, so later calls do not wait here again until
  // root has answered once.
  if (root_approved && root_misses_ < kRestartGrace) {
    ++root_misses_;
    return ConnectAction::wait();
  }
  if (user_answers) return ConnectAction::connect(DaemonMode::User);
  if (may_launch_user) return ConnectAction::launch_user();
  return ConnectAction::wait();
}

bool accepts(const std::string& path) {
  if (path.empty() || path.size() > kMaxSocketPathBytes) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The length check leaves room for the NUL that the zeroed address already holds.
  std::memcpy(addr.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // A Unix socket connects at once or not at all: EAGAIN means the backlog is full.
  ::close(fd);
  return rc == 0;
}

bool root_daemon_answers(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || st.st_uid != 0) return false;
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != 0 || !S_ISSOCK(st.st_mode)) return false;
  return accepts(path);
}

}  // namespace ondara::model
