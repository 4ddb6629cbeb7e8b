/*
 * Maps network interface names to the Id of the NetworkManager connection active on them, read
 * over D-Bus. It goes from the manager's active connections to each one's devices, and from each
 * device to its interface name. Failures are not reported: an unreachable bus gives an empty map,
 * and an unreadable connection or device is left out.
 */
#include "sys/netservices.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sys/linux/sdbus.hpp"

namespace ondac::sys {
namespace netservices_detail {

constexpr const char* kManager = "org.freedesktop.NetworkManager";

std::optional<std::string> read_text(sd_bus* bus, const std::string& path, const char* interface,
                                     const char* property) {
  const sdbus::Message reply = sdbus::get_property(bus, kManager, path.c_str(), interface, property, "s");
  if (!reply) return std::nullopt;
  const char* text = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &text) < 0 || text == nullptr) return std::nullopt;
  // The text belongs to the reply message, so it is copied before the reply is released on return.
  return std::string(text);
}

std::vector<std::string> read_paths(sd_bus* bus, const std::string& path, const char* interface,
                                    const char* property) {
  std::vector<std::string> out;
  const sdbus::Message reply = sdbus::get_property(bus, kManager, path.c_str(), interface, property, "ao");
  if (!reply) return out;
  char** list = nullptr;
  if (sd_bus_message_read_strv(reply.get(), &list) < 0 || list == nullptr) return out;
  // Unlike the single string above, this null-terminated list is allocated for the caller, who
  // frees each string and then the array.
  for (char** p = list; *p != nullptr; ++p) {
    out.emplace_back(*p);
    std::free(*p);
  }
  std::free(list);
  return out;
}

}  // namespace netservices_detail

std::map<std::string, std::string> read_network_services(const std::string& bus_address) {
  using namespace netservices_detail;
  std::map<std::string, std::string> out;
  const sdbus::Bus bus = sdbus::connect(bus_address);
  if (!bus) return out;
  constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
  constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
  for (const auto& connection :
       read_paths(bus.get(), "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "ActiveConnections")) {
    {
      const sdbus::Message vpn = sdbus::get_property(bus.get(), kManager, connection.c_str(), kActive, "Vpn", "b");
      // sd-bus writes a "b" value as an int, so a C++ bool would be too small. If the property
      // can't be read this stays 0 and the connection is kept as a non-VPN one.
      int is_vpn = 0;
      if (vpn && sd_bus_message_read(vpn.get(), "b", &is_vpn) >= 0 && is_vpn != 0) continue;
    }
    const auto id = read_text(bus.get(), connection, kActive, "Id");
    if (!id || id->empty()) continue;
    for (const auto& device : read_paths(bus.get(), connection, kActive, "Devices")) {
      // The interface that carries the addresses; for a plain device its own name.
      auto name = read_text(bus.get(), device, kDevice, "IpInterface");
      if (!name || name->empty()) name = read_text(bus.get(), device, kDevice, "Interface");
      // When two connections share an interface, the one listed later replaces the earlier.
      if (name && !name->empty()) out[*name] = *id;
    }
  }
  return out;
}

}  // namespace ondac::sys
