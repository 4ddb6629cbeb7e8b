// ondara-task-loader: loads the kernel task iterators for the process table and hands their link
// descriptors back over descriptor 3, then ends. libbpf reads the kernel's whole type information
// (several MB) to place the iterators' field reads; done here, none of it ever counts in the
// memory of the process that asked.

#include "sys/linux/bpf/task_iter.hpp"
#include "sys/linux/bpf/task_exits.hpp"
#include "sys/linux/bpf/tcp_opens.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

// The number of argument `name=N`, or `fallback` when it is not that.
std::uint32_t number_of(std::string_view argument, std::string_view name, std::uint32_t fallback) {
  if (!argument.starts_with(name)) return fallback;
  const auto digits = argument.substr(name.size());
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error != std::errc() || end != digits.data() + digits.size() ? fallback : value;
}

}  // namespace

// Argument "walk=N": the walk over every process too, with room for N of them (at most the
// built room). Argument "drm=N": the DRM descriptors' iterator lists the devices of major N.
// Argument "opens=N" instead: the watch of new TCP sockets of the network namespace whose inode
// number is N, alone. Argument "exits" instead: the watch of process ends, alone.
int main(int argc, char** argv) {
  std::uint32_t room = 0;
  std::uint32_t drm_major = ondac::sys::bpf::kDrmMajor;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.starts_with("opens=")) {
      const std::uint32_t netns = number_of(argument, "opens=", 0);
      if (netns == 0) return 2;
      return ondac::sys::bpf::serve_tcp_opens(3, netns);
    }
    if (argument == "exits") return ondac::sys::bpf::serve_task_exits(3);
    if (argument.starts_with("walk=")) room = number_of(argument, "walk=", 0);
    if (argument.starts_with("drm=")) drm_major = number_of(argument, "drm=", ondac::sys::bpf::kDrmMajor);
  }
  return ondac::sys::bpf::serve_load(3, room, drm_major);
}
