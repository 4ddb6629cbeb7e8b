/*
 * Reads and writes the DNS and STUN messages that reveal a public address, and checks the settings
 * that say where to ask. read_sources_json flattens each JSON entry to texts and hands it to
 * read_source, which yields a spec or a refusal line; write_sources_json goes the other way. query
 * and request build the outgoing bytes, and the two address functions take the id used there to
 * match a reply. Addresses found in replies pass through address_text, so they come out in one
 * canonical spelling. Nothing here opens a socket or keeps state between calls.
 */
#include "ondara/model/network/public_ip.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"

namespace ondara::model {

std::string_view label(IPFamily family) { return family == IPFamily::v4 ? "IPv4" : "IPv6"; }

std::optional<std::string> address_text(IPFamily family, std::span<const std::uint8_t> bytes) {
  const std::size_t size = family == IPFamily::v4 ? 4 : 16;
  // inet_ntop takes a bare pointer and reads 4 or 16 bytes from it, so the length has to be
  // settled first.
  if (bytes.size() != size) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family == IPFamily::v4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text) == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> canonical_address(IPFamily family, std::string_view text) {
  // inet_pton reads up to a NUL: an embedded NUL must not cut the text short.
  if (text.find('\0') != std::string_view::npos || text.size() > 64) return std::nullopt;
  // A string_view need not end in a NUL, which inet_pton relies on, hence the copy. Going to bytes
  // and back folds spellings together: "2001:DB8:0:0:0:0:0:1" comes out as "2001:db8::1".
  const std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(family == IPFamily::v4 ? AF_INET : AF_INET6, copy.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return address_text(family, std::span(bytes).first(family == IPFamily::v4 ? 4 : 16));
}

namespace {

// Network byte order: 0x01 0xBB reads as 443. There is no bounds check, so callers must make sure
// that at + 1 lies inside b.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The labels of a query name, empty parts dropped.
std::vector<std::string_view> labels_of(std::string_view name) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start <= name.size()) {
    // A missing dot turns into the size, so the last label is taken up to the end and start then
    // passes the size, which ends the loop. "a..b." gives "a" and "b".
    const std::size_t dot = std::min(name.find('.', start), name.size());
    if (dot > start) labels.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  return labels;
}

// The position after the name at `at`, or none when it runs past the end. Compression pointers
// end the name and are never followed.
std::optional<std::size_t> skip_name(std::span<const std::uint8_t> b, std::size_t at) {
  while (true) {
    if (at >= b.size()) return std::nullopt;
    const std::uint8_t n = b[at];
    if (n == 0) return at + 1;
    // A length byte with its top two bits set starts a compression pointer, two bytes long, so
    // both must be inside the message.
    if (n >= 192) {
      if (at + 2 > b.size()) return std::nullopt;
      return at + 2;
    }
    at += std::size_t{n} + 1;
  }
}

std::string ascii_text(std::span<const std::uint8_t> bytes) {
  // Only ASCII can be an address: any other byte (invalid UTF-8 too) gives a text no family
  // accepts, so such a record is passed over.
  std::string text;
  for (const auto c : bytes) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return text;
}

}  // namespace

namespace dns_message {

bool valid_name(std::string_view name) {
  const auto labels = labels_of(name);
  if (labels.empty()) return false;
  std::size_t total = 0;
  for (const auto l : labels) {
    if (l.size() > 63) return false;
    total += l.size() + 1;
  }
  // Each label added one for a dot, one more than the text has: "a.bc" counts 2 + 3 - 1 = 4. The
  // empty check above keeps this subtraction from wrapping.
  return total - 1 <= 253;
}

std::optional<std::vector<std::uint8_t>> query(std::string_view name, std::uint16_t type,
                                               std::uint16_t klass, std::uint16_t id) {
  if (!valid_name(name)) return std::nullopt;
  std::vector<std::uint8_t> out;
  put16(out, id);
  put16(out, 0x0100);  // recursion desired
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Each label goes out behind its length and a zero ends the name: example.com takes 1 + 7 + 1 +
  // 3 + 1 = 13 bytes, and with the 12-byte header and 4 bytes of type and class the query has 29.
  for (const auto l : labels_of(name)) {
    out.push_back(static_cast<std::uint8_t>(l.size()));
    out.insert(out.end(), l.begin(), l.end());
  }
  out.push_back(0);
  put16(out, type);
  put16(out, klass);
  return out;
}

std::optional<std::string> address(std::span<const std::uint8_t> reply, std::uint16_t id, IPFamily family) {
  // The size test must stand first, since the others read the header. 0x80 is the bit that tells a
  // reply from a query, and the low four bits of byte 3 hold the error code, 0 for none.
  if (reply.size() < 12 || be16(reply, 0) != id || (reply[2] & 0x80) == 0 || (reply[3] & 0x0F) != 0) {
    return std::nullopt;
  }
  const std::uint16_t questions = be16(reply, 4);
  const std::uint16_t answers = be16(reply, 6);
  std::size_t at = 12;
  for (std::uint16_t q = 0; q < questions; ++q) {
    const auto end = skip_name(reply, at);
    if (!end || *end + 4 > reply.size()) return std::nullopt;
    at = *end + 4;
  }
  for (std::uint16_t a = 0; a < answers; ++a) {
    const auto end = skip_name(reply, at);
    // After its name a record has type, class, a 4-byte time to live and the data length, 2 + 2 +
    // 4 + 2 = 10 bytes, so the length sits at offset 8.
    if (!end || *end + 10 > reply.size()) return std::nullopt;
    const std::uint16_t type = be16(reply, *end);
    const std::size_t length = be16(reply, *end + 8);
    const std::size_t data_at = *end + 10;
    if (data_at + length > reply.size()) return std::nullopt;
    const auto data = reply.subspan(data_at, length);
    // Moving on before the type is looked at lets a record that does not fit, such as a CNAME
    // ahead of the address, be passed over.
    at = data_at + length;
    if (type == kTypeAAAA && family == IPFamily::v6) {
      if (auto text = address_text(family, data)) return text;
    } else if (type == kTypeA && family == IPFamily::v4) {
      if (auto text = address_text(family, data)) return text;
    } else if (type == kTypeTXT && !data.empty() && data[0] < data.size()) {
      if (auto text = model::canonical_address(family, ascii_text(data.subspan(1, data[0])))) return text;
    }
  }
  return std::nullopt;
}

}  // namespace dns_message

namespace stun_message {

namespace {
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;

// An address attribute holds an unused byte, the family, a port and then the address: 4 + 4 bytes
// for v4, 4 + 16 for v6. An attribute of the other family gives none. A null mask means the
// address is stored plain; the port is skipped.
std::optional<std::string> mapped(std::span<const std::uint8_t> value, IPFamily family,
                                  const std::uint8_t* mask) {
  const std::size_t size = family == IPFamily::v4 ? 8 : 20;
  if (value.size() != size || value[1] != (family == IPFamily::v4 ? 1 : 2)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 4; i < size; ++i) {
    bytes[i - 4] = static_cast<std::uint8_t>(value[i] ^ (mask != nullptr ? mask[i - 4] : 0));
  }
  return address_text(family, std::span(bytes).first(size - 4));
}
}  // namespace

std::vector<std::uint8_t> request(const TransactionId& id) {
  std::vector<std::uint8_t> out;
  put16(out, kBindingRequest);
  put16(out, 0);
  out.insert(out.end(), kCookie.begin(), kCookie.end());
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

std::optional<std::string> address(std::span<const std::uint8_t> reply, const TransactionId& id,
                                   IPFamily family) {
  if (reply.size() < 20 || be16(reply, 0) != kBindingSuccess ||
      !std::equal(kCookie.begin(), kCookie.end(), reply.begin() + 4) ||
      !std::equal(id.begin(), id.end(), reply.begin() + 8)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> mask{};
  std::copy(kCookie.begin(), kCookie.end(), mask.begin());
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  std::optional<std::string> fallback;
  std::size_t at = 20;
  // at cannot exceed the size here, thanks to the break below; otherwise this unsigned subtraction
  // would wrap and the reads run past the end.
  while (reply.size() - at >= 4) {
    const std::uint16_t type = be16(reply, at);
    const std::size_t length = be16(reply, at + 2);
    if (at + 4 + length > reply.size()) return std::nullopt;
    const auto value = reply.subspan(at + 4, length);
    if (type == kXorMappedAddress) {
      if (auto text = mapped(value, family, mask.data())) return text;
    } else if (type == kMappedAddress && !fallback) {
      // Kept rather than returned, because an XOR-MAPPED-ADDRESS further on takes precedence.
      fallback = mapped(value, family, nullptr);
    }
    // Attributes are padded to 4 bytes without the padding in their length: a length of 5 advances
    // by 4 + 8. The sum can pass the end when the last padding is absent, so it is checked next.
    at += 4 + (length + 3) / 4 * 4;
    if (at >= reply.size()) break;
  }
  return fallback;
}

// Mirrors address(), which reads the result back. mapped_address must have 4 or 16 bytes: any size
// but 4 is marked as v6, and more than 16 would read beyond the mask.
std::vector<std::uint8_t> response(const TransactionId& id, std::span<const std::uint8_t> mapped_address,
                                   std::uint16_t port) {
  std::array<std::uint8_t, 16> mask{};
  std::copy(kCookie.begin(), kCookie.end(), mask.begin());
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  std::vector<std::uint8_t> value{0, static_cast<std::uint8_t>(mapped_address.size() == 4 ? 1 : 2)};
  // The port is masked with the first two cookie bytes: 443, 0x01BB, becomes 0x20A9.
  put16(value, static_cast<std::uint16_t>(port ^ 0x2112));
  for (std::size_t i = 0; i < mapped_address.size(); ++i) {
    value.push_back(static_cast<std::uint8_t>(mapped_address[i] ^ mask[i]));
  }
  std::vector<std::uint8_t> out;
  put16(out, kBindingSuccess);
  // The attribute's own 4-byte header counts too: 12 for v4, 24 for v6. Both value sizes, 8 and
  // 20, are multiples of 4, so no padding follows.
  put16(out, static_cast<std::uint16_t>(4 + value.size()));
  out.insert(out.end(), kCookie.begin(), kCookie.end());
  out.insert(out.end(), id.begin(), id.end());
  put16(out, kXorMappedAddress);
  put16(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

}  // namespace stun_message

bool valid_host(std::string_view host) {
  // Addresses are tried first, since the colons of an IPv6 text would fail the label rules below.
  if (canonical_address(IPFamily::v4, host) || canonical_address(IPFamily::v6, host)) return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    // Empty labels are refused here, where labels_of drops them, so "a..b" is no host.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
  }
  return true;
}

std::optional<std::string> tail_host(std::string_view tail) {
  const std::string_view authority = tail.substr(0, tail.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user info
  std::string_view host;
  std::string_view rest;
  // An IPv6 host needs its brackets, because a bare colon is taken as the start of the port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    if (!canonical_address(IPFamily::v6, host)) return std::nullopt;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    if (!valid_host(host) || canonical_address(IPFamily::v6, host)) return std::nullopt;
  }
  if (!rest.empty()) {
    // Only ":port" may follow the host.
    const std::string_view digits = rest.substr(1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (!rest.starts_with(':') || digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        port == 0 || port > 65535) {
      return std::nullopt;
    }
  }
  return std::string(host);
}

namespace {

std::optional<std::string> field(const SourceEntry& entry, const char* key) {
  const auto it = entry.find(key);
  // An empty text counts as missing, so an empty "port" falls back to the default.
  if (it == entry.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// A port of 1 to 65535, `fallback` when missing; none when present but not one.
std::optional<std::uint16_t> port_of(const SourceEntry& entry, std::uint16_t fallback) {
  const auto text = field(entry, "port");
  if (!text) return fallback;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Stops at the first problem and returns it as the string alternative, which is how callers tell a
// refusal from a spec. Optional fields have defaults: TXT, IN, and port 53 or 3478.
std::variant<DnsSourceSpec, StunSourceSpec, HttpsSourceSpec, std::string> read_source(
    SourceKind kind, const SourceEntry& entry) {
  const auto name = field(entry, "name");
  if (!name) return std::string("a source without a name");
  const std::string who = "source \"" + *name + "\": ";
  switch (kind) {
    case SourceKind::dns: {
      DnsSourceSpec s;
      s.name = *name;
      const auto query = field(entry, "query");
      if (!query) return who + "no query name";
      if (!dns_message::valid_name(*query)) {
        return who + "the query name needs labels of 1 to 63 bytes and at most 253 bytes in all";
      }
      s.query = *query;
      const auto type = field(entry, "type").value_or("TXT");
      if (type != "TXT" && type != "A") return who + "type must be \"TXT\" or \"A\"";
      s.txt = type == "TXT";
      const auto klass = field(entry, "class").value_or("IN");
      if (klass != "IN" && klass != "CH") return who + "class must be \"IN\" or \"CH\"";
      s.klass = klass == "IN" ? dns_message::kClassIN : dns_message::kClassCH;
      for (const auto family : kIPFamilies) {
        const auto resolver = field(entry, family == IPFamily::v4 ? "v4" : "v6");
        if (!resolver) continue;
        const auto canonical = canonical_address(family, *resolver);
        if (!canonical) return who + *resolver + " is not an " + std::string(label(family)) + " address";
        (family == IPFamily::v4 ? s.v4 : s.v6) = *canonical;
      }
      if (!s.v4 && !s.v6) return who + "no resolver address (v4 or v6)";
      const auto port = port_of(entry, 53);
      if (!port) return who + "port must be 1 to 65535";
      s.port = *port;
      return s;
    }
    case SourceKind::stun: {
      StunSourceSpec s;
      s.name = *name;
      const auto host = field(entry, "host");
      if (!host) return who + "no host";
      if (!valid_host(*host)) return who + *host + " is not a host name or address";
      s.host = *host;
      const auto port = port_of(entry, 3478);
      if (!port) return who + "port must be 1 to 65535";
      s.port = *port;
      return s;
    }
    case SourceKind::https: {
      HttpsSourceSpec s;
      s.name = *name;
      for (const auto family : kIPFamilies) {
        const auto tail = field(entry, family == IPFamily::v4 ? "v4" : "v6");
        if (!tail) continue;
        // tail_host serves only as a check; the whole tail, with its port and path, is what is
        // kept.
        if (!tail_host(*tail)) return who + *tail + " is not a host name or address, an optional port and a path";
        (family == IPFamily::v4 ? s.v4 : s.v6) = *tail;
      }
      if (!s.v4 && !s.v6) return who + "no URL (v4 or v6)";
      return s;
    }
  }
  return who + "unknown kind";
}

PublicIpSources read_sources_json(std::string_view text) {
  PublicIpSources sources;
  const auto parsed = ondac::read_json(text);
  if (!parsed.ok() || !parsed->is_object()) {
    sources.refused.push_back("the sources are not a JSON object");
    return sources;
  }
  const ondac::Json& doc = *parsed;
  for (const auto& [key, kind] : {std::pair{"dns", SourceKind::dns}, std::pair{"stun", SourceKind::stun},
                                  std::pair{"https", SourceKind::https}}) {
    const auto list = doc.find(key);
    // A missing list is no error; one of the wrong type costs a refusal line and the other lists
    // are still read.
    if (list == doc.end()) continue;
    if (!list->is_array()) {
      sources.refused.push_back(std::string("\"") + key + "\" is not a list");
      continue;
    }
    for (const auto& item : *list) {
      SourceEntry entry;
      bool readable = item.is_object();
      if (readable) {
        for (const auto& [k, v] : item.items()) {
          if (v.is_string()) {
            entry[k] = v.get<std::string>();
          } else if (v.is_number_unsigned()) {
            // A number becomes text, so 53 and "53" read the same; null counts as absent. A
            // negative number, a fraction, a boolean or a nested value refuses the whole entry.
            entry[k] = std::to_string(v.get<std::uint64_t>());
          } else if (!v.is_null()) {
            readable = false;
          }
        }
      }
      if (!readable) {
        sources.refused.push_back(std::string("a \"") + key + "\" entry that is not an object of texts");
        continue;
      }
      auto read = read_source(kind, entry);
      if (auto* d = std::get_if<DnsSourceSpec>(&read)) sources.dns.push_back(std::move(*d));
      if (auto* s = std::get_if<StunSourceSpec>(&read)) sources.stun.push_back(std::move(*s));
      if (auto* h = std::get_if<HttpsSourceSpec>(&read)) sources.https.push_back(std::move(*h));
      if (auto* r = std::get_if<std::string>(&read)) sources.refused.push_back(std::move(*r));
    }
  }
  return sources;
}

// The refused lines are not written. Absent resolvers and tails lose their key, and empty lists
// stay as empty arrays, so read_sources_json yields the same specs again for sources it accepted.
std::string write_sources_json(const PublicIpSources& sources) {
  ondac::Json doc = ondac::Json::object();
  doc["dns"] = ondac::Json::array();
  doc["stun"] = ondac::Json::array();
  doc["https"] = ondac::Json::array();
  for (const auto& s : sources.dns) {
    ondac::Json e{{"name", s.name}, {"query", s.query}, {"type", s.txt ? "TXT" : "A"},
                  {"class", s.klass == dns_message::kClassCH ? "CH" : "IN"}, {"port", s.port}};
    if (s.v4) e["v4"] = *s.v4;
    if (s.v6) e["v6"] = *s.v6;
    doc["dns"].push_back(std::move(e));
  }
  for (const auto& s : sources.stun) {
    doc["stun"].push_back(ondac::Json{{"name", s.name}, {"host", s.host}, {"port", s.port}});
  }
  for (const auto& s : sources.https) {
    ondac::Json e{{"name", s.name}};
    if (s.v4) e["v4"] = *s.v4;
    if (s.v6) e["v6"] = *s.v6;
    doc["https"].push_back(std::move(e));
  }
  return ondac::write_json_value(doc);
}

}  // namespace ondara::model
