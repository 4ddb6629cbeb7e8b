/*
 * Builds the machine-readable description of the daemon's RPC interface and hands out one shared
 * copy of it. Two small helpers turn a method's name, parameters, result and optional error codes
 * into a JSON object; the builder appends these one after another, then adds the protocol, the
 * time window names and an example call. The accessor runs the builder on its first call and
 * returns the same constant document afterwards. The texts are written by hand and nothing here
 * ties them to the handlers, so a change to a handler's fields, defaults, limits or error codes
 * needs the same change here.
 */
#include "rpc/describe.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/json_value.hpp"

namespace ondac::daemon::rpc {
namespace {

// One row of a parameter list. Both members are views that own nothing. The rows below are made
// from string literals, which live as long as the program; a row over a temporary string would be
// good only until that string dies.
struct DescribeParam {
  std::string_view key;
  std::string_view text;
};

// An empty list still gives a params member, as {}, while errors is left out altogether when none
// are given. RemoveWatch becomes { name, params: { id }, returns, errors }, ListWatches { name,
// params: {}, returns }.
Json describe_method(std::string_view name, std::initializer_list<DescribeParam> params,
                     std::string_view returns, std::optional<std::string_view> errors = {}) {
  Json method = Json::object();
  method["name"] = name;
  Json p = Json::object();
  // The key names the member, so two rows with the same key would end up as one, with the later
  // text.
  for (const auto& param : params) p[std::string(param.key)] = param.text;
  method["params"] = std::move(p);
  method["returns"] = returns;
  // Only an absent optional leaves the member out; an empty text would still be written.
  if (errors) method["errors"] = *errors;
  return method;
}

// A method whose whole parameter object is one record, described by one text.
Json describe_method_text(std::string_view name, std::string_view params, std::string_view returns) {
  Json method = Json::object();
  method["name"] = name;
  // A string here, where describe_method writes an object, so a client that walks the document
  // must accept both shapes for params.
  method["params"] = params;
  method["returns"] = returns;
  return method;
}

// Adjacent string literals join with nothing between them, so each piece of a wrapped text carries
// its own trailing space; without it two words run together. In a parameter list the outer braces
// are the list and each inner pair is one row. The order of the push_back calls is the order of
// the methods in the reply.
Json build_describe_document() {
  Json methods = Json::array();
  methods.push_back(describe_method("Describe", {}, "This API description"));
  // The optional parts are told in two ways: last_new_network and parallel_builds are null when
  // there is nothing to say, but damaged_store is absent, so a client must test for its presence.
  // privileged follows the mode and not the uid, which is why a user-mode daemon run as root
  // reports false.
  methods.push_back(describe_method(
      "GetStatus", {},
      "{ version, battery, process_count, uptime_secs, boot_session, privileged, severity_factors, "
      "process_alerts, disk_io_bytes_per_sec, collector, last_new_network, parallel_builds }; "
      "process_alerts lists the processes above normal, worst first ({ name, level, dominant { "
      "resource, value, level } }); disk_io_bytes_per_sec is the disk read plus write of every "
      "sampled process over its own counter span; last_new_network is the newest GetNewNetworks "
      "entry or null; parallel_builds is the parallel-builds warning while it holds (see "
      "GetBuildWarning) or null; privileged is true in system mode (the root service, with the "
      "system's database and socket), false in user mode, even for a user-mode daemon run as root; "
      "collector reports staleness, last sample/store success and failure, coverage and "
      "subscriber lag; damaged_store { at, kept_as, reason } is present only when this run found "
      "its database damaged at start-up and moved it (with its -wal, -shm and -journal files) "
      "aside to kept_as, starting a new, empty store"));
  methods.push_back(describe_method(
      "GetSystemState", {},
      "Current system state (RAM, swap, load, thermal (Unknown when unreadable), CPU temp, GPU)"));
  // The parts do not overlap and add up to the whole: apps at 2.0 and 0.5, other_cores 0.3 and
  // no_row_cores 0.2 make busy_cores 3.0. The figures cover the interval between two observations,
  // hence null until there is a second one.
  methods.push_back(describe_method(
      "GetCpuBreakdown", {},
      "Who used the CPU over the last observation, in cores: { observed_at, interval_secs, cores, "
      "busy_cores (kernel ticks), apps: [{ name, cores, processes }] busiest first, other_cores, "
      "other_apps, no_row_cores }; busy_cores = sum of apps + other_cores + no_row_cores. null "
      "before the second observation or when the kernel ticks are unreadable"));
  // Means divide by the seconds observed, not by the length of the window: 900 core-seconds with
  // 1800 s observed in the last hour are 0.5 cores, not 0.25. Peaks do not add up as means do,
  // since two apps may peak in different minutes.
  methods.push_back(describe_method(
      "GetCpuHistory", {{"window", "TimeWindow (default LastHour)"}},
      "Who used the CPU over the window, from the per-minute history (7 days kept): { since, "
      "until, covered_secs (seconds observed), cores, busy_cores, peak_busy_cores, "
      "peak_busy_at (minute, null when empty), apps: [{ name, cores, peak_cores, peak_at }] "
      "busiest first, other_cores, no_row_cores }; cores are means over covered_secs, peaks "
      "are the highest single observation; busy_cores = sum of apps + other_cores + "
      "no_row_cores"));
  // The upper bound of window_secs is 7 x 86400 = 604800, the same 7 days for which rows are kept.
  // The agent filter comes before the limit: if 8 of 200 sessions belong to an agent, agent_only
  // returns those 8, not just the ones among the first 50. When covered_secs is 0 the means divide
  // by the window instead, so there is always a span to divide by.
  methods.push_back(describe_method(
      "GetSessionUsage",
      {{"agent_only",
        "bool (default false): only sessions with a known AI agent, applied before the limit"},
       {"limit", "number (default 50, max 200)"},
       {"window", "TimeWindow (default LastHour)"},
       {"window_secs", "number 60 to 604800 (optional): any span in seconds, replaces window"}},
      "Who used the machine by session over the window, from the stored process rows (7 days "
      "kept): { since, until, covered_secs (seconds the CPU history observed, 0 when it has "
      "none), sessions: [{ session, project, agent, started_by, cores, memory_bytes, "
      "energy_watts, processes: [{ name, cores, memory_bytes, energy_watts }] }] } most cores "
      "first. A session is a process that a shell or an app started, summed with every process "
      "it started; session is its executable (the folder name for a versioned file; for a "
      "script runtime such as node or python the package after node_modules or the script), "
      "project its working folder, started_by the nearest app above it (else the topmost "
      "process below systemd), agent the AI product the agent list recognised in it (null "
      "otherwise). Runs of one session and folder are summed. cores and energy_watts are means "
      "over covered_secs (the window when it is 0); memory_bytes is the mean of the tree's "
      "resident memory. Only processes stored (score above zero, an app that loads the "
      "machine, a watch or full recording) are counted"));
  // CPU is in percent of one core, so a process that keeps two cores busy reads 200. Ranking by
  // descriptors is a separate mode because the count is made for every process during the request;
  // without it the rows carry no open_fds.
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
  // A null instance marks an old row, not an error. Such history has no pid and start time to
  // select it by, so it can be asked for by name only.
  methods.push_back(describe_method(
      "GetProcessInstances",
      {{"name", "string (required)"}, {"window", "TimeWindow (default LastHour)"}},
      "The runs of a program that left history under that name. 'instance' is null for rows "
      "stored before the daemon recorded identity."));
  // The target takes one of three forms: a name, a pid with its start time, or all. A pid alone is
  // not enough because the system hands the number out again after the process ends; the start
  // time tells the runs apart. The ttl defaults to one hour and is capped at 24 hours (86400 s).
  methods.push_back(describe_method(
      "AddWatch",
      {{"all", "boolean (true alone: full recording, every process at every store tick)"},
       {"name", "string (a group: every process with that name)"},
       {"pid", "number (with start_time: one run)"},
       {"start_time", "number (with pid)"},
       {"ttl_secs", "number (default 3600, max 86400)"}},
      "The watch { id, target, created_at, expires_at }. A watched process is stored at every "
      "store tick whatever its score; watching what is already watched extends that watch. "
      "Give either name, or both pid and start_time, or all alone. A full recording ends by "
      "itself at expires_at, survives a daemon restart and takes one watch slot.",
      "-32602 invalid target or ttl, -32007 the limit of active watches is reached"));
  // The hourly size follows from the other figures: 400 processes at 120 ticks an hour are 48,000
  // rows, and at 250 bytes a row 12,000,000 bytes. Without a measured row size there is nothing to
  // multiply by, so both byte figures are null together.
  methods.push_back(describe_method(
      "GetRecordingCost", {},
      "What a full recording would cost on this machine: { processes, ticks_per_hour, "
      "rows_per_hour, bytes_per_row, bytes_per_hour }. bytes_per_row is measured from the "
      "pages of the stored process rows and their indexes, null (with bytes_per_hour) while no "
      "row is stored yet."));
  // The id is the one AddWatch returned.
  methods.push_back(describe_method("RemoveWatch", {{"id", "number (required)"}}, "{ removed: id }",
                                    "-32006 no such watch"));
  // The reading of last_sample_at rests on AddWatch's promise that a watched process is stored at
  // every store tick whatever its score: an idle process still gets rows, so a time that stands
  // still means that rows are lacking.
  methods.push_back(describe_method(
      "ListWatches", {},
      "Active watches, each with samples, first_sample_at and last_sample_at actually stored "
      "since it began. A last_sample_at that stopped advancing is a gap, not an idle process. "
      "A full recording (target kind all) also has bytes: its samples at the measured size of "
      "a row, null while that is unknown."));
  // Asking by name alone works while one process wears it. With two, the call fails with -32004,
  // and the caller repeats it with a pid taken from data.candidates.
  methods.push_back(describe_method(
      "GetProcessDetail",
      {{"name", "string (required)"}, {"pid", "number (optional, selects one of several)"}},
      "{ process, lifecycle, open_fds } for one running process; open_fds is read on this "
      "request, null when unreadable",
      "-32001 process not found, -32004 the name is worn by several processes; data.candidates "
      "lists them"));
  // Without start_time the answer is for whatever process has the pid now. With it, a reused pid
  // gives -32005, which differs from -32001: a process is there, but it is not the one that was
  // meant.
  methods.push_back(describe_method(
      "GetProcessThreads",
      {{"pid", "number (required)"}, {"start_time", "number (optional, rejects a reused pid)"}},
      "{ pid, start_time, boot_session, threads } \u2014 per-thread CPU, run state and QoS band "
      "for one live process, hottest first. Read from the OS on demand, never sampled in the "
      "background.",
      "-32001 process not found, -32002 permission denied, -32005 the pid belongs to a different "
      "process than the one asked about"));
  // For process actions the start time matters more than in the read-only calls: it keeps a
  // terminate or pause meant for a process that has ended from hitting the one that took over its
  // pid. foreground and resume are actions here but are not among the kinds that SetActionSettings
  // lists.
  methods.push_back(describe_method(
      "ApplyAction",
      {{"action", "background | foreground | terminate | pause | resume | stop_backup | purge"},
       {"pid", "number (process actions)"},
       {"start_time", "number (process actions)"}},
      "The log entry: { at, action, pid, start_time, name, caller, caller_uid, outcome, detail, "
      "attempts }. "
      "Only Ondara's installed app and CLI may act, only actions switched on in its settings (the "
      "CLI only those allowed from the CLI), never on protected processes. Every attempt is "
      "logged.",
      "-32010 refused (caller, setting or protected target), -32011 the OS refused, -32005 the pid "
      "is another process now, -32001 process not found"));
  // caller tells the client how the daemon classed it, so it can know beforehand whether
  // SetActionSettings is open to it.
  methods.push_back(
      describe_method("GetActionSettings", {},
                      "{ settings: { kind: { enabled, cli } }, caller: app | cli | other }"));
  // The two flags are separate: with enabled true and cli false the app may use the action and the
  // CLI may not. One call names one kind.
  methods.push_back(
      describe_method("SetActionSettings",
                      {{"cli", "bool"},
                       {"enabled", "bool"},
                       {"kind", "background | terminate | pause | stop_backup | purge"}},
                      "As GetActionSettings. Only the installed app may change settings."));
  // This switch decides whether other calls have data: while it is off, GetHostTraffic gains no
  // rows and the scan behind GetConnections does not run.
  methods.push_back(describe_method(
      "GetNetworkDetail", {},
      "{ on, network_interval }. Off: only traffic totals per process are collected; no bytes per "
      "peer host, no connection scan. network_interval: \"auto\" (every tick while a client is "
      "subscribed, every 15 s when none is) or seconds between socket-diagnostics traffic reads."));
  // The interval must be a multiple of the sample interval as well as in range: with samples every
  // 4 s, 8 and 12 fit and 6 does not. Services::network_detail_mutex lets one call at a time write
  // the store and then the state.
  methods.push_back(describe_method(
      "SetNetworkDetail",
      {{"network_interval",
        "\"auto\" or 5 to 60 seconds, a multiple of the sample interval (optional); give at least "
        "one"},
       {"on", "bool (optional)"}},
      "As GetNetworkDetail. The installed app or CLI only; stored across restarts."));
  // Both periods are optional, so a call may name just one. SettingWriters::sampling exists for
  // that case: two calls at once, each naming a different period, must not undo each other.
  methods.push_back(describe_method(
      "SetSampling",
      {{"process_secs", "1 to 60 (optional)"},
       {"system_secs", "1 to 60 (optional); give at least one"}},
      "{ process_secs, system_secs, diagnostic_secs }, as GetStatus.sampling: how often the "
      "process pass and the system state run; the process pass runs every diagnostic_secs "
      "while a window subscribes or the CLI investigates. The installed app or CLI only; "
      "stored across restarts and adopted at the next tick.",
      "-32010 refused (the caller is neither the installed app nor the CLI); -32602 a period "
      "outside 1 to 60 seconds or no field"));
  // The promise that the reply comes first is kept by ConnectionContext::restart: the flag only
  // records the wish, and the connection loop acts on it after the whole reply line has been
  // written.
  methods.push_back(describe_method(
      "Restart", {},
      "{ restarting: true }, sent in full before the daemon stops; the daemon then flushes "
      "pending host traffic and exits with status 75 so that systemd starts it again; a daemon "
      "that systemd does not run starts itself again in place. Only "
      "Ondara's installed app or CLI may call it",
      "-32010 refused (the caller is neither the installed app nor the CLI)"));
  // The report goes to a file first, and inline only adds a copy to the reply. That copy is
  // bounded by max_output_bytes, 8192 unless given and at most 4194304 (4 MiB), and truncated
  // tells whether it was cut; the file at path holds the full output. On failure the path is still
  // worth reading, since error.data carries it when available.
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
  // Unlike SampleProcess, which samples the daemon when no target is given, this call requires
  // one. The limit of 4 is worded alike in both methods and covers native diagnostics of either
  // kind: three samples and one trace leave no room for a fifth run.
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
  // The limit counts entries, not attempts: a refusal repeated six times within 10 s takes up one
  // entry with attempts 6.
  methods.push_back(describe_method("GetActionLog", {{"limit", "number (default 50, max 500)"}},
                                    "Action attempts, newest first; a refusal repeated within 10 s is "
                                    "one entry whose attempts counts them"));
  // The scanner's processes are summed before the comparison, so work that moves from one of them
  // to another does not blur the series. A high correlation says that two curves moved together;
  // it does not prove that one caused the other.
  methods.push_back(describe_method(
      "GetScanCorrelation",
      {{"scanners", "[process name] (required, 1-32): the scanner's processes"},
       {"window", "TimeWindow (default LastHour)"}},
      "{ bucket_secs, scanners, scanner_cpu: [[bucket, % of one core]], suspects: [{ name, "
      "correlation, mean_disk_bytes_per_sec }], note } \u2014 the scanner processes summed as one "
      "consumer, and the processes whose disk activity rose and fell with it in stored history"));
  // Two values need care: a system-call count of 0 on Linux means that nothing was counted, not
  // that the process was idle, and files_truncated tells a list cut at 500 from one that is
  // complete.
  methods.push_back(describe_method(
      "GetProcessInspect",
      {{"pid", "number (required)"}, {"start_time", "number (optional, rejects a reused pid)"}},
      "{ pid, start_time, started_at, usage, files, files_truncated } \u2014 started_at is the Unix "
      "start time in seconds, or null when unavailable. Cumulative counters (CPU time, context "
      "switches, faults, page-ins, message and system-call counts (0 on Linux), memory) and up to "
      "500 open files and sockets of one live process. Read from the OS on demand, never sampled in "
      "the background.",
      "-32001 process not found, -32002 permission denied, -32005 the pid belongs to a different "
      "process than the one asked about"));
  methods.push_back(describe_method(
      "GetProcessTree", {},
      "Processes grouped by parent PID. No counters are aggregated: sample.child already covers "
      "the whole reaped subtree, so summing it per node counts the same work once per "
      "generation."));
  // The reply is bounded: at most 5 causes with 3 processes each, so 15 consumers in all. An empty
  // causes list is a normal result and means that no reading passed its threshold.
  methods.push_back(describe_method(
      "GetDiagnosis", {},
      "{ observed_at, causes: [{ kind, level, summary, unit, consumers: [{ pid, start_time, name, "
      "value, level, group }], evidence }], limitations } \u2014 why the machine is slow, in one "
      "call: at most 5 causes, worst level first (kind: thermal, memory, cpu, gpu, disk, energy, "
      "wakeups, network), each with at most 3 processes in the cause's unit and the readings behind "
      "it. A cause is a severity reading past its threshold, the kernel memory pressure, a Serious "
      "or Critical thermal state, or system GPU use of 90% or more. group is the agent session of "
      "the process. Empty causes: no reading is past its threshold. Read-only, computed on request "
      "from data in memory: nothing is sampled."));
  // The bounds multiply: 30 hops with 3 probes are at most 90 hop events, and 60 pings at one a
  // second take about a minute. If hops 8, 9 and 10 stay silent, the trace ends there after 9 null
  // replies and the pings follow. The run number is echoed in each event so that a client that
  // starts again can tell late events of the replaced run from those of the new one.
  methods.push_back(describe_method(
      "StartDiagnose",
      {{"run", "number (the caller's id for the run, echoed in its events; default 1)"},
       {"target", "string (host name or IPv4 address)"},
       {"trace", "boolean (default true; false: pings only)"}},
      "{ run, target, trace, probes_per_hop, max_hops, pings } \u2014 starts one bounded run on this "
      "connection: a traceroute with 3 ICMP probes per hop (stops at the target or after 3 silent "
      "hops, at most 30), then 60 pings at 1/s, then it stops by itself. Events arrive as "
      "DiagnoseEvent notifications on this connection only: { event: resolved, run, target, ip, "
      "interface } | { event: hop, run, ttl, probe, reply: { from, rtt_ms, icmp_type, icmp_code } | "
      "null } | { event: ping, run, seq, rtt_ms | null } | { event: done, run, reason: "
      "finished|stopped|failed, error }. A new start replaces the run; StopDiagnose, Unsubscribe or "
      "closing the connection stops it at once."));
  // The reply only confirms the stop. The run is over for the client when its done event arrives,
  // with reason stopped.
  methods.push_back(describe_method(
      "StopDiagnose", {}, "{ stopped } \u2014 stops the run of this connection; its done event follows"));
  // The routes decide the mode: a tunnel that holds the default route is full, one that carries
  // just an office network is split. target in the result is null when there is none to resolve.
  methods.push_back(describe_method(
      "GetNetworkPaths", {{"target", "string (optional host name or IPv4 address)"}},
      "{ tunnels: [{ interface, service, addresses, mode: full|split, networks }], default_interface, "
      "target: { target, ip, interface, gateway, tunnel } | null } \u2014 from the kernel routing "
      "table: a tunnel is full when it holds the default route, split when it carries only its "
      "networks"));
  // The public resolvers are asked along with the configured ones, which gives a comparison when
  // the configured ones fail, and means that the name is sent to them on each call. A resolver
  // reached through a tunnel that stays silent for the 2 s is reported as blocked, so its time
  // must not be read as a slow answer.
  methods.push_back(describe_method(
      "CompareDns", {{"name", "string (optional host name; default example.com)"}},
      "{ name, results: [{ address, label, scope: default|supplemental|unused|public, domains, "
      "interface, gateway, tunnel, outcome: answered|blocked|no_answer, ms, detail }] } \u2014 one A "
      "query to every configured resolver (sent on its interface when it has one) and to Google, "
      "Cloudflare, Quad9 and OpenDNS, 2 s timeout. No answer through a tunnel is blocked, not slow."));
  // Either threshold is enough: a process at 0% CPU with 60 MiB is listed, one at 0.5% with 10 MiB
  // is not. Membership lives in memory, so a process whose agent exited before the daemon
  // restarted is no longer recognised.
  methods.push_back(describe_method(
      "GetLeftBehindProcesses", {},
      "[{ pid, start_time, name, command, agent, agent_pid, cpu_pct_of_core, footprint_bytes }] "
      "busiest CPU first: live processes that were in an AI agent session whose agent process "
      "has exited, that are in no live session now and that use at least 1% of a core or 50 MiB. "
      "Membership is kept in memory from each snapshot and forgotten on a restart. Nothing is "
      "stopped here (use ApplyAction)"));
  // What counts is builds, not compilers: one make with 16 compilers is 1 build, three cargo runs
  // in one directory are also 1, and three in three directories are 3, which meets the default
  // threshold.
  methods.push_back(describe_method(
      "GetBuildWarning", {},
      "{ min_builds, min_minutes, warning }: the thresholds of the parallel-builds warning "
      "(defaults 3 builds, 10 minutes) and the warning while it holds, as in "
      "GetStatus.parallel_builds: { since, builds: [{ pid, start_time, name, cwd, compilers, "
      "active_secs }] } or null. A build is the topmost build tool (cargo, make, ninja, "
      "xcodebuild\u2026) above compiler processes (rustc, swift-frontend, clang); one build "
      "with many compilers counts once, and builds in one working directory count once."));
  // The lower bound of 2 follows from the meaning, as a single build is not parallel. Either field
  // may be left out, and SettingWriters::build_warning keeps two such calls from undoing each
  // other.
  methods.push_back(describe_method(
      "SetBuildWarning", {{"min_builds", "2-32 (optional)"}, {"min_minutes", "1-240 (optional)"}},
      "Same as GetBuildWarning. Stored; the app and the CLI may change it, another peer may "
      "only read it."));
  methods.push_back(describe_method(
      "GetMemoryPressure", {},
      "RAM breakdown (active, wired, compressed, purgeable, free, swap, pressure %)"));
  // Counters and gauges are condensed differently: a gauge that read 300, 500 and 400 within a
  // bucket appears as 500, so averaging points gives a mean of peaks. Grouped by name, the series
  // mixes all runs of the program; one run needs both pid and start_time, because the pid alone
  // may have had several owners.
  methods.push_back(describe_method(
      "GetProcessHistory",
      {{"name", "string (required)"},
       {"pid", "number (optional, with start_time)"},
       {"start_time", "number (optional, with pid)"},
       {"window", "TimeWindow (default LastHour)"}},
      "{ name, grouping, instance, points }. Without pid/start_time the grouping is 'by_name' "
      "and the series covers every process that has carried the name. Each point has counters "
      "(total and per_sec) and gauges (highest in the bucket) for every metric.",
      "-32602 pid given without start_time or the other way round"));
  methods.push_back(describe_method("GetBatteryHistory",
                                    {{"window", "TimeWindow (default LastHour)"}},
                                    "Array of battery history points"));
  methods.push_back(describe_method(
      "GetTopConsumers",
      {{"limit", "number (default 5, max 500)"}, {"window", "TimeWindow (default LastHour)"}},
      "Time-series of top resource consumers"));
  methods.push_back(describe_method("GetSystemStateHistory",
                                    {{"window", "TimeWindow (default LastHour)"}},
                                    "Array of historical system state snapshots"));
  methods.push_back(describe_method("GetSystemResourceHistory",
                                    {{"window", "TimeWindow (default LastHour)"}},
                                    "Array of system resource data points"));
  // The ranking covers the span and not the instant, so a wider span flattens a burst: 60 s at
  // 100% of a core reads 50% over 120 s. The largest span, 7200 s, is two hours.
  methods.push_back(describe_method(
      "GetTopAt",
      {{"at", "epoch seconds (required)"},
       {"limit", "number (default 5, max 20)"},
       {"metric", "cpu | disk | network | energy | memory (required)"},
       {"span_secs", "seconds around 'at' (default 60, 30-7200)"}},
      "[{ name, value }] ranked by value: cpu % of one core, disk and network bytes/s, energy "
      "W, memory bytes (average resident), over the span around 'at' from whichever history "
      "tier holds it"));
  methods.push_back(describe_method("GetClassBreakdown",
                                    {{"window", "TimeWindow (default LastHour)"}},
                                    "Resource usage breakdown by process class"));
  // An empty connections list says nothing unless observed_at is read with it: null means that no
  // scan has succeeded yet, and an old time means that the scan has been standing still for want
  // of a subscriber or of network detail.
  methods.push_back(describe_method(
      "GetConnections", {{"process", "string (optional, filter by process name)"}},
      "{ observed_at, pids_scanned, pids_failed, last_failure, connections[] } from the latest "
      "successful network scan; observed_at is null before the first scan. The scan runs every "
      "10 s only while a client holds a push subscription and network detail is on: subscribe "
      "first, or check observed_at"));
  // Whole buckets make the sum larger than the range suggests: with buckets starting at 10:00 and
  // 10:05, a request for 10:03 to 10:07 adds up both, so 4 minutes asked for return 10 minutes of
  // traffic.
  methods.push_back(describe_method(
      "GetHostTraffic",
      {{"limit", "number (default 100, max 500)"},
       {"process", "string (optional, filter by process name)"},
       {"since", "epoch seconds (default until - 3600)"},
       {"until", "epoch seconds (default now)"}},
      "[{ process, remote_ip, bytes_in, bytes_out, scope, country, asn, org, cdn }] summed over the "
      "range, largest total first. Buckets are 5 minutes wide and a bucket is counted whole when "
      "any part of it is in the range. since is raised to the 7-day retention limit. Rows exist "
      "only while network detail is on. scope is local or public; country (ISO code), asn and org "
      "come from the installed geo-IP pack (ip-location-db data) and are null for local or unknown "
      "addresses; cdn is true for a CDN or anycast network"));
  // The reply keeps the order of the request, so answers can be matched by position. A local
  // address still gets its entry, with null in the fields that come from the pack.
  methods.push_back(describe_method(
      "LookupGeo", {{"ips", "array of IP address strings (required, max 512)"}},
      "[{ ip, scope, country, asn, org, cdn }] in the order asked, from the installed geo-IP pack "
      "(ip-location-db data); local addresses are never looked up"));
  // New means unused for 7 days, which a fresh history cannot tell; without the 24 silent hours
  // almost every network would raise an alert after an install.
  methods.push_back(describe_method(
      "GetNewNetworks", {},
      "[{ at, process, asn, org }] newest first, at most 100: a process sent or received bytes "
      "through a network (AS) it did not use in the 7 days before. Checked at each 5-minute host "
      "traffic flush; none in the first 24 hours after install or after network detail is turned "
      "on. Kept in memory, cleared by a restart"));
  // An alert is named by time, process and network together, since one process may have several.
  // The list belongs to the daemon and not to the connection, so an acknowledgement removes the
  // alert for other clients too. The reply is what remains: of three alerts with one acknowledged,
  // two come back.
  methods.push_back(describe_method(
      "AckNewNetworks",
      {{"alerts", "array of { at, process, asn } (required): the alerts to acknowledge"}},
      "[{ at, process, asn, org }] the alerts left, newest first. An acknowledged alert leaves the "
      "daemon's list (GetNewNetworks, GetStatus.last_new_network). Only Ondara's installed app or "
      "CLI may call it"));
  // Subscribing also changes how the connection is treated: ConnectionTable passes over subscribed
  // entries when it ends an idle connection to free a descriptor. DiagnoseEvent is not in this
  // list, as it comes from StartDiagnose.
  methods.push_back(describe_method(
      "Subscribe", {},
      "{ subscribed: true }. Enables push events: ProcessSnapshot, BatteryUpdate, "
      "SystemStateUpdate, ConnectionUpdate, NewNetwork, CpuBreakdownUpdate"));
  // It ends a running diagnose as well, as the StartDiagnose text says.
  methods.push_back(describe_method(
      "Unsubscribe", {},
      "{ subscribed: false }. Ends the push events and the process view of this connection; the "
      "connection stays open for requests"));
  // The argument is a nested record, so it is described by one text instead of a row per key. A
  // client need not call Subscribe first. The limit applies to rows alone: with 150 rows and a
  // pinned process ranked 200th, that process arrives in extra, so a reply can hold more processes
  // than the limit.
  methods.push_back(describe_method_text(
      "SetProcessView",
      "ViewSpec: { sort: { key: level|cpu|memory|disk|network|energy|name|owner|pid, descending }, "
      "level: all|normal|warning|critical, signing: all (the other "
      "signing filters match nothing: Linux has no code signatures), search "
      "(over name and command, case-insensitive), limit (rows, 1-500, default 150), pins: { pids, "
      "names, name_prefixes, teams } (at most 64 each: processes returned in extra when outside the "
      "rows; a pid with its parent and descendants) }",
      "ProcessView: { observed_at, total, matching, counts, sums, rows: ScoredProcess[], extra: "
      "ScoredProcess[], names: [{ name, display }] }, the current projection. Subscribes the "
      "connection; from then on each observation pushes a ProcessView event in place of "
      "ProcessSnapshot. A later call replaces the view"));

  Json doc = Json::object();
  doc["name"] = "Ondara";
  // Newline-delimited means one request per line; serve_connection ends a connection whose line
  // exceeds kMaxRequestLine, the newline included.
  doc["protocol"] = "JSON-RPC 2.0 over Unix Domain Socket (newline-delimited)";
  doc["methods"] = std::move(methods);
  // The names a TimeWindow parameter accepts. Each text above that takes one gives LastHour as its
  // default, so a new window or another default has to be changed in both places.
  doc["time_windows"] = Json::array({"LastHour", "Last6Hours", "Last24Hours", "Last7Days"});
  // The single quotes keep the JSON whole in a shell, and echo adds the newline that ends the
  // request line. $SOCKET_PATH is sent as written, for the reader's shell to fill in.
  doc["example"] =
      "echo '{\"jsonrpc\":\"2.0\",\"method\":\"GetStatus\",\"params\":{},\"id\":1}' | socat - "
      "UNIX-CONNECT:$SOCKET_PATH";
  return doc;
}

}  // namespace

// The reference stays good until the program's statics are destroyed, so callers need no copy
// while serving. The content is fixed at the first call and does not follow settings changed
// later. Should the building throw, the static stays uninitialised and the next call tries again.
const Json& describe_api() {
  // A function-local static: initialised once, other askers wait for it.
  static const Json document = build_describe_document();
  return document;
}

}  // namespace ondac::daemon::rpc
