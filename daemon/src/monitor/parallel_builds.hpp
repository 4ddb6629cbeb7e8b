#pragma once
// Compiler builds running side by side from different directories, and the warning they raise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"
#include "monitor/run_key.hpp"
#include "monitor/tick_schedule.hpp"
#include "storage/build_warning.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::daemon::monitor {

// One build: the topmost build tool above running compilers (or the topmost process reached).
struct Build {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string name;                // executable name of the root
  std::optional<std::string> cwd;  // null when unreadable
  std::uint64_t compilers = 0;     // compiler processes under the root in the latest pass
  std::uint64_t active_secs = 0;   // since the root was first seen with compilers
  bool operator==(const Build&) const = default;
};

struct BuildWarning {
  std::uint64_t since = 0;  // Unix seconds
  std::vector<Build> builds;
  bool operator==(const BuildWarning&) const = default;
};

void write_json(JsonSink& s, const Build& v);
void write_json(JsonSink& s, const BuildWarning& v);

namespace builds {

// Whether an executable name is a compiler that does the compiling itself.
bool is_compiler(std::string_view executable_name);
// Whether an executable name is a build tool that drives compilers.
bool is_build_tool(std::string_view executable_name);

}  // namespace builds

// The working directory of a pid; none when unreadable.
using CwdReader = std::function<std::optional<std::string>(std::int32_t pid)>;

struct ParallelBuilds {
  struct Root {
    std::string name;
    // Read at most once: outer none = not read yet; inner none = unreadable.
    std::optional<std::optional<std::string>> cwd;
    Instant first_active{};
    Instant last_active{};
    std::uint64_t compilers = 0;
  };

  std::optional<BuildWarning> warning;
  std::unordered_map<RunKey, Root, RunKeyHash> roots;
  storage::BuildWarningSettings settings;

  // One pass over the scored list, at the monotonic `now` and the Unix second `unix_now`; reads
  // working directories of this machine.
  void observe(const std::vector<ScoredProcess>& processes, Instant now, std::uint64_t unix_now);
  // The same with another working-directory reader.
  void observe(const std::vector<ScoredProcess>& processes, Instant now, std::uint64_t unix_now,
               const CwdReader& cwd);
};

}  // namespace ondac::daemon::monitor
