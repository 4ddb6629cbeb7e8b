/*
 * Reads the DNS setup of systemd-resolved over D-Bus and returns it as one ResolvedState.
 * read_resolved connects, walks the manager's DNS and Domains arrays, then asks the links of the
 * servers it found for their DefaultRoute property. A failed connection or a failure in either
 * array gives no state at all, while a link that does not answer is only left out of the map.
 */
#include "sys/resolved.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sys/linux/sdbus.hpp"

namespace ondac::sys {
namespace resolved_detail {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kLinkPrefix = "/org/freedesktop/resolve1/link";
using sdbus::Message;

Message get_property(sd_bus* bus, const char* path, const char* interface, const char* property,
                     const char* type) {
  return sdbus::get_property(bus, kService, path, interface, property, type);
}

// DNS: a(iiay) of (ifindex, family, address bytes).
bool read_servers(sd_bus_message* m, std::vector<ResolvedServer>& out) {
  if (sd_bus_message_enter_container(m, 'a', "(iiay)") <= 0) return false;
  int r = 0;
  // Entering a container gives a positive value for an entry, 0 at the end of the array and a
  // negative value on error, so r tells after the loop whether the array was read whole.
  while ((r = sd_bus_message_enter_container(m, 'r', "iiay")) > 0) {
    int ifindex = 0;
    int family = 0;
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read(m, "ii", &ifindex, &family) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &size) < 0 ||
        sd_bus_message_exit_container(m) < 0) {
      return false;
    }
    constexpr int kInet = 2;
    // Servers of another family are read past, not kept. The bytes belong to the message, so the
    // four are copied.
    if (family == kInet && size == 4) {
      const auto* b = static_cast<const std::uint8_t*>(bytes);
      out.push_back({ifindex, Ipv4Addr{{b[0], b[1], b[2], b[3]}}});
    }
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

// Domains: a(isb) of (ifindex, name, routing only).
bool read_domains(sd_bus_message* m, std::vector<ResolvedDomain>& out) {
  if (sd_bus_message_enter_container(m, 'a', "(isb)") <= 0) return false;
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, 'r', "isb")) > 0) {
    int ifindex = 0;
    const char* name = nullptr;
    int routing_only = 0;
    if (sd_bus_message_read(m, "isb", &ifindex, &name, &routing_only) < 0 || sd_bus_message_exit_container(m) < 0) {
      return false;
    }
    out.push_back({ifindex, name != nullptr ? name : "", routing_only != 0});
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

std::optional<bool> read_default_route(sd_bus* bus, int ifindex) {
  char* path = nullptr;
  // The encoder escapes a leading digit, so link 2 ends in /link/_32. The string it allocates is
  // the caller's to free.
  if (sd_bus_path_encode(kLinkPrefix, std::to_string(ifindex).c_str(), &path) < 0) return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> owned(path, &std::free);
  const Message reply = get_property(bus, path, "org.freedesktop.resolve1.Link", "DefaultRoute", "b");
  if (!reply) return std::nullopt;
  // sd-bus stores a boolean as an int, so a bool here would be overrun.
  int value = 0;
  if (sd_bus_message_read(reply.get(), "b", &value) < 0) return std::nullopt;
  return value != 0;
}

}  // namespace resolved_detail

std::optional<ResolvedState> read_resolved(const std::string& bus_address) {
  using namespace resolved_detail;
  const sdbus::Bus bus = sdbus::connect(bus_address);
  if (!bus) return std::nullopt;
  ResolvedState state;
  {
    const Message reply = get_property(bus.get(), kManagerPath, "org.freedesktop.resolve1.Manager", "DNS", "a(iiay)");
    if (!reply || !read_servers(reply.get(), state.servers)) return std::nullopt;
  }
  {
    const Message reply =
        get_property(bus.get(), kManagerPath, "org.freedesktop.resolve1.Manager", "Domains", "a(isb)");
    if (!reply || !read_domains(reply.get(), state.domains)) return std::nullopt;
  }
  for (const auto& server : state.servers) {
    // Index 0 names no link, and a link with two servers needs only one answer.
    if (server.ifindex == 0 || state.default_route.contains(server.ifindex)) continue;
    if (const auto value = read_default_route(bus.get(), server.ifindex)) state.default_route[server.ifindex] = *value;
  }
  return state;
}

}  // namespace ondac::sys
