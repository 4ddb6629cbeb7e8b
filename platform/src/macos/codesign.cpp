#include "macos/codesign.hpp"

#include <cerrno>

#include "macos/process.hpp"
#include "sys/proc.hpp"

namespace ondac::platform::codesign {

PlatformResult<CodeIdentity> code_identity(const sys::Roots& roots, std::int32_t pid) {
  auto uid = sys::read_effective_uid(roots, pid);
  if (!uid) {
    // A process that is gone is not found; any other failure keeps its cause (a full descriptor
    // table says nothing about the process, and a caller may ask again).
    const int e = uid.error();
    if (e == ESRCH || e == ENOENT) return Failure{PlatformError::process_not_found(pid)};
    return Failure{process::classify_error(pid, failure_text(-1, e))};
  }
  CodeIdentity identity;
  identity.uid = *uid;
  return identity;
}

}  // namespace ondac::platform::codesign
