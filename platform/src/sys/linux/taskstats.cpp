/*
 * Asks the kernel over a generic-netlink socket for a thread group's context switches. The
 * constructor first looks up the family's number by name, then tries a query on its own process,
 * and closes the socket if either fails. Each query is built by request(), sent and answered in
 * exchange(), and decoded by a parser. The descriptor doubles as the state: once it is -1 the
 * client stays disabled. Calls share the socket and sequence number without a lock, so they must
 * not overlap.
 */
#include "sys/linux/taskstats.hpp"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ondac::sys {
namespace {

// One generic-netlink request with one attribute.
std::vector<std::uint8_t> request(std::uint16_t family, std::uint8_t command, std::uint16_t attr_type,
                                  const void* value, std::size_t value_len, std::uint32_t sequence) {
  // The attribute's length leaves out its padding while the message's includes it. A 4-byte id
  // gives 8 and a message of 16 + 4 + 8 = 28 bytes; a 10-byte name gives 14, padded to 16, and a
  // message of 36.
  const std::size_t attr_len = NLA_HDRLEN + value_len;
  std::vector<std::uint8_t> out(NLMSG_HDRLEN + GENL_HDRLEN + NLA_ALIGN(attr_len));
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(out.size());
  h.nlmsg_type = family;
  h.nlmsg_flags = NLM_F_REQUEST;
  h.nlmsg_seq = sequence;
  genlmsghdr g{};
  g.cmd = command;
  g.version = 1;
  nlattr a{};
  a.nla_len = static_cast<std::uint16_t>(attr_len);
  a.nla_type = attr_type;
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + NLMSG_HDRLEN, &g, sizeof g);
  std::memcpy(out.data() + NLMSG_HDRLEN + GENL_HDRLEN, &a, sizeof a);
  std::memcpy(out.data() + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, value, value_len);
  return out;
}

// Sends and receives one message; gives the received length or -errno.
ssize_t exchange(int fd, const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>& reply) {
  // The port id stays 0, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return -errno;
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    const auto n = ::recvfrom(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (from.nl_pid != 0) continue;  // only the kernel may answer
    return n;
  }
}

}  // namespace

TaskstatsClient::TaskstatsClient() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (fd_ < 0) return;
  // Limits each wait for an answer to one second; a timeout then comes back from exchange() as a
  // negative result.
  timeval timeout{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  static constexpr char kName[] = TASKSTATS_GENL_NAME;
  auto req = request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, kName, sizeof kName, ++sequence_);
  std::vector<std::uint8_t> reply(8192);
  const auto n = exchange(fd_, req, reply);
  int error = 0;
  auto id = n > 0 ? parse::parse_family_id(std::span(reply.data(), static_cast<std::size_t>(n)), error) : std::nullopt;
  if (!id) {
    disable();
    return;
  }
  // Must be set before the query below, which sends it as the message type.
  family_ = *id;
  // One query of this process tells whether the kernel answers this caller at all.
  if (!switches(static_cast<std::int32_t>(::getpid()))) disable();
}

TaskstatsClient::~TaskstatsClient() { disable(); }

void TaskstatsClient::disable() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, as when the destructor follows an earlier refusal.
  fd_ = -1;
}

std::optional<parse::TaskSwitches> TaskstatsClient::switches(std::int32_t tgid) {
  if (fd_ < 0) return std::nullopt;
  const std::uint32_t id = static_cast<std::uint32_t>(tgid);
  auto req = request(family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_TGID, &id, sizeof id, ++sequence_);
  std::vector<std::uint8_t> reply(2048);
  const auto n = exchange(fd_, req, reply);
  if (n <= 0) {
    disable();  // a kernel that stops answering is not asked again
    return std::nullopt;
  }
  auto parsed = parse::parse_taskstats_reply(std::span(reply.data(), static_cast<std::size_t>(n)));
  // Other errors, such as a group that has ended, leave the client open for the next query.
  if (parsed.error == EPERM || parsed.error == EACCES) disable();  // no CAP_NET_ADMIN: never answered
  return parsed.switches;
}

}  // namespace ondac::sys
