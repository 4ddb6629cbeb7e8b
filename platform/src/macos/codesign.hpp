#pragma once
// Who owns a process and how its code is signed. Linux has no code signatures: the owner alone.

#include <cstdint>

#include "sys/roots.hpp"
#include "traits.hpp"

namespace ondac::platform::codesign {

// The effective uid; `signing` and `team_id` absent. A zombie still gives its uid. ProcessNotFound
// when the owner cannot be read.
PlatformResult<CodeIdentity> code_identity(const sys::Roots& roots, std::int32_t pid);

}  // namespace ondac::platform::codesign
