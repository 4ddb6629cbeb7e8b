#include "sys/host.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/cpu_stat.hpp"

namespace ondac::sys {

struct CoreTicksReader::Impl {
  std::mutex mutex;
  fileio::KeptFile stat;
};

CoreTicksReader::CoreTicksReader(const Roots& roots) : impl_(std::make_unique<Impl>()) {
  impl_->stat = fileio::KeptFile(roots.proc + "/stat", roots.errno_sidecars);
}

CoreTicksReader::~CoreTicksReader() = default;

Result<std::vector<CoreTicks>, std::string> CoreTicksReader::read() {
  std::lock_guard lock(impl_->mutex);
  const std::string& path = impl_->stat.path();
  auto text = impl_->stat.read(1 << 20);
  if (!text) return Failure{"cannot read " + path + ": " + std::strerror(text.error())};
  auto ticks = parse::parse_cpu_lines(*text);
  if (!ticks) return Failure{"unreadable processor line in " + path};
  if (ticks->empty()) return Failure{"no processor lines in " + path};
  return std::move(*ticks);
}

Result<std::vector<CoreTicks>, std::string> core_ticks(const Roots& roots) { return CoreTicksReader(roots).read(); }

}  // namespace ondac::sys
