// ondara-task-loader: loads the kernel task iterators for the process table and hands their link
// descriptors back over descriptor 3, then ends. libbpf reads the kernel's whole type information
// (several MB) to place the iterators' field reads; done here, none of it ever counts in the
// memory of the process that asked.

#include "sys/linux/bpf/task_iter.hpp"

#include <string_view>

// Argument "walk": the walk over every process too.
int main(int argc, char** argv) {
  return ondac::sys::bpf::serve_load(3, argc > 1 && std::string_view(argv[1]) == "walk");
}
