#pragma once
// Open descriptors of a process and the sockets behind them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/proc.hpp"

namespace ondac::sys {

struct FdEntry {
  std::int32_t fd = 0;
  std::string target;  // the link text: a path, "socket:[123]", "pipe:[45]", "anon_inode:[eventfd]"
};

// What a descriptor's link text names.
struct FdTarget {
  enum class Kind : std::uint8_t { Path, Socket, Pipe, AnonInode, Other };
  Kind kind = Kind::Other;
  std::uint64_t inode = 0;  // sockets and pipes
  std::string name;         // the path, or the anonymous inode's kind ("eventfd", "pidfd")
  bool operator==(const FdTarget&) const = default;
};

FdTarget fd_target(std::string_view link);

// Descriptors in ascending order, at most max_count; a descriptor closed while it is read is left out.
SysResult<std::vector<FdEntry>> list_fds(const Roots& roots, std::int32_t pid, std::size_t max_count);

// Calls `visit` for the descriptors in ascending order (of at most max_count listed), reading each
// link only when its turn comes, and stops reading as soon as `visit` returns false. A descriptor
// closed while it is read is skipped. Gives the number of links read.
SysResult<std::size_t> visit_fds(const Roots& roots, std::int32_t pid, std::size_t max_count,
                                 const std::function<bool(const FdEntry&)>& visit);

// Number of open descriptors.
SysResult<std::uint32_t> count_fds(const Roots& roots, std::int32_t pid);

// Whether the descriptors of a process may be listed: 0, or the errno `list_fds` would fail with
// when it opens the folder. Lists nothing.
int fd_folder_access(const Roots& roots, std::int32_t pid);

// The socket inodes behind each process's descriptors, remembered per process run and listed again
// only when the process may have changed its descriptors. A process opens, closes, duplicates,
// accepts and receives descriptors only while one of its threads runs, and a fork is a new pid: so
// when the process's CPU clock, read before its last listing, has not moved, and a pidfd opened
// before that listing shows that the run still holds the pid, that listing stands (a refusal to
// list, too: access depends on credentials only the process itself changes). Otherwise the
// folder is listed again. For live processes only (the pids must be real); not thread-safe.
class SocketInodes {
 public:
  // At most `max_kept` runs are remembered (each holds a pidfd); past that a process is listed at
  // every call. `max_kept` 0 remembers nothing.
  SocketInodes(Roots roots, std::size_t max_kept);
  ~SocketInodes();
  SocketInodes(const SocketInodes&) = delete;
  SocketInodes& operator=(const SocketInodes&) = delete;

  // The socket inodes behind the process's descriptors, in ascending descriptor order (one per
  // descriptor; of at most max_count descriptors read), into `out`, valid until the next call;
  // gives 0 or the errno `list_fds` fails with.
  int of(std::int32_t pid, std::size_t max_count, const std::vector<std::uint64_t>*& out);
  // 0, or the errno listing the folder fails with (as `fd_folder_access`): from the remembered
  // reading when it stands, else by opening the folder (no listing), which is remembered.
  int access(std::int32_t pid);
  // Starts a round (a scan over every process): the runs not asked about since the previous
  // round started are forgotten.
  void next_round();

  // Folder listings made, and runs remembered now (for tests and benchmarks).
  std::uint64_t listings() const;
  std::size_t kept() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct InetSocket;

// Every process's socket descriptors in one pass of a kernel iterator over every task's files
// (BPF), where this process may load it: one reading per scan instead of a descriptor folder
// walked per process. Not thread-safe.
class SocketOwners {
 public:
  // Loaded, or null with `reason` set: a build without it, no right to load BPF, a kernel that
  // refuses it, or ONDACD_PROCESS_READER=proc.
  static std::unique_ptr<SocketOwners> load(std::string& reason);
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  // Reads every process's socket descriptors now, then which processes live; false (and nothing
  // held) when the descriptors could not be read.
  bool read();
  // The socket inodes behind the process's descriptors as last read, in ascending descriptor
  // order, at most `max_count`, into `out`.
  void of(std::int32_t pid, std::size_t max_count, std::vector<std::uint64_t>& out) const;
  // Whether the last read tells each socket's connection (below): false where this process's
  // network namespace cannot be told.
  bool connections_known() const;
  // The TCP and UDP sockets (IPv4 and IPv6) behind the process's descriptors as last read, in
  // ascending descriptor order (of at most `max_count` socket descriptors), into `out`: those
  // of this process's network namespace that the kernel's socket tables list (`read_socket_table`),
  // as that lists them, the local address left out. Gives the number of socket descriptors the
  // process held, of any kind.
  std::size_t inet_of(std::int32_t pid, std::size_t max_count, std::vector<InetSocket>& out) const;
  // Whether the process lived when the last read ended (a zombie does); absent when that could
  // not be read.
  std::optional<bool> alive(std::int32_t pid) const;
  // Every process's socket inodes as last read, ascending by process and descriptor.
  void each(const std::function<void(std::int32_t pid, std::uint64_t inode)>& visit) const;

 private:
  struct Impl;
  explicit SocketOwners(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// How many runs a `SocketInodes` may remember: a sixteenth of the descriptors this process may
// open (the limit raised to its ceiling first) beyond 4096, none below; the kept process files
// take most of the rest.
std::size_t socket_inodes_budget();

enum class SocketFamily : std::uint8_t { Inet4, Inet6, Unix, Other };
enum class SocketProtocol : std::uint8_t { Tcp, Udp, Other };

// One internet socket of the machine.
struct InetSocket {
  std::uint64_t inode = 0;
  SocketFamily family = SocketFamily::Inet4;
  SocketProtocol protocol = SocketProtocol::Tcp;
  std::uint8_t state = 0;  // the kernel's TCP state number; UDP sockets use the same numbering
  std::array<std::uint8_t, 16> local{};   // IPv4 in the first 4 bytes
  std::array<std::uint8_t, 16> remote{};
  std::uint16_t local_port = 0;   // host order
  std::uint16_t remote_port = 0;  // host order
  bool operator==(const InetSocket&) const = default;
};

// Every TCP and UDP socket (IPv4 and IPv6) of the machine's network namespace, and the inodes of its
// Unix sockets. The error is a text for logs.
struct SocketTable {
  std::vector<InetSocket> inet;
  std::vector<std::uint64_t> unix_inodes;  // sorted
};
Result<SocketTable, std::string> read_socket_table(bool with_unix);

}  // namespace ondac::sys
