/*
 * Turns the daemon's replies into the text and JSON that the status, top, proc, threads and
 * capture subcommands print. Each subcommand makes its calls through the client, hands a failure
 * back as an error, formats its text from the reply and only then moves the reply into the
 * output's data, because the lookup helpers return references into it. When a process list comes
 * back empty, or a process is reported as unavailable, a second status request tells a daemon that
 * has no readings yet from one with nothing to show. Captures lengthen the client's read time-out
 * before the call and may copy the finished report to a file.
 */
#include "ondac/commands.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/json_text.hpp"

namespace ondac::cli::commands {
namespace {

// Factors to multiply a byte count by: 3145728 bytes times kMiB is 3.
constexpr double kMiB = 1.0 / (1024.0 * 1024.0);
constexpr double kGiB = 1.0 / (1024.0 * 1024.0 * 1024.0);

// Both forms return a reference into `v`, so the reply must outlive every use of the result.
// Callers test the type of what they get instead of asking first whether the key exists.
const Json& at(const Json& v, std::string_view a) { return member(v, a); }
const Json& at(const Json& v, std::string_view a, std::string_view b) {
  return member(member(v, a), b);
}

// A value that gives no number counts as 0, so a missing byte count prints as "0 MiB" or "0.0 GiB"
// and not as a dash.
double number_or_zero(const Json& v) { return number_of(v).value_or(0.0); }

std::string mib(const Json& bytes) { return fixed(number_or_zero(bytes) * kMiB, 0) + " MiB"; }
std::string gib(const Json& bytes) { return fixed(number_or_zero(bytes) * kGiB, 1) + " GiB"; }

// A process name can hold control characters; escaping them keeps a name from breaking its table
// row or steering the terminal.
std::string escaped_name(const Json& name) { return escape_controls(string_or(name, "?")); }

// Text assembled line by line loses its trailing whitespace.
std::string trim_end(std::string s) {
  // For text that is all whitespace the search gives npos and everything is erased. Otherwise `end
  // + 1` is at most the size, which erase accepts.
  const auto end = s.find_last_not_of(" \t\n\r\f\v");
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// The elements of an initializer list are const, so the loop copies each value even when the
// caller moved it into the list. A key given twice keeps its last value.
Json object_with(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

// The unsigned test comes first because the library counts unsigned values as integers too, and
// one above the signed range must not be read as signed. Negative numbers, fractions and other
// types give none.
std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_readings_note(const Json& status) {
  // The daemon writes `last_sample_at` as null until its first process pass; a reply without the
  // key says nothing either way.
  const Json& collector = at(status, "collector");
  // Without a collector object, or with a real time in `last_sample_at`, there is nothing to
  // announce. Only a key that is present and null goes on.
  if (!collector.is_object()) return std::nullopt;
  const auto last = collector.find("last_sample_at");
  if (last == collector.end() || !last->is_null()) return std::nullopt;
  // A recorded failure comes before any talk of time: a due time would mislead when the pass has
  // already run and failed.
  if (const Json& failure = at(collector, "last_sample_failure"); failure.is_object()) {
    return fmt::format("no process readings yet: the daemon's process pass failed: {}",
                       escape_controls(string_or(at(failure, "reason"), "?")));
  }
  constexpr std::string_view kWaiting = "waiting for the daemon's first process readings";
  // The configured process period is preferred; the collector's own interval stands in when the
  // sampling section does not give a whole number.
  auto period = whole_number(at(status, "sampling", "process_secs"));
  if (!period) period = whole_number(at(collector, "sample_interval_secs"));
  const auto up = whole_number(at(status, "uptime_secs"));
  // Without both figures no due time can be worked out, so the bare sentence is returned.
  if (!period || !up) return std::string(kWaiting);
  // The first pass comes one period after the daemon is ready; its uptime also counts the opening
  // of the store before that, so the figure is "about" and a pass may come a little late.
  if (*up < *period) {
    // With a period of 60 and an uptime of 45 this says due in about 15 s. The test above keeps
    // the unsigned subtraction from wrapping.
    return fmt::format("{}, due in about {} s ({} s after it started)", kWaiting, *period - *up, *period);
  }
  // One further period is allowed before the pass is called late: with a period of 60, uptimes
  // from 60 to 120 read "due now" and 150 reads "90 s late". Comparing the difference avoids
  // doubling the period, which could overflow.
  if (*up - *period <= *period) return fmt::format("{}, due now ({} s after it started)", kWaiting, *period);
  return fmt::format("{}, {} s late (due {} s after it started); check the daemon's log", kWaiting,
                     *up - *period, *period);
}

std::optional<std::string> first_readings_pending(Client& client) {
  auto status = client.call("GetStatus", Json::object());
  // The failure is dropped on purpose: callers already hold an answer or an error of their own and
  // keep it when there is no note.
  if (!status.ok()) return std::nullopt;
  return first_readings_note(*status);
}

// The process's own rate is required: without it the result is "-", even if a rate for exited
// children is there. A missing child rate counts as 0.
std::string cpu_percent(const Json& row) {
  const auto own = number_of(at(row, "rates", "cpu_time_ns_per_sec"));
  if (!own) return "-";
  const double children = number_of(at(row, "rates", "exited_child_cpu_ns_per_sec")).value_or(0.0);
  // One full core is 1,000,000,000 ns of CPU time per second, so dividing by 10,000,000 gives
  // percent: 250,000,000 own plus 50,000,000 from children is 30.0. Several busy threads can take
  // it above 100.
  return fixed((*own + children) / 10'000'000.0, 1);
}

std::string wakeups_per_sec(const Json& row) {
  const auto w = number_of(at(row, "rates", "wakeups_interrupt_per_sec"));
  return w ? fixed(*w, 0) : "-";
}

Result<std::monostate, CliError> check_run(const Json& sample,
                                           std::optional<std::uint64_t> start_time) {
  if (!start_time) return std::monostate{};
  const Json& actual = member(sample, "start_time");
  // The number may be stored as signed or unsigned, so both are accepted and a negative one is
  // ruled out before the cast. A missing or fractional start_time never matches and ends in the
  // failure below.
  const bool same = (actual.is_number_unsigned() && actual.get<std::uint64_t>() == *start_time) ||
                    (actual.is_number_integer() && !actual.is_number_unsigned() &&
                     actual.get<std::int64_t>() >= 0 &&
                     static_cast<std::uint64_t>(actual.get<std::int64_t>()) == *start_time);
  if (same) return std::monostate{};
  // The pid is taken from the sample, not from the request, since the user may have named the
  // process without giving a pid.
  const std::string pid = json_text(member(sample, "pid"));
  const std::string now = json_text(actual);
  return Failure{unavailable_data(fmt::format(
      "pid {0} is now a different run (start_time {1}, not {2}). start_time is clock ticks since "
      "boot, not epoch seconds: copy it from top or proc. For the run that holds the pid now, "
      "pass --pid {0} --start-time {1}",
      pid, now, *start_time))};
}

// Both requests must succeed; if either fails, the whole command fails and no partial status is
// shown.
Result<Output, CliError> status(Client& client) {
  auto st = client.call("GetStatus", Json::object());
  if (!st.ok()) return Failure{std::move(st).error()};
  auto sys = client.call("GetSystemState", Json::object());
  if (!sys.ok()) return Failure{std::move(sys).error()};

  // These are references into the two replies, so all text has to be built before the replies are
  // moved into the output's data.
  const Json& s = *st;
  const Json& m = *sys;
  const Json& stale = at(s, "collector", "stale");
  const Json& temperature = at(s, "battery", "temperature");
  // The daemon's placeholder battery (timestamp 0: no reading yet, or no battery at all) carries a
  // temperature of 0, which is not a reading.
  const auto stamp = number_of(at(s, "battery", "timestamp"));
  // Only a timestamp that is exactly 0 discards the temperature. A reply without a timestamp still
  // shows the temperature it carries.
  const auto temp = stamp && *stamp == 0 ? std::nullopt : number_of(temperature);

  std::string text;
  text += fmt::format("daemon: up {}s, {} processes, observations {}\n",
                      json_text(at(s, "uptime_secs")), json_text(at(s, "process_count")),
                      stale.is_boolean() && stale.get<bool>() ? "STALE" : "fresh");
  text += fmt::format("last sample: {}s ago, last store: {}\n",
                      or_dash(at(s, "collector", "last_sample_age_secs")),
                      or_dash(at(s, "collector", "last_store_at")));
  text += fmt::format("ram available {} of {}, swap used {}, thermal {}\n",
                      gib(at(m, "available_ram")), gib(at(m, "total_ram")), gib(at(m, "swap_used")),
                      string_or(at(m, "thermal_state"), "?"));
  // From here the text ends without a newline, so each optional line that follows brings its own
  // in front.
  text += fmt::format("battery temperature: {}",
                      temp ? fixed(*temp, 1) + " °C" : std::string("unavailable"));
  if (auto note = first_readings_note(s)) text += "\n" + *note;
  // Only a daemon that found its store damaged at start-up sends this.
  const Json& damaged = at(s, "damaged_store");
  if (damaged.is_object()) {
    text += fmt::format(
        "\nstore: damaged at start-up ({}); kept as {}, history starts again from then",
        escape_controls(string_or(member(damaged, "reason"), "?")),
        escape_controls(string_or(member(damaged, "kept_as"), "?")));
  }

  Output out;
  out.text = std::move(text);
  out.data = object_with({{"status", std::move(*st)}, {"system", std::move(*sys)}});
  out.command = "status";
  return out;
}

Result<Output, CliError> top(Client& client, std::uint32_t limit) {
  auto result = client.call("GetProcesses", object_with({{"top_n", limit}}));
  if (!result.ok()) return Failure{std::move(result).error()};

  // The widths here must match those in the row loop below, or the columns drift apart. The name
  // comes last and unpadded because its length has no limit.
  std::string text =
      fmt::format("{}  {}  {}  {}  {}  {}  {}  name\n", pad_left("pid", 7), pad_right("level", 8),
                  pad_left("impact", 6), pad_left("cpu%", 7), pad_left("wake/s", 6),
                  pad_left("footprint", 9), pad_right("dominant", 10));
  // Before its first pass the daemon lists no process: say so rather than show an empty table.
  if (result->is_array() && result->empty()) {
    // The note replaces the header as well. If there is no note, the header stays alone: the
    // daemon has read the processes and the list is truly empty.
    if (auto note = first_readings_pending(client)) text = std::move(*note);
  }
  if (result->is_array()) {
    for (const Json& row : *result) {
      const Json& sample = at(row, "sample");
      text += fmt::format(
          "{}  {}  {}  {}  {}  {}  {}  {}\n", pad_left(json_text(at(sample, "pid")), 7),
          pad_right(string_or(at(row, "severity", "level"), "-"), 8),
          pad_left(json_text(at(row, "score", "total")), 6), pad_left(cpu_percent(row), 7),
          pad_left(wakeups_per_sec(row), 6), pad_left(mib(at(sample, "phys_footprint")), 9),
          pad_right(string_or(at(row, "severity", "dominant"), "-"), 10),
          escaped_name(at(sample, "name")));
    }
  }

  Output out;
  out.text = trim_end(std::move(text));
  // Done last, as the rows above were read from this reply. The JSON keeps the empty array even
  // when the text shows the waiting note.
  out.data = object_with({{"limit", limit}, {"processes", std::move(*result)}});
  out.command = "top";
  return out;
}

// Same flow as `top`, but the daemon is asked to rank by open descriptors, and the columns show
// descriptors and threads instead of impact and CPU.
Result<Output, CliError> top_by_fds(Client& client, std::uint32_t limit) {
  auto result = client.call("GetProcesses", object_with({{"top_n", limit}, {"by", "fds"}}));
  if (!result.ok()) return Failure{std::move(result).error()};

  std::string text = fmt::format("{}  {}  {}  {}  name\n", pad_left("pid", 7), pad_left("fds", 6),
                                 pad_left("threads", 7), pad_left("footprint", 9));
  if (result->is_array() && result->empty()) {
    if (auto note = first_readings_pending(client)) text = std::move(*note);
  }
  if (result->is_array()) {
    for (const Json& row : *result) {
      const Json& sample = at(row, "sample");
      text += fmt::format("{}  {}  {}  {}  {}\n", pad_left(json_text(at(sample, "pid")), 7),
                          pad_left(json_text(at(row, "open_fds")), 6),
                          pad_left(json_text(at(sample, "thread_count")), 7),
                          pad_left(mib(at(sample, "phys_footprint")), 9),
                          escaped_name(at(sample, "name")));
    }
  }

  Output out;
  out.text = trim_end(std::move(text));
  out.data = object_with({{"by", "fds"}, {"limit", limit}, {"processes", std::move(*result)}});
  out.command = "top";
  return out;
}

// The start time is not sent: the daemon looks up by name and pid, and the run is checked
// afterwards against the sample it returned.
Result<Output, CliError> process(Client& client, const ProcTarget& target) {
  Json params = Json::object();
  if (target.name) params["name"] = *target.name;
  if (target.pid) params["pid"] = *target.pid;
  auto result = client.call("GetProcessDetail", params);
  if (!result.ok()) {
    // "Process not found" from a daemon that has not read the processes yet says nothing of the
    // process: tell what the wait is instead.
    if (result.error().kind == CliErrorKind::UnavailableData) {
      if (auto note = first_readings_pending(client)) return Failure{unavailable_data(std::move(*note))};
    }
    // Other kinds of error, and an unavailable process when the daemon already has readings, pass
    // through unchanged.
    return Failure{std::move(result).error()};
  }

  const Json& p = at(*result, "process");
  const Json& sample = at(p, "sample");
  // Checked before any text is made, so figures of a later process that reuses the pid are never
  // shown as those of the run asked for.
  if (auto same = check_run(sample, target.start_time); !same.ok()) {
    return Failure{std::move(same).error()};
  }

  std::string text;
  // The start time is printed so that it can be copied into --start-time, as the message of
  // `check_run` advises.
  text += fmt::format("{} (pid {}, start_time {})\n", escaped_name(at(sample, "name")),
                      json_text(at(sample, "pid")), json_text(at(sample, "start_time")));
  text += fmt::format("impact {}  cpu {}  wake/s {}  footprint {}  threads {}  fds {}\n",
                      json_text(at(p, "score", "total")), cpu_percent(p), wakeups_per_sec(p),
                      mib(at(sample, "phys_footprint")), json_text(at(sample, "thread_count")),
                      or_dash(at(*result, "open_fds")));
  text +=
      fmt::format("first seen {}  last seen {}", or_dash(at(*result, "lifecycle", "first_seen")),
                  or_dash(at(*result, "lifecycle", "last_seen")));

  Output out;
  out.text = std::move(text);
  out.data = std::move(*result);
  out.command = "proc";
  return out;
}

// Here the start time goes to the daemon with the request, unlike `process`, which compares it
// with the reply.
Result<Output, CliError> threads(Client& client, std::int32_t pid,
                                 std::optional<std::uint64_t> start_time) {
  Json params = object_with({{"pid", pid}});
  if (start_time) params["start_time"] = *start_time;
  auto result = client.call("GetProcessThreads", params);
  if (!result.ok()) return Failure{std::move(result).error()};
  // The data gains a member, so the result must be an object (null becomes one); any other value
  // cannot carry it.
  if (!result->is_object() && !result->is_null()) {
    return Failure{internal("the daemon's GetProcessThreads result is not an object")};
  }

  std::string text;
  text += fmt::format("pid {}  start_time {}\n", json_text(at(*result, "pid")),
                      json_text(at(*result, "start_time")));
  text += fmt::format("{}  {}  {}  {}  name\n", pad_left("tid", 12), pad_left("cpu% (instant)", 12),
                      pad_right("state", 16), pad_right("qos", 16));
  const Json& list = at(*result, "threads");
  if (list.is_array()) {
    for (const Json& t : list) {
      // A thread without a CPU figure shows "-", so that it is not taken for an idle thread at
      // 0.0.
      const auto cpu = number_of(at(t, "cpu_usage_pct"));
      text += fmt::format("{}  {}  {}  {}  {}\n", pad_left(json_text(at(t, "tid")), 12),
                          pad_left(cpu ? fixed(*cpu, 1) : "-", 12),
                          pad_right(string_or(at(t, "run_state"), "?"), 16),
                          pad_right(string_or(at(t, "qos_band"), "?"), 16),
                          escaped_name(at(t, "name")));
    }
  }
  text += kThreadLimitation;

  Output out;
  out.text = trim_end(std::move(text));
  out.data = std::move(*result);
  // Indexing turns a null result into an object, which is why null was let through above. The
  // limitation is stored here too, so that JSON readers get it along with the text.
  out.data["limitation"] = kThreadLimitation;
  out.command = "threads";
  return out;
}

namespace {

// Longer waits are clamped: the daemon refuses such a capture at once, and a time-out in
// milliseconds must stay representable.
constexpr std::uint64_t kLongestWaitSeconds = 1'000'000'000;

// Closes the descriptor on every way out of the copy, early failures included. Copying is deleted
// because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies the daemon's report to a new file of this user's. The report is opened without following
// a link and must be a regular file, so a report path swapped for a FIFO or a device cannot hang or
// flood the copy.
Result<std::monostate, CliError> copy_report(const std::string& report, const std::string& output) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; it does not
  // matter for the regular file expected here.
  const int in = ::open(report.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    return Failure{unavailable_data(fmt::format("cannot read complete report {}: {}", report,
                                                system_error_text(errno)))};
  }
  OwnedFd in_guard(in);
  struct stat st {};
  // The open descriptor is examined, not the path, so the file that is tested is the very one that
  // is read.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure{unavailable_data(
        fmt::format("cannot read complete report {}: not a regular file", report))};
  }
  // O_EXCL makes this fail if anything already has that name, so no existing file is overwritten,
  // and mode 0600 keeps the copy to its owner. It comes after the report's checks, so an unusable
  // report leaves no empty output behind.
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (out < 0) {
    return Failure{unavailable_data(fmt::format("cannot create {}: {}; original report: {}", output,
                                                system_error_text(errno), report))};
  }
  OwnedFd out_guard(out);
  std::vector<char> buf(1'048'576);
  // Takes the error number as an argument, read before formatting can change errno. The message
  // names the original report, which the user can still fetch.
  auto copy_failed = [&](int e) {
    return Failure{unavailable_data(fmt::format("cannot copy complete report: {}; original report: {}",
                                                system_error_text(e), report))};
  };
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return copy_failed(errno);
    }
    if (n == 0) break;
    std::size_t done = 0;
    // A write may take fewer bytes than offered. If 1048576 were read and 400000 written, the next
    // turn starts at offset 400000 with 648576 left.
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return copy_failed(errno);
      }
      done += static_cast<std::size_t>(w);
    }
  }
  // Some write errors only appear on a sync, so success is reported after it. EINVAL means that
  // the target does not support syncing, which is no failure of the copy.
  if (::fsync(out) != 0 && errno != EINVAL) return copy_failed(errno);
  return std::monostate{};
}

}  // namespace

std::optional<std::uint64_t> capture_wait_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kGrace = 130;
  // Tested before adding, since an unsigned sum would wrap to a tiny wait. A 10 second capture
  // gives 140.
  if (seconds > std::numeric_limits<std::uint64_t>::max() - kGrace) return std::nullopt;
  return seconds + kGrace;
}

Result<Output, CliError> diagnostic(Client& client, std::string_view command_name,
                                    std::string_view method, std::optional<std::int32_t> pid,
                                    const std::optional<std::string>& name, Json options,
                                    const ReportArgs& args) {
  Json params = Json::object();
  params["seconds"] = args.seconds;
  params["options"] = std::move(options);
  params["inline"] = args.inline_report;
  // Optional members are sent only when given, so the daemon can tell an absent value from a zero
  // or an empty one.
  if (pid) params["pid"] = *pid;
  if (name) params["name"] = *name;
  if (args.max_output_bytes) params["max_output_bytes"] = *args.max_output_bytes;

  const auto wait = capture_wait_seconds(args.seconds);
  if (!wait) return Failure{invalid_input("capture duration is too large")};
  // The clamp comes before the multiplication: at most 1,000,000,000 s becomes 1,000,000,000,000
  // ms, well within a signed 64-bit count.
  const auto wait_ms = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min(*wait, kLongestWaitSeconds)) * 1000);
  // Must come before the call, because the reply arrives only once the capture is over.
  if (auto set = client.set_read_timeout(wait_ms); !set.ok()) return Failure{std::move(set).error()};

  auto reply = client.call(method, params);
  if (!reply.ok()) return Failure{std::move(reply).error()};
  Json result = std::move(reply).value();
  const Json& path = member(result, "path");
  if (!path.is_string()) return Failure{internal("the daemon's diagnostic reply has no report path")};
  const std::string report_path = path.get<std::string>();

  // A failed copy fails the command although the capture itself succeeded; the error then tells
  // where the original report is.
  if (args.output) {
    auto copied = copy_report(report_path, *args.output);
    if (!copied.ok()) return Failure{std::move(copied).error()};
    // A file name may hold bytes that are not UTF-8, which a JSON string cannot carry. The member
    // is read back below to print the copy line.
    result["output_path"] = json::to_valid_utf8(*args.output);
  }

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}: pid {}, {} seconds, {} bytes", command_name,
                              json_text(member(result, "pid")), json_text(member(result, "seconds")),
                              json_text(member(result, "bytes"))));
  lines.push_back(fmt::format("report: {}", report_path));
  lines.push_back(fmt::format("options: {}", json_text(member(result, "options"))));
  lines.push_back(fmt::format("status: {}, exit_code: {}", json_text(member(result, "status")),
                              json_text(member(result, "exit_code"))));
  lines.push_back(fmt::format("elapsed_seconds: {}", json_text(member(result, "elapsed_seconds"))));
  if (const Json& copy = member(result, "output_path"); copy.is_string()) {
    lines.push_back(fmt::format("copy: {}", copy.get<std::string>()));
  }
  // The report's text and its truncation flag are printed only when the reply carries the report
  // inline.
  if (const Json& text = member(result, "report"); text.is_string()) {
    lines.push_back(fmt::format("truncated: {}\n{}", json_text(member(result, "truncated")),
                                text.get<std::string>()));
  }
  Output out;
  // Newlines go between the lines and not after the last, so an inline report keeps its own
  // ending.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.text += '\n';
    out.text += lines[i];
  }
  out.data = std::move(result);
  out.command = std::string(command_name);
  return out;
}

}  // namespace ondac::cli::commands
