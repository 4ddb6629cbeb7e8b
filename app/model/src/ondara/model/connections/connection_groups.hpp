#pragma once
// Live sockets folded into one line per process and remote address, those lines gathered into
// sections along a group dimension, and the Connections tab's process and host filter and focus.
// Plain values rebuilt from the client's state on every redraw.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// The address places are kept under: an IPv4-mapped IPv6 address ("::ffff:192.0.2.1") as its
// IPv4 form, every other address unchanged.
std::string place_address(std::string_view ip);

// All sockets of one process instance to one remote address.
struct ConnectionGroup {
  struct StateCount {
    std::string state;  // the raw name, "Established"
    std::int64_t count = 0;
    bool operator==(const StateCount&) const = default;
  };

  std::int32_t pid = 0;
  std::string process_name;
  std::string remote_ip;             // as the daemon sent it
  std::vector<std::uint16_t> ports;  // distinct remote ports, ascending
  std::vector<std::uint16_t> local_ports;
  std::vector<std::string> protocols;  // "Tcp", "Udp", ascending
  std::vector<StateCount> states;      // most sockets first, then by name
  std::int64_t count = 0;
  bool operator==(const ConnectionGroup&) const = default;

  // "412-192.0.2.10": the pid and the address as sent.
  std::string id() const;
  std::string port_list() const;      // "80, 443"
  std::string protocol_list() const;  // "TCP, UDP": as the protocols are written, not as the wire spells them
  std::string state_summary() const;  // "2 Established, TimeWait"

  // One group per pid and address, in the order their first sockets came.
  static std::vector<ConnectionGroup> group(const std::vector<ConnectionSnapshot>& sockets);
};

// The groups that share one key of a dimension.
struct ConnectionSection {
  GroupKey key;
  std::vector<ConnectionGroup> groups;  // in the order they were met
  bool operator==(const ConnectionSection&) const = default;

  const std::string& id() const { return key.id; }
  std::int64_t sockets() const;    // the groups' counts summed
  std::int64_t processes() const;  // distinct process names: two pids of one program count once

  // Sections merge groups by key id (the key met first is kept), most sockets first, equal
  // totals by label in code-point order, then in the order first met. `places` holds the
  // client's places by address; `locale` names the language of country labels.
  static std::vector<ConnectionSection> sections(const std::vector<ConnectionGroup>& groups,
                                                 GroupDimension by,
                                                 const std::map<std::string, GeoPlace>& places,
                                                 std::string_view locale);
};

// The tab's process and host filter; both absent keeps every socket.
struct ConnectionsFilter {
  std::optional<std::string> process;
  std::optional<std::string> host;
  bool operator==(const ConnectionsFilter&) const = default;

  // The sockets whose process name and address equal the fields set, exactly, in their order.
  std::vector<ConnectionSnapshot> apply(const std::vector<ConnectionSnapshot>& sockets) const;
};

// A request to open the Connections tab on a process and/or a host. The id is fresh for every
// request (the 16 bytes of a UUID), so asking twice for the same filter still differs.
struct ConnectionsFocus {
  std::array<std::uint8_t, 16> id{};
  std::optional<std::string> process;
  std::optional<std::string> host;
  bool operator==(const ConnectionsFocus&) const = default;

  ConnectionsFilter filter() const { return {process, host}; }
};

}  // namespace ondara::model
