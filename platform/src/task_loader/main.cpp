// ondara-task-loader: loads the kernel task iterators for the process table and hands their link
// descriptors back over descriptor 3, then ends. libbpf reads the kernel's whole type information
// (several MB) to place the iterators' field reads; done here, none of it ever counts in the
// memory of the process that asked.

#include "sys/linux/bpf/task_iter.hpp"
#include "sys/linux/bpf/tcp_opens.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

// Argument "walk=N": the walk over every process too, with room for N of them (at most the
// built room). Argument "opens=N" instead: the watch of new TCP sockets of the network namespace
// whose inode number is N, alone.
int main(int argc, char** argv) {
  std::uint32_t room = 0;
  if (argc > 1) {
    const std::string_view argument(argv[1]);
    constexpr std::string_view kOpens = "opens=";
    if (argument.starts_with(kOpens)) {
      const auto digits = argument.substr(kOpens.size());
      std::uint32_t netns = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), netns);
      if (error != std::errc() || end != digits.data() + digits.size() || netns == 0) return 2;
      return ondac::sys::bpf::serve_tcp_opens(3, netns);
    }
    constexpr std::string_view kWalk = "walk=";
    if (argument.starts_with(kWalk)) {
      const auto digits = argument.substr(kWalk.size());
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), room);
      if (error != std::errc() || end != digits.data() + digits.size()) room = 0;
    }
  }
  return ondac::sys::bpf::serve_load(3, room);
}
