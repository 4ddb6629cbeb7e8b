// Who may run which action, and which processes are never acted on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "actions/action.hpp"
#include "storage/actions.hpp"
#include "sys/procctl.hpp"

namespace ondac::actions {
namespace {

// The third field is an optional note on why the caller is not recognised. authorize() puts it in
// parentheses at the end of its refusal, and kAnonymous, which has none, gets "not identified"
// there. All four callers share uid 501, so the rows below differ by kind of caller and never by
// user.
const Caller kApp{501, CallerKind::App, std::nullopt};
const Caller kCli{501, CallerKind::Cli, std::nullopt};
const Caller kOther{501, CallerKind::Other, "not an installed Ondara program"};
const Caller kAnonymous{501, CallerKind::Other, std::nullopt};

// A name must match exactly: a capital letter, a hyphen for the underscore, a trailing space or an
// empty string gives nullopt, not the nearest action. Settings are kept per kind, so an action and
// its opposite share one switch: Foreground falls under Background and Resume under Pause.
TEST(ActionNames, ParseIsExactAndKindsPairOpposites) {
  EXPECT_EQ(parse_action("stop_backup"), Action::StopBackup);
  for (const char* bad : {"Terminate", "stop-backup", "Background", "", "terminate "}) {
    EXPECT_EQ(parse_action(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(kind_of(Action::Foreground), ActionKind::Background);
  EXPECT_EQ(kind_of(Action::Resume), ActionKind::Pause);
  EXPECT_FALSE(needs_target(Action::Purge));
  EXPECT_TRUE(needs_target(Action::Resume));
}

// A caller of kind Other is refused even with both flags on. For the CLI its own flag is checked
// before `enabled`, so Pause, which has both off by default, reports the CLI refusal and not the
// switched-off one.
TEST(Authorize, ActionsByCallerUnderTheDefaultAndChangedSettings) {
  // The tails start with a space because the name of the kind goes in front. The kind is named,
  // not the action: a refused Resume reads "Pause is switched off" and a refused Foreground
  // "Background is switched off".
  const std::string cli_off = " is not allowed from the CLI (Settings \u203a Actions)";
  const std::string off = " is switched off (Settings \u203a Actions)";
  const std::string other = "only Ondara's installed app and CLI may run actions (not an installed Ondara program)";
  struct Case {
    Action action;
    const Caller* caller;
    bool enabled;
    bool cli;
    std::string refusal;  // empty: allowed
  };
  const auto defaults = storage::actions::defaults();
  // Takes both flags from the real defaults, so changing a default makes a row here fail. The
  // lookup goes through kind_of(), which gives Resume the flags of Pause. A row keeps only a
  // pointer to its caller; that holds because the callers are namespace constants.
  auto with_defaults = [&](Action action, const Caller& caller, std::string refusal) {
    const auto s = defaults.at(kind_of(action));
    return Case{action, &caller, s.enabled, s.cli, std::move(refusal)};
  };
  const std::vector<Case> cases{
      // The default settings, app and CLI.
      with_defaults(Action::Background, kApp, ""),
      with_defaults(Action::Foreground, kApp, ""),
      with_defaults(Action::Terminate, kApp, ""),
      with_defaults(Action::StopBackup, kApp, ""),
      with_defaults(Action::Pause, kApp, "Pause" + off),
      with_defaults(Action::Resume, kApp, "Pause" + off),
      with_defaults(Action::Purge, kApp, "Purge" + off),
      with_defaults(Action::Background, kCli, ""),
      with_defaults(Action::Foreground, kCli, ""),
      with_defaults(Action::StopBackup, kCli, ""),
      with_defaults(Action::Terminate, kCli, "Terminate" + cli_off),
      with_defaults(Action::Pause, kCli, "Pause" + cli_off),  // the CLI check comes first
      with_defaults(Action::Resume, kCli, "Pause" + cli_off),
      with_defaults(Action::Purge, kCli, "Purge" + cli_off),
      // Other callers are refused whatever the settings say.
      {Action::Background, &kOther, true, true, other},
      {Action::Purge, &kAnonymous, true, true,
       "only Ondara's installed app and CLI may run actions (not identified)"},
      // Switched off, and the CLI flag plays no part for the app.
      {Action::Foreground, &kApp, false, true, "Background" + off},
      {Action::Foreground, &kCli, false, true, "Background" + off},
      {Action::Terminate, &kApp, true, false, ""},
      {Action::Pause, &kCli, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(action_name(c.action)) + " by " + std::string(daemon::rpc::debug_name(c.caller->kind)));
    const auto got = authorize(c.action, *c.caller, c.enabled, c.cli);
    EXPECT_EQ(got.value_or(""), c.refusal);
  }
}

// The first rule that matches gives the reason. The kernel thread is owned by uid 0 but is
// reported as the kernel, not as a system service, and gnome-shell is protected by name although
// the asking user owns it.
TEST(Protected, EachRuleInOrder) {
  // The fields are the daemon's own pid, the uid that asks, the lowest uid of a login account and
  // the installed program paths. With a minimum of 1000, uid 999 is a service account and 4242
  // another user. as_root changes only the asking uid: that lifts the other-user rule, while a
  // process owned by root stays protected.
  const ProtectionContext context{4000, 1000, 1000, {"/usr/local/bin/Ondara", "/usr/local/bin/ondac"}};
  const ProtectionContext as_root{4000, 0, 1000, context.installed};
  auto owned = [](std::uint32_t uid) { return std::optional<CodeIdentity>(CodeIdentity{uid, std::nullopt, std::nullopt}); };
  struct Case {
    const char* label;
    Target target;
    const ProtectionContext* context;
    const char* reason;  // empty: not protected
  };
  // Installed paths are compared whole, so the " (deleted)" suffix stops a match, whereas core
  // names are also looked up by the last part of the path: "renamed" is caught through Xorg. An
  // owner that is absent and an owner without a uid both protect the process.
  const std::vector<Case> cases{
      {"pid 1", {1, "bash", "/usr/bin/bash", false, owned(1000)}, &context, "the kernel, init or Ondara itself"},
      {"pid 0", {0, "bash", "", false, owned(1000)}, &context, "the kernel, init or Ondara itself"},
      {"kernel thread", {77, "kworker/0:1", "", true, owned(0)}, &context, "the kernel, init or Ondara itself"},
      {"the daemon", {4000, "x", "/home/u/x", false, owned(1000)}, &context, "the kernel, init or Ondara itself"},
      {"no name", {500, "", "/home/u/x", false, owned(1000)}, &context, "its name could not be read"},
      {"core name", {500, "launchd", "/home/u/launchd", false, owned(1000)}, &context, "a core Linux process"},
      {"case matters", {500, "Launchd", "/home/u/Launchd", false, owned(1000)}, &context, ""},
      {"core basename", {500, "renamed", "/usr/lib/xorg/Xorg", false, owned(1000)}, &context,
       "a core Linux process"},
      {"user's gnome-shell", {500, "gnome-shell", "/usr/bin/gnome-shell", false, owned(1000)}, &context,
       "a core Linux process"},
      {"installed app", {500, "Ondara", "/usr/local/bin/Ondara", false, owned(1000)}, &context, "part of Ondara"},
      {"deleted installed file", {500, "ondac", "/usr/local/bin/ondac (deleted)", false, owned(1000)}, &context, ""},
      {"security agent", {500, "wdavdaemon_edr", "/opt/x", false, owned(1000)}, &context,
       "a security agent managed for this machine"},
      {"owner unreadable", {500, "bash", "/usr/bin/bash", false, std::nullopt}, &context, "its owner could not be read"},
      {"owner missing", {500, "bash", "/usr/bin/bash", false, CodeIdentity{}}, &context, "its owner could not be read"},
      {"root", {500, "sleep", "/usr/bin/sleep", false, owned(0)}, &as_root,
       "a system service (run by root or a service account)"},
      {"service account", {500, "cupsd", "/usr/sbin/cupsd", false, owned(999)}, &context,
       "a system service (run by root or a service account)"},
      {"another user's", {500, "sleep", "/usr/bin/sleep", false, owned(4242)}, &context, "it belongs to another user"},
      {"another user's, root asks", {500, "sleep", "/usr/bin/sleep", false, owned(4242)}, &as_root, ""},
      {"high uid, non-root asks", {500, "sleep", "/usr/bin/sleep", false, owned(65534)}, &context,
       "it belongs to another user"},
      {"user's /usr/bin program", {500, "sleep", "/usr/bin/sleep", false, owned(1000)}, &context, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(protected_reason(c.target, *c.context).value_or(""), c.reason);
  }
}

// The key must be the whole word UID_MIN, followed by blanks and a number. A longer key, a value
// that is not a number, empty text and an absent file all fall back to 1000.
TEST(Protected, SystemAccountsEndAtTheLoginDefsMinimum) {
  EXPECT_EQ(sys::procctl::parse_uid_min("# comment\nUID_MIN\t\t\t 500\nUID_MAX 60000\n"), 500u);
  EXPECT_EQ(sys::procctl::parse_uid_min("UID_MINIMUM 7\n"), 1000u);
  EXPECT_EQ(sys::procctl::parse_uid_min("UID_MIN lots\n"), 1000u);  // a broken value: the default
  EXPECT_EQ(sys::procctl::parse_uid_min(""), 1000u);

  // The pid in the name keeps test processes that run at the same time out of each other's
  // directories.
  const auto base = std::filesystem::temp_directory_path() / ("policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "etc");
  const auto roots = sys::Roots::fixture(base.string());
  EXPECT_EQ(sys::procctl::login_uid_min(roots), 1000u);  // no file
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // login_uid_min() reads the file.
  std::ofstream(base / "etc/login.defs") << "UID_MIN 2000\n";
  const auto uid_min = sys::procctl::login_uid_min(roots);
  EXPECT_EQ(uid_min, 2000u);
  // The target belongs to the very uid that asks, 1500. Under the default minimum of 1000 it would
  // pass as the user's own process; with 2000 from the file it counts as a service account, since
  // that rule comes before the comparison with the asking user.
  const Target target{500, "sleep", "/usr/bin/sleep", false, CodeIdentity{1500, std::nullopt, std::nullopt}};
  EXPECT_EQ(protected_reason(target, {1, 1500, uid_min, {}}).value_or(""),
            "a system service (run by root or a service account)");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace ondac::actions
