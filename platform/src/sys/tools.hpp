#pragma once
// Outside programs the daemon runs on a user's behalf (the native diagnostic helpers): started in
// a process group of their own with a fixed small environment, no inherited descriptors and
// bounded files, so that the whole group can be stopped at once and nothing of the daemon leaks
// into them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ondac::sys {

struct ToolCommand {
  std::string program;  // absolute path, run as it is (no shell, no search)
  std::vector<std::string> args;
  int stdout_fd = -1;  // duplicated onto standard output; -1: the null device
  int stderr_fd = -1;  // duplicated onto standard error; -1: the null device
  std::string home;    // HOME and the working directory
};

// The environment every tool gets, apart from HOME.
inline constexpr const char* kToolPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kToolLocale = "LC_ALL=C";
// Largest file a tool may write, and no core files.
inline constexpr std::uint64_t kToolFileSizeLimit = 64ull * 1024 * 1024;

// How a tool ended.
struct ToolExit {
  bool signaled = false;
  int code = 0;  // the exit status, or the signal number when `signaled`
  bool core_dumped = false;
};

// Starts the tool as the leader of a new process group; stdin reads the null device, every other
// descriptor is closed. Fails with the error number when it cannot be started (the program is
// missing or not executable included).
Result<std::int32_t, int> spawn_tool(const ToolCommand& command);

// Whether the tool has ended, without reaping it; none while it runs. Fails with the error number.
Result<std::optional<ToolExit>, int> poll_tool(std::int32_t pid);

// Kills everything left in the tool's process group (SIGKILL), then reaps the tool. Call it after
// `poll_tool` saw the end (the strays it left are swept) or to stop a running tool.
ToolExit stop_and_reap_tool(std::int32_t pid);

// The name of a signal ("SIGKILL"), or none.
std::optional<std::string> signal_name(int signal);

// Who a process is: its start time (clock ticks since boot, as process samples carry it) and its
// effective uid. None when the process is gone or unreadable.
struct ProcessStamp {
  std::uint64_t start_time = 0;
  std::uint32_t uid = 0;
};
std::optional<ProcessStamp> read_process_stamp(std::int32_t pid);

// Bytes an unprivileged user may still write on the file system of `path`; none when unknown.
std::optional<std::uint64_t> free_bytes(const std::string& path);

}  // namespace ondac::sys
