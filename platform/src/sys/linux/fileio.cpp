/*
 * Opens folders, files and links, reads them whole and hands failures back as errno values. With
 * the sidecar flag set, a call looks for the entry's sidecar first and fails with its errno before
 * opening or reading the real entry. read_file opens the parent folder and passes on to
 * read_file_at, whose descriptor sits in an Fd so that each return closes it. KeptFile::read holds
 * its descriptor between calls instead, and goes through read_file when sidecars apply. Contents
 * are read with pread at explicit offsets, so a descriptor can be read again without rewinding.
 */
#include "sys/linux/fileio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace ondac::sys::fileio {

int normalise(int error_number) { return error_number == EACCES ? EPERM : error_number; }

namespace {

// The errno a fixture's sidecar asks for, 0 when there is none.
int sidecar_errno(int dirfd, const char* name) {
  std::string sidecar = std::string(name) + ".errno";
  const int fd = ::openat(dirfd, sidecar.c_str(), O_RDONLY | O_CLOEXEC);
  // Failing to open the sidecar for whatever reason counts as having none, and the real file is
  // then tried.
  if (fd < 0) return 0;
  char buf[16] = {};
  const auto n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  int value = 0;
  if (n > 0) std::from_chars(buf, buf + n, value);
  // A sidecar that is empty, unreadable or does not start with a positive number still forces a
  // failure, as EIO. Parsing stops at the first non-digit, so "13" with a newline gives 13.
  return value > 0 ? value : EIO;
}

int split_sidecar(const std::string& path) {
  const auto slash = path.rfind('/');
  // The root keeps its slash: "/stat" splits into "/" and "stat", "a/b" into "a" and "b", and a
  // bare "b" is looked up in ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // A missing parent folder is not reported here; the caller's own open then fails with the real
  // errno.
  if (dfd < 0) return 0;
  const int e = sidecar_errno(dfd, name.c_str());
  ::close(dfd);
  return e;
}

}  // namespace

int open_dir(const std::string& path, bool sidecars, bool gone_if_missing) {
  if (sidecars) {
    if (const int e = split_sidecar(path)) return -normalise(e == ENOENT && gone_if_missing ? ESRCH : e);
  }
  // An O_PATH descriptor serves only as a base for the *at calls; listing the folder needs a
  // separate open for reading.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return -normalise(e == ENOENT && gone_if_missing ? ESRCH : e);
  }
  return fd;
}

int open_dir_at(int dirfd, const char* name, bool sidecars, bool gone_if_missing) {
  if (sidecars) {
    if (const int e = sidecar_errno(dirfd, name)) return -normalise(e == ENOENT && gone_if_missing ? ESRCH : e);
  }
  const int fd = ::openat(dirfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return -normalise(e == ENOENT && gone_if_missing ? ESRCH : e);
  }
  return fd;
}

int open_at(int dirfd, const char* name, bool sidecars) {
  if (sidecars) {
    if (const int e = sidecar_errno(dirfd, name)) return -normalise(e);
  }
  const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? -normalise(errno) : fd;
}

ssize_t read_whole(int fd, char* buf, std::size_t size, bool sidecars, int dirfd, const char* name) {
  if (sidecars && dirfd >= 0) {
    if (const int e = sidecar_errno(dirfd, name)) return -normalise(e);
  }
  std::size_t total = 0;
  while (total < size) {
    const auto n = ::pread(fd, buf + total, size - total, static_cast<off_t>(total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -normalise(errno);
    }
    if (n == 0) break;
    // n is added before the short-read test below, which subtracts it again to get the room this
    // read was offered.
    total += static_cast<std::size_t>(n);
    // The kernel's one-record files (stat, status, io) arrive whole in one read; a short read is
    // their end, and asking again would cost a second system call on every pass.
    if (static_cast<std::size_t>(n) < size - (total - static_cast<std::size_t>(n))) break;
  }
  return static_cast<ssize_t>(total);
}

Result<std::string, int> read_file_at(int dirfd, const char* name, bool sidecars, std::size_t max_bytes) {
  const int fd = open_at(dirfd, name, sidecars);
  if (fd < 0) return Failure{-fd};
  Fd guard(fd);
  std::string out;
  std::size_t chunk = 4096;
  for (;;) {
    // One byte beyond the limit is asked for, so that a longer file shows itself. With max_bytes
    // 5000 the sizes are 4096, then 5001. The room is never zero here, so a read of 0 bytes can
    // only mean the end of the file.
    const std::size_t want = std::min(max_bytes + 1, out.size() + chunk);
    const std::size_t have = out.size();
    out.resize(want);
    ssize_t n;
    do {
      n = ::pread(fd, out.data() + have, want - have, static_cast<off_t>(have));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Failure{normalise(errno)};
    out.resize(have + static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return Failure{EOVERFLOW};
    if (n == 0) return out;
    chunk *= 2;
  }
}

Result<std::string, int> read_file(const std::string& path, bool sidecars, std::size_t max_bytes) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return read_file_at(AT_FDCWD, path.c_str(), sidecars, max_bytes);
  // The folder is opened without sidecars: only the file's own sidecar counts.
  const int dfd = open_dir(slash == 0 ? "/" : path.substr(0, slash), false, false);
  if (dfd < 0) return Failure{-dfd};
  Fd guard(dfd);
  return read_file_at(dfd, path.c_str() + slash + 1, sidecars, max_bytes);
}

Result<std::string, int> read_link_at(int dirfd, const char* name, bool sidecars) {
  if (sidecars) {
    if (const int e = sidecar_errno(dirfd, name)) return Failure{normalise(e)};
  }
  std::vector<char> buf(256);
  for (;;) {
    const auto n = ::readlinkat(dirfd, name, buf.data(), buf.size());
    if (n < 0) return Failure{normalise(errno)};
    // readlinkat cuts silently, so a result that fills the buffer may be incomplete and is read
    // again with four times the room, from 256 up to 65536 bytes.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= 65536) return Failure{ENAMETOOLONG};
    buf.resize(buf.size() * 4);
  }
}

namespace {

// The whole file from its start into `text`: 0 or the errno.
int read_from_start(int fd, std::size_t max_bytes, std::string& text) {
  std::size_t room = std::min<std::size_t>(4096, max_bytes + 1);
  for (;;) {
    text.resize(room);
    ssize_t n;
    do {
      // Each try starts again at offset 0 instead of appending, so the text comes from one read
      // and never mixes two states of a changing file. With max_bytes 10000 the room goes 4096,
      // 8192, 10001; the last either falls short or proves the file too long.
      n = ::pread(fd, text.data(), room, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return normalise(errno);
    const auto got = static_cast<std::size_t>(n);
    if (got > max_bytes) return EOVERFLOW;
    if (got < room) {
      text.resize(got);
      return 0;
    }
    room = std::min(room * 2, max_bytes + 1);
  }
}

}  // namespace

Result<std::string_view, int> KeptFile::read(std::size_t max_bytes) {
  if (sidecars_) {
    auto text = read_file(path_, true, max_bytes);
    if (!text) return Failure{text.error()};
    text_ = std::move(text).value();
    return std::string_view(text_);
  }
  // reopened starts true when no descriptor is held, so a freshly opened file gets one try and a
  // kept one gets a second after reopening. Too long a file is not retried, since reopening would
  // not shorten it.
  for (bool reopened = !fd_.valid();; reopened = true) {
    if (!fd_.valid()) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Failure{normalise(errno)};
      fd_.reset(fd);
    }
    const int err = read_from_start(fd_.get(), max_bytes, text_);
    if (err == 0) return std::string_view(text_);
    fd_.reset();
    if (reopened || err == EOVERFLOW) return Failure{err};
  }
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then forget it.
  if (this != &o) {
    reset(o.fd_);
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() { reset(); }

// Must not be given the descriptor already held: it would be closed and its number kept.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int list_names(const std::string& path, std::vector<std::string>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The records are read in place, so the buffer needs their alignment.
  alignas(struct dirent64) char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Saved before close can change errno, and not normalised: EACCES stays EACCES here.
    if (got < 0) error = errno;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      // The name is copied out, because the next getdents64 overwrites the buffer.
      if (name != "." && name != "..") out.emplace_back(name);
    }
  }
  ::close(fd);
  return error;
}

}  // namespace ondac::sys::fileio
