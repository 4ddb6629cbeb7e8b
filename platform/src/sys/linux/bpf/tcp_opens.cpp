#include "sys/linux/bpf/tcp_opens.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sys/linux/bpf/loader_channel.hpp"
#include "sys/linux/bpf/task_iter.hpp"

#if defined(ONDARA_HAVE_BPF)
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#endif

namespace ondac::sys::bpf {

#if defined(ONDARA_HAVE_BPF)
extern const unsigned char kTcpOpenObject[];
extern const std::size_t kTcpOpenObjectSize;

// Named, not anonymous: the library is built as one unit with the task iterators' loader.
namespace open_watch {

// The program's link and its two maps: the ring of records and the count of records lost; and the
// links of the programs that tell runs using UDP, where the kernel lets them attach.
struct OpenLinks {
  int link = -1;
  int ring = -1;
  int lost = -1;
  int udp_link = -1;
  int udp_receive_link = -1;  // the receives' program, where sends and receives are watched
};

void close_all(const OpenLinks& links) {
  for (int fd : {links.link, links.ring, links.lost, links.udp_link, links.udp_receive_link}) {
    if (fd >= 0) ::close(fd);
  }
}

// The programs that tell runs using UDP: at the entry of the function that gives a UDP socket its
// port (a bind, or a first send), or where the kernel refuses that, at each send and each receive
// (a receiver that bound its port sends nothing); or none.
enum class UdpWatch : std::uint8_t { PortTaken, Calls, None };

Result<OpenLinks, std::string> load_object(std::uint32_t netns, UdpWatch udp_watch);

// Loads the object and attaches its programs, in the process that calls it. Where neither UDP
// program loads or attaches, the TCP watch alone.
Result<OpenLinks, std::string> load_here(std::uint32_t netns) {
  for (const auto udp_watch : {UdpWatch::PortTaken, UdpWatch::Calls}) {
    if (auto links = load_object(netns, udp_watch)) return links;
  }
  return load_object(netns, UdpWatch::None);
}

Result<OpenLinks, std::string> load_object(std::uint32_t netns, UdpWatch udp_watch) {
  std::string message;
  const loader::LoadMessages messages(message);
  bpf_object* object = nullptr;
  bpf_link* link = nullptr;
  bpf_link* udp_link = nullptr;
  bpf_link* udp_receive_link = nullptr;
  struct Close {
    bpf_object*& object;
    bpf_link*& link;
    bpf_link*& udp_link;
    bpf_link*& udp_receive_link;
    ~Close() {
      if (udp_receive_link) bpf_link__destroy(udp_receive_link);
      if (udp_link) bpf_link__destroy(udp_link);
      if (link) bpf_link__destroy(link);
      if (object) bpf_object__close(object);
    }
  } close{object, link, udp_link, udp_receive_link};
  auto fail = [&message](const char* step, int error) -> Result<OpenLinks, std::string> {
    char text[128];
    libbpf_strerror(error < 0 ? error : -error, text, sizeof text);
    std::string why = std::string(step) + ": " + text;
    if (!message.empty()) why += " (" + message + ")";
    return Failure{std::move(why)};
  };
  LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "ondara_tcp_open");
  object = bpf_object__open_mem(kTcpOpenObject, kTcpOpenObjectSize, &opts);
  if (!object) return fail("opening the TCP open watch failed", errno);
  // The namespace is the program's one constant, its read-only data.
  bpf_map* rodata = bpf_object__find_map_by_name(object, ".rodata");
  if (!rodata) return fail("the TCP open watch has no namespace constant", EPROTO);
  std::size_t size = 0;
  const void* initial = bpf_map__initial_value(rodata, &size);
  if (!initial || size < sizeof netns) return fail("the TCP open watch has no namespace constant", EPROTO);
  std::vector<unsigned char> value(static_cast<const unsigned char*>(initial),
                                   static_cast<const unsigned char*>(initial) + size);
  std::memcpy(value.data(), &netns, sizeof netns);
  if (const int err = bpf_map__set_initial_value(rodata, value.data(), value.size()); err != 0) {
    return fail("setting the TCP open watch's namespace failed", err);
  }
  bpf_program* port_taken = bpf_object__find_program_by_name(object, "udp_port_taken");
  bpf_program* sent = bpf_object__find_program_by_name(object, "udp_sent");
  bpf_program* received = bpf_object__find_program_by_name(object, "udp_received");
  if (port_taken && udp_watch != UdpWatch::PortTaken) bpf_program__set_autoload(port_taken, false);
  if (sent && udp_watch != UdpWatch::Calls) bpf_program__set_autoload(sent, false);
  if (received && udp_watch != UdpWatch::Calls) bpf_program__set_autoload(received, false);
  bpf_program* udp = udp_watch == UdpWatch::PortTaken ? port_taken : udp_watch == UdpWatch::Calls ? sent : nullptr;
  bpf_program* udp_receive = udp_watch == UdpWatch::Calls ? received : nullptr;
  if (udp_watch == UdpWatch::Calls && !udp_receive) return fail("the UDP call watch lacks its parts", ENOENT);
  if (const int err = bpf_object__load(object); err != 0) return fail("loading the TCP open watch failed", err);
  bpf_program* program = bpf_object__find_program_by_name(object, "tcp_state_set");
  bpf_map* ring = bpf_object__find_map_by_name(object, "tcp_opens");
  bpf_map* lost = bpf_object__find_map_by_name(object, "tcp_opens_lost");
  if (!program || !ring || !lost) return fail("the TCP open watch lacks its parts", ENOENT);
  link = bpf_program__attach(program);
  if (!link) return fail("attaching the TCP open watch failed", errno);
  if (udp) {
    udp_link = bpf_program__attach(udp);
    if (!udp_link) return fail("attaching the UDP port watch failed", errno);
  }
  if (udp_receive) {
    udp_receive_link = bpf_program__attach(udp_receive);
    if (!udp_receive_link) return fail("attaching the UDP receive watch failed", errno);
  }
  // The link holds the program and the program its maps; the descriptors handed on keep them.
  OpenLinks out{::dup(bpf_link__fd(link)), ::dup(bpf_map__fd(ring)), ::dup(bpf_map__fd(lost)),
                udp_link ? ::dup(bpf_link__fd(udp_link)) : -1,
                udp_receive_link ? ::dup(bpf_link__fd(udp_receive_link)) : -1};
  if (out.link < 0 || out.ring < 0 || out.lost < 0 || (udp_link && out.udp_link < 0) ||
      (udp_receive_link && out.udp_receive_link < 0)) {
    const int error = errno;
    close_all(out);
    return fail("keeping the TCP open watch failed", error);
  }
  return out;
}

// Sends what a load gave over the loader's channel: the UDP links follow the three the TCP watch
// always has, as many as attached.
void send_answer(int channel, const Result<OpenLinks, std::string>& loaded) {
  if (!loaded) {
    loader::send_answer(channel, Failure{loaded.error()});
    return;
  }
  std::vector<int> fds;
  for (const int fd : {loaded->link, loaded->ring, loaded->lost, loaded->udp_link, loaded->udp_receive_link}) {
    if (fd >= 0) fds.push_back(fd);
  }
  loader::send_answer(channel, fds);
}

// Runs the loader program (its channel on descriptor 3, an empty environment) and takes its answer.
Result<OpenLinks, std::string> load_through(const char* path, std::uint32_t netns) {
  auto replied = loader::run_for_answer(path, {"opens=" + std::to_string(netns)}, "the TCP open watch", 3, 5);
  if (!replied) return Failure{std::move(replied).error()};
  const auto& fds = *replied;
  return OpenLinks{fds[0], fds[1], fds[2], fds.size() >= 4 ? fds[3] : -1, fds.size() == 5 ? fds[4] : -1};
}

}  // namespace open_watch

struct TcpOpenEvents::Impl {
  open_watch::OpenLinks links;
  ring_buffer* ring = nullptr;
  std::vector<ondara_tcp_close>* out = nullptr;  // where the ring's records go while it is drained
  std::vector<ondara_udp_user>* udp_out = nullptr;
  std::uint64_t lost = 0;                       // records lost as last read
  bool broken = false;                          // a record of another size came: never trusted again

  ~Impl() {
    if (ring) ring_buffer__free(ring);
    open_watch::close_all(links);
  }

  static int take(void* context, void* data, std::size_t size) {
    auto* self = static_cast<Impl*>(context);
    if (size == sizeof(ondara_udp_user)) {
      ondara_udp_user user{};
      std::memcpy(&user, data, size);
      self->udp_out->push_back(user);
      return 0;
    }
    // A socket's record, or a closing one's with its owner after it.
    if (size != sizeof(ondara_tcp_open) && size != sizeof(ondara_tcp_close)) {
      self->broken = true;
      return 0;
    }
    ondara_tcp_close record{};
    std::memcpy(&record, data, size);
    self->out->push_back(record);
    return 0;
  }

  std::optional<std::uint64_t> read_lost() const {
    const std::uint32_t zero = 0;
    std::uint64_t value = 0;
    if (bpf_map_lookup_elem(links.lost, &zero, &value) != 0) return std::nullopt;
    return value;
  }
};

TcpOpenEvents::TcpOpenEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpOpenEvents::~TcpOpenEvents() = default;

std::unique_ptr<TcpOpenEvents> TcpOpenEvents::load(std::string& reason) {
  if (process_files_forced()) {
    reason = "ONDACD_PROCESS_READER=proc";
    return nullptr;
  }
  if (auto why = cannot_load()) {
    reason = *why;
    return nullptr;
  }
  // Only this namespace's sockets are in the tables the feed reads.
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) != 0 || st.st_ino == 0 || st.st_ino > UINT32_MAX) {
    reason = "this process's network namespace cannot be told";
    return nullptr;
  }
  const auto netns = static_cast<std::uint32_t>(st.st_ino);
  const char* program = loader_path();
  std::unique_lock turn(loader::load_turn());
  auto links = program && loader::runnable(program) ? open_watch::load_through(program, netns)
                                                    : open_watch::load_here(netns);
  turn.unlock();
  if (!links) {
    reason = std::move(links).error();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->links = *links;
  impl->ring = ring_buffer__new(impl->links.ring, &Impl::take, impl.get(), nullptr);
  if (!impl->ring) {
    reason = std::string("mapping the TCP open watch's ring failed: ") + std::strerror(errno);
    return nullptr;
  }
  const auto lost = impl->read_lost();
  if (!lost) {
    reason = std::string("reading the TCP open watch's lost count failed: ") + std::strerror(errno);
    return nullptr;
  }
  impl->lost = *lost;
  return std::unique_ptr<TcpOpenEvents>(new TcpOpenEvents(std::move(impl)));
}

bool TcpOpenEvents::drain(std::vector<ondara_tcp_close>& out, std::vector<ondara_udp_user>& udp) {
  auto& s = *impl_;
  s.out = &out;
  s.udp_out = &udp;
  const int consumed = ring_buffer__consume(s.ring);
  s.out = nullptr;
  s.udp_out = nullptr;
  // Read after the ring: a record lost while it was drained is told now or at the next drain.
  const auto lost = s.read_lost();
  bool whole = consumed >= 0 && lost && !s.broken;
  if (lost) {
    if (*lost != s.lost) whole = false;
    s.lost = *lost;
  }
  return whole;
}

int TcpOpenEvents::wake_fd() const { return ring_buffer__epoll_fd(impl_->ring); }

bool TcpOpenEvents::tells_udp_users() const { return impl_->links.udp_link >= 0; }

int serve_tcp_opens(int channel, std::uint32_t netns) {
  std::lock_guard lock(loader::load_turn());
  open_watch::send_answer(channel, open_watch::load_here(netns));
  return 0;
}

#else

struct TcpOpenEvents::Impl {};
TcpOpenEvents::TcpOpenEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpOpenEvents::~TcpOpenEvents() = default;

std::unique_ptr<TcpOpenEvents> TcpOpenEvents::load(std::string& reason) {
  reason = "this build has no BPF";
  return nullptr;
}
bool TcpOpenEvents::drain(std::vector<ondara_tcp_close>&, std::vector<ondara_udp_user>&) { return false; }
int TcpOpenEvents::wake_fd() const { return -1; }
bool TcpOpenEvents::tells_udp_users() const { return false; }
int serve_tcp_opens(int, std::uint32_t) { return 1; }

#endif

}  // namespace ondac::sys::bpf
