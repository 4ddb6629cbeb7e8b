#pragma once
// The geo-IP pack: one flat little-endian file, "ONGEOIP1", seven counts, then the country codes,
// four sorted range tables (IPv4 and IPv6 countries, IPv4 and IPv6 autonomous systems), the AS
// records and the string area of their names. `Packed` reads it in place over a byte span: it
// validates only the length at parse time and checks every index, offset and name at lookup, so a
// hostile file can make a fact absent but never a read outside the span.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "geo/ip_address.hpp"

namespace ondac::daemon::geo {

inline constexpr std::string_view kPackMagic = "ONGEOIP1";
inline constexpr std::size_t kPackHeaderBytes = 36;
inline constexpr std::size_t kAsnRecordBytes = 12;

// A read-only byte span and whatever keeps it alive (a memory map, a buffer, nothing).
struct PackBytes {
  std::span<const std::uint8_t> data;
  std::shared_ptr<const void> owner;
};


// Where each part of a pack lies, from its header's seven counts.
struct PackLayout {
  enum class Table : std::uint8_t { CountryV4, CountryV6, AsnV4, AsnV6 };
  struct Section {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint8_t key_width = 0;
    std::uint8_t value_width = 0;
  };

  // None unless `header` (at least kPackHeaderBytes) starts with the magic and `size` equals the
  // total the seven counts give (summed in 64 bits).
  static std::optional<PackLayout> read(std::span<const std::uint8_t> header, std::uint64_t size);
  const Section& section(Table table) const;

  Section country_v4;
  Section country_v6;
  Section asn_v4;
  Section asn_v6;
  std::uint64_t countries_start = 0;
  std::uint64_t countries = 0;
  std::uint64_t records_start = 0;
  std::uint64_t records = 0;
  std::uint64_t strings_start = 0;
  std::uint64_t strings_len = 0;
};

// A little-endian 32-bit number, and a key of `width` bytes (4 or 16) as a 128-bit number.
std::uint32_t packed_u32(const std::uint8_t* p);
U128 packed_key(const std::uint8_t* p, std::uint8_t width);

class Packed {
 public:
  using Table = PackLayout::Table;

  // None unless the bytes start with the magic and their length equals the total the seven
  // counts give (summed in 64 bits). Nothing else is validated here.
  static std::optional<Packed> parse(PackBytes bytes);

  // The index named by the range holding `address` (the last key at or below it; of equal keys
  // the last), or none: address below the first key, empty table, value 0.
  std::optional<std::uint32_t> find(Table table, U128 address) const;
  // The autonomous system of an address (IPv4 or IPv6 tables by its family) with its name
  // borrowed from the pack; none when the record or its name is out of bounds or not UTF-8.
  std::optional<std::pair<std::uint32_t, std::string_view>> asn(const IpAddress& address) const;
  // The two-letter country code of an address; none when out of range or not UTF-8.
  std::optional<std::string_view> country(const IpAddress& address) const;

 private:
  PackBytes bytes_;
  PackLayout layout_;
};

}  // namespace ondac::daemon::geo
