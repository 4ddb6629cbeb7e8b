/*
 * Sorts one line of the daemon's stream into a reply marker or a decoded push. read_message parses
 * the text, read_parsed_message picks the record by method name, and decoded_or_unreadable decodes
 * the params. An empty optional means no JSON object was read; a Message with neither field set is
 * an object that was not acted on.
 */
#include "ondara/model/wire/message.hpp"

#include "lib/json_reader.hpp"
#include "ondara/model/wire/json_records.hpp"

namespace ondara::model {
namespace {

template <class T>
Notification decoded_or_unreadable(const ondac::Json& params) {
  auto r = decode_value<T>(params);
  if (r.ok()) return Notification(std::move(r).value());
  // A failed decode still yields a notification, so a caller can tell a malformed push from an
  // ignored method.
  return Unreadable{std::string(record_name<T>()), std::move(r).error().text};
}

}  // namespace

std::optional<Message> read_message(std::string_view line, bool connections_open) {
  auto parsed = ondac::read_json(line);
  if (!parsed.ok()) return std::nullopt;
  return read_parsed_message(*parsed, connections_open);
}

std::optional<Message> read_parsed_message(const ondac::Json& object, bool connections_open) {
  if (!object.is_object()) return std::nullopt;
  Message message;
  // Tested before the method, so an object with both "id" and a known method counts as a reply and
  // its params are not decoded.
  if (object.contains("id")) {
    message.has_id = true;
    return message;
  }
  const auto method = object.find("method");
  const auto params = object.find("params");
  // The string test must come before get_ref, which throws on another type. Params that are null
  // pass here and are left to the decoder.
  if (method == object.end() || !method->is_string() || params == object.end()) return message;
  const auto& name = method->get_ref<const std::string&>();
  if (name == "ProcessView") {
    message.notification = decoded_or_unreadable<ProcessView>(*params);
  } else if (name == "CpuBreakdownUpdate") {
    message.notification = decoded_or_unreadable<CpuBreakdown>(*params);
  } else if (name == "BatteryUpdate") {
    message.notification = decoded_or_unreadable<BatteryState>(*params);
  } else if (name == "SystemStateUpdate") {
    message.notification = decoded_or_unreadable<SystemState>(*params);
  } else if (name == "ConnectionUpdate") {
    // With connections closed even a malformed scan goes unreported, since it is never decoded.
    if (connections_open) message.notification = decoded_or_unreadable<ConnectionScan>(*params);
  } else if (name == "NewNetwork") {
    message.notification = decoded_or_unreadable<NewNetworkAlert>(*params);
  } else if (name == "DiagnoseEvent") {
    message.notification = decoded_or_unreadable<DiagnoseEvent>(*params);
  }
  return message;
}

}  // namespace ondara::model
