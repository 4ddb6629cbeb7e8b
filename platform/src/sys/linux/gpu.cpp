// GPU time per process from DRM fdinfo: every descriptor of a DRM device carries its client's
// engine time. A client shared by several descriptors (or passed to another process) is counted
// once, for the lowest pid holding it.

#include "sys/gpu.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "sys/fds.hpp"
#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/fd_link.hpp"

namespace ondac::sys {
namespace {

constexpr unsigned kDrmMajor = 226;

bool has_drm_device(const Roots& roots) {
  DIR* d = ::opendir((roots.dev + "/dri").c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "card", 4) == 0 || std::strncmp(e->d_name, "renderD", 7) == 0) found = true;
  }
  ::closedir(d);
  return found;
}

}  // namespace

Result<GpuTimes, std::string> read_gpu_times(const Roots& roots) {
  GpuTimes out;
  if (!has_drm_device(roots)) return out;  // NoDevice: nothing can have run on a GPU
  DIR* proc = ::opendir(roots.proc.c_str());
  if (!proc) return Failure{"cannot list " + roots.proc + ": " + std::strerror(errno)};
  std::vector<std::int32_t> pids;
  while (const dirent* e = ::readdir(proc)) {
    std::int32_t pid = 0;
    const auto len = std::strlen(e->d_name);
    auto [ptr, ec] = std::from_chars(e->d_name, e->d_name + len, pid);
    if (ec == std::errc() && ptr == e->d_name + len && pid > 0) pids.push_back(pid);
  }
  ::closedir(proc);
  // A shared client is charged to the lowest pid holding it, whatever order the folder lists.
  std::sort(pids.begin(), pids.end());
  bool any_client = false;
  bool any_counters = false;
  std::set<std::uint64_t> clients_seen;
  for (const auto pid : pids) {
    auto fds = list_fds(roots, pid, 16384);
    if (!fds) continue;
    const std::string base = roots.proc + "/" + std::to_string(pid);
    for (const auto& fd : *fds) {
      if (fd.target.rfind("/dev/dri/", 0) != 0) continue;
      // The path alone could be any file; the device number says it is DRM. Fixture trees hold
      // plain files in place of devices.
      if (!roots.errno_sidecars) {
        struct stat st{};
        if (::stat((base + "/fd/" + std::to_string(fd.fd)).c_str(), &st) != 0) continue;
        if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kDrmMajor) continue;
      }
      auto info = fileio::read_file(base + "/fdinfo/" + std::to_string(fd.fd), roots.errno_sidecars, 64 * 1024);
      if (!info) continue;
      const auto drm = parse::parse_drm_fdinfo(*info);
      if (!drm.is_drm) continue;
      any_client = true;
      if (!drm.has_engine_time) continue;
      any_counters = true;
      if (drm.client_id && !clients_seen.insert(*drm.client_id).second) continue;
      auto& sum = out.ns_by_pid[pid];
      sum = sum > std::numeric_limits<std::uint64_t>::max() - drm.engine_ns ? std::numeric_limits<std::uint64_t>::max()
                                                                           : sum + drm.engine_ns;
    }
  }
  out.status = any_client && !any_counters ? GpuTimes::Status::NoCounters : GpuTimes::Status::Measured;
  return out;
}

}  // namespace ondac::sys
