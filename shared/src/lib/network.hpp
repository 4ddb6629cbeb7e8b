#pragma once
// Live network connections of processes, the scans that collect them, and the alerts about
// networks a process had not used before.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enum_names.hpp"

namespace ondac {

class JsonSink;

enum class NetProtocol : std::uint8_t { Tcp, Udp };
template <>
struct EnumNames<NetProtocol> {
  static constexpr std::array<std::string_view, 2> names{"Tcp", "Udp"};
};

// The name is also the state's text in socket descriptions.
enum class TcpState : std::uint8_t {
  Closed,
  Listen,
  SynSent,
  SynReceived,
  Established,
  CloseWait,
  FinWait1,
  Closing,
  LastAck,
  FinWait2,
  TimeWait
};
template <>
struct EnumNames<TcpState> {
  static constexpr std::array<std::string_view, 11> names{
      "Closed",   "Listen",  "SynSent", "SynReceived", "Established", "CloseWait",
      "FinWait1", "Closing", "LastAck", "FinWait2",    "TimeWait"};
};

// One connected socket of one process as the platform reads it; the network scan adds the owner
// to make a ConnectionSnapshot. Never written to JSON.
struct ConnectionInfo {
  std::string remote_ip;  // dotted quad, or IPv6 in its compressed text form
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  NetProtocol protocol = NetProtocol::Tcp;
  TcpState state = TcpState::Closed;  // Established for every UDP socket
  bool operator==(const ConnectionInfo&) const = default;
};

// One live socket of one process.
struct ConnectionSnapshot {
  std::int32_t pid = 0;
  std::string process_name;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  NetProtocol protocol = NetProtocol::Tcp;
  TcpState state = TcpState::Closed;
  bool operator==(const ConnectionSnapshot&) const = default;
};

// One network scan.
struct ConnectionScan {
  std::uint64_t observed_at = 0;  // Unix seconds
  std::uint32_t pids_scanned = 0;
  std::uint32_t pids_failed = 0;  // processes whose sockets could not be read
  std::vector<ConnectionSnapshot> connections;
  bool operator==(const ConnectionScan&) const = default;
};

// The last scan that failed.
struct ConnectionScanFailure {
  std::uint64_t observed_at = 0;  // Unix seconds
  std::string reason;
  bool operator==(const ConnectionScanFailure&) const = default;
};

// A process moved bytes through a network (an autonomous system) it had not used in the week
// before.
struct NewNetworkAlert {
  std::uint64_t at = 0;  // Unix seconds
  std::string process;   // process name
  std::uint32_t asn = 0;
  std::optional<std::string> org;  // the network's organisation, when known
  bool operator==(const NewNetworkAlert&) const = default;
};

void write_json(JsonSink& s, const ConnectionSnapshot& v);
void write_json(JsonSink& s, const ConnectionScan& v);
void write_json(JsonSink& s, const ConnectionScanFailure& v);
void write_json(JsonSink& s, const NewNetworkAlert& v);

}  // namespace ondac
