#include "rpc/params.hpp"

#include <fmt/format.h>

#include "lib/log.hpp"
#include "traits.hpp"

// The replies of store and platform failures (kept apart from the parameter readers, which need
// neither the store nor the platform layer).

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kRepliesLogTarget = "ondacd::rpc::server";

}  // namespace

JsonRpcResponse storage_failed(const storage::StorageError& error, std::optional<Json> id) {
  log::warn(kRepliesLogTarget, fmt::format("Storage error: {}", error.message()));
  return JsonRpcResponse::err(kStorageFailed, "Storage operation failed", std::move(id));
}

JsonRpcResponse platform_error(const platform::PlatformError& error, std::optional<Json> id) {
  using Kind = platform::PlatformError::Kind;
  std::int32_t code = kSystemError;
  switch (error.kind()) {
    case Kind::ProcessNotFound:
      code = kProcessNotFound;
      break;
    case Kind::PermissionDenied:
      code = kPermissionDenied;
      break;
    case Kind::NotSupported:
      code = kNotSupported;
      break;
    case Kind::System:
      code = kSystemError;
      break;
  }
  return JsonRpcResponse::err(code, error.text(), std::move(id));
}

}  // namespace ondac::daemon::rpc
