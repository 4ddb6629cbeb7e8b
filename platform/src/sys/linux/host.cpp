/*
 * Reads the tick counters of each processor from the proc stat file and lets several callers share
 * one reading. A caller takes a mark, and a later read_since with it returns the kept reading if
 * that one began after the mark, else reads the file anew. One mutex covers the kept file, the
 * numbering and the latest result.
 */
#include "sys/host.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/cpu_stat.hpp"

namespace ondac::sys {

struct CoreTicksReader::Impl {
  mutable std::mutex mutex;
  fileio::KeptFile stat;
  std::uint64_t begun = 0;                 // readings begun, the failed ones included
  std::uint64_t latest_number = 0;         // the number of the latest whole reading, 0: none
  std::vector<CoreTicks> latest;           // that reading

  Result<std::vector<CoreTicks>, std::string> read_locked() {
    const std::uint64_t number = ++begun;
    const std::string& path = stat.path();
    auto text = stat.read(1 << 20);
    if (!text) return Failure{"cannot read " + path + ": " + std::strerror(text.error())};
    auto ticks = parse::parse_cpu_lines(*text);
    if (!ticks) return Failure{"unreadable processor line in " + path};
    if (ticks->empty()) return Failure{"no processor lines in " + path};
    // Reached only after the checks above, so a failed reading uses up a number but leaves the
    // earlier result in place.
    latest_number = number;
    latest = *ticks;
    return std::move(*ticks);
  }
};

CoreTicksReader::CoreTicksReader(const Roots& roots) : impl_(std::make_unique<Impl>()) {
  impl_->stat = fileio::KeptFile(roots.proc + "/stat", roots.errno_sidecars);
}

CoreTicksReader::~CoreTicksReader() = default;

Result<std::vector<CoreTicks>, std::string> CoreTicksReader::read() {
  std::lock_guard lock(impl_->mutex);
  return impl_->read_locked();
}

std::uint64_t CoreTicksReader::mark() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->begun;
}

Result<std::vector<CoreTicks>, std::string> CoreTicksReader::read_since(std::uint64_t mark) {
  std::lock_guard lock(impl_->mutex);
  // With mark 4, a kept reading numbered 5 is returned; one numbered 4 had begun before the mark
  // was taken, so the file is read again.
  if (impl_->latest_number > mark) return impl_->latest;
  return impl_->read_locked();
}

Result<std::vector<CoreTicks>, std::string> core_ticks(const Roots& roots) { return CoreTicksReader(roots).read(); }

}  // namespace ondac::sys
