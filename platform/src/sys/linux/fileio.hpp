#pragma once
// Opening and reading below the roots, with the fixture rule: when the roots honour sidecars, a
// `<name>.errno` file beside a file makes opening or reading it fail with that errno. Functions
// return -errno on failure, as the system calls' errno would be.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace ondac::sys::fileio {

// EACCES reads as EPERM: one word for "may not be read".
int normalise(int error_number);

// O_PATH folder handle; ENOENT becomes ESRCH when `gone_if_missing` (a process folder).
int open_dir(const std::string& path, bool sidecars, bool gone_if_missing);
int open_dir_at(int dirfd, const char* name, bool sidecars, bool gone_if_missing);

// Read-only descriptor of a file of a folder handle.
int open_at(int dirfd, const char* name, bool sidecars);

// pread from offset 0 into buf (at most size bytes, looping until the end of the file or full).
// `dirfd` and `name` say which sidecar applies in fixture trees.
ssize_t read_whole(int fd, char* buf, std::size_t size, bool sidecars, int dirfd, const char* name);

// open_at + read_whole + close into a string of at most max_bytes; -EOVERFLOW when longer.
Result<std::string, int> read_file_at(int dirfd, const char* name, bool sidecars, std::size_t max_bytes);
Result<std::string, int> read_file(const std::string& path, bool sidecars, std::size_t max_bytes);

// readlinkat, whole text.
Result<std::string, int> read_link_at(int dirfd, const char* name, bool sidecars);

// The names in the folder at `path` but "." and "..", in directory order, appended to `out`; 0, or
// the errno (not negated) of the open or of a read that failed, `out` then holding what came before
// it. Read with getdents into a buffer on the stack: for folders listed
// every pass, opendir's 32 KB buffer from the heap and its extra fstat cost more than the listing.
int list_names(const std::string& path, std::vector<std::string>& out);

// A closing guard for descriptors.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A file read again and again through one descriptor, opened at the first read and read from its
// start with one pread each time: the kernel's one-record files (proc, sysfs) give their whole
// text to one read large enough, so a short read is their end, and a full one is read again with
// twice the room. A descriptor that stops reading (a sysfs file removed with its device) is
// dropped and the path opened again, once. On roots that honour sidecars every read opens the
// file afresh (`read_file`), so that a fixture's sidecars and rewritten files act as they would.
// Not thread-safe.
class KeptFile {
 public:
  KeptFile() = default;
  KeptFile(std::string path, bool sidecars) : path_(std::move(path)), sidecars_(sidecars) {}
  // The whole text, valid until the next read; -EOVERFLOW past max_bytes, as `read_file`.
  Result<std::string_view, int> read(std::size_t max_bytes);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool sidecars_ = false;
  Fd fd_;
  std::string text_;
};

}  // namespace ondac::sys::fileio
