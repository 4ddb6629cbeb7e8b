#include "pid_file.hpp"

#include "os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace ondac::daemon {
namespace {


bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string read_all(int fd) {
  std::string text;
  char buffer[64];
  off_t offset = 0;
  // A PID file is a few bytes; a large one is not ours to read whole.
  while (text.size() < 4096) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `fd` is the file now at `path` (another daemon may have unlinked it at its end between
// our open and our lock; locking a deleted file would let a third daemon in).
bool still_at_path(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat now {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &now) == 0 && same_file(held, now);
}

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

Result<PidFileGuard, std::string> PidFileGuard::acquire(const std::filesystem::path& pid_path) {
  std::error_code ignored;
  std::filesystem::create_directories(pid_path.parent_path(), ignored);

  // A few rounds at most: each retry means another daemon removed the file in the meantime.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // No O_TRUNC: the file of a running daemon must stay intact. O_CLOEXEC: a child we start must
    // not inherit the lock. O_NOFOLLOW: never write through a planted link.
    const int fd = open(pid_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Failure(fmt::format("Failed to write PID file: {}", errno_text(errno)));
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int e = errno;
      if (e == EWOULDBLOCK) {
        const auto pid = parse_pid(read_all(fd));
        close(fd);
        return Failure(pid ? fmt::format("Daemon already running (PID {})", *pid)
                           : std::string("Daemon already running (PID unknown)"));
      }
      close(fd);
      return Failure(fmt::format("Failed to lock PID file: {}", errno_text(e)));
    }
    if (!still_at_path(fd, pid_path)) {
      close(fd);
      continue;
    }
    const std::string text = std::to_string(getpid());
    if (ftruncate(fd, 0) != 0 || !write_all(fd, text)) {
      const int e = errno;
      unlink(pid_path.c_str());  // still ours: the lock is held
      close(fd);
      return Failure(fmt::format("Failed to write PID file: {}", errno_text(e)));
    }
    return PidFileGuard(pid_path, fd);
  }
  return Failure(std::string("Failed to lock PID file: it kept being replaced"));
}

PidFileGuard::PidFileGuard(PidFileGuard&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PidFileGuard::~PidFileGuard() {
  if (fd_ < 0) return;
  if (still_at_path(fd_, path_)) unlink(path_.c_str());
  close(fd_);  // releases the lock
}

Result<std::monostate, std::string> PidFileGuard::remove_stale_socket(
    const std::filesystem::path& socket_path) const {
  struct stat st {};
  if (lstat(socket_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::monostate{};
    return Failure(fmt::format("cannot read {}: {}", socket_path.string(), errno_text(errno)));
  }
  if (!S_ISSOCK(st.st_mode)) return std::monostate{};
  if (unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return Failure(fmt::format("cannot remove the stale socket {}: {}", socket_path.string(),
                               errno_text(errno)));
  }
  return std::monostate{};
}

}  // namespace ondac::daemon
