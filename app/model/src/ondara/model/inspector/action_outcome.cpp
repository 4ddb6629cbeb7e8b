/*
 * Words the result of an action on a process and the reason a copy of the app may not act. The
 * text for a success and for a refusal both start from one table keyed by action, then add the
 * process name, the daemon's detail or its reason. A refusal is also reworded when it has the
 * daemon's protection form. The functions keep no state, so they can be called in any order.
 */
#include "ondara/model/inspector/action_outcome.hpp"

#include <array>

#include "ondara/model/advice/advice.hpp"

namespace ondara::model {
namespace {

struct ActionWords {
  RemedyAction action;
  std::string_view done;     // followed by the name for an action on a process
  std::string_view not_done;
};

// Past tense, so a result line reads as what happened.
constexpr std::array<ActionWords, 7> kWords{{
    {RemedyAction::Background, "Slowed down", "Not slowed down"},
    {RemedyAction::Foreground, "Restored the speed of", "Speed not restored"},
    {RemedyAction::Terminate, "Force quit", "Not force quit"},
    {RemedyAction::Pause, "Paused", "Not paused"},
    {RemedyAction::Resume, "Resumed", "Not resumed"},
    {RemedyAction::StopBackup, "Stopped the backup", "Backup not stopped"},
    {RemedyAction::Purge, "Purged the file cache", "File cache not purged"},
}};

const ActionWords& words(RemedyAction a) {
  for (const auto& w : kWords) {
    if (w.action == a) return w;
  }
  // An action without a row gets the first row's words, so a new RemedyAction needs its own entry
  // above or it will read as "Slowed down".
  return kWords.front();
}

// Tells a reason that is a noun phrase, which can follow "is", from one that must stand alone.
bool starts_with_article(std::string_view reason) {
  for (std::string_view a : {"a ", "an ", "the ", "part of "}) {
    if (reason.starts_with(a)) return true;
  }
  return false;
}

}  // namespace

std::string action_done_text(RemedyAction action, std::string_view name, std::string_view detail) {
  std::string text(words(action).done);
  // The name is added only for actions on a process; "Purged the file cache" stays whole even when
  // a name is passed.
  if (targets_process(action) && !name.empty()) text += " " + std::string(name);
  if (!detail.empty()) text += " \u2014 " + std::string(detail);
  return text;
}

std::string action_refused_text(RemedyAction action, std::string_view name, std::string_view message) {
  std::string reason(message.empty() ? std::string_view("the daemon refused") : message);
  // The daemon's protection refusal: "<name> is protected: <reason>".
  const std::string protected_mark = " is protected: ";
  if (const auto at = reason.find(protected_mark); at != std::string::npos) {
    const std::string who = reason.substr(0, at);
    const std::string why = reason.substr(at + protected_mark.size());
    // The daemon's own name for the process wins; the caller's is used only when nothing precedes
    // the mark.
    const std::string subject = who.empty() ? std::string(name) : who;
    // "make is protected: part of the system" becomes "make is part of the system", while "make is
    // protected: owned by root" keeps only "owned by root".
    reason = starts_with_article(why) && !subject.empty() ? subject + " is " + why : why;
  }
  return std::string(words(action).not_done) + ": " + reason;
}

bool result_belongs(const std::optional<ActionTarget>& target, const ProcessSample& s) {
  return !target || target->is(s);
}

std::string untrusted_note(std::string_view trusted_path, std::string_view running_path) {
  std::string text = "No actions here: the daemon acts only for the installed Ondara (" + std::string(trusted_path) +
                     ", owned by root)";
  if (!running_path.empty() && running_path != trusted_path) {
    text += ", and this copy runs from " + std::string(running_path);
  }
  return text + ". Open the installed Ondara to slow down, pause or quit processes.";
}

std::string untrusted_menu_item(std::string_view trusted_path) {
  return "No actions: only the installed Ondara (" + std::string(trusted_path) + ") may act";
}

bool untrusted(const std::optional<RemedySettings>& settings) { return settings && !settings->may_act(); }

}  // namespace ondara::model
