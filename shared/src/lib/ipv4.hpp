#pragma once
// IPv4 addresses as the path prober, the route and resolver records and their JSON forms hold them.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondac {

class JsonSink;

struct Ipv4Addr {
  std::array<std::uint8_t, 4> octets{};  // network order: octets[0] is the first of the quad

  // The address as one number, first octet highest; prefix matching works on this form.
  constexpr std::uint32_t bits() const {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
  }
  static constexpr Ipv4Addr from_bits(std::uint32_t value) {
    return Ipv4Addr{{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
  }

  // Dotted quad, "192.168.1.1".
  std::string to_string() const;

  // Strict dotted quad: four decimal parts 0 to 255 separated by single dots, nothing around them.
  // A part with a leading zero ("010") is refused rather than guessed at: some readers take it as
  // octal, and a target must name the same host for every reader.
  static std::optional<Ipv4Addr> parse(std::string_view text);

  // Octet by octet, which is numeric order.
  auto operator<=>(const Ipv4Addr&) const = default;
  bool operator==(const Ipv4Addr&) const = default;
};

// Written as its dotted-quad string.
void write_json(JsonSink& s, const Ipv4Addr& v);

}  // namespace ondac
