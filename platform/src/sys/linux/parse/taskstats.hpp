#pragma once
// Replies of the kernel's per-task statistics (generic netlink family "TASKSTATS").

#include <cstdint>
#include <optional>
#include <span>

namespace ondac::sys::parse {

struct TaskSwitches {
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
  bool operator==(const TaskSwitches&) const = default;
};

// The answer to one thread-group query: the switch counts, or the errno of an error message
// (EPROTO when the reply does not read).
struct TaskstatsReply {
  std::optional<TaskSwitches> switches;
  int error = 0;
};
TaskstatsReply parse_taskstats_reply(std::span<const std::uint8_t> bytes);

// The family id in the controller's answer to a family lookup; absent when it holds none.
std::optional<std::uint16_t> parse_family_id(std::span<const std::uint8_t> bytes, int& error);

}  // namespace ondac::sys::parse
