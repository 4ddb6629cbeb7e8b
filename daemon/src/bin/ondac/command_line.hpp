#pragma once
// The parsed command line of ondac: global options and one subcommand with its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/version.hpp"
#include "ondac/args.hpp"
#include "ondac/values.hpp"

namespace ondac::cli {

inline constexpr std::string_view kProgramName = "ondac";
inline constexpr std::string_view kProgramVersion = kOndaraVersion;
inline constexpr std::string_view kSocketEnv = "ONDAC_SOCKET";

// A live process by name, pid or both; the start time only confirms the pid's run.
struct ProcTarget {
  std::optional<std::string> name;
  std::optional<std::int32_t> pid;
  std::optional<std::uint64_t> start_time;
};

// A process by name, and one run of it when pid and start time come together.
struct Selector {
  std::string name;
  std::optional<std::int32_t> pid;
  std::optional<std::uint64_t> start_time;
};

// Presentation options shared by the capture commands; `output` never reaches the daemon.
struct ReportArgs {
  std::uint64_t seconds = 10;
  bool inline_report = false;
  std::optional<std::uint64_t> max_output_bytes;
  std::optional<std::string> output;
};

struct StatusCmd {};
struct CpuCmd {
  std::optional<WindowArg> window;
};
struct SessionsCmd {
  std::uint64_t window_secs = 3600;
  bool ai = false;
};
struct TopCmd {
  std::uint32_t limit = 10;
  std::optional<std::string> by;
};
struct ProcCmd {
  ProcTarget target;
};
struct ThreadsCmd {
  std::int32_t pid = 0;
  std::optional<std::uint64_t> start_time;
};
struct RecordCmd {
  bool all = false;
  std::optional<std::uint64_t> duration;
  bool stop = false;
};
struct WatchAdd {
  std::optional<std::string> name;
  std::optional<std::int32_t> pid;
  std::optional<std::uint64_t> start_time;
  std::optional<std::uint64_t> ttl;
};
struct WatchRemove {
  std::int64_t id = 0;
};
struct WatchList {};
using WatchWhat = std::variant<WatchAdd, WatchRemove, WatchList>;
struct WatchCmd {
  WatchWhat what;
};
struct DiagnoseCmd {};
struct TraceCmd {
  std::string target;
};
struct VpnCmd {
  std::optional<std::string> target;
};
struct DnsCmd {
  std::optional<std::string> name;
};
struct WhyCmd {
  Selector selector;
  WindowArg window = WindowArg::LastHour;
};
struct ActCmd {
  ActArg action = ActArg::Background;
  std::optional<std::int32_t> pid;
  std::optional<std::uint64_t> start_time;
};
struct ActionsLog {
  std::uint32_t limit = 50;
};
struct ActionsSettings {};
using ActionsWhat = std::variant<ActionsLog, ActionsSettings>;
struct ActionsCmd {
  ActionsWhat what;
};
struct NetworkDetailCmd {
  std::optional<Switch> state;
};
struct SamplingCmd {
  std::optional<std::uint64_t> process;
  std::optional<std::uint64_t> system;
};
struct RestartCmd {};
struct SampleCmd {
  std::optional<std::int32_t> pid;
  std::optional<std::string> name;
  std::uint64_t interval_ms = 1;
  bool may_die = false;
  bool full_paths = false;
  ReportArgs report;
};
struct FsUsageCmd {
  std::optional<std::int32_t> pid;
  std::optional<std::string> name;
  std::string mode = "filesys";
  bool cache_hits = false;
  bool boot_cache = false;
  ReportArgs report;
};
struct HashCmd {
  std::int32_t pid = 0;
};

// One variant per subcommand, in help and dispatch order.
using Command =
    std::variant<StatusCmd, CpuCmd, SessionsCmd, TopCmd, ProcCmd, ThreadsCmd, RecordCmd, WatchCmd,
                 DiagnoseCmd, TraceCmd, VpnCmd, DnsCmd, WhyCmd, ActCmd, ActionsCmd,
                 NetworkDetailCmd, SamplingCmd, RestartCmd, SampleCmd, FsUsageCmd, HashCmd>;

struct Cli {
  std::optional<std::string> socket;  // --socket, else ONDAC_SOCKET when set and not empty
  bool json = false;
  Command command;
};

// The command table; `exe_path` ends the root's after-help ("This binary: ...").
args::CommandSpec root_command(std::string_view exe_path);

// Parses the arguments after the program name. A help or version request, or a wrong command
// line, ends the run with the parser's text and status.
std::variant<Cli, args::Stop> parse_command_line(const std::vector<std::string>& argv,
                                                 const args::Environment& env,
                                                 std::string_view exe_path);

}  // namespace ondac::cli
