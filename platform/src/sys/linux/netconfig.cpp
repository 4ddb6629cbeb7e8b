/*
 * Gathers network configuration: the IPv4 addresses of interfaces that are up, the kind of each
 * link, an interface's name by its index and the name servers in use. Addresses come from
 * getifaddrs and link kinds from a netlink dump, while name servers are parsed from resolv.conf
 * text. When that text names nothing but the local systemd-resolved stub, the servers are taken
 * from the upstream list under the run folder. Nothing is kept between calls.
 */
#include "sys/netconfig.hpp"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "sys/linux/fileio.hpp"
#include "sys/linux/netlink.hpp"
#include "sys/linux/parse/rtnl_kind.hpp"
#include "sys/os_error.hpp"

namespace ondac::sys {
namespace netconfig_detail {

constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The loopback addresses systemd-resolved listens on. Other loopback addresses do not count, since
// a full resolver may be running there.
bool is_stub(Ipv4Addr a) {
  return a == Ipv4Addr{{127, 0, 0, 53}} || a == Ipv4Addr{{127, 0, 0, 54}};
}

// Absent file: nothing; other failures: the errno.
Result<std::optional<std::string>, int> read_optional(const std::string& path, bool sidecars) {
  auto text = fileio::read_file(path, sidecars, kMaxConfigBytes);
  if (text.ok()) return std::optional<std::string>(std::move(text).value());
  if (text.error() == ENOENT) return std::optional<std::string>{};
  return Failure{text.error()};
}

std::string config_error(int error) {
  return "cannot read the resolver configuration: " + std::string(std::strerror(error)) + " (os error " +
         std::to_string(error) + ")";
}

}  // namespace netconfig_detail

Result<std::vector<std::pair<std::string, Ipv4Addr>>, std::string> read_interface_addresses() {
  using namespace netconfig_detail;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Failure{os_error("getifaddrs", errno)};
  std::vector<std::pair<std::string, Ipv4Addr>> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // The address pointer may be null for an interface without one, so it is tested before the
    // family is read. An interface with two IPv4 addresses yields two entries.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) continue;
    sockaddr_in in{};
    std::memcpy(&in, a->ifa_addr, sizeof in);
    out.emplace_back(a->ifa_name, Ipv4Addr::from_bits(ntohl(in.sin_addr.s_addr)));
  }
  ::freeifaddrs(list);
  return out;
}

Result<std::map<std::string, std::string>, std::string> read_link_kinds() {
  using namespace netconfig_detail;
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  std::array<std::uint8_t, sizeof request> bytes{};
  std::memcpy(bytes.data(), &request, sizeof request);
  parse::KindReplies replies;
  // The dump may span several buffers, so replies carries the kinds found and the end state from
  // one call to the next.
  const auto dumped = netlink::dump(NETLINK_ROUTE, bytes, [&](std::span<const std::uint8_t> buffer) {
    parse::parse_kind_messages(buffer, replies);
    return replies.done;
  });
  if (!dumped.ok()) return Failure{os_error("rtnetlink RTM_GETLINK", dumped.error())};
  // The exchange itself can succeed while the kernel's reply holds an error, so both are checked.
  if (replies.error != 0) return Failure{os_error("rtnetlink RTM_GETLINK", replies.error)};
  return std::move(replies.kinds);
}

std::vector<Ipv4Addr> resolv_conf_servers(std::string_view text) {
  using namespace netconfig_detail;
  std::vector<Ipv4Addr> out;
  while (!text.empty()) {
    // On a last line without a newline, end is npos: the line takes all that remains and text
    // becomes empty, which ends the loop.
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Cuts the next word off the front of line, or gives an empty view when only blanks remain.
    // Each call moves line on, so the first yields the keyword and the second its value. A
    // carriage return counts as a blank, so CRLF files parse too.
    const auto word = [&]() {
      const auto start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) {
        line = {};
        return std::string_view{};
      }
      line.remove_prefix(start);
      const auto stop = line.find_first_of(" \t\r");
      const std::string_view w = line.substr(0, stop);
      line = stop == std::string_view::npos ? std::string_view{} : line.substr(stop);
      return w;
    };
    if (word() != "nameserver") continue;
    // A value that is no IPv4 address, such as an IPv6 server, is passed over; the others keep the
    // order of the text.
    if (const auto address = Ipv4Addr::parse(word())) out.push_back(*address);
  }
  return out;
}

std::optional<std::string> interface_name(int ifindex) {
  std::array<char, IF_NAMESIZE> name{};
  // The sign is tested before the cast, which would turn a negative index into a large positive
  // one.
  if (ifindex <= 0 || ::if_indextoname(static_cast<unsigned>(ifindex), name.data()) == nullptr) return std::nullopt;
  return std::string(name.data());
}

bool names_only_local_stub(const Roots& roots) {
  using namespace netconfig_detail;
  const auto main = read_optional(roots.etc + "/resolv.conf", roots.errno_sidecars);
  if (!main.ok() || !main.value()) return false;
  const auto servers = resolv_conf_servers(*main.value());
  // all_of is true for an empty list, so the emptiness test keeps a file without IPv4 servers from
  // passing as stub-only.
  return !servers.empty() && std::all_of(servers.begin(), servers.end(), is_stub);
}

Result<std::vector<Ipv4Addr>, std::string> read_resolver_addresses(const Roots& roots) {
  using namespace netconfig_detail;
  const auto main = read_optional(roots.etc + "/resolv.conf", roots.errno_sidecars);
  if (!main.ok()) return Failure{config_error(main.error())};
  if (!main.value()) return std::vector<Ipv4Addr>{};
  auto servers = resolv_conf_servers(*main.value());
  const bool only_stub = !servers.empty() && std::all_of(servers.begin(), servers.end(), is_stub);
  if (!only_stub) return servers;
  const auto upstream = read_optional(roots.run + "/systemd/resolve/resolv.conf", roots.errno_sidecars);
  if (!upstream.ok()) return Failure{config_error(upstream.error())};
  // Without the upstream list the stub's own address is returned, which leaves the caller a server
  // to ask.
  if (!upstream.value()) return servers;
  return resolv_conf_servers(*upstream.value());
}

}  // namespace ondac::sys
