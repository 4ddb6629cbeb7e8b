/*
 * Checks what a process's context menu offers and the texts and commands that follow from a choice
 * in it. A menu state goes in and an ordered list of items comes out, compared by title and then
 * by its enabled flag, kind or action. Further tests cover when two remedy choices count as equal,
 * the confirmation texts, and a sample run from its arguments and client path to its outcome, file
 * name and displayed report. The rows share no state, except in the client path test, where a set
 * of executables grows from step to step.
 */
#include "ondara/model/inspector/process_menu.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ondara::model {
namespace {

using Kind = ProcessMenuItem::Kind;

// Builds a running process with a fixed pid and start time, so rows made here count as the same
// run unless a test changes one of them. The command is optional because a process may not reveal
// it.
ScoredProcess live_row(std::string name, std::optional<std::string> command) {
  ScoredProcess p;
  p.sample.pid = 812;
  p.sample.name = std::move(name);
  p.sample.command = std::move(command);
  p.sample.start_time = 4242;
  return p;
}

// Flattens a menu to its titles so that order and grouping are compared in one step. A divider
// becomes "--", which makes a missing or doubled divider show up as a difference.
std::vector<std::string> titles(const std::vector<ProcessMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.kind == Kind::Divider ? "--" : i.title);
  return out;
}

// The state is filled by position. The first flag brings "Sample" and the listed actions, the
// second brings "Quit", the third opens the items that need to read the executable, and the fourth
// puts "Computing SHA-256" in place of the digest items. The last two fields are the untrusted
// note and the reason for a refusal.
TEST(ProcessMenuItems, FollowTheStateTable) {
  const auto yes = live_row("yes", "/usr/bin/yes");
  const std::vector<RemedyAction> all = {RemedyAction::Background, RemedyAction::Foreground,
                                         RemedyAction::Terminate, RemedyAction::Pause,
                                         RemedyAction::Resume};
  struct Case {
    const char* what;
    ProcessMenuState state;
    std::vector<std::string> expected;
  };
  // The path items need both a full path and a readable file: the bare command "yes" yields none
  // of them even with the readable flag set, and an unreadable executable keeps only "Copy path".
  // A process that is gone loses everything but the sample.
  const std::vector<Case> cases = {
      {"gone, may act",
       {std::nullopt, "pid 9", true, false, {}, false, false, {}, {}},
       {"Sample for 10 s"}},
      {"gone, may not act", {std::nullopt, "pid 9", false, false, {}, false, false, {}, {}}, {}},
      {"everything",
       {yes, "yes", true, true, all, true, false, {}, {}},
       {"Sample for 10 s", "--", "Quit yes\u2026", "Slow down\u2026", "Restore speed\u2026",
        "Force quit\u2026", "Pause\u2026", "Resume\u2026", "--", "Reveal in File Manager",
        "Copy path", "Copy SHA-256", "Check on VirusTotal"}},
      {"settings not loaded, regular app",
       {yes, "yes", false, true, {}, true, false, {}, {}},
       {"--", "Quit yes\u2026", "--", "Reveal in File Manager", "Copy path", "Copy SHA-256",
        "Check on VirusTotal"}},
      {"unreadable executable", {yes, "yes", false, false, {}, false, false, {}, {}}, {"--", "Copy path"}},
      {"digest being read",
       {yes, "yes", false, false, {}, true, true, {}, {}},
       {"--", "Reveal in File Manager", "Copy path", "Computing SHA-256\u2026"}},
      {"bare command",
       {live_row("yes", "yes"), "yes", false, true, {}, true, false, {}, {}},
       {"--", "Quit yes\u2026"}},
      {"untrusted copy: the note where the actions would be",
       {yes, "yes", false, true, {}, true, false, "No actions: only the installed Ondara (/usr/bin/Ondara) may act", {}},
       {"No actions: only the installed Ondara (/usr/bin/Ondara) may act", "--", "Quit yes\u2026", "--",
        "Reveal in File Manager", "Copy path", "Copy SHA-256", "Check on VirusTotal"}},
      {"deleted image: no reveal",
       {live_row("yes", "/tmp/yes (deleted)"), "yes", false, false, {}, true, false, {}, {}},
       {"--", "Copy path", "Copy SHA-256", "Check on VirusTotal"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(process_menu_items(c.state)), c.expected) << c.what;

  const auto items = process_menu_items({yes, "yes", false, false, {}, true, true, {}, {}});
  // While the digest is being read, the last item is "Computing SHA-256", a progress line that
  // cannot be chosen.
  EXPECT_FALSE(items.back().enabled);
  const auto acting =
      process_menu_items({yes, "yes", true, false, {RemedyAction::Terminate}, false, false, {}, {}});
  // Index 2 because "Sample for 10 s" and a divider come first.
  EXPECT_EQ(acting[2].action, RemedyAction::Terminate);
  // Actions the daemon refuses for this owner stay in view, greyed, with the reason after them.
  const auto refused = process_menu_items(
      {yes, "yes", true, false, {RemedyAction::Background, RemedyAction::Terminate}, false, false, {},
       "owned by root"});
  EXPECT_EQ(titles(refused), (std::vector<std::string>{"Sample for 10 s", "--", "Slow down\u2026",
                                                       "Force quit\u2026", "Not allowed: owned by root",
                                                       "--", "Copy path"}));
  // Indexes 2 to 4 are the two refused actions and the reason line after them; none of them can be
  // chosen.
  for (std::size_t i = 2; i < 5; ++i) EXPECT_FALSE(refused[i].enabled) << refused[i].title;
  // The same kind of item without a refusal reason is enabled, so the greying above comes from the
  // reason alone.
  EXPECT_TRUE(process_menu_items({yes, "yes", true, false, {RemedyAction::Terminate}, false, false, {}, {}})[2]
                  .enabled);
  const auto untrusted = process_menu_items({yes, "yes", false, false, {}, false, false, "why", {}});
  EXPECT_EQ(untrusted.front().kind, Kind::Note);
  EXPECT_FALSE(untrusted.front().enabled) << "a line to read, not to choose";
}

TEST(ProcessMenuItems, NamesAndPaths) {
  EXPECT_EQ(process_menu_name(812, std::nullopt, std::nullopt), "pid 812");
  EXPECT_EQ(process_menu_name(812, std::nullopt, std::string("cc1")), "cc1");
  EXPECT_EQ(process_menu_name(812, live_row("yes", "/usr/bin/yes"), std::string("cc1")), "yes");
  EXPECT_EQ(executable_path(live_row("yes", "/usr/bin/yes")), "/usr/bin/yes");
  // Only a full path counts as an executable path; a bare command name could mean any file and
  // gives no value, just like an absent command.
  EXPECT_EQ(executable_path(live_row("yes", "yes")), std::nullopt);
  EXPECT_EQ(executable_path(live_row("yes", std::nullopt)), std::nullopt);
  EXPECT_FALSE(revealable("/usr/bin/yes (deleted)"));
  EXPECT_TRUE(revealable("/usr/bin/yes"));
}

// Equality looks at the action and the run, meaning pid and start time. A new sample of the same
// process brings other readings and perhaps another name, and must not turn an open choice into a
// different one.
TEST(RemedyChoices, EqualForTheSameRunWhateverTheName) {
  auto a = live_row("yes", "/usr/bin/yes").sample;
  auto b = a;
  b.name = "renamed";
  b.cpu_time_delta = 99;
  EXPECT_EQ((RemedyChoice{RemedyAction::Pause, a, "yes"}),
            (RemedyChoice{RemedyAction::Pause, b, "renamed"}));
  EXPECT_NE((RemedyChoice{RemedyAction::Pause, a, "yes"}),
            (RemedyChoice{RemedyAction::Resume, a, "yes"}));
  // No action stands for the ordinary quit, which is a choice of its own and differs from each
  // remedy action.
  EXPECT_NE((RemedyChoice{std::nullopt, a, "yes"}), (RemedyChoice{RemedyAction::Pause, a, "yes"}));
  // The pid is still the same here; the later start time alone makes it another process.
  b.start_time += 1;
  EXPECT_NE((RemedyChoice{RemedyAction::Pause, a, "yes"}),
            (RemedyChoice{RemedyAction::Pause, b, "yes"}));
}

TEST(RemedyChoices, ConfirmTexts) {
  EXPECT_EQ(
      confirm_texts(std::nullopt, "Editor"),
      (ConfirmTexts{"Quit Editor?",
                    "Like closing its windows: Editor can save its documents or ask you first.",
                    "Quit Editor", false}));
  const auto force = confirm_texts(RemedyAction::Terminate, "yes");
  EXPECT_EQ(force.title, "Force quit: yes?");
  EXPECT_EQ(force.button, "Force quit");
  EXPECT_TRUE(force.destructive);
  EXPECT_EQ(force.message,
            "yes gets SIGTERM, then SIGKILL after 5 seconds if it is still running. Unsaved work "
            "is lost.");
  // Force quit is the only choice marked destructive, as these actions and the ordinary quit above
  // all give false.
  for (const auto a : {RemedyAction::Background, RemedyAction::Foreground, RemedyAction::Pause,
                       RemedyAction::Resume, RemedyAction::StopBackup}) {
    EXPECT_FALSE(confirm_texts(a, "x").destructive);
  }
  EXPECT_EQ(no_longer_running("yes"), "yes is no longer running");
}

TEST(SampleRuns, ArgumentsAndCommand) {
  const std::vector<std::string> seven = {
      "sample", "--pid", "812", "--seconds", "10", "--socket", "/var/run/ondac/daemon.sock"};
  auto expected = seven;
  expected.insert(expected.end(), {"--inline", "--max-output-bytes", "4194304"});
  EXPECT_EQ(sample_arguments(812, "/var/run/ondac/daemon.sock"), expected);
  EXPECT_EQ(sample_command("/opt/ondara/bin/ondac", 812, "/var/run/ondac/daemon.sock"),
            (SampleCommand{"/opt/ondara/bin/ondac", expected}));
  // A bare "ondac" has no directory, so it is started through env, which searches PATH. The
  // client's name then becomes the first argument, ahead of "sample".
  auto via_env = expected;
  via_env.insert(via_env.begin(), "ondac");
  EXPECT_EQ(sample_command("ondac", 812, "/var/run/ondac/daemon.sock"),
            (SampleCommand{"/usr/bin/env", via_env}));
}

TEST(SampleRuns, ClientPathRule) {
  std::set<std::string> executables;
  // The set is captured by reference, so each insert below changes what the next call finds. The
  // steps depend on this order: nothing installed, then the second path only, then both.
  auto probe = [&](const std::string& p) { return executables.contains(p); };
  EXPECT_EQ(ondac_executable("/opt/o/bin", "/usr/bin/ondac", probe), "ondac");
  executables.insert("/usr/bin/ondac");
  EXPECT_EQ(ondac_executable("/opt/o/bin", "/usr/bin/ondac", probe), "/usr/bin/ondac");
  executables.insert("/opt/o/bin/ondac");
  // With both present the client in the given directory wins, and the trailing slash on that
  // directory does not lead to a doubled one.
  EXPECT_EQ(ondac_executable("/opt/o/bin/", "/usr/bin/ondac", probe), "/opt/o/bin/ondac");
  EXPECT_EQ(ondac_executable("", "", probe), "ondac");
}

// Status 0 keeps the output untouched, spaces included, and drops the warning. In a failure the
// output is ignored and the trimmed error text is shown; if only white space is left, as with
// "\n", the status or signal number is named instead.
TEST(SampleRuns, Outcomes) {
  using How = SampleExit::How;
  using K = SampleOutcome::Kind;
  struct Case {
    SampleExit exit;
    const char* out;
    const char* err;
    SampleOutcome expected;
  };
  const std::vector<Case> cases = {
      {{How::Exited, 0, {}}, "", "", {K::Report, ""}},
      {{How::Exited, 0, {}}, " report\n", "warning", {K::Report, " report\n"}},
      {{How::Exited, 3, {}}, "ignored", "\n", {K::Failed, "ondac sample ended with status 3"}},
      {{How::Exited, 1, {}},
       "",
       "  pid 9: no such process \n",
       {K::Failed, "pid 9: no such process"}},
      {{How::Signalled, 9, {}}, "", "", {K::Failed, "ondac sample was stopped by signal 9"}},
      {{How::Signalled, 15, {}}, "", "killed\n", {K::Failed, "killed"}},
      {{How::NotStarted, 0, "No such file or directory"},
       "",
       "",
       {K::Failed, "Cannot run /x/ondac: No such file or directory"}},
      {{How::TooMuchOutput, 0, {}}, "", "", {K::Failed, "ondac sample printed more than 8 MiB"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_outcome(c.exit, "/x/ondac", c.out, c.err), c.expected) << c.expected.text;
  }
}

TEST(SampleRuns, WindowTextsAndFileNames) {
  EXPECT_EQ(sample_window_title("pid 812", 812), "Sample of pid 812 (pid 812)");
  EXPECT_EQ(sample_progress_text("yes"), "Sampling yes for 10 s\u2026");
  EXPECT_EQ(sample_file_name("pid 812", 812), "pid 812-812-sample.txt");
  // Both slashes, the line feed and the delete character become underscores one for one, so a
  // process name cannot lead into another directory. The pid is appended after the name.
  EXPECT_EQ(sample_file_name("../etc/x\n\x7f", 5), ".._etc_x__-5-sample.txt");
  // Letters beyond ASCII stay as they are.
  EXPECT_EQ(sample_file_name("Café", 1), "Café-1-sample.txt");
}

// Only the escape character itself is replaced, so "[31m" remains as plain text, and a byte that
// is not valid UTF-8 gets the same replacement mark. Markup is not interpreted or removed.
TEST(SampleRuns, ShownReportKeepsLinesAndTabs) {
  EXPECT_EQ(shown_report("a\tb\nc\x1b[31m\n"), "a\tb\nc\uFFFD[31m\n");
  EXPECT_EQ(shown_report("<b>x</b>\xff"), "<b>x</b>\uFFFD");
  EXPECT_EQ(shown_report(""), "");
}

}  // namespace
}  // namespace ondara::model
