#include "sys/linux/bpf/task_iter.hpp"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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
  const bool rights =
      caps && (has(*caps, kCapSysAdmin) || (has(*caps, kCapBpf) && has(*caps, kCapPerfmon)));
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
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The three attached iterators, by their link descriptors.
struct Links {
  int tasks = -1;
  int leaders = -1;
  int sockets = -1;
};

// Loads the object and attaches its iterators, in the process that calls it. libbpf parses the
// kernel's whole type information (several MB) to place the object's field reads: done in a child
// process (below), so that none of it ever counts in the daemon's own memory.
Result<Links, std::string> load_here(std::optional<std::string_view> object) {
  std::string message;
  load_messages = &message;
  libbpf_set_print(collect_message);
  struct Reset {
    ~Reset() { load_messages = nullptr; }
  } reset;

  bpf_object* loaded = nullptr;
  std::array<bpf_link*, 3> links{};
  struct Close {
    bpf_object*& object;
    std::array<bpf_link*, 3>& links;
    ~Close() {
      for (bpf_link* link : links) {
        if (link) bpf_link__destroy(link);
      }
      if (object) bpf_object__close(object);
    }
  } close{loaded, links};
  auto fail = [&](const char* step, int error) -> Result<Links, std::string> {
    char text[128];
    libbpf_strerror(error < 0 ? error : -error, text, sizeof text);
    std::string why = std::string(step) + ": " + text;
    if (!message.empty()) why += " (" + last_line(message) + ")";
    return Failure{std::move(why)};
  };
  const void* data = object ? static_cast<const void*>(object->data()) : kTaskIterObject;
  const std::size_t size = object ? object->size() : kTaskIterObjectSize;
  LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "ondara_tasks");
  loaded = bpf_object__open_mem(data, size, &opts);
  if (!loaded) return fail("opening the BPF object failed", errno);
  if (bpf_map* rodata = bpf_object__find_map_by_name(loaded, ".rodata")) {
    const int cpus = libbpf_num_possible_cpus();
    if (cpus <= 0) return fail("counting the processors failed", cpus);
    const std::uint32_t possible = static_cast<std::uint32_t>(cpus);
    std::size_t rodata_size = 0;
    const void* initial = bpf_map__initial_value(rodata, &rodata_size);
    if (!initial || rodata_size < sizeof possible)
      return fail("the BPF object has no processor count", EPROTO);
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
  if (const int err = bpf_object__load(loaded); err != 0)
    return fail("loading the BPF object failed", err);
  bpf_program* tasks = bpf_object__find_program_by_name(loaded, "dump_task");
  bpf_program* leaders = bpf_object__find_program_by_name(loaded, "dump_leader");
  bpf_program* sockets = bpf_object__find_program_by_name(loaded, "dump_socket");
  if (!tasks || !leaders || !sockets) return fail("the BPF object lacks its programs", ENOENT);
  links[0] = bpf_program__attach_iter(tasks, nullptr);
  if (!links[0]) return fail("attaching the task iterator failed", errno);
  links[1] = bpf_program__attach_iter(leaders, nullptr);
  if (!links[1]) return fail("attaching the process iterator failed", errno);
  links[2] = bpf_program__attach_iter(sockets, nullptr);
  if (!links[2]) return fail("attaching the socket iterator failed", errno);
  // The links hold the programs, and the programs their maps: the object's own descriptors and
  // memory are not needed any more. The link descriptors are handed on; libbpf's link records
  // are let go without closing them.
  Links out;
  out.tasks = ::dup(bpf_link__fd(links[0]));
  out.leaders = ::dup(bpf_link__fd(links[1]));
  out.sockets = ::dup(bpf_link__fd(links[2]));
  if (out.tasks < 0 || out.leaders < 0 || out.sockets < 0) {
    const int error = errno;
    for (int fd : {out.tasks, out.leaders, out.sockets}) {
      if (fd >= 0) ::close(fd);
    }
    return fail("keeping the iterators failed", error);
  }
  return out;
}

// What the loading child answers: success, or why not (the text follows the header).
struct LoadAnswer {
  std::uint32_t ok = 0;
  std::uint32_t length = 0;
};
constexpr std::size_t kMaxReason = 1024;

// Sends what a load gave over `channel`: the three link descriptors, or the reason.
void send_answer(int channel, const Result<Links, std::string>& loaded) {
  LoadAnswer answer;
  std::string reason;
  std::array<int, 3> fds{};
  if (loaded) {
    answer.ok = 1;
    fds = {loaded->tasks, loaded->leaders, loaded->sockets};
  } else {
    reason = loaded.error().substr(0, kMaxReason);
    answer.length = static_cast<std::uint32_t>(reason.size());
  }
  std::array<char, sizeof(LoadAnswer) + kMaxReason> payload{};
  std::memcpy(payload.data(), &answer, sizeof answer);
  std::memcpy(payload.data() + sizeof answer, reason.data(), reason.size());
  iovec io{payload.data(), sizeof answer + reason.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  if (answer.ok != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof fds);
  }
  while (::sendmsg(channel, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Whether `path` is a program this process may run: a regular, executable file.
bool runnable(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// Runs the loader program `path` (its channel on descriptor 3, an empty environment) and takes its
// answer.
Result<Links, std::string> load_through(const char* path) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    return Failure{std::string("loading the BPF object failed: no channel to the loader: ") +
                   std::strerror(errno)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  char* argv[] = {const_cast<char*>(path), nullptr};
  char* envp[] = {nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, path, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    return Failure{std::string("loading the BPF object failed: the loader did not start: ") +
                   std::strerror(spawned)};
  }
  std::array<char, sizeof(LoadAnswer) + kMaxReason> payload{};
  iovec io{payload.data(), payload.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  ::close(pair[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Descriptors that came are closed unless they are kept.
  std::array<int, 3> fds{-1, -1, -1};
  bool have_fds = false;
  if (n > 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len == CMSG_LEN(sizeof fds)) {
        std::memcpy(fds.data(), CMSG_DATA(c), sizeof fds);
        have_fds = true;
      }
    }
  }
  auto drop = [&] {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (n < static_cast<ssize_t>(sizeof(LoadAnswer)) ||
      (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    drop();
    return Failure{
        std::string("loading the BPF object failed: the loader ended without an answer")};
  }
  LoadAnswer answer;
  std::memcpy(&answer, payload.data(), sizeof answer);
  if (answer.ok == 0) {
    drop();
    const std::size_t length =
        std::min<std::size_t>(answer.length, static_cast<std::size_t>(n) - sizeof answer);
    return Failure{std::string(payload.data() + sizeof answer, length)};
  }
  if (!have_fds) {
    drop();
    return Failure{std::string("loading the BPF object failed: the loader sent no iterators")};
  }
  return Links{fds[0], fds[1], fds[2]};
}

}  // namespace

struct TaskIterators::Impl {
  Links links;

  ~Impl() {
    for (int fd : {links.sockets, links.leaders, links.tasks}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Reads one pass of the iterator behind `link` into `buffer` as whole records of `record`
  // bytes, growing it up to `cap` bytes.
  template <class Record>
  Result<std::size_t, int> read_all(int link, std::vector<Record>& buffer, std::size_t cap) {
    const int fd = bpf_iter_create(link);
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

Result<std::unique_ptr<TaskIterators>, std::string> TaskIterators::load(
    std::optional<std::string_view> object) {
  std::lock_guard lock(print_mutex);
  // The built object is loaded by the loader program where it is installed, so that libbpf's
  // reading of the kernel's types never weighs on this process; a given object (tests), or a build
  // without the loader, is loaded here.
  const char* loader = loader_path();
  auto links = !object && loader && runnable(loader) ? load_through(loader) : load_here(object);
  if (!links) return Failure{std::move(links.error())};
  auto impl = std::make_unique<Impl>();
  impl->links = *links;
  return std::unique_ptr<TaskIterators>(new TaskIterators(std::move(impl)));
}

const char* loader_path() {
#if defined(ONDARA_TASK_LOADER)
  return ONDARA_TASK_LOADER;
#else
  return nullptr;
#endif
}

int serve_load(int channel) {
  std::lock_guard lock(print_mutex);
  send_answer(channel, load_here(std::nullopt));
  return 0;
}

Result<std::size_t, int> TaskIterators::read_tasks(std::vector<ondara_task_record>& buffer) {
  return impl_->read_all(impl_->links.tasks, buffer, kMaxSnapshotBytes);
}

Result<std::size_t, int> TaskIterators::read_leaders(std::vector<ondara_leader_record>& buffer) {
  return impl_->read_all(impl_->links.leaders, buffer, kMaxTasks * sizeof(ondara_leader_record));
}

Result<std::size_t, int> TaskIterators::read_sockets(std::vector<ondara_socket_record>& buffer) {
  // Descriptors are bounded by the system's file limit; a cap keeps a runaway reading finite.
  return impl_->read_all(impl_->links.sockets, buffer, std::size_t{64} << 20);
}

#else

bool built() { return false; }

struct TaskIterators::Impl {};
TaskIterators::TaskIterators(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaskIterators::~TaskIterators() = default;

Result<std::unique_ptr<TaskIterators>, std::string> TaskIterators::load(
    std::optional<std::string_view>) {
  return Failure{std::string("this build has no BPF task iterator")};
}
Result<std::size_t, int> TaskIterators::read_tasks(std::vector<ondara_task_record>&) {
  return Failure{ENOSYS};
}
Result<std::size_t, int> TaskIterators::read_leaders(std::vector<ondara_leader_record>&) {
  return Failure{ENOSYS};
}
Result<std::size_t, int> TaskIterators::read_sockets(std::vector<ondara_socket_record>&) {
  return Failure{ENOSYS};
}

#endif

}  // namespace ondac::sys::bpf
