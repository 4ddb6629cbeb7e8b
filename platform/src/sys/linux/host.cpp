#include "sys/host.hpp"

#include <cstring>

#include "sys/linux/fileio.hpp"
#include "sys/linux/parse/cpu_stat.hpp"

namespace ondac::sys {

Result<std::vector<CoreTicks>, std::string> core_ticks(const Roots& roots) {
  const std::string path = roots.proc + "/stat";
  auto text = fileio::read_file(path, roots.errno_sidecars, 1 << 20);
  if (!text) return Failure{"cannot read " + path + ": " + std::strerror(text.error())};
  auto ticks = parse::parse_cpu_lines(*text);
  if (!ticks) return Failure{"unreadable processor line in " + path};
  if (ticks->empty()) return Failure{"no processor lines in " + path};
  return std::move(*ticks);
}

}  // namespace ondac::sys
