#pragma once
// The identity of the daemon's own executable file, so the monitor can notice that an update
// replaced it on disk and stop (the supervisor then starts the new file).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ondac::daemon {

// The path this process was started from, read once from /proc/self/exe. None when it cannot be
// read or the file was already deleted (the kernel then appends " (deleted)").
std::optional<std::filesystem::path> own_executable_path();

struct SelfUpdateWatch {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_secs = 0;
  std::int64_t modified_nanos = 0;

  // The running executable's path and the status of the file now at that path. None when either
  // cannot be read.
  static std::optional<SelfUpdateWatch> capture();
  // The status of the file at `path` (symbolic links followed).
  static std::optional<SelfUpdateWatch> of_path(const std::filesystem::path& path);

  // Whether the file now at the kept path is another file than the one captured: true when its
  // device, inode or modification time differ, false when they are equal, none when the path
  // cannot be read now (nothing is concluded then). Always the path string, never
  // /proc/self/exe, which keeps showing the file that is running.
  std::optional<bool> replaced() const;

  bool same_file(const SelfUpdateWatch& other) const {
    return device == other.device && inode == other.inode && modified_secs == other.modified_secs &&
           modified_nanos == other.modified_nanos;
  }
};

}  // namespace ondac::daemon
