#include "sys/linux/bpf/task_iter.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

#include "sys/linux/bpf/loader_channel.hpp"

#if defined(ONDARA_HAVE_BPF)
#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <bpf/libbpf.h>
#endif

namespace ondac::sys::bpf {

#if defined(ONDARA_HAVE_BPF)
extern const unsigned char kTaskIterObject[];
extern const std::size_t kTaskIterObjectSize;
extern const unsigned char kTaskWalkObject[];
extern const std::size_t kTaskWalkObjectSize;
#endif

namespace {

// The effective capability set of this process ("CapEff:" of its status file); `error` takes the
// errno of a status file that could not be opened.
std::optional<std::uint64_t> effective_capabilities(int& error) {
  error = 0;
  std::ifstream in("/proc/self/status");
  if (!in) {
    error = errno;
    return std::nullopt;
  }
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

std::optional<std::string> cannot_load(int* error) {
  if (error) *error = 0;
  if (!built()) return std::string("this build has no BPF task iterator");
  int unread = 0;
  const auto caps = effective_capabilities(unread);
  if (!caps && (unread == EMFILE || unread == ENFILE)) {
    if (error) *error = unread;
    return std::string("this process's rights could not be read: ") + std::strerror(unread);
  }
  const bool rights =
      caps && (has(*caps, kCapSysAdmin) || (has(*caps, kCapBpf) && has(*caps, kCapPerfmon)));
  if (!rights) return std::string("no right to load BPF (needs root, or CAP_BPF with CAP_PERFMON)");
  if (::access("/sys/kernel/btf/vmlinux", R_OK) != 0) {
    return std::string("the kernel publishes no type information (/sys/kernel/btf/vmlinux)");
  }
  return std::nullopt;
}

std::optional<bool> in_first_pid_namespace() {
  // The kernel gives the first pid namespace a fixed inode number; every other one gets its own.
  constexpr std::uint64_t kFirstPidNamespaceInode = 0xEFFFFFFCu;
  struct stat st {};
  if (::stat("/proc/self/ns/pid", &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino) == kFirstPidNamespaceInode;
}

#if defined(ONDARA_HAVE_BPF)

bool built() { return true; }

std::string_view built_object() {
  return {reinterpret_cast<const char*>(kTaskIterObject), kTaskIterObjectSize};
}

namespace {

// The verifier's log ends with the line that says what it refused.
std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The three attached iterators, by their link descriptors; and the walk over every process, by
// its link and its two arrays (none where it could not be loaded, `walk_note` says why).
struct Links {
  int tasks = -1;
  int leaders = -1;
  int sockets = -1;
  int walk = -1;
  int walk_records = -1;
  int walk_state = -1;
  std::string walk_note;
  int drm = -1;  // the DRM descriptors' iterator; none from a loader that does not carry it
};


// Where the constant `name` lies in the object's read-only data, from the object's types; absent
// when they do not name it.
std::optional<std::size_t> rodata_offset(bpf_object* object, const char* name) {
  const btf* types = bpf_object__btf(object);
  if (!types) return std::nullopt;
  const __s32 section = btf__find_by_name_kind(types, ".rodata", BTF_KIND_DATASEC);
  if (section <= 0) return std::nullopt;
  const btf_type* datasec = btf__type_by_id(types, static_cast<__u32>(section));
  const btf_var_secinfo* vars = btf_var_secinfos(datasec);
  for (__u16 i = 0; i < btf_vlen(datasec); ++i) {
    const btf_type* var = btf__type_by_id(types, vars[i].type);
    const char* var_name = var ? btf__name_by_offset(types, var->name_off) : nullptr;
    if (var_name && std::strcmp(var_name, name) == 0) return vars[i].offset;
  }
  return std::nullopt;
}

// Sets the 32-bit constant `name` of the object's read-only data; `required`: the object must
// have it (where it lies unknown, the first value is taken to be it).
int set_rodata_u32(bpf_object* object, const char* name, std::uint32_t value, bool required) {
  bpf_map* rodata = bpf_object__find_map_by_name(object, ".rodata");
  if (!rodata) return required ? -EPROTO : 0;
  const auto offset = rodata_offset(object, name);
  if (!offset && !required) return 0;
  const std::size_t at = offset.value_or(0);
  std::size_t rodata_size = 0;
  const void* initial = bpf_map__initial_value(rodata, &rodata_size);
  if (!initial || rodata_size < at + sizeof value) return -EPROTO;
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(initial),
                                   static_cast<const unsigned char*>(initial) + rodata_size);
  std::memcpy(bytes.data() + at, &value, sizeof value);
  return bpf_map__set_initial_value(rodata, bytes.data(), bytes.size());
}

// Sets the program's processor count in its read-only data.
int set_possible_cpus(bpf_object* object) {
  const int cpus = libbpf_num_possible_cpus();
  if (cpus <= 0) return cpus;
  return set_rodata_u32(object, "possible_cpus", static_cast<std::uint32_t>(cpus), true);
}

// Loads the walk over every process and attaches it to the task `anchor` (the iterator runs the
// walk when it visits that one task); fills the walk's descriptors in `links`, or says why not.
void load_walk(Links& links, std::uint32_t room, pid_t anchor) {
  bpf_object* object = nullptr;
  bpf_link* link = nullptr;
  struct Close {
    bpf_object*& object;
    bpf_link*& link;
    ~Close() {
      if (link) bpf_link__destroy(link);
      if (object) bpf_object__close(object);
    }
  } close{object, link};
  auto fail = [&](const char* step, int error) {
    char text[128];
    libbpf_strerror(error < 0 ? error : -error, text, sizeof text);
    links.walk_note = std::string(step) + ": " + text;
  };
  LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "ondara_walk");
  object = bpf_object__open_mem(kTaskWalkObject, kTaskWalkObjectSize, &opts);
  if (!object) return fail("opening the process walk failed", errno);
  if (const int err = set_possible_cpus(object); err != 0) return fail("setting the processor count failed", err);
  bpf_map* records = bpf_object__find_map_by_name(object, "walked");
  bpf_map* state = bpf_object__find_map_by_name(object, "walk_state");
  bpf_program* program = bpf_object__find_program_by_name(object, "walk_tasks");
  if (!records || !state || !program) return fail("the process walk lacks its parts", ENOENT);
  if (const int err = bpf_map__set_max_entries(records, room); err != 0) {
    return fail("sizing the process walk failed", err);
  }
  // A kernel without the open-coded task iterators (before 6.7) refuses the program here.
  if (const int err = bpf_object__load(object); err != 0) return fail("loading the process walk failed", err);
  union bpf_iter_link_info info {};
  info.task.tid = static_cast<__u32>(anchor);
  LIBBPF_OPTS(bpf_iter_attach_opts, attach, .link_info = &info, .link_info_len = sizeof info);
  link = bpf_program__attach_iter(program, &attach);
  if (!link) return fail("attaching the process walk failed", errno);
  const int fds[3] = {::dup(bpf_link__fd(link)), ::dup(bpf_map__fd(records)), ::dup(bpf_map__fd(state))};
  if (fds[0] < 0 || fds[1] < 0 || fds[2] < 0) {
    const int error = errno;
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    return fail("keeping the process walk failed", error);
  }
  links.walk = fds[0];
  links.walk_records = fds[1];
  links.walk_state = fds[2];
}

// Loads the object and attaches its iterators, in the process that calls it. libbpf parses the
// kernel's whole type information (several MB) to place the object's field reads: done in a child
// process (below), so that none of it ever counts in the daemon's own memory.
Result<Links, std::string> load_here(std::optional<std::string_view> object, std::uint32_t walk_room,
                                     pid_t anchor, std::uint32_t drm_major) {
  std::string message;
  const loader::LoadMessages messages(message);

  bpf_object* loaded = nullptr;
  std::array<bpf_link*, 4> links{};
  struct Close {
    bpf_object*& object;
    std::array<bpf_link*, 4>& links;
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
  // The program's one constant is the processor count, first in its read-only data.
  if (const int err = set_possible_cpus(loaded); err != 0) {
    return fail(err == -EPROTO ? "the BPF object has no processor count" : "setting the processor count failed", err);
  }
  if (const int err = set_rodata_u32(loaded, "drm_major", drm_major, false); err != 0) {
    return fail("setting the DRM major failed", err);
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
  // The DRM descriptors' iterator where the object has it (a given object may not): without it the
  // GPU clients are found through the process files.
  if (bpf_program* drm = bpf_object__find_program_by_name(loaded, "dump_drm")) {
    links[3] = bpf_program__attach_iter(drm, nullptr);
    if (links[3]) out.drm = ::dup(bpf_link__fd(links[3]));
  }
  // The walk only with the built object: a given object (tests) is read task by task.
  if (walk_room == 0) {
    out.walk_note = "the walk was not asked for";
  } else if (object) {
    out.walk_note = "a given object is read task by task";
  } else {
    load_walk(out, walk_room, anchor);
  }
  return out;
}

// What the loading child answers: success, or why not (the text follows the header); on success
// `walk` says whether the walk's three descriptors follow the iterators', and the text is why not;
// `drm` whether the DRM descriptors' iterator comes last.
struct LoadAnswer {
  std::uint32_t ok = 0;
  std::uint32_t length = 0;
  std::uint32_t walk = 0;
  std::uint32_t drm = 0;
};
constexpr std::size_t kMaxLinks = 7;
constexpr std::size_t kMaxReason = 1024;

// Sends what a load gave over `channel`: the three link descriptors, or the reason.
void send_answer(int channel, const Result<Links, std::string>& loaded) {
  LoadAnswer answer;
  std::string reason;
  std::array<int, kMaxLinks> fds{};
  std::size_t count = 0;
  if (loaded) {
    answer.ok = 1;
    fds = {loaded->tasks, loaded->leaders, loaded->sockets, loaded->walk, loaded->walk_records, loaded->walk_state, -1};
    answer.walk = loaded->walk >= 0 ? 1 : 0;
    count = answer.walk != 0 ? 6 : 3;
    answer.drm = loaded->drm >= 0 ? 1 : 0;
    if (answer.drm != 0) fds[count++] = loaded->drm;
    reason = loaded->walk_note.substr(0, kMaxReason);
  } else {
    reason = loaded.error().substr(0, kMaxReason);
  }
  answer.length = static_cast<std::uint32_t>(reason.size());
  std::array<char, sizeof(LoadAnswer) + kMaxReason> payload{};
  std::memcpy(payload.data(), &answer, sizeof answer);
  std::memcpy(payload.data() + sizeof answer, reason.data(), reason.size());
  loader::send(channel, std::span<const char>(payload.data(), sizeof answer + reason.size()),
               std::span<const int>(fds.data(), count));
}

// Runs the loader program `path` (its channel on descriptor 3, an empty environment) and takes its
// answer.
Result<Links, std::string> load_through(const char* path, std::uint32_t walk_room, std::uint32_t drm_major) {
  // Argument "walk=N": the walk too, with room for N processes; "drm=N": the DRM descriptors'
  // iterator lists the devices of major N (the DRM major when not given).
  std::vector<std::string> arguments;
  if (walk_room != 0) arguments.push_back("walk=" + std::to_string(walk_room));
  if (drm_major != kDrmMajor) arguments.push_back("drm=" + std::to_string(drm_major));
  std::array<char, sizeof(LoadAnswer) + kMaxReason> payload{};
  auto replied = loader::run(path, arguments, payload, kMaxLinks);
  if (!replied) return Failure{"loading the BPF object failed: " + std::move(replied).error()};
  loader::Reply& reply = *replied;
  // Descriptors that came are closed unless they are kept.
  const auto drop = [&] { reply.close_fds(); };
  const std::size_t n = reply.size;
  if (n < sizeof(LoadAnswer)) {
    drop();
    return Failure{std::string("loading the BPF object failed: the loader ended without an answer")};
  }
  LoadAnswer answer;
  std::memcpy(&answer, payload.data(), sizeof answer);
  if (answer.ok == 0) {
    drop();
    const std::size_t length = std::min<std::size_t>(answer.length, n - sizeof answer);
    return Failure{std::string(payload.data() + sizeof answer, length)};
  }
  const std::size_t expected = (answer.walk != 0 ? 6 : 3) + (answer.drm != 0 ? 1 : 0);
  if (reply.fds.size() != expected) {
    drop();
    return Failure{std::string("loading the BPF object failed: the loader sent no iterators")};
  }
  const auto& fds = reply.fds;
  Links links{fds[0], fds[1], fds[2], -1, -1, -1, {}, -1};
  if (answer.walk != 0) {
    links.walk = fds[3];
    links.walk_records = fds[4];
    links.walk_state = fds[5];
  }
  if (answer.drm != 0) links.drm = fds[expected - 1];
  links.walk_note.assign(payload.data() + sizeof answer, std::min<std::size_t>(answer.length, n - sizeof answer));
  return links;
}

}  // namespace

struct TaskIterators::Impl {
  Links links;
  // The walk's arrays, mapped: its records and what the last walk wrote.
  const ondara_task_record* walk_records = nullptr;
  std::size_t walk_room = 0;
  std::size_t walk_records_bytes = 0;
  const volatile ondara_walk_state* walk_state = nullptr;
  std::size_t walk_state_bytes = 0;
  bool walk_allowed = false;

  ~Impl() {
    if (walk_records) ::munmap(const_cast<ondara_task_record*>(walk_records), walk_records_bytes);
    if (walk_state) ::munmap(const_cast<ondara_walk_state*>(walk_state), walk_state_bytes);
    for (int fd : {links.sockets, links.leaders, links.tasks, links.walk, links.walk_records, links.walk_state, links.drm}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Lets the walk go for good, with why.
  void drop_walk(std::string why) {
    for (int* fd : {&links.walk, &links.walk_records, &links.walk_state}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (walk_records) ::munmap(const_cast<ondara_task_record*>(walk_records), walk_records_bytes);
    if (walk_state) ::munmap(const_cast<ondara_walk_state*>(walk_state), walk_state_bytes);
    walk_records = nullptr;
    walk_state = nullptr;
    links.walk_note = std::move(why);
  }

  // The walk's arrays hold what this build reads: their entries, or 0.
  static std::size_t entries_of(int fd, std::size_t value_size) {
    bpf_map_info info{};
    __u32 length = sizeof info;
    if (bpf_obj_get_info_by_fd(fd, &info, &length) != 0 || info.value_size != value_size ||
        (info.map_flags & BPF_F_MMAPABLE) == 0) {
      return 0;
    }
    return info.max_entries;
  }

  // Maps the first `bytes` of an array (whole pages; each mapped page counts in this process's
  // resident size at once), or null.
  static void* map_array(int fd, std::size_t& bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    bytes = (bytes + page - 1) / page * page;
    void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : at;
  }

  // Maps the walk's state, and of its records as many as the processes now need.
  void map_walk() {
    if (links.walk < 0) return;
    walk_room = entries_of(links.walk_records, sizeof(ondara_task_record));
    if (walk_room == 0 || entries_of(links.walk_state, sizeof(ondara_walk_state)) == 0) {
      drop_walk("the process walk's arrays are not what this build reads");
      return;
    }
    walk_state_bytes = sizeof(ondara_walk_state);
    walk_state = static_cast<const volatile ondara_walk_state*>(map_array(links.walk_state, walk_state_bytes));
    if (!walk_state || !map_records(1024)) drop_walk("the process walk's records could not be mapped");
  }

  // Has at least `count` of the records mapped (a quarter more, within the room).
  bool map_records(std::size_t count) {
    const std::size_t wanted = std::min(walk_room, count + count / 4) * sizeof(ondara_task_record);
    if (walk_records && walk_records_bytes >= count * sizeof(ondara_task_record)) return true;
    if (walk_records) ::munmap(const_cast<ondara_task_record*>(walk_records), walk_records_bytes);
    walk_records_bytes = wanted;
    walk_records = static_cast<const ondara_task_record*>(map_array(links.walk_records, walk_records_bytes));
    return walk_records != nullptr;
  }

  bool walks() const { return walk_allowed && walk_records && walk_state; }

  // Snapshots read task by task after a walk ran out of room, before the walk is tried again.
  static constexpr int kWalkRest = 60;
  int walk_rest = 0;

  // One walk over every process: its records where the walk wrote them (mapped, valid until the
  // next walk), or an errno (E2BIG when the processes outnumber the walk's room). A walk that did
  // not run, or cannot read this kernel, is let go for good.
  Result<std::span<const ondara_task_record>, int> walk() {
    const std::uint32_t before = walk_state->walks;
    const int fd = bpf_iter_create(links.walk);
    if (fd < 0) return Failure{errno != 0 ? errno : EIO};
    char sink[64];
    ssize_t n;
    while ((n = ::read(fd, sink, sizeof sink)) > 0 || (n < 0 && errno == EINTR)) {
    }
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error != 0) return Failure{error};
    if (walk_state->walks == before) {
      drop_walk("the process walk did not run");
      return Failure{ESRCH};
    }
    if (walk_state->stopped == ONDARA_WALK_UNREADABLE) {
      drop_walk("the process walk cannot read this kernel's memory counters");
      return Failure{ENOTSUP};
    }
    if (walk_state->stopped != 0) {
      // More processes than the walk has room for: the per-task iterator reads the next
      // snapshots, and the walk is tried again after a while.
      walk_rest = kWalkRest;
      return Failure{E2BIG};
    }
    const std::size_t count = std::min<std::size_t>(walk_state->count, walk_room);
    if (!map_records(count)) {
      drop_walk("the process walk's records could not be mapped");
      return Failure{ENOMEM};
    }
    return std::span<const ondara_task_record>(walk_records, count);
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
    std::optional<std::string_view> object, bool walk, std::uint32_t walk_room, std::uint32_t drm_major) {
  std::lock_guard lock(loader::load_turn());
  const std::uint32_t room = walk ? (walk_room != 0 ? walk_room : kWalkRoom) : 0;
  // The built object is loaded by the loader program where it is installed, so that libbpf's
  // reading of the kernel's types never weighs on this process; a given object (tests), or a build
  // without the loader, is loaded here.
  const char* program = loader_path();
  auto links = !object && program && loader::runnable(program) ? load_through(program, room, drm_major)
                                                               : load_here(object, room, ::getpid(), drm_major);
  if (!links) return Failure{std::move(links.error())};
  auto impl = std::make_unique<Impl>();
  impl->links = std::move(*links);
  impl->map_walk();
  return std::unique_ptr<TaskIterators>(new TaskIterators(std::move(impl)));
}

const char* loader_path() {
#if defined(ONDARA_TASK_LOADER)
  return ONDARA_TASK_LOADER;
#else
  return nullptr;
#endif
}

int serve_load(int channel, std::uint32_t walk_room, std::uint32_t drm_major) {
  std::lock_guard lock(loader::load_turn());
  // The walk runs when its iterator visits the process that asked (the loader's parent), which
  // lives as long as it reads.
  send_answer(channel, load_here(std::nullopt, std::min(walk_room, kWalkRoom), ::getppid(), drm_major));
  return 0;
}

Result<std::size_t, int> TaskIterators::read_tasks(std::vector<ondara_task_record>& buffer) {
  auto records = read_tasks_in_place(buffer);
  if (!records) return Failure{records.error()};
  if (records->data() != buffer.data()) {
    const std::size_t count = records->size();
    if (buffer.size() < count) buffer.resize(count + count / 4);
    std::memcpy(buffer.data(), records->data(), count * sizeof(ondara_task_record));
  }
  return records->size();
}

Result<std::span<const ondara_task_record>, int> TaskIterators::read_tasks_in_place(
    std::vector<ondara_task_record>& buffer) {
  // The walk where it may run; a walk that fails or runs out of room gives way to the per-task
  // iterator for this snapshot.
  if (impl_->walks()) {
    if (impl_->walk_rest > 0) {
      --impl_->walk_rest;
    } else if (auto records = impl_->walk()) {
      return *records;
    }
  }
  auto n = read_each_task(buffer);
  if (!n) return Failure{n.error()};
  return std::span<const ondara_task_record>(buffer.data(), *n);
}

Result<std::size_t, int> TaskIterators::read_each_task(std::vector<ondara_task_record>& buffer) {
  return impl_->read_all(impl_->links.tasks, buffer, kMaxSnapshotBytes);
}

void TaskIterators::allow_walk(bool allowed) { impl_->walk_allowed = allowed; }

bool TaskIterators::walks() const { return impl_->walks(); }

std::string TaskIterators::walk_note() const {
  if (impl_->walks()) return {};
  if (!impl_->walk_allowed && impl_->walk_records) return "the walk runs only in the machine's first pid namespace";
  return impl_->links.walk_note;
}

Result<std::size_t, int> TaskIterators::read_leaders(std::vector<ondara_leader_record>& buffer) {
  return impl_->read_all(impl_->links.leaders, buffer, kMaxTasks * sizeof(ondara_leader_record));
}

Result<std::size_t, int> TaskIterators::read_sockets(std::vector<ondara_socket_record>& buffer) {
  // Descriptors are bounded by the system's file limit; a cap keeps a runaway reading finite.
  return impl_->read_all(impl_->links.sockets, buffer, std::size_t{64} << 20);
}

Result<std::size_t, int> TaskIterators::read_drm(std::vector<ondara_drm_record>& buffer) {
  if (impl_->links.drm < 0) return Failure{ENOSYS};
  return impl_->read_all(impl_->links.drm, buffer, std::size_t{16} << 20);
}

#else

bool built() { return false; }

std::string_view built_object() { return {}; }

struct TaskIterators::Impl {};
TaskIterators::TaskIterators(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaskIterators::~TaskIterators() = default;

Result<std::unique_ptr<TaskIterators>, std::string> TaskIterators::load(
    std::optional<std::string_view>, bool, std::uint32_t, std::uint32_t) {
  return Failure{std::string("this build has no BPF task iterator")};
}
Result<std::size_t, int> TaskIterators::read_tasks(std::vector<ondara_task_record>&) {
  return Failure{ENOSYS};
}
Result<std::span<const ondara_task_record>, int> TaskIterators::read_tasks_in_place(std::vector<ondara_task_record>&) {
  return Failure{ENOSYS};
}
Result<std::size_t, int> TaskIterators::read_leaders(std::vector<ondara_leader_record>&) {
  return Failure{ENOSYS};
}
Result<std::size_t, int> TaskIterators::read_each_task(std::vector<ondara_task_record>&) {
  return Failure{ENOSYS};
}
void TaskIterators::allow_walk(bool) {}
bool TaskIterators::walks() const { return false; }
std::string TaskIterators::walk_note() const { return "this build has no BPF task iterator"; }
Result<std::size_t, int> TaskIterators::read_sockets(std::vector<ondara_socket_record>&) {
  return Failure{ENOSYS};
}
Result<std::size_t, int> TaskIterators::read_drm(std::vector<ondara_drm_record>&) {
  return Failure{ENOSYS};
}

#endif

}  // namespace ondac::sys::bpf
