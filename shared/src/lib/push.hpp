#pragma once
// Events the monitor broadcasts to subscribed connections, and the notification lines that carry
// them (and the per-run diagnose events) to clients.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cpu/cpu.hpp"
#include "diagnose/diagnose.hpp"
#include "lib/enum_names.hpp"
#include "lib/network.hpp"
#include "lib/process.hpp"
#include "lib/system.hpp"

namespace ondac {

class JsonSink;

// The kinds of push event, in the order of PushEvent's payload; each name is its notification
// method.
enum class PushKind : std::uint8_t {
  ProcessSnapshot,
  BatteryUpdate,
  SystemStateUpdate,
  ConnectionUpdate,
  NewNetwork,
  CpuBreakdownUpdate,
};
template <>
struct EnumNames<PushKind> {
  static constexpr std::array<std::string_view, 6> names{
      "ProcessSnapshot",  "BatteryUpdate", "SystemStateUpdate",
      "ConnectionUpdate", "NewNetwork",    "CpuBreakdownUpdate"};
};

// The scored processes of one process pass. One list is shared by every receiver, never copied.
using ProcessSnapshotList = std::shared_ptr<const std::vector<ScoredProcess>>;

struct PushEvent {
  using Payload = std::variant<ProcessSnapshotList, BatteryState, SystemState, ConnectionScan,
                               NewNetworkAlert, cpu::CpuBreakdown>;
  Payload payload;

  PushKind kind() const { return static_cast<PushKind>(payload.index()); }
  std::string_view method() const { return name_of(kind()); }
};

// Methods carried by notification lines that are not push events.
inline constexpr std::string_view kProcessViewMethod = "ProcessView";
inline constexpr std::string_view kDiagnoseEventMethod = "DiagnoseEvent";

// {"jsonrpc":"2.0","method":<method>,"params":<params>}, no id, members of the params in the
// declaration order of their records. Process snapshots carry no rates.
std::string notification_line(std::string_view method,
                              const std::function<void(JsonSink&)>& write_params);
std::string notification_line(const PushEvent& event);
std::string notification_line(const diagnose::DiagnoseEvent& event);

// The ProcessView line with its newline, written into `storage`'s memory when it has room for it
// (the storage of a view line no longer sent; otherwise a new buffer): a view line sent every pass
// then costs neither a fresh buffer nor its zeroing.
std::string process_view_line(std::string storage, const std::function<void(JsonSink&)>& write_params);

// A notification line with its newline, handed as the same bytes to every connection that sends
// it; never changed once built.
using SharedLine = std::shared_ptr<const std::string>;
// `text` followed by a newline.
SharedLine share_line(std::string text);
// The line of `event` with its newline. A process snapshot's line is written once for its list
// (the two lists asked for last are remembered) and the same buffer is handed to every caller.
SharedLine shared_notification_line(const PushEvent& event);
// Lets go of the snapshot lines kept for later callers and of the storage kept for the next one
// (a line of every process each): for when the last subscriber leaves, so that a daemon no longer
// pushing snapshots does not keep their memory. Lines handed out stay as they are; a later caller
// has its line written again.
void release_snapshot_lines();

}  // namespace ondac
