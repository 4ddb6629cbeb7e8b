/*
 * Folds sockets into one group per pid and remote address, folds groups into sections by a chosen
 * key, and filters sockets by process and host. Both folds map a key to a position in a vector, so
 * groups and sections form in order of first appearance, not in hash order.
 * ConnectionGroup::group() comes first, as sections() takes its result. Group ids and the filter
 * use the address as sent; only the place lookup uses the form from place_address().
 */
#include "ondara/model/connections/connection_groups.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lib/enum_names.hpp"

namespace ondara::model {
namespace {

// The pid's digits end at the dash, so different pairs cannot give the same text. group() uses it
// as its key and id() returns it, so ids are unique within one result.
std::string group_id_of(std::int32_t pid, std::string_view ip) {
  std::string id = std::to_string(pid);
  id += '-';
  id += ip;
  return id;
}

// Tests the form only: four runs of one to three digits, with no check of their values.
bool is_dotted_quad(std::string_view text) {
  int dots = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  // The last run has no dot after it, so it is checked here: "1.2.3." has three dots but no digits
  // left and fails.
  return dots == 3 && digits > 0;
}

// Only the text is lowered, and only ASCII letters, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string place_address(std::string_view ip) {
  constexpr std::string_view kMapped = "::ffff:";
  if (starts_with_ignoring_case(ip, kMapped) && is_dotted_quad(ip.substr(kMapped.size()))) {
    return std::string(ip.substr(kMapped.size()));
  }
  return std::string(ip);
}

std::string ConnectionGroup::id() const { return group_id_of(pid, remote_ip); }

std::string ConnectionGroup::protocol_list() const {
  std::string out;
  for (const auto& p : protocols) {
    if (!out.empty()) out += ", ";
    for (const char c : p) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

std::string ConnectionGroup::port_list() const {
  std::string out;
  for (auto port : ports) {
    if (!out.empty()) out += ", ";
    out += std::to_string(port);
  }
  return out;
}

std::string ConnectionGroup::state_summary() const {
  std::string out;
  for (const auto& s : states) {
    if (!out.empty()) out += ", ";
    // A count of 1 is left out, so a bare state name means one socket.
    if (s.count >= 2) out += std::to_string(s.count) + " ";
    out += s.state;
  }
  return out;
}

std::vector<ConnectionGroup> ConnectionGroup::group(
    const std::vector<ConnectionSnapshot>& sockets) {
  std::vector<std::vector<const ConnectionSnapshot*>> buckets;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& socket : sockets) {
    // The current bucket count is the position a new bucket will get; for a known key the stored
    // position stays and the argument is ignored.
    auto [at, fresh] = index.try_emplace(group_id_of(socket.pid, socket.remote_ip), buckets.size());
    if (fresh) buckets.emplace_back();
    buckets[at->second].push_back(&socket);
  }
  std::vector<ConnectionGroup> out;
  out.reserve(buckets.size());
  for (const auto& bucket : buckets) {
    // A bucket is created just before its first socket goes in, so it has a front. The group takes
    // its process name from that socket.
    const ConnectionSnapshot& first = *bucket.front();
    // The sets both sort and remove duplicates: remote ports 443, 80, 443 become 80, 443, while
    // the group's count stays 3.
    std::set<std::uint16_t> ports;
    std::set<std::uint16_t> local_ports;
    std::set<std::string> protocols;
    std::map<std::string, std::int64_t> states;
    for (const auto* s : bucket) {
      ports.insert(s->remote_port);
      local_ports.insert(s->local_port);
      protocols.emplace(ondac::name_of(s->protocol));
      ++states[std::string(ondac::name_of(s->state))];
    }
    ConnectionGroup g;
    g.pid = first.pid;
    g.process_name = first.process_name;
    g.remote_ip = first.remote_ip;
    g.ports.assign(ports.begin(), ports.end());
    g.local_ports.assign(local_ports.begin(), local_ports.end());
    g.protocols.assign(protocols.begin(), protocols.end());
    for (auto& [state, count] : states) g.states.push_back({state, count});
    // The map gave name order; a stable sort by count keeps it among equal counts.
    std::stable_sort(g.states.begin(), g.states.end(),
                     [](const StateCount& a, const StateCount& b) { return a.count > b.count; });
    g.count = static_cast<std::int64_t>(bucket.size());
    out.push_back(std::move(g));
  }
  return out;
}

std::int64_t ConnectionSection::sockets() const {
  std::int64_t sum = 0;
  for (const auto& g : groups) sum += g.count;
  return sum;
}

std::int64_t ConnectionSection::processes() const {
  std::unordered_set<std::string_view> names;
  for (const auto& g : groups) names.insert(g.process_name);
  return static_cast<std::int64_t>(names.size());
}

std::vector<ConnectionSection> ConnectionSection::sections(
    const std::vector<ConnectionGroup>& groups, GroupDimension by,
    const std::map<std::string, GeoPlace>& places, std::string_view locale) {
  std::vector<ConnectionSection> out;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& g : groups) {
    auto found = places.find(place_address(g.remote_ip));
    const GeoPlace* place = found == places.end() ? nullptr : &found->second;
    GroupKey key = key_of(by, g.process_name, g.remote_ip, place, locale);
    auto [at, fresh] = index.try_emplace(key.id, out.size());
    // The index holds its own copy of the key id, so the key can be moved into the section. Later
    // groups with this id leave the first key in place.
    if (fresh) out.push_back(ConnectionSection{std::move(key), {}});
    out[at->second].groups.push_back(g);
  }
  // Each section's socket total once, then a stable sort of the positions.
  std::vector<std::int64_t> totals;
  totals.reserve(out.size());
  for (const auto& section : out) totals.push_back(section.sockets());
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted so that totals and sections keep matching indexes. Totals 3, 5, 3 with
  // labels B, C, A give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (totals[a] != totals[b]) return totals[a] > totals[b];
    return out[a].key.label < out[b].key.label;
  });
  std::vector<ConnectionSection> sorted;
  sorted.reserve(out.size());
  // Each position occurs once in the order, so no section is moved from twice.
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::vector<ConnectionSnapshot> ConnectionsFilter::apply(
    const std::vector<ConnectionSnapshot>& sockets) const {
  if (!process && !host) return sockets;
  std::vector<ConnectionSnapshot> out;
  for (const auto& s : sockets) {
    // The test is whether a field is set, not whether it has text: a set but empty name still
    // filters. The host is compared as sent, so a mapped address does not match its IPv4 form.
    if (process && s.process_name != *process) continue;
    if (host && s.remote_ip != *host) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace ondara::model
