#include "sys/fds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "sys/linux/fileio.hpp"
#include "sys/linux/netlink.hpp"
#include "sys/linux/process_run.hpp"
#include "sys/linux/parse/fd_link.hpp"
#include "sys/linux/parse/sock_diag.hpp"

namespace ondac::sys {

using fileio::Fd;

namespace {

// Opens /proc/PID/fd for listing. Gives the descriptor or -errno.
int open_fd_folder(const Roots& roots, std::int32_t pid, Fd& dir_out) {
  if (pid <= 0) return -ESRCH;
  const int dir = fileio::open_dir(roots.proc + "/" + std::to_string(pid), roots.errno_sidecars, true);
  if (dir < 0) return dir;
  dir_out.reset(dir);
  if (roots.errno_sidecars) {
    const int probe = fileio::open_dir_at(dir, "fd", true, false);
    if (probe < 0) return probe;
    ::close(probe);
  }
  const int fds = ::openat(dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return -fileio::normalise(errno == ENOENT ? ESRCH : errno);
  return fds;
}

template <class F>
int for_each_fd(const Roots& roots, std::int32_t pid, F&& on_fd) {
  Fd dir;
  const int fds = open_fd_folder(roots, pid, dir);
  if (fds < 0) return -fds;
  DIR* d = ::fdopendir(fds);
  if (!d) {
    const int e = errno;
    ::close(fds);
    return fileio::normalise(e);
  }
  for (;;) {
    // The callback's own calls may set errno; only readdir's failure counts.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    std::int32_t fd = 0;
    const auto len = std::strlen(e->d_name);
    auto [ptr, ec] = std::from_chars(e->d_name, e->d_name + len, fd);
    if (ec != std::errc() || ptr != e->d_name + len) continue;
    if (!on_fd(::dirfd(d), fd, e->d_name)) break;
  }
  const int e = errno;
  ::closedir(d);
  // A process that exits while its folder is read ends the listing early; what was read stands.
  return e == ESRCH ? 0 : fileio::normalise(e);
}

}  // namespace

FdTarget fd_target(std::string_view link) { return parse::parse_fd_target(link); }

SysResult<std::vector<FdEntry>> list_fds(const Roots& roots, std::int32_t pid, std::size_t max_count) {
  std::vector<FdEntry> out;
  const int err = for_each_fd(roots, pid, [&](int dirfd, std::int32_t fd, const char* name) {
    auto target = fileio::read_link_at(dirfd, name, roots.errno_sidecars);
    if (target) out.push_back({fd, std::move(target).value()});
    return out.size() < max_count;
  });
  if (err != 0) return Failure{err};
  std::sort(out.begin(), out.end(), [](const FdEntry& a, const FdEntry& b) { return a.fd < b.fd; });
  return out;
}

SysResult<std::size_t> visit_fds(const Roots& roots, std::int32_t pid, std::size_t max_count,
                                 const std::function<bool(const FdEntry&)>& visit) {
  // The numbers first (a directory listing reads no link), then the links in order, one at a time.
  std::vector<std::int32_t> numbers;
  const int err = for_each_fd(roots, pid, [&](int, std::int32_t fd, const char*) {
    numbers.push_back(fd);
    return numbers.size() < max_count;
  });
  if (err != 0) return Failure{err};
  std::sort(numbers.begin(), numbers.end());
  Fd dir;
  const int fds = open_fd_folder(roots, pid, dir);
  // A process that exits after its listing leaves nothing more to read.
  if (fds == -ESRCH) return std::size_t{0};
  if (fds < 0) return Failure{-fds};
  const Fd folder(fds);
  std::size_t read = 0;
  for (const std::int32_t fd : numbers) {
    const std::string name = std::to_string(fd);
    auto target = fileio::read_link_at(folder.get(), name.c_str(), roots.errno_sidecars);
    ++read;
    if (!target) continue;
    if (!visit(FdEntry{fd, std::move(target).value()})) break;
  }
  return read;
}

SysResult<std::uint32_t> count_fds(const Roots& roots, std::int32_t pid) {
  std::uint32_t count = 0;
  const int err = for_each_fd(roots, pid, [&](int, std::int32_t, const char*) {
    ++count;
    return true;
  });
  if (err != 0) return Failure{err};
  return count;
}

int fd_folder_access(const Roots& roots, std::int32_t pid) {
  if (pid <= 0) return ESRCH;
  if (roots.errno_sidecars) {
    Fd dir;
    const int fds = open_fd_folder(roots, pid, dir);
    if (fds < 0) return -fds;
    ::close(fds);
    return 0;
  }
  // One open of the folder itself: a missing process and a missing folder both mean the process
  // is gone, as when the process folder is opened first.
  char path[512];
  const int len = std::snprintf(path, sizeof path, "%s/%d/fd", roots.proc.c_str(), pid);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) return ENAMETOOLONG;
  const int fds = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return fileio::normalise(errno == ENOENT ? ESRCH : errno);
  ::close(fds);
  return 0;
}

namespace {

std::optional<std::uint64_t> socket_inodes_cpu_ns(std::int32_t pid) {
  timespec ts{};
  if (::clock_gettime(pidrun::process_cpu_clock(pid), &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The inode of a "socket:[123]" link text.
std::optional<std::uint64_t> socket_inodes_of_link(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix || link.back() != ']') {
    return std::nullopt;
  }
  const auto digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  std::uint64_t inode = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return inode;
}

}  // namespace

struct SocketInodes::Impl {
  struct Run {
    Fd pidfd;  // opened before the listing: names the run listed, or an earlier one
    std::uint64_t cpu_ns = 0;  // the process CPU clock read before the listing
    int error = 0;             // the listing's errno (never ESRCH)
    bool listed = false;       // false: the folder was only opened, the inodes are unknown
    std::vector<std::uint64_t> inodes;
    bool asked = true;  // in this round
  };

  Roots roots;
  std::size_t max_kept = 0;
  std::unordered_map<std::int32_t, Run> runs;
  std::vector<std::pair<std::int32_t, std::uint64_t>> listed;  // scratch: descriptor, inode
  std::vector<std::uint64_t> scratch;
  std::uint64_t listings = 0;

  // The remembered run of `pid` when its listing still stands.
  Run* standing(std::int32_t pid) {
    auto it = runs.find(pid);
    if (it == runs.end()) return nullptr;
    Run& run = it->second;
    run.asked = true;
    const auto cpu = socket_inodes_cpu_ns(pid);
    // The clock names a pid, not a run: it was this run's only if the run still holds the pid
    // after the clock was read.
    if (!cpu || *cpu != run.cpu_ns || pidrun::pidfd_ended(run.pidfd.get())) return nullptr;
    return &run;
  }

  // Lists the folder into `into`: 0 or the errno.
  int list(std::int32_t pid, std::size_t max_count, std::vector<std::uint64_t>& into) {
    ++listings;
    into.clear();
    listed.clear();
    std::size_t read = 0;
    char link[64];
    // This process's own descriptors are looked at directly, not each through its link in the proc
    // folder (a path walk apiece): the daemon holds thousands (the process handles and files it
    // keeps for sampling) and runs before every scan, so it is listed at each.
    const bool own = roots.proc == "/proc" && !roots.errno_sidecars && pid == ::getpid();
    const int err = for_each_fd(roots, pid, [&](int dirfd, std::int32_t fd, const char* name) {
      if (own) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return true;  // closed while it was read
        ++read;
        if (S_ISSOCK(st.st_mode)) listed.emplace_back(fd, static_cast<std::uint64_t>(st.st_ino));
        return read < max_count;
      }
      const auto n = ::readlinkat(dirfd, name, link, sizeof link);
      if (n < 0) return true;  // closed while it was read
      ++read;
      if (static_cast<std::size_t>(n) < sizeof link) {
        if (auto inode = socket_inodes_of_link(std::string_view(link, static_cast<std::size_t>(n)))) {
          listed.emplace_back(fd, *inode);
        }
      }
      return read < max_count;
    });
    if (err != 0) return err;
    std::sort(listed.begin(), listed.end());
    for (const auto& [fd, inode] : listed) into.push_back(inode);
    return 0;
  }

  // The run of `pid` to remember a new reading in, its pidfd and clock fresh; null past the
  // budget or when the process cannot be named by a pidfd or its clock cannot be read.
  Run* fresh_run(std::int32_t pid) {
    auto it = runs.find(pid);
    if (it == runs.end() && runs.size() < max_kept) it = runs.try_emplace(pid).first;
    if (it == runs.end()) return nullptr;
    Run& run = it->second;
    run.asked = true;
    // A run that ended leaves its pid to another: that one is named by a pidfd opened now, before
    // its clock is read and its folder read.
    if (!run.pidfd.valid() || pidrun::pidfd_ended(run.pidfd.get())) run.pidfd.reset(pidrun::open_pidfd(pid));
    const auto cpu = run.pidfd.valid() ? socket_inodes_cpu_ns(pid) : std::nullopt;
    if (!cpu) {
      runs.erase(it);
      return nullptr;
    }
    run.cpu_ns = *cpu;
    return &run;
  }

  int of(std::int32_t pid, std::size_t max_count, const std::vector<std::uint64_t>*& out) {
    Run* run = standing(pid);
    if (run && run->listed) {
      out = &run->inodes;
      return run->error;
    }
    if (run && run->error != 0) {  // refused, and nothing since could change that
      out = &scratch;
      scratch.clear();
      return run->error;
    }
    run = fresh_run(pid);
    if (!run) {
      out = &scratch;
      return list(pid, max_count, scratch);
    }
    run->error = list(pid, max_count, run->inodes);
    run->listed = run->error == 0;
    if (run->error == ESRCH) {
      runs.erase(pid);
      out = &scratch;
      scratch.clear();
      return ESRCH;
    }
    out = &run->inodes;
    return run->error;
  }

  int access(std::int32_t pid) {
    if (const Run* run = standing(pid)) return run->error;
    Run* run = fresh_run(pid);
    const int err = fd_folder_access(roots, pid);
    if (!run) return err;
    if (err == ESRCH) {
      runs.erase(pid);
      return err;
    }
    run->error = err;
    run->listed = false;
    run->inodes.clear();
    return err;
  }
};

SocketInodes::SocketInodes(Roots roots, std::size_t max_kept) : impl_(std::make_unique<Impl>()) {
  impl_->roots = std::move(roots);
  impl_->max_kept = max_kept;
}

SocketInodes::~SocketInodes() = default;

int SocketInodes::of(std::int32_t pid, std::size_t max_count, const std::vector<std::uint64_t>*& out) {
  return impl_->of(pid, max_count, out);
}

int SocketInodes::access(std::int32_t pid) { return impl_->access(pid); }

void SocketInodes::next_round() {
  for (auto it = impl_->runs.begin(); it != impl_->runs.end();) {
    if (!it->second.asked) {
      it = impl_->runs.erase(it);
      continue;
    }
    it->second.asked = false;
    ++it;
  }
}

std::uint64_t SocketInodes::listings() const { return impl_->listings; }
std::size_t SocketInodes::kept() const { return impl_->runs.size(); }

std::size_t socket_inodes_budget() {
  const std::uint64_t n = raise_descriptor_limit();
  return n <= 4096 ? 0 : static_cast<std::size_t>((n - 4096) / 16);
}

namespace {

struct InetRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

struct UnixRequest {
  nlmsghdr header;
  unix_diag_req body;
};

// The older request form, which the kernel answers for TCP over both families in one walk of its
// socket table (shared by both families; a walk costs about a millisecond on a large machine
// whatever the sockets in it).
struct InetBothRequest {
  nlmsghdr header;
  inet_diag_req body;
};

// Whether the kernel answers the one-walk form (it could stop taking it some day).
std::atomic<bool> table_tcp_both_at_once{true};

Result<bool, std::string> dump_into(std::span<const std::uint8_t> request, SocketProtocol protocol,
                                    parse::DiagReplies& replies, const char* what) {
  auto sent = netlink::dump(NETLINK_SOCK_DIAG, request, [&](std::span<const std::uint8_t> bytes) {
    parse::parse_diag_messages(bytes, protocol, replies);
    return replies.done || replies.error != 0;
  });
  if (!sent) return Failure{std::string("socket diagnostics dump of ") + what + " failed: " + std::strerror(sent.error())};
  if (replies.error != 0) {
    return Failure{std::string("socket diagnostics dump of ") + what + " failed: " + std::strerror(replies.error)};
  }
  return true;
}

}  // namespace

Result<SocketTable, std::string> read_socket_table(bool with_unix) {
  SocketTable table;
  bool tcp_read = false;
  if (table_tcp_both_at_once.load(std::memory_order_relaxed)) {
    InetBothRequest req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = TCPDIAG_GETSOCK;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.idiag_states = ~0u;
    parse::DiagReplies replies;
    if (dump_into(std::span(reinterpret_cast<const std::uint8_t*>(&req), sizeof req), SocketProtocol::Tcp, replies,
                  "TCP")) {
      table.inet = std::move(replies.inet);
      tcp_read = true;
    }
  }
  const struct {
    std::uint8_t family;
    std::uint8_t protocol;
    SocketProtocol kind;
    const char* what;
  } dumps[] = {{AF_INET, IPPROTO_TCP, SocketProtocol::Tcp, "TCP over IPv4"},
               {AF_INET6, IPPROTO_TCP, SocketProtocol::Tcp, "TCP over IPv6"},
               {AF_INET, IPPROTO_UDP, SocketProtocol::Udp, "UDP over IPv4"},
               {AF_INET6, IPPROTO_UDP, SocketProtocol::Udp, "UDP over IPv6"}};
  for (const auto& d : dumps) {
    if (tcp_read && d.kind == SocketProtocol::Tcp) continue;
    InetRequest req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.sdiag_family = d.family;
    req.body.sdiag_protocol = d.protocol;
    req.body.idiag_states = ~0u;
    parse::DiagReplies replies;
    auto ok = dump_into(std::span(reinterpret_cast<const std::uint8_t*>(&req), sizeof req), d.kind, replies, d.what);
    if (!ok) {
      // A kernel without IPv6 has no IPv6 sockets to list.
      if (d.family == AF_INET6) continue;
      return Failure{std::move(ok).error()};
    }
    // The one-walk form failed where the per-family form works: this kernel has stopped taking it.
    if (d.kind == SocketProtocol::Tcp) table_tcp_both_at_once.store(false, std::memory_order_relaxed);
    table.inet.insert(table.inet.end(), replies.inet.begin(), replies.inet.end());
  }
  if (with_unix) {
    UnixRequest req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.sdiag_family = AF_UNIX;
    req.body.udiag_states = ~0u;
    parse::DiagReplies replies;
    if (dump_into(std::span(reinterpret_cast<const std::uint8_t*>(&req), sizeof req), SocketProtocol::Other, replies,
                  "Unix sockets")) {
      table.unix_inodes = std::move(replies.unix_inodes);
      std::sort(table.unix_inodes.begin(), table.unix_inodes.end());
    }
  }
  return table;
}

}  // namespace ondac::sys
