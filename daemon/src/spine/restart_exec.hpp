#pragma once
// Starting the daemon again after an accepted Restart. Under systemd (which gives every unit it
// starts INVOCATION_ID) the daemon only exits with status 75 and systemd starts it again. A daemon
// that no service manager supervises (started by hand or by a script) would simply be gone, so it
// replaces itself with a fresh run of the same program, with the same arguments and environment,
// once its socket, PID file and store are released.

#include <string>
#include <vector>

namespace ondac::daemon {

struct RestartPlan {
  std::string program;            // the executable's path at start-up
  std::vector<std::string> args;  // the command line, the program name first
  std::vector<std::string> env;   // the environment as the daemon was given it

  // Taken at the very start, before anything could change the environment.
  static RestartPlan capture(int argc, const char* const* argv, const char* const* envp);

  // True when a service manager supervises this run: it then starts the daemon again itself.
  bool supervised() const;
};

// Replaces this process with a new run of the plan, after marking every descriptor above
// standard error close-on-exec. Returns only when that fails, with the reason.
std::string run_again(const RestartPlan& plan);

}  // namespace ondac::daemon
