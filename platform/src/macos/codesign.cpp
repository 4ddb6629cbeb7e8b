#include "macos/codesign.hpp"

#include "sys/proc.hpp"

namespace ondac::platform::codesign {

PlatformResult<CodeIdentity> code_identity(const sys::Roots& roots, std::int32_t pid) {
  auto uid = sys::read_effective_uid(roots, pid);
  if (!uid) return Failure{PlatformError::process_not_found(pid)};
  CodeIdentity identity;
  identity.uid = *uid;
  return identity;
}

}  // namespace ondac::platform::codesign
