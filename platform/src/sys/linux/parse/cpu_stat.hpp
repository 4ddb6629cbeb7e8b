#pragma once
// The per-processor lines of the kernel's statistics file.

#include <optional>
#include <string_view>
#include <vector>

#include "sys/host.hpp"

namespace ondac::sys::parse {

// The "cpuN" lines in file order (the machine line "cpu" left out). Guest time is already counted
// in user and nice, so it is taken out; steal time is another guest's and left out. Absent when a
// processor line does not read.
std::optional<std::vector<CoreTicks>> parse_cpu_lines(std::string_view text);

// The "btime" line: boot time in Unix seconds.
std::optional<std::uint64_t> parse_boot_time(std::string_view text);

// The "processes" line: tasks created since boot (processes and threads of every pid namespace).
std::optional<std::uint64_t> parse_tasks_created(std::string_view text);

// The load file's task figures ("0.12 0.30 0.25 2/357 12345"): the threads that exist now and the
// pid last handed out. Both stand still only while no task is created and none is reaped.
struct TaskFigures {
  std::uint64_t threads = 0;
  std::uint64_t last_pid = 0;
  bool operator==(const TaskFigures&) const = default;
};
std::optional<TaskFigures> parse_load_tasks(std::string_view text);

}  // namespace ondac::sys::parse
