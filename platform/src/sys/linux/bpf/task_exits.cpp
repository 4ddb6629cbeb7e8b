/*
 * Receives the final counters of ended processes from a BPF program through a ring buffer. load
 * obtains the link, ring and lost-count descriptors, from a separate loader program if one is
 * runnable and otherwise by loading in this process, then maps the ring; drain and lost read from
 * those. serve_task_exits is the loader's end, which loads in place and sends the descriptors
 * back. Without ONDARA_HAVE_BPF the same interface remains, but load gives null with a reason.
 */
#include "sys/linux/bpf/task_exits.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "sys/linux/bpf/loader_channel.hpp"
#include "sys/linux/bpf/task_iter.hpp"

#if defined(ONDARA_HAVE_BPF)
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#endif

namespace ondac::sys::bpf {

#if defined(ONDARA_HAVE_BPF)
extern const unsigned char kTaskExitObject[];
extern const std::size_t kTaskExitObjectSize;

// Named, not anonymous: the library is built as one unit with the task iterators' loader.
namespace exit_watch {

// The program's link and its two maps: the ring of records and the count of records lost.
struct ExitLinks {
  // -1 means not held, and close_all skips it.
  int link = -1;
  int ring = -1;
  int lost = -1;
};

// The fields are not reset, so a set must be closed only once.
void close_all(const ExitLinks& links) {
  for (int fd : {links.link, links.ring, links.lost}) {
    if (fd >= 0) ::close(fd);
  }
}

// Loads the object and attaches its program, in the process that calls it; `error` takes the
// errno of a step that failed.
Result<ExitLinks, std::string> load_here(int& error_out) {
  error_out = 0;
  std::string message;
  // Declared after `message`, so the hook lets go of the string before it is destroyed.
  const loader::LoadMessages messages(message);
  bpf_object* object = nullptr;
  bpf_link* link = nullptr;
  // Holds references, so it sees the pointers assigned later, and runs on success as well as
  // failure. The link goes before the object it came from.
  struct Close {
    bpf_object*& object;
    bpf_link*& link;
    ~Close() {
      if (link) bpf_link__destroy(link);
      if (object) bpf_object__close(object);
    }
  } close{object, link};
  auto fail = [&message, &error_out](const char* step, int error) -> Result<ExitLinks, std::string> {
    // Accepts both conventions: libbpf's -22 and errno's 22 each give error_out 22.
    error_out = error < 0 ? -error : error;
    char text[128];
    libbpf_strerror(error < 0 ? error : -error, text, sizeof text);
    std::string why = std::string(step) + ": " + text;
    if (!message.empty()) why += " (" + message + ")";
    return Failure{std::move(why)};
  };
  LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "ondara_task_exit");
  object = bpf_object__open_mem(kTaskExitObject, kTaskExitObjectSize, &opts);
  if (!object) return fail("opening the process end watch failed", errno);
  if (const int err = bpf_object__load(object); err != 0) return fail("loading the process end watch failed", err);
  bpf_program* program = bpf_object__find_program_by_name(object, "task_exit");
  bpf_map* ring = bpf_object__find_map_by_name(object, "task_exits");
  bpf_map* lost = bpf_object__find_map_by_name(object, "task_exits_lost");
  // No call failed here, so there is no errno to report and ENOENT stands in for one.
  if (!program || !ring || !lost) return fail("the process end watch lacks its parts", ENOENT);
  link = bpf_program__attach(program);
  if (!link) return fail("attaching the process end watch failed", errno);
  // The link holds the program and the program its maps; the descriptors handed on keep them.
  ExitLinks out{::dup(bpf_link__fd(link)), ::dup(bpf_map__fd(ring)), ::dup(bpf_map__fd(lost))};
  if (out.link < 0 || out.ring < 0 || out.lost < 0) {
    // Saved first, because the closes that follow may change errno.
    const int error = errno;
    close_all(out);
    return fail("keeping the process end watch failed", error);
  }
  return out;
}

// Sends what a load gave over the loader's channel.
void send_answer(int channel, const Result<ExitLinks, std::string>& loaded, int error) {
  if (!loaded) {
    loader::send_answer(channel, Failure{loaded.error()}, error);
    return;
  }
  // The order is part of the protocol: load_through assigns the descriptors by position.
  loader::send_answer(channel, std::vector<int>{loaded->link, loaded->ring, loaded->lost});
}

// Runs the loader program (its channel on descriptor 3, an empty environment) and takes its answer.
Result<ExitLinks, std::string> load_through(const char* path, int& error) {
  // Minimum and maximum are both 3, so the indexing below cannot run past the end.
  auto fds = loader::run_for_answer(path, {"exits"}, "the process end watch", 3, 3, &error);
  if (!fds) return Failure{std::move(fds).error()};
  return ExitLinks{(*fds)[0], (*fds)[1], (*fds)[2]};
}

}  // namespace exit_watch

struct TaskExitEvents::Impl {
  exit_watch::ExitLinks links;
  ring_buffer* ring = nullptr;
  std::vector<ondara_task_record>* out = nullptr;  // where the ring's records go while it is drained

  // Freeing the ring buffer unmaps it but leaves the map's descriptor open, so close_all still has
  // to close that.
  ~Impl() {
    if (ring) ring_buffer__free(ring);
    exit_watch::close_all(links);
  }

  // Called by libbpf for each record. Returning 0 lets consumption continue, even past a skipped
  // record, where a negative value would stop it. The record is copied because its ring space is
  // reused afterwards.
  static int take(void* context, void* data, std::size_t size) {
    auto* self = static_cast<Impl*>(context);
    if (size != sizeof(ondara_task_record)) return 0;  // not this build's record: never trusted
    ondara_task_record record;
    std::memcpy(&record, data, size);
    self->out->push_back(record);
    return 0;
  }
};

TaskExitEvents::TaskExitEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaskExitEvents::~TaskExitEvents() = default;

std::unique_ptr<TaskExitEvents> TaskExitEvents::load(std::string& reason, int& error) {
  error = 0;
  if (process_files_forced()) {
    reason = "ONDACD_PROCESS_READER=proc";
    return nullptr;
  }
  if (auto why = cannot_load(&error)) {
    reason = *why;
    return nullptr;
  }
  const char* program = loader_path();
  // Covers only the load, where libbpf's message target is shared; mapping the ring happens after
  // the release.
  std::unique_lock turn(loader::load_turn());
  // A runnable loader that fails is final: there is no second attempt in this process.
  auto links = program && loader::runnable(program) ? exit_watch::load_through(program, error)
                                                    : exit_watch::load_here(error);
  turn.unlock();
  if (!links) {
    reason = std::move(links).error();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  // From here Impl owns the descriptors, so a failed mapping closes them through its destructor.
  impl->links = *links;
  // The callback keeps Impl's raw address, which stays valid because moving the unique_ptr does
  // not move the object.
  impl->ring = ring_buffer__new(impl->links.ring, &Impl::take, impl.get(), nullptr);
  if (!impl->ring) {
    error = errno;
    reason = std::string("mapping the process end watch's ring failed: ") + std::strerror(error);
    return nullptr;
  }
  return std::unique_ptr<TaskExitEvents>(new TaskExitEvents(std::move(impl)));
}

// Appends to `out` without clearing it. The records arrive through take during the consume call,
// so the pointer is set just for that time and calls must not overlap. Consuming does not wait,
// which suits a program that submits without wake-ups.
void TaskExitEvents::drain(std::vector<ondara_task_record>& out) {
  auto& s = *impl_;
  s.out = &out;
  ring_buffer__consume(s.ring);
  s.out = nullptr;
}

// A running total that draining does not reset; a failed lookup also reads as 0.
std::uint64_t TaskExitEvents::lost() const {
  const std::uint32_t zero = 0;
  std::uint64_t value = 0;
  if (bpf_map_lookup_elem(impl_->links.lost, &zero, &value) != 0) return 0;
  return value;
}

int serve_task_exits(int channel) {
  std::lock_guard lock(loader::load_turn());
  int error = 0;
  auto loaded = exit_watch::load_here(error);
  exit_watch::send_answer(channel, loaded, error);
  // A failed load still returns 0, since the failure travels in the answer.
  return 0;
}

#else

struct TaskExitEvents::Impl {};
TaskExitEvents::TaskExitEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaskExitEvents::~TaskExitEvents() = default;

std::unique_ptr<TaskExitEvents> TaskExitEvents::load(std::string& reason, int& error) {
  error = 0;
  // `error` stays 0, as no system call failed.
  reason = "this build has no BPF";
  return nullptr;
}
void TaskExitEvents::drain(std::vector<ondara_task_record>&) {}
std::uint64_t TaskExitEvents::lost() const { return 0; }
// Nothing is sent, so a parent waiting on the channel gets no answer.
int serve_task_exits(int) { return 1; }

#endif

}  // namespace ondac::sys::bpf
