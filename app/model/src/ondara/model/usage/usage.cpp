/*
 * Sums traffic rows in three ways: by organisation for the processes of one session, by country,
 * and by remote address with the apps behind it. Each grouping walks the rows once and adds bytes
 * with saturating_add; those that return a list order it with sort_by_total. Local rows are left
 * out of the organisations, kept apart in CountryTraffic and grouped like others in
 * HostUsage::group. The file also builds a session's id and display texts, and scales a byte count
 * to a map shade.
 */
#include "ondara/model/usage/usage.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_map>

#include "lib/saturating.hpp"

namespace ondara::model {
namespace {

using ondac::saturating_add;

bool is_local(const GeoPlace& place) { return place.scope == GeoScope::Local; }

// Upper case of the ASCII letters only: other bytes (and so every non-ASCII code point) stay.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A folder without its trailing slashes; "" for "", "/" and other runs of slashes alone.
std::string_view trimmed(std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // The view still points into the caller's text and must not outlive it.
  return folder;
}

// Largest total first, equal totals by name in code-point (byte) order.
template <class T, class Name>
void sort_by_total(std::vector<T>& items, Name name) {
  // std::sort doesn't keep equal items in place, so the name decides ties, including totals that
  // both saturated. The groupings here hold each name once per list, which makes the order fully
  // determined.
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    if (a.total() != b.total()) return a.total() > b.total();
    return name(a) < name(b);
  });
}

}  // namespace

// ---- sessions ----

std::uint64_t OrganizationTraffic::total() const { return saturating_add(bytes_in, bytes_out); }

// Separators are written even around empty parts, so a value can't slide into its neighbour's
// place: "ab" with "c" differs from "a" with "bc". A missing agent gives the same id as an empty
// one.
std::string SessionRow::id() const {
  constexpr char kUnitSeparator = '\x1f';
  return session + kUnitSeparator + project + kUnitSeparator + agent.value_or("") +
         kUnitSeparator + started_by;
}

// A project of just "/" counts as none, because trimming leaves nothing of it.
bool SessionRow::has_project() const { return !trimmed(project).empty(); }

std::string SessionRow::project_name(std::string_view home) const {
  const std::string_view folder = trimmed(project);
  if (folder.empty()) return "\u2014";
  const std::string_view home_folder = trimmed(home);
  if (!home_folder.empty() && folder == home_folder) return "~";
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  // "/srv/demo/" gives "demo", and so does "demo".
  return std::string(folder.substr(folder.rfind('/') + 1));
}

std::string SessionRow::subtitle(std::string_view home) const {
  std::string out;
  // Asked first because project_name returns a dash for no project, which would give "— · by cron"
  // instead of "by cron".
  if (has_project()) out = project_name(home);
  if (!started_by.empty()) {
    if (!out.empty()) out += " \u00b7 ";
    out += "by " + started_by;
  }
  return out.empty() ? "\u2014" : out;
}

// Rows are matched by process name alone, so traffic of a process with the same name outside this
// session counts too. `names` holds views into `processes`, which stays unchanged during the call.
std::vector<OrganizationTraffic> SessionRow::organizations(
    const std::vector<HostTraffic>& rows) const {
  std::set<std::string_view> names;
  for (const auto& p : processes) names.insert(p.name);
  if (names.empty()) return {};
  std::map<std::string, OrganizationTraffic> by_name;
  for (const auto& row : rows) {
    if (!names.contains(row.process) || is_local(row.place)) continue;
    std::string name = row.place.org                  ? *row.place.org
                       : row.place.asn                ? "AS" + std::to_string(*row.place.asn)
                                                      : std::string("Unknown network");
    auto& org = by_name[name];
    // The lookup has already copied the name as its key; moving it any earlier would file the row
    // under an emptied string.
    org.name = std::move(name);
    org.bytes_in = saturating_add(org.bytes_in, row.bytes_in);
    org.bytes_out = saturating_add(org.bytes_out, row.bytes_out);
  }
  std::vector<OrganizationTraffic> out;
  out.reserve(by_name.size());
  for (auto& [name, org] : by_name) out.push_back(std::move(org));
  sort_by_total(out, [](const OrganizationTraffic& o) -> const std::string& { return o.name; });
  return out;
}

// ---- countries ----

std::uint64_t TrafficBytes::total() const { return saturating_add(bytes_in, bytes_out); }

void TrafficBytes::add(const HostTraffic& row) {
  bytes_in = saturating_add(bytes_in, row.bytes_in);
  bytes_out = saturating_add(bytes_out, row.bytes_out);
  ++rows;
}

// Each row lands in exactly one of the three places. Local is tested first, so a local row that
// carries a country code stays out of the countries. Codes "de" and "DE" share one entry.
CountryTraffic::CountryTraffic(const std::vector<HostTraffic>& rows) {
  for (const auto& row : rows) {
    if (is_local(row.place)) {
      local.add(row);
    } else if (row.place.country && !row.place.country->empty()) {
      countries[ascii_upper(*row.place.country)].add(row);
    } else {
      unknown.add(row);
    }
  }
}

std::uint64_t CountryTraffic::total() const {
  std::uint64_t sum = saturating_add(local.total(), unknown.total());
  for (const auto& [code, bytes] : countries) sum = saturating_add(sum, bytes.total());
  return sum;
}

std::uint64_t CountryTraffic::largest() const {
  std::uint64_t most = 0;
  for (const auto& [code, bytes] : countries) most = std::max(most, bytes.total());
  return most;
}

// ---- hosts ----

std::uint64_t HostUsage::App::total() const { return saturating_add(bytes_in, bytes_out); }

// Summed from the apps at each call, so there is no stored figure to keep in step when `apps`
// changes.
std::uint64_t HostUsage::bytes_in() const {
  std::uint64_t sum = 0;
  for (const auto& a : apps) sum = saturating_add(sum, a.bytes_in);
  return sum;
}

std::uint64_t HostUsage::bytes_out() const {
  std::uint64_t sum = 0;
  for (const auto& a : apps) sum = saturating_add(sum, a.bytes_out);
  return sum;
}

std::uint64_t HostUsage::total() const { return saturating_add(bytes_in(), bytes_out()); }

// `host_at` gives an address's position in `hosts`, and `app_at` at that same position gives each
// process's place in the host's `apps`. Positions are kept rather than pointers because the
// vectors move their elements as they grow. The keys are views into `rows`, which doesn't change
// here.
std::vector<HostUsage> HostUsage::group(const std::vector<HostTraffic>& rows) {
  std::vector<HostUsage> hosts;
  std::unordered_map<std::string_view, std::size_t> host_at;
  std::vector<std::unordered_map<std::string_view, std::size_t>> app_at;
  for (const auto& row : rows) {
    // hosts.size() is the position a new host is about to get; for a known address try_emplace
    // ignores it.
    auto [h, new_host] = host_at.try_emplace(row.remote_ip, hosts.size());
    if (new_host) {
      hosts.push_back({row.remote_ip, row.place, {}});
      app_at.emplace_back();
    }
    // Taken after the push_back, which may move the hosts and leave an earlier reference dangling.
    HostUsage& host = hosts[h->second];
    auto [a, new_app] = app_at[h->second].try_emplace(row.process, host.apps.size());
    if (new_app) host.apps.push_back({row.process, 0, 0});
    App& app = host.apps[a->second];
    app.bytes_in = saturating_add(app.bytes_in, row.bytes_in);
    app.bytes_out = saturating_add(app.bytes_out, row.bytes_out);
  }
  // Sorting has to wait until the rows are done, since it makes the stored positions wrong.
  for (auto& host : hosts) {
    sort_by_total(host.apps, [](const App& a) -> const std::string& { return a.process; });
  }
  sort_by_total(hosts, [](const HostUsage& h) -> const std::string& { return h.remote_ip; });
  return hosts;
}

// ---- shade ----

namespace TrafficShade {

double level(std::uint64_t bytes, std::uint64_t largest) {
  if (bytes == 0) return 0;
  // Also settles `largest` of 0 or 1. Past this line `largest` is at least 2, so its logarithm is
  // above zero and can divide.
  if (bytes >= largest) return 1;
  const double r = std::log(static_cast<double>(bytes)) / std::log(static_cast<double>(largest));
  // With 1000 bytes against 1000000, r is 0.5 and the shade 0.2 + 0.8 * 0.5 = 0.6. A single byte
  // has logarithm 0 and gets the floor.
  return r >= 0 ? kFloor + (1 - kFloor) * std::min(r, 1.0) : kFloor;
}

}  // namespace TrafficShade

}  // namespace ondara::model
