#pragma once
// The daemon's mode and paths. There is no configuration file and no command-line option: the
// mode follows from the effective user id (and ONDACD_MODE=user), the paths from the mode and the
// home directory. Run-time settings live in the store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "lib/result.hpp"

namespace ondac::daemon {

// What the configuration is derived from, gathered by Config::load and given directly by tests.
struct ConfigInputs {
  std::uint32_t effective_uid = 0;
  std::optional<std::string> mode_env;      // ONDACD_MODE
  std::optional<std::string> home_env;      // HOME
  std::optional<std::string> passwd_home;   // the user database's home of the effective uid
};

struct Config {
  std::filesystem::path db_path;      // data directory / "daemon.db"
  std::filesystem::path socket_path;  // run directory / "daemon.sock"
  std::filesystem::path pid_path;     // run directory / "daemon.pid"
  std::uint64_t process_secs = 5;     // default period of the process pass
  std::uint64_t system_secs = 1;      // default period of the system tick
  bool privileged = false;            // system mode

  std::filesystem::path data_dir() const { return db_path.parent_path(); }
  std::filesystem::path run_dir() const { return socket_path.parent_path(); }

  // System mode when the effective uid is 0 and ONDACD_MODE is not "user"; user mode keeps
  // everything in "<home>/.ondac". The home is $HOME when it is absolute, else the user
  // database's entry. A user-mode daemon without a home fails: falling back to a shared
  // directory such as /tmp would let another user plant the socket or the database.
  static Result<Config, std::string> from(const ConfigInputs& inputs);
  // The same, from this process's effective uid, environment and user database.
  static Result<Config, std::string> load();
};

// Creates the data and run directories. System mode: missing parents as usual, the data
// directory 0700 and the run directory 0755, each refused unless it is a real directory owned by
// `system_owner` (root; tests give their own uid) and not writable by group or others, with no
// symbolic link in place of "daemon.db". User mode: ".ondac" is created 0700 and refused unless
// it is a real directory (not a symbolic link) owned by the user and not writable by group or
// others. An older, more open mode is tightened to 0700. Errors say which path and why.
Result<std::monostate, std::string> prepare_dirs(const Config& config,
                                                 std::uint32_t system_owner = 0);

}  // namespace ondac::daemon
