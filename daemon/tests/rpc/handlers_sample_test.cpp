// Native diagnostics: the request checks, a run against stub helpers (the report directory, the
// helper's outcomes, its process group), and the inline prefix.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/temp_dir.hpp"
#include "handlers_support.hpp"
#include "rpc/sample.hpp"
#include "rpc/sample_service.hpp"
#include "sys/tools.hpp"

namespace ondac::daemon::rpc::test {
namespace {

namespace fs = std::filesystem;
using sample::DiagnosticJob;
using sample::FsOptions;
using sample::Mode;
using sample::SampleOptions;

// The daemon's own identity as given to the parser. Pid 4242 is not in listed(), so a job for it
// shows that the daemon is accepted as a target without being listed; 77 differs from the start
// time of the listed process checked below.
constexpr std::int32_t kDaemonPid = 4242;
constexpr std::uint64_t kDaemonStart = 77;

// Each name serves one rule: two equal "dup" rows are ambiguous, "Dup2" and "dup2" differ only in
// letter case, and "finder" is found through "Finder".
std::vector<ScoredProcess> listed() {
  return {make_process(10, "Safari"), make_process(11, "finder"), make_process(12, "dup"),
          make_process(13, "dup"), make_process(14, "Dup2"), make_process(15, "dup2")};
}

// The `fs` flag picks the file-usage rules over the sampling rules. The request id is fixed at 7
// so that errors can be checked for returning it, and the warnings are dropped.
Result<DiagnosticJob, JsonRpcResponse> parse_with(const std::string& params, bool fs,
                                                  CallerKind kind = CallerKind::Cli) {
  Caller caller{501, kind, kind == CallerKind::Other ? std::optional<std::string_view>("x")
                                                     : std::nullopt};
  PeerWarnings warnings;
  return sample::parse(caller, Json::parse(params), listed(), kDaemonPid, kDaemonStart, fs, Json(7), warnings);
}

// An empty `error` marks an accepted request, and only then do `pid` and `seconds` matter. Rows
// that leave out `seconds` expect the default of 10.
TEST(SampleParse, RequestsBecomeJobsOrTheirErrors) {
  struct Case {
    std::string params;
    bool fs;
    std::string error;  // empty: accepted
    std::int32_t pid = 0;
    std::uint64_t seconds = 10;
  };
  // Types are checked before ranges: 3000000000 does not fit an i32 and fails as a type, while 99
  // fits but is not listed. Likewise 18446744073709551615 is a valid u64, so it meets the limit of
  // 3600 and not the type error that -1 gets. A null name counts as absent, but a null `inline` is
  // refused.
  const Case cases[] = {
      // Targets.
      {"{}", false, "", kDaemonPid},
      {"null", false, "", kDaemonPid},
      {"{}", true, "fsusage requires an explicit 'pid' or unique 'name'"},
      {R"({"pid":10})", true, "", 10},
      {R"({"pid":4242})", false, "", kDaemonPid},
      {R"({"pid":0})", false, "'pid' must identify one running process"},
      {R"({"pid":-5})", false, "'pid' must identify one running process"},
      {R"({"pid":99})", false, "'pid' must identify one running process"},
      {R"({"pid":3000000000})", false, "invalid value: integer `3000000000`, expected i32"},
      {R"({"name":"Finder"})", true, "", 11},   // letter case ignored when nothing matches exactly
      {R"({"name":"dup2"})", true, "", 15},     // an exact match wins
      {R"({"name":"dup"})", true, "dup matches 2 processes; select one with 'pid'"},
      {R"({"name":"nobody"})", true, "no running process is named nobody"},
      {R"({"name":""})", true, "'name' must not be empty"},
      {R"({"name":"Safari","pid":10})", true, "give either 'pid' or 'name', not both"},
      {R"({"name":null,"pid":10})", true, "", 10},
      // Duration and inline text.
      {R"({"seconds":0})", false, "'seconds' must be positive and representable as a timeout"},
      {R"({"seconds":600})", false, "", kDaemonPid, 600},
      {R"({"seconds":3600})", false, "", kDaemonPid, 3600},
      {R"({"seconds":3601})", false, "'seconds' must be at most 3600"},
      {R"({"seconds":18446744073709551615})", false, "'seconds' must be at most 3600"},
      {R"({"seconds":-1})", false, "invalid value: integer `-1`, expected u64"},
      {R"({"seconds":1.5})", false, "invalid type: floating point `1.5`, expected u64"},
      {R"({"seconds":"5"})", false, "invalid type: string \"5\", expected u64"},
      {R"({"max_output_bytes":100})", false, "'max_output_bytes' requires 'inline': true"},
      {R"({"inline":false,"max_output_bytes":100})", false,
       "'max_output_bytes' requires 'inline': true"},
      {R"({"inline":true,"max_output_bytes":4194304})", false, "", kDaemonPid},
      {R"({"inline":true,"max_output_bytes":4194305})", false,
       "'max_output_bytes' must be at most 4194304 (JSON transport limit)"},
      {R"({"inline":null})", false, "invalid type: null, expected a boolean"},
      // Strict keys and options.
      {R"({"interval_ms":5})", false,
       "unknown field `interval_ms`, expected one of `pid`, `name`, `seconds`, `options`, `inline`, "
       "`max_output_bytes`"},
      {R"({"options":{"mode":"diskio"}})", false,
       "unknown field `mode`, expected one of `interval_ms`, `may_die`, `full_paths`"},
      {R"({"pid":10,"options":{"mode":"disk"}})", true,
       "unknown variant `disk`, expected one of `filesys`, `diskio`, `pathname`, `network`, `exec`"},
      {R"({"pid":10,"options":{"interval_ms":1}})", true,
       "unknown field `interval_ms`, expected one of `mode`, `cache_hits`, `boot_cache`"},
      {R"({"options":{"interval_ms":0}})", false, "'interval_ms' must be positive"},
      {R"({"options":{"interval_ms":60000}})", false, "", kDaemonPid},
      {R"({"options":{"interval_ms":60001}})", false, "'interval_ms' must be at most 60000"},
      {R"({"options":{"may_die":1}})", false, "invalid type: integer `1`, expected a boolean"},
      {R"({"options":[1]})", false, "invalid type: sequence, expected struct SampleOptions"},
      {R"([1])", false, "invalid type: sequence, expected struct Parameters"},
      // A bad option is reported only after the target is known.
      {R"({"options":{"x":1}})", true, "fsusage requires an explicit 'pid' or unique 'name'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto job = parse_with(c.params, c.fs);
    if (c.error.empty()) {
      ASSERT_TRUE(job.ok()) << write_response(job.error());
      EXPECT_EQ(job->pid, c.pid);
      EXPECT_EQ(job->seconds, c.seconds);
      // The job belongs to the caller's uid, which parse_with sets to 501.
      EXPECT_EQ(job->uid, 501u);
    } else {
      // Asserted first, because the error may be read only when there is no job.
      ASSERT_FALSE(job.ok());
      ASSERT_TRUE(job.error().error.has_value());
      EXPECT_EQ(job.error().error->code, kInvalidParams);
      EXPECT_EQ(job.error().error->message, c.error);
      EXPECT_EQ(job.error().id, Json(7));
    }
  }
}

// Checks what the table above leaves out: the start time that ties a job to one run, the defaults
// and the arguments each helper receives.
TEST(SampleParse, JobsCarryTheRunTheOptionsAndTheInlineLimit) {
  auto own = parse_with("{}", false);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->start_time, kDaemonStart);
  // Without options the interval is 1 and both flags are off; without `inline` the output limit
  // still holds its default of 8192.
  EXPECT_EQ(own->options, sample::Options(SampleOptions{1, false, false}));
  EXPECT_FALSE(own->inline_report);
  EXPECT_EQ(own->max_output_bytes, 8192u);

  // A null `boot_cache` reads as false, unlike a null `inline`, which is an error.
  auto fs = parse_with(
      R"({"name":"Safari","inline":true,"options":{"mode":"diskio","cache_hits":true,"boot_cache":null}})",
      true);
  ASSERT_TRUE(fs.ok());
  EXPECT_EQ(fs->start_time, 1010u);  // the listed run's, checked again before the run
  EXPECT_EQ(fs->options, sample::Options(FsOptions{Mode::Diskio, true, false}));
  EXPECT_TRUE(fs->inline_report);
  EXPECT_EQ(sample::options_json(fs->options),
            Json::parse(R"({"boot_cache":false,"cache_hits":true,"mode":"diskio"})"));
  // The two tens differ in meaning: the one after -t is the default duration, the last is Safari's
  // pid. The report path "/r" does not appear, since this helper's standard output becomes the
  // report.
  EXPECT_EQ(sample::helper_args(*fs, "/r"),
            (std::vector<std::string>{"-w", "-t", "10", "-f", "diskio", "-f", "cachehit", "10"}));

  auto sampled = parse_with(R"({"pid":10,"seconds":5,"options":{"interval_ms":2,"may_die":true,"full_paths":true}})",
                            false);
  ASSERT_TRUE(sampled.ok());
  // The numbers are pid, seconds and interval, in that order. The report path comes last, and the
  // stub scripts below rely on this when they write to "${@: -1}", the shell's form for the last
  // argument.
  EXPECT_EQ(sample::helper_args(*sampled, "/d/report.txt"),
            (std::vector<std::string>{"10", "5", "2", "-mayDie", "-fullPaths", "-file",
                                      "/d/report.txt"}));
}

TEST(SampleParse, OtherCallersAreRefusedBeforeAnythingIsRead) {
  // The unknown key would earn its own error if the parameters were read first; getting the
  // refusal proves the order.
  auto job = parse_with(R"({"bogus":1})", false, CallerKind::Other);
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.error().error->code, kRefused);
  EXPECT_EQ(job.error().error->message, "only Ondara's installed app or CLI may request diagnostics");
}

// ---- runs against stub helpers -------------------------------------------------------------

std::string read_text(const fs::path& path) {
  // A file that cannot be opened yields an empty string, not an exception, so a missing report
  // shows up as a failed comparison.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names only, without descending into folders. Directory iteration has no fixed order, hence the
// sort.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// True once `pid` is gone or a zombie waiting for init.
bool ended(std::int32_t pid) {
  // At 5 ms a turn this waits about 20 seconds before giving up, which leaves time for a killed
  // process to disappear.
  for (int i = 0; i < 4000; ++i) {
    // Read with plain calls: a stream throws when the process ends while its file is read.
    std::string text;
    // If the open or the read fails, `text` stays empty, no parenthesis is found and the process
    // counts as gone.
    if (const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      char buf[1024];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    // The name in this file stands in parentheses and may itself contain spaces or parentheses, so
    // only the last one ends it. For "77 (a) b) Z 1" the state is the character two places after
    // that last parenthesis, Z.
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Calls sample::collect directly with shell scripts as helpers and the test process itself as the
// target. A test writes its stub with helper(), starts it with run() and passes the metadata to
// published(), which checks what is on disk and returns the report's path.
class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(helpers_.path() / "bin");
    settings_.helper_dir = (helpers_.path() / "bin").string();
    settings_.temp_dir = reports_.path().string();
    // The stubs lie in a temporary folder, so the demand for root protection is switched off; one
    // test below turns it on again.
    settings_.require_protected_helpers = false;
    // No minimum of free space, so the runs do not depend on the machine's disk.
    settings_.min_free_bytes = 0;
    job_.pid = static_cast<std::int32_t>(::getpid());
    // This must be the real start time: collect() refuses a job whose pid no longer names the same
    // run.
    job_.start_time = sys::read_process_stamp(job_.pid)->start_time;
    job_.seconds = 1;
    // As root the job goes to another uid, so the ownership checks in published() prove a real
    // handover. Without root only the test's own uid is possible.
    job_.uid = ::geteuid() == 0 ? 65534 : ::geteuid();
  }

  // Calling this again with the same name replaces the stub. The stream is a temporary and closes
  // at the end of its statement, so the script is complete before it is made executable.
  void helper(std::string_view name, const std::string& body) {
    const fs::path path = helpers_.path() / "bin" / std::string(name);
    std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // A helper that fails still gives metadata with a status; only a job refused beforehand makes
  // collect() return an error. The empty object lets the caller's checks go on and fail one by
  // one.
  Json run() {
    auto meta = sample::collect(job_, settings_);
    EXPECT_TRUE(meta.ok()) << (meta.ok() ? "" : meta.error().message);
    return meta.ok() ? *meta : Json::object();
  }

  // The run left exactly one directory holding only report.txt, both the job's, 0700 and 0600.
  fs::path published(const Json& meta) {
    const fs::path report = meta.value("path", "");
    // Exactly one directory may exist, so a test that runs twice must remove the first report's
    // directory before it calls this again.
    EXPECT_EQ(entries(reports_.path()).size(), 1u);
    EXPECT_EQ(report.parent_path().parent_path(), reports_.path());
    EXPECT_TRUE(report.parent_path().filename().string().starts_with("ondac-diagnostic."));
    EXPECT_EQ(entries(report.parent_path()), std::vector<std::string>{"report.txt"});
    struct stat dir {}, file {};
    // lstat does not follow links, so a symbolic link in place of the directory or the report
    // would be examined as the link itself.
    EXPECT_EQ(::lstat(report.parent_path().c_str(), &dir), 0);
    EXPECT_EQ(::lstat(report.c_str(), &file), 0);
    // The mask keeps the set-id and sticky bits as well, so these must be clear too.
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.st_uid, job_.uid);
    EXPECT_EQ(file.st_uid, job_.uid);
    EXPECT_EQ(meta.value("bytes", 0ull), static_cast<std::uint64_t>(file.st_size));
    return report;
  }

  testing::TempDir helpers_;
  // Kept apart from the helpers, so that whatever appears here comes from a run.
  testing::TempDir reports_;
  sample::CollectSettings settings_;
  DiagnosticJob job_;
};

TEST_F(SampleRun, AReportFoldsTheErrorOutputAndKeepsNothingElse) {
  // Writes the report itself, leaves perf.data-like files and a folder in its home (the run
  // directory) and complains on stderr.
  helper("ondac-sample",
         R"(printf 'graph of %s\n' "$*" > "${@: -1}"; echo "$HOME" >> "${@: -1}"
            head -c 1000 /dev/zero > perf.data; mkdir -p .debug/x; touch .debug/x/y
            echo "perf: warning" >&2; exit 0)");
  job_.options = SampleOptions{3, true, false};
  const Json meta = run();
  const fs::path report = published(meta);
  const std::string dir = report.parent_path().string();
  // The arguments are the pid, 1 second, an interval of 3, -mayDie and the path; -fullPaths is
  // missing because its flag is off. The home line equals the report's directory. The error output
  // follows the marker, after a blank line.
  EXPECT_EQ(read_text(report), "graph of " + std::to_string(job_.pid) + " 1 3 -mayDie -file " +
                                   report.string() + "\n" + dir +
                                   "\n\n--- native stderr ---\nperf: warning\n");
  EXPECT_EQ(meta["status"], "completed");
  EXPECT_EQ(meta["exit_code"], 0);
  // A completed run has no `error` key at all, and `report` is there only when inline text was
  // asked for.
  EXPECT_FALSE(meta.contains("error"));
  EXPECT_FALSE(meta.contains("report"));
  EXPECT_EQ(meta["options"], Json::parse(R"({"full_paths":false,"interval_ms":3,"may_die":true})"));
  EXPECT_EQ(meta["pid"], job_.pid);
  EXPECT_EQ(meta["seconds"], 1);
  EXPECT_TRUE(meta["elapsed_seconds"].is_number_float());
}

TEST_F(SampleRun, FileUsageWritesItsStandardOutputIntoTheReport) {
  // This stub is given no report path, so it only prints.
  helper("ondac-fsusage", R"(echo "trace $*")");
  job_.options = FsOptions{Mode::Pathname, true, true};
  job_.inline_report = true;
  job_.max_output_bytes = 5;
  const Json meta = run();
  const fs::path report = published(meta);
  // The 1 after -t is the duration, and -b stands for the boot cache flag.
  const std::string expected = "trace -w -t 1 -f pathname -f cachehit -b " + std::to_string(job_.pid) + "\n";
  EXPECT_EQ(read_text(report), expected);  // no marker without error output
  // A limit of 5 bytes cuts the text right after "trace"; the file on disk stays whole.
  EXPECT_EQ(meta["report"], "trace");
  EXPECT_EQ(meta["truncated"], true);
}

TEST_F(SampleRun, HelperOutcomesBecomeStatusesAndTheReportIsKept) {
  struct Case {
    std::string body;
    std::string status;
    // Held as Json because a helper ended by a signal has no exit code and reports null.
    Json exit_code;
    std::string error;  // before "; retained report: ..."
  };
  const std::string program = settings_.helper_dir + "/ondac-sample";
  // 73400320 bytes are 70 MiB, more than the cap of 67108864. The signal hits `head`, not the
  // shell, and the shell turns a child's death by signal into 128 plus its number: 128 + 25 = 153.
  // So the third case is an ordinary exit with a code, while the second, where the shell kills
  // itself, has none.
  const Case cases[] = {
      {"echo partial > \"${@: -1}\"; exit 3", "failed", 3, program + " exited with exit status: 3"},
      {"echo partial > \"${@: -1}\"; kill -KILL $$", "failed", nullptr,
       program + " exited with signal: 9 (SIGKILL)"},
      // Past the cap of 64 MiB the writer is stopped by SIGXFSZ, and the script fails with it.
      {"head -c 73400320 /dev/zero > \"${@: -1}\"", "failed", 128 + SIGXFSZ,
       program + " exited with exit status: 153"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    helper("ondac-sample", c.body);
    const Json meta = run();
    const fs::path report = published(meta);
    EXPECT_EQ(meta["status"], c.status);
    EXPECT_EQ(meta["exit_code"], c.exit_code);
    EXPECT_EQ(meta["error"], c.error + "; retained report: " + report.string());
    if (c.exit_code == 153) {
      // The cap, then the shell's complaint after the marker.
      const std::string text = read_text(report);
      // Asserted because substr() below throws when its start lies past the end of the text.
      ASSERT_GT(text.size(), sys::kToolFileSizeLimit);
      // The stub writes only zero bytes, so the first other byte marks where the capped output
      // ends.
      EXPECT_EQ(text.find_first_not_of('\0'), sys::kToolFileSizeLimit);
      EXPECT_TRUE(text.substr(sys::kToolFileSizeLimit).starts_with(sample::kStderrMarker));
    } else {
      EXPECT_EQ(read_text(report), "partial\n");
    }
    // published() accepts a single directory, so this one must go before the next case.
    fs::remove_all(report.parent_path());
  }
}

TEST_F(SampleRun, TheWholeProcessGroupGoesAtTheDeadlineAndAfterTheEnd) {
  // With the job's 1 second this sets the deadline about 2 seconds after the start, so the test
  // need not wait for the default grace.
  settings_.sample_grace = std::chrono::seconds(1);
  // A grandchild that outlives the deadline: the run times out and the group is killed.
  helper("ondac-sample", R"(sleep 1000 & echo $! > "${@: -1}"; wait)");
  Json meta = run();
  fs::path report = published(meta);
  EXPECT_EQ(meta["status"], "timed_out");
  EXPECT_EQ(meta["exit_code"], nullptr);
  EXPECT_EQ(meta["error"], std::string(sample::kTimedOut) + "; retained report: " + report.string());
  // stoi stops at the newline after the pid. A zombie is enough for ended(), as it has already
  // been killed and only waits to be reaped.
  EXPECT_TRUE(ended(std::stoi(read_text(report))));
  fs::remove_all(report.parent_path());

  // A stray left behind by a helper that ended in time is swept too.
  helper("ondac-sample", R"(sleep 1000 & echo $! > "${@: -1}"; exit 0)");
  meta = run();
  report = published(meta);
  EXPECT_EQ(meta["status"], "completed");
  EXPECT_TRUE(ended(std::stoi(read_text(report))));
}

// No stub is written, so the folder for helpers is empty. The run still counts as started: its
// outcome is metadata with status "failed", not a refusal, and the report exists with zero bytes.
// No process ended, so the exit code is null.
TEST_F(SampleRun, AMissingHelperFailsWithAnEmptyReportKept) {
  const Json meta = run();
  const fs::path report = published(meta);
  EXPECT_EQ(meta["status"], "failed");
  EXPECT_EQ(meta["exit_code"], nullptr);
  EXPECT_EQ(meta["bytes"], 0);
  EXPECT_EQ(meta["error"], "cannot start " + settings_.helper_dir +
                               "/ondac-sample: No such file or directory (os error 2); retained "
                               "report: " +
                               report.string());
}

TEST_F(SampleRun, AStoppingDaemonEndsTheRunAndPublishesIt) {
  helper("ondac-sample", R"(echo started > "${@: -1}"; sleep 1000)");
  std::atomic<int> polls{0};
  // The first three polls answer false and the fourth true, so the stop arrives during the run and
  // not before it. The stub would otherwise sleep for 1000 seconds.
  settings_.stopping = [&] { return ++polls > 3; };
  const Json meta = run();
  const fs::path report = published(meta);
  // A stop counts as "failed", not "timed_out"; only the error text tells them apart from other
  // failures.
  EXPECT_EQ(meta["status"], "failed");
  EXPECT_EQ(meta["error"], std::string(sample::kStopping) + "; retained report: " + report.string());
}

// Both refusals come back as errors without metadata. A working stub is in place, so neither can
// be blamed on a missing helper.
TEST_F(SampleRun, ChecksBeforeAnythingIsCreated) {
  helper("ondac-sample", "exit 0");
  // One step off is enough: the pid still exists, but it names another run.
  job_.start_time += 1;
  auto refused = sample::collect(job_, settings_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, kSystemError);
  EXPECT_EQ(refused.error().message, "diagnostic failed: pid " + std::to_string(job_.pid) +
                                         " is no longer the process asked about");
  // The start time is put right again so that the next refusal can come only from the free space.
  job_.start_time -= 1;
  // The largest 64-bit value, more than a disk can have free.
  settings_.min_free_bytes = ~0ull;
  refused = sample::collect(job_, settings_);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("diagnostic failed: only "));
  EXPECT_TRUE(refused.error().message.ends_with(" MiB free in " + settings_.temp_dir));
  // Checked after both refusals: neither left a directory behind.
  EXPECT_TRUE(entries(reports_.path()).empty());

  if (::geteuid() == 0) {
    // As root a helper anybody may change is never run.
    settings_.min_free_bytes = 0;
    settings_.require_protected_helpers = true;
    fs::permissions(helpers_.path() / "bin" / "ondac-sample", fs::perms::all);
    // Unlike the two refusals above, this check fails the run itself, so run() gets metadata whose
    // error names the reason.
    const Json meta = run();
    EXPECT_EQ(meta["status"], "failed");
    EXPECT_TRUE(meta["error"].get<std::string>().find("is not protected by root") != std::string::npos);
  }
}

// The two methods through the dispatcher: busy, failed and completed runs.
class SampleDispatch : public HandlerTest {
 protected:
  // Installs a sampler with its own stub and limit in a copy of the services, then connects as the
  // CLI. It can be called again within a test to change the stub. Only the file-usage helper is
  // written, so SampleProcess has no stub here.
  void serve(const std::string& helper_body, std::size_t max_runs) {
    fs::create_directory(helpers_.path() / "bin");
    const fs::path path = helpers_.path() / "bin" / "ondac-fsusage";
    std::ofstream(path) << "#!/bin/bash\n" << helper_body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    sample::CollectSettings settings;
    settings.helper_dir = (helpers_.path() / "bin").string();
    settings.temp_dir = reports_.path().string();
    settings.require_protected_helpers = false;
    settings.min_free_bytes = 0;
    auto services = std::make_shared<Services>(*services_);
    services->sampler = std::make_shared<SampleService>(settings, max_runs);
    services_ = services;
    connect(CallerKind::Cli);
    ScoredProcess self = make_process(::getpid(), "tester");
    // The made-up start time from make_process would not match the running test, and the job would
    // be refused before its helper started.
    self.sample.start_time = sys::read_process_stamp(::getpid())->start_time;
    state().processes = {self};
  }
  // Names the pid because file usage has no default target, and asks for the shortest duration
  // allowed.
  std::string params() const { return R"({"pid":)" + std::to_string(::getpid()) + R"(,"seconds":1})"; }

  testing::TempDir helpers_;
  testing::TempDir reports_;
};

TEST_F(SampleDispatch, OutcomesBecomeReplies) {
  serve("echo traced; exit 0", 4);
  Json done = result(request("FsUsage", params()));
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["exit_code"], 0);
  // "traced" and its newline make 7 bytes.
  EXPECT_EQ(done["bytes"], 7);

  // A failed run becomes a JSON-RPC error: the run's error text moves into the message and the
  // remaining metadata goes into `data`, so the text is not sent twice. The client can still find
  // the retained report through `path`.
  serve("echo oops >&2; exit 3", 4);
  Json failed = error(request("FsUsage", params()));
  EXPECT_EQ(failed["code"], kSystemError);
  const std::string message = failed["message"];
  EXPECT_TRUE(message.find("/ondac-fsusage exited with exit status: 3; retained report: ") !=
              std::string::npos)
      << message;
  EXPECT_FALSE(failed["data"].contains("error"));
  EXPECT_EQ(failed["data"]["status"], "failed");
  EXPECT_EQ(failed["data"]["exit_code"], 3);
  EXPECT_TRUE(message.ends_with(failed["data"]["path"].get<std::string>()));
}

TEST_F(SampleDispatch, TooManyRunsAndParameterErrorsStartNothing) {
  // With a limit of zero the very first run is one too many, so the busy reply needs no other runs
  // in progress.
  serve("exit 0", 0);
  Json busy = error(request("SampleProcess", params()));
  EXPECT_EQ(busy["code"], sample::kTooManyDiagnostics);
  EXPECT_EQ(busy["message"], "4 native diagnostics are already running");
  // The limit is still zero, yet the parameter error wins, so a request is parsed before it asks
  // for a place. The refusal of another caller below comes first in the same way.
  Json bad = error(request("FsUsage", "{}"));
  EXPECT_EQ(bad["code"], kInvalidParams);
  connect(CallerKind::Other);
  EXPECT_EQ(error(request("FsUsage", params()))["code"], kRefused);
  EXPECT_TRUE(entries(reports_.path()).empty());
}

TEST(SampleInline, ThePrefixEndsBeforeACutCharacterOrAnInvalidByte) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::uint64_t limit;
    std::string prefix;
  };
  // The first text is 5 bytes: C3 A9, t, C3 A9. A limit of 4 leaves a lone C3 at the end, so the
  // prefix steps back to 3 bytes; a limit of 1 leaves nothing. The four-byte character fits a
  // limit of 4 exactly and is kept. ED A0 80 would encode U+D800, which UTF-8 does not allow.
  const Case cases[] = {
      {"\xC3\xA9t\xC3\xA9", 1, ""},                   // é cut by the limit
      {"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"},
      {"\xC3\xA9t\xC3\xA9", 100, "\xC3\xA9t\xC3\xA9"},  // a limit past the end
      {"ab\xFF" "cd", 100, "ab"},                     // an invalid byte ends the text
      {"ab\xED\xA0\x80", 100, "ab"},                  // a surrogate is invalid
      {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / "r";
    // Every case reuses the same file, so it is truncated first; the temporary stream has closed
    // before the file is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Works on an open descriptor, which stays with the caller and is closed here before the
    // result is checked.
    auto prefix = sample::inline_prefix(fd, c.limit);
    ::close(fd);
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(*prefix, c.prefix) << c.limit;
  }
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
