#pragma once
// The one-line stat files of a process and of a thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondac::sys::parse {

struct StatFields {
  std::int64_t pid = 0;
  std::string comm;
  char state = '?';
  std::int32_t ppid = 0;
  std::uint32_t flags = 0;
  std::uint64_t minflt = 0;
  std::uint64_t cminflt = 0;
  std::uint64_t majflt = 0;
  std::uint64_t cmajflt = 0;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t cutime = 0;  // signed in the kernel's text, never negative in practice
  std::uint64_t cstime = 0;
  std::int32_t priority = 0;
  std::int32_t nice = 0;
  std::uint32_t num_threads = 0;
  std::uint64_t starttime = 0;
  std::uint64_t vsize = 0;
  std::uint64_t rss_pages = 0;
  std::uint32_t policy = 0;  // absent on old kernels: 0
  bool operator==(const StatFields&) const = default;
};

inline constexpr std::uint32_t kPfKthread = 0x00200000;
inline constexpr std::uint32_t kSchedIdle = 5;

// The name sits between the first "(" and the last ")", since it may hold blanks and parentheses.
// Absent when the text is cut before the resident-set field or a number does not read.
std::optional<StatFields> parse_stat(std::string_view text);

}  // namespace ondac::sys::parse
