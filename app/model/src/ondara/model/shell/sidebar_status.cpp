#include "ondara/model/shell/sidebar_status.hpp"

#include <fmt/format.h>

#include "ondara/model/kit/shown_text.hpp"

namespace ondara::model {

SidebarStatus::SidebarStatus(bool connected, bool privileged, long long process_count,
                             const AlertHealth& health) {
  if (!connected) {
    headline = "Daemon offline";
    mode = mode_help = "Reconnecting…";
    level = Level::Critical;
    return;
  }
  // A daemon that has not counted its processes yet (just started) reports none: the machine has
  // not gone quiet, its first readings are still to come.
  const bool counted = process_count > 0;
  mode = !privileged ? std::string(kLimitedMode)
         : counted   ? fmt::format("All {} processes", process_count)
                     : std::string("All processes");
  mode_help = privileged ? mode : std::string(kLimitedModeHelp);
  if (!health.current || !counted) {
    headline = "Waiting for data";
    return;
  }
  level = health.worst;
  if (health.worst == Level::Normal) {
    headline = "All normal";
    return;
  }
  const bool critical = health.worst == Level::Critical;
  if (health.causes.empty()) {
    headline = critical ? "Critical" : "Warning";
    return;
  }
  // A process's name is anyone's text: a direction mark in it must not turn the level word round.
  headline_name = shown_text(ConditionKey::label(health.causes.front()));
  headline_level = critical ? " critical" : " high";
  if (health.causes.size() > 1) headline_level += fmt::format(" +{}", health.causes.size() - 1);
  headline = headline_name + headline_level;
}

}  // namespace ondara::model
