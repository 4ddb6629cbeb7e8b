// Memory, load, pressure, disk space, processor count and boot session of this machine.

#include <dirent.h>
#include <sys/statvfs.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/host.hpp"
#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/machine.hpp"
#include "sys/sensors.hpp"

namespace ondac::sys {
namespace machine_detail {

constexpr std::size_t kSmallFile = 64 * 1024;

// Turns KiB into bytes, giving the maximum instead of wrapping round: values above 2^54 - 1 KiB do
// not fit in 64 bits once multiplied.
std::uint64_t kib(std::uint64_t v) {
  return v > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max() : v * 1024;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The zram devices' mm_stat files, kept open, and the device event count they were listed at.
class ZramDevices {
 public:
  explicit ZramDevices(const Roots& roots)
      : roots_(roots), seqnum_(roots) {}

  // Bytes that zram devices use to hold compressed pages; 0 without zram.
  std::uint64_t used() {
    // The count is read before the listing: an event after it moves the count the next reading sees.
    const std::optional<std::string> seqnum = seqnum_.read();
    // The kept files serve only while the event count is readable and equal to that of the last
    // complete listing. The first call, an unreadable count and an earlier incomplete listing all
    // lead to a new one.
    if (!seqnum || !listed_at_ || *seqnum != *listed_at_) return list(seqnum);
    std::uint64_t total = 0;
    for (auto& file : files_) {
      auto text = file.read(kSmallFile);
      // A device that no longer reads has gone: list the devices again now, as a listing would.
      if (!text) return list(seqnum);
      // Contents that do not parse add nothing to the sum, but they do not force a new listing
      // either.
      if (auto used = parse::parse_zram_used(*text)) total = add_saturating(total, *used);
    }
    return total;
  }

  std::uint64_t listings() const { return listings_; }

 private:
  // Rebuilds the kept files from the zram entries of the block folder and returns the sum of their
  // use. The count is cleared first, so every early or incomplete ending makes the next call list
  // again.
  std::uint64_t list(const std::optional<std::string>& seqnum) {
    ++listings_;
    files_.clear();
    listed_at_.reset();
    const std::string block = roots_.sys + "/block";
    DIR* dir = ::opendir(block.c_str());
    if (dir == nullptr) return 0;
    std::uint64_t total = 0;
    bool all_read = true;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strncmp(e->d_name, "zram", 4) != 0) continue;
      auto& file = files_.emplace_back(block + "/" + e->d_name + "/mm_stat", roots_.errno_sidecars);
      auto text = file.read(kSmallFile);
      // The device may have gone between the folder listing and this read. The others are still
      // summed, but the listing is not marked complete.
      if (!text) {
        all_read = false;
        continue;
      }
      if (auto used = parse::parse_zram_used(*text)) total = add_saturating(total, *used);
    }
    ::closedir(dir);
    // An absent count is stored as absent, so the next call lists again in that case too.
    if (all_read) listed_at_ = seqnum;
    return total;
  }

  Roots roots_;
  DeviceEventCount seqnum_;
  std::optional<std::string> listed_at_;  // the event count of the last complete listing
  std::vector<fileio::KeptFile> files_;
  std::uint64_t listings_ = 0;
};

}  // namespace machine_detail

// One mutex serves all the sources, and each reader method that touches these members holds it
// throughout, so readings of different files also wait for one another.
struct MachineReader::Impl {
  explicit Impl(const Roots& r)
      : meminfo(r.proc + "/meminfo", r.errno_sidecars),
        loadavg(r.proc + "/loadavg", r.errno_sidecars),
        pressure(r.proc + "/pressure/memory", r.errno_sidecars),
        online(r.sys + "/devices/system/cpu/online", r.errno_sidecars),
        online_events(r),
        zram(r) {}
  std::mutex mutex;
  fileio::KeptFile meminfo;
  fileio::KeptFile loadavg;
  fileio::KeptFile pressure;
  fileio::KeptFile online;
  // The device event count the online list was last read at, and what it gave: a processor comes
  // or goes only with an event.
  DeviceEventCount online_events;
  std::optional<std::string> online_read_at;
  std::optional<std::uint32_t> online_count;
  // Counts the times the list file was read, not the answers given from online_count.
  std::uint64_t online_reads = 0;
  machine_detail::ZramDevices zram;
};

MachineReader::MachineReader(Roots roots) : impl_(std::make_unique<Impl>(roots)) {}
MachineReader::~MachineReader() = default;

// Only an unreadable or unparsable meminfo makes this fail; a missing block folder just adds 0 to
// the compressed amount.
Result<MemoryReading, std::string> MachineReader::memory() {
  using machine_detail::kib;
  std::lock_guard lock(impl_->mutex);
  const std::string& path = impl_->meminfo.path();
  auto text = impl_->meminfo.read(machine_detail::kSmallFile);
  if (!text) return Failure{"read " + path + " failed: " + std::strerror(text.error())};
  auto m = parse::parse_meminfo(*text);
  if (!m) return Failure{"read " + path + " failed: unreadable contents"};
  MemoryReading r;
  r.total = kib(m->mem_total);
  r.available = kib(m->mem_available);
  r.active = kib(m->active);
  // Memory that the kernel cannot page out: unevictable pages, unreclaimable slab, kernel stacks
  // and page tables, summed in KiB before the conversion.
  r.wired = kib(m->unevictable + m->s_unreclaim + m->kernel_stack + m->page_tables);
  // The zswap figure is in KiB and needs converting, while the zram sum is in bytes already.
  r.compressed = machine_detail::add_saturating(kib(m->zswap), impl_->zram.used());
  r.swap_total = kib(m->swap_total);
  // The unsigned difference would wrap if more were free than exists, so that case gives 0. With
  // 1000 KiB in total and 400 KiB free, 600 KiB are used, which is 614400 bytes.
  r.swap_used = m->swap_total >= m->swap_free ? kib(m->swap_total - m->swap_free) : 0;
  return r;
}

Result<std::array<double, 3>, std::string> MachineReader::load_average() {
  std::lock_guard lock(impl_->mutex);
  const std::string& path = impl_->loadavg.path();
  auto text = impl_->loadavg.read(machine_detail::kSmallFile);
  if (!text) return Failure{"read " + path + " failed: " + std::strerror(text.error())};
  auto load = parse::parse_loadavg(*text);
  if (!load) return Failure{"read " + path + " failed: unreadable contents"};
  return *load;
}

// Absent when the pressure file cannot be read, as on a kernel built without pressure information.
std::optional<std::uint8_t> MachineReader::memory_pressure() {
  std::lock_guard lock(impl_->mutex);
  auto text = impl_->pressure.read(machine_detail::kSmallFile);
  if (!text) return std::nullopt;
  return parse::parse_memory_pressure(*text);
}

std::optional<std::uint32_t> MachineReader::online_cpus() {
  std::lock_guard lock(impl_->mutex);
  // The count is read before the list: an event after it moves the count the next reading sees.
  std::optional<std::string> events = impl_->online_events.read();
  // An unreadable event count never confirms the kept number, so the list is then read on each
  // call.
  if (events && impl_->online_read_at == events && impl_->online_count) return impl_->online_count;
  ++impl_->online_reads;
  auto text = impl_->online.read(machine_detail::kSmallFile);
  impl_->online_count = text ? parse::parse_cpu_list_count(*text) : std::nullopt;
  // The count is kept only beside a number that was really obtained. After a failed read or parse
  // both fields are empty, and the next call tries again.
  impl_->online_read_at = impl_->online_count ? std::move(events) : std::nullopt;
  return impl_->online_count;
}

std::uint64_t MachineReader::online_reads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->online_reads;
}

std::uint64_t MachineReader::zram_listings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->zram.listings();
}

// These free functions build a reader for a single call, so no open file or event count carries
// over to the next one.
Result<MemoryReading, std::string> read_memory(const Roots& roots) { return MachineReader(roots).memory(); }

Result<std::array<double, 3>, std::string> read_load_average(const Roots& roots) {
  return MachineReader(roots).load_average();
}

std::optional<std::uint8_t> read_memory_pressure(const Roots& roots) { return MachineReader(roots).memory_pressure(); }

std::optional<std::uint32_t> read_online_cpus(const Roots& roots) { return MachineReader(roots).online_cpus(); }

// Describes the filesystem of the first path that statvfs accepts; later paths are only fallbacks,
// and the result is absent when none works.
std::optional<DiskSpace> read_disk_space(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) continue;
    // Block counts are in units of f_frsize, with f_bsize taking its place when that is 0. With
    // 4096-byte units, 1000 available blocks are 4096000 bytes.
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users, so available space can be
    // smaller than all the free space.
    return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * unit, static_cast<std::uint64_t>(fs.f_blocks) * unit};
  }
  return std::nullopt;
}

std::optional<std::string> read_boot_session(const Roots& roots) {
  // The kernel draws this id once per boot. The trailing newline is cut off below, and an id with
  // nothing left counts as absent.
  auto text = fileio::read_file(roots.proc + "/sys/kernel/random/boot_id", roots.errno_sidecars, 256);
  if (!text) return std::nullopt;
  std::string id = std::move(*text);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace ondac::sys
