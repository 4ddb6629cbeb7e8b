/*
 * Turns a scored process into advice text and then into the actions a user may be offered.
 * Advice::for_process checks the special cases first (kernel, security agents, system components)
 * and falls back to a text chosen by the dominant resource. Its hands_off flag carries the
 * decision onward: RemedyOffer::actions returns nothing and can_quit returns false when it is set.
 * Quit requests go through an AppRegistry, which RememberedApps can wrap to save repeated queries.
 * CpuCulprits stands apart and sums up the apps with the most CPU use.
 */
#include "ondara/model/advice/advice.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/kit/process_texts.hpp"

namespace ondara::model {

// ---- remedy texts ----

std::string_view title(RemedyAction a) {
  // There is no default case; a value without a case of its own falls through to the empty title.
  switch (a) {
    case RemedyAction::Background: return "Slow down";
    case RemedyAction::Foreground: return "Restore speed";
    case RemedyAction::Terminate: return "Force quit";
    case RemedyAction::Pause: return "Pause";
    case RemedyAction::Resume: return "Resume";
    case RemedyAction::StopBackup: return "Stop backup";
    case RemedyAction::Purge: return "Purge file cache";
  }
  return "";
}

bool targets_process(RemedyAction a) {
  // Written as exclusions, so a newly added action counts as aimed at a process until it is listed
  // here.
  return a != RemedyAction::StopBackup && a != RemedyAction::Purge;
}

std::string consequence(RemedyAction a, std::string_view name) {
  // A string_view cannot be joined with + to a literal here, hence the copy.
  const std::string n(name);
  switch (a) {
    case RemedyAction::Background:
      return n + " keeps running at background priority for CPU and disk. Restore speed undoes it.";
    case RemedyAction::Foreground: return n + " gets its normal priority back.";
    case RemedyAction::Terminate:
      return n + " gets SIGTERM, then SIGKILL after 5 seconds if it is still running. Unsaved work "
                 "is lost.";
    case RemedyAction::Pause:
      return n + " stops completely until resumed. A paused system service can hang other apps.";
    case RemedyAction::Resume: return n + " continues.";
    case RemedyAction::StopBackup:
      return "The running Time Machine backup stops; it resumes at the next scheduled backup.";
    case RemedyAction::Purge:
      return "The file cache is dropped. It does not free app memory or swap, and the computer is "
             "slower while it refills.";
  }
  return {};
}

std::string_view label(RemedyKind k) {
  switch (k) {
    case RemedyKind::Background: return "Slow down / restore";
    case RemedyKind::Terminate: return "Force quit";
    case RemedyKind::Pause: return "Pause / resume";
    case RemedyKind::StopBackup: return "Stop backup";
    case RemedyKind::Purge: return "Purge file cache";
  }
  return "";
}

std::optional<std::string_view> risk(RemedyKind k) {
  switch (k) {
    case RemedyKind::Pause: return "Can hang apps that wait for a paused service.";
    case RemedyKind::Purge:
      return "Makes the computer slower while the cache refills; frees no app memory.";
    default: return std::nullopt;
  }
}

// RemedyOffer::actions applies this after the user's settings, so an enabled but unavailable kind
// is still not offered.
bool available(RemedyKind k) { return k != RemedyKind::StopBackup; }

// ---- advice ----

namespace Advice {
namespace {

// A missing identity or an unread signature counts as not Apple-signed, so the system texts need
// positive proof.
bool apple_signed(const ProcessSample& s) {
  return s.identity && s.identity->signing == Signing::Apple;
}

// Lets look_alike tell "could not be read" from "was read and does not match"; apple_signed is
// false for both.
bool signature_unread(const ProcessSample& s) { return !s.identity || !s.identity->signing; }

// Picks the text by the dominant resource alone. Without a severity or a dominant resource no
// branch matches and the last return applies. hands_off is false throughout, so remedies stay
// possible.
Text generic(const ScoredProcess& p) {
  const std::string app = app_name(p.sample).value_or(p.sample.name);
  const std::string dominant =
      p.severity && p.severity->dominant ? *p.severity->dominant : std::string();
  if (dominant == "cpu") {
    return {"Has used more than its share of a core for over a minute.",
            "If unexpected, quit or restart " + app + ".", false};
  }
  if (dominant == "memory") {
    return {"Holds a large amount of memory.", "If it keeps growing, restart " + app + ".", false};
  }
  if (dominant == "disk") {
    return {"Reads or writes the disk heavily.",
            "Usually a sync, an index or a build; let it finish or pause it.", false};
  }
  if (dominant == "energy") {
    return {"Draws a lot of power.", "On battery, quit " + app + " if you do not need it now.",
            false};
  }
  if (dominant == "wakeups") {
    return {"Wakes the CPU very often, which costs battery even at low CPU.",
            "Quit " + app + " if you do not need it now.", false};
  }
  if (dominant == "network") {
    return {"Moves a lot of network traffic.", "Check the Connections page for the hosts.", false};
  }
  return {"Nothing unusual.", "No action needed.", false};
}

// Puts a warning about the name before the generic meaning and keeps the generic action and
// hands_off = false, so a process cannot gain protection by its name alone. An "mds" with another
// vendor's signature and dominant "disk" reads "Named like Spotlight, but its signature does not
// match. Reads or writes the disk heavily."
Text look_alike(const ScoredProcess& p, std::string_view label) {
  Text g = generic(p);
  g.meaning = "Named like " + std::string(label) +
              (signature_unread(p.sample)
                   ? "; Ondara could not read its signature, so the name is not confirmed. "
                   : ", but its signature does not match. ") +
              g.meaning;
  return g;
}

// Names match by prefix, so "mds_stores" falls under "mds". The label is used for look-alikes; the
// text for the genuine component comes from component(), which tests the prefixes again. A new
// entry needs a branch there too, or it gets the text about drawing the screen.
struct SystemComponent {
  std::string_view prefix;
  std::string_view label;
};
// Tried in this order.
constexpr SystemComponent kComponents[] = {{"mds", "Spotlight"},
                                           {"mdworker", "Spotlight"},
                                           {"backupd", "Time Machine"},
                                           {"WindowServer", "WindowServer"}};

Text component(const std::string& name) {
  if (name.starts_with("mds") || name.starts_with("mdworker")) {
    return {"Spotlight is indexing files.",
            "It stops by itself; you can exclude a folder in System Settings \u203a Spotlight.",
            false};
  }
  if (name.starts_with("backupd")) {
    return {"Time Machine is backing up.", "It can be paused and resumes on its next run.", false};
  }
  // Reached for the one remaining prefix, WindowServer. It is the only component with hands_off
  // set.
  return {"Drawing the screen: many windows, displays or animations.",
          "Close unused windows or reduce transparency and motion.", true};
}

}  // namespace

Text for_process(const ScoredProcess& p, const std::vector<std::string>& managed) {
  const ProcessSample& s = p.sample;
  // The pid is checked as well, so an ordinary process named kernel_task does not get the
  // hands-off advice.
  if (s.name == "kernel_task" && s.pid == 0) {
    // Any other dominant resource, or none, leads to the text about cooling.
    const bool wakeups = p.severity && p.severity->dominant == "wakeups";
    if (wakeups) {
      return {"Hardware interrupts are waking the CPU (USB, Thunderbolt, network, Bluetooth).",
              "Unplug peripherals one at a time to find the source.", true};
    }
    return {"The kernel is holding the CPU on purpose to cool the computer down.",
            "Reduce the load of the other processes; never stop kernel_task.", true};
  }
  // Two steps: resembling an agent leads in here, but only an identified product earns hands_off.
  // Otherwise the process is treated as a look-alike and can still be acted on. The managed lines
  // change just the wording, and only the first is quoted.
  if (SecurityAgents::looks_like_one(s)) {
    if (const auto product = SecurityAgents::product_of(s)) {
      const std::string qualifier = managed.empty()
                                        ? std::string("signed by its vendor")
                                        : "managed by your organisation (" + managed.front() + ")";
      return {"Security scan by " + *product + ", " + qualifier + ".",
              "Ondara does not act on security agents; report repeated warnings to whoever "
              "manages this computer.",
              true};
    }
    return look_alike(p, "a security agent");
  }
  for (const auto& c : kComponents) {
    if (!s.name.starts_with(c.prefix)) continue;
    // The first matching prefix decides. An unread signature also goes to look_alike, which words
    // that case differently.
    return apple_signed(s) ? component(s.name) : look_alike(p, c.label);
  }
  return generic(p);
}

}  // namespace Advice

// ---- remedies and quitting ----

namespace RemedyOffer {

std::vector<RemedyAction> actions(const ScoredProcess& p, const Advice::Text& advice,
                                  const std::optional<RemedySettings>& settings) {
  // Absent settings are tested first because the next test dereferences them.
  if (!settings || !settings->may_act() || advice.hands_off) return {};
  const bool apple = p.sample.identity && p.sample.identity->signing == Signing::Apple;
  std::vector<RemedyAction> candidates;
  // For the genuine backup process this list replaces the ordinary one, so it is never offered a
  // kill or a pause. Without the Apple signature a process of that name gets the ordinary
  // candidates.
  if (apple && p.sample.name.starts_with("backupd")) {
    candidates = {RemedyAction::StopBackup};
  } else {
    // Both directions of each pair are candidates; whether the process is slowed or paused at the
    // moment is not considered here.
    candidates = {RemedyAction::Background, RemedyAction::Foreground, RemedyAction::Terminate,
                  RemedyAction::Pause, RemedyAction::Resume};
  }
  std::vector<RemedyAction> out;
  for (const auto a : candidates) {
    if (!settings->enabled(kind(a)) || !available(kind(a))) continue;
    // Only Pause is dropped. Resume stays, so an Apple-signed process that is already stopped can
    // be continued.
    if (apple && a == RemedyAction::Pause) continue;
    out.push_back(a);
  }
  return out;
}

std::optional<std::string> refusal(const ProcessSample& s, std::uint32_t caller_uid,
                                   std::uint32_t uid_min) {
  // An unknown owner gives no reason to refuse, so the action is not greyed out on a guess.
  if (!s.identity || !s.identity->uid) return std::nullopt;
  const auto owner = *s.identity->uid;
  // The daemon's own rule: system accounts are never acted on, whoever asks; another user's
  // processes only at root's request.
  if (owner == 0) return "owned by root";
  // Root is tested before this, since 0 would also lie below uid_min and get the less exact text.
  // With uid_min 1000, owner 33 is refused even to root; owner 1001 is refused to caller 1000 but
  // not to caller 0.
  if (owner < uid_min) return "owned by a service account";
  if (caller_uid != 0 && caller_uid != owner) return "owned by another user";
  return std::nullopt;
}

}  // namespace RemedyOffer

// The inner registry is kept by reference and must outlive this object.
RememberedApps::RememberedApps(AppRegistry& inner, Clock now,
                               std::chrono::steady_clock::duration hold)
    : inner_(inner), now_(std::move(now)), hold_(hold) {}

bool RememberedApps::is_regular_app(std::int32_t pid) {
  // One reading of the clock serves both the expiry and the new entry.
  const auto now = now_();
  // Answers past their hold go, so pids seen once do not pile up.
  std::erase_if(answers_, [&](const auto& kv) {
    // An answer is dropped once its age reaches the hold: stored at 10 s with a hold of 3 s, it
    // goes at 13 s. An entry dated after now goes too, so a clock that steps back cannot keep it
    // alive. What remains is fresh, and the lookup below needs no check of age.
    return now < kv.second.at || now - kv.second.at >= hold_;
  });
  if (const auto it = answers_.find(pid); it != answers_.end()) return it->second.regular;
  const bool regular = inner_.is_regular_app(pid);
  // Stamped with the time before the inner query, so a slow query shortens the hold and never
  // lengthens it.
  answers_[pid] = {regular, now};
  return regular;
}

std::optional<bool> RememberedApps::request_quit(std::int32_t pid) {
  // Forgotten before asking, because the application may be gone soon; the next is_regular_app
  // queries the inner registry again.
  answers_.erase(pid);
  return inner_.request_quit(pid);
}

namespace RemedyOffer {

bool can_quit(std::int32_t pid, const Advice::Text& advice, AppRegistry& apps) {
  // Hands-off advice decides first and spares the registry query.
  return !advice.hands_off && apps.is_regular_app(pid);
}

std::string quit(std::int32_t pid, std::string_view name, AppRegistry& apps) {
  // Only an accepted request equals true; a refusal and an absent application both get the second
  // message. Callers that must tell them apart use quit_gracefully.
  if (apps.request_quit(pid) == true) return "Asked " + std::string(name) + " to quit";
  return std::string(name) + " did not accept the request to quit";
}

std::optional<bool> quit_gracefully(std::int32_t pid, AppRegistry& apps) {
  return apps.request_quit(pid);
}

std::string quit_consequence(std::string_view name) {
  return "Like closing its windows: " + std::string(name) +
         " can save its documents or ask you first.";
}

}  // namespace RemedyOffer

// ---- CPU culprits ----

namespace CpuCulprits {

std::vector<CpuBreakdown::App> pick(const std::vector<CpuBreakdown::App>& apps, int limit, double min_cores) {
  // Must come before the casts below: -1 as size_t would be huge and let every row through.
  if (limit <= 0) return {};
  std::vector<CpuBreakdown::App> rows;
  for (const auto& a : apps) {
    if (a.cores >= min_cores) rows.push_back(a);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.cores > b.cores; });
  // With the limit 2 and a minimum of 0.5, cores of 0.4, 1.5, 2.0 and 0.5 filter to three rows,
  // sort to 2.0, 1.5, 0.5 and are cut to 2.0 and 1.5.
  if (rows.size() > static_cast<std::size_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
  return rows;
}

std::string item(std::string_view name, const CpuBreakdown::App& app) {
  std::string out = fmt::format("{}: {:.1f} cores", name, app.cores);
  // The count appears from two processes on, so the plural is always right.
  if (app.processes >= 2) out += fmt::format(" over {} processes", app.processes);
  return out;
}

std::string text(const std::vector<CpuBreakdown::App>& apps, int limit, double min_cores) {
  std::string out;
  for (const auto& a : pick(apps, limit, min_cores)) {
    if (!out.empty()) out += "; ";
    out += item(a.name, a);
  }
  return out;
}

}  // namespace CpuCulprits

}  // namespace ondara::model
