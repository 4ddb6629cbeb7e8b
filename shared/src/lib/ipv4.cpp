/*
 * Converts IPv4 addresses to and from dotted-quad text; the JSON form is the to_string text as a
 * string.
 */
#include "lib/ipv4.hpp"

#include "lib/json_sink.hpp"

namespace ondac {

std::string Ipv4Addr::to_string() const {
  std::string out;
  out.reserve(15);
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(octets[i]);
  }
  return out;
}

std::optional<Ipv4Addr> Ipv4Addr::parse(std::string_view text) {
  Ipv4Addr addr;
  std::size_t pos = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t begin = pos;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less, so it cannot overflow before the
    // range check.
    while (pos < text.size() && pos - begin < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - begin;
    if (digits == 0 || value > 255) return std::nullopt;
    // A lone "0" is valid; the digit count lets it through.
    if (digits > 1 && text[begin] == '0') return std::nullopt;
    addr.octets[part] = static_cast<std::uint8_t>(value);
  }
  // A fourth digit in a part ("1234") or anything after the last part leaves text unread.
  if (pos != text.size()) return std::nullopt;
  return addr;
}

void write_json(JsonSink& s, const Ipv4Addr& v) { s.string(v.to_string()); }

}  // namespace ondac
