#pragma once
// The machine's IPv4 interface addresses, the kinds of its links and its configured DNS servers.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ipv4.hpp"
#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys {

// (interface name, address) of every IPv4 address of an interface that is up, in the system's
// order. The error is a text.
Result<std::vector<std::pair<std::string, Ipv4Addr>>, std::string> read_interface_addresses();

// The kind of each link that has one ("tun", "wireguard", "veth", ...), by interface name.
Result<std::map<std::string, std::string>, std::string> read_link_kinds();

// The IPv4 servers of the system's resolver configuration, in order; none when there is no
// configuration. When it names only the local caching stub and the stub's own upstream list
// exists, the upstream servers. The error is a text.
Result<std::vector<Ipv4Addr>, std::string> read_resolver_addresses(const Roots& roots);

// The name of the interface with this index; nothing when there is none.
std::optional<std::string> interface_name(int ifindex);

// The resolver configuration names only the local caching stub (127.0.0.53 or 127.0.0.54); false
// too when it cannot be read.
bool names_only_local_stub(const Roots& roots);

// The IPv4 "nameserver" lines of a resolver configuration; anything else is skipped.
std::vector<Ipv4Addr> resolv_conf_servers(std::string_view text);

}  // namespace ondac::sys
