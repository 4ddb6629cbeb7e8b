/*
 * Groups traffic rows by country, network, host or app and sums their bytes. Each row is first put
 * to the filter, then given a group id by key_id_of, and added to the slice with that id; key_of
 * builds the label and icon when a slice is started. The organization split works on finished
 * slices, so it inherits their order and their filtering. Both key functions and the filter derive
 * ids through the same helpers, and a selection made from a slice's id matches the same rows only
 * while they agree.
 */
#include "ondara/model/kit/traffic_breakdown.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_map>

#include "lib/saturating.hpp"

namespace ondara::model {
namespace {

using ondac::saturating_add;

// The fixed ids are lower case while country codes are upper-cased and network ids start with
// "AS", so neither can be mistaken for "local" or "unknown".
constexpr std::string_view kLocalGroupId = "local";
constexpr std::string_view kLocalGroupLabel = "Local Network";
constexpr std::string_view kUnknownGroupId = "unknown";
constexpr std::string_view kHouseEmoji = "\U0001F3E0";
constexpr std::string_view kGlobeEmoji = "\U0001F310";

bool is_local_place(const GeoPlace* place) {
  return place != nullptr && place->scope == GeoScope::Local;
}

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Changes a to z only, whatever the process locale, so "de" and "DE" land in one group and other
// bytes stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string as_number_text(std::uint32_t asn) { return "AS" + std::to_string(asn); }

// The country code a place is grouped under (upper case), if it has a usable one.
std::optional<std::string> usable_country_code(const GeoPlace* place) {
  // An empty code counts as no code; otherwise it would form a group with an empty id.
  if (place == nullptr || !place->country || place->country->empty()) return std::nullopt;
  return upper_ascii(*place->country);
}

std::string country_group_id(const GeoPlace* place) {
  // The local scope is tested before the code, so a local place that also carries a country still
  // goes to the local group.
  if (is_local_place(place)) return std::string(kLocalGroupId);
  if (auto code = usable_country_code(place)) return *code;
  return std::string(kUnknownGroupId);
}

std::string organization_group_id(const GeoPlace* place) {
  if (is_local_place(place)) return std::string(kLocalGroupId);
  if (place == nullptr || !place->asn) return std::string(kUnknownGroupId);
  return as_number_text(*place->asn);
}

}  // namespace

std::string_view raw_value(GroupDimension d) {
  switch (d) {
    case GroupDimension::Country:
      return "country";
    case GroupDimension::Organization:
      return "organization";
    case GroupDimension::Host:
      return "host";
    case GroupDimension::App:
      return "app";
  }
  return "country";
}

std::optional<GroupDimension> group_dimension(std::string_view raw) {
  // Searches through raw_value rather than a second table, so the two directions cannot drift
  // apart.
  for (auto d : kGroupDimensions) {
    if (raw_value(d) == raw) return d;
  }
  return std::nullopt;
}

std::string country_flag(const std::optional<std::string>& code) {
  if (!code || code->size() != 2 || !is_ascii_alpha((*code)[0]) || !is_ascii_alpha((*code)[1])) {
    return std::string(kGlobeEmoji);
  }
  std::string out;
  for (char c : upper_ascii(*code)) {
    // Regional indicator A (U+1F1E6) onwards: F0 9F 87 A6..BF.
    out += "\xF0\x9F\x87";
    // Only the last byte differs between the indicators: "DE" ends its two sequences in A9 and AA,
    // and Z gives BF, so the sum always fits in one byte.
    out += static_cast<char>(0xA6 + (c - 'A'));
  }
  return out;
}

std::string country_name(std::string_view code, std::string_view locale) {
  std::string upper = upper_ascii(code);
  // Only two ASCII letters are passed to ICU as a region. Anything else comes back upper-cased, so
  // "abc" yields "ABC".
  if (upper.size() != 2 || !is_ascii_alpha(upper[0]) || !is_ascii_alpha(upper[1])) return upper;
  const icu::Locale region("und", upper.c_str());
  const icu::Locale display(std::string(locale).c_str());
  icu::UnicodeString name;
  region.getDisplayCountry(display, name);
  std::string out;
  name.toUTF8String(out);
  // Without a name the locale data hands the code back.
  if (out.empty()) return upper;
  return out;
}

std::optional<std::string> GroupKey::network(const GeoPlace* place) {
  if (place == nullptr) return std::nullopt;
  if (is_local_place(place)) return std::string(kLocalGroupLabel);
  std::string out;
  if (place->org) out = *place->org;
  if (place->asn) {
    // The separator is written only after a non-empty organization, so an empty name with number
    // 64 gives "AS64" alone.
    if (!out.empty()) out += " \u00B7 ";
    out += as_number_text(*place->asn);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string GroupKey::flag(const GeoPlace* place) {
  if (is_local_place(place)) return std::string(kHouseEmoji);
  return country_flag(place == nullptr ? std::nullopt : place->country);
}

// The id made here must equal what key_id_of returns for the same arguments, because slices()
// finds the group by that function and stores this key in it. Change a rule for ids in both.
GroupKey key_of(GroupDimension d, std::string_view process, std::string_view ip,
                const GeoPlace* place, std::string_view locale) {
  switch (d) {
    case GroupDimension::Country:
      if (is_local_place(place)) {
        return {std::string(kLocalGroupId),
                std::string(kLocalGroupLabel),
                std::string(kHouseEmoji),
                {},
                {}};
      }
      if (auto code = usable_country_code(place)) {
        // A code that is not two letters still forms its own group, with the code as label and the
        // globe as icon.
        return {*code, country_name(*code, locale), country_flag(code), {}, {}};
      }
      return {std::string(kUnknownGroupId), "Unknown country", std::string(kGlobeEmoji), {}, {}};
    case GroupDimension::Organization:
      if (is_local_place(place)) {
        return {std::string(kLocalGroupId),
                std::string(kLocalGroupLabel),
                std::string(kHouseEmoji),
                {},
                {}};
      }
      if (place == nullptr || !place->asn) {
        return {std::string(kUnknownGroupId), "Unknown network", {}, {}, {}};
      } else {
        std::string number = as_number_text(*place->asn);
        // The group is identified by number, so rows with differing organization names still share
        // it, and the label comes from the row that opened the group. Without a name the number
        // serves as label too.
        return {number, place->org ? *place->org : number, {}, number, place->asn};
      }
    case GroupDimension::Host:
      return {std::string(ip), std::string(ip), GroupKey::flag(place), GroupKey::network(place),
              place == nullptr ? std::nullopt : place->asn};
    case GroupDimension::App:
      return {std::string(process), std::string(process), {}, {}, {}};
  }
  return {std::string(process), std::string(process), {}, {}, {}};
}

std::string key_id_of(GroupDimension d, std::string_view process, std::string_view ip, const GeoPlace* place) {
  switch (d) {
    case GroupDimension::Country:
      return country_group_id(place);
    case GroupDimension::Organization:
      return organization_group_id(place);
    case GroupDimension::Host:
      return std::string(ip);
    case GroupDimension::App:
      return std::string(process);
  }
  return std::string(process);
}

bool TrafficFilter::admits(const HostTraffic& row, std::optional<GroupDimension> ignoring) const {
  // Each set field must match, and an unset one is not tested. When `ignoring` is absent it
  // differs from every dimension, so all set fields apply. With process "a" and country "DE" set,
  // ignoring Country admits the rows of "a" from anywhere.
  if (ignoring != GroupDimension::App && process && row.process != *process) return false;
  if (ignoring != GroupDimension::Organization && organization &&
      organization_group_id(&row.place) != *organization) {
    return false;
  }
  if (ignoring != GroupDimension::Country && country && country_group_id(&row.place) != *country) {
    return false;
  }
  return true;
}

std::uint64_t TrafficSlice::total() const { return saturating_add(bytes_in, bytes_out); }

std::uint64_t OrganizationShare::tail_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& slice : tail) sum = saturating_add(sum, slice.total());
  return sum;
}

TrafficSlice TrafficBreakdown::totals(const std::vector<HostTraffic>& rows,
                                      const TrafficFilter& filter) {
  // Passes no dimension to ignore, unlike slices(), so a selected country narrows this total while
  // the country slices still show the others.
  TrafficSlice all{{"all", "All", {}, {}, {}}, 0, 0, 0};
  for (const auto& row : rows) {
    if (!filter.admits(row)) continue;
    all.bytes_in = saturating_add(all.bytes_in, row.bytes_in);
    all.bytes_out = saturating_add(all.bytes_out, row.bytes_out);
    ++all.hosts;
  }
  return all;
}

std::vector<TrafficSlice> TrafficBreakdown::slices(const std::vector<HostTraffic>& rows,
                                                   GroupDimension by, const TrafficFilter& filter,
                                                   std::string_view locale) {
  std::vector<TrafficSlice> out;
  // Maps a group id to its position in `out`. Positions stay valid when push_back moves the slices
  // to new memory, which pointers would not, but the sort below ends their use.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& row : rows) {
    if (!filter.admits(row, by)) continue;
    // The key (and its country name) is made only for the first row of a group.
    auto [at, fresh] = index.try_emplace(key_id_of(by, row.process, row.remote_ip, &row.place), out.size());
    // The map entry was made with out.size() before this push, so it already names the place where
    // the new slice lands.
    if (fresh) out.push_back(TrafficSlice{key_of(by, row.process, row.remote_ip, &row.place, locale), 0, 0, 0});
    TrafficSlice& slice = out[at->second];
    slice.bytes_in = saturating_add(slice.bytes_in, row.bytes_in);
    slice.bytes_out = saturating_add(slice.bytes_out, row.bytes_out);
    ++slice.hosts;
  }
  // Stability keeps slices with equal totals and equal labels in the order their first rows came.
  std::stable_sort(out.begin(), out.end(), [](const TrafficSlice& a, const TrafficSlice& b) {
    if (a.total() != b.total()) return a.total() > b.total();
    return a.key.label < b.key.label;
  });
  return out;
}

OrganizationShare TrafficBreakdown::organizations(const std::vector<HostTraffic>& rows,
                                                  const TrafficFilter& filter) {
  OrganizationShare share;
  // Network labels carry no country names, so the locale does not matter here.
  auto all = slices(rows, GroupDimension::Organization, filter, "en");
  for (const auto& slice : all) share.total = saturating_add(share.total, slice.total());
  // The limit is inclusive: with 1,000 bytes in all it is 10, so a slice of 10 goes to the top and
  // one of 9 to the tail. When all totals are 0 the limit is 0 too and every slice is in the top.
  const double threshold = static_cast<double>(share.total) * 0.01;
  for (auto& slice : all) {
    if (static_cast<double>(slice.total()) >= threshold) {
      // Moving the slices one by one keeps both lists in largest-first order. `share.total` was
      // summed before this, as the moved slices are left without usable keys.
      share.top.push_back(std::move(slice));
    } else {
      share.tail.push_back(std::move(slice));
    }
  }
  return share;
}

}  // namespace ondara::model
