#pragma once
// The machine's network services: the connections the network manager (NetworkManager) has active,
// by the interface each one uses. Read over the system bus.

#include <map>
#include <string>

namespace ondac::sys {

// Interface name -> the name of the active connection that uses it; a later connection naming the
// same interface replaces an earlier one. A VPN connection names the device it runs over, not its
// own interface, and is left out. Empty when the bus or the network manager is not there; it is
// never started for this. `bus_address` empty: the system bus.
std::map<std::string, std::string> read_network_services(const std::string& bus_address);

}  // namespace ondac::sys
