#include "sys/linux/bpf/task_iter.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#if defined(ONDARA_HAVE_BPF)
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#endif

namespace ondac::sys::bpf {

#if defined(ONDARA_HAVE_BPF)
extern const unsigned char kTaskIterObject[];
extern const std::size_t kTaskIterObjectSize;
#endif

namespace {

// The effective capability set of this process ("CapEff:" of its status file).
std::optional<std::uint64_t> effective_capabilities() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      try {
        return std::stoull(line.substr(7), nullptr, 16);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

constexpr unsigned kCapSysAdmin = 21;
constexpr unsigned kCapPerfmon = 38;
constexpr unsigned kCapBpf = 39;

bool has(std::uint64_t caps, unsigned cap) { return ((caps >> cap) & 1u) != 0; }

}  // namespace

bool process_files_forced() {
  const char* reader = std::getenv("ONDACD_PROCESS_READER");
  return reader && std::string_view(reader) == "proc";
}

std::optional<std::string> cannot_load() {
  if (!built()) return std::string("this build has no BPF task iterator");
  const auto caps = effective_capabilities();
  const bool rights = caps && (has(*caps, kCapSysAdmin) || (has(*caps, kCapBpf) && has(*caps, kCapPerfmon)));
  if (!rights) return std::string("no right to load BPF (needs root, or CAP_BPF with CAP_PERFMON)");
  if (::access("/sys/kernel/btf/vmlinux", R_OK) != 0) {
    return std::string("the kernel publishes no type information (/sys/kernel/btf/vmlinux)");
  }
  return std::nullopt;
}

#if defined(ONDARA_HAVE_BPF)

bool built() { return true; }

namespace {

// libbpf's messages go to the log of the load under way (the last warning says why it failed),
// not to standard error.
std::mutex print_mutex;
std::string* load_messages = nullptr;

int collect_message(enum libbpf_print_level level, const char* format, va_list args) {
  if (level == LIBBPF_DEBUG || !load_messages) return 0;
  char line[512];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  if (n > 0) {
    std::string text(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) *load_messages = std::move(text);
  }
  return 0;
}

// The verifier's log ends with the line that says what it refused.
std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

struct TaskIterators::Impl {
  bpf_object* object = nullptr;
  bpf_link* tasks = nullptr;
  bpf_link* leaders = nullptr;
  bpf_link* sockets = nullptr;

  ~Impl() {
    if (sockets) bpf_link__destroy(sockets);
    if (leaders) bpf_link__destroy(leaders);
    if (tasks) bpf_link__destroy(tasks);
    if (object) bpf_object__close(object);
  }

  // Reads one pass of the iterator behind `link` into `buffer` as whole records of `record`
  // bytes, growing it up to `cap` bytes.
  template <class Record>
  Result<std::size_t, int> read_all(bpf_link* link, std::vector<Record>& buffer, std::size_t cap) {
    const int fd = bpf_iter_create(bpf_link__fd(link));
    if (fd < 0) return Failure{errno != 0 ? errno : EIO};
    if (buffer.size() < 256) buffer.resize(256);
    std::size_t bytes = 0;
    int error = 0;
    for (;;) {
      const std::size_t room = buffer.size() * sizeof(Record);
      if (bytes == room) {
        if (room >= cap) {
          error = E2BIG;
          break;
        }
        buffer.resize(std::min(buffer.size() * 2, cap / sizeof(Record)));
        continue;
      }
      const ssize_t n = ::read(fd, reinterpret_cast<char*>(buffer.data()) + bytes, room - bytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) break;
      bytes += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error != 0) return Failure{error};
    if (bytes % sizeof(Record) != 0) return Failure{EPROTO};
    return bytes / sizeof(Record);
  }
};

TaskIterators::TaskIterators(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaskIterators::~TaskIterators() = default;

Result<std::unique_ptr<TaskIterators>, std::string> TaskIterators::load(std::optional<std::string_view> object) {
  std::lock_guard lock(print_mutex);
  std::string message;
  load_messages = &message;
  libbpf_set_print(collect_message);
  struct Reset {
    ~Reset() { load_messages = nullptr; }
  } reset;

  auto impl = std::make_unique<Impl>();
  auto fail = [&](const char* step, int error) -> Result<std::unique_ptr<TaskIterators>, std::string> {
    char text[128];
    libbpf_strerror(error < 0 ? error : -error, text, sizeof text);
    std::string why = std::string(step) + ": " + text;
    if (!message.empty()) why += " (" + last_line(message) + ")";
    return Failure{std::move(why)};
  };
  const void* data = object ? static_cast<const void*>(object->data()) : kTaskIterObject;
  const std::size_t size = object ? object->size() : kTaskIterObjectSize;
  LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "ondara_tasks");
  impl->object = bpf_object__open_mem(data, size, &opts);
  if (!impl->object) return fail("opening the BPF object failed", errno);
  if (bpf_map* rodata = bpf_object__find_map_by_name(impl->object, ".rodata")) {
    const int cpus = libbpf_num_possible_cpus();
    if (cpus <= 0) return fail("counting the processors failed", cpus);
    const std::uint32_t possible = static_cast<std::uint32_t>(cpus);
    std::size_t rodata_size = 0;
    const void* initial = bpf_map__initial_value(rodata, &rodata_size);
    if (!initial || rodata_size < sizeof possible) return fail("the BPF object has no processor count", EPROTO);
    // The program's one constant is the processor count, first in its read-only data.
    std::vector<unsigned char> value(static_cast<const unsigned char*>(initial),
                                     static_cast<const unsigned char*>(initial) + rodata_size);
    std::memcpy(value.data(), &possible, sizeof possible);
    if (const int err = bpf_map__set_initial_value(rodata, value.data(), value.size()); err != 0) {
      return fail("setting the processor count failed", err);
    }
  } else {
    return fail("the BPF object has no processor count", EPROTO);
  }
  if (const int err = bpf_object__load(impl->object); err != 0) return fail("loading the BPF object failed", err);
  bpf_program* tasks = bpf_object__find_program_by_name(impl->object, "dump_task");
  bpf_program* leaders = bpf_object__find_program_by_name(impl->object, "dump_leader");
  bpf_program* sockets = bpf_object__find_program_by_name(impl->object, "dump_socket");
  if (!tasks || !leaders || !sockets) return fail("the BPF object lacks its programs", ENOENT);
  impl->tasks = bpf_program__attach_iter(tasks, nullptr);
  if (!impl->tasks) return fail("attaching the task iterator failed", errno);
  impl->leaders = bpf_program__attach_iter(leaders, nullptr);
  if (!impl->leaders) return fail("attaching the process iterator failed", errno);
  impl->sockets = bpf_program__attach_iter(sockets, nullptr);
  if (!impl->sockets) return fail("attaching the socket iterator failed", errno);
  // The links hold the programs, and the programs their maps: the object's own descriptors and
  // memory are not needed any more.
  bpf_object__close(impl->object);
  impl->object = nullptr;
  return std::unique_ptr<TaskIterators>(new TaskIterators(std::move(impl)));
}

Result<std::size_t, int> TaskIterators::read_tasks(std::vector<ondara_task_record>& buffer) {
  return impl_->read_all(impl_->tasks, buffer, kMaxSnapshotBytes);
}

Result<std::size_t, int> TaskIterators::read_leaders(std::vector<ondara_leader_record>& buffer) {
  return impl_->read_all(impl_->leaders, buffer, kMaxTasks * sizeof(ondara_leader_record));
}

Result<std::size_t, int> TaskIterators::read_sockets(std::vector<ondara_socket_record>& buffer) {
  // Descriptors are bounded by the system's file limit; a cap keeps a runaway reading finite.
  return impl_->read_all(impl_->sockets, buffer, std::size_t{64} << 20);
}

#else

bool built() { return false; }

struct TaskIterators::Impl {};
TaskIterators::TaskIterators(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaskIterators::~TaskIterators() = default;

Result<std::unique_ptr<TaskIterators>, std::string> TaskIterators::load(std::optional<std::string_view>) {
  return Failure{std::string("this build has no BPF task iterator")};
}
Result<std::size_t, int> TaskIterators::read_tasks(std::vector<ondara_task_record>&) { return Failure{ENOSYS}; }
Result<std::size_t, int> TaskIterators::read_leaders(std::vector<ondara_leader_record>&) { return Failure{ENOSYS}; }
Result<std::size_t, int> TaskIterators::read_sockets(std::vector<ondara_socket_record>&) { return Failure{ENOSYS}; }

#endif

}  // namespace ondac::sys::bpf
