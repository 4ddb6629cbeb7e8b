/*
 * Maps an executable's path to the application bundle that holds it and writes the CPU records as
 * JSON objects. app_name cuts the bundle's name out of the path and passes the folder before it to
 * is_app_root, which counts folder parts through parts_of to see how deep the bundle lies. The
 * views that result point into the caller's path, which must outlive them. The write_json
 * overloads share no state with this and copy the records' fields as they stand.
 */
#include "cpu/cpu.hpp"

#include <array>

#include "lib/json_sink.hpp"

namespace ondac::cpu {

namespace {

constexpr std::string_view kBundleInside = ".app/";
constexpr std::string_view kBundleSuffix = ".app";

// Machine-wide folders of applications, in the order they are tried.
constexpr std::array<std::string_view, 3> kAppFolders{"/Applications/", "/System/Applications/",
                                                      "/System/Library/CoreServices/"};

// The non-empty parts of a folder split at "/": how many there are and the first three.
struct Parts {
  std::size_t count = 0;
  std::array<std::string_view, 3> first{};
};

// Empty parts are skipped, so doubled or trailing slashes add nothing: "/Users/x/Applications/"
// gives 3.
Parts parts_of(std::string_view text) {
  Parts parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) {
      // Parts past the third are counted but not stored; is_app_root needs the full count to tell
      // one folder below from two.
      if (parts.count < parts.first.size()) parts.first[parts.count] = text.substr(pos, end - pos);
      ++parts.count;
    }
    pos = end + 1;
  }
  return parts;
}

}  // namespace

bool is_app_root(std::string_view folder) {
  // A user's Applications folder decides on its own: /Users/<name>/Applications/ itself or one
  // folder below it.
  const Parts parts = parts_of(folder);
  // "/Users/x/Applications/Tools/" has 4 parts and passes; one more folder makes 5 and fails.
  if (parts.count >= 3 && parts.first[0] == "Users" && parts.first[2] == "Applications") {
    return parts.count <= 4;
  }
  for (std::string_view prefix : kAppFolders) {
    // Each prefix ends in "/", so "/Applications2/" does not match; "/Applications/Utilities/"
    // leaves one part and passes.
    if (folder.starts_with(prefix)) return parts_of(folder.substr(prefix.size())).count <= 1;
  }
  return false;
}

std::optional<std::string_view> app_name(std::string_view path) {
  // The first ".app/" decides, so a helper bundle inside an application names the application.
  std::size_t end = path.find(kBundleInside);
  if (end == std::string_view::npos) {
    if (!path.ends_with(kBundleSuffix)) return std::nullopt;
    end = path.size() - kBundleSuffix.size();
  }
  // With end at 0, end - 1 below would wrap round and rfind would search the whole path.
  if (end == 0) return std::nullopt;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return std::nullopt;
  if (!is_app_root(path.substr(0, slash + 1))) return std::nullopt;
  // For "/Applications/Foo.app/Contents/MacOS/Foo", end is 17 and slash 13, so 3 characters from
  // 14 give "Foo".
  return path.substr(slash + 1, end - slash - 1);
}

void write_json(JsonSink& s, const MachineLoad& v) {
  s.begin_object();
  member(s, "interval_secs", v.interval_secs);
  member(s, "cores", v.cores);
  member(s, "busy_cores", v.busy_cores);
  member(s, "core_loads", v.core_loads);
  s.end_object();
}

void write_json(JsonSink& s, const AppCpu& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "cores", v.cores);
  member(s, "processes", v.processes);
  s.end_object();
}

// Nothing is summed here: the caller must fill in shares that already add up to busy_cores.
void write_json(JsonSink& s, const CpuBreakdown& v) {
  s.begin_object();
  member(s, "observed_at", v.observed_at);
  member(s, "interval_secs", v.interval_secs);
  member(s, "cores", v.cores);
  member(s, "busy_cores", v.busy_cores);
  member(s, "apps", v.apps);
  member(s, "other_cores", v.other_cores);
  member(s, "other_apps", v.other_apps);
  member(s, "no_row_cores", v.no_row_cores);
  s.end_object();
}

void write_json(JsonSink& s, const AppCpuHistory& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "cores", v.cores);
  member(s, "peak_cores", v.peak_cores);
  member(s, "peak_at", v.peak_at);
  s.end_object();
}

void write_json(JsonSink& s, const CpuHistory& v) {
  s.begin_object();
  member(s, "since", v.since);
  member(s, "until", v.until);
  member(s, "covered_secs", v.covered_secs);
  member(s, "cores", v.cores);
  member(s, "busy_cores", v.busy_cores);
  member(s, "peak_busy_cores", v.peak_busy_cores);
  member(s, "peak_busy_at", v.peak_busy_at);
  member(s, "apps", v.apps);
  member(s, "other_cores", v.other_cores);
  member(s, "no_row_cores", v.no_row_cores);
  s.end_object();
}

}  // namespace ondac::cpu
