/*
 * Finds running processes of known security products, gathers them per product and returns the
 * group using the most CPU; separately, it totals a process with its descendants. product_of()
 * verifies one sample, by signing team when a signing class is present and by install folder when
 * it is not. group() collects the verified samples and widens the folder-verified ones to their
 * descendants. Both halves add up costs through sums_of() and walk parent ids with an explicit
 * stack and a set of seen pids, so a parent cycle cannot loop. Group keeps no totals: its getters
 * sum the members on each call.
 */
#include "ondara/model/advice/security_agents.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lib/saturating.hpp"
#include "ondara/model/kit/process_texts.hpp"

namespace ondara::model {

SampleSums sums_of(const std::vector<const ProcessSample*>& samples) {
  SampleSums out;
  for (const ProcessSample* s : samples) {
    // A sample without a rate adds 0 here, yet its footprint still counts.
    out.cpu_pct_of_core += model::cpu_pct_of_core(*s).value_or(0);
    out.footprint = ondac::saturating_add(out.footprint, model::footprint(*s));
    out.disk_bytes_per_sec += model::disk_bytes_per_sec(*s).value_or(0);
  }
  return out;
}

namespace SecurityAgents {
namespace {

// The returned view points into the constant table, so it stays valid after the call.
std::optional<std::string_view> product_of_team(std::string_view team) {
  for (const auto& [id, product] : kTeams) {
    if (id == team) return product;
  }
  return std::nullopt;
}

// The product whose install folder holds the executable; the command is the executable's path.
std::optional<std::string_view> product_of_folder(const ProcessSample& s) {
  if (!s.command) return std::nullopt;
  for (const auto& [product, folder] : kInstallFolders) {
    // The folder ends in a slash, so "/opt/microsoft/mdatp/x" matches but
    // "/opt/microsoft/mdatp2/x" does not. The size test rejects a command that is the bare folder
    // and names no program.
    if (s.command->starts_with(folder) && s.command->size() > folder.size()) return product;
  }
  return std::nullopt;
}

// False both without an identity and with an identity that lacks a signing class. The answer picks
// the proof in product_of() and decides in group() whether descendants are followed.
bool signing_known(const ProcessSample& s) { return s.identity && s.identity->signing; }

SampleSums sums(const Group& g) {
  std::vector<const ProcessSample*> samples;
  samples.reserve(g.members.size());
  for (const auto& m : g.members) samples.push_back(&m);
  return sums_of(samples);
}

}  // namespace

std::vector<std::string> none_running_lines() {
  std::vector<std::string_view> products;
  for (const auto& [team, product] : kTeams) products.push_back(product);
  for (const auto& [product, folder] : kInstallFolders) {
    // A product listed in both tables is named once, at its place in the team table.
    if (std::find(products.begin(), products.end(), product) == products.end()) products.push_back(product);
  }
  std::string known;
  for (const auto p : products) known += (known.empty() ? "" : ", ") + std::string(p);
  return {"Checked the running processes for a known security scanner (" + known +
              "): none runs, so no scanner is slowing this machine.",
          "That is not an all-clear: what keeps the machine busy now is on the Monitor tab, whose banner "
          "names the causes and whose tiles sort the processes by them."};
}

std::vector<std::string> Group::names() const {
  std::set<std::string> distinct;
  for (const auto& m : members) distinct.insert(m.name);
  return {distinct.begin(), distinct.end()};
}

double Group::cpu_pct_of_core() const { return sums(*this).cpu_pct_of_core; }
std::uint64_t Group::footprint() const { return sums(*this).footprint; }
double Group::disk_bytes_per_sec() const { return sums(*this).disk_bytes_per_sec; }

// Only pids are compared for members, so a group whose CPU or footprint changed still equals its
// earlier self. Groups of different length are unequal.
bool Group::operator==(const Group& other) const {
  return product == other.product &&
         std::equal(members.begin(), members.end(), other.members.begin(), other.members.end(),
                    [](const ProcessSample& a, const ProcessSample& b) { return a.pid == b.pid; });
}

bool looks_like_one(const ProcessSample& s) {
  for (const auto prefix : kPrefixes) {
    if (s.name.starts_with(prefix)) return true;
  }
  // The bundle name must equal a product name in full; a prefix is not enough here.
  if (const auto bundle = app_name(s)) {
    for (const auto& [team, product] : kTeams) {
      if (*bundle == product) return true;
    }
  }
  return false;
}

// The name is only a first gate and never verifies a process. A sample with a known signing class
// is judged by its signature alone: if that fails, the folder is not tried.
std::optional<std::string> product_of(const ProcessSample& s) {
  if (!looks_like_one(s)) return std::nullopt;
  if (!signing_known(s)) {
    const auto product = product_of_folder(s);
    return product ? std::optional<std::string>(*product) : std::nullopt;
  }
  if (!s.identity || s.identity->signing != Signing::Developer || !s.identity->team_id) {
    return std::nullopt;
  }
  const auto product = product_of_team(*s.identity->team_id);
  if (!product) return std::nullopt;
  return std::string(*product);
}

std::optional<Group> group(const std::vector<ScoredProcess>& processes) {
  std::map<std::string, Group> groups;
  std::vector<std::string> order;  // products in the order they were first seen
  std::unordered_set<std::int32_t> taken;
  std::vector<std::pair<std::int32_t, std::string>> roots;  // verified by folder: pid, product
  for (const auto& p : processes) {
    auto product = product_of(p.sample);
    if (!product) continue;
    taken.insert(p.sample.pid);
    // The first sample of a product creates its group and fixes its place in the order, which
    // later settles ties.
    auto [it, inserted] = groups.try_emplace(*product);
    if (inserted) {
      it->second.product = *product;
      order.push_back(*product);
    }
    it->second.members.push_back(p.sample);
    // Only folder-verified members become roots; signed members do not bring their descendants.
    if (!signing_known(p.sample)) roots.emplace_back(p.sample.pid, *product);
  }
  // The descendants of the members verified by their folder, found through the parent ids.
  if (!roots.empty()) {
    std::unordered_map<std::int32_t, std::vector<const ProcessSample*>> by_parent;
    for (const auto& p : processes) {
      if (p.sample.ppid) by_parent[*p.sample.ppid].push_back(&p.sample);
    }
    while (!roots.empty()) {
      auto [parent, product] = std::move(roots.back());
      roots.pop_back();
      const auto children = by_parent.find(parent);
      if (children == by_parent.end()) continue;
      for (const ProcessSample* child : children->second) {
        // The insert fails for a pid already placed, so a child verified on its own stays in its
        // own product's group and a cycle ends. With 10 verified, 11 under 10 and 12 under 11, the
        // walk adds 11, then 12.
        if (!taken.insert(child->pid).second) continue;
        groups[product].members.push_back(*child);
        roots.emplace_back(child->pid, product);
      }
    }
  }
  std::optional<Group> best;
  double best_cpu = 0;
  for (const auto& product : order) {
    Group& g = groups[product];
    // Descendants were appended after the verified members, so the pid order must be restored;
    // operator== compares members position by position.
    std::stable_sort(g.members.begin(), g.members.end(),
                     [](const ProcessSample& a, const ProcessSample& b) { return a.pid < b.pid; });
    const double cpu = g.cpu_pct_of_core();
    // The strict comparison keeps the product seen first on equal CPU, and the test for an empty
    // best lets a group at 0 percent be chosen. The CPU is read before the move empties the group.
    if (!best || cpu > best_cpu) {
      best = std::move(g);
      best_cpu = cpu;
    }
  }
  return best;
}

std::vector<std::string> correlation_names(const std::vector<ScoredProcess>& processes) {
  const auto g = group(processes);
  return g ? g->names() : std::vector<std::string>{};
}

}  // namespace SecurityAgents

namespace ProcessFamily {

std::optional<Totals> totals(std::int32_t pid, const std::vector<ScoredProcess>& processes) {
  std::unordered_map<std::int64_t, std::vector<const ProcessSample*>> by_parent;
  for (const auto& p : processes) {
    // Samples without a parent id share the key -1, which keeps them apart from the children of
    // pid 0.
    by_parent[p.sample.ppid ? std::int64_t{*p.sample.ppid} : std::int64_t{-1}].push_back(&p.sample);
  }
  // The starting pid counts as visited, so a cycle cannot make it its own descendant: if 5 and 6
  // name each other as parent, totals(5) finds one child, 6.
  std::unordered_set<std::int32_t> visited{pid};
  std::vector<std::int32_t> stack{pid};
  std::vector<const ProcessSample*> family;
  while (!stack.empty()) {
    const std::int32_t parent = stack.back();
    stack.pop_back();
    const auto it = by_parent.find(parent);
    if (it == by_parent.end()) continue;
    for (const ProcessSample* child : it->second) {
      // Among samples with a repeated pid, only the first one reached is counted.
      if (!visited.insert(child->pid).second) continue;
      family.push_back(child);
      stack.push_back(child->pid);
    }
  }
  if (family.empty()) return std::nullopt;
  const auto self = std::find_if(processes.begin(), processes.end(),
                                 [pid](const ScoredProcess& p) { return p.sample.pid == pid; });
  if (self == processes.end()) return std::nullopt;

  Totals out;
  // The count is taken before the process itself joins the family for the sums.
  out.children = static_cast<std::int64_t>(family.size());
  family.insert(family.begin(), &self->sample);
  const SampleSums s = sums_of(family);
  out.cpu_pct_of_core = s.cpu_pct_of_core;
  out.footprint = s.footprint;
  out.disk_bytes_per_sec = s.disk_bytes_per_sec;
  return out;
}

}  // namespace ProcessFamily

}  // namespace ondara::model
