// What a busy process's activity means, what to do, which remedies it is offered, quitting it,
// and the CPU culprits line.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ondara/model/advice/advice.hpp"

namespace ondara::model {
namespace {

// Builds a scored process from just the parts a case cares about. Without `dominant` the severity
// keeps its default, which the advice answers with "Nothing unusual."
ScoredProcess process(std::string name, std::int32_t pid = 100,
                      std::optional<std::string> dominant = std::nullopt,
                      std::optional<CodeIdentity> identity = std::nullopt,
                      std::optional<std::string> command = std::nullopt) {
  ScoredProcess p;
  p.sample.name = std::move(name);
  p.sample.pid = pid;
  p.sample.identity = std::move(identity);
  p.sample.command = std::move(command);
  // The level is Warning whichever resource is given, so differences in the advice come from the
  // resource and not from the level.
  if (dominant) p.severity = ProcessSeverity{Level::Warning, dominant, {}};
  return p;
}

// The owner is fixed at uid 501, so cases built with this helper differ only in signing state and
// team.
CodeIdentity signed_as(Signing s, std::optional<std::string> team = {}) {
  return {501, s, std::move(team)};
}
// Has an owner but neither a signing state nor a team. The advice must word this as a signature it
// could not read, unlike ad hoc or unsigned code, which counts as a mismatch.
const CodeIdentity kLinuxIdentity{1000, std::nullopt, std::nullopt};

// Each dominant resource has its own pair of texts. "gpu", which has none, and a missing resource
// must both fall back to the same neutral pair.
TEST(Advice, GenericByDominantResource) {
  struct Case {
    std::optional<std::string> dominant;
    std::string meaning, action;
  };
  const std::vector<Case> cases{
      {"cpu", "Has used more than its share of a core for over a minute.",
       "If unexpected, quit or restart Editor."},
      {"memory", "Holds a large amount of memory.", "If it keeps growing, restart Editor."},
      {"disk", "Reads or writes the disk heavily.",
       "Usually a sync, an index or a build; let it finish or pause it."},
      {"energy", "Draws a lot of power.", "On battery, quit Editor if you do not need it now."},
      {"wakeups", "Wakes the CPU very often, which costs battery even at low CPU.",
       "Quit Editor if you do not need it now."},
      {"network", "Moves a lot of network traffic.", "Check the Connections page for the hosts."},
      {"gpu", "Nothing unusual.", "No action needed."},
      {std::nullopt, "Nothing unusual.", "No action needed."},
  };
  for (const auto& c : cases) {
    // The process is called editor-bin but the expected actions say Editor, so the name has to
    // come from the bundle folder in the command path: /Applications/Editor.app gives "Editor".
    const auto t = Advice::for_process(
        process("editor-bin", 100, c.dominant, std::nullopt,
                "/Applications/Editor.app/Contents/MacOS/editor-bin"));
    // The closing false is the flag that, when true, withholds remedies; generic advice leaves it
    // off. The streamed resource tells which row failed.
    EXPECT_EQ(t, (Advice::Text{c.meaning, c.action, false})) << c.dominant.value_or("none");
  }
  // Without an application bundle the process name stands in; a ".app" that is not a bundle
  // folder keeps every character.
  EXPECT_EQ(Advice::for_process(process("yes", 1, "cpu")).action, "If unexpected, quit or restart yes.");
  EXPECT_EQ(Advice::for_process(process("a.app", 1, "cpu", std::nullopt, "/usr/bin/a.app")).action,
            "If unexpected, quit or restart a.app.");
}

// A known name alone does not earn the special text. With the expected signature a process gets
// it; otherwise it gets the generic text for its resource behind a note about the name.
// kernel_task carries no signature in these rows and is recognised by pid 0 instead.
TEST(Advice, KernelSecurityAgentsAndSystemComponents) {
  const std::string generic_cpu = "Has used more than its share of a core for over a minute.";
  // The two notes are kept apart on purpose: this one says nothing is known about the signature,
  // the next that a signing state was read and contradicts the name.
  const std::string unread = "; Ondara could not read its signature, so the name is not confirmed. ";
  const std::string mismatch = ", but its signature does not match. ";
  struct Case {
    const char* what;
    ScoredProcess p;
    // The managed agent row passes two entries and expects only the first to appear in the text.
    std::vector<std::string> managed;
    Advice::Text want;
  };
  // Rows sharing a name differ in the signature, so each group shows one decision: mds_stores
  // signed by Apple is Spotlight, mds signed ad hoc is a mismatch, and mds without identity is
  // unread. Names such as mdsync and backupd-helper show that matching goes beyond the exact
  // process name. The flag is true for the real kernel, confirmed agents and WindowServer, but
  // false for Spotlight and Time Machine although Apple signs them too.
  const std::vector<Case> cases{
      {"kernel, wakeups", process("kernel_task", 0, "wakeups"), {},
       {"Hardware interrupts are waking the CPU (USB, Thunderbolt, network, Bluetooth).",
        "Unplug peripherals one at a time to find the source.", true}},
      {"kernel, cpu", process("kernel_task", 0, "cpu"), {},
       {"The kernel is holding the CPU on purpose to cool the computer down.",
        "Reduce the load of the other processes; never stop kernel_task.", true}},
      {"kernel_task with another pid", process("kernel_task", 7, "cpu"), {},
       {generic_cpu, "If unexpected, quit or restart kernel_task.", false}},
      {"agent, vendor", process("wdavdaemon", 5, "cpu", signed_as(Signing::Developer, "UBF8T346G9")), {},
       {"Security scan by Microsoft Defender, signed by its vendor.",
        "Ondara does not act on security agents; report repeated warnings to whoever manages "
        "this computer.",
        true}},
      {"agent, managed", process("epsext", 5, "cpu", signed_as(Signing::Developer, "UBF8T346G9")),
       {"Configuration profile: /x", "second"},
       {"Security scan by Microsoft Defender, managed by your organisation (Configuration "
        "profile: /x).",
        "Ondara does not act on security agents; report repeated warnings to whoever manages "
        "this computer.",
        true}},
      {"agent look-alike, ad hoc", process("wdavdaemon", 5, "cpu", signed_as(Signing::AdHoc)), {},
       {"Named like a security agent" + mismatch + generic_cpu,
        "If unexpected, quit or restart wdavdaemon.", false}},
      {"agent look-alike on Linux", process("wdavdaemon", 5, "cpu", kLinuxIdentity), {},
       {"Named like a security agent" + unread + generic_cpu,
        "If unexpected, quit or restart wdavdaemon.", false}},
      {"mds, Apple", process("mds_stores", 5, "disk", signed_as(Signing::Apple)), {},
       {"Spotlight is indexing files.",
        "It stops by itself; you can exclude a folder in System Settings \u203a Spotlight.", false}},
      {"mdworker, Apple", process("mdworker_shared", 5, "cpu", signed_as(Signing::Apple)), {},
       {"Spotlight is indexing files.",
        "It stops by itself; you can exclude a folder in System Settings \u203a Spotlight.", false}},
      {"mds, ad hoc", process("mds", 5, "cpu", signed_as(Signing::AdHoc)), {},
       {"Named like Spotlight" + mismatch + generic_cpu, "If unexpected, quit or restart mds.", false}},
      {"mds, no identity", process("mds", 5, "cpu"), {},
       {"Named like Spotlight" + unread + generic_cpu, "If unexpected, quit or restart mds.", false}},
      {"mds, Linux identity", process("mdsync", 5, "disk", kLinuxIdentity), {},
       {"Named like Spotlight" + unread + "Reads or writes the disk heavily.",
        "Usually a sync, an index or a build; let it finish or pause it.", false}},
      {"backupd, Apple", process("backupd", 5, "disk", signed_as(Signing::Apple)), {},
       {"Time Machine is backing up.", "It can be paused and resumes on its next run.", false}},
      {"backupd, developer", process("backupd-helper", 5, "cpu", signed_as(Signing::Developer)), {},
       {"Named like Time Machine" + mismatch + generic_cpu,
        "If unexpected, quit or restart backupd-helper.", false}},
      {"WindowServer, Apple", process("WindowServer", 5, "cpu", signed_as(Signing::Apple)), {},
       {"Drawing the screen: many windows, displays or animations.",
        "Close unused windows or reduce transparency and motion.", true}},
      {"WindowServer, unsigned", process("WindowServer", 5, std::nullopt, signed_as(Signing::Unsigned)), {},
       {"Named like WindowServer" + mismatch + "Nothing unusual.", "No action needed.", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(Advice::for_process(c.p, c.managed), c.want) << c.what;
}

// Gives every remedy kind an entry, enabled or not. A case that needs a kind to be absent has to
// erase it afterwards.
RemedySettings settings(std::set<std::string> enabled, std::string caller = "app") {
  RemedySettings s;
  s.caller = std::move(caller);
  for (const auto k : kRemedyKinds) {
    const std::string raw(raw_value(k));
    // The lookup runs from the known kinds to the given names, so a misspelt name in `enabled` is
    // not reported; its kind merely stays disabled.
    s.settings[raw] = {enabled.contains(raw), false};
  }
  return s;
}

// The result keeps the order of the actions, so comparisons against it check the order of the
// offer as well as its content.
std::vector<std::string> names(const std::vector<RemedyAction>& actions) {
  std::vector<std::string> out;
  for (const auto a : actions) out.emplace_back(raw_value(a));
  return out;
}

// Three conditions empty the whole offer: no settings, a caller other than "app", or advice with
// its flag set. Past those, the enabled kinds and the signature decide which actions remain.
TEST(RemedyOffer, ActionsFollowSettingsCallerAndSignature) {
  // These are kinds, while the expected lists hold actions: "background" yields background and
  // foreground, and "pause" yields pause and resume. Purge is enabled too but never appears, as it
  // acts on no process.
  const std::set<std::string> all{"background", "terminate", "pause", "stop_backup", "purge"};
  // Both halves of each pair, whether or not the process is slowed or paused now.
  const std::vector<std::string> five{"background", "foreground", "terminate", "pause", "resume"};
  const Advice::Text ok{"m", "a", false};
  const Advice::Text hands_off{"m", "a", true};
  const auto plain = process("yes", 10, "cpu", kLinuxIdentity);
  // Copies `plain` and changes only the two state flags, so a different result could come from
  // nothing else.
  auto held = [&](bool slowed, bool paused) {
    auto p = plain;
    p.sample.slowed = slowed;
    p.sample.paused = paused;
    return p;
  };
  struct Case {
    const char* what;
    ScoredProcess p;
    Advice::Text advice;
    std::optional<RemedySettings> settings;
    std::vector<std::string> want;
  };
  // A kind absent from the map must behave like a disabled one: terminate disappears and the other
  // kinds are still offered.
  RemedySettings missing_kind = settings(all);
  missing_kind.settings.erase("terminate");
  // An Apple signature removes pause but keeps resume, so a process that is already paused can
  // still be continued. An Apple-signed backupd gets none of the ordinary actions, even when they
  // are enabled, while an unsigned process of that name is treated like any other.
  const std::vector<Case> cases{
      {"no settings", plain, ok, std::nullopt, {}},
      {"caller cli", plain, ok, settings(all, "cli"), {}},
      {"caller other", plain, ok, settings(all, "other"), {}},
      {"hands off", plain, hands_off, settings(all), {}},
      {"all enabled", plain, ok, settings(all), five},
      {"slowed", held(true, false), ok, settings(all), five},
      {"paused", held(false, true), ok, settings(all), five},
      {"only pause", plain, ok, settings({"pause"}), {"pause", "resume"}},
      {"missing kind", plain, ok, missing_kind, {"background", "foreground", "pause", "resume"}},
      {"Apple, pause dropped", process("x", 1, {}, signed_as(Signing::Apple)), ok, settings(all),
       {"background", "foreground", "terminate", "resume"}},
      {"Apple backupd, on", process("backupd", 1, {}, signed_as(Signing::Apple)), ok, settings(all),
       {}},  // stopping a backup is not available on this system
      {"Apple backupd, off", process("backupd", 1, {}, signed_as(Signing::Apple)), ok,
       settings({"background", "pause"}), {}},
      {"unsigned backupd", process("backupd", 1, {}, signed_as(Signing::Unsigned)), ok,
       settings(all), five},
  };
  // The loop shares one assertion, so the streamed label is what identifies a failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(names(RemedyOffer::actions(c.p, c.advice, c.settings)), c.want) << c.what;
  }
}

// The arguments are the process, the uid that asks and the lowest uid that counts as an ordinary
// user; the result is a reason, or nothing when no refusal is foreseen.
TEST(RemedyOffer, RefusalMirrorsTheDaemonsOwnerRule) {
  // An empty uid stands for an identity whose owner has not been read, which is a different input
  // from having no identity at all. Both must give no reason, since an unknown owner is no ground
  // for refusing.
  const auto owned_by = [](std::optional<std::uint32_t> uid) {
    return process("loop", 10, "cpu", CodeIdentity{uid, std::nullopt, std::nullopt}).sample;
  };
  struct Case {
    const char* what;
    ProcessSample s;
    std::uint32_t caller;
    std::optional<std::string> want;
  };
  // The order of the checks shows here. Ownership by root or a service account refuses even root,
  // whereas another user's process refuses only an ordinary user. With the floor at 1000, uid 998
  // is a service account and uid 1000 already a user.
  const std::vector<Case> cases{
      {"root's loop, root asks", owned_by(0), 0, "owned by root"},
      {"root's loop, a user asks", owned_by(0), 1000, "owned by root"},
      {"service account, root asks", owned_by(998), 0, "owned by a service account"},
      {"own process", owned_by(1000), 1000, std::nullopt},
      {"another user's, a user asks", owned_by(1001), 1000, "owned by another user"},
      {"another user's, root asks", owned_by(1001), 0, std::nullopt},
      {"owner not read yet", owned_by(std::nullopt), 1000, std::nullopt},
      {"no identity yet", process("loop").sample, 1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RemedyOffer::refusal(c.s, c.caller, 1000), c.want) << c.what;
  // A raised floor (UID_MIN 2000) makes uid 1500 a service account too.
  EXPECT_EQ(RemedyOffer::refusal(owned_by(1500), 0, 2000), "owned by a service account");
}

// Walks the action and kind arrays from start to end, so it fixes their order along with the
// wording. A new action or kind needs an entry in each matching list below.
TEST(RemedyTexts, EveryActionAndKind) {
  std::vector<std::string> titles, consequences;
  for (const auto a : kRemedyActions) {
    titles.emplace_back(title(a));
    consequences.push_back(consequence(a, "N"));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Slow down", "Restore speed", "Force quit", "Pause",
                                              "Resume", "Stop backup", "Purge file cache"}));
  EXPECT_EQ(consequences,
            (std::vector<std::string>{
                "N keeps running at background priority for CPU and disk. Restore speed undoes it.",
                "N gets its normal priority back.",
                "N gets SIGTERM, then SIGKILL after 5 seconds if it is still running. Unsaved "
                "work is lost.",
                "N stops completely until resumed. A paused system service can hang other apps.",
                "N continues.",
                "The running Time Machine backup stops; it resumes at the next scheduled backup.",
                "The file cache is dropped. It does not free app memory or swap, and the computer "
                "is slower while it refills."}));
  // Stopping a backup and purging the cache act on the computer as a whole, so no process belongs
  // to them; Resume stands for the actions that do need one.
  EXPECT_FALSE(targets_process(RemedyAction::StopBackup));
  EXPECT_FALSE(targets_process(RemedyAction::Purge));
  EXPECT_TRUE(targets_process(RemedyAction::Resume));

  std::vector<std::string> labels, risks;
  for (const auto k : kRemedyKinds) {
    labels.emplace_back(label(k));
    // A kind without a risk is written as "-", which keeps one slot per kind and lines the list up
    // with `labels`.
    risks.emplace_back(risk(k).value_or("-"));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Slow down / restore", "Force quit", "Pause / resume",
                                              "Stop backup", "Purge file cache"}));
  EXPECT_EQ(risks, (std::vector<std::string>{
                       "-", "-", "Can hang apps that wait for a paused service.", "-",
                       "Makes the computer slower while the cache refills; frees no app memory."}));
  // This is why an Apple-signed backupd is offered nothing above even with every kind enabled.
  EXPECT_FALSE(available(RemedyKind::StopBackup));
  EXPECT_TRUE(available(RemedyKind::Purge));
  EXPECT_EQ(RemedyOffer::quit_consequence("Editor"),
            "Like closing its windows: Editor can save its documents or ask you first.");
}

// Apps by pid: true accepts a quit request, false refuses it.
class FakeRegistry : public AppRegistry {
 public:
  // The value is the answer to a quit request, and a pid that is not in the map is no app at all.
  std::map<std::int32_t, bool> apps;
  std::vector<std::int32_t> asked;
  // Only presence counts: an app that will refuse to quit is still a regular app.
  bool is_regular_app(std::int32_t pid) override { return apps.contains(pid); }
  std::optional<bool> request_quit(std::int32_t pid) override {
    asked.push_back(pid);
    const auto it = apps.find(pid);
    // Empty means there is no such app, which callers can tell from false, an app that refused.
    if (it == apps.end()) return std::nullopt;
    return it->second;
  }
};

// Covers the offer and the request separately. can_quit needs a regular app and advice without the
// flag; quit reports a sentence for the user, and quit_gracefully passes on the registry's own
// answer.
TEST(RemedyOffer, QuitGoesThroughTheRegistry) {
  FakeRegistry registry;
  registry.apps = {{10, true}, {11, false}};
  const Advice::Text ok{"m", "a", false};
  EXPECT_TRUE(RemedyOffer::can_quit(10, ok, registry));
  // The app would accept, so the flag alone has to block the offer.
  EXPECT_FALSE(RemedyOffer::can_quit(10, {"m", "a", true}, registry));
  // Here the advice permits it and the missing app is what blocks the offer.
  EXPECT_FALSE(RemedyOffer::can_quit(12, ok, registry));

  EXPECT_EQ(RemedyOffer::quit(10, "Editor", registry), "Asked Editor to quit");
  EXPECT_EQ(RemedyOffer::quit(11, "Stubborn", registry), "Stubborn did not accept the request to quit");
  // A pid without an app reads the same as a refusal: the sentence merges the two cases.
  EXPECT_EQ(RemedyOffer::quit(12, "sh", registry), "sh did not accept the request to quit");
  EXPECT_EQ(RemedyOffer::quit_gracefully(10, registry), true);
  EXPECT_EQ(RemedyOffer::quit_gracefully(11, registry), false);
  // Unlike the sentence from quit, this result still separates an unknown pid from the refusal of
  // pid 11.
  EXPECT_EQ(RemedyOffer::quit_gracefully(12, registry), std::nullopt);
}

// The optional arguments are how many apps to show and the fewest cores an app needs to qualify.
// Those that remain are written from most to fewest cores.
TEST(CpuCulprits, LargestQualifyingAppsInOneLine) {
  using App = CpuBreakdown::App;
  // Each row holds a name, its cores and its number of processes. The smallest comes first, so
  // output in input order would fail the checks below.
  const std::vector<App> rows{{"X", 0.4, 1}, {"Y", 2.0, 3}, {"Z", 1.5, 1}};
  // The process count is written only above one: Z with 1 here, and an app with 0 in the last
  // check, show their cores alone.
  EXPECT_EQ(CpuCulprits::text(rows), "Y: 2.0 cores over 3 processes; Z: 1.5 cores");
  EXPECT_EQ(CpuCulprits::text(rows, 1), "Y: 2.0 cores over 3 processes");
  // X sits exactly on the minimum of 0.4 and is shown, so the bound is inclusive.
  EXPECT_EQ(CpuCulprits::text(rows, 5, 0.4), "Y: 2.0 cores over 3 processes; Z: 1.5 cores; X: 0.4 cores");
  EXPECT_EQ(CpuCulprits::text(rows, 0), "");
  // A negative count must act like zero and not wrap into a huge unsigned limit.
  EXPECT_EQ(CpuCulprits::text(rows, -1), "");
  // The largest app has 2.0 cores, so a minimum of 3 leaves an empty line, the same result as
  // having no rows.
  EXPECT_EQ(CpuCulprits::text(rows, 2, 3), "");
  EXPECT_EQ(CpuCulprits::text({}), "");
  // Equal cores keep their incoming order; rounding is to one decimal.
  EXPECT_EQ(CpuCulprits::text({{"b", 1.04, 2}, {"a", 1.04, 0}, {"c", 1.06, 1}}, 3),
            "c: 1.1 cores; b: 1.0 cores over 2 processes; a: 1.0 cores");
}

}  // namespace
}  // namespace ondara::model
