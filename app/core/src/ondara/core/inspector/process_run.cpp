/*
 * Finds when the process behind a pid started. start_ticks_of opens the /proc directory and lends
 * the handle to start_ticks_at, which closes only the stat file it opens itself.
 */
#include "ondara/core/inspector/process_run.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "hashing/file_digest.hpp"

namespace ondara::core {

std::optional<std::uint64_t> start_ticks_at(int proc_dir_fd) {
  const int fd = ::openat(proc_dir_fd, "stat", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each append of at most 1024 bytes, so the text never exceeds 65536 + 1024 =
    // 66560 bytes.
    if (text.size() > 65536) break;
  }
  ::close(fd);
  return ondac::hashing::start_ticks_of_stat(text);
}

std::optional<std::uint64_t> start_ticks_of(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto ticks = start_ticks_at(fd);
  ::close(fd);
  return ticks;
}

}  // namespace ondara::core
