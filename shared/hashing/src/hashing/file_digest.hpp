#pragma once
// Digests of files and of the image a process runs, for the command-line client and the app alike:
// plain results with the system's error numbers, OpenSSL's SHA-256 and nothing else.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace ondac::hashing {

// Why a file could not be digested: the error number when the system gave one (0 otherwise) and
// the text that follows "cannot read {path}: ".
struct ReadError {
  int errno_value = 0;
  std::string text;
};

// Reads of at most this many bytes feed the digest, so a file of any size costs bounded memory.
inline constexpr std::size_t kDigestChunkBytes = 1'048'576;

// The lower-case hexadecimal SHA-256 of the regular file at `path`. The file is opened without
// blocking and without becoming a controlling terminal, so a FIFO or a device answers at once;
// anything but a regular file is refused ("not a regular file"); `no_follow` refuses a symbolic
// link as the last component. A file whose size or times move while it is read is refused ("it
// changed while it was read").
Result<std::string, ReadError> sha256_file(const std::string& path, bool no_follow = false);

// The same for a file already open for reading.
Result<std::string, ReadError> sha256_fd(int fd);

// How the file at a process's executable path compares with the image the process runs.
enum class OnDisk { Same, Replaced, Deleted };
const char* on_disk_name(OnDisk value);

// The digest of the image process `pid` runs, read through /proc/PID/exe of the run that started
// at `start_ticks` (clock ticks since boot, field 22 of /proc/PID/stat).
struct ImageDigest {
  std::string sha256;
  std::optional<OnDisk> on_disk;  // how `path` compares with the running image; none when unknown
};

enum class ImageFailure {
  Gone,        // the pid names no process, or another run than the one asked about
  Refused,     // the running image may not be read (another user's process)
  ReadFailed,  // the image was opened but could not be read
};

struct ImageError {
  ImageFailure failure;
  ReadError read;
};

// Opens /proc/PID once (O_PATH) and reads everything through that handle, so a pid reused after the
// check can never lend its image to the digest. `path` is the executable path the daemon reported,
// " (deleted)" already refused by the caller; it is only compared (device and inode) with the
// image.
Result<ImageDigest, ImageError> sha256_of_running_image(std::int32_t pid, std::uint64_t start_ticks,
                                                        const std::string& path);

// Field 22 of a /proc/PID/stat text: the start time in clock ticks since boot.
std::optional<std::uint64_t> start_ticks_of_stat(const std::string& stat_text);

}  // namespace ondac::hashing
