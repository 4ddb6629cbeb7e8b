#pragma once
// What an action on a process came to, in the user's words, and for which run: a result belongs to
// the process it was for (pid and start time), so it is never shown under another one; and why a
// copy of the app that the daemon does not trust has no actions, said where the actions would be.

#include <optional>
#include <string>
#include <string_view>

#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::model {

// The run an action was for; none for an action on the whole machine (purge, stop backup).
using ActionTarget = ProcessInspect::Target;

// "Slowed down stress-ng", "Paused make", "Purged the file cache"; the daemon's detail after a dash.
std::string action_done_text(RemedyAction action, std::string_view name, std::string_view detail = {});
// "Not slowed down: stress-ng is a system service", from the daemon's refusal ("stress-ng is
// protected: a system service"); other refusals and failures follow the colon as the daemon wrote
// them.
std::string action_refused_text(RemedyAction action, std::string_view name, std::string_view message);

// Whether a result belongs under a process: one for that run, or one on the whole machine.
bool result_belongs(const std::optional<ActionTarget>& target, const ProcessSample& s);

// Why this copy of the app has no actions, in full (the inspector, the settings) and short (the
// process menu): the daemon acts only for the installed program at `trusted_path`, and this copy
// runs from `running_path` (empty when not known).
std::string untrusted_note(std::string_view trusted_path, std::string_view running_path);
std::string untrusted_menu_item(std::string_view trusted_path);
// Whether the daemon said it does not take this client for the app (no answer yet: not known).
bool untrusted(const std::optional<RemedySettings>& settings);

}  // namespace ondara::model
