#pragma once
// A client of the kernel's per-task statistics: context switches of a whole thread group, exited
// threads included. The kernel answers only a caller with CAP_NET_ADMIN.

#include <cstdint>
#include <optional>

#include "sys/linux/parse/taskstats.hpp"

namespace ondac::sys {

class TaskstatsClient {
 public:
  TaskstatsClient();
  ~TaskstatsClient();
  TaskstatsClient(const TaskstatsClient&) = delete;
  TaskstatsClient& operator=(const TaskstatsClient&) = delete;

  // False once the kernel refused a query (or the family is missing): callers fall back.
  bool available() const { return fd_ >= 0; }
  // The switch counts of the thread group, or absent (ESRCH: gone; a refusal disables the client).
  std::optional<parse::TaskSwitches> switches(std::int32_t tgid);

 private:
  void disable();
  int fd_ = -1;
  std::uint16_t family_ = 0;
  std::uint32_t sequence_ = 0;
};

}  // namespace ondac::sys
