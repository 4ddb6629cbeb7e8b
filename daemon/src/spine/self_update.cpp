/*
 * Finds the running executable's path and takes a snapshot of the status of the file there,
 * against which a later one is compared. The first snapshot and the later one both come from
 * of_path(), so they are read alike. The file's contents are not looked at.
 */
#include "self_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace ondac::daemon {

std::optional<std::filesystem::path> own_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a full buffer counts as cut: 4095 bytes pass,
  // 4096 do not.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  if (std::string_view(buffer).ends_with(" (deleted)")) return std::nullopt;
  return std::filesystem::path(std::move(buffer));
}

std::optional<SelfUpdateWatch> SelfUpdateWatch::of_path(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  SelfUpdateWatch w;
  w.path = path;
  w.device = static_cast<std::uint64_t>(st.st_dev);
  w.inode = static_cast<std::uint64_t>(st.st_ino);
  w.modified_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  w.modified_nanos = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return w;
}

std::optional<SelfUpdateWatch> SelfUpdateWatch::capture() {
  const auto path = own_executable_path();
  if (!path) return std::nullopt;
  return of_path(*path);
}

std::optional<bool> SelfUpdateWatch::replaced() const {
  const auto now = of_path(path);
  if (!now) return std::nullopt;
  return !same_file(*now);
}

}  // namespace ondac::daemon
