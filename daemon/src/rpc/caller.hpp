#pragma once
// Who is on the other end of one RPC connection: its user id as the kernel reported it at
// admission, and what kind of caller it is. Every admitted peer may read; only the installed app
// and the installed command-line client may change things. Fixed when the connection is admitted
// and never recomputed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/enum_names.hpp"

namespace ondac::daemon::rpc {

enum class CallerKind : std::uint8_t { App, Cli, Other };

struct Caller {
  std::uint32_t uid = 0;
  CallerKind kind = CallerKind::Other;
  // Present exactly when `kind` is Other: the first reason the peer is not the app or the CLI.
  // Always a string literal.
  std::optional<std::string_view> why_other;
  // The peer's identity could not be read for want of descriptors: a shortage of the daemon's,
  // not a verdict on the peer, so what it asks to change is answered as a transient failure
  // rather than refused.
  bool unread = false;

  bool operator==(const Caller&) const = default;
};

// The variant name of a kind as logs show it: "App", "Cli", "Other".
std::string_view debug_name(CallerKind kind);

// The log form of a caller: `Caller { uid: 501, kind: Other, why_other: Some("...") }`.
std::string debug_string(const Caller& caller);

}  // namespace ondac::daemon::rpc

namespace ondac {

// JSON names of the kinds ("caller" member of the action-settings reply).
template <>
struct EnumNames<daemon::rpc::CallerKind> {
  static constexpr std::array<std::string_view, 3> names{"app", "cli", "other"};
};

}  // namespace ondac
