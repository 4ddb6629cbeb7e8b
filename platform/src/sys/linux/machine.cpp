// Memory, load, pressure, disk space, processor count and boot session of this machine.

#include <dirent.h>
#include <sys/statvfs.h>

#include <cstring>
#include <limits>

#include "sys/host.hpp"
#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/machine.hpp"

namespace ondac::sys {
namespace machine_detail {

constexpr std::size_t kSmallFile = 64 * 1024;

std::uint64_t kib(std::uint64_t v) {
  return v > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max() : v * 1024;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Bytes that zram devices use to hold compressed pages; 0 without zram.
std::uint64_t zram_used(const Roots& roots) {
  const std::string block = roots.sys + "/block";
  DIR* dir = ::opendir(block.c_str());
  if (dir == nullptr) return 0;
  std::uint64_t total = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, "zram", 4) != 0) continue;
    auto text = fileio::read_file(block + "/" + e->d_name + "/mm_stat", roots.errno_sidecars, kSmallFile);
    if (!text) continue;
    if (auto used = parse::parse_zram_used(*text)) total = add_saturating(total, *used);
  }
  ::closedir(dir);
  return total;
}

}  // namespace machine_detail

Result<MemoryReading, std::string> read_memory(const Roots& roots) {
  using machine_detail::kib;
  const std::string path = roots.proc + "/meminfo";
  auto text = fileio::read_file(path, roots.errno_sidecars, machine_detail::kSmallFile);
  if (!text) return Failure{"read " + path + " failed: " + std::strerror(text.error())};
  auto m = parse::parse_meminfo(*text);
  if (!m) return Failure{"read " + path + " failed: unreadable contents"};
  MemoryReading r;
  r.total = kib(m->mem_total);
  r.available = kib(m->mem_available);
  r.active = kib(m->active);
  r.wired = kib(m->unevictable + m->s_unreclaim + m->kernel_stack + m->page_tables);
  r.compressed = machine_detail::add_saturating(kib(m->zswap), machine_detail::zram_used(roots));
  r.swap_total = kib(m->swap_total);
  r.swap_used = m->swap_total >= m->swap_free ? kib(m->swap_total - m->swap_free) : 0;
  return r;
}

Result<std::array<double, 3>, std::string> read_load_average(const Roots& roots) {
  const std::string path = roots.proc + "/loadavg";
  auto text = fileio::read_file(path, roots.errno_sidecars, machine_detail::kSmallFile);
  if (!text) return Failure{"read " + path + " failed: " + std::strerror(text.error())};
  auto load = parse::parse_loadavg(*text);
  if (!load) return Failure{"read " + path + " failed: unreadable contents"};
  return *load;
}

std::optional<std::uint8_t> read_memory_pressure(const Roots& roots) {
  auto text = fileio::read_file(roots.proc + "/pressure/memory", roots.errno_sidecars, machine_detail::kSmallFile);
  if (!text) return std::nullopt;
  return parse::parse_memory_pressure(*text);
}

std::optional<DiskSpace> read_disk_space(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) continue;
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * unit, static_cast<std::uint64_t>(fs.f_blocks) * unit};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_online_cpus(const Roots& roots) {
  auto text = fileio::read_file(roots.sys + "/devices/system/cpu/online", roots.errno_sidecars, machine_detail::kSmallFile);
  if (!text) return std::nullopt;
  return parse::parse_cpu_list_count(*text);
}

std::optional<std::string> read_boot_session(const Roots& roots) {
  auto text = fileio::read_file(roots.proc + "/sys/kernel/random/boot_id", roots.errno_sidecars, 256);
  if (!text) return std::nullopt;
  std::string id = std::move(*text);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace ondac::sys
