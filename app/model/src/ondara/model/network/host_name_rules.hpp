#pragma once
// What the app knows about a remote address without asking anyone: whether it is private, the
// label of a well-known range it falls in, and whether a text is a plausible host name. Pure; any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondara::model {

struct HostNameRules {
  HostNameRules() = delete;

  // Loopback, private networks, link-local, carrier-grade NAT, IPv6 unique-local and link-local.
  // An IPv4 address mapped into IPv6 ("::ffff:10.0.0.1") is judged by its IPv4 part.
  static bool is_private(std::string_view ip);
  // "localhost", "local network", "link-local", "Tailscale / carrier NAT" or "Cloudflare"; absent
  // for every other address, every IPv6 text but "::1" included.
  static std::optional<std::string> range_label(std::string_view ip);
  // The text as a host name without one trailing dot, or absent when it is empty, longer than 253
  // characters or holds anything but ASCII letters, digits, "-", "_" and ".".
  static std::optional<std::string> sanitize(std::string_view text);
  // A dotted IPv4 text as its 32-bit value. Empty pieces are dropped and pieces that are not
  // decimal numbers skipped; exactly four numbers below 256 must remain.
  static std::optional<std::uint32_t> ipv4(std::string_view text);
};

}  // namespace ondara::model
