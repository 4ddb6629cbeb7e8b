#pragma once
// The app's records of the daemon's answers about addresses, network paths and resolvers, full
// recordings, build warnings and one inspected process, with what the views derive from them.
// Read with decode<T>() / decode_list<T>() (ondara/model/wire/decode.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enum_names.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// ---- addresses, paths, resolvers ----

// One answer of "LookupGeo": the place's keys stand beside "ip".
struct GeoLookupRow {
  std::string ip;
  GeoPlace place;
  bool operator==(const GeoLookupRow&) const = default;
};

// The route to a diagnose target. Declared outside NetPaths: clang cannot tell that a nested
// class with member initialisers is default-constructible while the outer one is incomplete, so
// std::optional of it would not build there.
struct NetPathsTargetRoute {
  std::string target;
  std::string ip;
  std::optional<std::string> interface;
  std::optional<std::string> gateway;
  bool tunnel = false;
  bool operator==(const NetPathsTargetRoute&) const = default;
};

struct NetPaths {
  struct Tunnel {
    std::string interface;
    std::optional<std::string> service;
    std::vector<std::string> addresses;
    std::string mode;  // "full" or "split"
    std::vector<std::string> networks;
    bool operator==(const Tunnel&) const = default;
  };
  using TargetRoute = NetPathsTargetRoute;
  std::vector<Tunnel> tunnels;
  std::optional<std::string> default_interface;
  std::optional<TargetRoute> target;
  bool operator==(const NetPaths&) const = default;
};

struct DnsComparison {
  struct Result {
    std::string address;
    std::string label;
    std::string scope;
    std::vector<std::string> domains;
    std::optional<std::string> interface;
    std::optional<std::string> gateway;
    bool tunnel = false;
    std::string outcome;  // "answered", "no_answer", "blocked"
    std::optional<double> ms;
    std::optional<std::string> detail;
    bool operator==(const Result&) const = default;

    std::string id() const { return label + "-" + address; }
  };
  std::string name;
  std::vector<Result> results;
  bool operator==(const DnsComparison&) const = default;
};

// ---- full recording ----

// The running whole-system recording: the watch of kind "all".
struct FullRecording {
  std::int64_t id = 0;
  std::uint64_t expires_at = 0;
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> bytes;
  bool operator==(const FullRecording&) const = default;

  // The recording in a "ListWatches" result: the first row of kind "all". Every row must decode
  // (with its target's kind), else nothing.
  static std::optional<FullRecording> find(std::string_view watches_reply);
  // Whole seconds left, never negative.
  std::int64_t remaining_secs(double now_unix_secs) const;
};

struct RecordingCost {
  std::uint64_t processes = 0;
  std::uint64_t rows_per_hour = 0;
  std::optional<double> bytes_per_row;
  std::optional<std::uint64_t> bytes_per_hour;
  bool operator==(const RecordingCost&) const = default;

  // What a recording of `secs` would take, rounded halves away from zero; none without a rate.
  std::optional<std::uint64_t> bytes_for_secs(std::int64_t secs) const;
};

enum class RecordingLength : std::int64_t { QuarterHour = 900, Hour = 3600, FourHours = 14400, Day = 86400 };
inline constexpr RecordingLength kRecordingLengths[] = {
    RecordingLength::QuarterHour, RecordingLength::Hour, RecordingLength::FourHours,
    RecordingLength::Day};
std::optional<RecordingLength> recording_length_from_secs(std::int64_t secs);  // exactly the four
std::string_view label(RecordingLength l);  // "15 min", "1 h", "4 h", "24 h"

namespace recording_text {
// Decimal units: "0 bytes", "1 byte", "999 bytes", "1 KB", "1.5 MB", "2.35 GB"; capped at the
// largest signed 64-bit count.
std::string size(std::uint64_t bytes);
std::string remaining(std::int64_t secs);  // "45 s left", "12 min 05 s left", "3 h 07 min left"
// "About 48 MB for 1 h (412 processes every 30 s)" or why it is not known.
std::string cost(const std::optional<RecordingCost>& cost, RecordingLength length);
// "12 min 05 s left, 3400 rows, about 5 MB"
std::string running(const FullRecording& r, double now_unix_secs);
}  // namespace recording_text

// ---- parallel builds ----

struct BuildWarningSettings {
  std::int64_t min_builds = 0;
  std::int64_t min_minutes = 0;
  bool operator==(const BuildWarningSettings&) const = default;

  // The ranges the settings offer (the daemon refuses others); decoding does not check them.
  static constexpr std::int64_t kMinBuilds = 2, kMaxBuilds = 32;
  static constexpr std::int64_t kMinMinutes = 1, kMaxMinutes = 240;

  // The settings' two stepper labels: "Warn at 3 builds", "that each run for 1 minute".
  static std::string builds_label(std::int64_t builds);
  static std::string minutes_label(std::int64_t minutes);
};

// Announces each parallel-builds warning once: per "since", and only when it can be delivered.
class ParallelBuildsNotice {
 public:
  std::optional<ParallelBuildsWarning> update(const std::optional<ParallelBuildsWarning>& warning,
                                              bool deliverable = true);

  static std::string title(const ParallelBuildsWarning& w);  // "3 builds compile in parallel"
  // "make in ~/src/a, ninja in pid 42. Together they can hold every core." A build's folder
  // under `home` is written with "~".
  static std::string body(const ParallelBuildsWarning& w, std::string_view home);
  static std::string body(const ParallelBuildsWarning& w);  // with the user's home folder

 private:
  std::optional<std::uint64_t> last_since_;
};

// ---- one inspected process ----

enum class OpenFileKind : std::uint8_t { File, Socket, Pipe, Other };

}  // namespace ondara::model

namespace ondac {
template <>
struct EnumNames<ondara::model::OpenFileKind> {
  static constexpr std::array<std::string_view, 4> names{"file", "socket", "pipe", "other"};
};
}  // namespace ondac

namespace ondara::model {

struct ProcessInspect {
  struct Target {
    std::int32_t pid = 0;
    std::uint64_t start_time = 0;
    bool operator==(const Target&) const = default;
    // Whether `s` is this run: a new process under the same pid is not.
    bool is(const ProcessSample& s) const { return s.pid == pid && s.start_time == start_time; }
  };
  struct TaskCounters {
    std::uint64_t context_switches = 0, faults = 0, cow_faults = 0, syscalls_mach = 0,
                  syscalls_unix = 0, messages_sent = 0, messages_received = 0;
    bool operator==(const TaskCounters&) const = default;
  };
  struct Usage {
    std::uint64_t user_time_ns = 0;
    std::uint64_t system_time_ns = 0;
    std::uint64_t phys_footprint = 0;
    std::uint64_t lifetime_max_phys_footprint = 0;
    std::uint64_t mem_resident_bytes = 0;
    std::uint64_t virtual_mem_bytes = 0;
    std::uint32_t thread_count = 0;
    std::uint32_t running_threads = 0;
    std::uint32_t open_fds = 0;  // all of them, not only the listed
    std::int32_t ppid = 0;
    std::uint64_t pageins = 0;
    TaskCounters task;
    bool task_read_failed = false;
    bool operator==(const Usage&) const = default;
  };
  struct OpenFile {
    using Kind = OpenFileKind;
    std::int32_t fd = 0;
    Kind kind = Kind::Other;
    std::string description;
    bool operator==(const OpenFile&) const = default;

    std::string label() const;  // the description, or "fd 7" without one
  };
  struct FileGroup {
    std::string label;
    std::int64_t count = 0;
    bool operator==(const FileGroup&) const = default;
  };

  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::optional<std::uint64_t> started_at;
  Usage usage;
  std::vector<OpenFile> files;  // at most 500, in the daemon's order
  bool files_truncated = false;
  bool operator==(const ProcessInspect&) const = default;

  Target target() const { return {pid, start_time}; }
  std::vector<OpenFile> paths() const;    // kind file
  std::vector<OpenFile> sockets() const;  // kind socket
  // One group per label, by count, highest first; equal counts in the order first met.
  static std::vector<FileGroup> grouped(const std::vector<OpenFile>& files);
};

}  // namespace ondara::model
