#include "sys/netstat_feed.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/log.hpp"
#include "sys/clock.hpp"
#include "sys/fds.hpp"
#include "sys/linux/bpf/task_iter.hpp"
#include "sys/linux/bpf/tcp_opens.hpp"
#include "sys/linux/fileio.hpp"
#include "sys/linux/netlink.hpp"
#include "sys/linux/parse/pid_order.hpp"
#include "sys/linux/parse/proc_stat.hpp"
#include "sys/linux/parse/tcp_close.hpp"
#include "sys/linux/parse/tcp_diag.hpp"
#include "sys/mul_div.hpp"

namespace ondac::sys {

namespace {

constexpr std::string_view kNetFeedTarget = "ondac_platform::netstat_feed";


// Every TCP state with a full socket behind it: listening sockets move no bytes, and time-wait
// and request sockets carry no counters (their socket's final counts came with its destroy notice).
constexpr std::uint32_t kNetFeedStates = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) |
                                         (1u << 8) | (1u << 9) | (1u << 11);

struct NetFeedRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The older request form, which the kernel answers for both families in one walk of its socket
// table (the table is shared by both, and a walk costs about a millisecond on a large machine
// whatever the sockets in it).
struct NetFeedBothRequest {
  nlmsghdr header;
  inet_diag_req body;
};

Result<bool, int> netfeed_send(std::span<const std::uint8_t> request, std::vector<parse::TcpCounted>& out) {
  int error = 0;
  auto sent = netlink::dump(NETLINK_SOCK_DIAG, request, [&](std::span<const std::uint8_t> bytes) {
    const auto walk = parse::parse_tcp_counted(bytes, out);
    if (walk.end == parse::NetlinkEnd::BufferEnd) return false;
    error = walk.error;
    return true;
  });
  if (!sent) return Failure{sent.error()};
  if (error != 0) return Failure{error};
  return true;
}

// One dump of the TCP sockets of a family with their counters, appended to `out`.
Result<bool, int> netfeed_dump(std::uint8_t family, std::vector<parse::TcpCounted>& out) {
  NetFeedRequest req{};
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.body.sdiag_family = family;
  req.body.sdiag_protocol = IPPROTO_TCP;
  req.body.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  req.body.idiag_states = kNetFeedStates;
  return netfeed_send(std::span(reinterpret_cast<const std::uint8_t*>(&req), sizeof req), out);
}

// One exact look-up: a socket asked for by its family, both ends, interface and cookie. The kernel
// finds it in its hash tables without walking them, and answers it as a dump would list it (or
// with an error).
struct NetFeedLookUp {
  nlmsghdr header;
  inet_diag_req_v2 body;
};
static_assert(sizeof(NetFeedLookUp) == NLMSG_ALIGN(sizeof(NetFeedLookUp)), "look-ups are sent back to back");

// Look-ups sent at once: their answers (about a kilobyte each with the buffer's overhead) fit the
// default receive buffer, which drops what does not fit.
constexpr std::size_t kLookUpBatch = 32;

// One dump of the TCP sockets of both families, appended to `out`.
Result<bool, int> netfeed_dump_both(std::vector<parse::TcpCounted>& out) {
  NetFeedBothRequest req{};
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = TCPDIAG_GETSOCK;
  req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.body.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  req.body.idiag_states = kNetFeedStates;
  return netfeed_send(std::span(reinterpret_cast<const std::uint8_t*>(&req), sizeof req), out);
}

// Longest time without a walk of the socket table where the kernel tells each new socket. Every
// full TCP socket enters the table through a connect (SYN_SENT) or as a listener's child
// (SYN_RECV), both told; the walk only bounds how long a socket could go unseen were that ever
// not so.
constexpr std::int64_t kToldQuietWalkNs = 60'000'000'000;

// The TCP states a told socket is counted in: the feed's states but the closed one.
constexpr std::uint32_t kToldStates = kNetFeedStates & ~(1u << 7);

// Descriptors read per process in an owner search.
constexpr std::size_t kOwnerDescriptorLimit = 1u << 20;

class LinuxNetstatFeed final : public NetstatFeed {
 public:
  LinuxNetstatFeed(NetstatSink& sink, NetstatFeedOptions options)
      : sink_(sink),
        options_(std::move(options)),
        holders_(options_.roots, live() ? socket_inodes_budget() : 0) {
    // Loading the kernel passes takes a good part of a second on a busy machine: a feed with a
    // thread of its own loads them there, before its first work, and its owner starts at once.
    if (!options_.own_thread) load_kernel_passes();
  }

  // Where it loads, one kernel pass over every process's descriptors answers a whole owner
  // search, and no process's descriptor folder is listed (nor its pidfd kept). Where it loads, the
  // kernel tells each new TCP socket as it opens, and the socket is asked for alone: the table is
  // walked only when a socket's ends were not told (a connect or an accept still under way),
  // records were lost, or more sockets opened than were told. A count of opens given by tests
  // keeps the feed to that count. Runs where `work` runs, before it first does.
  void load_kernel_passes() {
    if (live()) {
      std::string reason;
      owners_ = SocketOwners::load(reason);
    }
    // It tells each closing socket too, with its final counts and the process that last called on
    // it: the bytes a socket moved since its last reading, or in its whole life when it opened and
    // closed between two, are counted. Its processes are named by the machine's first pid
    // namespace, so elsewhere only the closes of sockets already seen are counted.
    if (options_.tcp_records) {
      std::lock_guard lock(mutex_);
      work_done_.opens_told = work_done_.closes_told = records_told_ = true;
      work_done_.udp_users_told = static_cast<bool>(options_.udp_records);
      owners_named_ = true;
    } else if (live() && !options_.tcp_opens) {
      std::string reason;
      open_events_ = bpf::TcpOpenEvents::load(reason);
      if (!open_events_) {
        log::debug(kNetFeedTarget, "new TCP sockets are found by walking the socket table: " + reason);
      }
      owners_named_ = bpf::in_first_pid_namespace().value_or(false);
      std::lock_guard lock(mutex_);
      work_done_.opens_told = open_events_ != nullptr;
      work_done_.closes_told = open_events_ != nullptr && owners_named_;
      work_done_.udp_users_told = work_done_.closes_told && open_events_->tells_udp_users();
      records_told_ = open_events_ != nullptr;
    }
  }

  ~LinuxNetstatFeed() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake();
      thread_.join();
    }
  }

  Result<bool, std::string> open();

  std::optional<std::string> tcp_error() const override { return tcp_error_; }
  std::optional<std::string> udp_error() const override {
    return std::string("sock_diag UDP counters unavailable (no per-socket byte counts)");
  }

  std::uint64_t query_all() override {
    std::uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      query_wanted_ = true;
      number = ++queries_asked_;
    }
    wake();
    return number;
  }

  std::uint64_t queries_answered() const override {
    std::lock_guard lock(mutex_);
    return queries_answered_;
  }

  void query_description(std::uint64_t source) override {
    std::lock_guard lock(mutex_);
    describe_wanted_.push_back(source);
  }

  void step() override {
    drain_destroyed();
    work();
  }

  NetstatFeedWork work_done() const override {
    std::lock_guard lock(mutex_);
    return work_done_;
  }

 private:
  struct Known {
    std::uint64_t inode = 0;
    NetRemote remote;
    std::uint8_t family = 0;
    std::array<std::uint8_t, 48> id{};  // the kernel's socket id, for exact look-ups
    std::optional<NetOwner> owner;
    std::uint32_t first_round = 0;  // owner search round in which the socket appeared
    bool missing = false;           // not in the last dump; its destroy notice may still come
  };

  void wake() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
  }

  bool live() const { return options_.roots.proc == "/proc" && !options_.roots.errno_sidecars; }
  void run();
  void drain_destroyed();
  void work();
  bool refresh(std::vector<std::uint64_t>& fresh);
  bool take_records();
  void closed(const parse::TcpClosed& c);
  bool dump(std::vector<parse::TcpCounted>& sockets);
  bool look_up(std::vector<parse::TcpCounted>& sockets);
  void count_work(bool walked);
  bool dump_failed(int error);
  void find_owners(std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& wanted);
  void find_owners_at_once(std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& wanted);
  bool search_process(std::int32_t pid, std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& wanted);
  std::optional<std::uint64_t> start_of(std::int32_t pid) const;
  std::vector<std::int32_t> list_processes() const;
  void check_runs();
  std::optional<std::uint64_t> tcp_opens();

  NetstatSink& sink_;
  NetstatFeedOptions options_;
  fileio::KeptFile snmp_;  // the namespace's protocol counters, kept open: one read a refresh
  std::optional<std::string> tcp_error_;
  fileio::Fd destroy_;  // destroy notices of TCP sockets, when this process may subscribe
  fileio::Fd wake_;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards the requests and the work counts
  NetstatFeedWork work_done_;
  bool query_wanted_ = false;
  std::uint64_t queries_asked_ = 0;     // numbers given by query_all
  std::uint64_t queries_answered_ = 0;  // the latest of them answered
  bool stop_ = false;
  std::vector<std::uint64_t> describe_wanted_;

  // Owned by the feed's thread (or the caller of step).
  std::unordered_map<std::uint64_t, Known> known_;
  std::unordered_map<std::uint64_t, parse::TcpCounted> finals_;
  std::unordered_map<std::int32_t, std::uint64_t> runs_;  // pid to start stamp of reported owners
  SocketInodes holders_;  // the socket inodes behind each process's descriptors
  std::unique_ptr<SocketOwners> owners_;  // the same for every process at once, where BPF loads
  std::vector<std::int32_t> scan_pids_;
  std::size_t scan_cursor_ = 0;
  std::uint32_t scan_round_ = 0;
  bool dump_failing_ = false;
  std::vector<parse::TcpCounted> sockets_;      // the last dump
  std::unordered_set<std::uint64_t> present_;   // cookies of the last dump
  std::optional<std::uint64_t> dumped_opens_;   // the namespace's TCP opens read before the last dump
  bool opens_settled_ = false;                  // ... the same before the dump before it
  std::int64_t dumped_at_ = 0;
  bool both_at_once_ = true;  // the kernel answers the one-walk request of both families
  fileio::Fd look_ups_;       // the socket exact look-ups are sent on, opened at the first
  bool look_ups_off_ = false;  // the kernel left a look-up unanswered: walk the table only
  std::uint32_t look_up_seq_ = 0;
  std::vector<NetFeedLookUp> look_up_requests_;
  std::vector<std::uint8_t> look_up_buffer_;

  // New sockets told by the kernel, where it tells them.
  struct Told {
    std::uint8_t family = 0;
    std::array<std::uint8_t, 48> id{};
  };
  std::unique_ptr<bpf::TcpOpenEvents> open_events_;
  std::vector<ondara_tcp_close> open_records_;
  std::vector<ondara_udp_user> udp_records_;
  std::unordered_map<std::uint64_t, Told> told_;  // by cookie: told with both ends, not known yet
  std::unordered_set<std::uint64_t> half_open_;  // told opening, its ends not told yet
  std::uint64_t told_opens_ = 0;                  // sockets told entering the counted states
  std::optional<std::uint64_t> walked_opens_;     // the namespace's opens read before the last walk
  std::uint64_t walked_told_ = 0;                 // ... and the sockets told by then
  bool records_told_ = false;                     // the kernel tells new and closing sockets
  bool records_whole_ = true;                     // no record lost since the last query
  bool records_lost_ = false;                     // the last records taken told of a loss
  // Sockets told closed since the last dump began: a dump made while one was being closed may still
  // list it, and it must not come back as a new socket.
  std::unordered_set<std::uint64_t> ended_;
  bool closes_counted_ = false;  // the first answer is in: closes of sockets never seen are counted
  bool owners_named_ = false;    // the records' process ids are this namespace's
};

Result<bool, std::string> LinuxNetstatFeed::open() {
  const int probe = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (probe < 0) return Failure{std::string("socket(NETLINK_SOCK_DIAG) failed: ") + std::strerror(errno)};
  ::close(probe);

  std::vector<parse::TcpCounted> first;
  both_at_once_ = static_cast<bool>(netfeed_dump_both(first));
  if (auto dumped = both_at_once_ ? Result<bool, int>(true) : netfeed_dump(AF_INET, first); !dumped) {
    tcp_error_ = std::string("sock_diag TCP dump failed (") + std::strerror(dumped.error()) + ")";
    return true;
  }

  // Final counts of closing sockets; subscribing needs CAP_NET_ADMIN. Without it a socket's bytes
  // since the last query are missed when it closes.
  if (options_.destroy_notices) {
    destroy_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  }
  if (destroy_.valid()) {
    const int size = 4 << 20;
    if (::setsockopt(destroy_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(destroy_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
    if (::bind(destroy_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      log::info(kNetFeedTarget, std::string("sock_diag destroy notices unavailable (") + std::strerror(errno) +
                                    "): bytes of a socket's last moments before it closes are not counted");
      destroy_.reset();
    }
  }

  if (!options_.own_thread) return true;
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!wake_.valid()) return Failure{std::string("eventfd failed: ") + std::strerror(errno)};
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return Failure{std::string("thread ondac.netstat could not be started: ") + e.what()};
  }
  return true;
}

void LinuxNetstatFeed::run() {
  ::pthread_setname_np(::pthread_self(), "ondac.netstat");
  load_kernel_passes();
  for (;;) {
    // The ring of told sockets wakes this thread when it is half full, to be drained before it
    // overflows.
    pollfd fds[3] = {{wake_.get(), POLLIN, 0},
                     {destroy_.valid() ? destroy_.get() : -1, POLLIN, 0},
                     {open_events_ ? open_events_->wake_fd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(kNetFeedTarget, std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) drain_destroyed();
    if (fds[2].revents != 0) take_records();
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake_.get(), &count, sizeof count);
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      work();
    }
  }
}

void LinuxNetstatFeed::drain_destroyed() {
  if (!destroy_.valid()) return;
  std::vector<std::uint8_t> buffer(32768);
  std::vector<parse::TcpCounted> closed;
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    const auto n = ::recvfrom(destroy_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;  // ENOBUFS: notices were dropped, read on
      break;
    }
    if (n == 0) break;
    if (from.nl_pid != 0) continue;  // only the kernel speaks here
    parse::parse_tcp_counted(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), closed);
  }
  // A socket never seen in a dump closed before its owner could be known: nothing to credit.
  for (auto& c : closed) {
    if (known_.contains(c.cookie)) finals_[c.cookie] = c;
  }
}

// The dump: new sockets, counts of all, final counts and removals of the closed ones. False when
// the kernel did not answer.
bool LinuxNetstatFeed::refresh(std::vector<std::uint64_t>& fresh) {
  // A TCP socket with counters enters the kernel's table only by a connect or an accepted
  // connection, each counted in the namespace's opens before this read. With no socket known and
  // no open since before the last two dumps (an accepted connection is counted just before it is
  // put in the table, so one dump may miss it, never two), the table holds nothing to count and
  // its walk is skipped. A socket put in the table otherwise (restored by a checkpoint tool) is
  // found by the dump made at least every `quiet_walk_ns`.
  //
  // For the same reason, while sockets are known and nothing was opened, the table holds no socket
  // but the known ones: each is asked for alone, by its address and cookie, and answered as a
  // dump would list it, with no walk of the table.
  //
  // Where the kernel tells new sockets, each told one is asked for alone too, unless the records
  // may have missed one: the opens are read first, so every open they count was told by now.
  const auto opens = tcp_opens();
  const std::int64_t now = monotonic_ns();
  bool none_new = false;
  if (records_told_) {
    take_records();
    const bool told = std::exchange(records_whole_, true);
    none_new = told && half_open_.empty() && opens && walked_opens_ && *opens >= *walked_opens_ &&
               *opens - *walked_opens_ <= told_opens_ - walked_told_ &&
               now - dumped_at_ < std::max(options_.quiet_walk_ns, kToldQuietWalkNs);
  } else {
    none_new = opens && opens == dumped_opens_ && opens_settled_ && now - dumped_at_ < options_.quiet_walk_ns;
  }
  if (none_new && known_.empty() && told_.empty()) {
    drain_destroyed();
    finals_.clear();
    ended_.clear();
    closes_counted_ = true;
    return true;
  }
  sockets_.clear();
  const bool looked_up =
      none_new && known_.size() + told_.size() <= options_.look_up_most && look_up(sockets_);
  if (!looked_up) {
    sockets_.clear();
    if (!dump(sockets_)) return false;
    opens_settled_ = opens && opens == dumped_opens_;
    dumped_opens_ = opens;
    dumped_at_ = now;
    // The walk found whatever opened before it.
    half_open_.clear();
    walked_opens_ = opens;
    walked_told_ = told_opens_;
  }
  told_.clear();  // found now, or gone (kept for the next query when the kernel did not answer)
  count_work(!looked_up);
  const auto& sockets = sockets_;

  std::unordered_set<std::uint64_t>& present = present_;
  present.clear();
  for (const auto& s : sockets) {
    if (ended_.contains(s.cookie)) continue;  // told closed: its final counts are in
    present.insert(s.cookie);
    auto [it, inserted] = known_.try_emplace(s.cookie);
    if (inserted) {
      it->second = Known{s.inode, s.remote, s.family, s.id, std::nullopt, scan_round_, false};
      sink_.source_added(s.cookie);
      fresh.push_back(s.cookie);
    } else {
      it->second.missing = false;
      if (it->second.inode == 0) it->second.inode = s.inode;
      it->second.remote = s.remote;
      it->second.family = s.family;
      it->second.id = s.id;
    }
    sink_.counts(s.cookie, s.rx, s.tx);
  }
  // Sockets that closed during or since the dump: the kernel's records of their closes (written
  // before a socket leaves the table) and its notices are here by now, with the final counts.
  ended_.clear();
  if (records_told_) take_records();
  closes_counted_ = true;
  drain_destroyed();
  for (const auto& [cookie, last] : finals_) {
    auto it = known_.find(cookie);
    if (it == known_.end()) continue;
    present.erase(cookie);
    sink_.counts(cookie, last.rx, last.tx);
    sink_.removed(cookie);
    known_.erase(it);
  }
  finals_.clear();
  for (auto it = known_.begin(); it != known_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    if (destroy_.valid() && !it->second.missing) {
      it->second.missing = true;  // its destroy notice may follow
      ++it;
      continue;
    }
    sink_.removed(it->first);
    it = known_.erase(it);
  }
  return true;
}

// Every TCP socket of both families into `sockets`; false (said once per failing spell) when the
// kernel did not answer.
bool LinuxNetstatFeed::dump(std::vector<parse::TcpCounted>& sockets) {
  std::optional<int> both_error;
  if (both_at_once_) {
    auto dumped = netfeed_dump_both(sockets);
    if (dumped) {
      dump_failing_ = false;
      return true;
    }
    both_error = dumped.error();
    sockets.clear();
  }
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    auto dumped = netfeed_dump(family, sockets);
    if (dumped) continue;
    // A kernel without IPv6 has no IPv6 sockets to list.
    if (family == AF_INET6 && (dumped.error() == EAFNOSUPPORT || dumped.error() == ENOENT)) continue;
    return dump_failed(both_error.value_or(dumped.error()));
  }
  // The one-walk form failed where the per-family form works: this kernel has stopped taking it.
  both_at_once_ = false;
  dump_failing_ = false;
  return true;
}

// Takes the kernel's records of sockets that opened, moved on from half-open or closed since they
// were last taken; false (and so until the next query) when some may be missing.
bool LinuxNetstatFeed::take_records() {
  open_records_.clear();
  udp_records_.clear();
  bool whole = options_.tcp_records ? options_.tcp_records(open_records_)
                                    : open_events_->drain(open_records_, udp_records_);
  if (options_.tcp_records && options_.udp_records) options_.udp_records(udp_records_);
  // Runs that took UDP ports, kept among the runs whose end is told.
  for (const ondara_udp_user& u : udp_records_) {
    if (!owners_named_ || u.pid == 0 || u.pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      continue;
    }
    const NetOwner owner{static_cast<std::int32_t>(u.pid), mul_div(u.start_ns, ticks_per_second(), 1'000'000'000)};
    auto [run, inserted] = runs_.try_emplace(owner.pid, owner.start_ticks);
    if (!inserted && run->second < owner.start_ticks) run->second = owner.start_ticks;
    sink_.udp_user(owner);
  }
  if (options_.open_records_lost && options_.open_records_lost()) whole = false;
  if (!whole) {
    records_whole_ = false;
    if (!records_lost_) {
      log::info(kNetFeedTarget,
                "records of opening and closing TCP sockets were lost (the ring was full): the socket table is "
                "walked, and connections that closed unseen meanwhile are not counted");
    }
  }
  records_lost_ = !whole;
  const auto counted = [](std::uint8_t state) { return state < 32 && (kToldStates & (1u << state)) != 0; };
  for (const ondara_tcp_close& record : open_records_) {
    const ondara_tcp_open& r = record.socket;
    if (counted(r.new_state) && !counted(r.old_state)) ++told_opens_;
    if (!counted(r.new_state)) {  // it closed (or failed to connect)
      told_.erase(r.cookie);
      half_open_.erase(r.cookie);
      if (auto c = parse::closed_socket(record, kToldStates, ticks_per_second(), owners_named_)) closed(*c);
      continue;
    }
    if (known_.contains(r.cookie)) continue;
    // A connecting socket is put in the table (and gets its port) after the record of SYN_SENT,
    // an accepted child gets both its ends after the record of SYN_RECV: each is asked for when
    // it moves on, and a walk finds it while it has not.
    constexpr std::uint8_t kSynSent = 2;
    if (r.new_state == kSynSent || r.local_port == 0 || r.remote_port == 0) {
      half_open_.insert(r.cookie);
      continue;
    }
    half_open_.erase(r.cookie);
    inet_diag_sockid id{};
    id.idiag_sport = htons(r.local_port);
    id.idiag_dport = htons(r.remote_port);
    std::memcpy(id.idiag_src, r.local, sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, r.remote, sizeof id.idiag_dst);
    id.idiag_if = r.bound_if;
    id.idiag_cookie[0] = static_cast<std::uint32_t>(r.cookie);
    id.idiag_cookie[1] = static_cast<std::uint32_t>(r.cookie >> 32);
    Told& t = told_[r.cookie];
    t.family = static_cast<std::uint8_t>(r.family);
    static_assert(sizeof id == sizeof t.id);
    std::memcpy(t.id.data(), &id, sizeof id);
  }
  return whole;
}

// A socket the kernel told closed, with its final counts: a known one is counted to the end and
// removed; one never seen (it opened and closed between two queries) is reported whole, from its
// opening to its close, to the process that last called on it. One that closed before the first
// answer is part of what existed before it, and one without a known owner is credited to nobody.
void LinuxNetstatFeed::closed(const parse::TcpClosed& c) {
  ended_.insert(c.cookie);
  const auto note_run = [this](const NetOwner& owner) {
    auto [run, inserted] = runs_.try_emplace(owner.pid, owner.start_ticks);
    if (!inserted && run->second < owner.start_ticks) run->second = owner.start_ticks;
  };
  if (auto k = known_.find(c.cookie); k != known_.end()) {
    if (!k->second.owner && c.owner) {
      k->second.owner = c.owner;
      note_run(*c.owner);
      sink_.described(c.cookie, k->second.remote, c.owner);
    }
    // Its owner's names, so that the run can be named should it end before it is read.
    if (c.detail && k->second.owner == c.owner) sink_.run_detail(*c.owner, *c.detail);
    sink_.counts(c.cookie, c.rx, c.tx);
    sink_.removed(c.cookie);
    finals_.erase(c.cookie);
    known_.erase(k);
    return;
  }
  if (!closes_counted_ || !c.owner || (c.rx.value_or(0) == 0 && c.tx.value_or(0) == 0)) return;
  note_run(*c.owner);
  sink_.source_added(c.cookie);
  sink_.described(c.cookie, c.remote, c.owner);
  if (c.detail) sink_.run_detail(*c.owner, *c.detail);
  sink_.counts(c.cookie, c.rx, c.tx);
  sink_.removed(c.cookie);
}

void LinuxNetstatFeed::count_work(bool walked) {
  std::lock_guard lock(mutex_);
  ++(walked ? work_done_.walks : work_done_.look_ups);
}

// Each known socket, and each new one the kernel told, asked for alone into `sockets`, as a dump
// would list it: one that ended (no socket at its address, ENOENT, or another one there now,
// ESTALE) or left the counted states (time-wait keeps the cookie) is not there. False when an
// answer failed or never came; the caller walks the table instead.
bool LinuxNetstatFeed::look_up(std::vector<parse::TcpCounted>& sockets) {
  if (look_ups_off_) return false;
  if (!look_ups_.valid()) {
    look_ups_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!look_ups_.valid()) return false;
    // A kernel that stops answering must not hang the feed.
    timeval timeout{2, 0};
    ::setsockopt(look_ups_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  auto& requests = look_up_requests_;
  requests.clear();
  const auto ask = [&](std::uint8_t family, const std::array<std::uint8_t, 48>& id) {
    NetFeedLookUp& r = requests.emplace_back();
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    r.header.nlmsg_flags = NLM_F_REQUEST;
    r.body.sdiag_family = family;
    r.body.sdiag_protocol = IPPROTO_TCP;
    r.body.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    std::memcpy(&r.body.id, id.data(), sizeof r.body.id);
  };
  for (const auto& [cookie, k] : known_) ask(k.family, k.id);
  // New sockets the kernel told, by their ends and cookie.
  for (const auto& [cookie, t] : told_) {
    if (!known_.contains(cookie)) ask(t.family, t.id);
  }
  // The answer to a failed look-up may still come: the socket is not read from again.
  const auto failed = [this] {
    look_ups_.reset();
    return false;
  };
  look_up_buffer_.resize(32768);
  for (std::size_t at = 0; at < requests.size();) {
    const std::size_t n = std::min(kLookUpBatch, requests.size() - at);
    const std::uint32_t first = look_up_seq_ + 1;
    for (std::size_t i = 0; i < n; ++i) requests[at + i].header.nlmsg_seq = first + static_cast<std::uint32_t>(i);
    look_up_seq_ += static_cast<std::uint32_t>(n);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(look_ups_.get(), &requests[at], n * sizeof(NetFeedLookUp), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
      return failed();
    }
    // One answer per look-up: the socket, or an error.
    for (std::size_t answered = 0; answered < n;) {
      sockaddr_nl from{};
      socklen_t from_len = sizeof from;
      const auto got = ::recvfrom(look_ups_.get(), look_up_buffer_.data(), look_up_buffer_.size(), 0,
                                  reinterpret_cast<sockaddr*>(&from), &from_len);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          look_ups_off_ = true;
          log::info(kNetFeedTarget,
                    "sock_diag look-ups of single sockets went unanswered; the socket table is walked instead");
        }
        return failed();
      }
      if (from.nl_pid != 0) continue;  // only the kernel speaks here
      const std::size_t before = sockets.size();
      const auto answer = parse::parse_tcp_answer(
          std::span<const std::uint8_t>(look_up_buffer_.data(), static_cast<std::size_t>(got)), sockets);
      const std::uint32_t index = answer.seq - first;  // sequence numbers wrap
      if (index >= n) {  // not one of these look-ups (a late answer to a failed one)
        sockets.resize(before);
        continue;
      }
      ++answered;
      if (answer.walk.end == parse::NetlinkEnd::ErrorReply &&
          (answer.walk.error == ENOENT || answer.walk.error == ESTALE)) {
        continue;  // the socket ended
      }
      if (answer.walk.end != parse::NetlinkEnd::BufferEnd || sockets.size() != before + 1) return failed();
      const NetFeedLookUp& asked = requests[at + index];
      const parse::TcpCounted& s = sockets.back();
      const std::uint64_t cookie = static_cast<std::uint64_t>(asked.body.id.idiag_cookie[0]) |
                                   (static_cast<std::uint64_t>(asked.body.id.idiag_cookie[1]) << 32);
      if (s.cookie != cookie || s.state >= 32 || (kNetFeedStates & (1u << s.state)) == 0) sockets.resize(before);
    }
    at += n;
  }
  return true;
}

bool LinuxNetstatFeed::dump_failed(int error) {
  if (!dump_failing_) log::warn(kNetFeedTarget, std::string("sock_diag TCP dump failed: ") + std::strerror(error));
  dump_failing_ = true;
  return false;
}

void LinuxNetstatFeed::work() {
  bool query = false;
  std::uint64_t answers = 0;  // every query asked by now is answered by this one
  {
    std::lock_guard lock(mutex_);
    query = std::exchange(query_wanted_, false);
    answers = queries_asked_;
  }
  std::vector<std::uint64_t> fresh;
  if (query && !refresh(fresh)) query = false;  // unanswered: the owner's reads tell after 30 s
  // Descriptions asked for since the last step, and by the counts just delivered.
  std::vector<std::uint64_t> asked;
  {
    std::lock_guard lock(mutex_);
    asked.swap(describe_wanted_);
  }

  // Owners of new sockets, looked up at once, and of the sockets asked about.
  std::vector<std::uint64_t> describe = std::move(fresh);
  describe.insert(describe.end(), asked.begin(), asked.end());
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> wanted;
  std::unordered_set<std::uint64_t> described;
  for (auto it = describe.begin(); it != describe.end();) {
    auto k = known_.find(*it);
    if (k == known_.end() || !described.insert(*it).second) {
      it = describe.erase(it);
      continue;
    }
    // A socket searched for in two whole rounds has no owner this process can see.
    if (!k->second.owner && k->second.inode != 0 && scan_round_ < k->second.first_round + 2) {
      wanted[k->second.inode].push_back(*it);
    }
    ++it;
  }
  if (!wanted.empty()) find_owners(wanted);
  for (const auto cookie : describe) {
    const Known& k = known_.at(cookie);
    sink_.described(cookie, k.remote, k.owner);
  }
  if (query) {
    check_runs();
    {
      std::lock_guard lock(mutex_);
      queries_answered_ = answers;
    }
    sink_.query_done();
  }
}

std::vector<std::int32_t> LinuxNetstatFeed::list_processes() const {
  std::vector<std::int32_t> pids;
  DIR* d = ::opendir(options_.roots.proc.c_str());
  if (!d) return pids;
  while (const dirent* e = ::readdir(d)) {
    std::int32_t pid = 0;
    const auto len = std::strlen(e->d_name);
    auto [ptr, ec] = std::from_chars(e->d_name, e->d_name + len, pid);
    if (ec == std::errc() && ptr == e->d_name + len && pid > 0) pids.push_back(pid);
  }
  ::closedir(d);
  // Newest processes first: a new socket most often belongs to a young process.
  std::optional<std::int32_t> last_pid;
  if (auto text = fileio::read_file(options_.roots.proc + "/sys/kernel/ns_last_pid", options_.roots.errno_sidecars, 64)) {
    last_pid = parse::parse_last_pid(*text);
  }
  parse::sort_newest_first(pids, last_pid);
  return pids;
}

std::optional<std::uint64_t> LinuxNetstatFeed::tcp_opens() {
  if (options_.tcp_opens) return options_.tcp_opens();
  if (snmp_.path().empty()) snmp_ = fileio::KeptFile(options_.roots.proc + "/net/snmp", options_.roots.errno_sidecars);
  auto text = snmp_.read(16384);
  if (!text) return std::nullopt;
  return parse::parse_tcp_opens(*text);
}

std::optional<std::uint64_t> LinuxNetstatFeed::start_of(std::int32_t pid) const {
  auto text = fileio::read_file(options_.roots.proc + "/" + std::to_string(pid) + "/stat",
                                options_.roots.errno_sidecars, 4096);
  if (!text) return std::nullopt;
  auto fields = parse::parse_stat(*text);
  if (!fields) return std::nullopt;
  return fields->starttime;
}

// Reads the descriptors of one process (listed again only when it may have changed them); owners
// found leave `wanted`. False when it is empty.
bool LinuxNetstatFeed::search_process(std::int32_t pid,
                                      std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& wanted) {
  const std::vector<std::uint64_t>* inodes = nullptr;
  if (holders_.of(pid, kOwnerDescriptorLimit, inodes) != 0) return !wanted.empty();
  std::optional<std::uint64_t> start;
  for (const auto inode : *inodes) {
    auto w = wanted.find(inode);
    if (w == wanted.end()) continue;
    if (!start) start = start_of(pid);
    if (!start) break;  // the process ended while it was read
    const NetOwner owner{pid, *start};
    for (const auto cookie : w->second) known_.at(cookie).owner = owner;
    runs_[pid] = *start;
    wanted.erase(w);
    if (wanted.empty()) break;
  }
  return !wanted.empty();
}

void LinuxNetstatFeed::find_owners(std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& wanted) {
  if (owners_ && owners_->read()) {
    find_owners_at_once(wanted);
    return;
  }
  const std::int64_t deadline = monotonic_ns() + options_.owner_budget_ns;
  // Processes that own sockets already are the likeliest owners of new ones.
  std::vector<std::int32_t> owners;
  owners.reserve(runs_.size());
  for (const auto& [pid, start] : runs_) owners.push_back(pid);
  for (const auto pid : owners) {
    if (!search_process(pid, wanted) || monotonic_ns() >= deadline) return;
  }
  // Then every process in turn, going on where the last search stopped.
  int fresh_lists = 0;
  while (monotonic_ns() < deadline) {
    if (scan_cursor_ >= scan_pids_.size()) {
      if (++fresh_lists > 1) return;  // a whole round in this step
      scan_pids_ = list_processes();
      holders_.next_round();
      scan_cursor_ = 0;
      ++scan_round_;
      if (scan_pids_.empty()) return;
    }
    if (!search_process(scan_pids_[scan_cursor_++], wanted)) return;
  }
}

// The owners from one reading of every process's descriptors: a whole round. A socket held by
// several processes (inherited, passed) goes to the one the folder search would find first: a
// process that owns sockets already, else the newest.
void LinuxNetstatFeed::find_owners_at_once(std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& wanted) {
  ++scan_round_;
  std::optional<std::int32_t> last_pid;
  if (auto text = fileio::read_file(options_.roots.proc + "/sys/kernel/ns_last_pid", false, 64)) {
    last_pid = parse::parse_last_pid(*text);
  }
  // Larger is likelier: an owner already, then handed out later.
  auto rank = [&](std::int32_t pid) {
    const bool owner = runs_.contains(pid);
    const bool since_wrap = !last_pid || pid <= *last_pid;
    return std::tuple(owner, since_wrap, pid);
  };
  std::unordered_map<std::uint64_t, std::int32_t> found;
  owners_->each([&](std::int32_t pid, std::uint64_t inode) {
    if (!wanted.contains(inode)) return;
    auto [it, inserted] = found.try_emplace(inode, pid);
    if (!inserted && rank(pid) > rank(it->second)) it->second = pid;
  });
  for (const auto& [inode, pid] : found) {
    const auto start = start_of(pid);
    if (!start) continue;  // the process ended since
    auto w = wanted.find(inode);
    const NetOwner owner{pid, *start};
    for (const auto cookie : w->second) known_.at(cookie).owner = owner;
    runs_[pid] = *start;
    wanted.erase(w);
  }
}

// Reports the runs that own no socket now and have ended.
void LinuxNetstatFeed::check_runs() {
  if (runs_.empty()) return;
  std::unordered_set<std::int32_t> busy;
  for (const auto& [cookie, k] : known_) {
    if (k.owner) busy.insert(k.owner->pid);
  }
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (busy.contains(it->first)) {
      ++it;
      continue;
    }
    const auto start = start_of(it->first);
    if (start && *start == it->second) {
      ++it;
      continue;
    }
    sink_.run_ended(NetOwner{it->first, it->second});
    it = runs_.erase(it);
  }
}

}  // namespace

Result<std::unique_ptr<NetstatFeed>, std::string> open_netstat_feed(NetstatSink& sink, NetstatFeedOptions options) {
  auto feed = std::make_unique<LinuxNetstatFeed>(sink, std::move(options));
  if (auto opened = feed->open(); !opened) return Failure{std::move(opened).error()};
  return std::unique_ptr<NetstatFeed>(std::move(feed));
}

}  // namespace ondac::sys
