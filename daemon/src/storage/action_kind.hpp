#pragma once
// The five action settings, one per group of process actions ("foreground" falls under
// background, "resume" under pause). The store keys its action settings by them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/enum_names.hpp"

namespace ondac::actions {

enum class ActionKind : std::uint8_t { Background, Terminate, Pause, StopBackup, Purge };

}  // namespace ondac::actions

namespace ondac {
template <>
struct EnumNames<actions::ActionKind> {
  static constexpr std::array<std::string_view, 5> names{"background", "terminate", "pause",
                                                         "stop_backup", "purge"};
};
}  // namespace ondac

namespace ondac::actions {

// The kind whose JSON name is exactly `text`.
inline std::optional<ActionKind> parse_kind(std::string_view text) {
  return enum_from_name<ActionKind>(text);
}

}  // namespace ondac::actions
