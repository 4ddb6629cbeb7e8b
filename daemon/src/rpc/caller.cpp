/*
 * Turns a caller and its kind into text for logs; `debug_string` takes the kind's name from
 * `debug_name`.
 */
#include "rpc/caller.hpp"

#include <fmt/format.h>

namespace ondac::daemon::rpc {

std::string_view debug_name(CallerKind kind) {
  switch (kind) {
    case CallerKind::App:
      return "App";
    case CallerKind::Cli:
      return "Cli";
    case CallerKind::Other:
      break;
  }
  // Reached by `Other` and by values outside the enum.
  return "Other";
}

std::string debug_string(const Caller& caller) {
  std::string why = "None";
  if (caller.why_other) why = fmt::format("Some({:?})", *caller.why_other);
  return fmt::format("Caller {{ uid: {}, kind: {}, why_other: {} }}", caller.uid,
                     debug_name(caller.kind), why);
}

}  // namespace ondac::daemon::rpc
