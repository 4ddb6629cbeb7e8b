#pragma once
// The headline, mode and level word at the top of the main window's sidebar and in the tray
// popup.

#include <optional>
#include <string>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct SidebarStatus {
  std::string headline;
  // The headline in two parts where it names a condition: the condition's name as it may be shown
  // (a process's name comes from outside) and what follows it (" high +2"). A narrow place cuts the
  // name and keeps the rest; `headline_name` is empty for a headline without a name.
  std::string headline_name;
  std::string headline_level;
  std::string mode;       // short enough for the sidebar's 120-pixel line
  std::string mode_help;  // the mode in full, for its tool-tip: the mode itself unless longer
  std::optional<Level> level;

  // A user-mode daemon on Linux lists every process but cannot read other users' disk, network
  // or wake-up counters; the mode's tool-tip (and the limited-mode banner) says that rather than
  // "Only your processes".
  static constexpr std::string_view kLimitedMode = "Limited mode";
  static constexpr std::string_view kLimitedModeHelp =
      "Limited: other users' processes have no disk, network or wake-up readings";

  SidebarStatus() = default;
  SidebarStatus(bool connected, bool privileged, long long process_count, const AlertHealth& health);

  bool operator==(const SidebarStatus&) const = default;
};

}  // namespace ondara::model
