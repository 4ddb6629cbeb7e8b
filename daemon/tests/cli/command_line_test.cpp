/*
 * Checks the ondac command-line parser by feeding it whole lines and looking at what comes back:
 * either a Cli holding a typed command, or an args::Stop holding a text, an exit status and the
 * stream to print it on. The helpers split a line into words, run the parser, and unwrap the side
 * a test expects, recording a test failure if the other side came back. The tests go through
 * refused lines, global options, typed values and defaults, help texts, error wording and raw
 * bytes. Many limits are tested as a pair, the last accepted value in one test and the first
 * refused one in another, so a changed limit must be changed in both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ondac/command_line.hpp"

namespace ondac::cli {
namespace {

// Splits on whitespace alone and knows no quoting, so a line cannot carry an empty argument or one
// with a space inside. Tests that need no words at all or raw bytes call parse_command_line
// directly.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The default environment is empty, so an ONDAC_SOCKET set on the machine running the tests is not
// passed to the parser. The fixed path is the one the help tests expect after "This binary:".
std::variant<Cli, args::Stop> parse(const std::string& line, args::Environment env = {}) {
  return parse_command_line(words_of(line), env, "/opt/ondac/bin/ondac");
}

// Records a failure and hands back a default Cli instead of ending the test, so the checks after
// it still run and may fail too. The refusal text in the first failure tells the real cause.
Cli accepted(const std::string& line, args::Environment env = {}) {
  auto r = parse(line, std::move(env));
  if (auto* stop = std::get_if<args::Stop>(&r)) {
    ADD_FAILURE() << line << " was refused:\n" << stop->text;
    return Cli{};
  }
  return std::get<Cli>(r);
}

// Parses a line and copies out the command of type T. The copy is needed because the pointer leads
// into the local cli. A line that parses to another command gives a default T and a recorded
// failure. The global options are dropped here, so a test that also wants the socket uses
// accepted.
template <class T>
T command(const std::string& line) {
  const Cli cli = accepted(line);
  const T* c = std::get_if<T>(&cli.command);
  if (c == nullptr) {
    ADD_FAILURE() << line << " parsed as another command";
    return T{};
  }
  return *c;
}

TEST(CommandLine, RefusesWrongCommandLinesWithStatus2OnStderr) {
  // Several entries sit one step outside a range accepted further down: --limit 101 against 100
  // for top, 501 against 500 for actions log, --process 61 against 60, and 4194305 output bytes
  // against 4194304. Others break a rule between options: a start time without a pid, a name
  // together with a pid for watch add, or an output limit without --inline.
  const char* refused[] = {
      "--json",
      "bogus",
      "status extra",
      "status --bogus",
      "top --limit 101",
      "top --limit 0",
      "top --limit 010x",
      "top --limit 0x10",
      "top --limit -1",
      "top --limit",
      "top --by cpu",
      "top --by FDS",
      "top --limit 5 --limit 6",
      "proc",
      "proc NAME --start-time 7",
      "proc --pid 2147483648",
      "why",
      "why NAME --pid 42",
      "why NAME --start-time 7",
      "why NAME --window 1H",
      "act pause --pid 42",
      "act kill",
      "act stop_backup",
      "watch add",
      "watch add --pid 42",
      "watch add --name X --pid 42 --start-time 7",
      "watch add --name X --start-time 7",
      "watch remove",
      "watch remove x",
      "watch bogus",
      "record --for 2h",
      "record --all --stop",
      "record --all --for 0m",
      "record --all --for 15min",
      "threads",
      "threads --pid 0",
      "hash",
      "hash --pid 0",
      "actions log --limit 501",
      "actions log --limit 0",
      "sampling --process 61",
      "sampling --system 0",
      "network-detail maybe",
      "trace",
      "sessions --window 90",
      "sessions --window 8d",
      "cpu --window 2h",
      "sample --pid 123 --name Safari",
      "sample --pid 0",
      "sample --interval-ms 0",
      "sample --seconds 0",
      "sample --max-output-bytes 4096",
      "sample --inline --max-output-bytes 4194305",
      "fsusage",
      "fsusage --seconds 1",
      "fsusage --pid 123 --mode files",
      "fsusage --pid 1 --name x",
      "fsusage --name Safari --seconds 0",
      "status --json --json",
      "status --json=yes",
  };
  for (const char* line : refused) {
    auto r = parse(line);
    const auto* stop = std::get_if<args::Stop>(&r);
    // Must be an ASSERT, since the checks below dereference the pointer, which is null when the
    // line was accepted. The first accepted line therefore ends the test and hides the entries
    // after it.
    ASSERT_NE(stop, nullptr) << line << " was accepted";
    EXPECT_EQ(stop->status, 2) << line;
    EXPECT_FALSE(stop->to_stdout) << line;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the rest of the text.
    EXPECT_EQ(stop->text.rfind("error: ", 0), 0u) << line << ":\n" << stop->text;
    EXPECT_NE(stop->text.find("\nUsage: ondac"), std::string::npos) << line;
  }
}

TEST(CommandLine, ReadsTheGlobalOptionsOnEitherSide) {
  EXPECT_TRUE(accepted("top --json").json);
  EXPECT_TRUE(accepted("--json top").json);
  EXPECT_FALSE(accepted("top").json);
  EXPECT_EQ(accepted("top --socket /s").socket, "/s");
  EXPECT_EQ(accepted("--socket /s top").socket, "/s");
  // The value may also be joined with an equals sign, and a global option may stand between a
  // nested subcommand and that subcommand's own options.
  EXPECT_EQ(accepted("watch add --socket=/s --name n").socket, "/s");
  // The variable serves as a fallback: alone it gives /env, but with --socket /opt on the line the
  // result is /opt. An empty variable counts as unset, so the socket stays nullopt and does not
  // become an empty path.
  EXPECT_EQ(accepted("top", {{"ONDAC_SOCKET", "/env"}}).socket, "/env");
  EXPECT_EQ(accepted("top --socket /opt", {{"ONDAC_SOCKET", "/env"}}).socket, "/opt");
  EXPECT_EQ(accepted("top", {{"ONDAC_SOCKET", ""}}).socket, std::nullopt);
  EXPECT_EQ(accepted("top").socket, std::nullopt);
}

TEST(CommandLine, YieldsTheTypedValues) {
  EXPECT_EQ(command<TopCmd>("top").limit, 10u);
  EXPECT_EQ(command<TopCmd>("top").by, std::nullopt);
  EXPECT_EQ(command<TopCmd>("top --limit 100").limit, 100u);
  // A leading zero does not switch to octal, which would give 8 here. Text that is not wholly
  // decimal, such as 010x or 0x10, is in the refused list.
  EXPECT_EQ(command<TopCmd>("top --limit 010").limit, 10u);
  EXPECT_EQ(command<TopCmd>("top --by fds").by, "fds");

  EXPECT_EQ(command<ProcCmd>("proc --pid 42").target.pid, 42);
  // proc takes zero and negative pids as they are, while threads and hash refuse --pid 0. The -5
  // below also shows that a value starting with a dash is not mistaken for an option.
  EXPECT_EQ(command<ProcCmd>("proc --pid 0").target.pid, 0);
  EXPECT_EQ(command<ProcCmd>("proc --pid -5").target.pid, -5);
  const auto proc = command<ProcCmd>("proc NAME --pid 42 --start-time 7").target;
  EXPECT_EQ(proc.name, "NAME");
  EXPECT_EQ(proc.start_time, 7u);

  // Both values are the largest their types hold, a signed 32-bit pid and an unsigned 64-bit start
  // time. One more on the pid, 2147483648, is refused for proc in the list above.
  const auto threads =
      command<ThreadsCmd>("threads --pid 2147483647 --start-time 18446744073709551615");
  EXPECT_EQ(threads.pid, 2147483647);
  EXPECT_EQ(threads.start_time, UINT64_MAX);

  // Without --window, why falls back to the last hour, whereas cpu leaves its window unset, as
  // checked further down.
  EXPECT_EQ(command<WhyCmd>("why NAME").window, WindowArg::LastHour);
  // The form the app starts the digest in.
  const Cli why = accepted("why Safari --pid 42 --start-time 7 --window 24h --socket /run/d.sock");
  // A reference into the named local why, which has to outlive it. The whole Cli is kept because
  // the socket, a global option, is checked along with the command.
  const auto& w = std::get<WhyCmd>(why.command);
  EXPECT_EQ(w.selector.name, "Safari");
  EXPECT_EQ(w.selector.pid, 42);
  EXPECT_EQ(w.selector.start_time, 7u);
  EXPECT_EQ(w.window, WindowArg::Last24Hours);
  EXPECT_EQ(why.socket, "/run/d.sock");

  EXPECT_EQ(command<ActCmd>("act stop-backup").action, ActArg::StopBackup);
  EXPECT_EQ(command<ActCmd>("act pause --pid 42 --start-time 7").pid, 42);
  // purge needs no pid, while act pause is refused unless a start time comes with its pid.
  EXPECT_EQ(command<ActCmd>("act purge").pid, std::nullopt);

  const auto add = std::get<WatchAdd>(command<WatchCmd>("watch add --name X --ttl 60").what);
  EXPECT_EQ(add.name, "X");
  EXPECT_EQ(add.ttl, 60u);
  // A negative id is read as the value to remove, not as an unknown option.
  EXPECT_EQ(std::get<WatchRemove>(command<WatchCmd>("watch remove -3").what).id, -3);
  EXPECT_TRUE(std::holds_alternative<WatchList>(command<WatchCmd>("watch list").what));

  const auto record = command<RecordCmd>("record --all");
  EXPECT_TRUE(record.all);
  EXPECT_EQ(record.duration, std::nullopt);
  // Durations are turned into seconds: 25 hours times 3600 is 90000. The unit is a single letter,
  // so 15min is refused, and so is a zero length such as 0m.
  EXPECT_EQ(command<RecordCmd>("record --all --for 25h").duration, 90000u);
  EXPECT_FALSE(command<RecordCmd>("record").all);

  EXPECT_EQ(command<SessionsCmd>("sessions").window_secs, 3600u);
  // A leading plus sign is allowed, and ten minutes become 600 seconds. Without the option the
  // window is 3600. Here it is a free number of seconds from 1m to 7d, not one of the fixed
  // WindowArg choices that why and cpu take.
  EXPECT_EQ(command<SessionsCmd>("sessions --window +10m --ai").window_secs, 600u);
  EXPECT_TRUE(command<SessionsCmd>("sessions --ai").ai);
  EXPECT_EQ(command<CpuCmd>("cpu").window, std::nullopt);
  EXPECT_EQ(command<CpuCmd>("cpu --window 24h").window, WindowArg::Last24Hours);

  EXPECT_EQ(std::get<ActionsLog>(command<ActionsCmd>("actions log").what).limit, 50u);
  EXPECT_EQ(std::get<ActionsLog>(command<ActionsCmd>("actions log --limit 500").what).limit, 500u);
  EXPECT_EQ(command<NetworkDetailCmd>("network-detail").state, std::nullopt);
  EXPECT_EQ(command<NetworkDetailCmd>("network-detail off").state, Switch::Off);
  EXPECT_EQ(command<SamplingCmd>("sampling").process, std::nullopt);
  // These are the edges of two ranges: 60 is the last accepted process period, as 61 is refused,
  // and 1 is the first accepted system period, as 0 is refused.
  EXPECT_EQ(command<SamplingCmd>("sampling --process 60 --system 1").system, 1u);
  EXPECT_EQ(command<VpnCmd>("vpn").target, std::nullopt);
  EXPECT_EQ(command<DnsCmd>("dns example.org").name, "example.org");
  EXPECT_EQ(command<TraceCmd>("trace 1.1.1.1").target, "1.1.1.1");
  EXPECT_EQ(command<HashCmd>("hash --pid 1").pid, 1);

  const auto sample = command<SampleCmd>("sample");
  EXPECT_EQ(sample.pid, std::nullopt);
  EXPECT_EQ(sample.name, std::nullopt);
  EXPECT_EQ(sample.interval_ms, 1u);
  EXPECT_EQ(sample.report.seconds, 10u);
  EXPECT_FALSE(sample.report.inline_report);
  EXPECT_EQ(sample.report.max_output_bytes, std::nullopt);
  EXPECT_EQ(sample.report.output, std::nullopt);
  // An explicit zero is kept as 0 and stays distinct from the unset value checked above. The
  // option is accepted only together with --inline, and 4194304 is the largest value it takes.
  EXPECT_EQ(command<SampleCmd>("sample --inline --max-output-bytes 0").report.max_output_bytes, 0u);
  EXPECT_EQ(
      command<SampleCmd>("sample --inline --max-output-bytes 4194304").report.max_output_bytes,
      4194304u);
  EXPECT_EQ(command<SampleCmd>("sample --seconds 1").report.seconds, 1u);
  // filesys is the mode when none is given. Unlike sample, fsusage has to be told its process, by
  // pid or by name but not both.
  EXPECT_EQ(command<FsUsageCmd>("fsusage --name Safari").mode, "filesys");
  EXPECT_EQ(command<FsUsageCmd>("fsusage --pid 1 --mode exec --cache-hits").mode, "exec");
}

TEST(CommandLine, TheHelpExamplesParseAsTheyStand) {
  const char* examples[] = {
      "--json status",
      "--json top --limit 20",
      "--json proc --pid PID",  // refused below: PID is a placeholder
      "--json threads --pid 1 --start-time 5",
      "watch add --name NAME",
      "record --all --for 1h",
      "--json diagnose",
      "--json cpu --window 1h",
      "--json sessions --ai",
      "--json why NAME --window 1h",
      "sample --pid 123 --seconds 5 --interval-ms 2",
      "--json sample --name Safari --may-die --full-paths",
      "sample --pid 123 --inline --max-output-bytes 4096",
      "sample --pid 123 --output ./sample.txt",
      "--json fsusage --pid 123 --seconds 5",
      "fsusage --name Safari --mode pathname --output ./paths.txt",
      "fsusage --pid 123 --mode diskio --cache-hits --boot-cache",
      "fsusage --pid 123 --mode network --inline --max-output-bytes 4096",
      "sample --pid 123 --socket /run/ondac.sock --seconds 10",
      "hash --pid 1",
  };
  for (const char* line : examples) {
    // The search is case-sensitive, so the option --pid does not count as a placeholder. NAME
    // needs no such exception, because any word will do as a name, while PID is not a number.
    const bool placeholder = std::string(line).find("PID") != std::string::npos;
    EXPECT_EQ(std::holds_alternative<Cli>(parse(line)), !placeholder) << line;
  }
}

// The counterpart of accepted, for lines that should end in a help, version or error text. It
// returns a copy, since the pointer leads into the local result, and a default Stop after
// recording a failure.
args::Stop stop_of(const std::string& line) {
  auto r = parse(line);
  const auto* stop = std::get_if<args::Stop>(&r);
  if (stop == nullptr) {
    ADD_FAILURE() << line << " did not stop";
    return {};
  }
  return *stop;
}

TEST(CommandLine, HelpAndVersionGoToStdoutWithStatus0) {
  EXPECT_EQ(stop_of("-V").text, "ondac 1.0.3\n");
  EXPECT_EQ(stop_of("--version").text, "ondac 1.0.3\n");
  EXPECT_TRUE(stop_of("-V").to_stdout);

  const auto root = stop_of("--help");
  EXPECT_EQ(root.status, 0);
  EXPECT_TRUE(root.to_stdout);
  EXPECT_EQ(
      root.text.rfind(
          "Ask the Ondara daemon what the machine is doing\n\nUsage: ondac [OPTIONS] <COMMAND>\n",
          0),
      0u);
  EXPECT_NE(root.text.find("\n\nThis binary: /opt/ondac/bin/ondac\n"), std::string::npos);
  // The path handed in by parse has to close the root help, with nothing after it but the newline.
  EXPECT_TRUE(root.text.ends_with("\n\nThis binary: /opt/ondac/bin/ondac\n"));
  EXPECT_EQ(stop_of("-h").text, root.text);
  EXPECT_EQ(stop_of("help").text, root.text);

  // The subcommands in their order, each with its about text.
  std::size_t at = 0;
  for (const char* name : {"status",   "cpu",     "sessions", "top",
                           "proc",     "threads", "record",   "watch",
                           "diagnose", "trace",   "vpn",      "dns",
                           "why",      "act",     "actions",  "network-detail",
                           "sampling", "restart", "sample",   "fsusage",
                           "hash",     "help"}) {
    // Searching from at means a subcommand listed too early is not found, so the loop checks the
    // order too. The space after the name keeps "act" from matching the line for "actions".
    const auto found = root.text.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }

  const auto top = stop_of("top --help");
  EXPECT_EQ(top.text.rfind("The processes that need a look right now: worst severity first, then "
                           "highest impact score\n\nUsage: ondac top [OPTIONS]\n",
                           0),
            0u);
  // The range and default shown here repeat what the parser enforces: 1 and 100 are the accepted
  // edges and 10 is the value of a bare top. A change to either has to reach both.
  EXPECT_NE(top.text.find("      --limit <LIMIT>    How many processes, 1 to 100 [default: 10]\n"),
            std::string::npos)
      << top.text;
  EXPECT_NE(top.text.find("[possible values: fds]"), std::string::npos);
  EXPECT_NE(top.text.find("[env: ONDAC_SOCKET]"), std::string::npos);
  EXPECT_EQ(stop_of("help top").text, top.text);
  EXPECT_EQ(stop_of("top -h").text, top.text);

  // Only the capture commands have a long form.
  for (const char* name : {"sample", "fsusage"}) {
    const auto short_help = stop_of(std::string(name) + " -h").text;
    const auto long_help = stop_of(std::string(name) + " --help").text;
    // The examples and the report path belong to the long form only, so -h must leave the examples
    // out, while --help and "help NAME" print the same full text.
    EXPECT_EQ(short_help.find("Examples:"), std::string::npos) << name;
    EXPECT_NE(long_help.find("\nExamples:\n  ondac "), std::string::npos) << name;
    EXPECT_NE(long_help.find("/tmp/ondac-diagnostic.*/report.txt"), std::string::npos) << name;
    EXPECT_EQ(stop_of(std::string("help ") + name).text, long_help);
  }

  // help may stand before the whole command path or inside it, and both give the text of --help on
  // the innermost command. Asking for an unknown command is an error with status 2, not a help
  // text.
  EXPECT_EQ(stop_of("help watch add").text, stop_of("watch add --help").text);
  EXPECT_EQ(stop_of("watch help add").text, stop_of("watch add --help").text);
  EXPECT_EQ(stop_of("actions help").text, stop_of("actions --help").text);
  EXPECT_EQ(stop_of("help bogus").status, 2);
}

TEST(CommandLine, BareCommandsPrintTheirHelpOnStderrWithStatus2) {
  // Calls the parser directly to give it no words and a different binary path, which shows that
  // the last help line comes from the argument.
  const auto bare = parse_command_line({}, {}, "unknown");
  const auto& root = std::get<args::Stop>(bare);
  EXPECT_EQ(root.status, 2);
  EXPECT_FALSE(root.to_stdout);
  EXPECT_TRUE(root.text.ends_with("\n\nThis binary: unknown\n"));
  for (const char* name : {"watch", "actions"}) {
    const auto stop = stop_of(name);
    EXPECT_EQ(stop.status, 2);
    EXPECT_FALSE(stop.to_stdout);
    // The text is the same as for --help. What tells a bare command from a request for help is the
    // status, 2 instead of 0, and the stream.
    EXPECT_EQ(stop.text, stop_of(std::string(name) + " --help").text);
  }
}

TEST(CommandLine, ValueErrorsNameTheOptionAndTheReason) {
  // A well-formed value out of range and a malformed one get different reasons: 59s is one second
  // below the 1m minimum, while 15min cannot be read as a duration at all.
  EXPECT_EQ(
      stop_of("sessions --window 59s")
          .text.rfind(
              "error: invalid value '59s' for '--window <WINDOW>': '59s' is outside 1m to 7d\n", 0),
      0u);
  EXPECT_EQ(
      stop_of("record --all --for 15min")
          .text.rfind(
              "error: invalid value '15min' for '--for <DURATION>': '15min' is not a duration like "
              "15m, 1h or 1d\n",
              0),
      0u);
  // The hyphenated spelling is the only one listed, which is why act stop_backup is refused.
  EXPECT_NE(stop_of("act kill")
                .text.find("[possible values: background, foreground, terminate, pause, resume, "
                           "stop-backup, purge]"),
            std::string::npos);
  EXPECT_NE(stop_of("fsusage --pid 1 --mode files")
                .text.find("[possible values: filesys, diskio, pathname, network, exec]"),
            std::string::npos);
}

TEST(CommandLine, RefusesArgumentsThatAreNotUtf8ExceptPaths) {
  // The byte 0xff never occurs in valid UTF-8. It is refused in a process name but kept byte for
  // byte in a socket path, because Linux file names need not be UTF-8.
  auto bad = parse_command_line({"proc", "na\xffme"}, {}, "x");
  ASSERT_TRUE(std::holds_alternative<args::Stop>(bad));
  EXPECT_NE(std::get<args::Stop>(bad).text.find("invalid UTF-8"), std::string::npos);
  auto path = parse_command_line({"--socket", "/tmp/\xff", "status"}, {}, "x");
  ASSERT_TRUE(std::holds_alternative<Cli>(path));
  EXPECT_EQ(std::get<Cli>(path).socket, "/tmp/\xff");
}

}  // namespace
}  // namespace ondac::cli

namespace ondac::cli {
namespace {

// Texts that name what the Linux build uses in place of the designed facilities.
TEST(CommandLine, HelpNamesTheLinuxFacilities) {
  // Pairs a help request with a passage its text must hold. The passages include line breaks, so
  // rewrapping the help breaks them even when the words stay the same.
  struct Case {
    std::string command;
    std::string text;
  };
  const Case cases[] = {
      {"--help", "clock ticks since boot, not epoch seconds and not a ps start date."},
      {"--help",
       "  restart         Restart the daemon. It stops after replying; systemd or the daemon itself starts it "
       "again\n"},
      {"--help",
       "  sample          Take a CPU call graph with ondac-sample (perf), run by the root daemon."},
      {"--help",
       "  fsusage         Trace one process with ondac-fsusage (strace), run by the root daemon."},
      {"sample --help", "saved to a unique /tmp/ondac-diagnostic.*/report.txt."},
      {"fsusage --help", "strace shows every call, so --cache-hits and\n--boot-cache change nothing."},
      {"fsusage --help", "diskio (read, write and sync calls; Linux cannot\nattribute device I/O"},
      {"fsusage --help", "\n/tmp/ondac-diagnostic.*/report.txt, owned by the requesting uid\n"},
  };
  for (const auto& c : cases) {
    const auto text = std::get<args::Stop>(parse(c.command)).text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.command << " lacks: " << c.text;
    // These are macOS terms: its clock, its temporary directory and its service manager. None may
    // turn up in the help texts requested above.
    EXPECT_EQ(text.find("mach absolute"), std::string::npos);
    EXPECT_EQ(text.find("/private/tmp"), std::string::npos);
    EXPECT_EQ(text.find("launchd"), std::string::npos);
  }
}

}  // namespace
}  // namespace ondac::cli
