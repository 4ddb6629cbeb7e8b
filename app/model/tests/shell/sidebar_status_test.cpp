// The sidebar's headline and mode, and the single-instance rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/shell/sidebar_status.hpp"
#include "ondara/model/shell/single_instance.hpp"

namespace ondara::model {
namespace {

// Builds the health input for the cases below. Each cause is a key such as "system:Swap", and the
// part after the first colon is what the headline shows.
AlertHealth health(bool current, Level worst, std::vector<std::string> causes) {
  AlertHealth h;
  h.current = current;
  h.worst = worst;
  h.causes = std::move(causes);
  return h;
}

TEST(SidebarStatus, HeadlineModeAndLevelPerCase) {
  // The status under test is built while the table is filled, so the loop below only compares its
  // fields with the expected ones.
  struct Case {
    const char* what;
    SidebarStatus got;
    std::string headline;
    std::string mode;
    std::optional<Level> level;
  };
  const std::string limited(SidebarStatus::kLimitedMode);
  // The rows show which condition wins. Being offline beats any health and is always critical.
  // Next, stale health or a process count of 0 gives "Waiting for data" with no level, even if the
  // health says critical. Only then does the worst level decide, with the first cause named and
  // the others counted: three causes give "Swap high +2". A key without a colon is shown whole.
  // The mode depends on the second argument, not on the health.
  const std::vector<Case> cases{
      {"offline, whatever the health",
       SidebarStatus(false, true, 412, health(true, Level::Warning, {"system:Swap"})),
       "Daemon offline", "Reconnecting…", Level::Critical},
      {"privileged count", SidebarStatus(true, true, 412, health(true, Level::Normal, {})),
       "All normal", "All 412 processes", Level::Normal},
      {"user mode on Linux", SidebarStatus(true, false, 412, health(true, Level::Normal, {})),
       "All normal", limited, Level::Normal},
      {"stale", SidebarStatus(true, true, 3, health(false, Level::Critical, {"system:CPU"})),
       "Waiting for data", "All 3 processes", std::nullopt},
      // A daemon just started answers before its first pass: no claim of calm over no processes.
      {"not counted yet", SidebarStatus(true, true, 0, health(true, Level::Normal, {})),
       "Waiting for data", "All processes", std::nullopt},
      {"not counted yet, user mode", SidebarStatus(true, false, 0, health(true, Level::Warning, {"system:Swap"})),
       "Waiting for data", limited, std::nullopt},
      {"warning, three causes",
       SidebarStatus(true, true, 9,
                     health(true, Level::Warning, {"system:Swap", "process:a", "process:b"})),
       "Swap high +2", "All 9 processes", Level::Warning},
      {"one critical", SidebarStatus(true, true, 9, health(true, Level::Critical, {"system:CPU"})),
       "CPU critical", "All 9 processes", Level::Critical},
      {"key without colon", SidebarStatus(true, true, 9, health(true, Level::Critical, {"odd"})),
       "odd critical", "All 9 processes", Level::Critical},
      {"critical, no causes", SidebarStatus(true, true, 9, health(true, Level::Critical, {})),
       "Critical", "All 9 processes", Level::Critical},
      {"warning, no causes", SidebarStatus(true, true, 9, health(true, Level::Warning, {})),
       "Warning", "All 9 processes", Level::Warning},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.headline, c.headline) << c.what;
    EXPECT_EQ(c.got.mode, c.mode) << c.what;
    EXPECT_EQ(c.got.level, c.level) << c.what;
    // The tool-tip holds the mode in full: the mode itself unless that was shortened.
    EXPECT_EQ(c.got.mode_help, c.mode == limited ? std::string(SidebarStatus::kLimitedModeHelp) : c.mode) << c.what;
  }
}

// A process's name is outside text: shown with its direction and control characters marked, and
// kept apart from the level words so that a narrow place cuts the name, never the level.
TEST(SidebarStatus, NamesAProcessAsShownTextApartFromItsLevel) {
  // U+202E reverses the text after it, so a file name could pass for another type. It is replaced
  // by one U+FFFD, not dropped, which leaves a visible mark in the name.
  const SidebarStatus reversed(true, true, 9,
                               health(true, Level::Warning, {"process:invoice\u202Etxt.exe", "system:Swap"}));
  EXPECT_EQ(reversed.headline, "invoice\uFFFDtxt.exe high +1");
  EXPECT_EQ(reversed.headline_name, "invoice\uFFFDtxt.exe");
  // The space belongs to the level part, so headline_name followed by headline_level gives exactly
  // the headline.
  EXPECT_EQ(reversed.headline_level, " high +1");
  // A line break is marked the same way and keeps the headline on one line.
  const SidebarStatus lines(true, true, 9, health(true, Level::Critical, {"process:nl\nname"}));
  EXPECT_EQ(lines.headline, "nl\uFFFDname critical");
  EXPECT_EQ(lines.headline_level, " critical");
  // Headlines without a name have nothing to cut.
  const SidebarStatus calm(true, true, 9, health(true, Level::Normal, {}));
  EXPECT_EQ(calm.headline_name, "");
  EXPECT_EQ(calm.headline_level, "");
}

TEST(SingleInstance, SupervisedOnlyByTheAutostartEntryAndTheDecisionTable) {
  EXPECT_FALSE(SingleInstance::isSupervised({}));
  // Variable name and value must both match: here the name is right with another value, and in the
  // next line the value is right under another name.
  EXPECT_FALSE(SingleInstance::isSupervised({{"ONDARA_SUPERVISED", "systemd"}}));
  EXPECT_FALSE(SingleInstance::isSupervised({{"XPC_SERVICE_NAME", "ondara-autostart"}}));
  EXPECT_TRUE(SingleInstance::isSupervised({{"ONDARA_SUPERVISED", "ondara-autostart"}}));

  // With 0 as the second argument the answer is Run, supervised or not. Supervision matters only
  // once it is 1: the supervised instance takes over, the other one yields.
  EXPECT_EQ(SingleInstance::decide(false, 0), InstanceDecision::Run);
  EXPECT_EQ(SingleInstance::decide(true, 0), InstanceDecision::Run);
  EXPECT_EQ(SingleInstance::decide(false, 1), InstanceDecision::Yield);
  EXPECT_EQ(SingleInstance::decide(true, 1), InstanceDecision::TakeOver);
}

}  // namespace
}  // namespace ondara::model
