/*
 * Decodes a pack in place, without copying it. The header's counts become section offsets, a
 * binary search over one section's keys gives a value, and that value becomes an index into the AS
 * records or the country codes. `find` uses the layout's offsets unchecked, so it relies on
 * `PackLayout::read` having matched them to the real length. The names and codes handed out point
 * into the pack's bytes and last only as long as those do.
 */
#include "geo/packed.hpp"
#include "lib/json_text.hpp"

#include <cstring>

namespace ondac::daemon::geo {
std::uint32_t packed_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

U128 packed_key(const std::uint8_t* p, std::uint8_t width) {
  U128 k;
  if (width == 4) {
    k.lo = packed_u32(p);
    return k;
  }
  // Both loops run from the highest byte down, so p[0] ends as the lowest byte of `lo` and p[15]
  // as the highest byte of `hi`.
  for (int i = 7; i >= 0; --i) k.lo = (k.lo << 8) | p[i];
  for (int i = 15; i >= 8; --i) k.hi = (k.hi << 8) | p[i];
  return k;
}

std::optional<PackLayout> PackLayout::read(std::span<const std::uint8_t> header, std::uint64_t size) {
  if (header.size() < kPackHeaderBytes) return std::nullopt;
  if (std::memcmp(header.data(), kPackMagic.data(), kPackMagic.size()) != 0) return std::nullopt;
  // Held in 64 bits so that the products below cannot wrap. The counts start after the 8-byte
  // magic, and seven of 4 bytes end exactly at byte 36, the header's size.
  std::uint64_t counts[7];
  for (std::size_t i = 0; i < 7; ++i) counts[i] = packed_u32(header.data() + 8 + 4 * i);

  PackLayout p;
  std::uint64_t at = kPackHeaderBytes;
  p.countries_start = at;
  p.countries = counts[0];
  at += 2 * counts[0];
  // A section holds all its keys first and then all its values: 10 IPv4 country ranges take 40
  // bytes of keys and 10 of values, hence 5 per count.
  p.country_v4 = {at, counts[1], 4, 1};
  at += 5 * counts[1];
  p.country_v6 = {at, counts[2], 16, 1};
  at += 17 * counts[2];
  p.asn_v4 = {at, counts[3], 4, 4};
  at += 8 * counts[3];
  p.asn_v6 = {at, counts[4], 16, 4};
  at += 20 * counts[4];
  p.records_start = at;
  p.records = counts[5];
  at += kAsnRecordBytes * counts[5];
  p.strings_start = at;
  p.strings_len = counts[6];
  at += counts[6];
  // Seven 32-bit counts times at most 20 cannot pass 2^64, so the sum is exact.
  if (at != size) return std::nullopt;
  return p;
}

const PackLayout::Section& PackLayout::section(Table table) const {
  switch (table) {
    case Table::CountryV4:
      return country_v4;
    case Table::CountryV6:
      return country_v6;
    case Table::AsnV4:
      return asn_v4;
    case Table::AsnV6:
      break;
  }
  return asn_v6;
}

std::optional<Packed> Packed::parse(PackBytes bytes) {
  auto layout = PackLayout::read(bytes.data, bytes.data.size());
  if (!layout) return std::nullopt;
  Packed p;
  p.layout_ = *layout;
  p.bytes_ = std::move(bytes);
  return p;
}

std::optional<std::uint32_t> Packed::find(Table table, U128 address) const {
  const PackLayout::Section& s = layout_.section(table);
  if (s.count == 0) return std::nullopt;
  const std::uint8_t* base = bytes_.data.data() + s.start;
  // Ends with `lo` as the number of keys at or below the address, so the range is `lo - 1`. With
  // keys 10, 20, 30 and address 20, `mid` 1 moves `lo` to 2, `mid` 2 moves `hi` to 2, and key 1
  // holds.
  std::uint64_t lo = 0;
  std::uint64_t hi = s.count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (address < packed_key(base + mid * s.key_width, s.key_width)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == 0) return std::nullopt;
  const std::uint8_t* value = base + s.count * s.key_width + (lo - 1) * s.value_width;
  const std::uint32_t v = s.value_width == 1 ? std::uint32_t{value[0]} : packed_u32(value);
  // Values are stored one higher than the index so that 0 can mark a gap: value 1 is index 0.
  if (v == 0) return std::nullopt;
  return v - 1;
}

std::optional<std::pair<std::uint32_t, std::string_view>> Packed::asn(const IpAddress& address) const {
  const auto index = find(address.is_v4() ? Table::AsnV4 : Table::AsnV6, address.number());
  if (!index) return std::nullopt;
  // 64-bit arithmetic throughout: an index of 0xFFFFFFFF times 12 must not wrap.
  if (std::uint64_t{*index} >= layout_.records) return std::nullopt;
  const std::uint8_t* record = bytes_.data.data() + layout_.records_start + std::uint64_t{*index} * kAsnRecordBytes;
  const std::uint32_t number = packed_u32(record);
  const std::uint64_t offset = packed_u32(record + 4);
  const std::uint64_t length = packed_u32(record + 8);
  // Both numbers were read as 32 bits into 64, so their sum cannot wrap past the check.
  if (offset + length > layout_.strings_len) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(bytes_.data.data() + layout_.strings_start + offset),
                              static_cast<std::size_t>(length));
  if (!json::is_valid_utf8(name)) return std::nullopt;
  return std::pair{number, name};
}

std::optional<std::string_view> Packed::country(const IpAddress& address) const {
  const auto index = find(address.is_v4() ? Table::CountryV4 : Table::CountryV6, address.number());
  if (!index || std::uint64_t{*index} >= layout_.countries) return std::nullopt;
  const std::string_view code(
      reinterpret_cast<const char*>(bytes_.data.data() + layout_.countries_start + 2 * std::uint64_t{*index}), 2);
  if (!json::is_valid_utf8(code)) return std::nullopt;
  return code;
}

}  // namespace ondac::daemon::geo
