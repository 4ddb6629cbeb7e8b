/*
 * Classifies textual remote addresses against a fixed table of IPv4 ranges and filters host name
 * texts. is_private leans on range_label, which runs ipv4 on the caller's address and on the
 * table's networks alike, so one lenient parser decides what counts as IPv4. From is_private an
 * IPv6 text does not reach the table, except for a mapped address with a dotted tail, which is
 * unwrapped first. No state is kept between calls.
 */
#include "ondara/model/network/host_name_rules.hpp"

#include <array>
#include <charconv>
#include <vector>

namespace ondara::model {
namespace {

struct KnownRange {
  std::string_view cidr;
  std::string_view label;
};

constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kLocalNetwork = "local network";
constexpr std::string_view kLinkLocal = "link-local";
constexpr std::string_view kCarrierNat = "Tailscale / carrier NAT";
constexpr std::string_view kCloudflare = "Cloudflare";

// Tried in order: the first range holding the address names it.
constexpr std::array<KnownRange, 21> kKnownRanges{{
    {"127.0.0.0/8", kLocalhost},        {"10.0.0.0/8", kLocalNetwork},
    {"172.16.0.0/12", kLocalNetwork},   {"192.168.0.0/16", kLocalNetwork},
    {"169.254.0.0/16", kLinkLocal},     {"100.64.0.0/10", kCarrierNat},
    {"173.245.48.0/20", kCloudflare},   {"103.21.244.0/22", kCloudflare},
    {"103.22.200.0/22", kCloudflare},   {"103.31.4.0/22", kCloudflare},
    {"141.101.64.0/18", kCloudflare},   {"108.162.192.0/18", kCloudflare},
    {"190.93.240.0/20", kCloudflare},   {"188.114.96.0/20", kCloudflare},
    {"197.234.240.0/22", kCloudflare},  {"198.41.128.0/17", kCloudflare},
    {"162.158.0.0/15", kCloudflare},    {"104.16.0.0/13", kCloudflare},
    {"104.24.0.0/14", kCloudflare},     {"172.64.0.0/13", kCloudflare},
    {"131.0.72.0/22", kCloudflare},
}};

// The labels that mark an address as private; the CDN's ranges are public.
constexpr std::array<std::string_view, 4> kPrivateLabels{kLocalhost, kLocalNetwork, kLinkLocal,
                                                         kCarrierNat};

// The end check makes the whole piece count: "12x" stops at "x" and is refused, and a number past
// 32 bits fails through ec.
std::optional<std::uint32_t> parse_decimal(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> HostNameRules::ipv4(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = text.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
    if (const auto n = parse_decimal(text.substr(start, end - start))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const auto n : numbers) {
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
  }
  return value;
}

std::optional<std::string> HostNameRules::range_label(std::string_view ip) {
  if (ip == "::1") return std::string(kLocalhost);
  const auto address = ipv4(ip);
  if (!address) return std::nullopt;
  for (const auto& range : kKnownRanges) {
    const auto slash = range.cidr.find('/');
    const auto network = ipv4(range.cidr.substr(0, slash));
    const auto bits = parse_decimal(range.cidr.substr(slash + 1));
    if (!network || !bits || *bits > 32) continue;
    const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
    if ((*address & mask) == (*network & mask)) return std::string(range.label);
  }
  return std::nullopt;
}

bool HostNameRules::is_private(std::string_view ip) {
  const std::string low = lowered(ip);
  constexpr std::string_view kMapped = "::ffff:";
  if (low.starts_with(kMapped) && low.find('.') != std::string::npos) {
    return is_private(ip.substr(kMapped.size()));
  }
  if (low.find(':') != std::string::npos) {
    if (low == "::1") return true;
    // fe8 to feb are the spellings of fe80::/10, whose tenth bit falls inside the third hex digit;
    // fc and fd cover fc00::/7.
    for (const std::string_view prefix : {"fe8", "fe9", "fea", "feb", "fc", "fd"}) {
      if (low.starts_with(prefix)) return true;
    }
    return false;
  }
  const auto label = range_label(ip);
  if (!label) return false;
  for (const auto privateLabel : kPrivateLabels) {
    if (*label == privateLabel) return true;
  }
  return false;
}

std::optional<std::string> HostNameRules::sanitize(std::string_view text) {
  // The dot goes before the length test, so 253 characters plus a final dot still pass, while "."
  // alone becomes empty and is refused.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return std::nullopt;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_' || c == '.';
    if (!allowed) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace ondara::model
