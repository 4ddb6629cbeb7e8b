/*
 * Drives run() from the argument vector to the exit status against scripted daemons on temporary
 * sockets. context_for() builds a context that cannot reach a real daemon, a test then changes the
 * part it is about, and run_with() puts pipes in place of the output descriptors and returns the
 * status with both texts. Two tests set up their own descriptors because they need a stdout that
 * fails. Together they fix the contract with the shell: results on stdout, failures on stderr, and
 * a status that tells an internal fault (1), wrong usage (2), an unknown process (3) and an
 * unreachable daemon (4) apart.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cpu/cpu.hpp"
#include "fake_daemon.hpp"
#include "lib/json_value.hpp"
#include "ondac/entry.hpp"

namespace ondac::cli {
namespace {

using testing::FakeDaemon;
using testing::TempDir;

// A whole run with standard output and error captured through pipes.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Reads until end of file and closes the descriptor. The end comes only when every write end is
// closed, so the caller must close its own first or this blocks for good.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The pipes are read only after run() has returned, so what a test prints must fit in a pipe's
// buffer, 64 KiB by default on Linux; more would leave run() waiting for a reader. The context is
// taken by value, so the caller can change its own and run again.
Ran run_with(RunContext context) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  context.out_fd = out[1];
  context.err_fd = err[1];
  const int status = run(context);
  ::close(out[1]);
  ::close(err[1]);
  return {status, drain(out[0]), drain(err[0])};
}

// The system socket is a name in the test's directory where nothing listens, and without a home
// there is no user socket to try. A test that wants either one has to set it.
RunContext context_for(std::vector<std::string> argv, const TempDir& dir) {
  RunContext c;
  c.argv = std::move(argv);
  c.exe_path = "/usr/bin/ondac";
  c.system_socket = dir.file("system.sock");
  c.home = std::nullopt;
  c.timeout = std::chrono::milliseconds(20'000);
  return c;
}

// Follows the first line of every failure to reach a daemon, so the full comparisons below append
// it.
const std::string kTransportAdvice =
    "Next: Check the daemon, socket path and permissions; select it with --socket or "
    "ONDAC_SOCKET.\n";

TEST(Entry, PrintsTheResultOrItsDocumentOnStdout) {
  TempDir dir;
  // In a raw string \t and \r reach the daemon's reply as JSON escapes and become real control
  // characters only when parsed. Fields the row lacks are printed as dashes.
  const char* rows = R"([{"sample":{"pid":1,"name":"a\tb\rc"},"score":{"total":2}}])";
  {
    FakeDaemon daemon({testing::reply_result(rows)});
    const Ran r =
        run_with(context_for({"--socket", daemon.socket_path(), "top", "--limit", "3"}, dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Tabs and line feeds stay in the text; the name's own controls were escaped by the command.
    EXPECT_EQ(
        r.out,
        "    pid  level     impact     cpu%  wake/s  footprint  dominant    name\n"
        "      1  -              2        -       -      0 MiB  -           a\\u{9}b\\u{d}c\n");
  }
  FakeDaemon daemon({testing::reply_result(R"([{"name":"\u007f\u0085\u001b"}])")});
  // The global options are accepted after the command as well as before it.
  const Ran r = run_with(context_for({"top", "--json", "--socket", daemon.socket_path()}, dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"command\":\"top\",\"data\":{\"limit\":10,\"processes\":[{\"name\":"
            "\"\x7f\xc2\x85\\u001b\"}]},"
            "\"schema\":2}\n");
}

// The daemon's code -32001 becomes exit status 3. Even with --json the failure is plain text on
// stderr and stdout stays empty, so a script never parses an error as a result. Control characters
// from the daemon's message are escaped, while the client's own line feeds stay.
TEST(Entry, ReportsFailuresOnStderrOnlyWithTheKindsStatus) {
  TempDir dir;
  FakeDaemon daemon({testing::reply_error(R"({"code":-32001,"message":"no\u001bsuch\tprocess"})")});
  const Ran r =
      run_with(context_for({"--json", "--socket", daemon.socket_path(), "proc", "x"}, dir));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "ondac: no\\u{1b}such\\u{9}process. Verify the pid and whether the process is still "
      "running\nNext: Check ondac --json status for coverage, then verify the target is still "
      "running.\n");
}

TEST(Entry, AnExplicitSocketIsTheOnlyOneTried) {
  TempDir dir;
  // Reachable both as the system socket and through the variable, so any fallback from --socket
  // would show up as a request here.
  FakeDaemon system_daemon({testing::reply_result("{}"), testing::reply_result("{}")});
  RunContext c = context_for({"--socket", dir.file("nope"), "status"}, dir);
  c.system_socket = system_daemon.socket_path();
  c.env = {{"ONDAC_SOCKET", system_daemon.socket_path()}};
  const Ran r = run_with(c);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "ondac: ondacd is not running (no daemon on " + dir.file("nope") +
                       "). Start it with: ondacd\n" + kTransportAdvice);
  EXPECT_TRUE(system_daemon.requests().empty());

  // Once more the working system socket must not be used, because a socket named in the
  // environment rules out the defaults just as the option does.
  c.argv = {"status"};  // the variable alone is explicit too
  c.env = {{"ONDAC_SOCKET", dir.file("also-nope")}};
  EXPECT_NE(run_with(c).err.find("(no daemon on " + dir.file("also-nope") + ")"),
            std::string::npos);
}

TEST(Entry, DefaultSocketsAreTriedInOrderAndAllNamedWhenNoneAnswers) {
  TempDir dir;
  RunContext c = context_for({"status"}, dir);
  // With no home only the system socket is on the list.
  const Ran alone = run_with(c);
  EXPECT_EQ(alone.status, 4);
  EXPECT_EQ(alone.err, "ondac: no daemon answered on the default sockets: " + c.system_socket +
                           " (No such file or directory (os error 2)). The system service "
                           "ondacd.service runs the root daemon on /var/run/ondac/daemon.sock\n" +
                           kTransportAdvice);

  c.home = dir.path();
  // A socket file without a listener refuses the connection, which gives it another reason than
  // the missing user socket. Each path must be listed with its own.
  c.system_socket = testing::refusing_socket(dir, "refusing.sock");
  const Ran both = run_with(c);
  EXPECT_EQ(both.status, 4);
  EXPECT_NE(
      both.err.find(": " + c.system_socket + " (Connection refused (os error 111)); " + dir.path() +
                    "/.ondac/daemon.sock (No such file or directory (os error 2))."),
      std::string::npos)
      << both.err;
}

// A daemon holds its PID file from before its socket exists until after it is gone: while it
// checks its store at start, or flushes at its stop, a client is told so, and not advised to
// start a second daemon. A PID file nobody holds is a daemon that is not running.
TEST(Entry, ADaemonHoldingItsPidFileWithoutASocketIsStartingNotMissing) {
  TempDir dir;
  const std::string pid_file = dir.file("daemon.pid");
  // The PID is the text in the file, so 4242 need not be a real process.
  const auto starting = [](const std::string& socket) {
    return "ondac: ondacd (PID 4242) is starting or stopping: it holds the PID file beside " + socket +
           " but does not answer there yet. Try again in a few seconds; do not start another "
           "ondacd\n" + kTransportAdvice;
  };
  // An flock lock belongs to the open file description, so run() meets a conflict when it opens
  // the file anew, although it is the same process that holds the lock. A POSIX record lock would
  // not conflict within one process.
  const int held = ::open(pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, "4242", 4), 4);

  const std::string absent = dir.file("daemon.sock");
  const std::string refusing = testing::refusing_socket(dir, "stale.sock");
  struct Case {
    const char* name;
    bool locked;
    std::string socket;
    std::string err;
  };
  // The PID file is found by its fixed name in the socket's directory, which is why stale.sock is
  // matched with daemon.pid too. The third case keeps the file and its content and drops just the
  // lock, so the lock alone decides.
  const Case cases[] = {
      {"no socket yet", true, absent, starting(absent)},
      {"the socket of the run before", true, refusing, starting(refusing)},
      {"nobody holds the file", false, absent,
       "ondac: ondacd is not running (no daemon on " + absent + "). Start it with: ondacd\n" +
           kTransportAdvice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same descriptor takes or drops the lock for each case. The last case leaves it unlocked,
    // and the part after the loop relies on that.
    ASSERT_EQ(::flock(held, c.locked ? LOCK_EX : LOCK_UN), 0);
    const Ran r = run_with(context_for({"--socket", c.socket, "status"}, dir));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // The default sockets: the user daemon is the one starting.
  TempDir home;
  ASSERT_EQ(::mkdir(home.file(".ondac").c_str(), 0700), 0);
  const std::string user_pid_file = home.file(".ondac/daemon.pid");
  const int user_held = ::open(user_pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(user_held, 0);
  ASSERT_EQ(::write(user_held, "4242", 4), 4);
  ASSERT_EQ(::flock(user_held, LOCK_EX), 0);
  // The system socket lies in dir, whose PID file nobody holds now. The answer must therefore come
  // from the second default, the user's directory.
  RunContext c = context_for({"status"}, dir);
  c.home = home.path();
  const Ran r = run_with(c);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, starting(home.file(".ondac/daemon.sock")));
  ::close(user_held);
  ::close(held);
}

TEST(Entry, AFailingSystemSocketFallsBackToTheUserDaemon) {
  TempDir dir;
  TempDir home;
  ::mkdir(home.file(".ondac").c_str(), 0700);
  // The user daemon listens where the default list looks for it.
  FakeDaemon user({testing::reply_result(R"({"uptime_secs":1})"), testing::reply_result("{}")});
  // The fake daemon chooses its own socket path, so a link puts it where the client will look.
  ASSERT_EQ(::symlink(user.socket_path().c_str(), home.file(".ondac/daemon.sock").c_str()), 0);
  RunContext c = context_for({"status"}, dir);
  // A home with a trailing slash must work as well.
  c.home = home.path() + "/";
  testing::FullListener full(dir);
  c.system_socket = full.socket_path();  // a full backlog fails at the time-out
  // Shortens the wait, because the first socket uses up the whole time-out before the second one
  // is tried.
  c.timeout = std::chrono::milliseconds(1000);
  const Ran r = run_with(c);
  EXPECT_EQ(r.status, 0) << r.err;
  // A failed first socket is not mentioned once another has answered.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("daemon: up 1s,", 0), 0u);
  // The status command makes two requests, and both must go to the daemon that answered.
  EXPECT_EQ(user.requests().size(), 2u);
}

TEST(Entry, UsageErrorsEndBeforeAnyConnection) {
  TempDir dir;
  FakeDaemon daemon({});
  // A limit below the range, one that is not wholly a number, a command without its argument and
  // no command at all.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"top", "--limit", "0"}, {"top", "--limit", "010x"}, {"watch"}, {}}) {
    RunContext c = context_for(argv, dir);
    // Points at a live daemon, so that a connection made before the arguments were checked would
    // be seen.
    c.env = {{"ONDAC_SOCKET", daemon.socket_path()}};
    const Ran r = run_with(c);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_TRUE(daemon.requests().empty());
  const Ran bare = run_with(context_for({}, dir));
  EXPECT_TRUE(bare.err.ends_with("\n\nThis binary: /usr/bin/ondac\n"));
  const Ran version = run_with(context_for({"-V"}, dir));
  EXPECT_EQ(version.status, 0);
  // Has to be changed together with the program's version.
  EXPECT_EQ(version.out, "ondac 1.0.3\n");
}

TEST(Entry, AReaderThatWentAwayIsNotAFailure) {
  TempDir dir;
  FakeDaemon daemon({testing::reply_result("[]")});
  RunContext c = context_for({"--socket", daemon.socket_path(), "--json", "top"}, dir);
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe(out), 0);
  // run_with() cannot be used here, since it keeps the read end of stdout open until run()
  // returns.
  ASSERT_EQ(::pipe(err), 0);
  ::close(out[0]);
  c.out_fd = out[1];
  c.err_fd = err[1];
  // By default the signal would end the whole test program. Ignored, it lets the write fail with
  // EPIPE, which run() must turn into status 0 and silence, as when output is piped into head. The
  // setting stays in force for the tests that follow.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(run(c), 0);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(drain(err[0]), "");
}

TEST(Entry, AnotherStdoutFailureIsInternal) {
  TempDir dir;
  FakeDaemon daemon({testing::reply_result("[]")});
  RunContext c = context_for({"--socket", daemon.socket_path(), "top"}, dir);
  // Writing to a descriptor opened for reading fails with EBADF, error 9. Unlike a closed pipe
  // this means that the result was lost, so the status is 1.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  c.out_fd = read_only;
  c.err_fd = err[1];
  EXPECT_EQ(run(c), 1);
  ::close(read_only);
  ::close(err[1]);
  EXPECT_EQ(
      drain(err[0]).rfind("ondac: cannot write to stdout: Bad file descriptor (os error 9)\n", 0),
      0u);
}

// A process the daemon does not know is no failure: the digest of an empty history, exit 0.
TEST(Entry, WhyOfAnUnknownProcessPrintsItsDigest) {
  TempDir dir;
  // Replies are chosen by method here, so the test does not depend on the order in which why asks
  // its questions.
  testing::MethodScript script;
  script.answers.emplace("GetProcessDetail",
                         testing::reply_error(R"({"code":-32001,"message":"Process not found: no-such-proc-xyz"})"));
  script.answers.emplace("GetProcessHistory",
                         testing::reply_result(R"({"name":"no-such-proc-xyz","grouping":"by_name","points":[]})"));
  script.answers.emplace("GetSystemState", testing::reply_result(
      R"({"total_ram":1,"available_ram":1,"swap_used":0,"swap_total":0,"load_avg":[0.0,0.0,0.0],)"
      R"("thermal_state":"Nominal","timestamp":1,"active_ram":0,"wired_ram":0,"compressed_ram":0,"purgeable_ram":0})"));
  script.answers.emplace("GetStatus", testing::reply_result("{}"));
  script.answers.emplace("ListWatches", testing::reply_result("[]"));
  FakeDaemon daemon(testing::by_method, script);
  const Ran r = run_with(context_for({"--socket", daemon.socket_path(), "why", "no-such-proc-xyz"}, dir));
  EXPECT_EQ(r.status, 0) << r.err;
  // The history reply has no resolution, so a dash stands before the s. LastHour is the window
  // used when none is given.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "no-such-proc-xyz (by_name), window LastHour (0 points, resolution -s)");
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

// A hostile process name (markup, a right-to-left override, a line separator, a zero-width space,
// a line feed, an escape sequence, a byte order mark) reaches the terminal escaped in every command
// that prints names, so it can neither reorder, hide nor forge what follows it; the JSON document
// keeps the name as the daemon sent it.
TEST(Entry, HostileNamesAreEscapedInTextOnly) {
  const std::string raw = "<b>x</b>\xe2\x80\xae" "\xe2\x80\xa8" "\xe2\x80\x8b" "\n\x1b[2J\xef\xbb\xbf" "end";
  const std::string shown = "<b>x</b>\\u{202e}\\u{2028}\\u{200b}\\u{a}\\u{1b}[2J\\u{feff}end";
  // The writer adds the quotes, so the replies below insert the name without any of their own.
  const std::string name = write_json_value(Json(raw));  // quoted JSON text
  const std::string sample = R"({"pid":42,"start_time":7,"name":)" + name + "}";
  ::ondac::cpu::CpuBreakdown breakdown{1, 5.0, 8, 0.5, {{raw, 0.5, 2}}, 0, 0, 0};
  ::ondac::cpu::CpuHistory history{0, 3600, 3600, 8, 0.5, 1.0, 10, {{raw, 0.5, 1.0, 10}}, 0, 0};
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string result;
  };
  // Each case pairs a command with the method whose reply carries the name, and puts the name in
  // every field that is free text, such as group, agent, starter or detail. The session reply
  // spans 3600 s because a span other than the one asked for is refused.
  const Case cases[] = {
      {{"top"}, "GetProcesses", R"([{"sample":)" + sample + R"(,"score":{"total":2}}])"},
      {{"top", "--by", "fds"}, "GetProcesses", R"([{"sample":)" + sample + R"(,"open_fds":3}])"},
      {{"proc", "--pid", "42"}, "GetProcessDetail",
       R"({"process":{"sample":)" + sample + R"(,"score":{"total":2}},"lifecycle":null,"open_fds":null})"},
      {{"threads", "--pid", "42"}, "GetProcessThreads",
       R"({"pid":42,"start_time":7,"threads":[{"tid":43,"name":)" + name + "}]}"},
      {{"cpu"}, "GetCpuBreakdown", write_json_value(to_json_value(breakdown))},
      {{"cpu", "--window", "1h"}, "GetCpuHistory", write_json_value(to_json_value(history))},
      {{"sessions"}, "GetSessionUsage",
       R"({"since":0,"until":3600,"covered_secs":3600,"sessions":[{"session":)" + name +
           R"(,"project":"/src","agent":)" + name + R"(,"started_by":)" + name +
           R"(,"cores":1.0,"memory_bytes":0,"energy_watts":0,"processes":[{"name":)" + name +
           R"(,"cores":1.0,"memory_bytes":0,"energy_watts":0}]}]})"},
      {{"why", raw}, "GetProcessHistory", R"({"name":)" + name + R"(,"grouping":"by_name","points":[]})"},
      {{"diagnose"}, "GetDiagnosis",
       R"({"causes":[{"kind":"cpu","level":"Warning","summary":"s","unit":"%","consumers":[)"
       R"({"pid":42,"start_time":7,"name":)" + name + R"(,"value":1,"group":)" + name + "}]}]}"},
      {{"act", "pause", "--pid", "42", "--start-time", "7"}, "ApplyAction",
       R"({"name":)" + name + R"(,"outcome":"done","detail":""})"},
      {{"actions", "log"}, "GetActionLog",
       R"([{"at":1,"action":"pause","pid":42,"start_time":7,"name":)" + name +
           R"(,"caller":"cli","caller_uid":0,"outcome":"done","detail":)" + name + "}]"},
  };
  for (const auto& c : cases) {
    // Each command runs once as text and once as JSON, with a fresh daemon each time.
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "") + (json ? " --json" : ""));
      TempDir dir;
      testing::MethodScript script;
      script.answers.emplace(c.method, testing::reply_result(c.result));
      // For the proc case both entries hold the same reply, so it does not matter which one is
      // kept. For the others the process is unknown, which why accepts.
      script.answers.emplace("GetProcessDetail", c.method == "GetProcessDetail"
                                                     ? testing::reply_result(c.result)
                                                     : testing::reply_error(R"({"code":-32001,"message":"Process not found"})"));
      script.answers.emplace("GetSystemState", testing::reply_result(
          R"({"total_ram":1,"available_ram":1,"swap_used":0,"swap_total":0,"load_avg":[0.0,0.0,0.0],)"
          R"("thermal_state":"Nominal","timestamp":1,"active_ram":0,"wired_ram":0,"compressed_ram":0,"purgeable_ram":0})"));
      script.answers.emplace("GetStatus", testing::reply_result("{}"));
      script.answers.emplace("ListWatches", testing::reply_result("[]"));
      FakeDaemon daemon(testing::by_method, script);
      std::vector<std::string> argv{"--socket", daemon.socket_path()};
      if (json) argv.push_back("--json");
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const Ran r = run_with(context_for(argv, dir));
      ASSERT_EQ(r.status, 0) << r.err;
      if (json) {
        // The quotes are stripped so that only the name's JSON form is searched for, wherever it
        // stands in the document.
        EXPECT_NE(r.out.find(name.substr(1, name.size() - 2)), std::string::npos) << r.out;
        continue;
      }
      // The line feed is missing from this list because the output has its own; the checks below
      // deal with the one in the name.
      for (const char* hidden : {"\xe2\x80\xae", "\xe2\x80\xa8", "\xe2\x80\x8b", "\x1b", "\xef\xbb\xbf"}) {
        EXPECT_EQ(r.out.find(hidden), std::string::npos) << r.out;
      }
      // Without this the checks above would also pass for a command that did not print the name at
      // all.
      EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
      // The name's line feed never starts a line of its own.
      EXPECT_EQ(r.out.find("\n\x1b"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("\nend"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace ondac::cli
