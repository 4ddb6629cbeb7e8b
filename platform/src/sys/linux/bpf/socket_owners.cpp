// The socket descriptors of every process from the kernel's task-file iterator.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "sys/fds.hpp"
#include "sys/linux/bpf/task_iter.hpp"

namespace ondac::sys {

namespace {

constexpr std::uint8_t kTcpClose = 7;  // the kernel's TCP state number of a closed socket

}  // namespace

struct SocketOwners::Impl {
  std::unique_ptr<bpf::TaskIterators> iterators;
  std::vector<ondara_socket_record> records;  // ascending by process and descriptor
  std::size_t count = 0;
  std::uint32_t netns = 0;  // this process's network namespace; 0 when it cannot be told
  std::vector<ondara_leader_record> leaders;
  std::vector<std::int32_t> live;  // ascending
  bool live_read = false;
};

SocketOwners::SocketOwners(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SocketOwners::~SocketOwners() = default;

std::unique_ptr<SocketOwners> SocketOwners::load(std::string& reason) {
  if (bpf::process_files_forced()) {
    reason = "ONDACD_PROCESS_READER=proc";
    return nullptr;
  }
  if (auto why = bpf::cannot_load()) {
    reason = *why;
    return nullptr;
  }
  // The pass names processes by their ids in the machine's first pid namespace: elsewhere it would
  // name none of the processes this one lists.
  if (!bpf::in_first_pid_namespace().value_or(true)) {
    reason = "the kernel's descriptor pass runs only in the machine's first pid namespace";
    return nullptr;
  }
  auto loaded = bpf::TaskIterators::load();
  if (!loaded) {
    reason = std::move(loaded).error();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->iterators = std::move(loaded).value();
  // The socket tables list only this namespace's sockets; the kernel's pass sees every process's.
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) == 0 && st.st_ino != 0 && st.st_ino <= UINT32_MAX) {
    impl->netns = static_cast<std::uint32_t>(st.st_ino);
  }
  return std::unique_ptr<SocketOwners>(new SocketOwners(std::move(impl)));
}

bool SocketOwners::read() {
  auto& s = *impl_;
  s.count = 0;
  auto n = s.iterators->read_sockets(s.records);
  if (!n) return false;
  s.count = *n;
  auto begin = s.records.begin();
  auto end = begin + static_cast<std::ptrdiff_t>(s.count);
  auto key = [](const ondara_socket_record& r) { return std::tuple(r.tgid, r.fd); };
  std::sort(begin, end, [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // Threads that share their files are walked once, but a thread with files of its own lists
  // its group's id again.
  s.count = static_cast<std::size_t>(std::unique(begin, end, [&](const auto& a, const auto& b) { return key(a) == key(b); }) - begin);
  // Which processes live, read after the descriptors: a process gone in between counts as gone.
  s.live.clear();
  s.live_read = false;
  if (auto leaders = s.iterators->read_leaders(s.leaders)) {
    s.live.reserve(*leaders);
    for (std::size_t i = 0; i < *leaders; ++i) s.live.push_back(s.leaders[i].tgid);
    std::sort(s.live.begin(), s.live.end());
    s.live_read = true;
  }
  return true;
}

bool SocketOwners::connections_known() const { return impl_->netns != 0; }

std::size_t SocketOwners::inet_of(std::int32_t pid, std::size_t max_count, std::vector<InetSocket>& out) const {
  out.clear();
  const auto& s = *impl_;
  const auto begin = s.records.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(s.count);
  auto it = std::lower_bound(begin, end, pid, [](const ondara_socket_record& r, std::int32_t p) { return r.tgid < p; });
  std::size_t held = 0;
  for (; it != end && it->tgid == pid && held < max_count; ++it, ++held) {
    const ondara_socket_record& r = *it;
    if (r.family != AF_INET && r.family != AF_INET6) continue;
    if (r.netns != s.netns && r.netns != 0) continue;  // 0: a kernel without network namespaces
    if (r.protocol != IPPROTO_TCP && r.protocol != IPPROTO_UDP) continue;
    // A TCP socket that has closed (or never bound) is in none of the tables the dump walks.
    if (r.protocol == IPPROTO_TCP && r.state == kTcpClose) continue;
    InetSocket& socket = out.emplace_back();
    socket.inode = r.inode;
    socket.family = r.family == AF_INET ? SocketFamily::Inet4 : SocketFamily::Inet6;
    socket.protocol = r.protocol == IPPROTO_TCP ? SocketProtocol::Tcp : SocketProtocol::Udp;
    socket.state = r.state;
    std::memcpy(socket.remote.data(), r.remote, r.family == AF_INET ? 4 : 16);
    socket.local_port = r.local_port;
    socket.remote_port = r.remote_port;
  }
  return held;
}

std::optional<bool> SocketOwners::alive(std::int32_t pid) const {
  if (!impl_->live_read) return std::nullopt;
  return std::binary_search(impl_->live.begin(), impl_->live.end(), pid);
}

void SocketOwners::of(std::int32_t pid, std::size_t max_count, std::vector<std::uint64_t>& out) const {
  out.clear();
  const auto begin = impl_->records.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(impl_->count);
  auto it = std::lower_bound(begin, end, pid, [](const ondara_socket_record& r, std::int32_t p) { return r.tgid < p; });
  for (; it != end && it->tgid == pid && out.size() < max_count; ++it) out.push_back(it->inode);
}

void SocketOwners::each(const std::function<void(std::int32_t pid, std::uint64_t inode)>& visit) const {
  for (std::size_t i = 0; i < impl_->count; ++i) visit(impl_->records[i].tgid, impl_->records[i].inode);
}

}  // namespace ondac::sys
