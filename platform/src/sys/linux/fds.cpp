#include "sys/fds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "sys/linux/fileio.hpp"
#include "sys/linux/netlink.hpp"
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

struct InetRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

struct UnixRequest {
  nlmsghdr header;
  unix_diag_req body;
};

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
