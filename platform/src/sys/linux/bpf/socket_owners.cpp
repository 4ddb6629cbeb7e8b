// The socket descriptors of every process from the kernel's task-file iterator.

#include <algorithm>
#include <tuple>

#include "sys/fds.hpp"
#include "sys/linux/bpf/task_iter.hpp"

namespace ondac::sys {

struct SocketOwners::Impl {
  std::unique_ptr<bpf::TaskIterators> iterators;
  std::vector<ondara_socket_record> records;  // ascending by process and descriptor
  std::size_t count = 0;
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
  auto loaded = bpf::TaskIterators::load();
  if (!loaded) {
    reason = std::move(loaded).error();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->iterators = std::move(loaded).value();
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
  return true;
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
