#pragma once
// The system's description of an errno value, for error texts that name a file and the reason.

#include <string>
#include <system_error>

namespace ondac::daemon {

inline std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace ondac::daemon
