// GPU time per process from DRM fdinfo: every descriptor of a DRM device carries its client's
// engine time. A client shared by several descriptors (or passed to another process) is counted
// once, for the lowest pid holding it.

#include "sys/gpu.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/log.hpp"
#include "sys/fds.hpp"
#include "sys/linux/bpf/task_iter.hpp"
#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/fd_link.hpp"
#include "sys/sensors.hpp"

namespace ondac::sys {
namespace {

constexpr unsigned kDrmMajor = 226;
constexpr std::size_t kFdinfoMaxBytes = 64 * 1024;
constexpr std::string_view kGpuTarget = "ondac_platform::gpu";

// True when /dev/dri holds a DRM card or render node; absent when it could not be listed for a
// reason other than its absence.
std::optional<bool> has_drm_device(const Roots& roots) {
  std::vector<std::string> names;
  const int error = fileio::list_names(roots.dev + "/dri", names);
  if (error == ENOENT || error == ENOTDIR) return false;
  if (error != 0) return std::nullopt;
  return std::any_of(names.begin(), names.end(), [](std::string_view name) {
    return name.starts_with("card") || name.starts_with("renderD");
  });
}

// The engine time of the DRM descriptors given to it, pid by pid in ascending order: a client
// shared by several descriptors or processes counts once, for the lowest pid holding it.
class Tally {
 public:
  // One descriptor's information text; anything but a DRM client's is passed over.
  void add(std::int32_t pid, std::string_view fdinfo) {
    const auto drm = parse::parse_drm_fdinfo(fdinfo);
    if (!drm.is_drm) return;
    any_client_ = true;
    if (!drm.has_engine_time) return;
    any_counters_ = true;
    if (drm.client_id && !clients_seen_.insert(*drm.client_id).second) return;
    auto& sum = out_.ns_by_pid[pid];
    sum = sum > std::numeric_limits<std::uint64_t>::max() - drm.engine_ns ? std::numeric_limits<std::uint64_t>::max()
                                                                         : sum + drm.engine_ns;
  }

  GpuTimes done() && {
    out_.status = any_client_ && !any_counters_ ? GpuTimes::Status::NoCounters : GpuTimes::Status::Measured;
    return std::move(out_);
  }

 private:
  GpuTimes out_;
  bool any_client_ = false;
  bool any_counters_ = false;
  std::set<std::uint64_t> clients_seen_;
};

// Every process's descriptor folder: the links under /dev/dri that are DRM devices.
Result<GpuTimes, std::string> walk_descriptors(const Roots& roots) {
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
  Tally tally;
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
      auto info = fileio::read_file(base + "/fdinfo/" + std::to_string(fd.fd), roots.errno_sidecars, kFdinfoMaxBytes);
      if (!info) continue;
      tally.add(pid, *info);
    }
  }
  return std::move(tally).done();
}

// The whole of a small file into `text` (its storage reused); false when it cannot be read.
bool read_small_file(const char* path, std::string& text) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.resize(kFdinfoMaxBytes);
  std::size_t used = 0;
  bool ok = true;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return ok;
}


}  // namespace

struct GpuTimesReader::Impl {
  mutable std::mutex mutex;
  Roots roots;
  bool kernel_pass = false;  // may still be tried
  std::unique_ptr<bpf::TaskIterators> iterators;
  std::vector<ondara_drm_record> records;
  std::string text;  // one descriptor's information, its storage reused
  std::unique_ptr<DeviceEvents> device_events;
  std::optional<bool> device;  // a DRM device in /dev/dri, as listed while no device came or went
  bool last_used_kernel_pass = false;
  std::uint64_t begun = 0;         // readings begun, the failed ones included
  std::uint64_t latest_number = 0; // the number of the latest whole reading, 0: none
  GpuTimes latest;

  // Loads the kernel's descriptor pass once, on the first reading that finds a DRM device; says
  // in one line how the GPU clients will be found.
  void load_kernel_pass() {
    kernel_pass = false;
    std::string why;
    if (bpf::process_files_forced()) {
      why = "ONDACD_PROCESS_READER=proc";
    } else if (auto cannot = bpf::cannot_load()) {
      why = *cannot;
    } else if (!bpf::in_first_pid_namespace().value_or(true)) {
      // The pass names processes by their ids in the machine's first pid namespace.
      why = "the kernel's descriptor pass runs only in the machine's first pid namespace";
    } else if (auto loaded = bpf::TaskIterators::load()) {
      iterators = std::move(loaded).value();
      if (auto first = iterators->read_drm(records)) {
        log::info(kGpuTarget, "GPU clients listed by the kernel's descriptor iterator (BPF)");
        return;
      } else {
        why = first.error() == ENOSYS ? std::string("the loader has no DRM descriptor iterator")
                                      : std::string("the DRM descriptor iterator failed: ") + std::strerror(first.error());
      }
      iterators.reset();
    } else {
      why = std::move(loaded).error();
    }
    log::info(kGpuTarget, "GPU clients found through every process's descriptor folder: " + why);
  }

  // The DRM descriptors from one kernel pass, or a failure (then the folders are walked).
  Result<GpuTimes, std::string> from_kernel_pass() {
    auto n = iterators->read_drm(records);
    if (!n) return Failure{std::string("the DRM descriptor pass failed: ") + std::strerror(n.error())};
    auto begin = records.begin();
    auto end = begin + static_cast<std::ptrdiff_t>(*n);
    auto key = [](const ondara_drm_record& r) { return std::tuple(r.tgid, r.fd); };
    std::sort(begin, end, [&](const auto& a, const auto& b) { return key(a) < key(b); });
    // Threads that share their files are visited once, but a thread with files of its own lists
    // its group's descriptors again.
    end = std::unique(begin, end, [&](const auto& a, const auto& b) { return key(a) == key(b); });
    Tally tally;
    char path[64];
    for (auto it = begin; it != end; ++it) {
      std::snprintf(path, sizeof path, "%s/%d/fdinfo/%u", roots.proc.c_str(), it->tgid, it->fd);
      // A descriptor closed since the pass is passed over; one whose number went to another file
      // since is no DRM client.
      if (!read_small_file(path, text)) continue;
      tally.add(it->tgid, text);
    }
    return std::move(tally).done();
  }

  Result<GpuTimes, std::string> read_now() {
    last_used_kernel_pass = false;
    // The count is read before the listing, so that a device added during it moves the count.
    if (!device_events->unchanged() || !device) device = has_drm_device(roots);
    if (!device.value_or(false)) return GpuTimes{};  // NoDevice: nothing can have run on a GPU
    if (kernel_pass) load_kernel_pass();
    if (iterators) {
      if (auto times = from_kernel_pass()) {
        last_used_kernel_pass = true;
        return times;
      }
    }
    return walk_descriptors(roots);
  }

  Result<GpuTimes, std::string> read_locked() {
    const std::uint64_t number = ++begun;
    auto times = read_now();
    if (times) {
      latest_number = number;
      latest = *times;
    }
    return times;
  }
};

GpuTimesReader::GpuTimesReader(Roots roots, bool kernel_pass) : impl_(std::make_unique<Impl>()) {
  // Only the machine's own process files name the processes the kernel's pass lists.
  impl_->kernel_pass = kernel_pass && !roots.errno_sidecars && roots.proc == Roots::live().proc;
  impl_->roots = std::move(roots);
  impl_->device_events = std::make_unique<DeviceEvents>(impl_->roots);
}

GpuTimesReader::~GpuTimesReader() = default;

Result<GpuTimes, std::string> GpuTimesReader::read() {
  std::lock_guard lock(impl_->mutex);
  return impl_->read_locked();
}

std::uint64_t GpuTimesReader::mark() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->begun;
}

Result<GpuTimes, std::string> GpuTimesReader::read_since(std::uint64_t mark) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->latest_number > mark) return impl_->latest;
  return impl_->read_locked();
}

bool GpuTimesReader::kernel_pass_used() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_used_kernel_pass;
}

}  // namespace ondac::sys
