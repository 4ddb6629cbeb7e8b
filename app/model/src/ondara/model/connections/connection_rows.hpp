#pragma once
// The rows of the Connections table: one leaf row per process and remote address with its place,
// network and stored traffic, and, when grouped, one section row per group key over its sorted
// leaf rows. The table's sort order reorders rows inside each section, never the sections.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/connections/connection_groups.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct ConnectionRow {
  std::string id;  // the group's id, or "section-" and the key's id
  std::optional<ConnectionGroup> group;
  std::optional<GeoPlace> place;
  std::optional<std::vector<ConnectionRow>> children;  // section rows only
  std::string remote_ip;     // a section's label on section rows
  std::string icon;          // flag, or the section key's icon
  std::string organization;  // network label, or the section key's detail
  std::optional<GroupKey> country_key;
  std::optional<std::uint32_t> asn;
  std::string process_name;  // "2 processes" on section rows
  std::int64_t sockets = 0;
  // The daemon counts traffic per program and host, not per socket: a leaf's figures are the
  // total of every process of its name with its address, the same on each of its `traffic_rows`
  // rows (one per pid). A section counts each program-and-host total once.
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::int64_t traffic_rows = 1;
  bool operator==(const ConnectionRow&) const = default;

  bool isSection() const { return children.has_value(); }
  std::string country() const;  // the country key's label, empty without one
  std::uint64_t bytes() const;  // in plus out, saturating

  // `place` and `traffic` are null where none is known; `locale` names the language of country
  // labels.
  static ConnectionRow leaf(const ConnectionGroup& group, const GeoPlace* place,
                            const HostTraffic* traffic, std::string_view locale);
  static ConnectionRow section(const ConnectionSection& section, std::vector<ConnectionRow> children);
};

// The columns the table sorts by.
enum class ConnectionSortKey : std::uint8_t { RemoteHost, Country, Organization, Process, Sockets, Traffic };

struct ConnectionSort {
  ConnectionSortKey key = ConnectionSortKey::Process;
  bool ascending = true;
  bool operator==(const ConnectionSort&) const = default;
};

// Comparators tried in turn; rows equal under all keep their order.
using ConnectionSortOrder = std::vector<ConnectionSort>;

inline ConnectionSortOrder default_connection_sort() { return {{ConnectionSortKey::Process, true}}; }

// A header click: `key` first with `ascending`, the earlier comparators of other keys after it.
ConnectionSortOrder sort_first(const ConnectionSortOrder& order, ConnectionSortKey key, bool ascending);

// Leaf rows sorted in place by `order` (stable).
void sort_connection_rows(std::vector<ConnectionRow>& rows, const ConnectionSortOrder& order);

// Every row of the table from the filtered sockets. `places` is the client's places by address
// (IPv4-mapped addresses are looked up by their IPv4 form, as are the traffic rows).
std::vector<ConnectionRow> connection_rows(const std::vector<ConnectionSnapshot>& sockets,
                                           std::optional<GroupDimension> grouping,
                                           const std::map<std::string, GeoPlace>& places,
                                           const std::vector<HostTraffic>& top_hosts,
                                           const ConnectionSortOrder& order, std::string_view locale);

// "1 process", "2 processes".
std::string process_count_text(std::int64_t n);

// The Traffic column's header tool-tip, and a cell's: they say the figure is the program's total
// with the host over `window_label` ("Last hour"), not the row's own sockets.
std::string traffic_header_help(std::string_view window_label);
std::string traffic_help(const ConnectionRow& row, std::string_view window_label);

}  // namespace ondara::model
