#include "ondara/model/shell/geo_data_date.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace ondara::model {

std::optional<double> bundled_date(const std::string& directory) {
  if (directory.empty()) return std::nullopt;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  constexpr std::string_view suffix = ".pack";
  std::optional<double> newest;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    struct stat info {};
    // Follows links, so a link to a pack counts and a looping or dangling one fails and is skipped.
    if (::fstatat(fd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    const double seconds =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    if (!newest || seconds > *newest) newest = seconds;
  }
  ::closedir(listing);  // closes fd too
  return newest;
}

}  // namespace ondara::model
