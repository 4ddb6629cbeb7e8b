#include "monitor/parallel_builds.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "lib/json_sink.hpp"
#include "lib/log.hpp"
#include "macos/cwd.hpp"
#include "monitor/app_key.hpp"

namespace ondac::daemon::monitor {

namespace {

constexpr std::string_view kBuildsLogTarget = "ondacd::monitor::builds";

// Processes that compile. The gcc and g++ drivers run under versioned names and compile nothing
// themselves; their cc1 and cc1plus do.
constexpr std::array<std::string_view, 6> kBuildsCompilerNames{
    "rustc", "clang", "clang++", "swift-frontend", "cc1", "cc1plus"};

constexpr std::array<std::string_view, 11> kBuildsToolNames{
    "make",   "cargo",      "gmake",       "ninja",        "cmake", "bazel",
    "swiftc", "xcodebuild", "swift-build", "swift-driver", "go"};

// The last characters of the compilers' names: a path ending in any other is no compiler's, which
// a pass tells every process apart by without finding its executable name.
constexpr auto kBuildsCompilerEndings = [] {
  std::array<bool, 256> ends{};
  for (const std::string_view name : kBuildsCompilerNames) ends[static_cast<unsigned char>(name.back())] = true;
  return ends;
}();

// Whether the executable of a process is a compiler: `is_compiler(executable_name(sample))`.
bool builds_runs_compiler(const ProcessSample& sample) {
  const std::string_view path = executable_path(sample);
  if (path.empty() || !kBuildsCompilerEndings[static_cast<unsigned char>(path.back())]) return false;
  return builds::is_compiler(last_component(path));
}

// A root that has had no compiler for longer than this starts its minutes again.
constexpr auto kBuildsIdleLimit = std::chrono::seconds(60);

}  // namespace

void write_json(JsonSink& s, const Build& v) {
  s.begin_object();
  member(s, "pid", v.pid);
  member(s, "start_time", v.start_time);
  member(s, "name", v.name);
  member(s, "cwd", v.cwd);
  member(s, "compilers", v.compilers);
  member(s, "active_secs", v.active_secs);
  s.end_object();
}

void write_json(JsonSink& s, const BuildWarning& v) {
  s.begin_object();
  member(s, "since", v.since);
  member(s, "builds", v.builds);
  s.end_object();
}

namespace builds {

bool is_compiler(std::string_view executable_name) {
  return std::find(kBuildsCompilerNames.begin(), kBuildsCompilerNames.end(), executable_name) !=
         kBuildsCompilerNames.end();
}

bool is_build_tool(std::string_view executable_name) {
  return std::find(kBuildsToolNames.begin(), kBuildsToolNames.end(), executable_name) !=
         kBuildsToolNames.end();
}

}  // namespace builds

void ParallelBuilds::observe(const std::vector<ScoredProcess>& processes, Instant now,
                             std::uint64_t unix_now) {
  observe(processes, now, unix_now,
          [](std::int32_t pid) { return platform::cwd::process_cwd(pid); });
}

void ParallelBuilds::observe(const std::vector<ScoredProcess>& processes, Instant now,
                             std::uint64_t unix_now, const CwdReader& cwd) {
  std::vector<const ProcessSample*> compilers;
  for (const ScoredProcess& p : processes) {
    if (builds_runs_compiler(p.sample)) compilers.push_back(&p.sample);
  }
  if (compilers.empty() && roots.empty()) {
    warning.reset();
    return;
  }

  // Sorted lists rather than hash tables: one allocation a pass instead of one per process.
  // A pid listed twice names its later sample, as an assignment per process would.
  std::vector<std::pair<std::int32_t, const ProcessSample*>> by_pid;
  by_pid.reserve(processes.size());
  for (const ScoredProcess& p : processes) by_pid.emplace_back(p.sample.pid, &p.sample);
  const auto pid_order = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(by_pid.begin(), by_pid.end(), pid_order)) std::stable_sort(by_pid.begin(), by_pid.end(), pid_order);
  auto sample_of = [&by_pid](std::int32_t pid) -> const ProcessSample* {
    const auto after = std::upper_bound(by_pid.begin(), by_pid.end(), pid,
                                        [](std::int32_t value, const auto& item) { return value < item.first; });
    if (after == by_pid.begin() || std::prev(after)->first != pid) return nullptr;
    return std::prev(after)->second;
  };

  // Each compiler belongs to the topmost build tool above it, else to the topmost process its
  // walk reaches.
  std::unordered_map<RunKey, std::pair<const ProcessSample*, std::uint64_t>, RunKeyHash> counted;
  std::unordered_set<std::int32_t> visited;
  for (const ProcessSample* compiler : compilers) {
    visited.clear();
    visited.insert(compiler->pid);
    const ProcessSample* current = compiler;
    const ProcessSample* tool = nullptr;
    while (true) {
      const ProcessSample* up = sample_of(current->ppid);
      if (up == nullptr) break;
      if (up->pid < 2 || up->pid == current->pid || up->start_time > current->start_time) break;
      if (!visited.insert(up->pid).second) break;
      if (builds::is_build_tool(executable_name(*up))) tool = up;
      current = up;
    }
    const ProcessSample* root = tool != nullptr ? tool : current;
    auto& slot = counted[run_key(*root)];
    slot.first = root;
    ++slot.second;
  }

  // Roots without a compiler this pass have none "in the latest pass".
  for (auto& [key, root] : roots) root.compilers = 0;
  for (const auto& [key, entry] : counted) {
    auto [it, fresh] = roots.try_emplace(key);
    Root& root = it->second;
    if (fresh) {
      root.name = std::string(executable_name(*entry.first));
      root.first_active = now;
    }
    root.last_active = now;
    root.compilers = entry.second;
  }

  std::vector<RunKey> live;
  live.reserve(processes.size());
  for (const ScoredProcess& p : processes) live.push_back(run_key(p.sample));
  std::sort(live.begin(), live.end());
  std::erase_if(roots, [&](const auto& entry) {
    return !std::binary_search(live.begin(), live.end(), entry.first) ||
           now - entry.second.last_active > kBuildsIdleLimit;
  });

  const auto min_active = std::chrono::minutes(settings.min_minutes);
  std::vector<std::pair<const RunKey*, Root*>> qualifying;
  for (auto& [key, root] : roots) {
    if (now - root.first_active >= min_active) qualifying.emplace_back(&key, &root);
  }
  if (qualifying.size() < settings.min_builds) {
    warning.reset();
    return;
  }
  std::sort(qualifying.begin(), qualifying.end(), [](const auto& a, const auto& b) {
    if (a.second->first_active != b.second->first_active) {
      return a.second->first_active < b.second->first_active;
    }
    return *a.first < *b.first;
  });

  std::set<std::string, std::less<>> places;
  std::vector<Build> kept;
  for (const auto& [key, root] : qualifying) {
    if (!root->cwd) root->cwd = cwd ? cwd(key->first) : std::nullopt;
    const std::optional<std::string>& dir = *root->cwd;
    std::string place = dir ? *dir : fmt::format("pid {} {}", key->first, key->second);
    if (!places.insert(std::move(place)).second) continue;
    const auto active = std::chrono::duration_cast<std::chrono::seconds>(now - root->first_active);
    kept.push_back(Build{key->first, key->second, root->name, dir, root->compilers,
                         static_cast<std::uint64_t>(active.count())});
  }

  if (kept.size() < settings.min_builds) {
    warning.reset();
    return;
  }
  if (warning) {
    warning->builds = std::move(kept);
    return;
  }
  const std::size_t count = kept.size();
  warning = BuildWarning{unix_now, std::move(kept)};
  log::warn(kBuildsLogTarget, "Compiler builds from different directories run in parallel",
            {{"builds", std::to_string(count)}, {"minutes", std::to_string(settings.min_minutes)}});
}

}  // namespace ondac::daemon::monitor
