/*
 * Computes SHA-256 digests, as lower-case hex, of an open descriptor, a path or the executable of
 * a running process. The path and process variants open a descriptor and hand it to sha256_fd,
 * which rejects a file that changed during the read. For a process, the start time in its /proc
 * stat entry ties the pid to one run and is checked before and after the executable is opened. The
 * digest is then paired with whether the given path still leads to the same file. Failures come
 * back as values, with code 0 where no errno applies.
 */
#include "hashing/file_digest.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace ondac::hashing {
namespace {

std::string errno_text(int e) {
  return std::error_code(e, std::generic_category()).message() + " (os error " +
         std::to_string(e) + ")";
}

ReadError from_errno(int e) { return ReadError{e, errno_text(e)}; }

// Owns one descriptor and closes it on every return path. Copying is deleted because a second
// owner would close the same number again, possibly after it had been reused for another file.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Compares change time as well as modification time, because a program can set the modification
// time back after writing, while doing so updates the change time.
bool same_contents_stamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// High nibble first, so byte 0x3f becomes "3f" and a 32-byte digest gives 64 characters.
std::string hex(const unsigned char* bytes, unsigned int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Resolves the name against an open directory handle, so the lookup stays with what that handle
// refers to. A symbolic link as the last component is refused.
Result<std::string, ReadError> read_small(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Failure{from_errno(errno)};
  Fd guard(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure{from_errno(errno)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after the append, so the text can reach 65536 + 4096 bytes; longer input is cut there
    // and returned as a success.
    if (text.size() > 65536) break;
  }
  return text;
}

}  // namespace

const char* on_disk_name(OnDisk value) {
  switch (value) {
    case OnDisk::Same:
      return "same";
    case OnDisk::Replaced:
      return "replaced";
    case OnDisk::Deleted:
      return "deleted";
  }
  return "same";
}

// Reads from the descriptor's current position and does not rewind, so the caller must pass it at
// offset 0; otherwise the byte count falls short of the file size and the call fails. The caller
// keeps ownership, and the position has moved afterwards.
Result<std::string, ReadError> sha256_fd(int fd) {
  struct stat before {};
  if (::fstat(fd, &before) != 0) return Failure{from_errno(errno)};
  if (!S_ISREG(before.st_mode)) return Failure{ReadError{0, "not a regular file"}};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Failure{ReadError{0, "SHA-256 is not available"}};
  }
  std::vector<unsigned char> buf(kDigestChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure{from_errno(errno)};
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) return Failure{from_errno(errno)};
  // Both tests must pass: the stamps compare the file before and after, and the total shows that
  // exactly the initial size was hashed.
  if (!same_contents_stamp(before, after) ||
      total != static_cast<std::uint64_t>(before.st_size)) {
    return Failure{ReadError{0, "it changed while it was read"}};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return Failure{ReadError{0, "SHA-256 is not available"}};
  }
  return hex(digest, length);
}

Result<std::string, ReadError> sha256_file(const std::string& path, bool no_follow) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before sha256_fd could reject
  // it as not regular. O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (no_follow) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Failure{from_errno(errno)};
  Fd guard(fd);
  return sha256_fd(fd);
}

// For "7 (a) b) S 1 ..." the search from the end finds the parenthesis after b, so S is counted as
// field 3. Returns nothing if there is no ')' or fewer than 22 fields.
std::optional<std::uint64_t> start_ticks_of_stat(const std::string& stat_text) {
  // The name may hold blanks and parentheses: fields are counted after the last ')'.
  const auto close = stat_text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest(stat_text);
  rest.remove_prefix(close + 1);
  // Field 3 (state) is the first after the name; field 22 is the twentieth.
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view token = rest.substr(0, end);
    ++field;
    if (field == 22) {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      // The whole token must be a number that fits 64 bits: "12x" stops the parse at x and is
      // rejected.
      if (ec != std::errc() || ptr != token.data() + token.size() || token.empty()) {
        return std::nullopt;
      }
      return value;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

Result<ImageDigest, ImageError> sha256_of_running_image(std::int32_t pid, std::uint64_t start_ticks,
                                                        const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // This handle stays bound to the process it was opened for: if the pid is reused, lookups
  // through it fail instead of reaching the newcomer.
  const int dir = ::open(proc.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Failure{ImageError{ImageFailure::Gone, from_errno(errno)}};
  Fd dir_guard(dir);

  // The same run: the start time read through this handle is the one asked about.
  auto is_same_run = [&]() {
    // The stat entry is opened anew on each call, so the second check sees the current state. An
    // unreadable or unparsable entry counts as a different run.
    auto stat = read_small(dir, "stat");
    if (!stat.ok()) return false;
    const auto ticks = start_ticks_of_stat(*stat);
    return ticks && *ticks == start_ticks;
  };
  if (!is_same_run()) {
    return Failure{ImageError{ImageFailure::Gone, ReadError{ESRCH, errno_text(ESRCH)}}};
  }

  // The link is followed on purpose, hence no O_NOFOLLOW: it leads to the image being run even
  // when its path was deleted or replaced.
  const int exe = ::openat(dir, "exe", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (exe < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) return Failure{ImageError{ImageFailure::Refused, from_errno(e)}};
    return Failure{ImageError{ImageFailure::Gone, from_errno(e)}};
  }
  Fd exe_guard(exe);
  // The handle was opened while the run still held the pid; a later exit cannot change the file
  // it names, but it must still have been this run when the link was followed.
  if (!is_same_run()) {
    return Failure{ImageError{ImageFailure::Gone, ReadError{ESRCH, errno_text(ESRCH)}}};
  }

  auto digest = sha256_fd(exe);
  if (!digest.ok()) return Failure{ImageError{ImageFailure::ReadFailed, std::move(digest).error()}};

  ImageDigest out;
  out.sha256 = std::move(digest).value();
  struct stat image {};
  struct stat on_path {};
  if (::fstat(exe, &image) == 0) {
    if (::stat(path.c_str(), &on_path) != 0) {
      // Other errors, such as a denied directory, say nothing about the file, so on_disk keeps its
      // initial value and the digest is still returned.
      if (errno == ENOENT || errno == ENOTDIR) out.on_disk = OnDisk::Deleted;
    } else {
      // Identity is device plus inode, not content: a new file renamed over the path counts as
      // Replaced even if its bytes are equal.
      out.on_disk = (image.st_dev == on_path.st_dev && image.st_ino == on_path.st_ino)
                        ? OnDisk::Same
                        : OnDisk::Replaced;
    }
  }
  return out;
}

}  // namespace ondac::hashing
