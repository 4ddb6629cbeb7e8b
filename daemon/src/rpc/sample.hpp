#pragma once
// Native diagnostics: `SampleProcess` and `FsUsage` run a helper (perf or strace behind the
// command-line shape of the system tools) against one process for a bounded time and hand the
// asking user a private report directory, /tmp/ondac-diagnostic.XXXXXX holding report.txt.
//
// `parse` turns a request into a job or its error reply; `collect` runs a job (blocking, on a
// thread of its own) and describes the run; `TempReport` is the run's hold on its directory.
//
// Pulls in JSON values; include it from RPC sources only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"
#include "rpc/caller.hpp"
#include "rpc/peer_warnings.hpp"

namespace ondac::daemon::rpc::sample {

// -32012: as many runs as the daemon allows are already going on.
inline constexpr std::int32_t kTooManyDiagnostics = -32012;
inline constexpr std::size_t kMaxRuns = 4;
inline constexpr std::uint64_t kMaxSeconds = 3600;
inline constexpr std::uint64_t kMaxIntervalMs = 60000;
inline constexpr std::uint64_t kMaxInlineBytes = 4'194'304;
inline constexpr std::uint64_t kDefaultInlineBytes = 8192;

struct SampleOptions {
  std::uint64_t interval_ms = 1;
  bool may_die = false;
  bool full_paths = false;
  bool operator==(const SampleOptions&) const = default;
};

enum class Mode : std::uint8_t { Filesys, Diskio, Pathname, Network, Exec };
std::string_view mode_name(Mode mode);

struct FsOptions {
  Mode mode = Mode::Filesys;
  bool cache_hits = false;
  bool boot_cache = false;
  bool operator==(const FsOptions&) const = default;
};

using Options = std::variant<SampleOptions, FsOptions>;

// The options as the report metadata writes them: the three keys of the record, no tag.
Json options_json(const Options& options);

struct DiagnosticJob {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;  // of the target run, checked again before anything is created
  std::uint64_t seconds = 10;
  Options options;
  bool inline_report = false;
  std::uint64_t max_output_bytes = kDefaultInlineBytes;
  std::uint32_t uid = 0;  // the caller's: the owner the report is given to
  bool operator==(const DiagnosticJob&) const = default;
};

// Checks a request of `caller` against the latest scored processes. The refusal comes first
// (-32010, logged as `warnings` space it); every other error is -32602 with its text.
// `daemon_start_time` is the daemon's own start time, for a sample of the daemon itself.
Result<DiagnosticJob, JsonRpcResponse> parse(const Caller& caller, const Json& params,
                                             const std::vector<ScoredProcess>& processes,
                                             std::int32_t daemon_pid,
                                             std::uint64_t daemon_start_time, bool fs_usage,
                                             const std::optional<Json>& id, PeerWarnings& warnings);

// Where and how runs happen. Tests point `helper_dir` and `temp_dir` elsewhere and shorten the
// graces.
struct CollectSettings {
  std::string helper_dir;        // holds ondac-sample and ondac-fsusage
  std::string temp_dir = "/tmp";  // report directories are made here
  std::chrono::milliseconds sample_grace{std::chrono::seconds(120)};
  // The file-system trace ends at its time, but its tool may then need seconds to detach from a
  // busy process tree, and bounds that itself (ondac-fsusage kills strace 3 s after interrupting
  // it): the grace covers that and a slow start on a loaded machine.
  std::chrono::milliseconds fs_grace{std::chrono::seconds(15)};
  std::uint64_t min_free_bytes = 256ull * 1024 * 1024;
  // As root, helpers must be root's and unwritable by others, like the daemon itself.
  bool require_protected_helpers = true;
  // Polled while a helper runs: true once the daemon is stopping.
  std::function<bool()> stopping;
};

// The helpers' file names.
inline constexpr std::string_view kSampleHelper = "ondac-sample";
inline constexpr std::string_view kFsUsageHelper = "ondac-fsusage";
inline constexpr std::string_view kStderrMarker = "\n--- native stderr ---\n";
inline constexpr std::string_view kTimedOut = "native diagnostic timed out and was stopped";
inline constexpr std::string_view kStopping = "native diagnostic stopped: ondacd is stopping";

// A run that could not be described: the complete error (code and message) of the reply.
struct CollectError {
  std::int32_t code = 0;
  std::string message;
};

// The run's hold on its directory. Dropped unpublished, it removes the directory with everything
// in it. Everything inside is reached through the directory's descriptor, never by path.
class TempReport {
 public:
  // mkdtemp of "ondac-diagnostic.XXXXXX" in `temp_dir`, locked for as long as the run holds it,
  // then report.txt created new (0600).
  static Result<TempReport, std::string> create(const std::string& temp_dir);
  TempReport(TempReport&& other) noexcept;
  TempReport& operator=(TempReport&&) = delete;
  TempReport(const TempReport&) = delete;
  TempReport& operator=(const TempReport&) = delete;
  ~TempReport();

  const std::string& dir_path() const { return dir_path_; }
  const std::string& report_path() const { return report_path_; }
  int dir_fd() const { return dir_fd_; }
  int report_fd() const { return report_fd_; }
  bool published() const { return published_; }

  // A new file in the directory (O_EXCL, O_NOFOLLOW, 0600), read and write.
  Result<int, std::string> create_file(const char* name) const;
  // Opens report.txt again in place of the open handle (the helper may have written it by path);
  // it must still be a regular file.
  Result<std::monostate, std::string> reopen_report();
  // Removes everything but report.txt (perf.data, a helper's leftovers).
  Result<std::monostate, std::string> sweep() const;
  // The report 0600 and, when the daemon is root, both the report and the directory owned by
  // `uid` (group unchanged), all by descriptor. From then on the directory is the user's.
  Result<std::monostate, std::string> publish(std::uint32_t uid);

 private:
  TempReport() = default;
  std::string dir_path_;
  std::string report_path_;
  int dir_fd_ = -1;
  int report_fd_ = -1;
  bool published_ = false;
};

// The longest prefix of the file behind `fd`, at most `limit` bytes, that is valid UTF-8: a
// character cut by the limit, or an invalid byte, ends it. Reads from offset 0 without moving
// the file's offset.
Result<std::string, std::string> inline_prefix(int fd, std::uint64_t limit);

// The helper's command line for a job, report path included.
std::vector<std::string> helper_args(const DiagnosticJob& job, const std::string& report_path);

// Runs one job to its end (blocking) and returns the report metadata, or the error when the run
// could not be set up, finished or published.
Result<Json, CollectError> collect(const DiagnosticJob& job, const CollectSettings& settings);

// At start-up: removes the report directories in `temp_dir` that a run of an earlier daemon of
// this user left unpublished when that daemon was killed. Only a real directory named
// "ondac-diagnostic." and six letters or digits, owned by this process's effective uid, still
// holding the run's stderr.txt (a published report holds only report.txt) and not held by a run
// going on (each run locks its directory) is removed. Gives the paths removed.
std::vector<std::string> remove_unpublished_reports(const std::string& temp_dir);

}  // namespace ondac::daemon::rpc::sample
