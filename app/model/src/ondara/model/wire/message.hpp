#pragma once
// One line of the daemon's stream read as a message: a reply to one of the app's requests, or a
// pushed notification already decoded into its record.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// A notification whose parameters did not decode as its record: the record's name and why.
struct Unreadable {
  std::string type;
  std::string error;
  bool operator==(const Unreadable&) const = default;
};

using Notification = std::variant<ProcessView, CpuBreakdown, BatteryState, SystemState,
                                  ConnectionScan, NewNetworkAlert, DiagnoseEvent, Unreadable>;

struct Message {
  // The line carries "id" (null included): it is a reply, to be read again as a whole object.
  bool has_id = false;
  // The decoded push; absent for replies and for lines that are neither.
  std::optional<Notification> notification;
};

// The line as a message; absent when it is not JSON or not a JSON object (the line is dropped).
// "ConnectionUpdate" is decoded only while `connections_open`; a method not listed (the daemon's
// "ProcessSnapshot" among them), a method that is not a string, or no "params" give neither.
std::optional<Message> read_message(std::string_view line, bool connections_open);
// The same for a line already read as JSON.
std::optional<Message> read_parsed_message(const nlohmann::json& parsed, bool connections_open);

}  // namespace ondara::model
