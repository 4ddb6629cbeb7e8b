/*
 * Runs a helper program against one process for a bounded time and keeps its output as a report
 * file. parse turns a request into a DiagnosticJob that pins the target by pid and start time;
 * collect checks that pair again, runs the helper in a private directory made by TempReport, and
 * returns the report's metadata, with its text when asked. TempReport deletes that directory
 * unless publish succeeded, so an early return in between leaves nothing behind.
 * remove_unpublished_reports clears what a killed daemon could not, telling such directories by
 * their name, owner, stderr.txt and lock.
 */
#include "rpc/sample.hpp"

#include <array>
#include <cerrno>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "spine/os_error.hpp"
#include "rpc/identity.hpp"
#include "rpc/params.hpp"
#include "rpc/processes.hpp"
#include "sys/tools.hpp"
#include "lib/json_text.hpp"

namespace ondac::daemon::rpc::sample {
namespace {

constexpr std::string_view kSampleLogTarget = "ondacd::rpc::sample";
// The order must be that of the Mode enumerators: mode_name indexes this array with the enum's
// value, and sample_read_fs_options casts an index back. "network" is index 3 and so must be the
// fourth enumerator, counting from 0.
constexpr std::array<std::string_view, 5> kModeNames{"filesys", "diskio", "pathname", "network",
                                                     "exec"};
// Adding a key here is not enough: the reader's last branch takes whatever no earlier branch
// matched as max_output_bytes, so a new key needs a branch of its own. The two option lists below
// work the same way.
constexpr std::array<std::string_view, 6> kParameterKeys{"pid",     "name",   "seconds",
                                                         "options", "inline", "max_output_bytes"};
constexpr std::array<std::string_view, 3> kSampleOptionKeys{"interval_ms", "may_die", "full_paths"};
constexpr std::array<std::string_view, 3> kFsOptionKeys{"mode", "cache_hits", "boot_cache"};
constexpr const char* kReportName = "report.txt";
constexpr const char* kStderrName = "stderr.txt";
// The pause between two looks at a running helper. An end, a shutdown or the deadline is noticed
// up to about this much late.
constexpr std::chrono::milliseconds kPollPeriod{25};

// ---- strict readers, with the texts of the wire format's reference reader ------------------

using SampleReadResult = Result<std::monostate, std::string>;

std::string sample_invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_value(v), expected);
}

// With kFsOptionKeys and the key "speed" this gives: unknown field `speed`, expected one of
// `mode`, `cache_hits`, `boot_cache`. The names appear in array order, so reordering an array
// changes the text clients see.
template <std::size_t N>
std::string sample_unknown_field(std::string_view key, const std::array<std::string_view, N>& known) {
  std::string list;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", known[i]);
  }
  return fmt::format("unknown field `{}`, expected one of {}", key, list);
}

template <std::size_t N>
bool sample_is_known(std::string_view key, const std::array<std::string_view, N>& known) {
  for (auto k : known) {
    if (k == key) return true;
  }
  return false;
}

// Accepts non-negative integers whether stored as unsigned or signed. -1 is an invalid value,
// while 1.5 or "5" is an invalid type, and the two have different texts.
Result<std::uint64_t, std::string> sample_read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return Failure{fmt::format("invalid value: integer `{}`, expected u64", i)};
  }
  return Failure{sample_invalid_type(v, "u64")};
}

// The unsigned case comes first and compares at 64 bits, so a large number is refused rather than
// wrapped: 2147483647 passes, 2147483648 fails. Negative numbers pass here; parse refuses them as
// a pid later.
Result<std::int32_t, std::string> sample_read_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= 2147483647u) return static_cast<std::int32_t>(u);
    return Failure{fmt::format("invalid value: integer `{}`, expected i32", u)};
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= -2147483648LL && i <= 2147483647LL) return static_cast<std::int32_t>(i);
    return Failure{fmt::format("invalid value: integer `{}`, expected i32", i)};
  }
  return Failure{sample_invalid_type(v, "i32")};
}

Result<bool, std::string> sample_read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return Failure{sample_invalid_type(v, "a boolean")};
}

// The request as read, before any rule across fields is applied. An empty optional means that the
// key was absent or null, which lets parse tell a default from a given value.
struct SampleParameters {
  std::optional<std::int32_t> pid;
  std::optional<std::string> name;
  std::optional<std::uint64_t> seconds;
  Json options;  // null when absent
  bool inline_report = false;
  std::optional<std::uint64_t> max_output_bytes;
};

// Stops at the first key that is unknown or has the wrong type. Null parameters count as an empty
// object, so each field keeps its default.
Result<SampleParameters, std::string> sample_read_parameters(const Json& params) {
  SampleParameters out;
  if (params.is_null()) return out;
  if (!params.is_object()) return Failure{sample_invalid_type(params, "struct Parameters")};
  for (const auto& [key, value] : params.items()) {
    if (!sample_is_known(key, kParameterKeys)) return Failure{sample_unknown_field(key, kParameterKeys)};
    if (key == "inline") {
      auto b = sample_read_bool(value);  // null is a type error here, unlike everywhere else
      if (!b.ok()) return Failure{b.error()};
      out.inline_report = *b;
      continue;
    }
    if (value.is_null()) continue;
    if (key == "pid") {
      auto pid = sample_read_i32(value);
      if (!pid.ok()) return Failure{pid.error()};
      out.pid = *pid;
    } else if (key == "name") {
      if (!value.is_string()) return Failure{sample_invalid_type(value, "a string")};
      out.name = value.get<std::string>();
    } else if (key == "seconds") {
      auto s = sample_read_u64(value);
      if (!s.ok()) return Failure{s.error()};
      out.seconds = *s;
    } else if (key == "options") {
      // Kept unread because its shape depends on which helper was asked for; parse hands it to the
      // matching options reader.
      out.options = value;
    } else {
      auto m = sample_read_u64(value);
      if (!m.ok()) return Failure{m.error()};
      out.max_output_bytes = *m;
    }
  }
  return out;
}

// Absent or null options leave the defaults of SampleOptions. Zero and too large intervals pass
// here and are refused in parse.
Result<SampleOptions, std::string> sample_read_sample_options(const Json& v) {
  SampleOptions out;
  if (v.is_null()) return out;
  if (!v.is_object()) return Failure{sample_invalid_type(v, "struct SampleOptions")};
  for (const auto& [key, value] : v.items()) {
    if (!sample_is_known(key, kSampleOptionKeys)) return Failure{sample_unknown_field(key, kSampleOptionKeys)};
    if (value.is_null()) continue;
    if (key == "interval_ms") {
      auto n = sample_read_u64(value);
      if (!n.ok()) return Failure{n.error()};
      out.interval_ms = *n;
    } else {
      auto b = sample_read_bool(value);
      if (!b.ok()) return Failure{b.error()};
      (key == "may_die" ? out.may_die : out.full_paths) = *b;
    }
  }
  return out;
}

// Absent keys keep the defaults of FsOptions. Mode names must match exactly, letter case included.
Result<FsOptions, std::string> sample_read_fs_options(const Json& v) {
  FsOptions out;
  if (v.is_null()) return out;
  if (!v.is_object()) return Failure{sample_invalid_type(v, "struct FsOptions")};
  for (const auto& [key, value] : v.items()) {
    if (!sample_is_known(key, kFsOptionKeys)) return Failure{sample_unknown_field(key, kFsOptionKeys)};
    if (value.is_null()) continue;
    if (key == "mode") {
      if (!value.is_string()) return Failure{sample_invalid_type(value, "enum Mode")};
      const auto name = value.get<std::string>();
      bool found = false;
      for (std::size_t i = 0; i < kModeNames.size(); ++i) {
        if (kModeNames[i] == name) {
          out.mode = static_cast<Mode>(i);
          found = true;
        }
      }
      if (!found) {
        return Failure{fmt::format(
            "unknown variant `{}`, expected one of `filesys`, `diskio`, `pathname`, `network`, "
            "`exec`",
            name)};
      }
    } else {
      auto b = sample_read_bool(value);
      if (!b.ok()) return Failure{b.error()};
      (key == "cache_hits" ? out.cache_hits : out.boot_cache) = *b;
    }
  }
  return out;
}

// ---- report directory ----------------------------------------------------------------------

std::string sample_errno_message(int e) { return fmt::format("{} (os error {})", errno_text(e), e); }

// Removes everything in the directory behind `dir_fd` (recursively, never following a link),
// but report.txt when `keep_report`.
bool sample_remove_contents(int dir_fd, bool keep_report, int& error) {
  // A second descriptor for the same directory, because closedir closes the one given to fdopendir
  // while the caller's dir_fd is still needed for the deletions. It also has a read position of
  // its own, so the walk starts at the first entry.
  const int walk_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (walk_fd < 0) {
    error = errno;
    return false;
  }
  DIR* dir = ::fdopendir(walk_fd);
  if (dir == nullptr) {
    error = errno;
    ::close(walk_fd);
    return false;
  }
  bool ok = true;
  // The names are collected before anything is deleted, so that the deletions do not disturb the
  // running readdir.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (keep_report && name == kReportName) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // A failure does not stop the loop: as much as possible is removed, and `error` ends up holding
  // the last failure. It is left untouched when all goes well, so callers set it to 0 first.
  for (const auto& name : names) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR) {
      error = errno;
      ok = false;
      continue;
    }
    const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      error = errno;
      ok = false;
      continue;
    }
    // The recursive call stands before `&& ok` so that it runs even after an earlier failure. It
    // passes false for keep_report: only a report.txt at the top level is spared, not one in a
    // subdirectory.
    ok = sample_remove_contents(sub, false, error) && ok;
    ::close(sub);
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      error = errno;
      ok = false;
    }
  }
  return ok;
}

// A write may take only part of the text, so the rest is offered again, as it is after an
// interrupting signal. On false, errno still holds the reason and callers read it at once; part of
// the text may already be in the file.
bool sample_write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends the helper's error output after the marker, then deletes stderr.txt.
Result<std::monostate, std::string> sample_fold_stderr(const TempReport& report, int stderr_fd) {
  // The size decides whether the marker is written at all: a helper that printed no errors leaves
  // the report without one.
  struct stat st {};
  if (::fstat(stderr_fd, &st) != 0) return Failure{sample_errno_message(errno)};
  if (st.st_size > 0) {
    // The report descriptor was just reopened and stands at offset 0; without the seek the marker
    // would overwrite the start of the report.
    if (::lseek(report.report_fd(), 0, SEEK_END) < 0) return Failure{sample_errno_message(errno)};
    if (!sample_write_all(report.report_fd(), kStderrMarker)) return Failure{sample_errno_message(errno)};
    std::vector<char> buf(1 << 16);
    // Reads by explicit offset from 0, since the descriptor was handed to the helper for writing
    // and its own position cannot be relied on.
    off_t offset = 0;
    for (;;) {
      const ssize_t n = ::pread(stderr_fd, buf.data(), buf.size(), offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure{sample_errno_message(errno)};
      }
      if (n == 0) break;
      if (!sample_write_all(report.report_fd(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
        return Failure{sample_errno_message(errno)};
      }
      offset += n;
    }
  }
  // Also what sets a finished report apart from an abandoned one: remove_unpublished_reports
  // passes over directories without stderr.txt.
  if (::unlinkat(report.dir_fd(), kStderrName, 0) != 0) return Failure{sample_errno_message(errno)};
  return std::monostate{};
}

// `code` has two meanings: the exit status after a normal end, the signal number when `signaled`
// is set. A helper returning 1 gives "exit status: 1"; one ended by signal 9 gives "signal: 9",
// with the name added when one is known.
std::string sample_exit_text(const sys::ToolExit& exit) {
  if (!exit.signaled) return fmt::format("exit status: {}", exit.code);
  std::string out = fmt::format("signal: {}", exit.code);
  if (auto name = sys::signal_name(exit.code)) out += fmt::format(" ({})", *name);
  if (exit.core_dumped) out += " (core dumped)";
  return out;
}

}  // namespace

std::string_view mode_name(Mode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

// Writes the options actually used, defaults filled in, so that a reply shows what an omitted key
// came to.
Json options_json(const Options& options) {
  Json out = Json::object();
  if (const auto* s = std::get_if<SampleOptions>(&options)) {
    out["interval_ms"] = s->interval_ms;
    out["may_die"] = s->may_die;
    out["full_paths"] = s->full_paths;
  } else {
    const auto& f = std::get<FsOptions>(options);
    out["mode"] = mode_name(f.mode);
    out["cache_hits"] = f.cache_hits;
    out["boot_cache"] = f.boot_cache;
  }
  return out;
}

// Checks run from the caller to the parameters, the limits, the target and last the options, and
// the first failure is the reply. The caller comes first so that a refused one learns nothing
// about running processes from the error texts. Nothing is started or created here.
Result<DiagnosticJob, JsonRpcResponse> parse(const Caller& caller, const Json& params,
                                             const std::vector<ScoredProcess>& processes,
                                             std::int32_t daemon_pid,
                                             std::uint64_t daemon_start_time, bool fs_usage,
                                             const std::optional<Json>& id, PeerWarnings& warnings) {
  if (caller.kind == CallerKind::Other) {
    warnings.warn(PeerWarnings::Kind::DiagnosticRefused, kSampleLogTarget, "Diagnostic request refused",
                  log::Field{"uid", std::to_string(caller.uid)});
    return Failure{JsonRpcResponse::err(
        kRefused, "only Ondara's installed app or CLI may request diagnostics", id)};
  }
  auto bad = [&](std::string_view text) { return Failure{invalid_params(text, id)}; };

  auto read = sample_read_parameters(params);
  if (!read.ok()) return bad(read.error());
  const SampleParameters& p = *read;

  DiagnosticJob job;
  job.uid = caller.uid;
  job.inline_report = p.inline_report;
  job.seconds = p.seconds.value_or(10);
  // Every representable duration fits the monotonic clock; the daemon's own bound comes first.
  if (job.seconds == 0) return bad("'seconds' must be positive and representable as a timeout");
  if (job.seconds > kMaxSeconds) return bad(fmt::format("'seconds' must be at most {}", kMaxSeconds));
  if (p.max_output_bytes && !p.inline_report) return bad("'max_output_bytes' requires 'inline': true");
  // The text below spells the bound out as a number, so it has to change together with
  // kMaxInlineBytes.
  if (p.max_output_bytes && *p.max_output_bytes > kMaxInlineBytes) {
    return bad("'max_output_bytes' must be at most 4194304 (JSON transport limit)");
  }
  job.max_output_bytes = p.max_output_bytes.value_or(kDefaultInlineBytes);

  // The target is given by pid or by name, never both. With neither, a sample request means the
  // daemon itself, while fsusage has no default and is refused.
  if (!p.name) {
    if (p.pid) {
      const ScoredProcess* found = nullptr;
      for (const auto& proc : processes) {
        if (proc.sample.pid == *p.pid) {
          found = &proc;
          break;
        }
      }
      // The daemon's own pid is accepted even when the list lacks it, and then takes
      // daemon_start_time. Zero and negative pids are refused even if the list should hold one.
      if (*p.pid <= 0 || (!found && *p.pid != daemon_pid)) {
        return bad("'pid' must identify one running process");
      }
      job.pid = *p.pid;
      // The start time is kept with the pid because the system may reuse the number before the run
      // begins; collect compares both.
      job.start_time = found ? found->sample.start_time : daemon_start_time;
    } else if (fs_usage) {
      return bad("fsusage requires an explicit 'pid' or unique 'name'");
    } else {
      job.pid = daemon_pid;
      job.start_time = daemon_start_time;
    }
  } else {
    if (p.name->empty()) return bad("'name' must not be empty");
    if (p.pid) return bad("give either 'pid' or 'name', not both");
    // An exact match hides those that differ only in case: with "Foo" and "foo" running, "foo"
    // selects one process. Two processes both named "foo" are refused with the count 2 instead of
    // one being picked.
    const auto named = processes_named(processes, *p.name);
    if (named.empty()) return bad(fmt::format("no running process is named {}", *p.name));
    if (named.size() > 1) {
      return bad(fmt::format("{} matches {} processes; select one with 'pid'", *p.name, named.size()));
    }
    job.pid = named.front()->sample.pid;
    job.start_time = named.front()->sample.start_time;
  }

  if (fs_usage) {
    auto options = sample_read_fs_options(p.options);
    if (!options.ok()) return bad(options.error());
    job.options = *options;
  } else {
    auto options = sample_read_sample_options(p.options);
    if (!options.ok()) return bad(options.error());
    if (options->interval_ms == 0) return bad("'interval_ms' must be positive");
    if (options->interval_ms > kMaxIntervalMs) {
      return bad(fmt::format("'interval_ms' must be at most {}", kMaxIntervalMs));
    }
    job.options = *options;
  }
  return job;
}

// ---- TempReport ---------------------------------------------------------------------------

Result<TempReport, std::string> TempReport::create(const std::string& temp_dir) {
  // remove_unpublished_reports recognizes its directories by this prefix and the six characters
  // mkdtemp puts in place of the X's, so the name here and the test in sample_leftover_name must
  // change together.
  std::string templ = temp_dir + "/ondac-diagnostic.XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return Failure{sample_errno_message(errno)};
  TempReport out;
  out.dir_path_ = templ;
  out.report_path_ = templ + "/" + kReportName;
  out.dir_fd_ = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Without a descriptor the destructor could not empty the directory, so it is removed here while
  // still empty. errno is saved before rmdir can change it, and the cleared path keeps the
  // destructor from trying again.
  if (out.dir_fd_ < 0) {
    const int e = errno;
    ::rmdir(templ.c_str());
    out.dir_path_.clear();
    return Failure{sample_errno_message(e)};
  }
  // Tells a live run from one a killed daemon left behind (see remove_unpublished_reports). A
  // file system without locks only loses that distinction, not the run.
  (void)::flock(out.dir_fd_, LOCK_EX | LOCK_NB);
  auto report = out.create_file(kReportName);
  if (!report.ok()) return Failure{report.error()};  // `out` removes the directory
  out.report_fd_ = *report;
  return out;
}

// The source is left with no descriptors and an empty path, so its destructor closes and deletes
// nothing. The explicit clear is needed because a moved-from string may still hold text.
TempReport::TempReport(TempReport&& other) noexcept
    : dir_path_(std::move(other.dir_path_)),
      report_path_(std::move(other.report_path_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      report_fd_(std::exchange(other.report_fd_, -1)),
      published_(other.published_) {
  other.dir_path_.clear();
}

// Contents are deleted through the descriptor before it is closed, and the directory goes last
// because rmdir only takes an empty one. A published report keeps its files and only loses the
// descriptors. Failures are ignored, as there is nobody to tell.
TempReport::~TempReport() {
  if (report_fd_ >= 0) ::close(report_fd_);
  if (dir_fd_ >= 0) {
    if (!published_) {
      int ignored = 0;
      (void)sample_remove_contents(dir_fd_, false, ignored);
    }
    ::close(dir_fd_);
  }
  if (!published_ && !dir_path_.empty()) ::rmdir(dir_path_.c_str());
}

// O_EXCL makes an existing name, even a link, an error instead of opening it. The caller owns the
// descriptor: create stores it in the report, collect closes the one for stderr.txt with a guard.
Result<int, std::string> TempReport::create_file(const char* name) const {
  const int fd = ::openat(dir_fd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{sample_errno_message(errno)};
  return fd;
}

// A helper that writes by path may have put a new file in place of the one created here, and the
// old descriptor would still show the replaced one. O_NONBLOCK keeps the open from hanging on a
// special file, which the type check then refuses. The old descriptor is closed only once the new
// one has passed, so after a failure the report still owns a valid one.
Result<std::monostate, std::string> TempReport::reopen_report() {
  const int fd = ::openat(dir_fd_, kReportName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure{sample_errno_message(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{std::string("report.txt is not a regular file")};
  }
  ::close(report_fd_);
  report_fd_ = fd;
  return std::monostate{};
}

// Clears whatever else the helper left, subdirectories included. stderr.txt would go too, so its
// text must be folded into the report before this.
Result<std::monostate, std::string> TempReport::sweep() const {
  int error = 0;
  if (!sample_remove_contents(dir_fd_, true, error)) return Failure{sample_errno_message(error)};
  return std::monostate{};
}

// Hands the report to the user who asked. Only root can give files away; otherwise they stay the
// daemon's user's. The group id of -1 leaves the group unchanged.
Result<std::monostate, std::string> TempReport::publish(std::uint32_t uid) {
  if (::fchmod(report_fd_, 0600) != 0) return Failure{sample_errno_message(errno)};
  if (::fchmod(dir_fd_, 0700) != 0) return Failure{sample_errno_message(errno)};
  if (::geteuid() == 0) {
    if (::fchown(report_fd_, uid, static_cast<gid_t>(-1)) != 0) return Failure{sample_errno_message(errno)};
    if (::fchown(dir_fd_, uid, static_cast<gid_t>(-1)) != 0) return Failure{sample_errno_message(errno)};
  }
  // Set last: if any step above fails, the destructor still deletes the directory.
  published_ = true;
  return std::monostate{};
}

// Returns at most `limit` bytes from the start of the file, and never more than kMaxInlineBytes.
// pread leaves the descriptor's position alone, and a file shorter than the limit ends the loop at
// the read of 0 bytes.
Result<std::string, std::string> inline_prefix(int fd, std::uint64_t limit) {
  std::string text;
  text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kMaxInlineBytes)));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure{sample_errno_message(errno)};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  // The limit counts bytes and may fall inside a character, so the text is cut again to the length
  // that is valid UTF-8 and can go into a JSON string. It may thus be shorter than the limit.
  text.resize(json::valid_utf8_prefix(text));
  return text;
}

// For pid 42, 10 seconds and an interval of 5 the sample helper gets "42 10 5 -file <report path>"
// and writes the report itself. The other gets "-w -t 10 -f filesys 42" and prints to standard
// output, which collect points at the report. Cache hits are a second -f beside the mode's, not a
// replacement for it.
std::vector<std::string> helper_args(const DiagnosticJob& job, const std::string& report_path) {
  std::vector<std::string> args;
  if (const auto* s = std::get_if<SampleOptions>(&job.options)) {
    args = {std::to_string(job.pid), std::to_string(job.seconds), std::to_string(s->interval_ms)};
    if (s->may_die) args.emplace_back("-mayDie");
    if (s->full_paths) args.emplace_back("-fullPaths");
    args.emplace_back("-file");
    args.push_back(report_path);
  } else {
    const auto& f = std::get<FsOptions>(job.options);
    args = {"-w", "-t", std::to_string(job.seconds), "-f", std::string(mode_name(f.mode))};
    if (f.cache_hits) {
      args.emplace_back("-f");
      args.emplace_back("cachehit");
    }
    if (f.boot_cache) args.emplace_back("-b");
    args.push_back(std::to_string(job.pid));
  }
  return args;
}

// ---- one run ------------------------------------------------------------------------------

Result<Json, CollectError> collect(const DiagnosticJob& job, const CollectSettings& settings) {
  // Blocks its thread until the helper has ended or been stopped. An error is returned only when
  // no report could be kept or read; a helper that fails or runs too long still gives a result,
  // with the outcome in "status" and "error".
  auto failed = [](std::string_view text) {
    return Failure{CollectError{kSystemError, fmt::format("diagnostic failed: {}", text)}};
  };
  const bool fs_usage = std::holds_alternative<FsOptions>(job.options);

  // Before anything is created: still the run asked about, one this daemon may trace, and room.
  const auto stamp = sys::read_process_stamp(job.pid);
  // A pid that now has another start time belongs to a different process, which must not be traced
  // in place of the one chosen in parse.
  if (!stamp || stamp->start_time != job.start_time) {
    return failed(fmt::format("pid {} is no longer the process asked about", job.pid));
  }
  const auto daemon_uid = static_cast<std::uint32_t>(::geteuid());
  if (daemon_uid != 0 && stamp->uid != daemon_uid) {
    return Failure{CollectError{
        kPermissionDenied,
        fmt::format("pid {} belongs to uid {}; this daemon runs as uid {} and can trace only its "
                    "own user's processes",
                    job.pid, stamp->uid, daemon_uid)}};
  }
  // When the free space cannot be determined the check is skipped and the run goes ahead. The MiB
  // in the text are rounded down, so 1572864 bytes read as 1.
  if (const auto free = sys::free_bytes(settings.temp_dir); free && *free < settings.min_free_bytes) {
    return failed(fmt::format("only {} MiB free in {}", *free / (1024 * 1024), settings.temp_dir));
  }

  auto created = TempReport::create(settings.temp_dir);
  if (!created.ok()) return failed(created.error());
  // From here until publish succeeds, each return destroys `report` and with it the directory and
  // all it holds.
  TempReport report = std::move(created).value();
  auto stderr_created = report.create_file(kStderrName);
  if (!stderr_created.ok()) return failed(stderr_created.error());
  const int stderr_fd = *stderr_created;
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } stderr_guard{stderr_fd};

  const std::string program =
      settings.helper_dir + "/" + std::string(fs_usage ? kFsUsageHelper : kSampleHelper);
  sys::ToolCommand command;
  command.program = program;
  command.args = helper_args(job, report.report_path());
  // The sample helper is given the report's path instead, so it gets no descriptor for standard
  // output.
  command.stdout_fd = fs_usage ? report.report_fd() : -1;
  command.stderr_fd = stderr_fd;
  // Files the helper leaves in its home land in the report directory, where sweep deletes them.
  command.home = report.dir_path();

  const auto start = std::chrono::steady_clock::now();
  log::info(kSampleLogTarget, "Starting diagnostic",
            {{"uid", std::to_string(job.uid)},
             {"pid", std::to_string(job.pid)},
             {"seconds", std::to_string(job.seconds)},
             {"program", program},
             {"path", report.report_path()}});
  // The grace is the time a helper gets beyond the requested duration to write its results. With
  // 10 seconds and a grace of 5, it would be stopped 15 seconds after `start`.
  const auto deadline = start + std::chrono::seconds(job.seconds) +
                        (fs_usage ? settings.fs_grace : settings.sample_grace);

  // Each path through the branches and the loop below either sets run_error or assigns `exit`. The
  // status code further down relies on this when it reads `exit` without a check, so a new way out
  // must do one of the two.
  std::optional<std::string> run_error;
  bool timed_out = false;
  std::optional<sys::ToolExit> exit;
  if (settings.require_protected_helpers && daemon_uid == 0 && !root_protected(program)) {
    run_error = fmt::format(
        "{} is not protected by root: it and every directory above it must be root's and "
        "writable by nobody else",
        program);
  } else if (auto spawned = sys::spawn_tool(command); !spawned.ok()) {
    run_error = fmt::format("cannot start {}: {}", program, sample_errno_message(spawned.error()));
  } else {
    const std::int32_t pid = *spawned;
    for (;;) {
      auto polled = sys::poll_tool(pid);
      if (!polled.ok()) {
        (void)sys::stop_and_reap_tool(pid);
        run_error = fmt::format("cannot wait for {}: {}", program, sample_errno_message(polled.error()));
        break;
      }
      // Tested before shutdown and deadline, so a helper that has already ended is judged by its
      // own exit even when the deadline has passed as well.
      if (*polled) {
        // Ended: whatever it left running in its group goes with it.
        exit = sys::stop_and_reap_tool(pid);
        break;
      }
      // Lets a daemon that is shutting down end the run early. timed_out stays false, so the
      // status becomes "failed".
      if (settings.stopping && settings.stopping()) {
        (void)sys::stop_and_reap_tool(pid);
        run_error = std::string(kStopping);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        (void)sys::stop_and_reap_tool(pid);
        run_error = std::string(kTimedOut);
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
  }

  // The order matters: stderr is appended through the reopened descriptor, sweep may delete
  // stderr.txt only after that, and publish comes last because it stops the cleanup. These steps
  // also run after a failed or stopped helper, so that its partial output is kept.
  if (auto reopened = report.reopen_report(); !reopened.ok()) return failed(reopened.error());
  if (auto folded = sample_fold_stderr(report, stderr_fd); !folded.ok()) return failed(folded.error());
  if (auto swept = report.sweep(); !swept.ok()) return failed(swept.error());
  if (auto published = report.publish(job.uid); !published.ok()) return failed(published.error());

  std::string status = "completed";
  std::optional<std::string> error_text;
  // Stays null unless the helper ended by itself: exit 0 gives "completed" and 0, exit 3 gives
  // "failed" and 3, a signal gives "failed" and null, the deadline gives "timed_out" and null.
  Json exit_code(nullptr);
  if (run_error) {
    status = timed_out ? "timed_out" : "failed";
    error_text = *run_error;
  } else if (exit->signaled || exit->code != 0) {
    status = "failed";
    error_text = fmt::format("{} exited with {}", program, sample_exit_text(*exit));
    if (!exit->signaled) exit_code = exit->code;
  } else {
    exit_code = 0;
  }

  struct stat st {};
  if (::fstat(report.report_fd(), &st) != 0) return failed(sample_errno_message(errno));
  // Taken after the folding, so the size includes the marker and the helper's error output.
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  // Whole seconds and the remainder are converted apart: 2500000000 ns becomes 2 + 0.5 = 2.5. The
  // time covers the helper's start and the finishing of the report, not only the requested
  // seconds.
  const double elapsed_seconds = static_cast<double>(elapsed.count() / 1'000'000'000) +
                                 static_cast<double>(elapsed.count() % 1'000'000'000) / 1e9;

  Json meta = Json::object();
  meta["path"] = report.report_path();
  meta["bytes"] = bytes;
  meta["pid"] = job.pid;
  meta["seconds"] = job.seconds;
  meta["elapsed_seconds"] = elapsed_seconds;
  meta["options"] = options_json(job.options);
  meta["status"] = status;
  meta["exit_code"] = exit_code;
  if (error_text) {
    meta["error"] = fmt::format("{}; retained report: {}", *error_text, report.report_path());
  }
  log::info(kSampleLogTarget, "Diagnostic finished",
            {{"uid", std::to_string(job.uid)},
             {"pid", std::to_string(job.pid)},
             {"program", program},
             {"state", status},
             {"bytes", std::to_string(bytes)},
             {"elapsed_seconds", fmt::format("{}", elapsed_seconds)}});
  if (job.inline_report) {
    auto text = inline_prefix(report.report_fd(), job.max_output_bytes);
    if (!text.ok()) return failed(text.error());
    // Compares with the text really returned, so a cut made for UTF-8 counts too: a 5000 byte
    // report with a limit of 4096 is truncated, and so is a short one that ends in half a
    // character.
    meta["truncated"] = bytes > text->size();
    meta["report"] = std::move(text).value();
  }
  return meta;
}

// ---- leftovers -----------------------------------------------------------------------------

namespace {

// Exact in length and alphabet, so that other entries of the temporary directory are left alone:
// "ondac-diagnostic.Ab3xYz" passes with 17 + 6 characters, "ondac-diagnostic.old" does not.
bool sample_leftover_name(std::string_view name) {
  constexpr std::string_view kPrefix = "ondac-diagnostic.";
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  for (const char ch : name.substr(kPrefix.size())) {
    const bool letter_or_digit =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

}  // namespace

// Works through descriptors relative to the opened directory, so what is checked is also what gets
// emptied. An unreadable temp_dir gives an empty list, and one directory that fails does not stop
// the others.
std::vector<std::string> remove_unpublished_reports(const std::string& temp_dir) {
  std::vector<std::string> removed;
  const int root_fd = ::open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return removed;
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } root_guard{root_fd};
  std::vector<std::string> names;
  {
    const int walk_fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk_fd < 0) return removed;
    DIR* dir = ::fdopendir(walk_fd);
    if (dir == nullptr) {
      ::close(walk_fd);
      return removed;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (sample_leftover_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  const auto me = ::geteuid();
  for (const auto& name : names) {
    const int fd = ::openat(root_fd, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // gone, a link or not a directory
    CloseFd guard{fd};
    struct stat st {};
    // The temporary directory may be shared; another user's directory of the same form is not this
    // daemon's to delete.
    if (::fstat(fd, &st) != 0 || st.st_uid != me) continue;
    struct stat marker {};
    // stderr.txt exists only between a run's start and its folding, so a directory without it may
    // be a finished report that its user still wants.
    if (::fstatat(fd, kStderrName, &marker, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(marker.st_mode))
      continue;
    // Does not wait: a live run keeps its lock for as long as its directory descriptor is open.
    // Where the file system has no locks this fails as well, and the leftover stays. The lock
    // taken here lasts until `guard` closes the descriptor, after the deletion.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // a run going on holds it
    int error = 0;
    const std::string path = temp_dir + "/" + name;
    if (!sample_remove_contents(fd, false, error) ||
        ::unlinkat(root_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      // Zero means that the contents went and removing the directory itself failed, so the reason
      // is still in errno.
      if (error == 0) error = errno;
      log::warn(kSampleLogTarget, "Cannot remove a diagnostic report left unpublished",
                {{"path", path}, {"error", sample_errno_message(error)}});
      continue;
    }
    log::info(kSampleLogTarget, "Removed a diagnostic report left unpublished", {{"path", path}});
    // Only directories that are entirely gone are listed; one emptied in part is logged above and
    // left out.
    removed.push_back(path);
  }
  return removed;
}

}  // namespace ondac::daemon::rpc::sample
