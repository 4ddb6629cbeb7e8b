// The result lines of actions, the runs they belong to, and the note of an untrusted copy.
#include <gtest/gtest.h>

#include "ondara/model/inspector/action_outcome.hpp"

namespace ondara::model {
namespace {

// Each row gives one action together with what came back for it, and the exact line the user
// reads. The reason is reworded: the lead "cron is protected: " comes off, then "a system service"
// gets "cron is" put before it, while "it belongs to another user" already reads as a sentence and
// stays as it is. A refusal without that lead, such as a switch in Settings, passes through whole.
TEST(ActionOutcome, ResultLinesInTheUsersWords) {
  using A = RemedyAction;
  struct Case {
    A action;
    std::string_view name;
    std::optional<std::string_view> refusal;  // none: done
    // Used only when there is no refusal; if not empty it follows the result after a dash, as for
    // Terminate.
    std::string_view detail;
    std::string_view text;
  };
  const Case cases[] = {
      {A::Background, "stress-ng", std::nullopt, "", "Slowed down stress-ng"},
      {A::Foreground, "stress-ng", std::nullopt, "", "Restored the speed of stress-ng"},
      {A::Terminate, "make", std::nullopt, "SIGTERM sent; SIGKILL in 5 s if still running",
       "Force quit make \u2014 SIGTERM sent; SIGKILL in 5 s if still running"},
      {A::Purge, "", std::nullopt, "", "Purged the file cache"},
      {A::Background, "cron", "cron is protected: a system service (run by root or a service account)", "",
       "Not slowed down: cron is a system service (run by root or a service account)"},
      {A::Pause, "bash", "bash is protected: it belongs to another user", "",
       "Not paused: it belongs to another user"},
      {A::Terminate, "sshd", "sshd is protected: part of Ondara", "", "Not force quit: sshd is part of Ondara"},
      {A::Resume, "x", "the action failed: Operation not permitted", "",
       "Not resumed: the action failed: Operation not permitted"},
      {A::StopBackup, "", "Stop backup is switched off in Settings", "",
       "Backup not stopped: Stop backup is switched off in Settings"},
      {A::Background, "x", "", "", "Not slowed down: the daemon refused"},
  };
  for (const auto& c : cases) {
    // The choice is made on whether a refusal is present, not on whether it has text. The last row
    // holds an empty refusal, so it still takes the refused branch and gets the stock reason "the
    // daemon refused".
    const std::string text = c.refusal ? action_refused_text(c.action, c.name, *c.refusal)
                                       : action_done_text(c.action, c.name, c.detail);
    EXPECT_EQ(text, c.text);
  }
}

// A pid can be reused, so a result is matched on pid and start time together; either one differing
// is enough to hide it.
TEST(ActionOutcome, AResultBelongsToItsRunOnly) {
  ProcessSample s;
  s.pid = 4242;
  s.start_time = 900;
  EXPECT_TRUE(result_belongs(ActionTarget{4242, 900}, s));
  EXPECT_FALSE(result_belongs(ActionTarget{4243, 900}, s)) << "another process";
  EXPECT_FALSE(result_belongs(ActionTarget{4242, 901}, s)) << "a new run under the same pid";
  EXPECT_TRUE(result_belongs(std::nullopt, s)) << "an action on the whole machine shows anywhere";
}

TEST(ActionOutcome, TheUntrustedNoteNamesTheInstalledProgram) {
  EXPECT_EQ(untrusted_note("/usr/local/bin/Ondara", "/home/ana/build/Ondara"),
            "No actions here: the daemon acts only for the installed Ondara (/usr/local/bin/Ondara, owned by "
            "root), and this copy runs from /home/ana/build/Ondara. Open the installed Ondara to slow down, "
            "pause or quit processes.");
  // With no path for the running copy, the clause about where it runs from is dropped and the rest
  // of the note still reads as whole sentences.
  EXPECT_EQ(untrusted_note("/usr/bin/Ondara", ""),
            "No actions here: the daemon acts only for the installed Ondara (/usr/bin/Ondara, owned by root). "
            "Open the installed Ondara to slow down, pause or quit processes.");
  EXPECT_EQ(untrusted_menu_item("/usr/bin/Ondara"), "No actions: only the installed Ondara (/usr/bin/Ondara) may act");
  RemedySettings s;
  EXPECT_FALSE(untrusted(std::nullopt)) << "not known before the daemon answers";
  s.caller = "other";
  EXPECT_TRUE(untrusted(s));
  s.caller = "app";
  EXPECT_FALSE(untrusted(s));
}

}  // namespace
}  // namespace ondara::model
