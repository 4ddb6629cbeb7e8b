/*
 * Builds the bytes of a pack from CSV range lists. `add_csv` checks each line and stores its range
 * with a value, an index plus one into the codes or the AS records, where zero means nothing
 * known; the indexes carry over from one call to the next. `build` then flattens the possibly
 * overlapping ranges of each table into sorted start keys and writes header, codes, tables,
 * records and names in that order. When `add_csv` fails, the rows before the bad line remain in
 * the writer.
 */
#include "geo/pack_writer.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "geo/packed.hpp"
#include "lib/json_text.hpp"

namespace ondac::daemon::geo {
namespace {

using Fields = std::vector<std::string>;

// One CSV line (RFC 4180 quoting: a quoted field may hold commas and doubled quotes).
std::optional<Fields> writer_split(std::string_view line) {
  // Gives nothing for a malformed line. `"a,b",c` yields the two fields a,b and c, and a trailing
  // comma yields a last empty field.
  Fields out;
  std::string field;
  std::size_t i = 0;
  for (;;) {
    field.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;  // unterminated quote
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(line[i++]);
      }
      // After the closing quote only a comma or the end of the line may follow.
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') return std::nullopt;
        field.push_back(line[i++]);
      }
    }
    out.push_back(field);
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return out;
}

// Ten digits are enough for 4294967295; a ten-digit number above it is refused by from_chars as
// out of range.
std::optional<std::uint32_t> writer_u32(std::string_view text) {
  std::uint32_t v = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The carry goes into the high half. The highest IPv6 address would wrap to zero, so the caller
// compares with `writer_max` first.
U128 writer_next(U128 v) {
  if (++v.lo == 0) ++v.hi;
  return v;
}

U128 writer_max(IpAddress::Family family) {
  if (family == IpAddress::Family::V4) return U128{0, 0xFFFFFFFFull};
  return U128{~0ull, ~0ull};
}

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void writer_put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An IPv6 key is one 16-byte little-endian number, hence the low half first.
void writer_put_key(std::vector<std::uint8_t>& out, U128 key, IpAddress::Family family) {
  if (family == IpAddress::Family::V4) {
    writer_put_u32(out, static_cast<std::uint32_t>(key.lo));
    return;
  }
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(key.lo >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(key.hi >> (8 * i)));
}

// The value holds from `key` up to the next key of the table; zero ends a range without starting
// another.
struct Key {
  U128 key;
  std::uint32_t value = 0;
};

}  // namespace

std::vector<PackWriter::Range>& PackWriter::ranges(Kind kind, IpAddress::Family family) {
  const bool v4 = family == IpAddress::Family::V4;
  if (kind == Kind::Country) return v4 ? country_v4_ : country_v6_;
  return v4 ? asn_v4_ : asn_v6_;
}

Result<std::monostate, std::string> PackWriter::add_csv(Kind kind, std::string_view file, std::string_view text) {
  std::optional<IpAddress::Family> file_family;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Lines are cut before quotes are looked at, so a quoted field cannot contain a newline: it
    // would count as unterminated.
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto fail = [&](std::string_view why) -> Result<std::monostate, std::string> {
      return Failure{fmt::format("{}:{}: {}", file, line_no, why)};
    };

    auto fields = writer_split(line);
    std::optional<IpAddress> first;
    std::optional<IpAddress> last;
    if (fields && fields->size() >= 2) {
      first = IpAddress::parse((*fields)[0]);
      last = IpAddress::parse((*fields)[1]);
    }
    if (!first || !last) {
      // A first line that does not even start with an address is a header.
      if (line_no == 1 && !IpAddress::parse(line.substr(0, line.find(',')))) continue;
      return fail("not a range line");
    }
    const std::size_t want = kind == Kind::Country ? 3 : 4;
    // Start, end and code for a country; start, end, AS number and organisation for a system.
    if (fields->size() != want) {
      return fail(fmt::format("expected {} fields, found {}", want, fields->size()));
    }
    if (first->family != last->family) return fail("start and end are of different address families");
    // The first range fixes the family for the rest of the file.
    if (file_family && *file_family != first->family) return fail("wrong address family for this file");
    file_family = first->family;
    if (last->number() < first->number()) return fail("range ends before it starts");

    Range r{first->number(), last->number(), 0, fmt::format("{}:{}", file, line_no)};
    if (kind == Kind::Country) {
      std::string code = (*fields)[2];
      if (code.size() != 2) return fail("country code must be two letters");
      for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return fail("country code must be two letters");
      }
      auto found = code_index_.find(code);
      if (found == code_index_.end()) {
        // Country values are stored in one byte and zero is taken by the gap, so indexes 0 to 254
        // become 1 to 255 and no further code fits.
        if (codes_.size() == 255) return fail("more than 255 countries");
        found = code_index_.emplace(code, static_cast<std::uint32_t>(codes_.size())).first;
        codes_.push_back(code);
      }
      r.value = found->second + 1;
    } else {
      const auto asn = writer_u32((*fields)[2]);
      if (!asn) return fail("AS number must be a decimal number below 2^32");
      const std::string& org = (*fields)[3];
      if (!json::is_valid_utf8(org)) return fail("organisation is not UTF-8");
      if (*asn == 0) {
        // The row is still added with value 0, so inside a wider range it cuts out a gap instead
        // of letting the wider range show through.
        ++as0_rows_;  // not routed: a gap
      } else {
        // The first organisation seen for an AS number is kept; a different name on later rows is
        // ignored.
        auto found = record_index_.find(*asn);
        if (found == record_index_.end()) {
          found = record_index_.emplace(*asn, static_cast<std::uint32_t>(records_.size())).first;
          records_.push_back(Record{*asn, org});
        }
        r.value = found->second + 1;
      }
    }
    ranges(kind, first->family).push_back(std::move(r));
  }
  return std::monostate{};
}

// Works on copies of the ranges and leaves the writer unchanged, so more files may be added and
// the pack built again. `summary` may be null.
Result<std::vector<std::uint8_t>, std::string> PackWriter::build(PackSummary* summary) const {
  std::uint64_t overlaps = 0;
  // Ranges may nest or cross (the published data has both): at every address the range that
  // starts last holds, and an outer range resumes where an inner one ends.
  const auto keys_of = [&overlaps](std::vector<Range> rows, IpAddress::Family family) -> std::vector<Key> {
    // The sort is stable, so of two identical ranges the one added later holds.
    std::stable_sort(rows.begin(), rows.end(), [](const Range& a, const Range& b) {
      if (a.first != b.first) return a.first < b.first;
      return b.last < a.last;  // of equal starts the shorter (inner) one comes later and holds
    });
    const U128 max = writer_max(family);
    std::vector<Key> keys;
    const auto emit = [&](U128 key, std::uint32_t value) {
      // A later value for the same key replaces the earlier one, and a key that changes nothing is
      // dropped. Thus 0-9 and 10-19 with equal values become one range: the gap emitted at 10 is
      // replaced, then found redundant.
      if (!keys.empty() && keys.back().key == key) keys.pop_back();
      if (keys.empty() ? value == 0 : keys.back().value == value) return;
      keys.push_back(Key{key, value});
    };
    std::vector<const Range*> active;  // innermost last
    // Ends the innermost range and the outer ones that end no later, then resumes what is left.
    // Range 0-99 of value 1 around 10-19 of value 2 gives the keys 0:1, 10:2, 20:1 and 100:0.
    const auto close_top = [&] {
      const U128 end = active.back()->last;
      active.pop_back();
      while (!active.empty() && !(end < active.back()->last)) active.pop_back();
      // A range reaching the family's last address needs no closing key, and the address after it
      // would not fit the key.
      if (end < max) emit(writer_next(end), active.empty() ? 0 : active.back()->value);
    };
    for (const Range& r : rows) {
      while (!active.empty() && active.back()->last < r.first) close_top();
      // Counts each range that starts inside one still open, once however many are open.
      if (!active.empty()) ++overlaps;
      emit(r.first, r.value);
      active.push_back(&r);
    }
    while (!active.empty()) close_top();
    return keys;
  };

  const auto cv4 = keys_of(country_v4_, IpAddress::Family::V4);
  const auto cv6 = keys_of(country_v6_, IpAddress::Family::V6);
  const auto av4 = keys_of(asn_v4_, IpAddress::Family::V4);
  const auto av6 = keys_of(asn_v6_, IpAddress::Family::V6);

  std::string strings;
  // Systems with the same organisation name share one copy of its text.
  std::map<std::string, std::uint32_t> name_offsets;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> names;  // offset, length per record
  for (const auto& rec : records_) {
    auto found = name_offsets.find(rec.org);
    if (found == name_offsets.end()) {
      // Checked before appending, because offsets and lengths are stored in 32 bits.
      if (strings.size() + rec.org.size() > 0xFFFFFFFFull) return Failure{std::string("the organisation names pass 4 GiB")};
      found = name_offsets.emplace(rec.org, static_cast<std::uint32_t>(strings.size())).first;
      strings += rec.org;
    }
    names.emplace_back(found->second, static_cast<std::uint32_t>(rec.org.size()));
  }

  // The header holds counts but no positions, so the sections must be written in the same order as
  // the counts are understood by the reader.
  std::vector<std::uint8_t> out(kPackMagic.begin(), kPackMagic.end());
  for (const std::uint64_t count : {std::uint64_t{codes_.size()}, std::uint64_t{cv4.size()}, std::uint64_t{cv6.size()},
                                    std::uint64_t{av4.size()}, std::uint64_t{av6.size()}, std::uint64_t{records_.size()},
                                    std::uint64_t{strings.size()}}) {
    writer_put_u32(out, static_cast<std::uint32_t>(count));
  }
  for (const auto& code : codes_) out.insert(out.end(), code.begin(), code.end());
  // All keys come before all values, which `PackFile::find` relies on when it skips `count` keys
  // to reach a value.
  const auto put_table = [&](const std::vector<Key>& keys, IpAddress::Family family, bool wide) {
    for (const auto& k : keys) writer_put_key(out, k.key, family);
    for (const auto& k : keys) {
      if (wide) {
        writer_put_u32(out, k.value);
      } else {
        out.push_back(static_cast<std::uint8_t>(k.value));
      }
    }
  };
  put_table(cv4, IpAddress::Family::V4, false);
  put_table(cv6, IpAddress::Family::V6, false);
  put_table(av4, IpAddress::Family::V4, true);
  put_table(av6, IpAddress::Family::V6, true);
  // Twelve bytes per record, in the order `PackFile::lookup` takes them apart; the offset counts
  // from the start of the strings.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    writer_put_u32(out, records_[i].asn);
    writer_put_u32(out, names[i].first);
    writer_put_u32(out, names[i].second);
  }
  out.insert(out.end(), strings.begin(), strings.end());

  if (summary) {
    summary->country_v4_keys = cv4.size();
    summary->country_v6_keys = cv6.size();
    summary->asn_v4_keys = av4.size();
    summary->asn_v6_keys = av6.size();
    summary->countries = codes_.size();
    summary->asns = records_.size();
    summary->as0_rows = as0_rows_;
    summary->overlaps = overlaps;
    summary->bytes = out.size();
  }
  return out;
}

}  // namespace ondac::daemon::geo
