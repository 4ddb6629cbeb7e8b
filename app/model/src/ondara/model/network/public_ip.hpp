#pragma once
// The public address as the internet sees it: the address families, the few bytes of DNS and
// STUN that the lookup speaks, and the sources it asks, as read from settings. Pure: the sockets
// and the race of the sources live in OndaraCore's PublicIpLookup.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondara::model {

enum class IPFamily { v4, v6 };
inline constexpr std::array<IPFamily, 2> kIPFamilies{IPFamily::v4, IPFamily::v6};

// "IPv4" or "IPv6".
std::string_view label(IPFamily family);
// The canonical text of `text` when it is an address of `family` (dotted quad; compressed
// lower-case IPv6), else none.
std::optional<std::string> canonical_address(IPFamily family, std::string_view text);
// The canonical text of 4 (v4) or 16 (v6) raw bytes, else none.
std::optional<std::string> address_text(IPFamily family, std::span<const std::uint8_t> bytes);

namespace dns_message {
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAAAA = 28;
inline constexpr std::uint16_t kTypeTXT = 16;
inline constexpr std::uint16_t kClassIN = 1;
inline constexpr std::uint16_t kClassCH = 3;

// True when `name` can be written as a query name: labels of 1 to 63 bytes, 253 bytes in all
// (a trailing "." and empty labels aside). A longer label's length byte would read as a
// compression pointer or a reserved length.
bool valid_name(std::string_view name);
// A recursive query for one question; none when the name is not valid_name().
std::optional<std::vector<std::uint8_t>> query(std::string_view name, std::uint16_t type,
                                               std::uint16_t klass, std::uint16_t id);
// The first address of `family` in the answers of a reply to query `id` (A, AAAA, or a TXT whose
// first string is one); none for another ID, a query, an error code, or a reply cut short.
std::optional<std::string> address(std::span<const std::uint8_t> reply, std::uint16_t id, IPFamily family);
}  // namespace dns_message

namespace stun_message {
inline constexpr std::array<std::uint8_t, 4> kCookie{0x21, 0x12, 0xA4, 0x42};
using TransactionId = std::array<std::uint8_t, 12>;

// A 20-byte Binding request.
std::vector<std::uint8_t> request(const TransactionId& id);
// The XOR-MAPPED-ADDRESS of a Binding success response to `id`, else its first MAPPED-ADDRESS;
// none for another type, cookie or transaction, or an attribute that runs past the end.
std::optional<std::string> address(std::span<const std::uint8_t> reply, const TransactionId& id,
                                   IPFamily family);
// A Binding success response to `id` carrying `mapped` as an XOR-MAPPED-ADDRESS (the stubs').
std::vector<std::uint8_t> response(const TransactionId& id, std::span<const std::uint8_t> mapped,
                                   std::uint16_t port);
}  // namespace stun_message

// Where the lookup asks. A DNS source names one resolver per family (either may be missing);
// kind "A" asks A for v4 and AAAA for v6, "TXT" a TXT record in either family.
struct DnsSourceSpec {
  std::string name;
  std::string query;
  bool txt = true;
  std::uint16_t klass = dns_message::kClassIN;
  std::optional<std::string> v4;  // resolver address
  std::optional<std::string> v6;
  std::uint16_t port = 53;
  bool operator==(const DnsSourceSpec&) const = default;
};
struct StunSourceSpec {
  std::string name;
  std::string host;
  std::uint16_t port = 3478;
  bool operator==(const StunSourceSpec&) const = default;
};
// URL tails: a host, optionally a port and a path, after "https://".
struct HttpsSourceSpec {
  std::string name;
  std::optional<std::string> v4;
  std::optional<std::string> v6;
  bool operator==(const HttpsSourceSpec&) const = default;
};

struct PublicIpSources {
  std::vector<DnsSourceSpec> dns;
  std::vector<StunSourceSpec> stun;
  std::vector<HttpsSourceSpec> https;
  std::vector<std::string> refused;  // one line per source left out, with the reason
  bool empty() const { return dns.empty() && stun.empty() && https.empty(); }
};

// One source's settings as text ("name", "query", "type", "class", "v4", "v6", "host", "port").
using SourceEntry = std::map<std::string, std::string>;
enum class SourceKind { dns, stun, https };

// Reads one source. A DNS resolver must be an address of its family; a STUN host and the host of
// an HTTPS URL tail may be any host name or address, but nothing else (no scheme, no user info,
// no stray characters), so that a tail can only ever become an https:// URL of that host.
std::variant<DnsSourceSpec, StunSourceSpec, HttpsSourceSpec, std::string> read_source(
    SourceKind kind, const SourceEntry& entry);
// A JSON document {"dns": [...], "stun": [...], "https": [...]} of entries (strings or numbers);
// a document that is not such an object is one refusal.
PublicIpSources read_sources_json(std::string_view text);
// The same document for a set of sources.
std::string write_sources_json(const PublicIpSources& sources);

// An IPv4 or IPv6 address, or a host name: dot-separated labels of 1 to 63 letters, digits and
// "-" (not at either end of a label), at most 253 bytes, one trailing "." allowed.
bool valid_host(std::string_view host);
// The host of an HTTPS URL tail ("127.0.0.1:8443/ip" -> "127.0.0.1", "[::1]/" -> "::1"); none
// when the tail has user info, a port that is not 1 to 65535, or a host that is not valid_host.
std::optional<std::string> tail_host(std::string_view tail);

}  // namespace ondara::model
