/*
 * Answers address lookups from a pack that stays on disk. `load` validates the header and samples
 * the first key of each block; `lookup` then runs `find` on a country table and an AS table, where
 * the samples choose one block, a binary search in it chooses the range, and the range's value
 * leads to a code or a record. A failed read clears the answer's `read` flag, which keeps it apart
 * from an address that is simply not covered.
 */
#include "geo/pack_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/json_text.hpp"

namespace ondac::daemon::geo {
namespace {

// Country codes held in memory up to this many bytes (the installed pack has some hundreds); a
// pack with more reads its code at each lookup.
constexpr std::uint64_t kHeldCodeBytes = 64 * 1024;
// Keys read at once while the index is built.
constexpr std::uint64_t kIndexChunkKeys = 64 * kPackIndexStride;
// A name longer than this is no AS name (they are some tens of bytes): it is taken as absent
// rather than read.
constexpr std::uint64_t kLongestName = 64 * 1024;

std::size_t table_slot(PackLayout::Table table) { return static_cast<std::size_t>(table); }

}  // namespace

// The change time is compared too because setting a file's modification time back moves it: a
// rewrite that restores size and modification time still differs.
PackIdentity PackIdentity::of(const struct stat& st) {
  return PackIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

PackFile::~PackFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills the whole buffer or fails: short reads are continued, interrupted ones repeated, and end
// of file counts as failure. pread does not move the descriptor's offset, so lookups sharing it do
// not disturb each other.
bool PackFile::read_at(std::uint64_t offset, void* out, std::size_t length) const {
  auto* to = static_cast<char*>(out);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_, to + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Result<std::shared_ptr<const PackFile>, std::string> PackFile::load(int fd, const PackIdentity& identity) {
  std::shared_ptr<PackFile> pack(new PackFile());
  // The pack owns the descriptor from here on, so each failure return below also closes it.
  pack->fd_ = fd;
  pack->identity_ = identity;
  const auto size = static_cast<std::uint64_t>(identity.size);
  std::array<std::uint8_t, kPackHeaderBytes> header{};
  if (size < header.size()) return Failure{std::string("not a pack")};
  if (!pack->read_at(0, header.data(), header.size())) return Failure{std::string("the file was cut short while it was read")};
  auto layout = PackLayout::read(header, size);
  if (!layout) return Failure{std::string("not a pack")};
  pack->layout_ = *layout;
  const PackLayout& l = pack->layout_;
  // A code takes two bytes, so up to 32768 codes are held; beyond that `countries_` stays empty,
  // which tells `lookup` to read from the file.
  if (2 * l.countries <= kHeldCodeBytes) {
    pack->countries_.resize(static_cast<std::size_t>(2 * l.countries));
    if (!pack->read_at(l.countries_start, pack->countries_.data(), pack->countries_.size())) {
      return Failure{std::string("the file was cut short while it was read")};
    }
  }
  std::vector<std::uint8_t> chunk;
  for (const auto table : {PackLayout::Table::CountryV4, PackLayout::Table::CountryV6, PackLayout::Table::AsnV4,
                           PackLayout::Table::AsnV6}) {
    const PackLayout::Section& s = l.section(table);
    auto& index = pack->index_[table_slot(table)];
    // Rounded up, since a short last block has a sample too: 130 keys give 3 samples, of keys 0,
    // 64 and 128.
    index.reserve(static_cast<std::size_t>((s.count + kPackIndexStride - 1) / kPackIndexStride));
    // The chunk length is a multiple of the stride, so each chunk begins on a key to be sampled
    // and `k` can restart at 0.
    for (std::uint64_t first = 0; first < s.count; first += kIndexChunkKeys) {
      const std::uint64_t n = std::min(kIndexChunkKeys, s.count - first);
      chunk.resize(static_cast<std::size_t>(n * s.key_width));
      if (!pack->read_at(s.start + first * s.key_width, chunk.data(), chunk.size())) {
        return Failure{std::string("the file was cut short while it was read")};
      }
      for (std::uint64_t k = 0; k < n; k += kPackIndexStride) {
        index.push_back(packed_key(chunk.data() + k * s.key_width, s.key_width));
      }
    }
  }
  return std::shared_ptr<const PackFile>(std::move(pack));
}

std::size_t PackFile::held_bytes() const {
  std::size_t bytes = sizeof *this + countries_.capacity();
  for (const auto& index : index_) bytes += index.capacity() * sizeof(U128);
  return bytes;
}

// `read` is only ever cleared here, so one flag can serve several calls and keeps an earlier
// failure.
std::optional<std::uint32_t> PackFile::find(PackLayout::Table table, U128 address, bool& read) const {
  const PackLayout::Section& s = layout_.section(table);
  const auto& index = index_[table_slot(table)];
  if (s.count == 0) return std::nullopt;
  // The block whose first key is the last sampled key at or below the address: with the keys in
  // order, every key before it is at or below the address and every key after it above.
  const auto after = std::upper_bound(index.begin(), index.end(), address, [](const U128& a, const U128& key) {
    return a < key;
  });
  // Below the table's first key no range has begun.
  if (after == index.begin()) return std::nullopt;
  // With 130 keys and an address between samples 64 and 128, `after` is at 2, so the block starts
  // at key 64 and holds 64 keys; the last block starts at 128 and holds 2.
  const std::uint64_t first = static_cast<std::uint64_t>(after - index.begin() - 1) * kPackIndexStride;
  const std::uint64_t n = std::min(kPackIndexStride, s.count - first);
  std::array<std::uint8_t, kPackIndexStride * 16> keys{};
  if (!read_at(s.start + first * s.key_width, keys.data(), static_cast<std::size_t>(n * s.key_width))) {
    read = false;
    return std::nullopt;
  }
  // Counts the block's keys at or below the address. For keys 10, 20, 30 and address 25, `lo` ends
  // at 2, and the range is the one starting at 20.
  std::uint64_t lo = 0;
  std::uint64_t hi = n;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (address < packed_key(keys.data() + mid * s.key_width, s.key_width)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == 0) return std::nullopt;  // keys out of order: the block's first key is above it after all
  const std::uint64_t at = first + lo - 1;
  // The values follow all the keys of their table, in the same order.
  std::array<std::uint8_t, 4> value{};
  if (!read_at(s.start + s.count * s.key_width + at * s.value_width, value.data(), s.value_width)) {
    read = false;
    return std::nullopt;
  }
  const std::uint32_t v = s.value_width == 1 ? std::uint32_t{value[0]} : packed_u32(value.data());
  // Zero marks a gap; other values are an index plus one.
  if (v == 0) return std::nullopt;
  return v - 1;
}

PackAnswer PackFile::lookup(const IpAddress& address) const {
  PackAnswer out;
  const U128 number = address.number();
  const bool v4 = address.is_v4();
  const auto code = find(v4 ? PackLayout::Table::CountryV4 : PackLayout::Table::CountryV6, number, out.read);
  // An index past the codes yields no country instead of reading the bytes of another section.
  if (code && std::uint64_t{*code} < layout_.countries) {
    std::array<char, 2> text{};
    const std::uint64_t at = 2 * std::uint64_t{*code};
    if (!countries_.empty()) {
      std::memcpy(text.data(), countries_.data() + at, 2);
    } else if (!read_at(layout_.countries_start + at, text.data(), 2)) {
      out.read = false;
    }
    const std::string_view view(text.data(), 2);
    if (out.read && json::is_valid_utf8(view)) out.country = std::string(view);
  }
  const auto record_index = find(v4 ? PackLayout::Table::AsnV4 : PackLayout::Table::AsnV6, number, out.read);
  // 64-bit arithmetic throughout: an index of 0xFFFFFFFF times 12 must not wrap.
  if (!record_index || std::uint64_t{*record_index} >= layout_.records) return out;
  // A record is three 32-bit numbers: AS number, name offset and name length.
  std::array<std::uint8_t, kAsnRecordBytes> record{};
  if (!read_at(layout_.records_start + std::uint64_t{*record_index} * kAsnRecordBytes, record.data(), record.size())) {
    out.read = false;
    return out;
  }
  const std::uint32_t asn = packed_u32(record.data());
  const std::uint64_t offset = packed_u32(record.data() + 4);
  const std::uint64_t length = packed_u32(record.data() + 8);
  // A name that does not fit the strings drops the whole system, number included, as does one that
  // is not UTF-8 below.
  if (offset + length > layout_.strings_len || length > kLongestName) return out;
  std::string name(static_cast<std::size_t>(length), '\0');
  if (!read_at(layout_.strings_start + offset, name.data(), name.size())) {
    out.read = false;
    return out;
  }
  if (!json::is_valid_utf8(name)) return out;
  out.asn.emplace(asn, std::move(name));
  return out;
}

}  // namespace ondac::daemon::geo
