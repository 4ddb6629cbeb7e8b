/*
 * Writes the request that tells the daemon how to sort, filter and pin its process list, and
 * interprets the answer. ProcessViewSpec::to_json() takes its strings from lookup tables indexed
 * by enum value, so each table must keep the order of its enum. merge_pins() gathers the pins for
 * such a request, and all_processes() joins the answer's rows with its pinned extras. count() and
 * no_match_text() turn the chosen filters into a figure and a sentence.
 */
#include "ondara/model/monitor/process_view_spec.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "lib/json_sink.hpp"
#include "ondara/model/advice/security_agents.hpp"

namespace ondara::model {

const std::vector<SortKeyInfo>& sort_keys() {
  // Built once, on the first call, so the returned reference stays valid. The rows must follow the
  // order of SortKey, because wire_name() uses the key's value as an index.
  static const std::vector<SortKeyInfo> table{
      {SortKey::Level, "level", "level", true},   {SortKey::Process, "process", "name", false},
      {SortKey::User, "user", "owner", false},    {SortKey::Pid, "pid", "pid", false},
      {SortKey::Cpu, "cpu", "cpu", true},         {SortKey::Memory, "memory", "memory", true},
      {SortKey::Disk, "disk", "disk", true},      {SortKey::Net, "net", "network", true},
      {SortKey::Energy, "energy", "energy", true}};
  return table;
}

// The match is exact and covers the app's names only: "user" finds a key, the daemon's "owner"
// gives none.
std::optional<SortKey> sort_key_from_raw(std::string_view raw) {
  for (const auto& k : sort_keys()) {
    if (k.raw == raw) return k.key;
  }
  return std::nullopt;
}

// SortKey::Net has the value 7, so row 7 of the table gives "network".
std::string_view wire_name(SortKey key) { return sort_keys()[static_cast<std::size_t>(key)].wire; }

std::string_view raw_value(LevelFilter f) {
  // Indexed without a bounds check: a new enumerator needs its entry at the same position here and
  // in label().
  constexpr std::string_view names[] = {"all", "critical", "warning", "normal"};
  return names[static_cast<std::size_t>(f)];
}
std::string_view label(LevelFilter f) {
  constexpr std::string_view names[] = {"All", "Critical", "Warning", "Normal"};
  return names[static_cast<std::size_t>(f)];
}
// The raw_value() overloads differ in use: for a level filter the result goes to the daemon, for a
// signing filter it is the shown text and wire_value() goes to the daemon.
std::string_view raw_value(SigningFilter f) {
  constexpr std::string_view names[] = {"All", "Apple", "Third party", "Ad hoc", "Unsigned"};
  return names[static_cast<std::size_t>(f)];
}
std::string_view wire_value(SigningFilter f) {
  constexpr std::string_view names[] = {"all", "apple", "third_party", "ad_hoc", "unsigned"};
  return names[static_cast<std::size_t>(f)];
}

std::string ProcessViewSpec::to_json() const {
  ondac::TextWriter w;
  w.begin_object();
  w.key("sort");
  w.begin_object();
  ondac::member(w, "key", wire_name(sort.key));
  ondac::member(w, "descending", sort.descending);
  w.end_object();
  ondac::member(w, "level", raw_value(level));
  ondac::member(w, "signing", wire_value(signing));
  ondac::member(w, "search", search);
  ondac::member(w, "limit", limit);
  w.key("pins");
  w.begin_object();
  ondac::member(w, "pids", pins.pids);
  ondac::member(w, "names", pins.names);
  ondac::member(w, "name_prefixes", pins.name_prefixes);
  ondac::member(w, "teams", pins.teams);
  w.end_object();
  w.end_object();
  // text() is called on the moved writer, so this must be its last use.
  return std::move(w).text();
}

ProcessViewSpec::Pins merge_pins(const std::vector<ProcessViewSpec::Pins>& owners) {
  // The sets drop duplicates and sort, so the same pins give an equal result whatever the order of
  // the owners: pids 7, 3 and 3, 9 become 3, 7, 9. Only pids and names are collected from the
  // owners.
  std::set<std::int32_t> pids;
  std::set<std::string> names;
  for (const auto& o : owners) {
    pids.insert(o.pids.begin(), o.pids.end());
    names.insert(o.names.begin(), o.names.end());
  }
  ProcessViewSpec::Pins merged;
  merged.pids.assign(pids.begin(), pids.end());
  merged.names.assign(names.begin(), names.end());
  // The security agents every process view keeps in its rows (the daemon pins them too).
  for (auto p : SecurityAgents::kPrefixes) merged.name_prefixes.emplace_back(p);
  for (const auto& [team, product] : SecurityAgents::kTeams) merged.teams.emplace_back(team);
  return merged;
}

std::vector<ScoredProcess> all_processes(const ProcessView& view) {
  std::vector<ScoredProcess> all = view.rows;
  std::unordered_set<std::int32_t> seen;
  for (const auto& r : view.rows) seen.insert(r.sample.pid);
  // insert() reports whether the pid was new, so a process already in the rows keeps its row entry
  // and its place. Rows 1, 2 with extras 2, 5, 5 give 1, 2, 5.
  for (const auto& e : view.extra) {
    if (seen.insert(e.sample.pid).second) all.push_back(e);
  }
  return all;
}

std::int64_t count(const ProcessView::Counts& c, LevelFilter f) {
  switch (f) {
    case LevelFilter::All: return c.total;
    case LevelFilter::Critical: return c.critical;
    case LevelFilter::Warning: return c.warning;
    case LevelFilter::Normal: return c.normal;
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets
  // compilers warn about an unhandled one.
  return 0;
}

std::int64_t count(const ProcessView::Counts& c, SigningFilter f) {
  switch (f) {
    case SigningFilter::All: return c.total;
    case SigningFilter::Apple: return c.apple;
    case SigningFilter::ThirdParty: return c.third_party;
    case SigningFilter::AdHoc: return c.ad_hoc;
    case SigningFilter::Unsigned: return c.unsigned_;
  }
  return 0;
}

std::string no_match_text(std::string_view search, LevelFilter level, SigningFilter signing) {
  std::string filters;
  if (level != LevelFilter::All) filters += std::string(label(level));
  if (signing != SigningFilter::All) {
    if (!filters.empty()) filters += ", ";
    filters += std::string(raw_value(signing));
  }
  if (search.empty() && filters.empty()) return {};
  std::string text = "No process matches";
  if (!search.empty()) text += " \u201c" + std::string(search) + "\u201d";
  // The wording depends on whether a search precedes it: "under Critical, Unsigned" follows the
  // quoted search text, while filters alone give "No process matches the filter Critical."
  if (!filters.empty()) text += (search.empty() ? " the filter " : " under ") + filters;
  return text + ".";
}

}  // namespace ondara::model
