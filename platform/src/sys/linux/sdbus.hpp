#pragma once
// Small owning handles over sd-bus for the backends that read other services' properties. Only
// the Linux backend includes it.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ondac::sys::sdbus {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A connection to the bus at `address` (empty: the system bus); null on failure.
inline Bus connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (address.empty()) {
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return Bus(bus);
  }
  if (sd_bus_new(&bus) < 0) return nullptr;
  Bus owned(bus);
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    return nullptr;
  }
  return owned;
}

// The reply to Properties.Get, positioned inside its variant of `type`; null on any failure. The
// service is never started by the call: one that is not running is simply not there.
inline Message get_property(sd_bus* bus, const char* service, const char* path, const char* interface,
                            const char* property, const char* type) {
  constexpr std::uint64_t kCallLimitUsec = 2'000'000;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, service, path, "org.freedesktop.DBus.Properties", "Get") < 0) {
    return nullptr;
  }
  const Message owned_call(call);
  if (sd_bus_message_append(call, "ss", interface, property) < 0 || sd_bus_message_set_auto_start(call, 0) < 0) {
    return nullptr;
  }
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, call, kCallLimitUsec, &error, &reply);
  sd_bus_error_free(&error);
  if (r < 0) return nullptr;
  Message owned_reply(reply);
  if (sd_bus_message_enter_container(reply, 'v', type) <= 0) return nullptr;
  return owned_reply;
}

}  // namespace ondac::sys::sdbus
