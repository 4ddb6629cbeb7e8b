#pragma once
// Sorting traffic and connections into groups along one axis (country, network, host, app):
// each group's key, label and icon, the overview's click-to-filter selection, and the sums of
// traffic rows into totals and ordered slices, networks split at one per cent of all bytes.
// Pure functions of their arguments.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

enum class GroupDimension : std::uint8_t { Country, Organization, Host, App };

inline constexpr std::array<GroupDimension, 4> kGroupDimensions{
    GroupDimension::Country, GroupDimension::Organization, GroupDimension::Host,
    GroupDimension::App};

// "country", "organization", "host", "app"; also the dimension's id.
std::string_view raw_value(GroupDimension d);
// Nothing for any other text (the raw values are lower-case and exact).
std::optional<GroupDimension> group_dimension(std::string_view raw);

// The flag emoji of a country code: two ASCII letters (either case) give their regional
// indicators; anything else, or no code, gives the globe "🌐".
std::string country_flag(const std::optional<std::string>& code);

// The name of a region code in the locale named by `locale` ("de_DE", as the app's locale
// gives it), or the code itself where the locale data has no name for it.
std::string country_name(std::string_view code, std::string_view locale);

// The identity and the display of one group. Lists of groups are keyed by `id` alone.
struct GroupKey {
  std::string id;
  std::string label;
  std::optional<std::string> icon;
  std::optional<std::string> detail;
  std::optional<std::uint32_t> asn;
  bool operator==(const GroupKey&) const = default;

  // "Local Network", "Example Net · AS64", "Example Net", "AS64"; absent without a place or
  // without either part.
  static std::optional<std::string> network(const GeoPlace* place);
  // "🏠" for a local place, else the country's flag ("🌐" without a place or a country).
  static std::string flag(const GeoPlace* place);
};

// The key of one row along a dimension; `place` is null where the caller knows none, and
// `locale` names the locale the country labels are written in.
GroupKey key_of(GroupDimension d, std::string_view process, std::string_view ip,
                const GeoPlace* place, std::string_view locale);
// That key's id alone, without its label (no country name is looked up).
std::string key_id_of(GroupDimension d, std::string_view process, std::string_view ip, const GeoPlace* place);

// The click-to-filter selection of the overview and the map; empty admits everything.
struct TrafficFilter {
  std::optional<std::string> process;       // an app key's id
  std::optional<std::string> organization;  // "AS64", "local" or "unknown"
  std::optional<std::string> country;       // a country code, "local" or "unknown"
  bool operator==(const TrafficFilter&) const = default;

  // Whether the row passes, leaving out the test of `ignoring` (ignoring Host leaves out none).
  bool admits(const HostTraffic& row, std::optional<GroupDimension> ignoring = std::nullopt) const;
};

// The traffic of one group; sums saturate instead of wrapping.
struct TrafficSlice {
  GroupKey key;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::int64_t hosts = 0;  // rows summed in, not distinct addresses
  bool operator==(const TrafficSlice&) const = default;

  const std::string& id() const { return key.id; }
  std::uint64_t total() const;
};

// The network slices split at one per cent of all their bytes.
struct OrganizationShare {
  std::vector<TrafficSlice> top;
  std::vector<TrafficSlice> tail;
  std::uint64_t total = 0;
  bool operator==(const OrganizationShare&) const = default;

  std::uint64_t tail_bytes() const;
};

struct TrafficBreakdown {
  TrafficBreakdown() = delete;

  // One slice "all"/"All" with the sums of the rows the whole filter admits.
  static TrafficSlice totals(const std::vector<HostTraffic>& rows, const TrafficFilter& filter);
  // The slices of one dimension, largest total first, equal totals by label in code-point
  // order, then first seen. A dimension's slices never filter by that dimension.
  static std::vector<TrafficSlice> slices(const std::vector<HostTraffic>& rows, GroupDimension by,
                                          const TrafficFilter& filter, std::string_view locale);
  static OrganizationShare organizations(const std::vector<HostTraffic>& rows,
                                         const TrafficFilter& filter);
};

}  // namespace ondara::model
