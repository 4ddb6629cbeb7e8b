/*
 * Turns sockets into table rows: groups them, joins each group with its place and stored traffic,
 * then either sorts the rows or moves them under section rows. connection_rows() drives this
 * through ConnectionRow::leaf() and ConnectionRow::section(). Traffic is known per process name
 * and address while leaves are per pid, so several leaves can carry one total; traffic_rows tells
 * how many, and a section adds that total once. These steps depend on the same "name|address" key,
 * with the address in its place_address() form.
 */
#include "ondara/model/connections/connection_rows.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

namespace ondara::model {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Subtracting from the maximum keeps the test itself from wrapping: with a one below the maximum
  // and b at 5, 5 exceeds 1 and the result is the maximum.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

// Negative below, zero equal, positive above.
int compare_rows(const ConnectionRow& a, const ConnectionRow& b, ConnectionSortKey key) {
  const auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (key) {
    case ConnectionSortKey::RemoteHost: return three_way(a.remote_ip, b.remote_ip);
    // A row without a country key compares as empty text and so comes first when ascending.
    case ConnectionSortKey::Country: return three_way(a.country(), b.country());
    case ConnectionSortKey::Organization: return three_way(a.organization, b.organization);
    case ConnectionSortKey::Process: return three_way(a.process_name, b.process_name);
    case ConnectionSortKey::Sockets: return three_way(a.sockets, b.sockets);
    case ConnectionSortKey::Traffic: return three_way(a.bytes(), b.bytes());
  }
  return 0;
}

}  // namespace

std::string ConnectionRow::country() const { return country_key ? country_key->label : std::string(); }

std::uint64_t ConnectionRow::bytes() const { return saturating_add(bytes_in, bytes_out); }

ConnectionRow ConnectionRow::leaf(const ConnectionGroup& group, const GeoPlace* place,
                                  const HostTraffic* traffic, std::string_view locale) {
  ConnectionRow row;
  row.id = group.id();
  row.group = group;
  if (place) row.place = *place;
  row.remote_ip = group.remote_ip;
  row.icon = GroupKey::flag(place);
  row.organization = GroupKey::network(place).value_or(std::string());
  // The country key is made whatever dimension the table is grouped by, since sorting by country
  // reads it.
  row.country_key = key_of(GroupDimension::Country, group.process_name, group.remote_ip, place, locale);
  if (place) row.asn = place->asn;
  row.process_name = group.process_name;
  row.sockets = group.count;
  // Without a traffic record both figures stay 0, so the row looks the same as one with a recorded
  // total of zero.
  if (traffic) {
    row.bytes_in = traffic->bytes_in;
    row.bytes_out = traffic->bytes_out;
  }
  return row;
}

// A section row reuses the leaf columns: the label stands in the host column, the detail in the
// organization column and a process count in the process column. Group, place and country key stay
// unset.
ConnectionRow ConnectionRow::section(const ConnectionSection& section, std::vector<ConnectionRow> children) {
  ConnectionRow row;
  row.id = "section-" + section.key.id;
  row.remote_ip = section.key.label;
  row.icon = section.key.icon.value_or(std::string());
  row.organization = section.key.detail.value_or(std::string());
  row.asn = section.key.asn;
  row.process_name = process_count_text(section.processes());
  row.sockets = section.sockets();
  // Two pids of one program with one host carry the same total: it counts once.
  std::set<std::string> counted;
  for (const auto& child : children) {
    const auto address = child.group ? place_address(child.group->remote_ip) : child.remote_ip;
    // If two pids of one program each show 300 bytes received from one host, the second insert
    // fails and the section shows 300, not 600.
    if (!counted.insert(child.process_name + "|" + address).second) continue;
    row.bytes_in = saturating_add(row.bytes_in, child.bytes_in);
    row.bytes_out = saturating_add(row.bytes_out, child.bytes_out);
  }
  // The children are moved only after the loop above has read their traffic.
  row.children = std::move(children);
  return row;
}

std::string traffic_header_help(std::string_view window_label) {
  return fmt::format("Received and sent over {}: each program's total with the host, every process of that name "
                     "together, not the row's own sockets",
                     window_label);
}

std::string traffic_help(const ConnectionRow& row, std::string_view window_label) {
  if (row.isSection()) {
    return fmt::format("Received and sent over {}: each program's total with each host, counted once",
                       window_label);
  }
  std::string text = fmt::format("Received and sent over {} by every {} process with this host together, not this "
                                 "row's sockets alone",
                                 window_label, row.process_name);
  // The count comes from connection_rows(); a row straight from leaf() has 1 and gets no addition.
  if (row.traffic_rows > 1) text += fmt::format("; the same total shows on each of its {} rows", row.traffic_rows);
  return text;
}

std::string process_count_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " process" : " processes");
}

// Each other key keeps its rank and direction, and the clicked key loses its old entry. From
// Process ascending, a descending Traffic click gives Traffic, Process; a Process click then gives
// Process, Traffic.
ConnectionSortOrder sort_first(const ConnectionSortOrder& order, ConnectionSortKey key, bool ascending) {
  ConnectionSortOrder out{{key, ascending}};
  for (const auto& s : order) {
    if (s.key != key) out.push_back(s);
  }
  return out;
}

void sort_connection_rows(std::vector<ConnectionRow>& rows, const ConnectionSortOrder& order) {
  // Without comparators the rows keep the order they came in.
  if (order.empty()) return;
  std::stable_sort(rows.begin(), rows.end(), [&](const ConnectionRow& a, const ConnectionRow& b) {
    for (const auto& s : order) {
      const int c = compare_rows(a, b, s.key);
      // Descending reverses the test instead of negating the result, so equal rows are never
      // "less" in either direction, as the sort requires.
      if (c != 0) return s.ascending ? c < 0 : c > 0;
    }
    return false;
  });
}

std::vector<ConnectionRow> connection_rows(const std::vector<ConnectionSnapshot>& sockets,
                                           std::optional<GroupDimension> grouping,
                                           const std::map<std::string, GeoPlace>& places,
                                           const std::vector<HostTraffic>& top_hosts,
                                           const ConnectionSortOrder& order, std::string_view locale) {
  // Traffic rows by "process|address"; the first of equal ids wins.
  std::unordered_map<std::string, const HostTraffic*> traffic;
  traffic.reserve(top_hosts.size());
  // The map points into top_hosts, which outlives it; leaf() copies the figures out.
  for (const auto& row : top_hosts) traffic.try_emplace(row.id(), &row);

  const auto groups = ConnectionGroup::group(sockets);
  std::vector<ConnectionRow> leaves;
  leaves.reserve(groups.size());
  for (const auto& g : groups) {
    // Places and traffic are both looked up by this form, while the group keeps the address as
    // sent.
    const std::string address = place_address(g.remote_ip);
    const auto place = places.find(address);
    const auto found = traffic.find(g.process_name + "|" + address);
    leaves.push_back(ConnectionRow::leaf(g, place == places.end() ? nullptr : &place->second,
                                         found == traffic.end() ? nullptr : found->second, locale));
  }
  std::unordered_map<std::string, std::int64_t> sharing;
  // A full pass counts before the next one writes, because a leaf's number is final only once all
  // leaves were seen. Two pids of one program with one host both get 2.
  for (const auto& leaf : leaves) ++sharing[leaf.process_name + "|" + place_address(leaf.remote_ip)];
  for (auto& leaf : leaves) leaf.traffic_rows = sharing[leaf.process_name + "|" + place_address(leaf.remote_ip)];
  if (!grouping) {
    sort_connection_rows(leaves, order);
    return leaves;
  }

  std::unordered_map<std::string, std::size_t> by_id;
  by_id.reserve(leaves.size());
  // Ids are indexed before any leaf is moved out, and positions stay valid because the vector no
  // longer changes size.
  for (std::size_t i = 0; i < leaves.size(); ++i) by_id.emplace(leaves[i].id, i);
  std::vector<ConnectionRow> out;
  // The sections are built from the same groups as the leaves, so their ids match. The sections'
  // own order is kept as returned.
  for (const auto& section : ConnectionSection::sections(groups, *grouping, places, locale)) {
    std::vector<ConnectionRow> children;
    children.reserve(section.groups.size());
    for (const auto& g : section.groups) {
      // Each group belongs to one section, so its leaf is moved out once and not read again.
      if (const auto it = by_id.find(g.id()); it != by_id.end()) children.push_back(std::move(leaves[it->second]));
    }
    // Sorting must come before the next line, which hands the children over to the section row.
    sort_connection_rows(children, order);
    out.push_back(ConnectionRow::section(section, std::move(children)));
  }
  return out;
}

}  // namespace ondara::model
