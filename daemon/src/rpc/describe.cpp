#include "rpc/describe.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/json_value.hpp"

namespace ondac::daemon::rpc {
namespace {

struct DescribeParam {
  std::string_view key;
  std::string_view text;
};

Json describe_method(std::string_view name, std::initializer_list<DescribeParam> params,
                     std::string_view returns, std::optional<std::string_view> errors = {}) {
  Json method = Json::object();
  method["name"] = name;
  Json p = Json::object();
  for (const auto& param : params) p[std::string(param.key)] = param.text;
  method["params"] = std::move(p);
  method["returns"] = returns;
  if (errors) method["errors"] = *errors;
  return method;
}

Json build_describe_document() {
  Json methods = Json::array();
  methods.push_back(describe_method("Describe", {}, "This API description"));
  methods.push_back(describe_method(
      "GetStatus", {},
      "{ version, battery, process_count, uptime_secs, boot_session, privileged, severity_factors, "
      "process_alerts, disk_io_bytes_per_sec, collector, last_new_network, parallel_builds }; "
      "process_alerts lists the processes above normal, worst first ({ name, level, dominant { "
      "resource, value, level } }); disk_io_bytes_per_sec is the disk read plus write of every "
      "sampled process over its own counter span; last_new_network is the newest GetNewNetworks "
      "entry or null; parallel_builds is the parallel-builds warning while it holds (see "
      "GetBuildWarning) or null; privileged is true when the daemon runs as root and sees every "
      "process; collector reports staleness, last sample/store success and failure, coverage and "
      "subscriber lag"));
  methods.push_back(describe_method(
      "GetSystemState", {},
      "Current system state (RAM, swap, load, thermal (Unknown when unreadable), CPU temp, GPU)"));
  methods.push_back(describe_method(
      "GetCpuBreakdown", {},
      "Who used the CPU over the last observation, in cores: { observed_at, interval_secs, cores, "
      "busy_cores (kernel ticks), apps: [{ name, cores, processes }] busiest first, other_cores, "
      "other_apps, no_row_cores }; busy_cores = sum of apps + other_cores + no_row_cores. null "
      "before the second observation or when the kernel ticks are unreadable"));
  methods.push_back(describe_method(
      "GetProcesses",
      {{"by",
        "\"fds\" (optional): rank by open descriptors, counted for every process on this request "
        "only; each row then has open_fds"},
       {"top_n", "number (default 10, max 500)"}},
      "Array of scored processes, worst severity first, then by impact score; severity has the "
      "level (Normal/Warning/Critical), the dominant resource and every resource reading in its "
      "unit (cpu % of one core, memory bytes, disk and network bytes/s, energy W, wakeups/s), "
      "smoothed over about a minute; sample.status says which values are measured, baseline, "
      "unavailable, unsupported or estimated; rates holds every counter per second (null on a "
      "first observation)"));
  methods.push_back(describe_method(
      "GetProcessDetail",
      {{"name", "string (required)"}, {"pid", "number (optional, selects one of several)"}},
      "{ process, lifecycle, open_fds } for one running process; open_fds is read on this "
      "request, null when unreadable",
      "-32001 process not found, -32004 the name is worn by several processes; data.candidates "
      "lists them"));
  methods.push_back(describe_method(
      "GetProcessThreads",
      {{"pid", "number (required)"}, {"start_time", "number (optional, rejects a reused pid)"}},
      "{ pid, start_time, boot_session, threads } \u2014 per-thread CPU, run state and QoS band "
      "for one live process, hottest first. Read from the OS on demand, never sampled in the "
      "background.",
      "-32001 process not found, -32002 permission denied, -32005 the pid belongs to a different "
      "process than the one asked about"));
  methods.push_back(describe_method(
      "Restart", {},
      "{ restarting: true }, sent in full before the daemon stops; the daemon then flushes "
      "pending host traffic and exits with status 75 so that systemd starts it again. Only "
      "Ondara's installed app or CLI may call it",
      "-32010 refused (the caller is neither the installed app nor the CLI)"));
  methods.push_back(describe_method(
      "GetProcessTree", {},
      "Processes grouped by parent PID. No counters are aggregated: sample.child already covers "
      "the whole reaped subtree, so summing it per node counts the same work once per "
      "generation."));
  methods.push_back(describe_method(
      "StopDiagnose", {}, "{ stopped } \u2014 stops the run of this connection; its done event follows"));
  methods.push_back(describe_method(
      "GetLeftBehindProcesses", {},
      "[{ pid, start_time, name, command, agent, agent_pid, cpu_pct_of_core, footprint_bytes }] "
      "busiest CPU first: live processes that were in an AI agent session whose agent process "
      "has exited, that are in no live session now and that use at least 1% of a core or 50 MiB. "
      "Membership is kept in memory from each snapshot and forgotten on a restart. Nothing is "
      "stopped here (use ApplyAction)"));
  methods.push_back(describe_method(
      "GetMemoryPressure", {},
      "RAM breakdown (active, wired, compressed, purgeable, free, swap, pressure %)"));
  methods.push_back(describe_method(
      "GetConnections", {{"process", "string (optional, filter by process name)"}},
      "{ observed_at, pids_scanned, pids_failed, last_failure, connections[] } from the latest "
      "successful network scan; observed_at is null before the first scan. The scan runs every "
      "10 s only while a client holds a push subscription: subscribe first, or check "
      "observed_at"));
  methods.push_back(describe_method(
      "Subscribe", {},
      "{ subscribed: true }. Enables push events: ProcessSnapshot, BatteryUpdate, "
      "SystemStateUpdate, ConnectionUpdate, NewNetwork, CpuBreakdownUpdate"));
  methods.push_back(describe_method(
      "Unsubscribe", {},
      "{ subscribed: false }. Ends the push events and the process view of this connection; the "
      "connection stays open for requests"));
  methods.push_back(describe_method(
      "SampleProcess",
      {{"inline", "bool, default false"},
       {"max_output_bytes",
        "integer, default 8192; requires inline; maximum 4194304 for JSON transport"},
       {"name", "unique process name (instead of pid)"},
       {"options",
        "{interval_ms: positive integer (default 1, at most 60000), may_die: bool, full_paths: "
        "bool}"},
       {"pid", "positive integer (optional)"},
       {"seconds", "positive integer, default 10, at most 3600"}},
      "{path, bytes, pid, seconds, elapsed_seconds, options, status, exit_code}; optional report "
      "and truncated with inline=true. Full native output is saved in a unique private "
      "/tmp/ondac-diagnostic.*/report.txt owned by the requesting uid (directory 0700, file "
      "0600). Persists after response/restart until the user deletes the directory or OS "
      "temporary cleanup. Without a target samples the daemon. Fixed helper ondac-sample (perf "
      "samples on-CPU time with frame-pointer call chains; -mayDie has no effect), installed "
      "app/CLI only. No shell. At most 4 native diagnostics run at once. Tool failure returns "
      "-32000 with the retained report path.",
      "-32010 caller is not the installed app or CLI; -32602 invalid parameters or target; -32012 "
      "4 native diagnostics are already running; -32002 the target belongs to another user and "
      "the daemon does not run as root; -32000 native failure or timeout (error.data contains "
      "retained report metadata when available)"));
  methods.push_back(describe_method(
      "FsUsage",
      {{"inline", "bool, default false"},
       {"max_output_bytes",
        "integer, default 8192; requires inline; maximum 4194304 for JSON transport"},
       {"name", "unique process name (instead of pid)"},
       {"options",
        "{mode: filesys (default) | diskio (read, write and sync calls) | pathname | network | "
        "exec, cache_hits: bool, boot_cache: bool}"},
       {"pid", "positive integer, or unique name required"},
       {"seconds", "positive integer, default 10, at most 3600"}},
      "Same file-first metadata and lifetime as SampleProcess. Fixed helper ondac-fsusage -w -t "
      "seconds -f mode PID, which traces the process, its threads and children with strace "
      "(buffers hidden, paths shown); cache_hits adds -f cachehit, boot_cache adds -b, neither "
      "changes the trace. Requires one explicit live target. Installed app/CLI only. Raw native "
      "output, no parsing. Tool failure returns -32000 with the retained report path.",
      "-32010 caller is not the installed app or CLI; -32602 invalid parameters or target; -32012 "
      "4 native diagnostics are already running; -32002 the target belongs to another user and "
      "the daemon does not run as root; -32000 native failure or timeout (error.data contains "
      "retained report metadata when available)"));

  Json doc = Json::object();
  doc["name"] = "Ondara";
  doc["protocol"] = "JSON-RPC 2.0 over Unix Domain Socket (newline-delimited)";
  doc["methods"] = std::move(methods);
  doc["time_windows"] = Json::array({"LastHour", "Last6Hours", "Last24Hours", "Last7Days"});
  doc["example"] =
      "echo '{\"jsonrpc\":\"2.0\",\"method\":\"GetStatus\",\"params\":{},\"id\":1}' | socat - "
      "UNIX-CONNECT:$SOCKET_PATH";
  return doc;
}

}  // namespace

const Json& describe_api() {
  // A function-local static: initialised once, other askers wait for it.
  static const Json document = build_describe_document();
  return document;
}

}  // namespace ondac::daemon::rpc
