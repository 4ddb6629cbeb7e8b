#pragma once
// The text of a failed system call: "socket: Permission denied (os error 13)".

#include <cstring>
#include <string>
#include <string_view>

namespace ondac::sys {

inline std::string os_error(std::string_view call, int error) {
  return std::string(call) + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace ondac::sys
